#include "kxSceneGraph/kxMeshCleanupSteps.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "kxSceneGraph/kxOutlineMetadata.h"

namespace kx {
namespace meshcleanup {

namespace {

// Vertices from which the merge's tables start with room for a quarter of the used vertices.
constexpr uint32_t kSpreadFrom = 1u << 16;
constexpr uint32_t kExponent = 0x7F800000u;  // the exponent bits of a float

bool finite(float value) {
    const double wide = double(value);
    return wide >= -std::numeric_limits<double>::max() && wide <= std::numeric_limits<double>::max();
}

uint64_t hashOf(const uint64_t* word) {
    uint64_t h = word[0] * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 29) ^ word[1]) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 32) ^ word[2]) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

// The kept flags of [begin, end): how many are set.
size_t keptIn(const std::vector<uint8_t>& keep, uint32_t begin, uint32_t end) {
    size_t n = 0;
    for (uint32_t i = begin; i < end; ++i) n += keep[i];
    return n;
}

// An order-keeping compaction of [0, count) in consecutive ranges over pool when given: countOf(begin,
// end) is the output count of a range, then pass(begin, end, first) writes a range's output from
// position first. Without a pool, one range and no count.
template <class Count, class Pass>
void compactInRanges(ConcurrentPool* pool, uint32_t count, const Count& countOf, const Pass& pass) {
    if (pool == nullptr) {
        pass(uint32_t(0), count, size_t(0));
        return;
    }
    const uint32_t R = uint32_t(4 * pool->getThreadCount());
    const uint32_t step = (count + R - 1) / R;
    const auto begin = [count, step](uint32_t r) {
        return uint32_t(std::min<uint64_t>(uint64_t(r) * step, count));
    };
    std::vector<size_t> first(R + 1, 0);
    runJobs(pool, R, [&](uint32_t r) { first[r + 1] = countOf(begin(r), begin(r + 1)); });
    for (uint32_t r = 0; r < R; ++r) first[r + 1] += first[r];
    runJobs(pool, R, [&](uint32_t r) { pass(begin(r), begin(r + 1), first[r]); });
}

// The open-addressing table of a merge pass's representative vertices, doubled whenever half full.
// hashOf(v) and same(a, b) read the vertices' bytes.
template <class Hash, class Same>
class Representatives {
public:
    // A small table holds every used vertex at once; a large one starts with room for a quarter of
    // them: it stays nearer the caches when vertices repeat.
    Representatives(std::vector<uint32_t>& table, size_t used, const Hash& hashOf, const Same& same)
        : mTable(table), mHashOf(hashOf), mSame(same) {
        const size_t room = used < kSpreadFrom ? 2 * used : used / 2;
        while (mSlots < room) mSlots *= 2;
        mTable.assign(mSlots, kEmpty);
    }

    void prefetch(uint64_t hash) const { __builtin_prefetch(&mTable[size_t(hash) & (mSlots - 1)]); }

    // The representative with the bytes of v, whose hash is given; v itself, now one, when none.
    uint32_t find(uint32_t v, uint64_t hash) {
        size_t slot = size_t(hash) & (mSlots - 1);
        while (mTable[slot] != kEmpty && !mSame(mTable[slot], v)) slot = (slot + 1) & (mSlots - 1);
        if (mTable[slot] != kEmpty) return mTable[slot];
        mTable[slot] = v;
        if (2 * size_t(++mCount) > mSlots) grow();
        return v;
    }

    uint32_t count() const { return mCount; }

private:
    static constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();

    void grow() {
        std::vector<uint32_t> grown(2 * mSlots, kEmpty);
        for (const uint32_t representative : mTable) {
            if (representative == kEmpty) continue;
            size_t to = size_t(mHashOf(representative)) & (2 * mSlots - 1);
            while (grown[to] != kEmpty) to = (to + 1) & (2 * mSlots - 1);
            grown[to] = representative;
        }
        mTable.swap(grown);
        mSlots *= 2;
    }

