#pragma once

// Least-significant-byte radix sort of indices by 64-bit keys.

#include <cstdint>
#include <cstring>
#include <utility>

namespace kx {

// Writes into *order the indices 0 .. n-1 ordered by ascending keys[i]; equal keys keep ascending
// index order. `order` and `scratch` each point to n entries of distinct arrays; the eight passes
// exchange the two pointers, so both designate their original arrays again on return. The keys
// are only read. n == 0 writes nothing.
inline void radixSortUInt64(const uint64_t* keys, uint64_t*& order, uint64_t*& scratch, uint64_t n) {
    if (n == 0) {
        return;
    }
    uint64_t histograms[8][256];
    std::memset(histograms, 0, sizeof(histograms));
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t key = keys[i];
        for (int b = 0; b < 8; ++b) {
            ++histograms[b][(key >> (8 * b)) & 0xFF];
        }
    }
    for (uint64_t i = 0; i < n; ++i) {
        order[i] = i;
    }
    for (int b = 0; b < 8; ++b) {
        uint64_t* starts = histograms[b];
        uint64_t sum = 0;
        for (int k = 0; k < 256; ++k) {
            const uint64_t bucket = starts[k];
            starts[k] = sum;
            sum += bucket;
        }
        for (uint64_t i = 0; i < n; ++i) {
            const uint64_t index = order[i];
            scratch[starts[(keys[index] >> (8 * b)) & 0xFF]++] = index;
        }
        std::swap(order, scratch);
    }
}

}  // namespace kx
