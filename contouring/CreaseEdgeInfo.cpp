#include "CreaseEdgeInfo.h"

#include <emmintrin.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>

#include "ContouringInternal.h"
#include "kxSystem/kxConcurrentPool.h"
#include "wm4/Wm4Math.h"

namespace ctr {

namespace {

using impl::VertexView;

constexpr uint32_t kTrianglesPerCancelPoll = 1000;
constexpr uint32_t kMaxEdgeRecords = 1073741823u;         // 2^30 - 1: 2n still fits a signed count
constexpr float kPerpendicularTolerance = 0.0009765625f;  // 2^-10
constexpr uint32_t kNoPlace = 0xffffffffu;                // class of a position with a NaN coordinate
constexpr size_t kParallelSortItems = 32768;              // fewer items sort on the calling thread

// A scratch array of count items, zeroed or not. Large ones ask for huge pages before their first
// touch: the first call in a process faults its fresh memory in 2 MiB pages rather than 4 KiB ones.
template <class T>
T* newScratch(size_t count, bool zeroed) {
    static_assert(std::is_trivial<T>::value, "scratch items are plain data");
    constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
    T* items = new T[count];
    const size_t bytes = count * sizeof(T);
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(items) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(items) + bytes) & ~(kHugePage - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint: failure is harmless
    }
    if (zeroed) {
        std::memset(static_cast<void*>(items), 0, bytes);
    }
    return items;
}

// True when P(i) precedes P(j): the first differing coordinate is smaller in P(i), or the positions
// are equal and i < j. Any other case (greater, NaN, equal with i >= j) swaps the pair.
inline bool precedes(const float* pi, const float* pj, uint32_t i, uint32_t j) {
    for (int c = 0; c < 3; ++c) {
        if (pi[c] < pj[c]) {
            return true;
        }
        if (!(pi[c] == pj[c])) {
            return false;
        }
    }
    return i < j;
}

void orientCanonically(const VertexView& view, uint32_t& i, uint32_t& j) {
    if (!precedes(view.position(i), view.position(j), i, j)) {
        std::swap(i, j);
    }
}

// Edge order of two canonically oriented pairs: the six end-point coordinates, then the indices.
bool edgeLess(const VertexView& view, uint32_t a1, uint32_t b1, uint32_t a2, uint32_t b2) {
    const float* p[2] = {view.position(a1), view.position(b1)};
    const float* q[2] = {view.position(a2), view.position(b2)};
    for (int e = 0; e < 2; ++e) {
        for (int c = 0; c < 3; ++c) {
            const int order = impl::compareForSort(p[e][c], q[e][c]);
            if (order != 0) {
                return order < 0;
            }
        }
    }
    if (a1 != a2) {
        return a1 < a2;
    }
    return b1 < b2;
}

float dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// e = P(b) - P(a) and the tolerance |e| · 2^-10 of the perpendicular test.
struct EdgeVector {
    float e[3];
    float tolerance;
};

EdgeVector edgeVector(const VertexView& view, uint32_t a, uint32_t b) {
    const float* pa = view.position(a);
    const float* pb = view.position(b);
    EdgeVector v;
    for (int c = 0; c < 3; ++c) {
        v.e[c] = pb[c] - pa[c];
    }
    v.tolerance = std::sqrt(dot(v.e, v.e)) * kPerpendicularTolerance;
    return v;
}

bool perpendicular(const float* normal, const EdgeVector& v) {
    return std::fabs(dot(normal, v.e)) < v.tolerance;
}

void append(std::vector<CreaseEdgeInfo>& edges, uint32_t a, uint32_t b, bool mark) {
    edges.push_back(CreaseEdgeInfo{a, b | (mark ? CreaseEdgeInfo::kPerpendicularMark : 0u)});
}

// Coincident edges are grouped without sorting them all. Every vertex gets a class, the number of its
// position in the order of first appearance; each half-edge goes to the bucket of the smaller class
// of its ends, and a group (the edges between two places) is the entries of one bucket that share
// the other class. Only the records kept are sorted in edge order, at the end.
//
// A vertex alone at its position that does not crease with itself is plain. An edge between two
// plain vertices coincides only with copies of itself: its entry is the other end's index, and its
// group the entries equal to it (one makes a boundary record, more make none). Every other group is
// compared member by member, as the first implementation does.

constexpr uint32_t kComplex = 0x80000000u;  // flag of classes, first vertices and bucket entries
constexpr uint32_t kClassMask = 0x7fffffffu;
constexpr uint32_t kNoVertex = 0xffffffffu;
constexpr uint32_t kPlainBucketLimit = 16;  // plain buckets up to this size are grouped by comparisons

// Bit pattern of a coordinate with -0 folded onto +0, so that equal floats hash alike.
inline uint32_t coordinateBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits == 0x80000000u ? 0u : bits;
}

// 64 well-mixed bits of a position's three folded bit patterns; the table reads its top bits.
inline uint64_t positionHash(const float* p) {
    return uint64_t(coordinateBits(p[0])) * 0x9E3779B97F4A7C15ull +
           uint64_t(coordinateBits(p[1])) * 0xC2B2AE3D27D4EB4Full +
           uint64_t(coordinateBits(p[2])) * 0x165667B19E3779F9ull;
}

inline bool hasNaN(const float* p) { return std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2]); }

// N(v) · N(v) below the threshold: the vertex creases with a copy of itself.
inline bool selfCreasing(const VertexView& view, uint32_t v, float threshold) {
    const float* normal = view.normal(v);
    return dot(normal, normal) < threshold;
}

// Position classes of the vertices, first appearance order.
struct Classes {
    // Class of every vertex, kComplex added when the vertex is not plain; kNoPlace for a position
    // with a NaN coordinate.
    std::unique_ptr<uint32_t[]> ofVertex;
    // First vertex of every class, kComplex added when a vertex there is not plain.
    std::vector<uint32_t> firsts;
    bool anySelfCreasing = false;
    // One flag per class: its vertices do not all have the normal of its first vertex, bit for bit.
    std::unique_ptr<uint8_t[]> mixedNormals;
};

// Bit masks of the empty slots and of the slots whose bits under tagBits equal tag, in a bucket
// of kSlots slots.
template <class Slot, uint32_t kSlots>
inline void scanBucket(const Slot* bucket, Slot tag, Slot tagBits, uint32_t& empty, uint32_t& tagged) {
    empty = 0;
    tagged = 0;
    for (uint32_t k = 0; k < kSlots; ++k) {
        empty |= uint32_t(bucket[k] == 0) << k;
        tagged |= uint32_t((bucket[k] & tagBits) == tag) << k;
    }
}

// The eight slots of a bucket compared four at a time, both masks taken at once.
template <>
inline void scanBucket<uint32_t, 8>(const uint32_t* bucket, uint32_t tag, uint32_t tagBits, uint32_t& empty,
                                    uint32_t& tagged) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i wanted = _mm_set1_epi32(int(tag));
    const __m128i bits = _mm_set1_epi32(int(tagBits));
    const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(bucket));
    const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(bucket) + 1);
    const __m128i free = _mm_packs_epi32(_mm_cmpeq_epi32(low, zero), _mm_cmpeq_epi32(high, zero));
    const __m128i same = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_and_si128(low, bits), wanted),
                                         _mm_cmpeq_epi32(_mm_and_si128(high, bits), wanted));
    const uint32_t both = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(free, same)));
    empty = both & 0xffu;
    tagged = both >> 8;
}

// Open addressing over buckets of half a cache line, whose slots hold the first vertex at a
// position + 1 in the low indexBits bits (0 = empty) and hash bits above them; the bucket number is
// the top bits of the hash. A position goes to the first free slot from its bucket on, so that a
// search ends in the first bucket with a free slot: one line read, compared without branches, in
// all but a few cases. The table is sized by positions, not by vertices: for the expected count at
// first (a closed mesh has about half as many positions as triangles, however its vertices are
// split), doubled when half full. A mesh whose triangles each have their own vertices then costs no
// more than a welded one.
template <class Slot>
class PositionTable {
public:
    static constexpr uint32_t kSlots = 32 / sizeof(Slot);

    PositionTable(const VertexView& view, int indexBits, size_t expectedPositions)
        : mView(view), mIndexBits(indexBits), mIndexMask((Slot(1) << indexBits) - 1) {
        int slotBits = 10;
        while ((size_t(1) << slotBits) < 2 * expectedPositions) {
            ++slotBits;
        }
        allocate(slotBits);
    }

    size_t bucketOf(uint64_t hash) const { return size_t(hash >> mBucketShift); }
    void prefetch(uint64_t hash) const { __builtin_prefetch(mSlots + bucketOf(hash) * kSlots); }

    // The first vertex at position p (of hash), else kNoVertex, and v is entered as the first
    // vertex of a new position. firsts holds the first vertex of each of the positions so far (their
    // count passed apart, so that the probe loop need not reload the vector's size).
    uint32_t find(uint32_t v, const float* p, uint64_t hash, const std::vector<uint32_t>& firsts,
                  size_t positions) {
        const Slot tag = tagOf(hash);
        for (size_t bucket = bucketOf(hash);; bucket = (bucket + 1) & mBucketMask) {
            Slot* slots = mSlots + bucket * kSlots;
            uint32_t empty;
            uint32_t tagged;
            scanBucket<Slot, kSlots>(slots, tag, mTagMask, empty, tagged);
            for (tagged &= ~empty; tagged != 0; tagged &= tagged - 1) {
                const uint32_t other = uint32_t(slots[__builtin_ctz(tagged)] & mIndexMask) - 1;
                if (impl::samePoint(mView.position(other), p)) {
                    return other;
                }
            }
            if (empty == 0) {
                continue;
            }
            if (positions >= mCapacity / 2) {
                grow(firsts);
                insert(tagOf(hash) | (Slot(v) + 1), hash);
            } else {
                slots[__builtin_ctz(empty)] = tag | (Slot(v) + 1);
            }
            return kNoVertex;
        }
    }

private:
    // The hash bits just below those of the bucket number, above the vertex number.
    Slot tagOf(uint64_t hash) const {
        return Slot((hash << (64 - mBucketShift)) >> (64 - 8 * sizeof(Slot))) & mTagMask;
    }

