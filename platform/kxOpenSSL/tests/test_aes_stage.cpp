// The AES stage filters against OpenSSL's GCM functions of the same layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxOpenSSL/kxAesDelegableDevices.h"
#include "kxOpenSSL/kxAesGcm.h"

namespace {

// The same 32 bytes of 0x21 appear twice because the devices take the key as a byte vector and the
// GCM functions take it as a string; both must stay equal or the two sides cannot read each
// other's messages.
const std::vector<unsigned char> kKey(32, 0x21);
const std::string kKeyText(32, '\x21');

TEST(AesStage, CiphererSealsWhatGcmOpens) {
    // The sizes cover a message without any write call (0), one short write (1) and many writes
    // (70000 bytes arrive as 70 calls of 1000), so sealing must not depend on how the clear data
    // is cut up.
    for (size_t size : {size_t(0), size_t(1), size_t(70000)}) {
        const std::string plain(size, 'q');
        kx::kxIoDeviceAesCipherer cipherer(1 << 20);
        ASSERT_TRUE(cipherer.setAesKeyAndIVec(kx::kxAesKey(kKey), {}));
        std::string sealed;
        kx::kxIoDeviceByteContainer<std::string> sink(sealed);
        ASSERT_TRUE(cipherer.beginDelegation(&sink, kx::kxIoDevice::Write));
        for (size_t at = 0; at < size; at += 1000) {
            const size_t n = std::min<size_t>(1000, size - at);
            EXPECT_EQ(n, cipherer.writeBytes(plain.data() + at, n));
        }
        // The GCM tag covers the whole message, so `sealed` can be opened only once the delegation
        // has ended.
        ASSERT_TRUE(cipherer.endDelegation()) << cipherer.getDeviceErrorMsg();
        std::string opened, error;
        ASSERT_TRUE(kxOpenSSL::aesGcmOpen(kKeyText, sealed, "", opened, error)) << error;
        EXPECT_EQ(plain, opened);
    }
}

TEST(AesStage, DeciphererReadsWhatGcmSeals) {
    std::string sealed, error;
    ASSERT_TRUE(kxOpenSSL::aesGcmSeal(kKeyText, "clear text", "", sealed, error)) << error;
    kx::kxIoDeviceAesDelegableDeCipherer decipherer(1 << 20);
    EXPECT_EQ(kx::kxIoDeviceDelegable::Aes, decipherer.getDelegableType());
    ASSERT_TRUE(decipherer.setAesKeyAndIVec(kx::kxAesKey(kKey), {}));
    kx::kxIoDeviceByteContainerReadOnly source(sealed.data(), sealed.size());
    ASSERT_TRUE(decipherer.beginDelegation(&source, kx::kxIoDevice::Read));
    char out[64];
    // The buffer is larger than the message, so the read returns the 10 clear bytes there are, not
    // 64. The string below needs that explicit length because `out` has no terminating zero.
    EXPECT_EQ(10u, decipherer.readBytes(out, sizeof(out)));
    EXPECT_EQ("clear text", std::string(out, 10));
    EXPECT_TRUE(decipherer.endDelegation());
}

TEST(AesStage, Refusals) {
    // The constructor argument is the limit on clear data in bytes, as the message expected
    // further down shows.
    kx::kxIoDeviceAesCipherer cipherer(8);
    std::string sink;
    kx::kxIoDeviceByteContainer<std::string> target(sink);
    // A key must be set before a delegation can begin. This refusal and the two rejected keys
    // below leave the device usable: the valid key and the second begin succeed.
    EXPECT_FALSE(cipherer.beginDelegation(&target, kx::kxIoDevice::Write));
    EXPECT_EQ("No AES key", cipherer.getDeviceErrorMsg());
    EXPECT_FALSE(cipherer.setAesKeyAndIVec(kx::kxAesKey(std::vector<unsigned char>(16, 1)), {}));
    EXPECT_FALSE(cipherer.setAesKeyAndIVec(kx::kxAesKey(kKey), {1, 2, 3}));
    ASSERT_TRUE(cipherer.setAesKeyAndIVec(kx::kxAesKey(kKey), {}));
    ASSERT_TRUE(cipherer.beginDelegation(&target, kx::kxIoDevice::Write));
    // Nine bytes exceed the limit of 8 by one. The write is refused whole instead of being cut to
    // 8, the end of the delegation then fails too, and the target stays empty, so no partial
    // message gets out.
    EXPECT_EQ(0u, cipherer.writeBytes("123456789", 9));
    EXPECT_EQ("Clear data larger than 8 bytes", cipherer.getDeviceErrorMsg());
    EXPECT_FALSE(cipherer.endDelegation());
    EXPECT_TRUE(sink.empty());

    // A message never read is still checked when the delegation ends.
    std::string sealed, error;
    ASSERT_TRUE(kxOpenSSL::aesGcmSeal(kKeyText, "abc", "", sealed, error));
    // One flipped bit is enough to make authentication fail.
    sealed.back() ^= 1;
    kx::kxIoDeviceAesDelegableDeCipherer decipherer(1 << 20);
    ASSERT_TRUE(decipherer.setAesKeyAndIVec(kx::kxAesKey(kKey), {}));
    kx::kxIoDeviceByteContainerReadOnly source(sealed.data(), sealed.size());
    ASSERT_TRUE(decipherer.beginDelegation(&source, kx::kxIoDevice::Read));
    EXPECT_FALSE(decipherer.endDelegation());
    EXPECT_FALSE(decipherer.getDeviceErrorMsg().empty());
}

TEST(AesStage, BothDevicesRefuseAKeyAlike) {
    struct Case {
        std::vector<unsigned char> key;
        std::vector<unsigned char> vector;
        const char* refusal;  // null: taken
    };
    const Case cases[] = {
        {kKey, {}, nullptr},
        {std::vector<unsigned char>(16, 1), {}, "AES key must hold 32 bytes"},
        {{}, {}, "AES key must hold 32 bytes"},
        {kKey, {1, 2, 3}, "AES-GCM takes its nonce from the data: the initialisation vector must be empty"},
    };
    for (const Case& c : cases) {
        // A null refusal becomes an empty expected text, so the same comparison also checks that
        // an accepted key leaves no error message.
        const std::string expected = c.refusal != nullptr ? c.refusal : "";
        // Fresh devices for each case keep the message of one refusal from showing up in the next.
        kx::kxIoDeviceAesCipherer cipherer(8);
        EXPECT_EQ(c.refusal == nullptr, cipherer.setAesKeyAndIVec(kx::kxAesKey(c.key), c.vector)) << expected;
        EXPECT_EQ(expected, cipherer.getDeviceErrorMsg());
        kx::kxIoDeviceAesDeCipherer decipherer(8);
        EXPECT_EQ(c.refusal == nullptr, decipherer.setAesKeyAndIVec(kx::kxAesKey(c.key), c.vector))
            << expected;
        EXPECT_EQ(expected, decipherer.getDeviceErrorMsg());
    }
}

}  // namespace
