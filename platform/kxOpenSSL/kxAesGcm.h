#pragma once
// Authenticated encryption with AES-256 in GCM mode.
//
// Sealed layout: 12-byte random nonce, ciphertext (as long as the plain text), 16-byte tag. The
// additional data is authenticated but not stored; opening needs the same additional data.

#include <cstddef>
#include <string>

namespace kxOpenSSL {

constexpr size_t kAesGcmKeySize = 32;
constexpr size_t kAesGcmNonceSize = 12;
constexpr size_t kAesGcmTagSize = 16;

// key must hold kAesGcmKeySize bytes. sealed is replaced. False with error filled on failure.
bool aesGcmSeal(const std::string& key, const std::string& plain, const std::string& additionalData,
                std::string& sealed, std::string& error);
// False with error "Fail to decipher : authentication failed" when the sealed text was not made with
// this key and additional data (or was altered); plain is then emptied.
bool aesGcmOpen(const std::string& key, const std::string& sealed, const std::string& additionalData,
                std::string& plain, std::string& error);

}  // namespace kxOpenSSL
