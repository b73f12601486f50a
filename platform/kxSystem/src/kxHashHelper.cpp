/*
 * Computes a 32-bit MurmurHash3 with seed 0: full 4-byte blocks are mixed first, then the
 * remaining bytes, then the length. Changing a constant, a rotation or the order changes the
 * results.
 */
#include "kxSystem/kxHashHelper.h"

#include <cstring>

namespace kx {

namespace {

// r must lie between 1 and 31, since a shift by 32 is undefined.
inline uint32_t rotateLeft(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

}  // namespace

HashHelper::HashHelper(int hashType) : mType(hashType) {}

bool HashHelper::computeHash(const void* data, size_t size, void* digest) const {
    if (!isValid()) {
        return false;
    }
    const uint32_t value = Hash32(data, size);
    // Writes 4 bytes in the host's byte order, so digest needs room for them.
    std::memcpy(digest, &value, sizeof(value));
    return true;
}

uint32_t HashHelper::Hash32(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    const uint32_t c1 = 0xcc9e2d51u;
    const uint32_t c2 = 0x1b873593u;
    uint32_t h = 0;
    const size_t blocks = size / 4;
    for (size_t i = 0; i < blocks; ++i) {
        // Little-endian reading of each block, whatever the host.
        const unsigned char* p = bytes + i * 4;
        uint32_t k = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
        k *= c1;
        k = rotateLeft(k, 15);
        k *= c2;
        h ^= k;
        h = rotateLeft(h, 13);
        h = h * 5 + 0xe6546b64u;
    }
    const unsigned char* tail = bytes + blocks * 4;
    uint32_t k = 0;
    // Cases fall through to gather the tail: 6 bytes make one block, then case 2 takes tail[1] and
    // case 1 takes tail[0].
    switch (size & 3) {
        case 3:
            k ^= uint32_t(tail[2]) << 16;
            [[fallthrough]];
        case 2:
            k ^= uint32_t(tail[1]) << 8;
            [[fallthrough]];
        case 1:
            k ^= uint32_t(tail[0]);
            k *= c1;
            k = rotateLeft(k, 15);
            k *= c2;
            h ^= k;
            break;
        default:
            break;
    }
    // Separates inputs that differ only in trailing zero bytes, which leave h unchanged when it is
    // still 0.
    h ^= static_cast<uint32_t>(size);
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

}  // namespace kx
