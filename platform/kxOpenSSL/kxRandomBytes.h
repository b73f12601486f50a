#pragma once
// Cryptographically strong random bytes from OpenSSL's generator, and the wiping of secrets.

#include <cstddef>
#include <string>

namespace kxOpenSSL {

// Fills out[0, size). False, with error filled ("Fail to draw random bytes : ..."), when the
// generator is not seeded or fails.
bool randomBytes(unsigned char* out, size_t size, std::string& error);

// Overwrites data[0, size) with zeros in a way the compiler does not remove (secrets before release).
void cleanse(void* data, size_t size);

}  // namespace kxOpenSSL