    void allocate(int slotBits) {
        mCapacity = size_t(1) << slotBits;
        mBucketMask = mCapacity / kSlots - 1;
        mBucketShift = 64 - (slotBits - __builtin_ctz(kSlots));
        // One bucket more, so that every bucket can lie within a line.
        mStorage.reset(newScratch<Slot>(mCapacity + kSlots, true));
        mSlots = reinterpret_cast<Slot*>((reinterpret_cast<uintptr_t>(mStorage.get()) + 31) & ~uintptr_t(31));
    }

    void insert(Slot entry, uint64_t hash) {
        for (size_t bucket = bucketOf(hash);; bucket = (bucket + 1) & mBucketMask) {
            Slot* slots = mSlots + bucket * kSlots;
            for (uint32_t k = 0; k < kSlots; ++k) {
                if (slots[k] == 0) {
                    slots[k] = entry;
                    return;
                }
            }
        }
    }

    // Twice the slots, filled again from the first vertices, whose positions are read in sequence.
    void grow(const std::vector<uint32_t>& firsts) {
        allocate(int(__builtin_ctzll(mCapacity)) + 1);
        for (uint32_t first : firsts) {
            const uint32_t u = first & kClassMask;
            const uint64_t hash = positionHash(mView.position(u));
            insert(tagOf(hash) | (Slot(u) + 1), hash);
        }
    }

    const VertexView& mView;
    const int mIndexBits;
    const Slot mIndexMask;
    const Slot mTagMask = ~mIndexMask;
    std::unique_ptr<Slot[]> mStorage;
    Slot* mSlots = nullptr;
    size_t mCapacity = 0;
    size_t mBucketMask = 0;
    int mBucketShift = 64;
};

// Out of line, as is fillBuckets: inlined into the caller, their loops keep fewer values in registers.
template <class Slot>
__attribute__((noinline)) void classifyPositions(const VertexView& view, int indexBits,
                                                 size_t expectedPositions, float threshold,
                                                 Classes& classes) {
    const uint32_t count = view.count();
    uint32_t* ofVertex = classes.ofVertex.get();
    std::vector<uint32_t>& firsts = classes.firsts;
    // A little more than expected: a closed mesh has a few more positions than half its triangles.
    firsts.reserve(std::min<size_t>(count, expectedPositions + expectedPositions / 8));
    PositionTable<Slot> table(view, indexBits, expectedPositions);
    bool anySelfCreasing = false;
    uint32_t positions = 0;
    classes.mixedNormals.reset(newScratch<uint8_t>(count, true));
    uint8_t* mixed = classes.mixedNormals.get();
    // The hash of a vertex kAhead places further is computed and its bucket prefetched: the table is
    // larger than the caches and the probes of successive vertices are independent.
    constexpr uint32_t kAhead = 32;
    constexpr uint32_t kStreamAhead = 64;  // vertices read ahead of the hardware's own prefetch
    uint64_t hashes[kAhead];
    for (uint32_t v = 0; v < std::min(kAhead, count); ++v) {
        hashes[v] = positionHash(view.position(v));
        table.prefetch(hashes[v]);
    }
    for (uint32_t v = 0; v < count; ++v) {
        const uint64_t hash = hashes[v % kAhead];
        if (v + kAhead < count) {
            if (v + kStreamAhead < count) {
                __builtin_prefetch(view.position(v + kStreamAhead));
            }
            const uint64_t ahead = positionHash(view.position(v + kAhead));
            hashes[v % kAhead] = ahead;
            table.prefetch(ahead);
        }
        const float* p = view.position(v);
        const uint32_t self = selfCreasing(view, v, threshold) ? kComplex : 0u;
        anySelfCreasing = anySelfCreasing || self != 0;
        if (hasNaN(p)) {
            ofVertex[v] = kNoPlace;
            continue;
        }
        const uint32_t other = table.find(v, p, hash, firsts, positions);
        if (other == kNoVertex) {
            ofVertex[v] = positions++ | self;
            firsts.push_back(v | self);
            continue;
        }
        const uint32_t c = ofVertex[other] & kClassMask;
        ofVertex[other] |= kComplex;
        firsts[c] |= kComplex;
        ofVertex[v] = c | kComplex;
        mixed[c] |= uint8_t(std::memcmp(view.normal(v), view.normal(other), 3 * sizeof(float)) != 0);
    }
    classes.anySelfCreasing = anySelfCreasing;
}

// Vertices from which the classes are found on the process pool.
constexpr uint32_t kPooledClassesFrom = 1u << 17;

// The classes classifyPositions gives, found on the pool. The vertices are split by the top bits of
// their hash into shards (equal positions share one), listed in index order; each shard finds the
// first vertex at every one of its positions through a table of its own, small enough for the
// caches. The vertex ranges then number the first vertices in index order and give every other
// vertex the class of its first.
__attribute__((noinline)) void classifyPositionsOnPool(const VertexView& view, float threshold,
                                                       kx::ConcurrentPool& pool, Classes& classes) {
    const uint32_t count = view.count();
    uint32_t* const ofVertex = classes.ofVertex.get();
    int shardBits = 8;
    while (shardBits < 12 && (count >> shardBits) > 16384) {
        ++shardBits;
    }
    const uint32_t shards = 1u << shardBits;
    const uint32_t ranges = 4 * uint32_t(pool.getThreadCount());
    const uint32_t rangeSize = (count + ranges - 1) / ranges;
    const auto rangeEnd = [=](uint32_t r) {
        return uint32_t(std::min<uint64_t>(uint64_t(r + 1) * rangeSize, count));
    };

    // The shard of every vertex (a vertex at a NaN place gets kNoPlace as its class) and the count
    // of each range in each shard.
    std::unique_ptr<uint16_t[]> shardOf(newScratch<uint16_t>(count, false));
    std::vector<uint32_t> starts(size_t(ranges) * shards, 0);
    kx::concurrent::MapIndices(
        ranges,
        [&](uint32_t r) {
            uint32_t* const mine = starts.data() + size_t(r) * shards;
            for (uint32_t v = r * rangeSize, end = rangeEnd(r); v < end; ++v) {
                const float* p = view.position(v);
                if (hasNaN(p)) {
                    ofVertex[v] = kNoPlace;
                    shardOf[v] = 0;
                    continue;
                }
                const uint32_t s = uint32_t(positionHash(p) >> (64 - shardBits));
                ofVertex[v] = 0;
                shardOf[v] = uint16_t(s);
                ++mine[s];
            }
        },
        &pool);
    const std::vector<uint32_t> shardStart = kx::concurrent::CountsToStarts(starts, ranges, shards);
    const uint32_t listed = shardStart[shards];
    std::unique_ptr<uint32_t[]> order(newScratch<uint32_t>(std::max<uint32_t>(listed, 1), false));
    kx::concurrent::MapIndices(
        ranges,
        [&](uint32_t r) {
            uint32_t* const next = starts.data() + size_t(r) * shards;
            for (uint32_t v = r * rangeSize, end = rangeEnd(r); v < end; ++v) {
                if (ofVertex[v] != kNoPlace) {
                    order[next[shardOf[v]]++] = v;
                }
            }
        },
        &pool);
    shardOf.reset();

    // Per vertex: kFirst for the first at its position, with kShared when others follow there and
    // kMixed when one of them has another normal; any other vertex holds its first in ofVertex.
    constexpr uint8_t kFirst = 1, kShared = 2, kMixed = 4;
    std::unique_ptr<uint8_t[]> kinds(newScratch<uint8_t>(count, true));
    kx::concurrent::MapIndices(
        shards,
        [&](uint32_t s) {
            const uint32_t* const list = order.get() + shardStart[s];
            const uint32_t n = shardStart[s + 1] - shardStart[s];
            int tableBits = 4;
            while ((1u << tableBits) < 2 * n) {
                ++tableBits;
            }
            const uint64_t mask = (uint64_t(1) << tableBits) - 1;
            // Slots of hash bits below the shard's (high half) and first vertex + 1 (0 = empty).
            std::vector<uint64_t> table(size_t(1) << tableBits, 0);
            constexpr uint32_t kAhead = 8;  // the listed vertices lie far apart
            for (uint32_t k = 0; k < n; ++k) {
                if (k + kAhead < n) {
                    __builtin_prefetch(view.position(list[k + kAhead]));
                }
                const uint32_t v = list[k];
                const float* p = view.position(v);
                const uint64_t hash = positionHash(p) << shardBits;
                const uint64_t tag = hash & 0xffffffff00000000ull;
                for (uint64_t slot = hash >> (64 - tableBits);; slot = (slot + 1) & mask) {
                    const uint64_t entry = table[slot];
                    if (entry == 0) {
                        table[slot] = tag | (uint64_t(v) + 1);
                        kinds[v] = kFirst;
                        break;
                    }
                    const uint32_t first = uint32_t(entry) - 1;
                    if ((entry & 0xffffffff00000000ull) == tag && impl::samePoint(view.position(first), p)) {
                        ofVertex[v] = first;
                        const bool mixed =
                            std::memcmp(view.normal(v), view.normal(first), 3 * sizeof(float)) != 0;
                        kinds[first] |= uint8_t(kShared | (mixed ? kMixed : 0));
                        break;
                    }
                }
            }
        },
        &pool);
    order.reset();

    // First vertices per range, and whether any vertex creases with itself.
    std::vector<uint32_t> firstsBefore(ranges + 1, 0);
    std::vector<uint8_t> selfCreasingIn(ranges, 0);
    kx::concurrent::MapIndices(
        ranges,
        [&](uint32_t r) {
            uint32_t firsts = 0;
            bool any = false;
            for (uint32_t v = r * rangeSize, end = rangeEnd(r); v < end; ++v) {
                firsts += kinds[v] & kFirst;
                any = any || selfCreasing(view, v, threshold);
            }
            firstsBefore[r + 1] = firsts;
            selfCreasingIn[r] = any;
        },
        &pool);
    for (uint32_t r = 0; r < ranges; ++r) {
        firstsBefore[r + 1] += firstsBefore[r];
        classes.anySelfCreasing = classes.anySelfCreasing || selfCreasingIn[r] != 0;
    }
    classes.firsts.resize(firstsBefore[ranges]);
    classes.mixedNormals.reset(newScratch<uint8_t>(count, true));
    uint32_t* const firsts = classes.firsts.data();
    uint8_t* const mixed = classes.mixedNormals.get();
    kx::concurrent::MapIndices(
        ranges,
        [&](uint32_t r) {
            uint32_t c = firstsBefore[r];
            for (uint32_t v = r * rangeSize, end = rangeEnd(r); v < end; ++v) {
                const uint8_t kind = kinds[v];
                if ((kind & kFirst) == 0) {
                    continue;
                }
                const uint32_t flag =
                    (kind & kShared) != 0 || selfCreasing(view, v, threshold) ? kComplex : 0u;
                ofVertex[v] = c | flag;
                firsts[c] = v | flag;
                mixed[c++] = uint8_t((kind & kMixed) != 0);
            }
        },
        &pool);
    // The others read the classes of their firsts, all numbered by now.
    kx::concurrent::MapIndices(
        ranges,
        [&](uint32_t r) {
            for (uint32_t v = r * rangeSize, end = rangeEnd(r); v < end; ++v) {
                if ((kinds[v] & kFirst) == 0 && ofVertex[v] != kNoPlace) {
                    ofVertex[v] = (ofVertex[ofVertex[v]] & kClassMask) | kComplex;
                }
            }
        },
        &pool);
}

