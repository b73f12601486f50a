#pragma once
// The two index clean-ups shared by the mesh cleaners of the conversion and of the migration: they
// drop the triangles (or outline segments) that collapse or repeat once their vertex indices are
// mapped through the cleaner's vertex-state table.
//
// Vertex-state table: one u32 per vertex; bits 30 and 31 hold the state, bits 0 to 29 an index:
//   00 unused, 01 used (the low bits: its own index, after renumbering its new index),
//   10 welded duplicate (the low bits: its representative, whose state gives the index),
//   11 invalid (a non-finite position).
// The mapped index of a vertex is the low 30 bits of its state, or of its representative's state
// for a duplicate.
//
// Records are compared by their sorted indices; the first triangle (segment) of every run of equal
// records stays. Windings and directions do not matter.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kx {
namespace meshcleanup {

constexpr uint32_t kIndexMask = 0x3FFFFFFF;
constexpr uint32_t kUsed = 0x40000000;
constexpr uint32_t kDuplicate = 0x80000000;
constexpr uint32_t kInvalid = 0xC0000000;
constexpr uint32_t kStateBits = 0xC0000000;

// The mapped index of vertex v; false when v, or the representative its state names, is not in the
// table.
inline bool mapVertex(const std::vector<uint32_t>& state, uint32_t v, uint32_t& mapped) {
    if (v >= state.size()) return false;
    uint32_t s = state[v];
    if ((s & kStateBits) == kDuplicate) {
        const uint32_t representative = s & kIndexMask;
        if (representative >= state.size()) return false;
        s = state[representative];
    }
    mapped = s & kIndexMask;
    return true;
}

namespace impl {

// A kept record: its lowest mapped index, the others (packed, highest last) and its number.
struct Keyed {
    uint64_t rest;
    uint32_t low;
    uint32_t number;
};

// Clears the flag of every record whose low and rest an earlier record (a lower number) has, and
// counts it off kept; records come in ascending number order. When the lows span little more than
// the records, they are grouped by low with a stable counting sort and compared within their group;
// otherwise sorted whole.
inline void dropRepeatedRecords(std::vector<Keyed>& records, std::vector<uint8_t>& keep, uint32_t& kept) {
    if (records.size() < 2) return;
    const auto drop = [&keep, &kept](uint32_t number) {
        keep[number] = 0;
        --kept;
    };
    uint32_t low = 0xFFFFFFFFu, high = 0;
    for (const Keyed& record : records) {
        low = std::min(low, record.low);
        high = std::max(high, record.low);
    }
    if (uint64_t(high - low) >= 4 * uint64_t(records.size()) + 4096) {
        // Compared as integers: the arrays' own operators go through memcmp calls.
        std::sort(records.begin(), records.end(), [](const Keyed& a, const Keyed& b) {
            if (a.low != b.low) return a.low < b.low;
            if (a.rest != b.rest) return a.rest < b.rest;
            return a.number < b.number;
        });
        for (size_t i = 1; i < records.size(); ++i) {
            if (records[i].low == records[i - 1].low && records[i].rest == records[i - 1].rest) {
                drop(records[i].number);
            }
        }
        return;
    }
    // Group g (low + g) ends at ends[g] once the records are placed.
    const size_t range = size_t(high - low) + 1;
    std::vector<uint32_t> ends(range + 1, 0);
    for (const Keyed& record : records) ++ends[record.low - low + 1];
    for (size_t g = 1; g <= range; ++g) ends[g] += ends[g - 1];
    std::vector<Keyed> grouped(records.size());
    for (const Keyed& record : records) grouped[ends[record.low - low]++] = record;
    size_t begin = 0;
    for (size_t g = 0; g < range; ++g) {
        Keyed* group = grouped.data() + begin;
        const size_t size = size_t(ends[g]) - begin;
        begin = ends[g];
        if (size <= 16) {
            for (size_t j = 1; j < size; ++j) {
                for (size_t k = 0; k < j; ++k) {
                    if (group[k].rest == group[j].rest) {
                        drop(group[j].number);
                        break;
                    }
                }
            }
            continue;
        }
        std::sort(group, group + size, [](const Keyed& a, const Keyed& b) {
            return a.rest != b.rest ? a.rest < b.rest : a.number < b.number;
        });
        for (size_t j = 1; j < size; ++j) {
            if (group[j].rest == group[j - 1].rest) drop(group[j].number);
        }
    }
}

}  // namespace impl

// Over the complete triples of indices (indexCount of them), one keep flag per triangle; kept is the
// number of set flags on entry and of the triangles left on return. Clears the flag of a kept
// triangle with two equal mapped indices, and of every repeat of a kept triangle's three mapped
// indices. False, flags partly updated, when the flag count times 3 is not indexCount or a kept
// triangle's index is not in the state table.
inline bool cleanupTriangleIndices(const uint32_t* indices, size_t indexCount,
                                   const std::vector<uint32_t>& state, std::vector<uint8_t>& keep,
                                   uint32_t& kept) {
    const size_t T = keep.size();
    if (T * 3 != indexCount) return false;
    if (kept < 2) return true;
    std::vector<impl::Keyed> records;
    records.reserve(kept);
    for (size_t t = 0; t < T; ++t) {
        if (keep[t] == 0) continue;
        std::array<uint32_t, 3> c{};
        for (int i = 0; i < 3; ++i) {
            if (!mapVertex(state, indices[3 * t + size_t(i)], c[size_t(i)])) return false;
        }
        if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) {
            keep[t] = 0;
            --kept;
            continue;
        }
        std::sort(c.begin(), c.end());
        records.push_back(impl::Keyed{(uint64_t(c[1]) << 32) | c[2], c[0], uint32_t(t)});
    }
    impl::dropRepeatedRecords(records, keep, kept);
    return true;
}

// The same over the complete pairs of a line index list, one keep flag per segment. A kept segment
// whose two ends map to one vertex is dropped, a lone one too.
inline bool cleanupOutlineIndices(const uint32_t* indices, size_t indexCount,
                                  const std::vector<uint32_t>& state, std::vector<uint8_t>& keep,
                                  uint32_t& kept) {
    const size_t S = keep.size();
    if (S * 2 != indexCount) return false;
    std::vector<impl::Keyed> records;
    records.reserve(kept);
    for (size_t s = 0; s < S; ++s) {
        if (keep[s] == 0) continue;
        std::array<uint32_t, 2> e{};
        if (!mapVertex(state, indices[2 * s], e[0]) || !mapVertex(state, indices[2 * s + 1], e[1]))
            return false;
        if (e[0] == e[1]) {
            keep[s] = 0;
            --kept;
            continue;
        }
        if (e[1] < e[0]) std::swap(e[0], e[1]);
        records.push_back(impl::Keyed{e[1], e[0], uint32_t(s)});
    }
    impl::dropRepeatedRecords(records, keep, kept);
    return true;
}

}  // namespace meshcleanup
}  // namespace kx
