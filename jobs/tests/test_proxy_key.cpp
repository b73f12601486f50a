// The proxy API key: derivation, deciphering of a key ciphered outside this code (key derivation and
// every AES operation by the openssl command line), and its refusals.
#include "JobsTestSupport.h"
#include "jobs/ProxyApiKey.h"
#include "kxOpenSSL/kxKdf.h"
#include "kxSystem/kxBase64.h"

namespace {

using jobstest::shell;

const std::string kPassPhrase(64, 'p');
const std::string kSaltSuffix = "0b7c52f6-3f7e-4f57-9e0f-6c2d8a1b4e90";

// The key as "openssl kdf" derives it, in hexadecimal without separators.
std::string opensslKeyHex(const std::string& salt) {
    std::string hex = shell("openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:" + kPassPhrase +
                            " -kdfopt salt:" + salt + kSaltSuffix + " -kdfopt iter:400000 PBKDF2");
    std::string out;
    for (char c : hex) {
        if (std::isxdigit(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(c));
    }
    return out;
}

std::string hexOf(const std::vector<unsigned char>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// base64 of nonce + cipher text + tag for plain under the key (hexadecimal), sealed with the openssl
// command line.
std::string cipheredOutside(const std::string& keyHex, const std::string& plainHex) {
    return shell(std::string(KX_PYTHON3) + " " + KX_TASKWELL_SEAL_SCRIPT + " " + keyHex + " " + plainHex);
}

TEST(ProxyApiKey, DerivationMatchesOpenssl) {
    const std::string expected = opensslKeyHex("jobsalt");
    ASSERT_EQ(expected.size(), 64u);
    EXPECT_EQ(hexOf(kx::kdf::PBKDF2(32, kPassPhrase, "jobsalt" + kSaltSuffix, 400000)), expected);
}

TEST(ProxyApiKey, DeciphersAKeyCipheredOutside) {
    const std::string keyHex = opensslKeyHex("s1");
    // A clear key with a zero byte keeps all its bytes.
    const std::string ciphered = cipheredOutside(keyHex, "6b6579006279746573");
    ASSERT_FALSE(ciphered.empty());
    const kx::kxAesKey key = tq::DeriveProxyApiKeyCipherKey(kPassPhrase, "s1", kSaltSuffix);
    std::vector<unsigned char> clear{'>'};
    std::string error;
    ASSERT_TRUE(tq::DecipherBase64Text(key, ciphered, clear, &error)) << error;
    EXPECT_EQ(std::string(clear.begin(), clear.end()), std::string(">key\0bytes", 10));
}

TEST(ProxyApiKey, Refusals) {
    const kx::kxAesKey key = tq::DeriveProxyApiKeyCipherKey(kPassPhrase, "s1", kSaltSuffix);
    const kx::kxAesKey other = tq::DeriveProxyApiKeyCipherKey(kPassPhrase, "s2", kSaltSuffix);
    const std::string ciphered = cipheredOutside(opensslKeyHex("s1"), "6b6579");
    std::vector<unsigned char> clear;
    std::string error;
    EXPECT_FALSE(tq::DecipherBase64Text(key, "not*base64", clear, &error));
    EXPECT_EQ(error, "b64 decode error");
    EXPECT_FALSE(tq::DecipherBase64Text(other, ciphered, clear, &error));
    EXPECT_NE(error.find("authentication failed"), std::string::npos) << error;
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(kx::base64Decode(ciphered, bytes));
    bytes.back() ^= 1;
    EXPECT_FALSE(tq::DecipherBase64Text(key, kx::base64Encode(bytes), clear, &error));
    EXPECT_FALSE(
        tq::DecipherBase64Text(key, kx::base64Encode(std::string(10, 'x').data(), 10), clear, &error));
    const std::string huge = kx::base64Encode(std::vector<unsigned char>(tq::kMaxCipheredBytes + 1, 0));
    EXPECT_FALSE(tq::DecipherBase64Text(key, huge, clear, &error));
    EXPECT_TRUE(clear.empty());
}

}  // namespace
