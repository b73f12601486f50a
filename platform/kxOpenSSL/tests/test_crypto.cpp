/*
 * Holds the cryptographic helpers to fixed answers where the result is determined: SHA-256, HMAC
 * and MD5 digests and one complete signed token. Nonces and random bytes have no fixed answer, so
 * they are drawn repeatedly and must differ, while AES-GCM is checked by opening what it sealed.
 * The refusal tests also look at output strings, which must not keep an earlier or unauthenticated
 * result after a failure.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/kxIoDeviceByteContainer.h"
#include "kxOpenSSL/kxAesGcm.h"
#include "kxOpenSSL/kxHmac.h"
#include "kxOpenSSL/kxIoDeviceHash.h"
#include "kxOpenSSL/kxJwt.h"
#include "kxOpenSSL/kxRandomBytes.h"
#include "kxOpenSSL/kxSha256.h"
#include "kxSystem/kxHex.h"

namespace {

TEST(kxOpenSSLSha256, KnownDigests) {
    EXPECT_EQ(kxOpenSSL::sha256Hex(nullptr, 0),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(kxOpenSSL::sha256Hex("abc", 3),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(kxOpenSSLHmac, Rfc4231Vector) {
    const std::string key = "Jefe", data = "what do ya want for nothing?";
    const kxOpenSSL::Sha256Digest mac =
        kxOpenSSL::hmacSha256(key.data(), key.size(), data.data(), data.size());
    EXPECT_EQ(kx::hex::encode(mac.data(), mac.size()),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(kxJwt, SignsTheCompactClaimsWithHs256) {
    kx::kxVariant::kxVariantMapImpl claims;
    claims["tokentype"] = kx::kxVariant(std::string("TT_Internal"));
    claims["endpoint"] = kx::kxVariant(std::string("/directory/api/x"));
    claims["iat"] = kx::kxVariant(int64_t(1000));
    claims["exp"] = kx::kxVariant(int64_t(1120));
    // The old content must be replaced by the token, not kept in front of it.
    std::string token = "stale";
    ASSERT_TRUE(kx::jwt::CreateHashedJwt(claims, std::string(32, 'k'), kx::jwt::Alg_HS256, token, 0));
    // HMAC has no random part, so the whole token can be compared. That makes the order and
    // spacing of the serialised claims part of the check, not just the signature.
    EXPECT_EQ(
        token,
        "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
        "eyJlbmRwb2ludCI6Ii9kaXJlY3RvcnkvYXBpL3giLCJleHAiOjExMjAsImlhdCI6MTAwMCwidG9rZW50eXBlIjoiVFRfSW50ZXJu"
        "YWwifQ.CNFSzvMuE-KOpOf7azvciMqg6YFmCQUCK7_SLvslYcI");
    // Too short a key, another algorithm or options: no token.
    EXPECT_FALSE(kx::jwt::CreateHashedJwt(claims, std::string(31, 'k'), kx::jwt::Alg_HS256, token, 0));
    // The successful call above had filled `token`, so this shows that a refusal clears it.
    EXPECT_TRUE(token.empty());
    EXPECT_FALSE(kx::jwt::CreateHashedJwt(claims, std::string(32, 'k'), kx::jwt::Alg(17), token, 0));
    EXPECT_FALSE(kx::jwt::CreateHashedJwt(claims, std::string(32, 'k'), kx::jwt::Alg_HS256, token, 1));
    const int64_t now = kx::jwt::NowSec();
    // The bound rules out zero or a count since start-up, and needs a machine whose clock is set.
    EXPECT_GT(now, 1700000000);
}

TEST(kxOpenSSLRandom, DrawsDifferentBytes) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        unsigned char buffer[16];
        std::string error;
        ASSERT_TRUE(kxOpenSSL::randomBytes(buffer, sizeof(buffer), error)) << error;
        // The length is passed because random bytes may contain zeros. The set drops duplicates,
        // so it reaches 8 only if all draws differ; a chance repeat among 16-byte values is
        // negligible.
        seen.insert(std::string(reinterpret_cast<char*>(buffer), sizeof(buffer)));
    }
    EXPECT_EQ(seen.size(), 8u);
}

// Key and context for the GCM tests. GoogleTest builds a new fixture object for each test, so a
// change made in one does not reach another.
class AesGcm : public ::testing::Test {
protected:
    std::string key = std::string(32, '\x11');
    std::string aad = "context";
};

TEST_F(AesGcm, SealsAndOpensWithFreshNonces) {
    for (const std::string& plain : {std::string(), std::string("a"), std::string(1000, 'x')}) {
        std::string sealed1, sealed2, opened, error;
        ASSERT_TRUE(kxOpenSSL::aesGcmSeal(key, plain, aad, sealed1, error)) << error;
        ASSERT_TRUE(kxOpenSSL::aesGcmSeal(key, plain, aad, sealed2, error)) << error;
        // Sealing adds 28 bytes for the nonce and the tag whatever the plain size: 0 bytes become
        // 28 and 1000 become 1028. The context is not stored, so the opener must supply the same
        // one.
        EXPECT_EQ(sealed1.size(), plain.size() + 28);
        EXPECT_NE(sealed1, sealed2) << "nonce must differ per seal";
        ASSERT_TRUE(kxOpenSSL::aesGcmOpen(key, sealed1, aad, opened, error)) << error;
        EXPECT_EQ(opened, plain);
    }
}

TEST_F(AesGcm, RefusesEveryAlteredByteWrongKeyWrongContextAndTruncation) {
    std::string sealed, opened, error;
    ASSERT_TRUE(kxOpenSSL::aesGcmSeal(key, "secret value", aad, sealed, error));
    // The 12 clear bytes seal to 40, and flipping one bit in each of them in turn reaches the
    // nonce, the cipher text and the tag.
    for (size_t i = 0; i < sealed.size(); ++i) {
        std::string altered = sealed;
        altered[i] = static_cast<char>(altered[i] ^ 0x01);
        EXPECT_FALSE(kxOpenSSL::aesGcmOpen(key, altered, aad, opened, error)) << i;
        // Clear text that failed authentication must not reach the caller.
        EXPECT_TRUE(opened.empty());
    }
    // Lengths 0 to 27 cannot hold both nonce and tag; 28 to 39 can, but no longer match the
    // message that was authenticated.
    for (size_t length = 0; length < sealed.size(); ++length) {
        EXPECT_FALSE(kxOpenSSL::aesGcmOpen(key, sealed.substr(0, length), aad, opened, error)) << length;
    }
    // This key has the valid length, so it passes the size check and fails only at authentication,
    // as the exact message confirms. The "short" keys below are refused for their size.
    EXPECT_FALSE(kxOpenSSL::aesGcmOpen(std::string(32, '\x12'), sealed, aad, opened, error));
    EXPECT_EQ(error, "Fail to decipher : authentication failed");
    EXPECT_FALSE(kxOpenSSL::aesGcmOpen(key, sealed, "other", opened, error));
    EXPECT_FALSE(kxOpenSSL::aesGcmOpen("short", sealed, aad, opened, error));
    EXPECT_FALSE(kxOpenSSL::aesGcmSeal("short", "x", aad, sealed, error));
}

}  // namespace

namespace {

TEST(kxIoDeviceHashReading, HashesWhatIsReadAndFollowsTheSource) {
    const std::string data = "The quick brown fox jumps over the lazy dog";
    kx::kxIoDeviceByteContainerReadOnly source(data.data(), data.size());
    kx::kxIoDeviceHash md5(kx::kxIoDeviceHash::Md5);
    // Reading needs a source to take bytes from, so null is refused. The error is cleared before
    // the real start.
    EXPECT_FALSE(md5.beginDelegation(nullptr, kx::kxIoDevice::Read));
    md5.clearDeviceError();
    ASSERT_TRUE(md5.beginDelegation(&source, kx::kxIoDevice::Read));
    // A buffer smaller than the text forces several reads: 43 bytes arrive as eight reads of 5 and
    // one of 3, and the digest must run across them.
    char buffer[5];
    std::string got;
    while (!md5.atEnd()) got.append(buffer, md5.readBytes(buffer, sizeof(buffer)));
    EXPECT_EQ(got, data);
    ASSERT_TRUE(md5.endDelegation());
    EXPECT_EQ(kx::hex::encode(md5.getDigest().data(), md5.getDigest().size()),
              "9e107d9d372bb6826bd81d3542a419d6");
    EXPECT_TRUE(md5.good());
}

}  // namespace
