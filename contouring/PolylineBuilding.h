#pragma once
// The polyline builder's parts (impl::buildPolylinesOnPool): the arrays of the polylines being
// built, which every step reads and changes, and the steps, one file each:
//   PolylineChains.cpp          1. the segments' adjacency in compressed rows (SegmentAdjacency),
//                               2. the polylines through degree-2 vertices (buildChains);
//   PolylineClassification.cpp  3. the runs that fit one line or one arc split off (classifyPolylines);
//   PolylineJoining.cpp         4. the polylines joined at shared end points (PolylineJoining.h),
//   PolylineFirstTrials.cpp        with their first trials run ahead on the pool, over the heads
//   PolylineEndpointIndex.cpp      by end vertex (PolylineEndpointIndex.h);
//   PolylineDuplicates.cpp      5. the duplicate polylines removed (removeDuplicates);
//   LineSegmentSetPolylines.cpp 6. the output, and the builder that runs the steps in turn.
// Internal to the library: hidden (every block of the namespace, so that its functions bind and
// inline within the library), one builder per call, its steps on the calling thread apart from the
// jobs they give the pool. The functions of the hot loops are inline where they are defined, so
// that the compiler folds them into the loops.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FittingSystem.h"
#include "LineSegmentSet.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxPageAdvice.h"

namespace ctr {
#pragma GCC visibility push(hidden)
namespace polylines {

using ArcFeature = LineSegmentSet::ArcFeature;

constexpr float kMinArcAngle = 0.3926991f;  // π/8
constexpr uint32_t kKindMask = 3u;
constexpr size_t kHeadsPerGatherJob = 4096;    // polylines whose records one job gathers
constexpr size_t kMarkBitsPerJob = 64 * 4096;  // output marks one job sets, whole words
constexpr size_t kSplitBlock = 4096;           // split-off features per block

// A feature in a list; the lists are sized first and filled by jobs, so a new slot is left unset.
struct FeatureSlot : ArcFeature {
    FeatureSlot() {}
    FeatureSlot(const ArcFeature& feature) : ArcFeature(feature) {}  // implicit: lists take plain features
};
using FeatureVector = std::vector<FeatureSlot>;
using FeatureList = std::vector<std::unique_ptr<FeatureVector>>;

// A value its vector leaves unset when it sizes itself: lists sized first and filled by jobs touch
// their pages there, not on the thread that sizes them.
template <class T>
struct Unset {
    Unset() {}
    Unset(T v) : value(v) {}  // implicit, as the conversion back
    operator T() const { return value; }
    T value;
};
using FeatureRefs = std::vector<Unset<ArcFeature*>>;  // features by trial number - 1
using EndVertices = std::vector<Unset<uint32_t>>;     // an end vertex per feature

inline ArcFeature plainFeature(uint32_t begin, uint32_t end) {
    return ArcFeature{begin, end, nullptr, nullptr, 0u};
}

// Parts the items [0, count) by partOf(k) (below parts) on the pool, each part keeping the items'
// order: ranges of items count their parts, then place(k, at) puts item k at its place. Returns the
// first place of each part, and the total after the last.
template <class PartOf, class Place>
inline std::vector<size_t> partOnPool(size_t count, size_t ranges, size_t parts, const PartOf& partOf,
                                      const Place& place, kx::ConcurrentPool* pool) {
    const auto rangeBegin = [count, ranges](size_t r) { return count * r / ranges; };
    std::vector<size_t> placed(ranges * parts, 0);
    kx::concurrent::MapIndices(
        ranges,
        [&](size_t r) {
            size_t* const own = placed.data() + r * parts;
            for (size_t k = rangeBegin(r); k < rangeBegin(r + 1); ++k) ++own[partOf(k)];
        },
        pool);
    std::vector<size_t> partStart = kx::concurrent::CountsToStarts(placed, ranges, parts);
    kx::concurrent::MapIndices(
        ranges,
        [&](size_t r) {
            size_t* const next = placed.data() + r * parts;
            for (size_t k = rangeBegin(r); k < rangeBegin(r + 1); ++k) place(k, next[partOf(k)]++);
        },
        pool);
    return partStart;
}

// Calls fn(first, last) on the pieces [first, first + chunk) of [0, count), in order on the calling
// thread without a pool, else on the pool when there are several.
template <class Fn>
inline void forChunks(kx::ConcurrentPool* pool, size_t count, size_t chunk, const Fn& fn) {
    if (pool == nullptr || count <= chunk) {
        for (size_t first = 0; first < count; first += chunk) fn(first, std::min(count, first + chunk));
        return;
    }
    std::vector<size_t> firsts;
    for (size_t first = 0; first < count; first += chunk) firsts.push_back(first);
    kx::concurrent::Map(
        firsts, [&](size_t first) { fn(first, std::min(count, first + chunk)); }, 1, pool, nullptr);
}

// The input of the builder: segment k joins input[2k] and input[2k + 1].
struct PolylineInput {
    const kx::kxVertexBuffer& vertices;
    const uint32_t vertexCount;
    const uint32_t* input;                      // input pairs
    const size_t segmentCount;                  // input segments
    const std::vector<bool>* mask;              // input marks, used in marked mode
    const std::vector<unsigned char>* inFlags;  // input flags, may be null
    const bool marked;                          // a non-empty mask was given
    const bool withFlags;                       // flags were given
};

// The polylines as the steps build and change them: their segments' indices, marks and flags, and
// their features in lists that never move (a feature's address is its identity).
struct PolylineArrays {
    PolylineArrays(const PolylineInput& in, kx::ConcurrentPool* spreadingPool)
        : input(in), pool(spreadingPool), vertices(in.vertices), marked(in.marked), withFlags(in.withFlags) {}