    std::vector<uint32_t>& mTable;
    const Hash& mHashOf;
    const Same& mSame;
    size_t mSlots = 16;
    uint32_t mCount = 0;
};

// The table is far larger than the caches: each slot is fetched some vertices ahead, each vertex's
// bytes twice as far ahead.
constexpr uint32_t kAhead = 16;

}  // namespace

bool updateBounds(kxTriMesh& mesh) {
    mesh.UpdateMS(false, false, -2);
    mesh.markChanged();
    const float* low = mesh.getModelBoundMin();
    const float* high = mesh.getModelBoundMax();
    double radius2 = 0.0;
    for (int c = 0; c < 3; ++c) {
        const double half = 0.5 * (double(high[c]) - double(low[c]));
        radius2 += half * half;
    }
    const double radius = std::sqrt(radius2);
    return radius <= std::numeric_limits<double>::max();
}

// A finite vertex is flagged by kept triangles only, a non-finite one by dropped ones only: every
// triangle that flags a vertex writes it the same state, so on a pool the ranges set them side by
// side (relaxed stores) and the states are those of one pass in triangle order.
uint32_t MeshCleanupSteps::flagKeptTriangles(const VertexView& view, const uint32_t* index, uint32_t T,
                                             ConcurrentPool* pool) {
    mState.assign(view.count, 0);
    mKeep.assign(T, 0);
    const auto finiteAt = [&view](uint32_t v) {
        float p[3];
        std::memcpy(p, view.position(v), 12);
        return finite(p[0]) && finite(p[1]) && finite(p[2]);
    };
    uint32_t* state = mState.data();
    const auto flag = [state](uint32_t v, uint32_t value) {
        if (__atomic_load_n(state + v, __ATOMIC_RELAXED) != value)
            __atomic_store_n(state + v, value, __ATOMIC_RELAXED);
    };
    // On the corners' bits: a float is finite when its exponent is not all ones, and positions are
    // compared bytewise.
    const uint32_t kept = flagInRanges(pool, T, mKeep, [&](uint32_t t) {
        const uint32_t* corner = index + 3 * size_t(t);
        uint32_t a[3], b[3], c[3];
        std::memcpy(a, view.position(corner[0]), 12);
        std::memcpy(b, view.position(corner[1]), 12);
        std::memcpy(c, view.position(corner[2]), 12);
        const uint32_t infinite = ((a[0] & kExponent) == kExponent) | ((a[1] & kExponent) == kExponent) |
                                  ((a[2] & kExponent) == kExponent) | ((b[0] & kExponent) == kExponent) |
                                  ((b[1] & kExponent) == kExponent) | ((b[2] & kExponent) == kExponent) |
                                  ((c[0] & kExponent) == kExponent) | ((c[1] & kExponent) == kExponent) |
                                  ((c[2] & kExponent) == kExponent);
        const auto same = [](const uint32_t* x, const uint32_t* y) {
            return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2])) == 0;
        };
        if (infinite == 0 && !same(a, b) && !same(a, c) && !same(b, c)) {
            for (int k = 0; k < 3; ++k) flag(corner[k], corner[k] | kUsed);
            return true;
        }
        for (int k = 0; k < 3; ++k) {
            if (!finiteAt(corner[k])) {
                flag(corner[k], kInvalid);
                break;
            }
        }
        return false;
    });
    return kept;
}

