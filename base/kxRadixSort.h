#pragma once

// Least-significant-byte radix sorts: of indices by 64-bit keys, and of arithmetic values.

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

namespace kx {

namespace radixdetail {

// One pass: index i (kIdentity) or fromIndices[i] goes to the next place of its key's byte in
// starts; with kKeys the key goes beside it.
template <bool kIdentity, bool kKeys>
inline void scatter(const uint64_t* fromKeys, const uint64_t* fromIndices, uint64_t n, int shift,
                    uint64_t* starts, uint64_t* toKeys, uint64_t* toIndices) {
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t key = fromKeys[i];
        const uint64_t at = starts[(key >> shift) & 0xFF]++;
        if (kKeys) toKeys[at] = key;
        toIndices[at] = kIdentity ? i : fromIndices[i];
    }
}

// The unsigned key whose order is the value's: the sign bit flipped for integers; for floating
// values the sign bit set on positives and every bit flipped on negatives (-0 before +0, NaNs at
// the ends by their sign).
template <class T>
inline uint64_t orderedKey(T value) {
    static_assert(
        std::is_same<T, int64_t>::value || std::is_same<T, double>::value || std::is_same<T, float>::value,
        "keys of int64_t, double, float");
    if constexpr (std::is_same<T, int64_t>::value) {
        return uint64_t(value) ^ (uint64_t(1) << 63);
    } else if constexpr (std::is_same<T, double>::value) {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return (bits >> 63) != 0 ? ~bits : bits | (uint64_t(1) << 63);
    } else {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return (bits >> 31) != 0 ? ~bits : bits | (uint32_t(1) << 31);
    }
}

}  // namespace radixdetail

// Sorts values[0, n) ascending, equal values in their first order; scratch points to n entries
// (content undefined on return). The order is operator<'s where it is defined: -0 comes before +0,
// NaNs last when positive and first when negative. Int64_t, double and float values.
template <class T>
void radixSortValues(T* values, T* scratch, uint64_t n) {
    using radixdetail::orderedKey;
    if (n < 2) {
        return;
    }
    constexpr int kBytes = int(sizeof(T));
    uint64_t histograms[kBytes][256];
    std::memset(histograms, 0, sizeof(histograms));
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t key = orderedKey(values[i]);
        for (int b = 0; b < kBytes; ++b) {
            ++histograms[b][(key >> (8 * b)) & 0xFF];
        }
    }
    const uint64_t firstKey = orderedKey(values[0]);
    T* from = values;
    T* to = scratch;
    for (int b = 0; b < kBytes; ++b) {
        uint64_t* starts = histograms[b];
        const int shift = 8 * b;
        // A byte that every value shares leaves the order as it is: its pass is skipped.
        if (starts[(firstKey >> shift) & 0xFF] == n) {
            continue;
        }
        uint64_t sum = 0;
        for (int k = 0; k < 256; ++k) {
            const uint64_t bucket = starts[k];
            starts[k] = sum;
            sum += bucket;
        }
        for (uint64_t i = 0; i < n; ++i) {
            const T value = from[i];
            to[starts[(orderedKey(value) >> shift) & 0xFF]++] = value;
        }
        T* const swapped = from;
        from = to;
        to = swapped;
    }
    if (from != values) {
        std::memcpy(values, from, size_t(n) * sizeof(T));
    }
}

// Writes into *order the indices 0 .. n-1 ordered by ascending keys[i]; equal keys keep ascending
// index order. `order` and `scratch` each point to n entries of distinct arrays; both designate
// their original arrays again on return, scratch's content undefined. The keys are only read.
// n == 0 writes nothing.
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
    // A byte that every key shares leaves the order as it is: its pass is skipped.
    int passes[8];
    int passCount = 0;
    for (int b = 0; b < 8; ++b) {
        if (histograms[b][(keys[0] >> (8 * b)) & 0xFF] != n) {
            passes[passCount++] = b;
        }
    }
    if (passCount == 0) {
        for (uint64_t i = 0; i < n; ++i) {
            order[i] = i;
        }
        return;
    }
    // Each pass reads the keys beside their indices, in sequence, instead of keys[index] at random;
    // the index arrays alternate so that the last pass writes into order.
    const int keyBuffers = passCount > 2 ? 2 : passCount - 1;
    std::unique_ptr<uint64_t[]> keyStore(keyBuffers > 0 ? new uint64_t[size_t(keyBuffers) * n] : nullptr);
    const uint64_t* fromKeys = keys;
    const uint64_t* fromIndices = nullptr;  // null: the identity
    for (int p = 0; p < passCount; ++p) {
        const int shift = 8 * passes[p];
        uint64_t* starts = histograms[passes[p]];
        uint64_t sum = 0;
        for (int k = 0; k < 256; ++k) {
            const uint64_t bucket = starts[k];
            starts[k] = sum;
            sum += bucket;
        }
        const bool last = p + 1 == passCount;
        uint64_t* toIndices = (passCount - 1 - p) % 2 == 0 ? order : scratch;
        uint64_t* toKeys = last ? nullptr : keyStore.get() + size_t(p % 2) * n;
        using radixdetail::scatter;
        if (fromIndices == nullptr) {
            last ? scatter<true, false>(fromKeys, fromIndices, n, shift, starts, toKeys, toIndices)
                 : scatter<true, true>(fromKeys, fromIndices, n, shift, starts, toKeys, toIndices);
        } else {
            last ? scatter<false, false>(fromKeys, fromIndices, n, shift, starts, toKeys, toIndices)
                 : scatter<false, true>(fromKeys, fromIndices, n, shift, starts, toKeys, toIndices);
        }
        fromKeys = toKeys;
        fromIndices = toIndices;
    }
}

}  // namespace kx
