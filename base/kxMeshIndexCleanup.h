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
#include <memory>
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
inline void dropRepeatedRecords(Keyed* records, size_t count, std::vector<uint8_t>& keep, uint32_t& kept) {
    if (count < 2) return;
    const auto drop = [&keep, &kept](uint32_t number) {
        keep[number] = 0;
        --kept;
    };
    uint32_t low = 0xFFFFFFFFu, high = 0;
    for (size_t i = 0; i < count; ++i) {
        low = std::min(low, records[i].low);
        high = std::max(high, records[i].low);
    }
    if (uint64_t(high - low) >= 4 * uint64_t(count) + 4096) {
        // Compared as integers: the arrays' own operators go through memcmp calls.
        std::sort(records, records + count, [](const Keyed& a, const Keyed& b) {
            if (a.low != b.low) return a.low < b.low;
            if (a.rest != b.rest) return a.rest < b.rest;
            return a.number < b.number;
        });
        for (size_t i = 1; i < count; ++i) {
            if (records[i].low == records[i - 1].low && records[i].rest == records[i - 1].rest) {
                drop(records[i].number);
            }
        }
        return;
    }
    // Group g (low + g) ends at ends[g] once the records are placed.
    const size_t range = size_t(high - low) + 1;
    std::vector<uint32_t> ends(range + 1, 0);
    for (size_t i = 0; i < count; ++i) ++ends[records[i].low - low + 1];
    for (size_t g = 1; g <= range; ++g) ends[g] += ends[g - 1];
    // Left unset: every record is placed once.
    const std::unique_ptr<Keyed[]> grouped(new Keyed[count]);
    for (size_t i = 0; i < count; ++i) grouped[ends[records[i].low - low]++] = records[i];
    size_t begin = 0;
    for (size_t g = 0; g < range; ++g) {
        Keyed* group = grouped.get() + begin;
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

// Record t of the triangles: its mapped corners, sorted. 1 when two corners map to one vertex, -1
// when a corner is not in the state table, 0 otherwise.
inline int triangleRecord(const uint32_t* indices, const std::vector<uint32_t>& state, size_t t,
                          Keyed& record) {
    std::array<uint32_t, 3> c{};
    for (int i = 0; i < 3; ++i) {
        if (!mapVertex(state, indices[3 * t + size_t(i)], c[size_t(i)])) return -1;
    }
    if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) return 1;
    std::sort(c.begin(), c.end());
    record = Keyed{(uint64_t(c[1]) << 32) | c[2], c[0], uint32_t(t)};
    return 0;
}

// The same for segment s.
inline int segmentRecord(const uint32_t* indices, const std::vector<uint32_t>& state, size_t s,
                         Keyed& record) {
    std::array<uint32_t, 2> e{};
    if (!mapVertex(state, indices[2 * s], e[0]) || !mapVertex(state, indices[2 * s + 1], e[1])) return -1;
    if (e[0] == e[1]) return 1;
    if (e[1] < e[0]) std::swap(e[0], e[1]);
    record = Keyed{e[1], e[0], uint32_t(s)};
    return 0;
}

// The records of the flagged entries in number order; collapsed ones are unflagged and counted off
// kept. False at the first entry not in the state table.
template <class MakeRecord>
bool flaggedRecords(std::vector<uint8_t>& keep, uint32_t& kept, const MakeRecord& makeRecord,
                    std::vector<Keyed>& records) {
    records.reserve(kept);
    for (size_t i = 0; i < keep.size(); ++i) {
        if (keep[i] == 0) continue;
        Keyed record{};
        const int made = makeRecord(i, record);
        if (made < 0) return false;
        if (made > 0) {
            keep[i] = 0;
            --kept;
            continue;
        }
        records.push_back(record);
    }
    return true;
}

// flaggedRecords and dropRepeatedRecords over jobs: the entries split into `jobs` ranges, their
// records then into `jobs` buckets of lowest indices (every repeat of a record falls in its bucket,
// in number order), each bucket cleaned alone. The flags and kept end as on one thread.
template <class MakeRecord, class Run>
bool dropRepeatsSpread(std::vector<uint8_t>& keep, uint32_t& kept, const MakeRecord& makeRecord,
                       const Run& run, uint32_t jobs) {
    struct Range {
        std::vector<Keyed> records;
        uint32_t collapsed = 0;
        uint32_t low = 0xFFFFFFFFu, high = 0;
        bool ok = true;
    };
    const size_t n = keep.size();
    const uint32_t J = std::max<uint32_t>(jobs, 1);
    const size_t step = (n + J - 1) / J;
    std::vector<Range> ranges(J);
    // Gathered in locals, then handed to the range's entry: neighbouring entries share cache lines.
    run(J, [&](uint32_t r) {
        Range local;
        const size_t begin = std::min(n, size_t(r) * step), end = std::min(n, begin + step);
        local.records.reserve(end - begin);
        for (size_t i = begin; i < end && local.ok; ++i) {
            if (keep[i] == 0) continue;
            Keyed record{};
            const int made = makeRecord(i, record);
            if (made < 0) {
                local.ok = false;
                continue;
            }
            if (made > 0) {
                keep[i] = 0;
                ++local.collapsed;
                continue;
            }
            local.low = std::min(local.low, record.low);
            local.high = std::max(local.high, record.low);
            local.records.push_back(record);
        }
        ranges[r] = std::move(local);
    });
    uint32_t low = 0xFFFFFFFFu, high = 0;
    bool ok = true;
    for (const Range& range : ranges) {
        kept -= range.collapsed;
        ok = ok && range.ok;
        low = std::min(low, range.low);
        high = std::max(high, range.high);
    }
    if (!ok) return false;
    if (low > high) return true;
    const uint64_t width = uint64_t(high - low) + 1;
    const auto bucketOf = [low, width, J](uint32_t value) {
        return uint32_t(uint64_t(value - low) * J / width);
    };
    // starts[r * J + b]: where range r's records of bucket b go in the bucket; bucket b holds
    // sizes[b].
    std::vector<size_t> starts(size_t(J) * J, 0), sizes(J, 0);
    run(J, [&](uint32_t r) {
        for (const Keyed& record : ranges[r].records) ++starts[size_t(r) * J + bucketOf(record.low)];
    });
    for (uint32_t b = 0; b < J; ++b) {
        for (uint32_t r = 0; r < J; ++r) {
            const size_t count = starts[size_t(r) * J + b];
            starts[size_t(r) * J + b] = sizes[b];
            sizes[b] += count;
        }
    }
    // One block a bucket, freed by its own job. Left unset: the jobs write every record once (and
    // take the fresh pages' faults side by side).
    std::vector<std::unique_ptr<Keyed[]>> buckets(J);
    for (uint32_t b = 0; b < J; ++b) buckets[b].reset(new Keyed[sizes[b]]);
    run(J, [&](uint32_t r) {
        size_t* next = starts.data() + size_t(r) * J;
        for (const Keyed& record : ranges[r].records) {
            const uint32_t b = bucketOf(record.low);
            buckets[b][next[b]++] = record;
        }
        std::vector<Keyed>().swap(ranges[r].records);
    });
    std::vector<uint32_t> dropped(J, 0);
    run(J, [&](uint32_t b) {
        const size_t count = sizes[b];
        uint32_t left = uint32_t(count);
        dropRepeatedRecords(buckets[b].get(), count, keep, left);
        dropped[b] = uint32_t(count) - left;
        buckets[b].reset();
    });
    for (const uint32_t d : dropped) kept -= d;
    return true;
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
    if (keep.size() * 3 != indexCount) return false;
    if (kept < 2) return true;
    std::vector<impl::Keyed> records;
    const auto make = [indices, &state](size_t t, impl::Keyed& record) {
        return impl::triangleRecord(indices, state, t, record);
    };
    if (!impl::flaggedRecords(keep, kept, make, records)) return false;
    impl::dropRepeatedRecords(records.data(), records.size(), keep, kept);
    return true;
}

// The same over the complete pairs of a line index list, one keep flag per segment. A kept segment
// whose two ends map to one vertex is dropped, a lone one too.
inline bool cleanupOutlineIndices(const uint32_t* indices, size_t indexCount,
                                  const std::vector<uint32_t>& state, std::vector<uint8_t>& keep,
                                  uint32_t& kept) {
    if (keep.size() * 2 != indexCount) return false;
    std::vector<impl::Keyed> records;
    const auto make = [indices, &state](size_t s, impl::Keyed& record) {
        return impl::segmentRecord(indices, state, s, record);
    };
    if (!impl::flaggedRecords(keep, kept, make, records)) return false;
    impl::dropRepeatedRecords(records.data(), records.size(), keep, kept);
    return true;
}

// The two clean-ups above spread over jobs: run(count, job) calls job(0) .. job(count - 1), in any
// order and possibly at once (job writes only its own share of keep). Flags, kept and the result are
// those of the one-thread calls, but for the flags left on a failure.
template <class Run>
bool cleanupTriangleIndicesSpread(const uint32_t* indices, size_t indexCount,
                                  const std::vector<uint32_t>& state, std::vector<uint8_t>& keep,
                                  uint32_t& kept, const Run& run, uint32_t jobs) {
    if (keep.size() * 3 != indexCount) return false;
    if (kept < 2) return true;
    return impl::dropRepeatsSpread(
        keep, kept,
        [indices, &state](size_t t, impl::Keyed& record) {
            return impl::triangleRecord(indices, state, t, record);
        },
        run, jobs);
}

template <class Run>
bool cleanupOutlineIndicesSpread(const uint32_t* indices, size_t indexCount,
                                 const std::vector<uint32_t>& state, std::vector<uint8_t>& keep,
                                 uint32_t& kept, const Run& run, uint32_t jobs) {
    if (keep.size() * 2 != indexCount) return false;
    return impl::dropRepeatsSpread(
        keep, kept,
        [indices, &state](size_t s, impl::Keyed& record) {
            return impl::segmentRecord(indices, state, s, record);
        },
        run, jobs);
}

}  // namespace meshcleanup
}  // namespace kx