// Slots of 32 bits while they leave at least 8 bits of hash beside the vertex number.
void computePositionClasses(const VertexView& view, uint32_t triangleCount, float threshold,
                            Classes& classes) {
    classes.ofVertex.reset(newScratch<uint32_t>(view.count(), false));
    int indexBits = 1;
    while ((uint64_t(1) << indexBits) <= uint64_t(view.count())) {
        ++indexBits;
    }
    const size_t expected = std::min<size_t>(view.count(), size_t(triangleCount) / 2 + 1);
    kx::ConcurrentPool* const pool = kx::concurrent::SpreadingPool();
    if (view.count() >= kPooledClassesFrom && pool != nullptr) {
        classifyPositionsOnPool(view, threshold, *pool, classes);
    } else if (indexBits <= 24) {
        classifyPositions<uint32_t>(view, indexBits, expected, threshold, classes);
    } else {
        classifyPositions<uint64_t>(view, 32, expected, threshold, classes);
    }
}

// A half-edge as grouped: x is the end point of the smaller class (the smaller index when both ends
// share one), y the other end point.
struct EdgePair {
    uint32_t x;
    uint32_t y;
};

// A bucket entry while its bucket is split: key = class of y (high half) and x, then y.
struct Member {
    uint64_t key;
    uint32_t y;
};

// Function objects, so that the sorts inline them.
struct MemberLess {
    bool operator()(const Member& p, const Member& q) const {
        return p.key < q.key || (p.key == q.key && p.y < q.y);
    }
};

struct PairLess {
    bool operator()(const EdgePair& p, const EdgePair& q) const {
        return p.x < q.x || (p.x == q.x && p.y < q.y);
    }
};

template <class T, class Less>
void insertionSort(T* items, size_t count, Less less) {
    for (size_t i = 1; i < count; ++i) {
        const T item = items[i];
        size_t j = i;
        for (; j > 0 && less(item, items[j - 1]); --j) {
            items[j] = items[j - 1];
        }
        items[j] = item;
    }
}

// Buckets and groups hold a handful of entries: insertion sort unless there are many.
template <class T, class Less>
void sortSmall(T* items, size_t count, Less less) {
    if (count > 16) {
        std::sort(items, items + count, less);
        return;
    }
    insertionSort(items, count, less);
}

// The record of an edge alone at its place.
void appendAlone(const VertexView& view, uint32_t a, uint32_t b, std::vector<CreaseEdgeInfo>& edges) {
    const EdgeVector ev = edgeVector(view, a, b);
    append(edges, a, b, perpendicular(view.normal(a), ev) && perpendicular(view.normal(b), ev));
}

// The records of one group of edges at one place, given as canonical pairs in edge order: the
// first is the reference R, every other member is compared with R only.
void appendGroup(const VertexView& view, const EdgePair* members, size_t count, float threshold,
                 std::vector<CreaseEdgeInfo>& edges) {
    const uint32_t a = members[0].x;
    const uint32_t b = members[0].y;
    if (count == 1) {
        appendAlone(view, a, b, edges);
        return;
    }
    const float* na = view.normal(a);
    const float* nb = view.normal(b);
    bool referenceAppended = false;
    EdgeVector ev;
    for (size_t m = 1; m < count; ++m) {
        const uint32_t c = members[m].x;
        const uint32_t d = members[m].y;
        const float* nc = view.normal(c);
        const float* nd = view.normal(d);
        if (!(dot(na, nc) < threshold || dot(nb, nd) < threshold)) {
            continue;
        }
        if (!referenceAppended) {
            ev = edgeVector(view, a, b);
        }
        const bool mark =
            perpendicular(na, ev) && perpendicular(nb, ev) && perpendicular(nc, ev) && perpendicular(nd, ev);
        if (!referenceAppended) {
            append(edges, a, b, mark);
            referenceAppended = true;
        }
        append(edges, c, d, mark);
        const size_t n = edges.size();
        if (edges[n - 1].vertex0 == edges[n - 2].vertex0 &&
            (edges[n - 1].vertex1 & CreaseEdgeInfo::kIndexMask) ==
                (edges[n - 2].vertex1 & CreaseEdgeInfo::kIndexMask)) {
            edges.pop_back();
        }
    }
}

// The top bits of the four lanes.
inline uint32_t laneBits(__m128i v) { return uint32_t(_mm_movemask_ps(_mm_castsi128_ps(v))); }

inline __m128i loadLanes(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Lane rotations: lane i takes lane i - k (mod 4).
template <int k>
inline __m128i rotateLanes(__m128i v) {
    return _mm_shuffle_epi32(v, _MM_SHUFFLE((3 - k) & 3, (2 - k) & 3, (1 - k) & 3, (0 - k) & 3));
}

// Distinct values among up to eight plain entries (below 2^31) in two vectors, lanes beyond the
// entries holding distinct values of bit 31, and whether one of them occurs once: every lane is
// compared with every other, an equal lane before it makes it no group start.
inline uint32_t countSmallGroups(__m128i a, __m128i b, uint32_t count, bool& alone) {
    const __m128i a1 = rotateLanes<1>(a), a2 = rotateLanes<2>(a), a3 = rotateLanes<3>(a);
    const __m128i b1 = rotateLanes<1>(b), b2 = rotateLanes<2>(b), b3 = rotateLanes<3>(b);
    // Lane i of xk: lane i of x equals lane i - k of x.
    const __m128i aa1 = _mm_cmpeq_epi32(a, a1), aa2 = _mm_cmpeq_epi32(a, a2), aa3 = _mm_cmpeq_epi32(a, a3);
    const __m128i bb1 = _mm_cmpeq_epi32(b, b1), bb2 = _mm_cmpeq_epi32(b, b2), bb3 = _mm_cmpeq_epi32(b, b3);
    // Lanes of a equal to some lane of b, and the other way round.
    const __m128i ab = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(a, b), _mm_cmpeq_epi32(a, b1)),
                                    _mm_or_si128(_mm_cmpeq_epi32(a, b2), _mm_cmpeq_epi32(a, b3)));
    const __m128i ba = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(b, a), _mm_cmpeq_epi32(b, a1)),
                                    _mm_or_si128(_mm_cmpeq_epi32(b, a2), _mm_cmpeq_epi32(b, a3)));
    // Lane i - k precedes lane i for k <= i.
    const __m128i from1 = _mm_setr_epi32(0, -1, -1, -1), from2 = _mm_setr_epi32(0, 0, -1, -1),
                  from3 = _mm_setr_epi32(0, 0, 0, -1);
    const __m128i earlierA = _mm_or_si128(_mm_or_si128(_mm_and_si128(aa1, from1), _mm_and_si128(aa2, from2)),
                                          _mm_and_si128(aa3, from3));
    const __m128i earlierB = _mm_or_si128(_mm_or_si128(_mm_and_si128(bb1, from1), _mm_and_si128(bb2, from2)),
                                          _mm_or_si128(_mm_and_si128(bb3, from3), ba));
    const __m128i equalA = _mm_or_si128(_mm_or_si128(aa1, aa2), _mm_or_si128(aa3, ab));
    const __m128i equalB = _mm_or_si128(_mm_or_si128(bb1, bb2), _mm_or_si128(bb3, ba));
    const uint32_t lanes = (1u << count) - 1;
    const uint32_t earlier = laneBits(earlierA) | laneBits(earlierB) << 4;
    const uint32_t equal = laneBits(equalA) | laneBits(equalB) << 4;
    alone = (lanes & ~equal) != 0;
    // Bits of the eight lanes counted in place (no population count instruction in the baseline).
    uint32_t repeats = earlier & lanes;
    repeats = repeats - ((repeats >> 1) & 0x55u);
    repeats = (repeats & 0x33u) + ((repeats >> 2) & 0x33u);
    return count - ((repeats + (repeats >> 4)) & 0x0fu);
}

// The bucket walk: the groups of every bucket in turn, one cancellation poll per group.
class GroupWalk {
public:
    GroupWalk(const VertexView& view, const uint32_t* indices, const Classes& classes, float threshold,
              const kx::kxCancelInterfaceReadOnly& cancel, std::vector<CreaseEdgeInfo>& edges)
        : mView(view),
          mIndices(indices),
          mClasses(classes.ofVertex.get()),
          mAnySelfCreasing(classes.anySelfCreasing),
          mMixed(classes.mixedNormals.get()),
          mThreshold(threshold),
          mCancel(cancel),
          mEdges(edges) {}

