#pragma once
// HMAC with SHA-256 (RFC 2104).

#include <cstddef>

#include "kxOpenSSL/kxSha256.h"

namespace kxOpenSSL {

// The HMAC-SHA256 of data[0, size) under key[0, keySize); either pointer may be null when its size
// is 0.
Sha256Digest hmacSha256(const void* key, size_t keySize, const void* data, size_t size);

}  // namespace kxOpenSSL