// Every used vertex with the bytes of an earlier one (position and normal) merges into the earliest:
// one pass in index order through an open-addressing table of the representatives. On a pool each
// range of vertices first merges alone, in its own table, into its earliest copies; the ranges'
// earliest copies are then split by hash into shards (equal bytes share one), listed per shard in
// index order, and each shard's list gets its own table and pass, which finds the earliest copy of
// all; each range then hands these on to its own vertices. Returns how many distinct vertices
// remain.
uint32_t MeshCleanupSteps::mergeDuplicateVertices(const VertexView& view, ConcurrentPool* pool) {
    const uint32_t V = view.count;
    const auto hashOfVertex = [&view](uint32_t v) {
        uint64_t word[3];
        std::memcpy(word, view.position(v), 12);
        std::memcpy(reinterpret_cast<unsigned char*>(word) + 12, view.normal(v), 12);
        return hashOf(word);
    };
    const auto same = [&view](uint32_t a, uint32_t b) {
        return std::memcmp(view.position(a), view.position(b), 12) == 0 &&
               std::memcmp(view.normal(a), view.normal(b), 12) == 0;
    };
    const auto used = [this](uint32_t v) { return (mState[v] & kStateBits) == kUsed; };
    using Table = Representatives<decltype(hashOfVertex), decltype(same)>;
    // The used vertices of [begin, end) through table: a copy of an earlier one is its duplicate,
    // each other one is first(v, hash).
    const auto mergeRange = [&](uint32_t begin, uint32_t end, Table& table, const auto& first) {
        // The hash of vertex v + kAhead, taken for its fetch, waits at (v + kAhead) % kAhead for its
        // own turn.
        uint64_t ahead[kAhead] = {};
        for (uint32_t v = begin; v < end; ++v) {
            const bool owned = used(v);
            const uint64_t hash = !owned ? 0 : v >= begin + kAhead ? ahead[v % kAhead] : hashOfVertex(v);
            if (v + kAhead < end && used(v + kAhead)) {
                ahead[v % kAhead] = hashOfVertex(v + kAhead);
                table.prefetch(ahead[v % kAhead]);
            }
            if (!owned) continue;
            const uint32_t representative = table.find(v, hash);
            if (representative != v) {
                mState[v] = kDuplicate | representative;
            } else {
                first(v, hash);
            }
        }
    };
    if (pool == nullptr) {
        uint32_t count = 0;
        for (uint32_t v = 0; v < V; ++v) count += used(v) ? 1u : 0u;
        Table table(mReferences, count, hashOfVertex, same);
        mergeRange(0, V, table, [](uint32_t, uint64_t) {});
        return table.count();
    }
    const uint32_t S = uint32_t(std::min(4 * pool->getThreadCount(), 64));
    const auto shardOf = [S](uint64_t hash) { return uint32_t(((hash >> 32) * S) >> 32); };
    const uint32_t R = 4 * uint32_t(pool->getThreadCount());
    const auto rangeBegin = [V, R](uint32_t r) { return uint32_t(uint64_t(V) * r / R); };
    // Per range: its earliest copies in index order with their shards, and counts[r * S + s], how
    // many are in shard s, then where they go in the shards' lists.
    std::vector<std::vector<uint32_t>> firsts(R);
    std::vector<std::vector<uint8_t>> firstShards(R);
    std::vector<uint32_t> counts(size_t(R) * S, 0);
    runJobs(pool, R, [&](uint32_t r) {
        std::vector<uint32_t> slots, own;
        std::vector<uint8_t> shards;
        uint32_t perShard[64] = {};
        Table table(slots, rangeBegin(r + 1) - rangeBegin(r), hashOfVertex, same);
        mergeRange(rangeBegin(r), rangeBegin(r + 1), table, [&](uint32_t v, uint64_t hash) {
            const uint32_t shard = shardOf(hash);
            own.push_back(v);
            shards.push_back(uint8_t(shard));
            ++perShard[shard];
        });
        std::copy(perShard, perShard + S, counts.begin() + size_t(r) * S);
        firsts[r].swap(own);
        firstShards[r].swap(shards);
    });
    const std::vector<uint32_t> shardStart = concurrent::CountsToStarts(counts, R, S);
    // Each shard's earliest copies in index order; a shard's pass turns each into the earliest
    // vertex of all with its bytes. Left unset: the ranges write every entry once.
    const std::unique_ptr<uint32_t[]> members(new uint32_t[shardStart[S]]);
    runJobs(pool, R, [&](uint32_t r) {
        uint32_t next[64];
        std::copy(counts.begin() + size_t(r) * S, counts.begin() + size_t(r + 1) * S, next);
        for (size_t i = 0; i < firsts[r].size(); ++i) members[next[firstShards[r][i]]++] = firsts[r][i];
    });
    std::vector<uint32_t> unique(S, 0);
    runJobs(pool, S, [&](uint32_t shard) {
        uint32_t* list = members.get() + shardStart[shard];
        const uint32_t n = shardStart[shard + 1] - shardStart[shard];
        std::vector<uint32_t> slots;
        Table table(slots, n, hashOfVertex, same);
        uint64_t ahead[kAhead] = {};
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t v = list[k];
            const uint64_t hash = k >= kAhead ? ahead[k % kAhead] : hashOfVertex(v);
            if (k + 2 * kAhead < n) __builtin_prefetch(view.position(list[k + 2 * kAhead]));
            if (k + kAhead < n) {
                ahead[k % kAhead] = hashOfVertex(list[k + kAhead]);
                table.prefetch(ahead[k % kAhead]);
            }
            list[k] = table.find(v, hash);
        }
        unique[shard] = table.count();
    });
    // A range's earliest copies first, then its duplicates, whose representatives are in the range.
    runJobs(pool, R, [&](uint32_t r) {
        uint32_t next[64];
        std::copy(counts.begin() + size_t(r) * S, counts.begin() + size_t(r + 1) * S, next);
        for (size_t i = 0; i < firsts[r].size(); ++i) {
            const uint32_t v = firsts[r][i], representative = members[next[firstShards[r][i]]++];
            if (representative != v) mState[v] = kDuplicate | representative;
        }
        std::vector<uint32_t>().swap(firsts[r]);
        std::vector<uint8_t>().swap(firstShards[r]);
        for (uint32_t v = rangeBegin(r); v < rangeBegin(r + 1); ++v) {
            if ((mState[v] & kStateBits) != kDuplicate) continue;
            const uint32_t representative = mState[mState[v] & kIndexMask];
            if ((representative & kStateBits) == kDuplicate) mState[v] = representative;
        }
    });
    uint32_t distinct = 0;
    for (uint32_t count : unique) distinct += count;
    return distinct;
}