    // Bucket c, of first vertex first (kComplex included). False when cancelled.
    bool bucket(uint32_t c, uint32_t first, const uint32_t* entries, uint32_t count) {
        if ((first & kComplex) == 0 && count <= 8) {
            // Two vectors of the entries: the slots after them are readable, their lanes masked off.
            const __m128i n = _mm_set1_epi32(int(count));
            const __m128i validA = _mm_cmpgt_epi32(n, _mm_setr_epi32(0, 1, 2, 3));
            const __m128i validB = _mm_cmpgt_epi32(n, _mm_setr_epi32(4, 5, 6, 7));
            __m128i a = _mm_and_si128(validA, loadLanes(entries));
            __m128i b = _mm_and_si128(validB, loadLanes(entries + 4));
            const bool plain = laneBits(_mm_or_si128(a, b)) == 0;
            if (!plain) {
                const __m128i index = _mm_set1_epi32(int(kClassMask));
                a = _mm_and_si128(a, index);
                b = _mm_and_si128(b, index);
            }
            if (plain || sharedEndsApart(entries, count)) {
                // The masked lanes hold distinct values of bit 31, equal to no entry.
                const __m128i pad = _mm_set1_epi32(int(kComplex));
                const __m128i padA = _mm_andnot_si128(validA, _mm_add_epi32(pad, _mm_setr_epi32(0, 1, 2, 3)));
                const __m128i padB = _mm_andnot_si128(validB, _mm_add_epi32(pad, _mm_setr_epi32(4, 5, 6, 7)));
                bool alone = false;
                const uint32_t groups =
                    countSmallGroups(_mm_or_si128(a, padA), _mm_or_si128(b, padB), count, alone);
                return alone ? plainBucket(first, entries, count) : pollGroups(groups);
            }
        } else if ((first & kComplex) == 0 && count <= kPlainBucketLimit) {
            uint32_t any = 0;
            for (uint32_t k = 0; k < count; ++k) {
                any |= entries[k];
            }
            if ((any & kComplex) == 0 || sharedEndsApart(entries, count)) {
                return plainBucket(first, entries, count);
            }
        }
        if ((first & kComplex) != 0 && count <= 8) {
            return smallSharedBucket(c, entries, count);
        }
        if (mMembers.size() < count) {
            mMembers.resize(count);
        }
        if ((first & kComplex) == 0) {
            for (uint32_t k = 0; k < count; ++k) {
                const uint32_t y = entries[k] & kClassMask;
                mMembers[k] = Member{uint64_t(mClasses[y] & kClassMask) << 32 | first, y};
            }
        } else {
            for (uint32_t k = 0; k < count; ++k) {
                mMembers[k] = halfEdgeMember(entries[k], c);
            }
        }
        return splitBucket(c, count);
    }

private:
    // In a bucket of a plain vertex, entries whose other end shares its position (flagged) still
    // stand for their groups when no two different such ends share one position and none creases
    // with itself.
    bool sharedEndsApart(const uint32_t* entries, uint32_t count) const {
        uint32_t ends[kPlainBucketLimit];
        uint32_t places[kPlainBucketLimit];
        uint32_t n = 0;
        for (uint32_t k = 0; k < count; ++k) {
            if ((entries[k] & kComplex) == 0) {
                continue;
            }
            const uint32_t y = entries[k] & kClassMask;
            bool seen = false;
            for (uint32_t l = 0; l < n; ++l) {
                seen = seen || ends[l] == y;
            }
            if (seen) {
                continue;
            }
            const uint32_t place = mClasses[y] & kClassMask;
            for (uint32_t l = 0; l < n; ++l) {
                if (places[l] == place) {
                    return false;
                }
            }
            if (mAnySelfCreasing && selfCreasing(mView, y, mThreshold)) {
                return false;
            }
            ends[n] = y;
            places[n++] = place;
        }
        return true;
    }

    // The polls of the groups of a bucket without records.
    bool pollGroups(uint32_t groups) {
        for (uint32_t g = 0; g < groups; ++g) {
            if (mCancel.shouldCancel()) {
                return false;
            }
        }
        return true;
    }

    // Entries that stand for their edges, walked one by one: equal entries are one group, a group
    // of one is a boundary record.
    bool plainBucket(uint32_t x, const uint32_t* entries, uint32_t count) {
        for (uint32_t k = 0; k < count; ++k) {
            bool earlier = false;
            for (uint32_t l = 0; l < k; ++l) {
                earlier = earlier || entries[l] == entries[k];
            }
            if (earlier) {
                continue;
            }
            if (mCancel.shouldCancel()) {
                return false;
            }
            bool later = false;
            for (uint32_t l = k + 1; l < count; ++l) {
                later = later || entries[l] == entries[k];
            }
            if (!later) {
                uint32_t a = x;
                uint32_t b = entries[k] & kClassMask;
                orientCanonically(mView, a, b);
                appendAlone(mView, a, b, mEdges);
            }
        }
        return true;
    }

    // The member of half-edge h = 3t + k in the bucket of class c.
    Member halfEdgeMember(uint32_t h, uint32_t c) const {
        const uint32_t i = mIndices[h];
        const uint32_t j = mIndices[h % 3 == 2 ? h - 2 : h + 1];
        const uint32_t ci = mClasses[i] & kClassMask;
        const uint32_t cj = mClasses[j] & kClassMask;
        // y is the end of the other class, else the larger index; chosen without branches.
        const bool yIsI = ci != c || (cj == c && i > j);
        return Member{uint64_t(ci != c ? ci : cj) << 32 | (yIsI ? j : i), yIsI ? i : j};
    }

    // The members sorted, then their groups (members sharing the class of y).
    bool splitBucket(uint32_t c, uint32_t memberCount) {
        sortSmall(mMembers.data(), memberCount, MemberLess());
        for (uint32_t g = 0; g < memberCount;) {
            if (mCancel.shouldCancel()) {
                return false;
            }
            const Member* group = mMembers.data() + g;
            const uint32_t secondClass = uint32_t(group->key >> 32);
            uint32_t count = 1;
            while (g + count < memberCount && uint32_t(group[count].key >> 32) == secondClass) {
                ++count;
            }
            g += count;
            sortedGroup(c, group, count);
        }
        return true;
    }

    // The records of one group of members in bucket c, sorted by x then y.
    void sortedGroup(uint32_t c, const Member* group, uint32_t count) {
        const uint32_t secondClass = uint32_t(group->key >> 32);
        // Members that all repeat one pair crease only where normals are shorter than the
        // threshold allows.
        if (count > 1 && group[count - 1].key == group->key && group[count - 1].y == group->y &&
            !(mAnySelfCreasing && (selfCreasing(mView, uint32_t(group->key), mThreshold) ||
                                   selfCreasing(mView, group->y, mThreshold)))) {
            return;
        }
        // Two different members crease only where the normals at one of the places differ:
        // never when every vertex at both places has one normal.
        if (count == 2) {
            if (!mAnySelfCreasing && (mMixed[c] | mMixed[secondClass]) == 0) {
                return;
            }
            const float* n0 = mView.normal(uint32_t(group[0].key));
            const float* n1 = mView.normal(uint32_t(group[1].key));
            if (!(dot(n0, n1) < mThreshold ||
                  dot(mView.normal(group[0].y), mView.normal(group[1].y)) < mThreshold)) {
                return;
            }
        }
        orientAndAppendGroup(group, count, secondClass == c);
    }

    // A bucket of a shared first position with up to eight half-edges, grouped without sorting: the
    // members of a group are found by comparing its class of y with all eight lanes at once. Only
    // groups that may give records are sorted.
    bool smallSharedBucket(uint32_t c, const uint32_t* entries, uint32_t count) {
        alignas(16) uint32_t second[8];
        uint32_t xs[8];
        uint32_t ys[8];
        for (uint32_t k = 0; k < count; ++k) {
            const Member m = halfEdgeMember(entries[k], c);
            second[k] = uint32_t(m.key >> 32);
            xs[k] = uint32_t(m.key);
            ys[k] = m.y;
        }
        // Lanes beyond the members hold distinct values of bit 31, equal to no class.
        for (uint32_t k = count; k < 8; ++k) {
            second[k] = kComplex + k;
        }
        const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(second));
        const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(second) + 1);
        uint32_t rest = (1u << count) - 1;
        while (rest != 0) {
            const uint32_t k = uint32_t(__builtin_ctz(rest));
            const __m128i mine = _mm_set1_epi32(int(second[k]));
            const uint32_t lanes =
                laneBits(_mm_cmpeq_epi32(low, mine)) | laneBits(_mm_cmpeq_epi32(high, mine)) << 4;
            rest &= ~lanes;
            if (mCancel.shouldCancel()) {
                return false;
            }
            const uint32_t others = lanes & (lanes - 1);
            if (others != 0 && (others & (others - 1)) == 0 && !mAnySelfCreasing) {
                // Two members, settled before they are gathered and sorted (sortedGroup would say
                // the same): the same pair gives no record, nor two pairs at places of one normal.
                const uint32_t l = uint32_t(__builtin_ctz(others));
                if ((xs[k] == xs[l] && ys[k] == ys[l]) || (mMixed[c] | mMixed[second[k]]) == 0) {
                    continue;
                }
            }
            Member group[8];
            uint32_t n = 0;
            for (uint32_t m = lanes; m != 0; m &= m - 1) {
                const uint32_t l = uint32_t(__builtin_ctz(m));
                group[n++] = Member{uint64_t(second[l]) << 32 | xs[l], ys[l]};
            }
            insertionSort(group, n, MemberLess());
            sortedGroup(c, group, n);
        }
        return true;
    }

    // Canonical pairs of one group (sorted by x then y) in edge order, then its records. Every member
    // lies between the same two places, so one comparison orients the whole group; zero-length
    // members already hold their smaller index first.
    void orientAndAppendGroup(const Member* group, size_t count, bool zeroLength) {
        mScratch.resize(count);
        const uint32_t x0 = uint32_t(group[0].key);
        const bool keep =
            zeroLength || precedes(mView.position(x0), mView.position(group[0].y), x0, group[0].y);
        for (size_t m = 0; m < count; ++m) {
            const uint32_t x = uint32_t(group[m].key);
            const uint32_t y = group[m].y;
            mScratch[m] = keep ? EdgePair{x, y} : EdgePair{y, x};
        }
        if (!keep) {
            sortSmall(mScratch.data(), count, PairLess());
        }
        appendGroup(mView, mScratch.data(), count, mThreshold, mEdges);
    }

    const VertexView& mView;
    const uint32_t* mIndices;
    const uint32_t* mClasses;
    const bool mAnySelfCreasing;
    const uint8_t* mMixed;
    const float mThreshold;
    const kx::kxCancelInterfaceReadOnly& mCancel;
    std::vector<CreaseEdgeInfo>& mEdges;
    std::vector<Member> mMembers;
    std::vector<EdgePair> mScratch;
};

// Buckets of one fixed capacity each, in class order, filled in one pass over the triangles; the
// entries a full bucket cannot take go to a common overflow list as class (high half) and entry.
// The capacity is two more than the mean, so that the slots take no more memory than the entries
// and two words per class, and only buckets well above the mean overflow.
struct Buckets {
    Buckets(size_t classCount, uint32_t triangleCount)
        : capacity(uint32_t(std::min<size_t>(
              kMaxCapacity, size_t(triangleCount) * 3 / std::max<size_t>(classCount, 1) + 2))),
          slots(newScratch<uint32_t>(classCount * capacity + kPadding, false)),
          sizes(newScratch<uint8_t>(classCount, true)) {}

