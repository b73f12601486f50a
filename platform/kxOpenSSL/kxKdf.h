#pragma once
// Key derivation.

#include <cstdint>
#include <string>
#include <vector>

namespace kx {
namespace kdf {

// PBKDF2 (RFC 8018) with HMAC-SHA256: keyLength bytes from password and salt; empty on failure
// (iterations 0, keyLength 0).
std::vector<unsigned char> PBKDF2(size_t keyLength, const std::string& password, const std::string& salt,
                                  uint32_t iterations);

}  // namespace kdf
}  // namespace kx