void MeshCleanupSteps::rebuildVertexBuffer(kxTriMesh& mesh, const VertexView& view, uint32_t unique,
                                           ConcurrentPool* pool) {
    kxAttributes plain;
    plain.SetPositionChannels(3);
    plain.SetNormalChannels(3);
    // Left unset: the ranges write every byte, on the pool that asks for its pages.
    kxPointer<kxVertexBuffer> rebuilt(kxVertexBuffer::createUnset(plain, int(unique), pool));
    unsigned char* out = rebuilt->GetData();
    const auto used = [this](uint32_t v) { return (mState[v] & kStateBits) == kUsed; };
    compactInRanges(
        pool, view.count,
        [&used](uint32_t begin, uint32_t end) {
            size_t n = 0;
            for (uint32_t v = begin; v < end; ++v) n += used(v) ? 1 : 0;
            return n;
        },
        [&](uint32_t begin, uint32_t end, size_t first) {
            uint32_t next = uint32_t(first);
            for (uint32_t v = begin; v < end; ++v) {
                if (!used(v)) continue;
                std::memcpy(out + 24 * size_t(next), view.position(v), 12);
                std::memcpy(out + 24 * size_t(next) + 12, view.normal(v), 12);
                mState[v] = kUsed | next++;
            }
        });
    mesh.VBuffer = rebuilt;
}