    const PolylineInput& input;
    kx::ConcurrentPool* const pool;  // spreads the parallel steps; null: all on the calling thread
    const kx::kxVertexBuffer& vertices;
    const bool marked;     // input.marked
    const bool withFlags;  // input.withFlags

    std::vector<uint32_t> indices;     // polyline indices, segment k at 2k, 2k + 1
    std::vector<bool> marks;           // per polyline segment (marked mode)
    std::vector<unsigned char> flags;  // per polyline segment (flags given)

    FeatureList main;    // polylines, T1, N1, T2, N2, ...
    FeatureList second;  // M1, M2, ...
    FeatureList split;   // features split off while joining, in blocks (addSplit)

    // ---- segments

    static uint32_t segmentCountOf(const ArcFeature& f) { return (f.indexEnd - f.indexBegin) / 2; }
    bool segmentMark(uint32_t segment) const { return marked && marks[segment]; }
    void clearMarks(const ArcFeature& f) {
        if (!marked) return;
        for (uint32_t s = f.indexBegin / 2; s < f.indexEnd / 2; ++s) marks[s] = false;
    }
    const Wm4::Vector3<float>& point(uint32_t indexPosition) const {
        return vertices.Position3(int(indices[indexPosition]));
    }
    const float* positionOf(uint32_t indexPosition) const { return &point(indexPosition)[0]; }

    // ---- polylines: a head and the features linked from it

    static ArcFeature* lastOf(ArcFeature* head) {
        while (head->next != nullptr) head = head->next;
        return head;
    }
    uint32_t firstVertex(ArcFeature* head) const { return indices[head->indexBegin]; }
    uint32_t lastVertex(ArcFeature* head) const { return indices[lastOf(head)->indexEnd - 1]; }
    static uint32_t polylineSegments(ArcFeature* head) {
        uint32_t n = 0;
        for (ArcFeature* f = head; f != nullptr; f = f->next) n += segmentCountOf(*f);
        return n;
    }
    static bool isHead(const ArcFeature* f) { return f->previous == nullptr && f->indexEnd != 0; }
    // Segments of a polyline in walking order, with their direction.
    static void polylineSegmentsOf(ArcFeature* head, bool reversed, std::vector<uint32_t>& out) {
        out.clear();
        for (ArcFeature* f = head; f != nullptr; f = f->next) {
            for (uint32_t s = f->indexBegin / 2; s < f->indexEnd / 2; ++s) out.push_back(s);
        }
        if (reversed) std::reverse(out.begin(), out.end());
    }

    // Blocks are reserved once and never grow beyond it, so that split features never move.
    ArcFeature* addSplit(const ArcFeature& piece) {
        if (split.empty() || split.back()->size() == kSplitBlock) {
            split.emplace_back(new FeatureVector());
            split.back()->reserve(kSplitBlock);
        }
        split.back()->push_back(piece);
        return &split.back()->back();
    }

    // ---- work on the pool