    static constexpr uint32_t kMaxCapacity = 32;
    static constexpr uint32_t kPadding = 8;  // the walk reads eight slots from any bucket

    const uint32_t capacity;
    std::unique_ptr<uint32_t[]> slots;
    std::unique_ptr<uint8_t[]> sizes;
    std::vector<uint64_t> overflow;
};

// Prefetches base[offset], which need not lie in the buffer: a prefetch never faults.
inline void prefetchAt(const uint32_t* base, size_t offset) {
    __builtin_prefetch(
        reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(base) + offset * sizeof(uint32_t)));
}

// Enters the edges of triangle tri (its first half-edge h): each whose ends have places goes to the
// bucket of the smaller class, as the other end when the smaller class's vertex is plain (kComplex
// added when the other end is not), else as its half-edge number: put(c, entry), or putPair(c, a, b)
// for two entries in a row; the record of an edge at a NaN place (a group of its own whatever else
// lies there) goes to apart.
template <class Put, class PutPair>
inline void enterTriangle(const VertexView& view, const uint32_t* tri, uint32_t h, const uint32_t* ofVertex,
                          const Put& put, const PutPair& putPair, std::vector<CreaseEdgeInfo>& apart) {
    const uint32_t i0 = tri[0], i1 = tri[1], i2 = tri[2];
    const uint32_t c0 = ofVertex[i0], c1 = ofVertex[i1], c2 = ofVertex[i2];
    // Three plain vertices (kNoPlace carries kComplex too): entries are the other ends. Each edge
    // goes to the bucket of its smaller class as the end of the larger one, so the vertex of the
    // smallest class takes two entries and the middle one the third. Plain vertices of one class
    // are one vertex: ties give the same entries either way.
    if (((c0 | c1 | c2) & kComplex) == 0) {
        uint32_t a = i0, b = i1, c = i2, ca = c0, cb = c1, cc = c2;
        if (cb < ca) {
            std::swap(ca, cb);
            std::swap(a, b);
        }
        if (cc < cb) {
            std::swap(cb, cc);
            std::swap(b, c);
        }
        if (cb < ca) {
            std::swap(ca, cb);
            std::swap(a, b);
        }
        putPair(ca, b, c);
        put(cb, c);
        return;
    }
    const auto enter = [&put](uint32_t half, uint32_t i, uint32_t j, uint32_t ci, uint32_t cj) {
        const bool iFirst = (ci & kClassMask) <= (cj & kClassMask);
        const uint32_t cx = iFirst ? ci : cj;
        const uint32_t cy = iFirst ? cj : ci;
        const uint32_t y = iFirst ? j : i;
        put(cx & kClassMask, (cx & kComplex) != 0 ? half : y | (cy & kComplex));
    };
    if (c0 != kNoPlace && c1 != kNoPlace && c2 != kNoPlace) {
        enter(h, i0, i1, c0, c1);
        enter(h + 1, i1, i2, c1, c2);
        enter(h + 2, i2, i0, c2, c0);
        return;
    }
    for (uint32_t k = 0; k < 3; ++k) {
        uint32_t i = tri[k];
        uint32_t j = tri[k == 2 ? 0 : k + 1];
        if (ofVertex[i] != kNoPlace && ofVertex[j] != kNoPlace) {
            enter(h + k, i, j, ofVertex[i], ofVertex[j]);
            continue;
        }
        orientCanonically(view, i, j);
        appendAlone(view, i, j, apart);
    }
}

// Enters every edge of the triangles in its bucket (enterTriangle), the entries a full bucket cannot
// take in the overflow list; apart gets the records of edges at NaN places. Polls every
// kTrianglesPerCancelPoll triangles. False for an index at or above vertexLimit or a cancellation.
__attribute__((noinline)) bool fillBuckets(const VertexView& view, const uint32_t* indices,
                                           uint32_t triangleCount, uint32_t vertexLimit,
                                           const uint32_t* ofVertex, Buckets& buckets,
                                           std::vector<CreaseEdgeInfo>& apart,
                                           const kx::kxCancelInterfaceReadOnly& cancel) {
    constexpr uint32_t kTrianglesAhead = 128;  // indices read ahead of the hardware's own prefetch
    // Buckets are first written in about triangle order: the bucket of a vertex this many
    // triangles on is fetched before its first entry.
    constexpr uint32_t kSlotsAhead = 48;
    const uint32_t* const end = indices + size_t(triangleCount) * 3;
    // Locals, so that the byte stores of the sizes need not reload them.
    const uint32_t capacity = buckets.capacity;
    uint32_t* const slots = buckets.slots.get();
    uint8_t* const sizes = buckets.sizes.get();
    const auto put = [=, &buckets](uint32_t c, uint32_t entry) {
        const uint32_t n = sizes[c];
        if (n < capacity) {
            slots[size_t(c) * capacity + n] = entry;
            sizes[c] = uint8_t(n + 1);
            return;
        }
        buckets.overflow.push_back(uint64_t(c) << 32 | entry);
    };
    // Two entries stored at once when they fit.
    const auto putPair = [=](uint32_t c, uint32_t a, uint32_t b) {
        const uint32_t n = sizes[c];
        if (n + 2 <= capacity) {
            uint32_t* bucket = slots + size_t(c) * capacity + n;
            bucket[0] = a;
            bucket[1] = b;
            sizes[c] = uint8_t(n + 2);
        } else {
            put(c, a);
            put(c, b);
        }
    };
    for (uint32_t block = 0; block < triangleCount; block += kTrianglesPerCancelPoll) {
        const uint32_t* const blockEnd =
            indices + size_t(std::min(triangleCount, block + kTrianglesPerCancelPoll)) * 3;
        for (const uint32_t* tri = indices + size_t(block) * 3; tri != blockEnd; tri += 3) {
            prefetchAt(tri, 3 * kTrianglesAhead);
            if (size_t(end - tri) > 3 * kSlotsAhead) {
                const uint32_t ahead = tri[3 * kSlotsAhead + 1];
                if (ahead < vertexLimit) {
                    prefetchAt(slots, size_t(ofVertex[ahead] & kClassMask) * capacity);
                }
            }
            if (std::max(tri[0], std::max(tri[1], tri[2])) >= vertexLimit) {
                return false;
            }
            enterTriangle(view, tri, uint32_t(tri - indices), ofVertex, put, putPair, apart);
        }
        if (cancel.shouldCancel()) {
            return false;
        }
    }
    return true;
}

// Triangles from which the buckets are filled on the process pool.
constexpr uint32_t kPooledFillFrom = 1u << 17;

// fillBuckets on the pool, with the same buckets, overflow entries and apart records. Triangle
// ranges of whole poll blocks count their entries per block of classes, then write them in place
// in class-block order (each range's in triangle order, the ranges in order); each class block then
// fills its buckets from its entries as fillBuckets would, its overflow kept apart until all are
// joined. The triangle ranges poll as fillBuckets does.
bool fillBucketsOnPool(const VertexView& view, const uint32_t* indices, uint32_t triangleCount,
                       uint32_t vertexLimit, const uint32_t* ofVertex, size_t classCount, Buckets& buckets,
                       std::vector<CreaseEdgeInfo>& apart, const kx::kxCancelInterfaceReadOnly& cancel,
                       kx::ConcurrentPool& pool) {
    int blockShift = 0;
    while ((classCount >> blockShift) > 1024) {
        ++blockShift;
    }
    const size_t blocks = (classCount >> blockShift) + 1;
    const uint32_t pollBlocks = (triangleCount + kTrianglesPerCancelPoll - 1) / kTrianglesPerCancelPoll;
    const uint32_t ranges = std::min<uint32_t>(4 * uint32_t(pool.getThreadCount()), pollBlocks);
    const auto rangeBegin = [=](uint32_t r) {
        return uint32_t(
            std::min<uint64_t>(uint64_t(pollBlocks) * r / ranges * kTrianglesPerCancelPoll, triangleCount));
    };
    std::vector<uint32_t> starts(size_t(ranges) * blocks, 0);
    std::vector<uint8_t> entered(ranges, 0);
    std::vector<std::vector<CreaseEdgeInfo>> aparts(ranges);
    // Counts, with the index checks and the polls.
    kx::concurrent::MapIndices(
        ranges,
        [&](uint32_t r) {
            uint32_t* const own = starts.data() + size_t(r) * blocks;
            const auto count = [&](uint32_t c, uint32_t) { ++own[c >> blockShift]; };
            const auto countPair = [&](uint32_t c, uint32_t, uint32_t) { own[c >> blockShift] += 2; };
            std::vector<CreaseEdgeInfo> ignored;
            for (uint32_t block = rangeBegin(r), end = rangeBegin(r + 1); block < end;
                 block += kTrianglesPerCancelPoll) {
                const uint32_t blockEnd = std::min(end, block + kTrianglesPerCancelPoll);
                for (uint32_t t = block; t < blockEnd; ++t) {
                    const uint32_t* tri = indices + size_t(t) * 3;
                    if (std::max(tri[0], std::max(tri[1], tri[2])) >= vertexLimit) {
                        return;
                    }
                    enterTriangle(view, tri, 3 * t, ofVertex, count, countPair, ignored);
                    ignored.clear();
                }
                if (cancel.shouldCancel()) {
                    return;
                }
            }
            entered[r] = 1;
        },
        &pool);
    if (std::find(entered.begin(), entered.end(), uint8_t(0)) != entered.end()) {
        return false;
    }
    const std::vector<uint32_t> blockStart = kx::concurrent::CountsToStarts(starts, ranges, blocks);
    const uint32_t placed = blockStart[blocks];
    // Entries as class (high half) and entry, in class-block order.
    std::unique_ptr<uint64_t[]> entries(newScratch<uint64_t>(std::max<uint32_t>(placed, 1), false));
    kx::concurrent::MapIndices(
        ranges,
        [&](uint32_t r) {
            uint32_t* const next = starts.data() + size_t(r) * blocks;
            const auto write = [&](uint32_t c, uint32_t entry) {
                entries[next[c >> blockShift]++] = uint64_t(c) << 32 | entry;
            };
            const auto writePair = [&](uint32_t c, uint32_t a, uint32_t b) {
                write(c, a);
                write(c, b);
            };
            for (uint32_t t = rangeBegin(r), end = rangeBegin(r + 1); t < end; ++t) {
                enterTriangle(view, indices + size_t(t) * 3, 3 * t, ofVertex, write, writePair, aparts[r]);
            }
        },
        &pool);
    std::vector<std::vector<uint64_t>> overflows(blocks);
    const uint32_t capacity = buckets.capacity;
    uint32_t* const slots = buckets.slots.get();
    uint8_t* const sizes = buckets.sizes.get();
    kx::concurrent::MapIndices(
        blocks,
        [&](size_t b) {
            for (uint32_t k = blockStart[b]; k < blockStart[b + 1]; ++k) {
                const uint32_t c = uint32_t(entries[k] >> 32);
                const uint32_t n = sizes[c];
                if (n < capacity) {
                    slots[size_t(c) * capacity + n] = uint32_t(entries[k]);
                    sizes[c] = uint8_t(n + 1);
                } else {
                    overflows[b].push_back(entries[k]);
                }
            }
        },
        &pool);
    for (const std::vector<uint64_t>& overflow : overflows) {
        buckets.overflow.insert(buckets.overflow.end(), overflow.begin(), overflow.end());
    }
    for (const std::vector<CreaseEdgeInfo>& records : aparts) {
        apart.insert(apart.end(), records.begin(), records.end());
    }
    return true;
}