// In place (all kept) each range reads and writes its own records only.
void MeshCleanupSteps::rewriteTriangleIndices(kxTriMesh& mesh, kxIndexBuffer& triangles, uint32_t T,
                                              uint32_t kept, ConcurrentPool* pool) {
    const uint32_t* index = triangles.GetData();
    kxPointer<kxIndexBuffer> target =
        kept == T ? kxPointer<kxIndexBuffer>(&triangles)
                  : kxPointer<kxIndexBuffer>(kxIndexBuffer::createUnset(int(kept) * 3));
    uint32_t* out = target->GetData();
    compactInRanges(
        pool, T, [this](uint32_t begin, uint32_t end) { return keptIn(mKeep, begin, end); },
        [&](uint32_t begin, uint32_t end, size_t first) {
            size_t cursor = 3 * first;
            for (uint32_t t = begin; t < end; ++t) {
                if (mKeep[t] == 0) continue;
                const uint32_t a = index[3 * t], b = index[3 * t + 1], c = index[3 * t + 2];
                out[cursor++] = resolve(a);
                out[cursor++] = resolve(b);
                out[cursor++] = resolve(c);
            }
        });
    if (target.get() != &triangles) mesh.IBuffer = target;
}

void MeshCleanupSteps::rewriteSegments(kxOutlineMetadata& outline, kxIndexBuffer& segments,
                                       const std::vector<uint8_t>& keepSegment, uint32_t kept,
                                       ConcurrentPool* pool) {
    const uint32_t count = uint32_t(segments.GetIndexQuantity());
    const uint32_t S = count / 2;
    const uint32_t* ends = segments.GetData();
    kxPointer<kxIndexBuffer> target =
        kept * 2 == count ? kxPointer<kxIndexBuffer>(&segments)
                          : kxPointer<kxIndexBuffer>(kxIndexBuffer::createUnset(int(kept) * 2));
    // In place is safe: the write cursor never passes the read cursor (on a pool, all are kept and
    // each range stays on its own segments).
    uint32_t* out = target->GetData();
    compactInRanges(
        pool, S, [&keepSegment](uint32_t begin, uint32_t end) { return keptIn(keepSegment, begin, end); },
        [&](uint32_t begin, uint32_t end, size_t first) {
            size_t cursor = 2 * first;
            for (uint32_t s = begin; s < end; ++s) {
                if (keepSegment[s] == 0) continue;
                const uint32_t a = resolve(ends[2 * s]), b = resolve(ends[2 * s + 1]);
                out[cursor++] = a;
                out[cursor++] = b;
            }
        });
    if (target.get() != &segments) {
        if (segments.GetReferences() == 1) dropPagesOf(segments, pool);
        outline.setIndexBuffer(target.get());
    }
}

bool MeshCleanupSteps::cleanupTriangleIndices(const kxIndexBuffer& indices, std::vector<uint8_t>& keep,
                                              uint32_t& kept, ConcurrentPool* pool) {
    const size_t count = size_t(std::max(0, indices.GetIndexQuantity()));
    if (pool != nullptr) {
        return cleanupTriangleIndicesSpread(
            indices.GetData(), count, mState, keep, kept,
            [pool](uint32_t jobs, const auto& job) { runJobs(pool, jobs, job); },
            uint32_t(4 * pool->getThreadCount()));
    }
    return meshcleanup::cleanupTriangleIndices(indices.GetData(), count, mState, keep, kept);
}

bool MeshCleanupSteps::cleanupOutlineIndices(const kxIndexBuffer& indices, std::vector<uint8_t>& keep,
                                             uint32_t& kept, ConcurrentPool* pool) {
    const size_t count = size_t(std::max(0, indices.GetIndexQuantity()));
    if (pool != nullptr) {
        return cleanupOutlineIndicesSpread(
            indices.GetData(), count, mState, keep, kept,
            [pool](uint32_t jobs, const auto& job) { runJobs(pool, jobs, job); },
            uint32_t(4 * pool->getThreadCount()));
    }
    return meshcleanup::cleanupOutlineIndices(indices.GetData(), count, mState, keep, kept);
}

}  // namespace meshcleanup
}  // namespace kx
