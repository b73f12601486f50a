#pragma once
// Deciphering of a job's proxy API key.
//
// Key: PBKDF2-HMAC-SHA256, 32 bytes, 400,000 iterations, password = the pass phrase setting, salt =
// the job's "salt" followed by the salt suffix setting. Cipher: AES-256-GCM, the ciphered text being
// base64 (standard alphabet) of a 12-byte random nonce, the cipher text and the 16-byte tag, at most
// kMaxCipheredBytes bytes once decoded. Neither the settings nor the clear key reach a log line.

#include <cstdint>
#include <string>
#include <vector>

#include "kxOpenSSL/kxAesDeCipherer.h"

namespace tq {

constexpr uint32_t kProxyApiKeyIterations = 400000;
constexpr size_t kMaxCipheredBytes = 2097152;

kx::kxAesKey DeriveProxyApiKeyCipherKey(const std::string& passPhrase, const std::string& salt,
                                        const std::string& saltSuffix);

// Decodes and deciphers text; appends the clear bytes to output. error may be null.
bool DecipherBase64Text(const kx::kxAesKey& key, const std::string& ciphered,
                        std::vector<unsigned char>& output, std::string* error);
// Deciphers data[0, length) into output (resized to the clear bytes). error may be null.
bool DecipherBuffer(const kx::kxAesKey& key, const unsigned char* data, uint32_t length,
                    std::vector<unsigned char>* output, std::string* error);

}  // namespace tq