// Classes from which the buckets are walked in ranges on the process pool.
constexpr uint32_t kPooledWalkFrom = 1u << 16;

// Walks the buckets of classes [begin, end) in class order, each with its overflow entries (sorted,
// from overflow[o] on), into edges. False when cancelled.
bool walkBucketRange(const VertexView& view, const uint32_t* indices, const Classes& classes,
                     const Buckets& buckets, uint32_t begin, uint32_t end, size_t o, float threshold,
                     const kx::kxCancelInterfaceReadOnly& cancel, std::vector<CreaseEdgeInfo>& edges) {
    GroupWalk walk(view, indices, classes, threshold, cancel, edges);
    const std::vector<uint64_t>& overflow = buckets.overflow;
    std::vector<uint32_t> merged;
    const uint32_t* firsts = classes.firsts.data();
    constexpr uint32_t kBucketsAhead = 64;  // slots read ahead of the hardware's own prefetch
    // The half-edges of shared first positions are read back from the index buffer, long out of the
    // caches: their indices are fetched kSharedAhead buckets ahead. The classes of their ends are
    // read in place, mostly from the caches: fetching them ahead costs more than it saves.
    constexpr uint32_t kSharedAhead = 32;
    const uint32_t* const slots = buckets.slots.get();
    const uint8_t* const sizes = buckets.sizes.get();
    const size_t capacity = buckets.capacity;
    // Class of the next overflow entry, end after the last.
    uint32_t overflowClass = o < overflow.size() ? uint32_t(overflow[o] >> 32) : end;
    for (uint32_t c = begin; c < end; ++c) {
        const uint32_t* entries = slots + c * capacity;
        if (c + kBucketsAhead < end) {
            __builtin_prefetch(entries + kBucketsAhead * capacity);
        }
        if (c + kSharedAhead < end && (firsts[c + kSharedAhead] & kComplex) != 0) {
            const uint32_t* ahead = entries + kSharedAhead * capacity;
            for (uint32_t k = 0, n = sizes[c + kSharedAhead]; k < n; ++k) {
                __builtin_prefetch(indices + ahead[k]);
            }
        }
        uint32_t count = sizes[c];
        if (overflowClass == c) {
            merged.assign(entries, entries + count);
            for (; o < overflow.size() && uint32_t(overflow[o] >> 32) == c; ++o) {
                merged.push_back(uint32_t(overflow[o]));
            }
            overflowClass = o < overflow.size() ? uint32_t(overflow[o] >> 32) : end;
            count = uint32_t(merged.size());
            merged.resize(count + Buckets::kPadding);
            entries = merged.data();
        }
        if (count != 0 && !walk.bucket(c, firsts[c], entries, count)) {
            return false;
        }
    }
    return true;
}

// Walks the buckets in class order. Many classes are walked in ranges on the process pool, each
// into records of its own, joined in range order: the records and polls of one walk. False when
// cancelled.
bool walkBuckets(const VertexView& view, const uint32_t* indices, const Classes& classes, Buckets& buckets,
                 float threshold, const kx::kxCancelInterfaceReadOnly& cancel,
                 std::vector<CreaseEdgeInfo>& edges) {
    std::sort(buckets.overflow.begin(), buckets.overflow.end());
    const uint32_t classCount = uint32_t(classes.firsts.size());
    kx::ConcurrentPool* const pool = kx::concurrent::SpreadingPool();
    if (classCount < kPooledWalkFrom || pool == nullptr) {
        return walkBucketRange(view, indices, classes, buckets, 0, classCount, 0, threshold, cancel, edges);
    }
    const uint32_t ranges = 4 * uint32_t(pool->getThreadCount());
    std::vector<std::vector<CreaseEdgeInfo>> records(ranges);
    std::vector<uint8_t> walked(ranges, 0);
    kx::concurrent::MapIndices(
        ranges,
        [&](uint32_t r) {
            const uint32_t begin = uint32_t(uint64_t(classCount) * r / ranges);
            const uint32_t end = uint32_t(uint64_t(classCount) * (r + 1) / ranges);
            const std::vector<uint64_t>& overflow = buckets.overflow;
            const size_t o = size_t(
                std::lower_bound(overflow.begin(), overflow.end(), uint64_t(begin) << 32) - overflow.begin());
            walked[r] = walkBucketRange(view, indices, classes, buckets, begin, end, o, threshold, cancel,
                                        records[r]);
        },
        pool);
    size_t total = edges.size();
    for (const std::vector<CreaseEdgeInfo>& part : records) {
        total += part.size();
    }
    edges.reserve(total);
    bool complete = true;
    for (uint32_t r = 0; r < ranges; ++r) {
        edges.insert(edges.end(), records[r].begin(), records[r].end());
        complete = complete && walked[r] != 0;
    }
    return complete;
}

