#pragma once
// One-shot digest of a byte range. Kinds follow kxIoDeviceHash::HashType, plus 6 for SHA-1:
//   1 MD5 (16 bytes), 3 SHA-256 (32), 6 SHA-1 (20), 11 SHA-256 of identifiers (32).
// Kind 7 is kx::HashHelper's 32-bit hash in kxSystem, not a digest here.

#include <cstddef>
#include <vector>

namespace kx {

enum ComputeHashKind : int { HashMd5 = 1, HashSha256 = 3, HashSha1 = 6, HashIdSha256 = 11 };

// Fills digest and returns true; false (digest cleared) for an unknown kind, a null data with a
// non-zero size or a failing digest.
bool ComputeHash(const void* data, size_t size, int kind, std::vector<unsigned char>& digest);

}  // namespace kx
