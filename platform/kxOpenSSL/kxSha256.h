#pragma once
// SHA-256 digests.

#include <array>
#include <cstddef>
#include <string>

namespace kxOpenSSL {

using Sha256Digest = std::array<unsigned char, 32>;

// Digest of data[0, size); data may be null when size is 0.
Sha256Digest sha256(const void* data, size_t size);
// The digest as 64 lower-case hexadecimal characters.
std::string sha256Hex(const void* data, size_t size);

}  // namespace kxOpenSSL