// Order of a coordinate as an unsigned number, the order compareForSort gives: -0 as +0, NaN last.
inline uint32_t sortableBits(float value) {
    if (std::isnan(value)) {
        return 0xffffffffu;
    }
    const uint32_t bits = coordinateBits(value);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// Sorts items by edgeLess of their ends (ends(item, a, b) gives them) with the first end's x and y
// read once into a key: a comparison goes to the coordinates only when the keys are equal. Every
// comparison answers as edgeLess does, so the order is the one std::sort gives with edgeLess alone.
// Many items are sorted on the process pool, which orders unequal items alike; with tiesAsStdSort,
// items two of which are equal are gathered and sorted again by std::sort, so that ties keep its
// order too.
template <class Item, class Ends>
void sortByEdge(const VertexView& view, std::vector<Item>& items, const Ends& ends, bool tiesAsStdSort) {
    struct Prefixed {
        Prefixed() {}  // left unset: every slot is written before it is read
        Prefixed(uint64_t k, const Item& i) : key(k), item(i) {}
        uint64_t key;
        Item item;
    };
    std::vector<Prefixed> prefixed(items.size());
    const auto gather = [&] {
        constexpr size_t kAhead = 16;  // the first ends are long out of the caches
        uint32_t a = 0, b = 0;
        for (size_t r = 0; r < items.size(); ++r) {
            if (r + kAhead < items.size()) {
                ends(items[r + kAhead], a, b);
                __builtin_prefetch(view.position(a));
            }
            ends(items[r], a, b);
            const float* p = view.position(a);
            prefixed[r] = Prefixed(uint64_t(sortableBits(p[0])) << 32 | sortableBits(p[1]), items[r]);
        }
    };
    const auto less = [&view, &ends](const Prefixed& x, const Prefixed& y) {
        if (x.key != y.key) {
            return x.key < y.key;
        }
        uint32_t a1 = 0, b1 = 0, a2 = 0, b2 = 0;
        ends(x.item, a1, b1);
        ends(y.item, a2, b2);
        return edgeLess(view, a1, b1, a2, b2);
    };
    gather();
    if (tiesAsStdSort) {
        kx::concurrent::SortAsStdSort(prefixed, less, gather, nullptr, kParallelSortItems);
    } else {
        kx::concurrent::Sort(prefixed, less, nullptr, kParallelSortItems);
    }
    for (size_t r = 0; r < items.size(); ++r) {
        items[r] = prefixed[r].item;
    }
}

// Ranges of [0, count) for ranked sorts: four per thread of the spreading pool from
// kParallelSortItems items on, else one.
uint32_t rangeCount(size_t count) {
    kx::ConcurrentPool* const pool = kx::concurrent::SpreadingPool();
    return count >= kParallelSortItems && pool != nullptr ? 4 * uint32_t(pool->getThreadCount()) : 1;
}

// The rank of every vertex's position among the distinct positions in the coordinate order of
// edgeLess: positions equal by compareForSort share one. Ranks then stand for positions in edge
// order, without reading them.
std::vector<uint32_t> positionRanks(const VertexView& view) {
    struct Place {
        Place() {}  // left unset: every slot is written before it is read
        uint64_t xy;
        uint32_t z;
        uint32_t vertex;
    };
    const uint32_t count = view.count();
    const uint32_t ranges = rangeCount(count);
    std::vector<Place> places(count);
    kx::concurrent::MapRanges(kx::concurrent::SpreadingPool(), ranges, count,
                              [&](uint32_t, size_t begin, size_t end) {
                                  for (size_t v = begin; v < end; ++v) {
                                      const float* p = view.position(uint32_t(v));
                                      Place& place = places[v];
                                      place.xy = uint64_t(sortableBits(p[0])) << 32 | sortableBits(p[1]);
                                      place.z = sortableBits(p[2]);
                                      place.vertex = uint32_t(v);
                                  }
                              });
    kx::concurrent::Sort(
        places, [](const Place& p, const Place& q) { return p.xy != q.xy ? p.xy < q.xy : p.z < q.z; },
        nullptr, kParallelSortItems);
    const auto startsRank = [&places](size_t k) {
        return k > 0 && (places[k].xy != places[k - 1].xy || places[k].z != places[k - 1].z);
    };
    // Each range counts the positions that start in it, then numbers its vertices from the count of
    // the ranges before it.
    std::vector<uint32_t> before(ranges, 0);
    kx::concurrent::MapRanges(kx::concurrent::SpreadingPool(), ranges, count,
                              [&](uint32_t r, size_t begin, size_t end) {
                                  uint32_t starts = 0;
                                  for (size_t k = begin; k < end; ++k) {
                                      starts += startsRank(k) ? 1u : 0u;
                                  }
                                  before[r] = starts;
                              });
    kx::concurrent::CountsToStarts(before, ranges, 1);
    std::vector<uint32_t> ranks(count);
    kx::concurrent::MapRanges(kx::concurrent::SpreadingPool(), ranges, count,
                              [&](uint32_t r, size_t begin, size_t end) {
                                  uint32_t rank = before[r];
                                  for (size_t k = begin; k < end; ++k) {
                                      rank += startsRank(k) ? 1u : 0u;
                                      ranks[places[k].vertex] = rank;
                                  }
                              });
    return ranks;
}

// True when valid(k) holds for every k of [0, count), checked in ranges.
template <class Valid>
bool allInRanges(size_t count, const Valid& valid) {
    const uint32_t ranges = rangeCount(count);
    std::vector<uint8_t> fine(ranges, 1);
    kx::concurrent::MapRanges(kx::concurrent::SpreadingPool(), ranges, count,
                              [&](uint32_t r, size_t begin, size_t end) {
                                  bool all = true;
                                  for (size_t k = begin; k < end; ++k) {
                                      all = all && valid(k);
                                  }
                                  fine[r] = all;
                              });
    return std::find(fine.begin(), fine.end(), uint8_t(0)) == fine.end();
}

// An edge with the ranks of its ends' positions; b may carry the perpendicular mark.
struct RankedEdge {
    RankedEdge() {}  // left unset: every slot is written before it is read
    RankedEdge(const uint32_t* ranks, uint32_t first, uint32_t second)
        : key(uint64_t(ranks[first]) << 32 | ranks[second & CreaseEdgeInfo::kIndexMask]),
          a(first),
          b(second) {}
    uint64_t key;
    uint32_t a;
    uint32_t b;
};

// edgeLess of the ends, answered from the ranks and indices alone.
struct RankedEdgeLess {
    bool operator()(const RankedEdge& x, const RankedEdge& y) const {
        if (x.key != y.key) {
            return x.key < y.key;
        }
        if (x.a != y.a) {
            return x.a < y.a;
        }
        return (x.b & CreaseEdgeInfo::kIndexMask) < (y.b & CreaseEdgeInfo::kIndexMask);
    }
};

// From this many edges, and at least half as many as vertices, edges are sorted through position
// ranks rather than coordinates.
bool sortsByRanks(size_t edgeCount, uint32_t vertexCount) {
    return edgeCount >= kParallelSortItems && 2 * edgeCount >= vertexCount;
}

// Sorts the records in edge order: through keys of their coordinates, read once per record, while
// the keys take no more than 20 bytes per triangle, else through keys of the first end's x and y.
void sortRecords(const VertexView& view, uint32_t triangleCount, std::vector<CreaseEdgeInfo>& edges,
                 const kx::kxVertexBuffer* buffer, PositionRanks* kept) {
    if (edges.size() > size_t(triangleCount) / 2 && sortsByRanks(edges.size(), view.count())) {
        PositionRanks own;
        PositionRanks& computed = kept != nullptr ? *kept : own;
        computed.ranks = positionRanks(view);
        computed.buffer = buffer;
        const std::vector<uint32_t>& ranks = computed.ranks;
        const uint32_t ranges = rangeCount(edges.size());
        std::vector<RankedEdge> ranked(edges.size());
        const auto gather = [&] {
            kx::concurrent::MapRanges(kx::concurrent::SpreadingPool(), ranges, edges.size(),
                                      [&](uint32_t, size_t begin, size_t end) {
                                          for (size_t r = begin; r < end; ++r) {
                                              ranked[r] = RankedEdge(ranks.data(), edges[r].vertex0,
                                                                     edges[r].vertex1);
                                          }
                                      });
        };
        gather();
        // Records of one edge differ in their mark: ties keep std::sort's order.
        kx::concurrent::SortAsStdSort(ranked, RankedEdgeLess(), gather, nullptr, kParallelSortItems);
        kx::concurrent::MapRanges(kx::concurrent::SpreadingPool(), ranges, edges.size(),
                                  [&](uint32_t, size_t begin, size_t end) {
                                      for (size_t r = begin; r < end; ++r) {
                                          edges[r] = CreaseEdgeInfo{ranked[r].a, ranked[r].b};
                                      }
                                  });
        return;
    }
    if (edges.size() > size_t(triangleCount) / 2) {
        // Records of one edge differ in their mark: their order is kept.
        sortByEdge(
            view, edges,
            [](const CreaseEdgeInfo& edge, uint32_t& a, uint32_t& b) {
                a = edge.vertex0;
                b = edge.vertex1 & CreaseEdgeInfo::kIndexMask;
            },
            true);
        return;
    }
    struct Keyed {
        uint64_t key[4];
        CreaseEdgeInfo record;
    };
    std::vector<Keyed> keyed(edges.size());
    const auto gather = [&] {
        constexpr size_t kAhead = 16;  // the records' vertices are long out of the caches
        for (size_t r = 0; r < edges.size(); ++r) {
            if (r + kAhead < edges.size()) {
                __builtin_prefetch(view.position(edges[r + kAhead].vertex0));
                __builtin_prefetch(view.position(edges[r + kAhead].vertex1 & CreaseEdgeInfo::kIndexMask));
            }
            const uint32_t a = edges[r].vertex0;
            const uint32_t b = edges[r].vertex1 & CreaseEdgeInfo::kIndexMask;
            const float* pa = view.position(a);
            const float* pb = view.position(b);
            Keyed& k = keyed[r];
            k.key[0] = uint64_t(sortableBits(pa[0])) << 32 | sortableBits(pa[1]);
            k.key[1] = uint64_t(sortableBits(pa[2])) << 32 | sortableBits(pb[0]);
            k.key[2] = uint64_t(sortableBits(pb[1])) << 32 | sortableBits(pb[2]);
            k.key[3] = uint64_t(a) << 32 | b;
            k.record = edges[r];
        }
    };
    gather();
    // Records of one edge differ in their mark: ties keep std::sort's order.
    kx::concurrent::SortAsStdSort(
        keyed,
        [](const Keyed& p, const Keyed& q) {
            for (int w = 0; w < 4; ++w) {
                if (p.key[w] != q.key[w]) {
                    return p.key[w] < q.key[w];
                }
            }
            return false;
        },
        gather, nullptr, kParallelSortItems);
    for (size_t r = 0; r < edges.size(); ++r) {
        edges[r] = keyed[r].record;
    }
}

}  // namespace

bool ComputeCreaseEdgeInfo(std::vector<CreaseEdgeInfo>& edges, const kx::kxVertexBuffer* vertexBuffer,
                           const kx::kxIndexBuffer* triangles, float angle,
                           const kx::kxCancelInterfaceReadOnly& cancel) {
    return ComputeCreaseEdgeInfo(edges, vertexBuffer, triangles, angle, cancel, nullptr);
}

bool ComputeCreaseEdgeInfo(std::vector<CreaseEdgeInfo>& edges, const kx::kxVertexBuffer* vertexBuffer,
                           const kx::kxIndexBuffer* triangles, float angle,
                           const kx::kxCancelInterfaceReadOnly& cancel, PositionRanks* ranks) {
    edges.clear();
    if (ranks != nullptr) {
        *ranks = PositionRanks();
    }
    if (vertexBuffer == nullptr || triangles == nullptr || !impl::hasPositions(*vertexBuffer) ||
        !impl::hasNormals(*vertexBuffer)) {
        return false;
    }
    const VertexView view(*vertexBuffer);
    const uint32_t vertexCount = view.count();
    const uint32_t triangleCount = uint32_t(triangles->GetIndexQuantity()) / 3;
    // Indices also have to leave bit 31 free for the mark.
    const uint32_t vertexLimit = std::min<uint32_t>(vertexCount, CreaseEdgeInfo::kPerpendicularMark);
    const uint32_t* indices = triangles->GetData();
    if (triangleCount > 0 && indices == nullptr) {
        return false;
    }

    const float threshold = std::cos(Wm4::Math<float>::DEG_TO_RAD * angle);
    Classes classes;
    computePositionClasses(view, triangleCount, threshold, classes);

    // One pass over the triangles fills the buckets and checks the indices.
    std::vector<CreaseEdgeInfo> apart;
    std::unique_ptr<Buckets> buckets(new Buckets(classes.firsts.size(), triangleCount));
    kx::ConcurrentPool* const pool = kx::concurrent::SpreadingPool();
    const bool filled =
        triangleCount >= kPooledFillFrom && pool != nullptr
            ? fillBucketsOnPool(view, indices, triangleCount, vertexLimit, classes.ofVertex.get(),
                                classes.firsts.size(), *buckets, apart, cancel, *pool)
            : fillBuckets(view, indices, triangleCount, vertexLimit, classes.ofVertex.get(), *buckets, apart,
                          cancel);
    if (!filled) {
        edges.clear();
        return false;
    }
    edges.reserve(size_t(triangleCount) * 3 / 8);
    bool cancelled = false;
    if (triangleCount > 0) {
        cancelled = !walkBuckets(view, indices, classes, *buckets, threshold, cancel, edges);
        for (size_t k = 0; k < apart.size() && !cancelled; ++k) {
            if (cancel.shouldCancel()) {
                cancelled = true;
                break;
            }
            edges.push_back(apart[k]);
        }
    }
    // The classes and buckets are done with: their memory goes before the sort takes its own.
    classes = Classes();
    buckets.reset();
    sortRecords(view, triangleCount, edges, vertexBuffer, ranks);
    return !cancel.shouldCancel();
}