    template <class Fn>
    void forChunks(size_t count, size_t chunk, const Fn& fn) const {
        polylines::forChunks(pool, count, chunk, fn);
    }

    // Sets the bits of marks from base on where bytes (count of them) are not zero; each job sets
    // whole words.
    void setMarks(const unsigned char* bytes, size_t count, std::vector<bool>& out, size_t base) const {
        const size_t end = base + count, firstWord = base - base % 64;
        forChunks(end - firstWord, kMarkBitsPerJob, [&](size_t first, size_t last) {
            for (size_t p = std::max(base, firstWord + first); p < firstWord + last; ++p) {
                if (bytes[p - base] != 0) out[p] = true;
            }
        });
    }

    // The memory of the arrays and feature lists.
    void addRegions(std::vector<kxPageRegion>& regions) {
        regions.push_back(kxPageRegionOf(indices));
        regions.push_back(kxPageRegionOf(flags));
        for (FeatureList* list : {&main, &second, &split}) {
            for (const std::unique_ptr<FeatureVector>& block : *list)
                regions.push_back(kxPageRegionOf(*block));
        }
    }
};

// Adds segment s of view's polylines to fit, its points read through view (PolylineArrays or the
// first trials' frozen copy).
template <class View>
inline bool addSegmentIn(const View& view, FittingSystem& fit, uint32_t segment, bool reversed, bool atFront,
                         bool forCircle) {
    const uint32_t a = 2 * segment, b = 2 * segment + 1;
    return reversed ? fit.addToSystem(view.point(b), view.point(a), atFront, forCircle)
                    : fit.addToSystem(view.point(a), view.point(b), atFront, forCircle);
}

// ---- steps 1 and 2 (PolylineChains.cpp)

// The input segments in compressed rows by vertex: one word per segment end, rows[v] to rows[v + 1]
// for vertex v, in input order. A word holds bit 0 visited, bit 1 the segment's mark, bits 2-31 the
// far vertex, bits 32-33 its flags, bits 34-63 the word of the far end (its twin).
class SegmentAdjacency {
public:
    // Step 1: the rows of input's segments (on pool when given and the input is large).
    void build(const PolylineInput& input, kx::ConcurrentPool* pool);

    static uint32_t other(uint64_t word) { return uint32_t((word >> 2) & kField30); }
    static uint64_t twin(uint64_t word) { return (word >> 34) & kField30; }

    std::vector<uint32_t> degree;       // segment ends per vertex
    std::vector<uint64_t> rows;         // row offsets, vertex count + 1
    std::unique_ptr<uint64_t[]> words;  // half-edge words, one per segment end
    size_t wordCount = 0;               // segment ends

    // The memory of the rows.
    void addRegions(std::vector<kxPageRegion>& regions) {
        regions.push_back(kxPageRegionOf(degree));
        regions.push_back(kxPageRegionOf(rows));
        regions.push_back({words.get(), wordCount * sizeof(uint64_t)});
    }

private:
    static constexpr uint64_t kField30 = 0x3fffffffu;

    void buildOnPool(const PolylineInput& input, kx::ConcurrentPool* pool);
};

// Step 2: every segment of adjacency in a polyline through degree-2 vertices, one feature each
// (polylines.main's first list); the words are visited on the way.
void buildChains(SegmentAdjacency& adjacency, PolylineArrays& polylines);

// ---- step 3 (PolylineClassification.cpp)

// Splits off the runs of each polyline that fit one line (marked segments) or one arc of at least
// kMinArcAngle, until no piece is left to try: the tails and next pieces go to polylines.main, the
// middle runs to polylines.second.
void classifyPolylines(PolylineArrays& polylines);

// ---- step 5 (PolylineDuplicates.cpp)

// A polyline head in output order, and its first record (segment) in the heads' order.
struct HeadEntry {
    HeadEntry() {}  // left unset: the jobs that fill the heads touch their pages first
    ArcFeature* head;
    size_t firstRecord;
};

// Numbers the heads in output order (kindBits 2-31, cleared on the other features) into heads, then
// of every two polylines of one kind that share a segment and run along each other through the
// shorter one, removes the shorter (the second of two equal ones): its head's indexEnd becomes 0.
void removeDuplicates(PolylineArrays& polylines, std::vector<HeadEntry>& heads);

}  // namespace polylines
#pragma GCC visibility pop
}  // namespace ctr
