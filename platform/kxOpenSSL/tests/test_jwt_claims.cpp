// Reading a token's claims without its signature, and the hashing devices.
#include <gtest/gtest.h>

#include "kxOpenSSL/kxIoDeviceHash.h"
#include "kxOpenSSL/kxJwt.h"
#include "kxOpenSSL/kxSha256.h"
#include "kxSystem/kxIoDeviceByteCounter.h"

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;

TEST(JwtClaims, ReadWithoutTheSignature) {
    Map claims;
    claims["builddatagrantedrightsid"] = kx::kxVariant(std::string("r1"));
    claims["exp"] = kx::kxVariant(int64_t(99));
    std::string token;
    ASSERT_TRUE(kx::jwt::CreateHashedJwt(claims, std::string(32, 'k'), kx::jwt::Alg_HS256, token, 0));
    Map header, read;
    // The signing key is not passed here, so success says nothing about who issued the token; the
    // claims are only decoded.
    ASSERT_TRUE(kx::jwt::Verifier::ExtractJwtContentNoValidation(token.data(), token.size(), header, read));
    EXPECT_EQ(read, claims);
    EXPECT_EQ(header.at("alg").toString(), "HS256");
    // A compact token has exactly three parts separated by dots. These have two, four, four empty
    // ones and none at all.
    for (const std::string& bad : {std::string("a.b"), token + ".x", std::string("..."), std::string("")}) {
        EXPECT_FALSE(kx::jwt::Verifier::ExtractJwtContentNoValidation(bad.data(), bad.size(), header, read))
            << bad;
        // The good token had filled `read`, so a refusal must also drop the claims of the previous
        // call.
        EXPECT_TRUE(read.empty());
    }
}

TEST(HashDevices, OnePassCountAndDigests) {
    kx::kxIoDeviceByteCounter counter;
    kx::kxIoDeviceHash md5(kx::kxIoDeviceHash::Md5), sha(kx::kxIoDeviceHash::Sha256);
    kx::kxIoDeviceDummy sink;
    // The chain is built from its far end, so each device gets a target that is already running:
    // counter to md5, md5 to sha, sha to the sink.
    ASSERT_TRUE(sha.beginDelegation(&sink, kx::kxIoDevice::Write));
    ASSERT_TRUE(md5.beginDelegation(&sha, kx::kxIoDevice::Write));
    ASSERT_TRUE(counter.beginDelegation(&md5, kx::kxIoDevice::Write));
    const std::string text = "abc";
    // Splitting "abc" into 1 and 2 bytes checks that count and digests carry on from one write to
    // the next.
    EXPECT_EQ(counter.writeBytes(text.data(), 1), 1u);
    EXPECT_EQ(counter.writeBytes(text.data() + 1, 2), 2u);
    // Ended in the order the data flows, so a device's target is still running when that device
    // ends. The && keeps this order and stops at the first failure.
    ASSERT_TRUE(counter.endDelegation() && md5.endDelegation() && sha.endDelegation());
    EXPECT_EQ(counter.getByteCount(), 3u);
    EXPECT_EQ(md5.getDigestBase64(), "kAFQmDzST7DWlj99KOF/cg==");
    const kxOpenSSL::Sha256Digest expected = kxOpenSSL::sha256(text.data(), text.size());
    // This device got its bytes through md5, so a correct digest also shows that md5 passes data
    // on unchanged.
    EXPECT_EQ(sha.getDigest(), std::vector<unsigned char>(expected.begin(), expected.end()));
    EXPECT_EQ(counter.writeBytes(text.data(), 1), 0u);  // outside a delegation
}

// A writing hash device may run with a null target and then only computes the digest.
TEST(HashDevices, DigestWithoutTarget) {
    const std::string text = "annotation index";
    const kxOpenSSL::Sha256Digest expected = kxOpenSSL::sha256(text.data(), text.size());
    kx::kxIoDeviceHash hash(kx::kxIoDeviceHash::IdSha256);
    EXPECT_EQ(hash.writeBytes(text.data(), 1), 0u);  // outside a delegation
    EXPECT_FALSE(hash.good());
    for (int round = 0; round < 2; ++round) {  // a new delegation clears the error and the digest
        ASSERT_TRUE(hash.beginDelegation(nullptr, kx::kxIoDevice::Write)) << hash.getDeviceErrorMsg();
        // The refused second start does not disturb the running delegation: once its error is
        // cleared, the writes below continue it.
        EXPECT_FALSE(hash.beginDelegation(nullptr, kx::kxIoDevice::Write));  // already running
        hash.clearDeviceError();
        EXPECT_EQ(hash.writeBytes(text.data(), 4), 4u);
        EXPECT_EQ(hash.writeBytes(text.data() + 4, text.size() - 4), text.size() - 4);
        ASSERT_TRUE(hash.endDelegation());
        // The second round must give the same digest; with state left from the first it would be
        // that of the text written twice.
        EXPECT_EQ(hash.getDigest(), std::vector<unsigned char>(expected.begin(), expected.end()));
    }
    // The loop has already ended its last delegation, so there is none to end.
    EXPECT_FALSE(hash.endDelegation());
    // Unlike writing, reading without a device behind it is refused, as there would be nothing to
    // hash.
    EXPECT_FALSE(hash.beginDelegation(nullptr, kx::kxIoDevice::Read));
}

}  // namespace