namespace {

// The merge of ComputeEdgeInfoFromIBuffer when no two vertices share a position and the records
// are in edge order: an edge is then its two vertices, its records lie together after the first
// record of its first vertex, and the ordered walk gives each segment the first record of its edge
// that no segment took before (flag 3), then appends the segments left, in edge order, with flag 1.
// Here each segment, on the pool, takes the first record of its edge still free, which gives the
// same records taken; the segments left are sorted alone. segments: the oriented segments with
// their keys, in input order. False, touching nothing, when a position is shared or a record is
// out of order.
bool mergeByLookup(const VertexView& view, const std::vector<uint32_t>& ranks,
                   const std::vector<RankedEdge>& segments, std::vector<CreaseEdgeInfo>& edges,
                   std::vector<unsigned char>& flags) {
    constexpr uint32_t kNone = 0xffffffffu;
    const uint32_t vertexCount = view.count();
    const size_t recordCount = edges.size();
    if (vertexCount == 0 || recordCount >= kNone) {
        return false;
    }
    kx::ConcurrentPool* const pool = kx::concurrent::SpreadingPool();
    // Ranks number the distinct positions from 0: all distinct when the largest is the last.
    const uint32_t vertexRanges = rangeCount(vertexCount);
    std::vector<uint32_t> largest(vertexRanges, 0);
    kx::concurrent::MapRanges(pool, vertexRanges, vertexCount, [&](uint32_t r, size_t begin, size_t end) {
        uint32_t top = 0;
        for (size_t v = begin; v < end; ++v) {
            top = std::max(top, ranks[v]);
        }
        largest[r] = top;
    });
    if (*std::max_element(largest.begin(), largest.end()) != vertexCount - 1) {
        return false;
    }
    const auto keyOf = [&ranks](const CreaseEdgeInfo& e) {
        return uint64_t(ranks[e.vertex0]) << 32 | ranks[e.vertex1 & CreaseEdgeInfo::kIndexMask];
    };
    if (!allInRanges(recordCount,
                     [&](size_t r) { return r == 0 || keyOf(edges[r - 1]) <= keyOf(edges[r]); })) {
        return false;
    }
    std::vector<uint32_t> firstOf(vertexCount, kNone);
    kx::concurrent::MapRanges(pool, rangeCount(recordCount), recordCount,
                              [&](uint32_t, size_t begin, size_t end) {
                                  for (size_t r = begin; r < end; ++r) {
                                      if (r == 0 || edges[r - 1].vertex0 != edges[r].vertex0) {
                                          firstOf[edges[r].vertex0] = uint32_t(r);
                                      }
                                  }
                              });
    const size_t segmentCount = segments.size();
    std::vector<uint8_t> taken(segmentCount, 0);
    kx::concurrent::MapRanges(
        pool, rangeCount(segmentCount), segmentCount, [&](uint32_t, size_t begin, size_t end) {
            for (size_t k = begin; k < end; ++k) {
                const uint32_t a = segments[k].a, b = segments[k].b;
                for (uint32_t r = firstOf[a]; r != kNone && r < recordCount && edges[r].vertex0 == a; ++r) {
                    if ((edges[r].vertex1 & CreaseEdgeInfo::kIndexMask) != b) {
                        continue;
                    }
                    unsigned char free = 2;
                    if (__atomic_compare_exchange_n(&flags[r], &free, static_cast<unsigned char>(3), false,
                                                    __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
                        taken[k] = 1;
                        break;
                    }
                }
            }
        });
    std::vector<RankedEdge> left;
    for (size_t k = 0; k < segmentCount; ++k) {
        if (taken[k] == 0) {
            left.push_back(segments[k]);
        }
    }
    kx::concurrent::Sort(left, RankedEdgeLess(), nullptr, kParallelSortItems);
    for (const RankedEdge& segment : left) {
        const EdgeVector ev = edgeVector(view, segment.a, segment.b);
        append(edges, segment.a, segment.b,
               perpendicular(view.normal(segment.a), ev) && perpendicular(view.normal(segment.b), ev));
        flags.push_back(1);
    }
    return true;
}

}  // namespace

bool ComputeEdgeInfoFromIBuffer(std::vector<CreaseEdgeInfo>& edges, const kx::kxVertexBuffer* vertexBuffer,
                                kx::kxIndexBuffer* lines, std::vector<unsigned char>& flags) {
    return ComputeEdgeInfoFromIBuffer(edges, vertexBuffer, lines, flags, nullptr);
}

bool ComputeEdgeInfoFromIBuffer(std::vector<CreaseEdgeInfo>& edges, const kx::kxVertexBuffer* vertexBuffer,
                                kx::kxIndexBuffer* lines, std::vector<unsigned char>& flags,
                                PositionRanks* given) {
    if (vertexBuffer == nullptr || !impl::hasPositions(*vertexBuffer) || !impl::hasNormals(*vertexBuffer)) {
        return false;
    }
    const VertexView view(*vertexBuffer);
    const uint32_t vertexLimit = std::min<uint32_t>(view.count(), CreaseEdgeInfo::kPerpendicularMark);
    if (!allInRanges(edges.size(), [&edges, vertexLimit](size_t k) {
            return edges[k].vertex0 < vertexLimit &&
                   (edges[k].vertex1 & CreaseEdgeInfo::kIndexMask) < vertexLimit;
        })) {
        return false;
    }
    const size_t segmentCount = lines != nullptr ? size_t(lines->GetIndexQuantity()) / 2 : 0;
    if (lines != nullptr && segmentCount != 0 &&
        (lines->GetData() == nullptr ||
         !allInRanges(2 * segmentCount, [indices = lines->GetData(), vertexLimit](size_t k) {
             return indices[k] < vertexLimit;
         }))) {
        return false;
    }

    flags.clear();
    flags.reserve(edges.size() + (lines != nullptr ? size_t(lines->GetIndexQuantity()) / 2 : 0));
    flags.assign(edges.size(), 2);
    if (lines == nullptr) {
        return true;
    }
    uint32_t* segments = lines->GetData();
    // The segments canonically oriented in place, then as pairs in edge order. Segments of one edge
    // are alike to the walk below, whichever comes first: no order kept.
    std::vector<RankedEdge> sorted(segmentCount);
    std::vector<uint32_t> ranks;
    if (sortsByRanks(segmentCount, view.count())) {
        if (given != nullptr && given->buffer == vertexBuffer &&
            given->ranks.size() == size_t(view.count())) {
            ranks.swap(given->ranks);
            *given = PositionRanks();
        } else {
            ranks = positionRanks(view);
        }
        kx::concurrent::MapRanges(kx::concurrent::SpreadingPool(), rangeCount(segmentCount), segmentCount,
                                  [&](uint32_t, size_t begin, size_t end) {
                                      for (size_t k = begin; k < end; ++k) {
                                          orientCanonically(view, segments[2 * k], segments[2 * k + 1]);
                                          sorted[k] =
                                              RankedEdge(ranks.data(), segments[2 * k], segments[2 * k + 1]);
                                      }
                                  });
        if (mergeByLookup(view, ranks, sorted, edges, flags)) {
            return true;
        }
        kx::concurrent::Sort(sorted, RankedEdgeLess(), nullptr, kParallelSortItems);
    } else {
        for (size_t k = 0; k < segmentCount; ++k) {
            orientCanonically(view, segments[2 * k], segments[2 * k + 1]);
        }
        std::vector<uint32_t> ids(segmentCount);
        for (size_t k = 0; k < segmentCount; ++k) {
            ids[k] = uint32_t(k);
        }
        sortByEdge(
            view, ids,
            [segments](uint32_t id, uint32_t& a, uint32_t& b) {
                a = segments[2 * size_t(id)];
                b = segments[2 * size_t(id) + 1];
            },
            false);
        for (size_t k = 0; k < segmentCount; ++k) {
            sorted[k].a = segments[2 * size_t(ids[k])];
            sorted[k].b = segments[2 * size_t(ids[k]) + 1];
        }
    }
    const auto segmentFirst = [&](const RankedEdge& segment, uint32_t ea, uint32_t eb) {
        return ranks.empty() ? edgeLess(view, segment.a, segment.b, ea, eb)
                             : RankedEdgeLess()(segment, RankedEdge(ranks.data(), ea, eb));
    };

    std::vector<bool> consumed(segmentCount, false);
    const size_t recordCount = edges.size();
    size_t s = 0, r = 0;
    while (s < segmentCount && r < recordCount) {
        const uint32_t a = sorted[s].a;
        const uint32_t b = sorted[s].b;
        const uint32_t ea = edges[r].vertex0;
        const uint32_t eb = edges[r].vertex1 & CreaseEdgeInfo::kIndexMask;
        if (a == ea && b == eb) {
            flags[r] = 3;
            consumed[s] = true;
            ++s;
            ++r;
        } else if (segmentFirst(sorted[s], ea, eb)) {
            ++s;
        } else {
            ++r;
        }
    }
    for (size_t k = 0; k < segmentCount; ++k) {
        if (consumed[k]) {
            continue;
        }
        const uint32_t a = sorted[k].a;
        const uint32_t b = sorted[k].b;
        const EdgeVector ev = edgeVector(view, a, b);
        append(edges, a, b, perpendicular(view.normal(a), ev) && perpendicular(view.normal(b), ev));
        flags.push_back(1);
    }
    return true;
}

bool MakeBuffersFromEdgeInfo(const std::vector<CreaseEdgeInfo>& edges,
                             kx::kxPointer<kx::kxIndexBuffer>& lines, std::vector<bool>* marks) {
    lines.reset();
    if (marks != nullptr) {
        marks->clear();
    }
    const size_t n = edges.size();
    if (n == 0 || n > kMaxEdgeRecords) {
        return false;
    }
    // Every index is written below, on the pool that asks for its pages.
    kx::ConcurrentPool* const pool = kx::concurrent::SpreadingPool();
    kx::kxIndexBuffer* buffer = kx::kxIndexBuffer::createUnset(int(2 * n), pool);
    lines = buffer;
    if (marks != nullptr) {
        marks->assign(n, false);
    }
    uint32_t* out = buffer->GetData();
    // Ranges of whole words of marks, so that no two write one word.
    constexpr size_t kWordBits = 64;
    kx::concurrent::MapRanges(
        pool, rangeCount(n), (n + kWordBits - 1) / kWordBits, [&](uint32_t, size_t begin, size_t end) {
            for (size_t k = begin * kWordBits, last = std::min(n, end * kWordBits); k < last; ++k) {
                out[2 * k] = edges[k].vertex0;
                out[2 * k + 1] = edges[k].vertex1 & CreaseEdgeInfo::kIndexMask;
                if (marks != nullptr && (edges[k].vertex1 & CreaseEdgeInfo::kPerpendicularMark) != 0) {
                    (*marks)[k] = true;
                }
            }
        });
    return true;
}

}  // namespace ctr
