#pragma once
// Cryptographically strong random bytes from OpenSSL's generator.

#include <cstddef>
#include <string>

namespace kxOpenSSL {

// Fills out[0, size). False, with error filled ("Fail to draw random bytes : ..."), when the
// generator is not seeded or fails.
bool randomBytes(unsigned char* out, size_t size, std::string& error);

}  // namespace kxOpenSSL
