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
    struct Record {
        std::array<uint32_t, 3> corners;
        uint32_t triangle;
    };
    std::vector<Record> records;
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
        records.push_back(Record{c, uint32_t(t)});
    }
    // Compared as integers: the arrays' own operators go through memcmp calls.
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        if (a.corners[0] != b.corners[0]) return a.corners[0] < b.corners[0];
        if (a.corners[1] != b.corners[1]) return a.corners[1] < b.corners[1];
        if (a.corners[2] != b.corners[2]) return a.corners[2] < b.corners[2];
        return a.triangle < b.triangle;
    });
    for (size_t i = 1; i < records.size(); ++i) {
        const std::array<uint32_t, 3>& c = records[i].corners;
        const std::array<uint32_t, 3>& p = records[i - 1].corners;
        if (c[0] == p[0] && c[1] == p[1] && c[2] == p[2]) {
            keep[records[i].triangle] = 0;
            --kept;
        }
    }
    return true;
}

// The same over the complete pairs of a line index list, one keep flag per segment. A kept segment
// whose two ends map to one vertex is dropped, a lone one too.
inline bool cleanupOutlineIndices(const uint32_t* indices, size_t indexCount,
                                  const std::vector<uint32_t>& state, std::vector<uint8_t>& keep,
                                  uint32_t& kept) {
    const size_t S = keep.size();
    if (S * 2 != indexCount) return false;
    struct Record {
        uint64_t ends;  // the lower mapped end in the high half
        uint32_t segment;
    };
    std::vector<Record> records;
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
        records.push_back(Record{(uint64_t(e[0]) << 32) | e[1], uint32_t(s)});
    }
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        return a.ends != b.ends ? a.ends < b.ends : a.segment < b.segment;
    });
    for (size_t i = 1; i < records.size(); ++i) {
        if (records[i].ends == records[i - 1].ends) {
            keep[records[i].segment] = 0;
            --kept;
        }
    }
    return true;
}

}  // namespace meshcleanup
}  // namespace kx
