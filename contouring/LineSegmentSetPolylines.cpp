// Polylines with line and arc features: adjacency, chaining, classification passes, joining at
// shared end points, duplicate removal, output.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "ContouringInternal.h"
#include "FittingSystem.h"
#include "LineSegmentSet.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxPageAdvice.h"

namespace ctr {

using ArcFeature = LineSegmentSet::ArcFeature;

void ArcFeature::reverseIndexBuffer(uint32_t* indices, std::vector<bool>* marks,
                                    std::vector<unsigned char>* flags) {
    std::vector<ArcFeature*> chain;
    for (ArcFeature* f = this; f != nullptr; f = f->next) {
        chain.push_back(f);
    }
    for (ArcFeature* f : chain) {
        std::reverse(indices + f->indexBegin, indices + f->indexEnd);
        const size_t s0 = f->indexBegin / 2, s1 = f->indexEnd / 2;
        if (marks != nullptr && s1 > s0) {
            for (size_t a = s0, b = s1 - 1; a < b; ++a, --b) {
                const bool t = (*marks)[a];
                (*marks)[a] = (*marks)[b];
                (*marks)[b] = t;
            }
        }
        if (flags != nullptr) {
            std::reverse(flags->begin() + long(s0), flags->begin() + long(s1));
        }
    }
    for (size_t a = 0, b = chain.size() - 1; a < b; ++a, --b) {
        std::swap(chain[a]->indexBegin, chain[b]->indexBegin);
        std::swap(chain[a]->indexEnd, chain[b]->indexEnd);
    }
}

namespace {

constexpr uint32_t kMaxVertices = 1u << 30;
constexpr size_t kMaxSegments = size_t(1) << 29;
constexpr float kMinArcAngle = 0.3926991f;  // π/8
constexpr uint32_t kKindMask = 3u;
constexpr uint64_t kField30 = 0x3fffffffu;
constexpr size_t kTrialChunk = 4096;                  // features whose first trials one job runs
constexpr size_t kParallelTrialFeatures = 32768;      // fewer features run no first trials
constexpr size_t kParallelSortRecords = 32768;        // fewer segments sort on the calling thread
constexpr size_t kHeadsPerGatherJob = 4096;           // polylines whose records one job gathers
constexpr size_t kRecordsPerScanJob = 65536;          // sorted records one job scans for duplicates
constexpr size_t kMarkBitsPerJob = 64 * 4096;         // output marks one job sets, whole words
constexpr size_t kSplitBlock = 4096;                  // split-off features per block
constexpr size_t kParallelAdjacencySegments = 32768;  // fewer segments make their rows on the calling thread
constexpr size_t kAdjacencySegmentsPerJob = 65536;    // segments whose words one job writes

// A feature in a list; the lists are sized first and filled by jobs, so a new slot is left unset.
struct FeatureSlot : ArcFeature {
    FeatureSlot() {}
    FeatureSlot(const ArcFeature& feature) : ArcFeature(feature) {}  // implicit: lists take plain features
};
using FeatureVector = std::vector<FeatureSlot>;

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

// Parts the items [0, count) by partOf(k) (below parts) on the pool, each part keeping the items'
// order: ranges of items count their parts, then place(k, at) puts item k at its place. Returns the
// first place of each part, and the total after the last.
template <class PartOf, class Place>
std::vector<size_t> partOnPool(size_t count, size_t ranges, size_t parts, const PartOf& partOf,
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

// Polyline heads by end vertex, each vertex's entries in insertion order; entries are never removed.
class EndpointIndex {
public:
    void init(uint32_t vertexCount) {
        mFirst.assign(vertexCount, kNone);
        mLast.assign(vertexCount, kNone);
        mNodes.clear();
    }
    void add(uint32_t vertex, ArcFeature* head) {
        const uint32_t node = uint32_t(mNodes.size());
        mNodes.push_back(Node{head, kNone});
        if (mFirst[vertex] == kNone) {
            mFirst[vertex] = node;
        } else {
            mNodes[mLast[vertex]].next = node;
        }
        mLast[vertex] = node;
    }
    // fn(head) for the vertex's entries in order, until it returns true; whether it did.
    template <class Fn>
    bool anyAt(uint32_t vertex, const Fn& fn) const {
        for (uint32_t n = mFirst[vertex]; n != kNone; n = mNodes[n].next) {
            if (fn(mNodes[n].head)) return true;
        }
        return false;
    }

    // As init, then add(ends[k], heads[k]) for k in order, with room for spare more entries. The ends
    // are first parted by vertex range (ranges of k count their parts, then place their ends there in
    // order); each job then sets the rows of one vertex range from its part, in the order of k. ends
    // and heads have one size.
    void fillOnPool(uint32_t vertexCount, const EndVertices& ends, const FeatureRefs& heads, size_t spare,
                    size_t ranges, kx::ConcurrentPool* pool) {
        const size_t count = ends.size();
        mFirst.resize(vertexCount);  // each vertex range's job sets its rows
        mLast.resize(vertexCount);
        mNodes.clear();
        mNodes.reserve(count + spare);
        mNodes.resize(count);  // every node is written by the job of its vertex
        const uint32_t width = uint32_t(std::max<uint64_t>((uint64_t(vertexCount) + ranges - 1) / ranges, 1));
        std::vector<Unset<uint32_t>> byPart(count);
        const std::vector<size_t> partStart = partOnPool(
            count, ranges, ranges, [&](size_t k) { return size_t(ends[k] / width); },
            [&](size_t k, size_t at) { byPart[at] = uint32_t(k); }, pool);
        kx::concurrent::MapIndices(
            ranges,
            [&](size_t p) {
                const uint32_t v0 = uint32_t(std::min<uint64_t>(uint64_t(p) * width, vertexCount));
                const uint32_t v1 = uint32_t(std::min<uint64_t>(uint64_t(p + 1) * width, vertexCount));
                for (uint32_t v = v0; v < v1; ++v) mFirst[v] = mLast[v] = kNone;
                for (size_t q = partStart[p]; q < partStart[p + 1]; ++q) {
                    const uint32_t k = byPart[q];
                    const uint32_t v = ends[k];
                    mNodes[k] = Node{heads[k], kNone};
                    if (mFirst[v] == kNone) {
                        mFirst[v] = k;
                    } else {
                        mNodes[mLast[v]].next = k;
                    }
                    mLast[v] = k;
                }
            },
            pool);
    }

    // The rows as fillOnPool left them, apart from the index: node k is heads[k] there, and the
    // entries added later never change them.
    struct Frozen {
        // fn(k) for the vertex's nodes in order, until it returns true; whether it did.
        template <class Fn>
        bool anyAt(uint32_t vertex, const Fn& fn) const {
            for (uint32_t n = first[vertex]; n != kNone; n = next[n]) {
                if (fn(n)) return true;
            }
            return false;
        }
        std::vector<Unset<uint32_t>> first;  // per vertex
        std::vector<Unset<uint32_t>> next;   // per node
    };
    // Copies the rows into frozen, right after fillOnPool, in ranges on the pool.
    void freeze(Frozen& frozen, size_t ranges, kx::ConcurrentPool* pool) const {
        frozen.first.resize(mFirst.size());
        frozen.next.resize(mNodes.size());
        kx::concurrent::MapRanges(pool, ranges, mFirst.size(), [&](size_t, size_t first, size_t last) {
            std::copy(mFirst.begin() + long(first), mFirst.begin() + long(last),
                      frozen.first.begin() + long(first));
        });
        kx::concurrent::MapRanges(pool, ranges, mNodes.size(), [&](size_t, size_t first, size_t last) {
            for (size_t n = first; n < last; ++n) frozen.next[n] = mNodes[n].next;
        });
    }

    // The memory of the index.
    void addRegions(std::vector<kxPageRegion>& regions) {
        regions.push_back(kxPageRegionOf(mFirst));
        regions.push_back(kxPageRegionOf(mLast));
        regions.push_back(kxPageRegionOf(mNodes));
    }

private:
    static constexpr uint32_t kNone = 0xffffffffu;
    struct Node {
        Node() {}  // left unset: the lists are sized first and filled by jobs
        Node(ArcFeature* h, uint32_t n) : head(h), next(n) {}
        ArcFeature* head;
        uint32_t next;
    };
    std::vector<Unset<uint32_t>> mFirst, mLast;  // per vertex: first and last node, kNone when empty
    std::vector<Node> mNodes;
};
using FeatureList = std::vector<std::unique_ptr<FeatureVector>>;

ArcFeature plainFeature(uint32_t begin, uint32_t end) { return ArcFeature{begin, end, nullptr, nullptr, 0u}; }

class PolylineBuilder {
public:
    PolylineBuilder(const kx::kxVertexBuffer& vb, const uint32_t* input, size_t segmentCount,
                    const std::vector<bool>* mask, const std::vector<unsigned char>* flags,
                    kx::ConcurrentPool* pool)
        : mPool(kx::concurrent::SpreadingPool(pool)),
          mVertices(vb),
          mVertexCount(uint32_t(vb.GetVertexQuantity())),
          mInput(input),
          mSegmentCount(segmentCount),
          mMask(mask),
          mInFlags(flags),
          mMarked(mask != nullptr && !mask->empty()),
          mWithFlags(flags != nullptr) {}

    bool run(kx::kxPointer<kx::kxIndexBuffer>& outLines, std::vector<ArcFeature>& outFeatures,
             std::vector<bool>& outMarks, std::vector<unsigned char>* flags) {
        mOutFeatures = &outFeatures;
        mOutputBase = outFeatures.size();
        buildAdjacency();
        buildPolylines();
        if (mIndices.empty()) {
            return false;
        }
        classify();
        join();
        removeDuplicates();
        output(outLines, outFeatures, outMarks, flags);
        dropPages();
        return true;
    }

private:
    // The pages of the large lists, read no more once the output is written, dropped on the pool:
    // their frees then have next to nothing left to release on the calling thread.
    void dropPages() {
        if (mPool == nullptr) return;
        std::vector<kxPageRegion> regions = {kxPageRegionOf(mDegree),
                                             kxPageRegionOf(mRows),
                                             {mWords.get(), mWordCount * sizeof(uint64_t)},
                                             kxPageRegionOf(mIndices),
                                             kxPageRegionOf(mFlags),
                                             kxPageRegionOf(mFeatures),
                                             kxPageRegionOf(mFrozen),
                                             kxPageRegionOf(mFrozenFirsts),
                                             kxPageRegionOf(mFrozenLasts),
                                             kxPageRegionOf(mFrozenIndices),
                                             kxPageRegionOf(mFrozenFirstMap.first),
                                             kxPageRegionOf(mFrozenFirstMap.next),
                                             kxPageRegionOf(mFrozenLastMap.first),
                                             kxPageRegionOf(mFrozenLastMap.next),
                                             kxPageRegionOf(mChangedEnd),
                                             kxPageRegionOf(mHeads)};
        for (FeatureList* list : {&mMain, &mSecond, &mSplit}) {
            for (const std::unique_ptr<FeatureVector>& block : *list)
                regions.push_back(kxPageRegionOf(*block));
        }
        mFirstMap.addRegions(regions);
        mLastMap.addRegions(regions);
        kxDropPages(regions, mPool);
    }

    // Calls fn(first, last) on the pieces [first, first + chunk) of [0, count), in order on the calling
    // thread without a pool, else on the pool when there are several.
    template <class Fn>
    void forChunks(size_t count, size_t chunk, const Fn& fn) const {
        if (mPool == nullptr || count <= chunk) {
            for (size_t first = 0; first < count; first += chunk) fn(first, std::min(count, first + chunk));
            return;
        }
        std::vector<size_t> firsts;
        for (size_t first = 0; first < count; first += chunk) firsts.push_back(first);
        kx::concurrent::Map(
            firsts, [&](size_t first) { fn(first, std::min(count, first + chunk)); }, 1, mPool, nullptr);
    }

    // ---- segment data of the polyline arrays

    uint32_t segmentCountOf(const ArcFeature& f) const { return (f.indexEnd - f.indexBegin) / 2; }
    bool segmentMark(uint32_t segment) const { return mMarked && mMarks[segment]; }
    void clearMarks(const ArcFeature& f) {
        if (!mMarked) return;
        for (uint32_t s = f.indexBegin / 2; s < f.indexEnd / 2; ++s) mMarks[s] = false;
    }
    const Wm4::Vector3<float>& point(uint32_t indexPosition) const {
        return mVertices.Position3(int(mIndices[indexPosition]));
    }
    bool addSegment(FittingSystem& fit, uint32_t segment, bool reversed, bool atFront, bool forCircle) const {
        return addSegmentIn(LiveView{*this}, fit, segment, reversed, atFront, forCircle);
    }

    // ---- step 1: adjacency in compressed rows

    void buildAdjacency() {
        mWordCount = mSegmentCount * 2;
        // Every word is written below: left unset.
        mWords.reset(new uint64_t[mWordCount]);
        if (mPool != nullptr && mSegmentCount >= kParallelAdjacencySegments) {
            buildAdjacencyOnPool();
            return;
        }
        std::vector<uint32_t> degree(mVertexCount, 0);
        for (size_t k = 0; k < mSegmentCount; ++k) {
            ++degree[mInput[2 * k]];
            ++degree[mInput[2 * k + 1]];
        }
        mDegree = degree;
        mRows.assign(size_t(mVertexCount) + 1, 0);
        for (uint32_t v = 0; v < mVertexCount; ++v) mRows[v + 1] = mRows[v] + degree[v];
        std::vector<uint32_t> fill(mRows.begin(), mRows.end() - 1);
        for (size_t k = 0; k < mSegmentCount; ++k) {
            const uint32_t a = mInput[2 * k], b = mInput[2 * k + 1];
            const uint64_t wa = fill[a]++;
            const uint64_t wb = fill[b]++;
            mWords[wa] = commonBits(k) | (uint64_t(b) << 2) | (wb << 34);
            mWords[wb] = commonBits(k) | (uint64_t(a) << 2) | (wa << 34);
        }
    }

    uint64_t commonBits(size_t k) const {
        uint64_t common = 0;
        if (mMarked && (*mMask)[k]) common |= 2u;
        if (mWithFlags) common |= uint64_t((*mInFlags)[k] & 3u) << 32;
        return common;
    }

    // The same rows: each job owns a range of vertices and reads every segment end in input order,
    // so that a row lists its ends in the serial order; then the words are written by segment.
    void buildAdjacencyOnPool() {
        const size_t ranges = size_t(mPool->getThreadCount());
        const auto firstVertex = [&](size_t r) { return uint32_t(uint64_t(mVertexCount) * r / ranges); };
        const uint32_t* const input = mInput;
        const size_t ends = mWordCount;
        mDegree.assign(mVertexCount, 0);
        std::vector<uint64_t> rangeEnds(ranges + 1, 0);
        kx::concurrent::MapIndices(
            ranges,
            [&](size_t r) {
                const uint32_t v0 = firstVertex(r), count = firstVertex(r + 1) - v0;
                uint32_t* const degree = mDegree.data() + v0;
                for (size_t e = 0; e < ends; ++e) {
                    const uint32_t local = input[e] - v0;
                    if (local < count) ++degree[local];
                }
                uint64_t total = 0;
                for (uint32_t v = 0; v < count; ++v) total += degree[v];
                rangeEnds[r + 1] = total;
            },
            mPool);
        for (size_t r = 0; r < ranges; ++r) rangeEnds[r + 1] += rangeEnds[r];
        mRows.resize(size_t(mVertexCount) + 1);
        mRows[mVertexCount] = rangeEnds[ranges];
        std::unique_ptr<uint32_t[]> wordOf(new uint32_t[ends]);  // per segment end, its word
        kx::concurrent::MapIndices(
            ranges,
            [&](size_t r) {
                const uint32_t v0 = firstVertex(r), count = firstVertex(r + 1) - v0;
                uint64_t row = rangeEnds[r];
                std::vector<uint32_t> fill(count);
                for (uint32_t v = 0; v < count; ++v) {
                    mRows[v0 + v] = row;
                    fill[v] = uint32_t(row);
                    row += mDegree[v0 + v];
                }
                for (size_t e = 0; e < ends; ++e) {
                    const uint32_t local = input[e] - v0;
                    if (local < count) wordOf[e] = fill[local]++;
                }
            },
            mPool);
        forChunks(mSegmentCount, kAdjacencySegmentsPerJob, [&](size_t first, size_t last) {
            for (size_t k = first; k < last; ++k) {
                const uint32_t a = input[2 * k], b = input[2 * k + 1];
                const uint64_t wa = wordOf[2 * k], wb = wordOf[2 * k + 1];
                mWords[wa] = commonBits(k) | (uint64_t(b) << 2) | (wb << 34);
                mWords[wb] = commonBits(k) | (uint64_t(a) << 2) | (wa << 34);
            }
        });
    }

    static uint32_t other(uint64_t word) { return uint32_t((word >> 2) & kField30); }
    static uint64_t twin(uint64_t word) { return (word >> 34) & kField30; }
    void visit(uint64_t w) {
        mWords[w] |= 1u;
        mWords[twin(mWords[w])] |= 1u;
    }

    void appendSegment(uint32_t a, uint32_t b, uint64_t word) {
        mIndices.push_back(a);
        mIndices.push_back(b);
        if (mMarked && (word & 2u) != 0) mMarks[mIndices.size() / 2 - 1] = true;
        if (mWithFlags) mFlags.push_back((unsigned char)((word >> 32) & 3u));
    }

    // ---- step 2: polylines through degree-2 vertices

    void walkChain(uint32_t c, uint32_t p) {
        while (mDegree[c] == 2) {
            uint64_t w = mRows[c];
            if (other(mWords[w]) == p) w = mRows[c] + 1;
            if ((mWords[w] & 1u) != 0) return;
            const uint32_t x = other(mWords[w]);
            if (x != c) appendSegment(c, x, mWords[w]);
            visit(w);
            p = c;
            c = x;
        }
    }

    // Walks the polyline through the unvisited word w of vertex v; its segments are appended to
    // mIndices from the returned place on.
    size_t walkPolyline(uint32_t v, uint64_t w) {
        const uint64_t word = mWords[w];
        const uint32_t target = other(word);
        visit(w);
        const size_t start = mIndices.size();
        walkChain(v, target);
        reverseRange(start, mIndices.size());
        if (v != target) appendSegment(v, target, word);
        walkChain(target, v);
        return start;
    }

    void reverseRange(size_t begin, size_t end) {
        std::reverse(mIndices.begin() + long(begin), mIndices.begin() + long(end));
        if (mMarked && end > begin) {
            for (size_t a = begin / 2, b = end / 2 - 1; a < b; ++a, --b) {
                const bool t = mMarks[a];
                mMarks[a] = mMarks[b];
                mMarks[b] = t;
            }
        }
        if (mWithFlags) std::reverse(mFlags.begin() + long(begin / 2), mFlags.begin() + long(end / 2));
    }

    void buildPolylines() {
        if (mPool != nullptr && mSegmentCount >= kParallelAdjacencySegments) {
            buildPolylinesOnPool();
            return;
        }
        mIndices.reserve(mSegmentCount * 2);
        // Marks are set in place (vector<bool> appends bit by bit), cut to the segments at the end.
        if (mMarked) mMarks.assign(mSegmentCount, false);
        if (mWithFlags) mFlags.reserve(mSegmentCount);
        mMain.emplace_back(new FeatureVector());
        FeatureVector& polylines = *mMain.back();
        // At most one polyline per segment; pages never written are never touched.
        polylines.reserve(mSegmentCount);
        constexpr uint64_t kAhead = 8;  // words whose twin and far end are fetched ahead
        const uint64_t wordCount = mWordCount;
        for (uint32_t v = 0; v < mVertexCount; ++v) {
            for (uint64_t w = mRows[v]; w < mRows[v + 1]; ++w) {
                if (w + kAhead < wordCount) {
                    const uint64_t ahead = mWords[w + kAhead];
                    __builtin_prefetch(&mWords[twin(ahead)]);
                    __builtin_prefetch(&mDegree[other(ahead)]);
                }
                if ((mWords[w] & 1u) != 0) continue;
                const size_t start = walkPolyline(v, w);
                if (mIndices.size() > start)
                    polylines.push_back(plainFeature(uint32_t(start), uint32_t(mIndices.size())));
            }
        }
        if (mMarked) mMarks.resize(mIndices.size() / 2);
    }

    // A chain through degree-2 vertices, found from its first word key: segments [begin, end) of
    // the staged polylines.
    struct StagedChain {
        uint64_t key;
        uint32_t begin, end;
    };

    // The polylines of buildPolylines. A segment neither of whose ends has degree 2 is a polyline
    // alone, found at the first of its two words; the jobs (vertex ranges in order) list those and
    // the words of every other segment. The other polylines, which only walks through degree-2
    // vertices reach, are staged by the serial scan over the listed words alone. Then each range
    // writes its single segments and staged polylines in word order, at its place.
    void buildPolylinesOnPool() {
        const size_t ranges = 4 * size_t(mPool->getThreadCount());
        const auto firstVertex = [&](size_t r) { return uint32_t(uint64_t(mVertexCount) * r / ranges); };
        using WordAt = std::pair<uint32_t, uint32_t>;  // a word and its vertex
        std::vector<std::vector<WordAt>> single(ranges), others(ranges);
        kx::concurrent::MapIndices(
            ranges,
            [&](size_t r) {
                for (uint32_t v = firstVertex(r); v < firstVertex(r + 1); ++v) {
                    const bool two = mDegree[v] == 2;
                    for (uint64_t w = mRows[v]; w < mRows[v + 1]; ++w) {
                        const uint64_t word = mWords[w];
                        const uint32_t x = other(word);
                        if (!two && mDegree[x] != 2) {
                            if (x != v && w < twin(word)) single[r].emplace_back(uint32_t(w), v);
                        } else {
                            others[r].emplace_back(uint32_t(w), v);
                        }
                    }
                }
            },
            mPool);
        // The serial scan over the other words: their walks never reach a single segment.
        if (mMarked) mMarks.assign(mSegmentCount, false);
        std::vector<StagedChain> chains;
        std::vector<size_t> chainStart(ranges + 1, 0);
        for (size_t r = 0; r < ranges; ++r) {
            chainStart[r] = chains.size();
            for (const WordAt& entry : others[r]) {
                const uint64_t w = entry.first;
                const uint32_t v = entry.second;
                if ((mWords[w] & 1u) != 0) continue;
                const size_t start = walkPolyline(v, w);
                if (mIndices.size() > start)
                    chains.push_back(StagedChain{w, uint32_t(start / 2), uint32_t(mIndices.size() / 2)});
            }
        }
        chainStart[ranges] = chains.size();
        // Places of each range's segments and polylines.
        std::vector<size_t> segmentBase(ranges + 1, 0), polylineBase(ranges + 1, 0);
        for (size_t r = 0; r < ranges; ++r) {
            size_t staged = 0;
            for (size_t c = chainStart[r]; c < chainStart[r + 1]; ++c)
                staged += chains[c].end - chains[c].begin;
            segmentBase[r + 1] = segmentBase[r] + single[r].size() + staged;
            polylineBase[r + 1] = polylineBase[r] + single[r].size() + (chainStart[r + 1] - chainStart[r]);
        }
        const size_t segmentCount = segmentBase[ranges];
        std::vector<uint32_t> indices(2 * segmentCount);
        std::vector<unsigned char> flags(mWithFlags ? segmentCount : 0);
        std::unique_ptr<unsigned char[]> marks(new unsigned char[mMarked ? segmentCount : 0]);
        mMain.emplace_back(new FeatureVector());
        FeatureVector& polylines = *mMain.back();
        polylines.resize(polylineBase[ranges]);
        kx::concurrent::MapIndices(
            ranges,
            [&](size_t r) {
                size_t segment = segmentBase[r];
                FeatureSlot* polyline = polylines.data() + polylineBase[r];
                const std::vector<WordAt>& own = single[r];
                size_t k = 0, c = chainStart[r];
                while (k < own.size() || c < chainStart[r + 1]) {
                    const size_t first = segment;
                    if (c == chainStart[r + 1] || (k < own.size() && own[k].first < chains[c].key)) {
                        const uint64_t word = mWords[own[k].first];
                        indices[2 * segment] = own[k++].second;
                        indices[2 * segment + 1] = other(word);
                        if (mMarked) marks[segment] = (word & 2u) != 0;
                        if (mWithFlags) flags[segment] = (unsigned char)((word >> 32) & 3u);
                        ++segment;
                    } else {
                        const StagedChain& chain = chains[c++];
                        std::copy(mIndices.begin() + 2 * long(chain.begin),
                                  mIndices.begin() + 2 * long(chain.end),
                                  indices.begin() + 2 * long(segment));
                        for (uint32_t s = chain.begin; s < chain.end; ++s, ++segment) {
                            if (mMarked) marks[segment] = mMarks[s];
                            if (mWithFlags) flags[segment] = mFlags[s];
                        }
                    }
                    *polyline++ = plainFeature(uint32_t(2 * first), uint32_t(2 * segment));
                }
            },
            mPool);
        mIndices.swap(indices);
        mFlags.swap(flags);
        if (mMarked) {
            mMarks.assign(segmentCount, false);
            setMarks(marks.get(), segmentCount, mMarks, 0);
        }
    }

    // Sets the bits of marks from base on where bytes (count of them) are not zero; each job sets
    // whole words.
    void setMarks(const unsigned char* bytes, size_t count, std::vector<bool>& marks, size_t base) const {
        const size_t end = base + count, firstWord = base - base % 64;
        forChunks(end - firstWord, kMarkBitsPerJob, [&](size_t first, size_t last) {
            for (size_t p = std::max(base, firstWord + first); p < firstWord + last; ++p) {
                if (bytes[p - base] != 0) marks[p] = true;
            }
        });
    }

    // ---- step 3: classification passes

    // Searches f for a run of segments that fits; [runBegin, runEnd) in segments.
    bool findRun(const ArcFeature& f, bool lineMode, uint32_t& runBegin, uint32_t& runEnd) {
        const uint32_t first = f.indexBegin / 2, end = f.indexEnd / 2;
        uint32_t s = first;
        while (s + 1 < end) {
            mFit.reset();
            float angle = 0.0f;
            addSegment(mFit, s, false, false, !lineMode);
            addSegment(mFit, s + 1, false, false, !lineMode);
            if (!(lineMode ? mFit.fitLine() : mFit.fitCircle(&angle))) {
                ++s;
                continue;
            }
            uint32_t q = s + 2;
            while (q < end) {
                addSegment(mFit, q, false, false, !lineMode);
                if (!(lineMode ? mFit.fitLine() : mFit.fitCircle(&angle))) break;
                ++q;
            }
            if (lineMode || angle >= kMinArcAngle) {
                runBegin = s;
                runEnd = q;
                return true;
            }
            s = std::min(q - 1, end - 1);
        }
        return false;
    }

    void classifyFeature(FeatureVector& work, size_t i, FeatureVector& tail, FeatureVector& next,
                         FeatureVector& middle) {
        for (;;) {
            ArcFeature& f = work[i];
            // Mark split: the first segment whose mark differs from the first one starts a new piece.
            if (mMarked) {
                const bool firstMark = mMarks[f.indexBegin / 2];
                for (uint32_t s = f.indexBegin / 2 + 1; s < f.indexEnd / 2; ++s) {
                    if (mMarks[s] != firstMark) {
                        next.push_back(plainFeature(2 * s, f.indexEnd));
                        f.indexEnd = 2 * s;
                        break;
                    }
                }
            }
            if (segmentCountOf(f) < 2) {
                clearMarks(f);
                return;
            }
            const bool lineMode = segmentMark(f.indexBegin / 2);
            uint32_t r = 0, q = 0;
            if (!findRun(f, lineMode, r, q)) {
                if (!lineMode) return;
                clearMarks(f);
                continue;
            }
            const uint32_t kind = lineMode ? ArcFeature::kLine : ArcFeature::kArc;
            const uint32_t start = f.indexBegin / 2, end = f.indexEnd / 2;
            if (r == start) {
                if (q < end) next.push_back(plainFeature(2 * q, 2 * end));
                f.indexEnd = 2 * q;
                f.kindBits = kind;
                return;
            }
            ArcFeature run = plainFeature(2 * r, 2 * q);
            run.kindBits = kind;
            if (q == end) {
                tail.push_back(run);
            } else {
                next.push_back(plainFeature(2 * q, 2 * end));
                middle.push_back(run);
            }
            f.indexEnd = 2 * r;
            if (!lineMode) return;
            clearMarks(f);
        }
    }

    void classify() {
        FeatureVector* work = mMain.front().get();
        for (;;) {
            std::unique_ptr<FeatureVector> tail(new FeatureVector()), next(new FeatureVector()),
                middle(new FeatureVector());
            tail->reserve(work->size());
            next->reserve(work->size());
            middle->reserve(work->size());
            for (size_t i = 0; i < work->size(); ++i) {
                classifyFeature(*work, i, *tail, *next, *middle);
            }
            mMain.push_back(std::move(tail));
            mSecond.push_back(std::move(middle));
            if (next->empty()) break;
            mMain.push_back(std::move(next));
            work = mMain.back().get();
        }
    }

    // ---- step 4: joining at shared end points

    static ArcFeature* lastOf(ArcFeature* head) {
        while (head->next != nullptr) head = head->next;
        return head;
    }
    uint32_t firstVertex(ArcFeature* head) const { return mIndices[head->indexBegin]; }
    uint32_t lastVertex(ArcFeature* head) const { return mIndices[lastOf(head)->indexEnd - 1]; }
    uint32_t polylineSegments(ArcFeature* head) const {
        uint32_t n = 0;
        for (ArcFeature* f = head; f != nullptr; f = f->next) n += segmentCountOf(*f);
        return n;
    }
    static bool isHead(const ArcFeature* f) { return f->previous == nullptr && f->indexEnd != 0; }

    // Segments of a polyline in walking order, with their direction.
    void polylineSegmentsOf(ArcFeature* head, bool reversed, std::vector<uint32_t>& out) const {
        out.clear();
        for (ArcFeature* f = head; f != nullptr; f = f->next) {
            for (uint32_t s = f->indexBegin / 2; s < f->indexEnd / 2; ++s) out.push_back(s);
        }
        if (reversed) std::reverse(out.begin(), out.end());
    }

    // Fills fit with f's polyline in the mode.
    void loadPolyline(const ArcFeature* head, bool lineMode, FittingSystem& fit) const {
        fit.reset();
        for (const ArcFeature* f = head; f != nullptr; f = f->next) {
            for (uint32_t s = f->indexBegin / 2; s < f->indexEnd / 2; ++s)
                addSegment(fit, s, false, false, !lineMode);
        }
    }

    // How g joins f's polyline: g walked reversed, added at f's front, its segments that fit.
    struct JoinPlan {
        bool reverseG;
        bool atFront;
        uint32_t accepted;
    };

    // A head that joined an untouched feature in the first trials, and how.
    struct FirstJoin {
        ArcFeature* head;
        JoinPlan plan;
    };

    // A feature before any join: then every polyline is one feature.
    struct FrozenFeature {
        uint32_t indexBegin, indexEnd, kindBits;
    };

    // The polylines as the joining changes them, for planJoin.
    struct LiveView {
        using Ref = ArcFeature*;
        const PolylineBuilder& builder;
        uint32_t first(Ref f) const { return builder.firstVertex(f); }
        uint32_t last(Ref f) const { return builder.lastVertex(f); }
        uint32_t kindBits(Ref f) const { return f->kindBits; }
        uint32_t indexBegin(Ref f) const { return f->indexBegin; }
        void segments(Ref g, bool reversed, std::vector<uint32_t>& out) const {
            builder.polylineSegmentsOf(g, reversed, out);
        }
        const Wm4::Vector3<float>& point(uint32_t indexPosition) const {
            return builder.point(indexPosition);
        }
    };

    // The polylines before any join, by feature number - 1: each is then one feature, kept apart
    // (mFrozen...) for the first trials, which run while the joining changes the live ones.
    struct FrozenView {
        using Ref = uint32_t;
        const PolylineBuilder& builder;
        uint32_t first(Ref k) const { return builder.mFrozenFirsts[k]; }
        uint32_t last(Ref k) const { return builder.mFrozenLasts[k]; }
        uint32_t kindBits(Ref k) const { return builder.mFrozen[k].value.kindBits; }
        uint32_t indexBegin(Ref k) const { return builder.mFrozen[k].value.indexBegin; }
        uint32_t segmentCount(Ref k) const {
            const FrozenFeature& f = builder.mFrozen[k].value;
            return (f.indexEnd - f.indexBegin) / 2;
        }
        bool isHead(Ref k) const { return builder.mFrozen[k].value.indexEnd != 0; }
        bool mark(Ref k) const { return builder.mMarked && builder.mFrozenMarks[indexBegin(k) / 2]; }
        void segments(Ref g, bool reversed, std::vector<uint32_t>& out) const {
            out.clear();
            const FrozenFeature& f = builder.mFrozen[g].value;
            for (uint32_t s = f.indexBegin / 2; s < f.indexEnd / 2; ++s) out.push_back(s);
            if (reversed) std::reverse(out.begin(), out.end());
        }
        const Wm4::Vector3<float>& point(uint32_t indexPosition) const {
            return builder.mVertices.Position3(int(builder.mFrozenIndices[indexPosition]));
        }
    };

    template <class View>
    static bool addSegmentIn(const View& view, FittingSystem& fit, uint32_t segment, bool reversed,
                             bool atFront, bool forCircle) {
        const uint32_t a = 2 * segment, b = 2 * segment + 1;
        return reversed ? fit.addToSystem(view.point(b), view.point(a), atFront, forCircle)
                        : fit.addToSystem(view.point(a), view.point(b), atFront, forCircle);
    }

    // Whether g joins f, fit holding f's polyline in the mode; reads the polylines only, through
    // view. The trial runs on trial, a copy of fit given donor (see FittingSystem).
    template <class View>
    bool planJoin(const View& view, typename View::Ref f, typename View::Ref g, bool lineMode,
                  const FittingSystem& fit, std::vector<uint32_t>& segments, JoinPlan& plan,
                  FittingSystem& trial, const FittingSystem* donor = nullptr, bool* refused = nullptr) const {
        const uint32_t A = view.first(f), B = view.last(f);
        const uint32_t G = view.first(g), H = view.last(g);
        const uint32_t fKind = view.kindBits(f) & kKindMask, gKind = view.kindBits(g) & kKindMask;
        bool reverseG = false, atFront = false;
        if (B == G && A == H) {
            if (fKind == gKind && view.indexBegin(g) < view.indexBegin(f)) return false;
        } else if (A == H) {
            reverseG = true;
            atFront = true;
        } else if (A == G && B == H) {
            reverseG = true;
        } else if (A == G) {
            atFront = true;
        } else if (B == H) {
            reverseG = true;
        } else if (B == G) {
        } else {
            return false;
        }

        // Trial on a copy of f's fitting system, g walked away from the shared vertex. A trial whose
        // first segment is refused joins nothing.
        view.segments(g, reverseG, segments);
        if (!segments.empty()) {
            const uint32_t a = 2 * segments.front(), b = a + 1;
            const Wm4::Vector3<float>&p0 = view.point(reverseG ? b : a), &p1 = view.point(reverseG ? a : b);
            if (fit.weight == 1.0) {
                // A single g joins only as an arc of the smallest angle at least.
                if (lineMode               ? fit.secondLineSegmentFails(p0, p1)
                    : segments.size() == 1 ? fit.secondArcSegmentMakesNoArc(p0, p1, kMinArcAngle)
                                           : fit.secondArcSegmentFails(p0, p1)) {
                    if (refused != nullptr) *refused = true;
                    return false;
                }
            } else if (!lineMode && fit.nextArcSegmentFails(p0, p1)) {
                return false;
            }
        }
        trial = fit;
        trial.donor = donor;
        float angle = 0.0f;
        size_t accepted = 0;
        for (uint32_t s : segments) {
            addSegmentIn(view, trial, s, reverseG, atFront, !lineMode);
            bool ok;
            if (lineMode) {
                ok = trial.fitLine();
            } else {
                ok = !trial.couldFitCircle() || trial.fitCircle(&angle);
            }
            if (!ok) break;
            ++accepted;
        }
        if (!lineMode && angle < kMinArcAngle) return false;
        if (accepted == 0) return false;
        if (fKind == gKind && accepted < segments.size()) return false;
        plan = JoinPlan{reverseG, atFront, uint32_t(accepted)};
        return true;
    }

    // Clears the trial numbers of a polyline's features: they change now.
    static void touch(ArcFeature* head) {
        for (ArcFeature* h = head; h != nullptr; h = h->next) h->kindBits &= kKindMask;
    }

    bool tryJoin(ArcFeature* f, ArcFeature* g, bool lineMode) {
        JoinPlan plan;
        if (!planJoin(LiveView{*this}, f, g, lineMode, mFit, mScratchSegments, plan, mTrial)) return false;
        applyJoin(f, g, lineMode, plan);
        return true;
    }

    void applyJoin(ArcFeature* f, ArcFeature* g, bool lineMode, const JoinPlan& plan) {
        const bool reverseG = plan.reverseG, atFront = plan.atFront;
        const size_t accepted = plan.accepted;
        touch(f);
        touch(g);

        uint32_t* indices = mIndices.data();
        std::vector<bool>* marks = mMarked ? &mMarks : nullptr;
        std::vector<unsigned char>* flags = mWithFlags ? &mFlags : nullptr;
        if (atFront) f->reverseIndexBuffer(indices, marks, flags);
        if (reverseG) g->reverseIndexBuffer(indices, marks, flags);

        // Split g after the accepted part.
        ArcFeature* remainder = nullptr;
        size_t left = accepted;
        for (ArcFeature* h = g; h != nullptr && left > 0; h = h->next) {
            const uint32_t n = segmentCountOf(*h);
            if (n <= left) {
                left -= n;
                if (left == 0 && h->next != nullptr) {
                    remainder = h->next;
                    h->next = nullptr;
                    remainder->previous = nullptr;
                }
            } else {
                ArcFeature* piece = addSplit(plainFeature(h->indexBegin, h->indexBegin + 2 * uint32_t(left)));
                piece->kindBits = h->kindBits & kKindMask;
                piece->previous = h->previous;
                if (h->previous != nullptr) h->previous->next = piece;
                h->indexBegin += 2 * uint32_t(left);
                h->previous = nullptr;
                remainder = h;
                left = 0;
                if (h == g) g = piece;
            }
        }
        ArcFeature* fLast = lastOf(f);
        fLast->next = g;
        g->previous = fLast;
        const uint32_t kind = lineMode ? ArcFeature::kLine : ArcFeature::kArc;
        for (ArcFeature* h = f; h != nullptr; h = h->next) h->kindBits = (h->kindBits & ~kKindMask) | kind;
        if (atFront) mFirstMap.add(firstVertex(f), f);
        mLastMap.add(lastVertex(f), f);
        if (remainder != nullptr) {
            if (polylineSegments(remainder) < 2) {
                for (ArcFeature* h = remainder; h != nullptr; h = h->next) h->kindBits &= ~kKindMask;
            }
            mFirstMap.add(firstVertex(remainder), remainder);
            mLastMap.add(lastVertex(remainder), remainder);
        }
        if (!mChangedEnd.empty()) {
            markChangedEnds(f);
            if (remainder != nullptr) markChangedEnds(remainder);
        }
    }

    // Blocks are reserved once and never grow beyond it, so that split features never move.
    ArcFeature* addSplit(const ArcFeature& piece) {
        if (mSplit.empty() || mSplit.back()->size() == kSplitBlock) {
            mSplit.emplace_back(new FeatureVector());
            mSplit.back()->reserve(kSplitBlock);
        }
        mSplit.back()->push_back(piece);
        return &mSplit.back()->back();
    }

    void markChangedEnds(ArcFeature* head) {
        mChangedEnd[firstVertex(head)] = 1;
        mChangedEnd[lastVertex(head)] = 1;
    }

    bool examinable(ArcFeature* f) const {
        return isHead(f) && !((f->kindBits & kKindMask) == 0 && polylineSegments(f) > 2);
    }

    // Whether polylines of these kinds may join: an arc and a line never do.
    static bool kindsMayJoin(uint32_t fKind, uint32_t gKind) {
        return !((fKind == ArcFeature::kArc && gKind == ArcFeature::kLine) ||
                 (fKind == ArcFeature::kLine && gKind == ArcFeature::kArc));
    }

    // fn(g) for f's candidates in trial order (heads at its end vertices that may join it), until it
    // returns true; whether it did. fn changes the polylines only when it returns true: the heads
    // may be read before fn meets them.
    template <class Fn>
    bool anyCandidate(ArcFeature* f, const Fn& fn) const {
        const uint32_t A = firstVertex(f), B = lastVertex(f);
        const bool fMark = segmentMark(f->indexBegin / 2);
        const uint32_t fKind = f->kindBits & kKindMask;
        const auto offered = [&](ArcFeature* g) {
            if (!isHead(g) || g == f || segmentMark(g->indexBegin / 2) != fMark) return false;
            if (!kindsMayJoin(fKind, g->kindBits & kKindMask)) return false;
            return fn(g);
        };
        // The heads at the ends are read first and their features fetched side by side: fn(g)
        // returning false changes nothing, so that they are still f's candidates when offered in
        // turn. More heads than the room are offered as they are read.
        constexpr size_t kGathered = 32;
        ArcFeature* heads[kGathered];
        size_t count = 0;
        const auto gather = [&](ArcFeature* g) {
            if (count == kGathered) return true;
            __builtin_prefetch(g);
            heads[count++] = g;
            return false;
        };
        if (!(mFirstMap.anyAt(A, gather) || mFirstMap.anyAt(B, gather) || mLastMap.anyAt(A, gather) ||
              mLastMap.anyAt(B, gather))) {
            for (size_t k = 0; k < count; ++k) {
                if (offered(heads[k])) return true;
            }
            return false;
        }
        return mFirstMap.anyAt(A, offered) || mFirstMap.anyAt(B, offered) || mLastMap.anyAt(A, offered) ||
               mLastMap.anyAt(B, offered);
    }

    // The heads that joined untouched f (trial number n) in the first trials, in trial order:
    // [first, second).
    std::pair<const FirstJoin*, const FirstJoin*> firstJoiners(uint32_t n) const {
        const TrialChunk& chunk = mChunks[(n - 1) / kTrialChunk];
        const size_t i = (n - 1) % kTrialChunk;
        const FirstJoin* joiners = chunk.joiners.data();
        return {joiners + chunk.start[i], joiners + chunk.start[i + 1]};
    }

    // How untouched g joined untouched f (trial number n) in the first trials; null when it did not.
    const JoinPlan* firstJoinPlan(uint32_t n, const ArcFeature* g) const {
        const auto joiners = firstJoiners(n);
        for (const FirstJoin* j = joiners.first; j != joiners.second; ++j) {
            if (j->head == g) return &j->plan;
        }
        return nullptr;
    }

    bool examine(ArcFeature* f) {
        if (!examinable(f)) return false;
        // Between two untouched polylines the trial gives what it gave in the first trials. While no
        // changed polyline ends where an untouched one ends, its candidates are those of the first
        // trials still heads (a changed one that ends elsewhere shares no end with it, and its trial
        // fails): only those that joined there are tried, in the same order, an untouched one
        // joined as planned there.
        const uint32_t n = f->kindBits >> 2;
        const bool lineMode = segmentMark(f->indexBegin / 2);
        bool loaded = false;
        const auto joins = [&](ArcFeature* g) {
            // Both untouched: the trial would give the first trials' plan again.
            if (n != 0 && (g->kindBits >> 2) != 0) {
                const JoinPlan* plan = firstJoinPlan(n, g);
                if (plan == nullptr) return false;
                applyJoin(f, g, lineMode, *plan);
                return true;
            }
            if (!loaded) {
                loadPolyline(f, lineMode, mFit);
                loaded = true;
            }
            return tryJoin(f, g, lineMode);
        };
        if (n != 0 && mChangedEnd[firstVertex(f)] == 0 && mChangedEnd[lastVertex(f)] == 0) {
            const auto joiners = firstJoiners(n);
            for (const FirstJoin* j = joiners.first; j != joiners.second; ++j) {
                if (isHead(j->head) && joins(j->head)) return true;
            }
            return false;
        }
        return anyCandidate(f, joins);
    }

    // ---- first trials, on the polylines before any join (FrozenView)

    bool examinable(const FrozenView& view, uint32_t k) const {
        return view.isHead(k) && !((view.kindBits(k) & kKindMask) == 0 && view.segmentCount(k) > 2);
    }

    // Circle-mode one-segment heads: of two of them that share an end, the lower-numbered runs the
    // trials of both in the first trials.
    bool pairedInFirstTrials(const FrozenView& view, uint32_t k, bool lineMode) const {
        return !lineMode && examinable(view, k) && view.segmentCount(k) == 1;
    }

    // k's candidates in trial order, as anyCandidate offers them before any join.
    void candidatesOf(const FrozenView& view, uint32_t k, std::vector<uint32_t>& candidates) const {
        candidates.clear();
        const uint32_t A = view.first(k), B = view.last(k);
        const bool fMark = view.mark(k);
        const uint32_t fKind = view.kindBits(k) & kKindMask;
        const auto offered = [&](uint32_t g) {
            if (!view.isHead(g) || g == k || view.mark(g) != fMark) return false;
            if (kindsMayJoin(fKind, view.kindBits(g) & kKindMask)) candidates.push_back(g);
            return false;
        };
        // The nodes are read first and their features fetched side by side, as anyCandidate does.
        constexpr size_t kGathered = 32;
        uint32_t heads[kGathered];
        size_t count = 0;
        const auto gather = [&](uint32_t g) {
            if (count == kGathered) return true;
            __builtin_prefetch(&mFrozen[g]);
            heads[count++] = g;
            return false;
        };
        if (!(mFrozenFirstMap.anyAt(A, gather) || mFrozenFirstMap.anyAt(B, gather) ||
              mFrozenLastMap.anyAt(A, gather) || mFrozenLastMap.anyAt(B, gather))) {
            for (size_t i = 0; i < count; ++i) offered(heads[i]);
            return;
        }
        mFrozenFirstMap.anyAt(A, offered);
        mFrozenFirstMap.anyAt(B, offered);
        mFrozenLastMap.anyAt(A, offered);
        mFrozenLastMap.anyAt(B, offered);
    }

    void loadPolyline(const FrozenView& view, uint32_t k, bool lineMode, FittingSystem& fit) const {
        fit.reset();
        const FrozenFeature& f = mFrozen[k].value;
        for (uint32_t s = f.indexBegin / 2; s < f.indexEnd / 2; ++s)
            addSegmentIn(view, fit, s, false, false, !lineMode);
    }

    using NumberedJoin = std::pair<uint32_t, FirstJoin>;  // trial number of the joined feature, join

    // The first trials of one chunk of features: their joins by number, in trial order (own), and
    // those the lower-numbered of a pair finds for the other (lower, of the chunk of that number).
    // tried once its trials are in, merged once the joins of every number of the chunk are in own,
    // by number and in trial order, and indexed: [start[i], start[i + 1]) in joiners for the
    // chunk's feature i.
    struct TrialChunk {
        std::vector<NumberedJoin> own;
        std::mutex lowerMutex;  // guards lower: several chunks add to it
        std::vector<NumberedJoin> lower;
        std::vector<uint32_t> start;
        std::vector<FirstJoin> joiners;
        std::atomic<bool> tried{false}, merged{false};
    };

    // Runs the first trials of chunk c: every feature's trials against the candidates it has before
    // any join, independent of each other.
    void runTrials(size_t c, size_t count) {
        const FrozenView view{*this};
        FittingSystem fit, fitG, trial, trialG;
        std::vector<uint32_t> candidates, segments;
        std::vector<NumberedJoin>& out = mChunks[c].own;
        std::vector<NumberedJoin> lower;
        const size_t begin = c * kTrialChunk, end = std::min(count, begin + kTrialChunk);
        for (size_t k = begin; k < end; ++k) {
            const uint32_t f = uint32_t(k);
            if (!examinable(view, f)) continue;
            const bool lineMode = view.mark(f);
            const bool paired = pairedInFirstTrials(view, f, lineMode);
            loadPolyline(view, f, lineMode, fit);
            candidatesOf(view, f, candidates);
            JoinPlan plan;
            for (uint32_t g : candidates) {
                if (paired && pairedInFirstTrials(view, g, lineMode)) {
                    // The lower-numbered of the two tries both ways. The early refusal of one
                    // bounds the fit of the pair, whichever is held: the other fails too. The
                    // second trial takes the first one's frame and centres (equal sums of the
                    // same two segments).
                    const uint32_t m = view.kindBits(g) >> 2;
                    if (m < k + 1) continue;
                    bool refused = false;
                    if (planJoin(view, f, g, lineMode, fit, segments, plan, trial, nullptr, &refused))
                        out.emplace_back(uint32_t(k + 1), FirstJoin{mFeatures[g], plan});
                    if (refused) continue;
                    loadPolyline(view, g, lineMode, fitG);
                    if (planJoin(view, g, f, lineMode, fitG, segments, plan, trialG, &trial))
                        lower.emplace_back(m, FirstJoin{mFeatures[f], plan});
                } else if (planJoin(view, f, g, lineMode, fit, segments, plan, trial)) {
                    out.emplace_back(uint32_t(k + 1), FirstJoin{mFeatures[g], plan});
                }
            }
        }
        // Handed to the chunks of their numbers, this one's included, in runs of one chunk.
        std::stable_sort(lower.begin(), lower.end(), [](const NumberedJoin& x, const NumberedJoin& y) {
            return (x.first - 1) / kTrialChunk < (y.first - 1) / kTrialChunk;
        });
        for (size_t from = 0; from < lower.size();) {
            const size_t target = (lower[from].first - 1) / kTrialChunk;
            size_t to = from;
            while (to < lower.size() && (lower[to].first - 1) / kTrialChunk == target) ++to;
            TrialChunk& chunk = mChunks[target];
            std::lock_guard<std::mutex> lock(chunk.lowerMutex);
            chunk.lower.insert(chunk.lower.end(), lower.begin() + long(from), lower.begin() + long(to));
            from = to;
        }
    }

    // Waits until flag is set, or a job of the joining failed; false when one did (its failure is
    // kept before its flag is set).
    bool awaitFlag(const std::atomic<bool>& flag) const {
        for (unsigned spins = 0; !flag.load(std::memory_order_acquire); ++spins) {
            if (mJoinFailed.load(std::memory_order_acquire)) return false;
            if (spins > 64) std::this_thread::yield();
        }
        return !mJoinFailed.load(std::memory_order_acquire);
    }

    // Merges into chunk c's own joins, in trial order, those its features' trials found in lower
    // chunks, and indexes them; once every chunk up to c has tried (none adds to its lower then).
    void mergeTrials(size_t c, size_t count) {
        for (size_t d = 0; d <= c; ++d) {
            if (!awaitFlag(mChunks[d].tried)) return;
        }
        const FrozenView view{*this};
        TrialChunk& chunk = mChunks[c];
        std::vector<NumberedJoin>& own = chunk.own;
        const uint32_t first = uint32_t(c * kTrialChunk) + 1;
        const uint32_t last = uint32_t(std::min(count, c * kTrialChunk + kTrialChunk));
        std::vector<NumberedJoin> found;
        {
            std::lock_guard<std::mutex> lock(chunk.lowerMutex);
            found.swap(chunk.lower);
        }
        if (!found.empty()) {
            std::stable_sort(found.begin(), found.end(),
                             [](const NumberedJoin& x, const NumberedJoin& y) { return x.first < y.first; });
            auto from = found.cbegin();
            const auto to = found.cend();
            std::vector<NumberedJoin> merged;
            std::vector<uint32_t> candidates;
            size_t k = 0;
            for (uint32_t n = first; n <= last; ++n) {
                const size_t ownFrom = k;
                while (k < own.size() && own[k].first == n) ++k;
                if (from == to || from->first != n) {
                    merged.insert(merged.end(), own.begin() + long(ownFrom), own.begin() + long(k));
                    continue;
                }
                const auto lowerFrom = from;
                while (from != to && from->first == n) ++from;
                const uint32_t f = n - 1;
                const bool lineMode = view.mark(f);
                const bool paired = pairedInFirstTrials(view, f, lineMode);
                candidatesOf(view, f, candidates);
                for (uint32_t g : candidates) {
                    const bool lowerTried =
                        paired && pairedInFirstTrials(view, g, lineMode) && (view.kindBits(g) >> 2) < n;
                    const ArcFeature* head = mFeatures[g];
                    const auto match = [head](const NumberedJoin& e) { return e.second.head == head; };
                    if (lowerTried) {
                        const auto e = std::find_if(lowerFrom, from, match);
                        if (e != from) merged.push_back(std::make_pair(n, e->second));
                    } else {
                        const auto end = own.cbegin() + long(k);
                        const auto e = std::find_if(own.cbegin() + long(ownFrom), end, match);
                        if (e != end) merged.push_back(std::make_pair(n, e->second));
                    }
                }
            }
            own.swap(merged);
        }
        chunk.start.assign(size_t(last - first) + 2, 0);
        chunk.joiners.reserve(own.size());
        for (const NumberedJoin& join : own) {
            ++chunk.start[join.first - first + 1];
            chunk.joiners.push_back(join.second);
        }
        for (size_t i = 1; i < chunk.start.size(); ++i) chunk.start[i] += chunk.start[i - 1];
        std::vector<NumberedJoin>().swap(own);
    }

    // Joins every polyline in order, each chunk of features once its first trials are merged.
    void joinInOrder() {
        size_t k = 0;
        for (auto& v : mMain) {
            for (ArcFeature& f : *v) {
                if (mChunks != nullptr && k % kTrialChunk == 0 && !awaitFlag(mChunks[k / kTrialChunk].merged))
                    return;
                while (examine(&f)) {
                }
                ++k;
            }
        }
    }

    // Runs job, keeping the first failure of the joining's jobs for the calling thread; a failure
    // lets every wait of the other jobs end.
    template <class Job>
    void guarded(const Job& job) {
        try {
            job();
        } catch (...) {
            std::lock_guard<std::mutex> lock(mJoinFailureMutex);
            if (!mJoinFailure) mJoinFailure = std::current_exception();
            mJoinFailed.store(true, std::memory_order_release);
        }
    }

    void join() {
        size_t count = 0;
        for (auto& v : mMain) count += v->size();
        if (mPool == nullptr || count < kParallelTrialFeatures) {
            mFirstMap.init(mVertexCount);
            mLastMap.init(mVertexCount);
            for (auto& v : mMain) {
                for (ArcFeature& f : *v) {
                    mFirstMap.add(firstVertex(&f), &f);
                    mLastMap.add(lastVertex(&f), &f);
                }
            }
            joinInOrder();
            return;
        }
        fillEndpointsOnPool(count);
        mChangedEnd.assign(mVertexCount, 0);
        const size_t chunkCount = (count + kTrialChunk - 1) / kTrialChunk;
        mChunks.reset(new TrialChunk[chunkCount]);
        // From four threads on, the joining runs on a pool thread while the others run the first
        // trials and merges ahead of it, in chunk order; on fewer, the trials would fall behind it,
        // and it is taken last. A chunk's merge comes a pool's worth of chunks after its trials, so
        // that it seldom waits for them. Meanwhile one thread sizes the output's feature list for
        // about as many features as there are now (its pages are first touched there, not in the
        // output, which cuts it to its count). Jobs are taken from the end of the list.
        size_t expected = count + count / 16;
        for (auto& v : mSecond) expected += v->size();
        constexpr uint64_t kJoinJob = std::numeric_limits<uint64_t>::max(), kSizeJob = kJoinJob - 1;
        const size_t lead = size_t(mPool->getThreadCount());
        const bool alongside = lead >= 4;
        std::vector<uint64_t> order{kSizeJob};
        if (alongside) order.insert(order.begin(), kJoinJob);
        for (size_t c = 0; c < chunkCount + lead; ++c) {
            if (c < chunkCount) order.push_back(2 * uint64_t(c));
            if (c >= lead) order.push_back(2 * uint64_t(c - lead) + 1);
        }
        if (!alongside) order.push_back(kJoinJob);
        std::reverse(order.begin(), order.end());
        kx::concurrent::Map(
            order,
            [&](uint64_t job) {
                if (job == kJoinJob) {
                    guarded([&] { joinInOrder(); });
                } else if (job == kSizeJob) {
                    guarded([&] { mOutFeatures->resize(mOutputBase + expected); });
                } else if (job % 2 == 0) {
                    if (!mJoinFailed.load(std::memory_order_acquire))
                        guarded([&] { runTrials(size_t(job / 2), count); });
                    mChunks[job / 2].tried.store(true, std::memory_order_release);
                } else {
                    guarded([&] { mergeTrials(size_t(job / 2), count); });
                    mChunks[job / 2].merged.store(true, std::memory_order_release);
                }
            },
            1, mPool, nullptr);
        if (mJoinFailure) std::rethrow_exception(mJoinFailure);
    }

    // The features (count of them) in order, numbered 1, 2, ... for the first trials, kept as they
    // are before any join (mFrozen..., with the segments' indices and marks), and the two endpoint
    // indexes as the serial adds make them: the end vertices taken by feature ranges, then each index
    // filled by vertex-range jobs (room kept for the entries joins add, about two per join), then
    // its rows copied.
    void fillEndpointsOnPool(size_t count) {
        // Each range finds the list of its first feature, then walks on through the lists.
        std::vector<size_t> listStart(1, 0);
        for (auto& v : mMain) listStart.push_back(listStart.back() + v->size());
        mFeatures.resize(count);
        mFrozen.resize(count);
        mFrozenFirsts.resize(count);
        mFrozenLasts.resize(count);
        mFrozenIndices.resize(mIndices.size());
        const size_t ranges = size_t(mPool->getThreadCount());
        kx::concurrent::MapRanges(mPool, ranges, count, [&](size_t, size_t first, size_t last) {
            size_t list =
                size_t(std::upper_bound(listStart.begin(), listStart.end(), first) - listStart.begin()) - 1;
            for (size_t k = first; k < last; ++k) {
                while (k == listStart[list + 1]) ++list;
                ArcFeature* f = &(*mMain[list])[k - listStart[list]];
                mFeatures[k] = f;
                mFrozenFirsts[k] = firstVertex(f);
                mFrozenLasts[k] = lastVertex(f);
                f->kindBits = (f->kindBits & kKindMask) | (uint32_t(k + 1) << 2);
                mFrozen[k] = FrozenFeature{f->indexBegin, f->indexEnd, f->kindBits};
            }
        });
        kx::concurrent::MapRanges(mPool, ranges, mIndices.size(), [&](size_t, size_t first, size_t last) {
            std::copy(mIndices.begin() + long(first), mIndices.begin() + long(last),
                      mFrozenIndices.begin() + long(first));
        });
        if (mMarked) mFrozenMarks = mMarks;
        const size_t spare = count / 4;
        mFirstMap.fillOnPool(mVertexCount, mFrozenFirsts, mFeatures, spare, ranges, mPool);
        mLastMap.fillOnPool(mVertexCount, mFrozenLasts, mFeatures, spare, ranges, mPool);
        mFirstMap.freeze(mFrozenFirstMap, ranges, mPool);
        mLastMap.freeze(mFrozenLastMap, ranges, mPool);
    }

    // ---- step 5: duplicate polylines

    struct SegmentRecord {
        uint32_t position;  // segment number in the polyline arrays
        ArcFeature* head;   // head of its polyline
        bool flipped;       // first point greater than second
    };

    static bool pointLess(const float* a, const float* b) {
        for (int c = 0; c < 3; ++c) {
            const int cmp = impl::compareForSort(a[c], b[c]);
            if (cmp != 0) return cmp < 0;
        }
        return false;
    }
    const float* positionOf(uint32_t indexPosition) const { return &point(indexPosition)[0]; }
    void canonical(const SegmentRecord& r, const float*& p, const float*& q, uint32_t& i, uint32_t& j) const {
        const uint32_t a = 2 * r.position, b = a + 1;
        p = positionOf(r.flipped ? b : a);
        q = positionOf(r.flipped ? a : b);
        i = mIndices[r.flipped ? b : a];
        j = mIndices[r.flipped ? a : b];
    }

    // Unsigned key ordered as compareForSort orders floats: −0 equals +0, every NaN above +∞.
    static uint32_t sortKey(float v) {
        if (std::isnan(v)) return 0xffffffffu;
        if (v == 0.0f) v = 0.0f;
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
    }

    // A record with its sort key: canonical end points (sortKey of each coordinate), then vertex
    // numbers. Keys that differ in their first three words belong to different end points.
    struct KeyedRecord {
        KeyedRecord() {}  // left unset: every slot is written before it is read
        uint64_t key[4];
        SegmentRecord record;
    };
    static bool keyLess(const KeyedRecord& x, const KeyedRecord& y) {
        for (int w = 0; w < 3; ++w) {
            if (x.key[w] != y.key[w]) return x.key[w] < y.key[w];
        }
        return x.key[3] < y.key[3];
    }
    static bool samePointKeys(const KeyedRecord& x, const KeyedRecord& y) {
        return x.key[0] == y.key[0] && x.key[1] == y.key[1] && x.key[2] == y.key[2];
    }

    struct HeadEntry {
        HeadEntry() {}  // left unset: the jobs that fill the heads touch their pages first
        ArcFeature* head;
        size_t firstRecord;  // of its first segment
    };

    // Every feature in output order as contiguous pieces of at most kHeadsPerGatherJob features.
    std::vector<std::pair<FeatureSlot*, size_t>> featurePieces() {
        std::vector<std::pair<FeatureSlot*, size_t>> pieces;
        for (const FeatureList* list : {&mMain, &mSplit, &mSecond}) {
            for (const auto& v : *list) {
                for (size_t first = 0; first < v->size(); first += kHeadsPerGatherJob)
                    pieces.emplace_back(v->data() + first, std::min(kHeadsPerGatherJob, v->size() - first));
            }
        }
        return pieces;
    }

    // The polyline heads in output order, numbered 0, 1, ... in kindBits 2-31 (cleared on the other
    // features), and where the records of each start.
    void collectHeads() {
        const std::vector<std::pair<FeatureSlot*, size_t>> pieces = featurePieces();
        std::vector<size_t> headStart(pieces.size() + 1, 0), recordStart(pieces.size() + 1, 0);
        forChunks(pieces.size(), 1, [&](size_t k, size_t) {
            size_t heads = 0, records = 0;
            for (FeatureSlot* f = pieces[k].first; f != pieces[k].first + pieces[k].second; ++f) {
                f->kindBits &= kKindMask;
                if (!isHead(f)) continue;
                ++heads;
                records += polylineSegments(f);
            }
            headStart[k + 1] = heads;
            recordStart[k + 1] = records;
        });
        for (size_t k = 0; k < pieces.size(); ++k) {
            headStart[k + 1] += headStart[k];
            recordStart[k + 1] += recordStart[k];
        }
        mHeads.resize(headStart.back());
        mRecordCount = recordStart.back();
        forChunks(pieces.size(), 1, [&](size_t k, size_t) {
            size_t h = headStart[k], records = recordStart[k];
            for (FeatureSlot* f = pieces[k].first; f != pieces[k].first + pieces[k].second; ++f) {
                if (!isHead(f)) continue;
                f->kindBits |= uint32_t(h << 2);
                mHeads[h].head = f;
                mHeads[h++].firstRecord = records;
                records += polylineSegments(f);
            }
        });
    }

    // The record of segment s of head, with its key.
    void keyRecord(uint32_t s, ArcFeature* head, KeyedRecord& e) const {
        const float* a = positionOf(2 * s);
        const float* b = positionOf(2 * s + 1);
        const bool flipped = pointLess(b, a);
        const float* p = flipped ? b : a;
        const float* q = flipped ? a : b;
        e.key[0] = uint64_t(sortKey(p[0])) << 32 | sortKey(p[1]);
        e.key[1] = uint64_t(sortKey(p[2])) << 32 | sortKey(q[0]);
        e.key[2] = uint64_t(sortKey(q[1])) << 32 | sortKey(q[2]);
        e.key[3] =
            uint64_t(mIndices[flipped ? 2 * s + 1 : 2 * s]) << 32 | mIndices[flipped ? 2 * s : 2 * s + 1];
        e.record = SegmentRecord{s, head, flipped};
    }

    // Calls fn(record number, segment, head) for every segment of the heads, in output order.
    template <class Fn>
    void forEachRecord(const Fn& fn) const {
        forChunks(mHeads.size(), kHeadsPerGatherJob, [&](size_t first, size_t last) {
            for (size_t h = first; h < last; ++h) {
                size_t r = mHeads[h].firstRecord;
                for (ArcFeature* f = mHeads[h].head; f != nullptr; f = f->next) {
                    for (uint32_t s = f->indexBegin / 2; s < f->indexEnd / 2; ++s) fn(r++, s, mHeads[h].head);
                }
            }
        });
    }

    // Every segment of the heads, in output order.
    void gatherRecords(std::vector<KeyedRecord>& keyed) const {
        keyed.resize(mRecordCount);
        forEachRecord([&](size_t r, uint32_t s, ArcFeature* head) { keyRecord(s, head, keyed[r]); });
    }

    static uint64_t mix(uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdull;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ull;
        return x ^ (x >> 33);
    }
    struct HashedRecord {
        HashedRecord() {}  // left unset, as KeyedRecord
        uint64_t hash;     // of the point keys
        uint64_t record;   // record number
    };

    // The records of hashed whose hash another one has, into found: the hashes sorted, then
    // neighbours compared.
    void findSharedHashes(std::vector<HashedRecord>& hashed,
                          std::vector<std::vector<uint64_t>>& found) const {
        std::sort(hashed.begin(), hashed.end(),
                  [](const HashedRecord& x, const HashedRecord& y) { return x.hash < y.hash; });
        const size_t n = hashed.size();
        found.assign(1, {});
        for (size_t p = 0; p < n; ++p) {
            if ((p > 0 && hashed[p - 1].hash == hashed[p].hash) ||
                (p + 1 < n && hashed[p + 1].hash == hashed[p].hash))
                found[0].push_back(hashed[p].record);
        }
    }

    // As findSharedHashes, on the pool: the records parted by the top bits of their hashes (ranges
    // count their parts, then move their records there), then each part's hashes entered in an open
    // table of their own, where a hash met again marks both records.
    void findSharedHashesOnPool(const std::vector<HashedRecord>& hashed,
                                std::vector<std::vector<uint64_t>>& found) const {
        constexpr int kPartBits = 10;
        constexpr size_t kParts = size_t(1) << kPartBits;
        constexpr uint32_t kEmpty = 0xffffffffu;
        const size_t n = hashed.size();
        std::unique_ptr<HashedRecord[]> parted(new HashedRecord[n]);
        const std::vector<size_t> partStart = partOnPool(
            n, 4 * size_t(mPool->getThreadCount()), kParts,
            [&](size_t i) { return size_t(hashed[i].hash >> (64 - kPartBits)); },
            [&](size_t i, size_t at) { parted[at] = hashed[i]; }, mPool);
        found.assign(kParts, {});
        kx::concurrent::MapIndices(
            kParts,
            [&](size_t g) {
                const HashedRecord* const part = parted.get() + partStart[g];
                const uint32_t m = uint32_t(partStart[g + 1] - partStart[g]);
                if (m < 2) return;
                size_t size = 4;
                while (size < 2 * size_t(m)) size *= 2;
                const size_t mask = size - 1;
                std::vector<uint32_t> table(size, kEmpty);  // places in part, one per distinct hash
                std::vector<uint8_t> shared(m, 0);
                for (uint32_t i = 0; i < m; ++i) {
                    const uint64_t hash = part[i].hash;
                    size_t k = size_t(hash) & mask;
                    while (table[k] != kEmpty && part[table[k]].hash != hash) k = (k + 1) & mask;
                    if (table[k] == kEmpty) {
                        table[k] = i;
                    } else {
                        shared[i] = 1;
                        shared[table[k]] = 1;
                    }
                }
                for (uint32_t i = 0; i < m; ++i) {
                    if (shared[i] != 0) found[g].push_back(part[i].record);
                }
            },
            mPool);
    }

    // The records whose point keys some other record may share (their hashes are equal), in key
    // order: a subsequence of the sorted records that holds every run of equal point keys. False,
    // with nothing in keyed, when two of them have equal keys.
    bool gatherSharedRecords(std::vector<KeyedRecord>& keyed) const {
        std::vector<HashedRecord> hashed(mRecordCount);
        forEachRecord([&](size_t r, uint32_t s, ArcFeature* head) {
            KeyedRecord e;
            keyRecord(s, head, e);
            hashed[r].hash = mix(e.key[0] ^ mix(e.key[1] ^ mix(e.key[2])));
            hashed[r].record = r;
        });
        // The records found are sorted by key below: their order here does not matter.
        std::vector<std::vector<uint64_t>> found;
        if (mPool != nullptr && hashed.size() >= kParallelSortRecords) {
            findSharedHashesOnPool(hashed, found);
        } else {
            findSharedHashes(hashed, found);
        }
        keyed.clear();
        for (const std::vector<uint64_t>& own : found) {
            for (const uint64_t r : own) {
                const size_t h = size_t(std::upper_bound(mHeads.begin(), mHeads.end(), r,
                                                         [](uint64_t record, const HeadEntry& e) {
                                                             return record < e.firstRecord;
                                                         }) -
                                        mHeads.begin()) -
                                 1;
                uint64_t left = r - mHeads[h].firstRecord;
                const ArcFeature* f = mHeads[h].head;
                while (left >= segmentCountOf(*f)) {
                    left -= segmentCountOf(*f);
                    f = f->next;
                }
                keyed.emplace_back();
                keyRecord(f->indexBegin / 2 + uint32_t(left), mHeads[h].head, keyed.back());
            }
        }
        std::sort(keyed.begin(), keyed.end(), keyLess);
        for (size_t p = 0; p + 1 < keyed.size(); ++p) {
            if (!keyLess(keyed[p], keyed[p + 1])) {
                keyed.clear();
                return false;
            }
        }
        return true;
    }

    // The first record of every run of two or more sorted records with the same point keys.
    void findGroups(const std::vector<KeyedRecord>& keyed, std::vector<size_t>& groups) const {
        const size_t n = keyed.size();
        std::vector<std::vector<size_t>> found((n + kRecordsPerScanJob - 1) / kRecordsPerScanJob);
        forChunks(n, kRecordsPerScanJob, [&](size_t first, size_t last) {
            std::vector<size_t>& own = found[first / kRecordsPerScanJob];
            for (size_t p = first; p < last && p + 1 < n; ++p) {
                if (samePointKeys(keyed[p], keyed[p + 1]) &&
                    (p == 0 || !samePointKeys(keyed[p - 1], keyed[p])))
                    own.push_back(p);
            }
        });
        groups.clear();
        for (const std::vector<size_t>& own : found) groups.insert(groups.end(), own.begin(), own.end());
    }

    int comparePolylines(const SegmentRecord& r1, const SegmentRecord& r2) const {
        if ((r1.head->kindBits & kKindMask) != (r2.head->kindBits & kKindMask)) return 0;
        std::vector<uint32_t> s1, s2;
        polylineSegmentsOf(r1.head, false, s1);
        polylineSegmentsOf(r2.head, false, s2);
        const long k1 = long(std::find(s1.begin(), s1.end(), r1.position) - s1.begin());
        const long k2 = long(std::find(s2.begin(), s2.end(), r2.position) - s2.begin());
        const bool sameDirection = r1.flipped == r2.flipped;
        // Walk the shorter one to its ends; the longer one cyclically.
        const bool firstShorter = s1.size() <= s2.size();
        const std::vector<uint32_t>& shortS = firstShorter ? s1 : s2;
        const std::vector<uint32_t>& longS = firstShorter ? s2 : s1;
        const long ks = firstShorter ? k1 : k2, kl = firstShorter ? k2 : k1;
        const long nl = long(longS.size());
        for (int direction = 1; direction >= -1; direction -= 2) {
            for (long step = 1;; ++step) {
                const long is = ks + direction * step;
                if (is < 0 || is >= long(shortS.size())) break;
                long il = kl + (sameDirection ? direction : -direction) * step;
                il = ((il % nl) + nl) % nl;
                const uint32_t a = 2 * shortS[size_t(is)], b = 2 * longS[size_t(il)];
                const float* p0 = positionOf(a);
                const float* p1 = positionOf(a + 1);
                const float* q0 = positionOf(sameDirection ? b : b + 1);
                const float* q1 = positionOf(sameDirection ? b + 1 : b);
                if (!impl::samePoint(p0, q0) || !impl::samePoint(p1, q1)) return 0;
            }
        }
        const uint32_t n1 = uint32_t(s1.size()) * 2, n2 = uint32_t(s2.size()) * 2;
        if (n1 == n2) return 3;
        return n1 < n2 ? 1 : 2;
    }

    void removeDuplicates() {
        collectHeads();
        // Distinct keys sort in one order, whatever the sort. Records with equal keys (a segment
        // given twice) are taken in std::sort's order of every record.
        std::vector<KeyedRecord> keyed;
        if (!gatherSharedRecords(keyed)) {
            gatherRecords(keyed);
            std::sort(keyed.begin(), keyed.end(), keyLess);
        }
        // A record alone with its point keys compares with nothing: only groups of equal keys are
        // walked, in order.
        std::vector<size_t> groups;
        findGroups(keyed, groups);
        std::set<std::pair<uint32_t, uint32_t>> compared;
        for (const size_t group : groups) {
            size_t groupEnd = group + 1;
            while (groupEnd < keyed.size() && samePointKeys(keyed[groupEnd], keyed[group])) ++groupEnd;
            size_t i = group;
            while (i < groupEnd) {
                if (keyed[i].record.head->indexEnd == 0) {
                    ++i;
                    continue;
                }
                // The run of records with the same end points; equal keys still differ at a NaN.
                size_t runEnd = i + 1;
                if (runEnd < keyed.size() && samePointKeys(keyed[runEnd], keyed[i])) {
                    const float *cp, *cq;
                    uint32_t ci, cj;
                    canonical(keyed[i].record, cp, cq, ci, cj);
                    while (runEnd < keyed.size() && samePointKeys(keyed[runEnd], keyed[i])) {
                        const float *p, *q;
                        uint32_t a, b;
                        canonical(keyed[runEnd].record, p, q, a, b);
                        if (!impl::samePoint(p, cp) || !impl::samePoint(q, cq)) break;
                        ++runEnd;
                    }
                }
                size_t champion = i;
                for (size_t k = i + 1; k < runEnd; ++k) {
                    SegmentRecord& other = keyed[k].record;
                    SegmentRecord& best = keyed[champion].record;
                    if (other.head->indexEnd == 0 || best.head->indexEnd == 0 || other.head == best.head)
                        continue;
                    const uint32_t na = best.head->kindBits >> 2, nb = other.head->kindBits >> 2;
                    if (!compared.insert(std::make_pair(std::min(na, nb), std::max(na, nb))).second) continue;
                    const int verdict = comparePolylines(best, other);
                    if (verdict == 1) {
                        best.head->indexEnd = 0;
                        champion = k;
                    } else if (verdict == 2 || verdict == 3) {
                        other.head->indexEnd = 0;
                    }
                }
                i = runEnd;
            }
        }
    }

    // ---- step 6: output

    // The heads left by the duplicate removal, in their order; each job of heads counts its features
    // and indices, then writes them at its place.
    void output(kx::kxPointer<kx::kxIndexBuffer>& outLines, std::vector<ArcFeature>& outFeatures,
                std::vector<bool>& outMarks, std::vector<unsigned char>* flags) {
        const size_t jobs = (mHeads.size() + kHeadsPerGatherJob - 1) / kHeadsPerGatherJob;
        std::vector<size_t> featureStart(jobs + 1, 0), indexStart(jobs + 1, 0);
        forChunks(mHeads.size(), kHeadsPerGatherJob, [&](size_t first, size_t last) {
            size_t features = 0, indices = 0;
            for (size_t h = first; h < last; ++h) {
                if (!isHead(mHeads[h].head)) continue;
                for (const ArcFeature* f = mHeads[h].head; f != nullptr; f = f->next) {
                    ++features;
                    indices += f->indexEnd - f->indexBegin;
                }
            }
            featureStart[first / kHeadsPerGatherJob + 1] = features;
            indexStart[first / kHeadsPerGatherJob + 1] = indices;
        });
        for (size_t j = 0; j < jobs; ++j) {
            featureStart[j + 1] += featureStart[j];
            indexStart[j + 1] += indexStart[j];
        }
        const size_t indexCount = indexStart[jobs];
        const size_t featureBase = mOutputBase;
        outFeatures.resize(featureBase + featureStart[jobs]);
        // Every index is written below, on the pool that asks for its pages.
        kx::kxIndexBuffer* buffer = kx::kxIndexBuffer::createUnset(int(indexCount), mPool);
        uint32_t* out = buffer->GetData();
        std::vector<unsigned char> newFlags;
        if (mWithFlags) newFlags.resize(indexCount / 2);
        std::vector<unsigned char> marks;  // per output segment; packed into outMarks below
        if (mMarked) marks.resize(indexCount / 2);
        forChunks(mHeads.size(), kHeadsPerGatherJob, [&](size_t first, size_t last) {
            ArcFeature* feature = outFeatures.data() + featureBase + featureStart[first / kHeadsPerGatherJob];
            uint32_t cursor = uint32_t(indexStart[first / kHeadsPerGatherJob]);
            for (size_t h = first; h < last; ++h) {
                if (!isHead(mHeads[h].head)) continue;
                for (const ArcFeature* f = mHeads[h].head; f != nullptr; f = f->next) {
                    const uint32_t n = f->indexEnd - f->indexBegin;
                    std::copy(mIndices.begin() + f->indexBegin, mIndices.begin() + f->indexEnd, out + cursor);
                    const uint32_t s0 = f->indexBegin / 2, s1 = f->indexEnd / 2, o = cursor / 2;
                    if (mMarked) {
                        for (uint32_t s = s0; s < s1; ++s) marks[o + s - s0] = mMarks[s] ? 1 : 0;
                    }
                    if (mWithFlags) std::copy(mFlags.begin() + s0, mFlags.begin() + s1, newFlags.begin() + o);
                    *feature++ = ArcFeature{cursor, cursor + n, nullptr, nullptr, f->kindBits & kKindMask};
                    cursor += n;
                }
            }
        });
        if (mMarked) {
            const size_t base = outMarks.size();
            outMarks.resize(base + marks.size(), false);
            setMarks(marks.data(), marks.size(), outMarks, base);
        }
        outLines = buffer;
        if (mWithFlags) flags->swap(newFlags);
    }

    kx::ConcurrentPool* const mPool;  // spreads the parallel steps; null: all on the calling thread
    const kx::kxVertexBuffer& mVertices;
    const uint32_t mVertexCount;
    const uint32_t* mInput;                      // input pairs
    const size_t mSegmentCount;                  // input segments
    const std::vector<bool>* mMask;              // input marks, used in marked mode
    const std::vector<unsigned char>* mInFlags;  // input flags, may be null
    const bool mMarked;                          // a non-empty mask was given
    const bool mWithFlags;                       // flags were given

    std::vector<uint32_t> mDegree;       // segment ends per vertex
    std::vector<uint64_t> mRows;         // row offsets, vertex count + 1
    std::unique_ptr<uint64_t[]> mWords;  // half-edge words, one per segment end
    size_t mWordCount = 0;               // segment ends

    std::vector<uint32_t> mIndices;     // polyline indices, segment k at 2k, 2k + 1
    std::vector<bool> mMarks;           // per polyline segment (marked mode)
    std::vector<unsigned char> mFlags;  // per polyline segment (flags given)

    FeatureList mMain;                       // polylines, T1, N1, T2, N2, ...
    FeatureList mSecond;                     // M1, M2, ...
    FeatureList mSplit;                      // features split off while joining, in blocks (addSplit)
    EndpointIndex mFirstMap;                 // first vertex -> polyline head
    EndpointIndex mLastMap;                  // last vertex -> polyline head
    FittingSystem mFit;                      // reset for every seed, loaded with f before its trials
    FittingSystem mTrial;                    // tryJoin's trial
    std::vector<uint32_t> mScratchSegments;  // tryJoin's segments of g

    // The first trials (FrozenView): the features by number - 1, as they are before any join.
    FeatureRefs mFeatures;
    std::vector<Unset<FrozenFeature>> mFrozen;
    EndVertices mFrozenFirsts, mFrozenLasts;      // their end vertices
    std::vector<Unset<uint32_t>> mFrozenIndices;  // mIndices
    std::vector<bool> mFrozenMarks;               // mMarks (marked mode)
    EndpointIndex::Frozen mFrozenFirstMap, mFrozenLastMap;
    std::unique_ptr<TrialChunk[]> mChunks;  // per kTrialChunk features
    std::atomic<bool> mJoinFailed{false};   // a job of the joining failed
    std::mutex mJoinFailureMutex;           // guards mJoinFailure
    std::exception_ptr mJoinFailure;        // the first failure of the joining's jobs

    std::vector<uint8_t> mChangedEnd;  // per vertex, after first trials: a head changed by a join ends there
    std::vector<ArcFeature>* mOutFeatures = nullptr;  // the output's features, sized in the first trials
    size_t mOutputBase = 0;                           // its size before the builder
    std::vector<HeadEntry> mHeads;  // polyline heads in output order, from the duplicate removal on
    size_t mRecordCount = 0;        // segments of the heads
};

}  // namespace

bool impl::buildPolylinesOnPool(const kx::kxVertexBuffer& vertexBuffer, const kx::kxIndexBuffer& lines,
                                const std::vector<bool>* mask, std::vector<unsigned char>* flags,
                                kx::kxPointer<kx::kxIndexBuffer>& outLines,
                                std::vector<LineSegmentSet::ArcFeature>& outFeatures,
                                std::vector<bool>& outMarks, kx::ConcurrentPool* pool) {
    outFeatures.clear();
    const size_t segmentCount = size_t(lines.GetIndexQuantity()) / 2;
    const uint32_t vertexCount = uint32_t(vertexBuffer.GetVertexQuantity());
    if (segmentCount == 0 || !impl::hasPositions(vertexBuffer) || vertexCount >= kMaxVertices ||
        segmentCount >= kMaxSegments || !impl::indicesBelow(lines, segmentCount * 2, vertexCount)) {
        return false;
    }
    if ((mask != nullptr && !mask->empty() && mask->size() < segmentCount) ||
        (flags != nullptr && flags->size() < segmentCount)) {
        return false;
    }
    PolylineBuilder builder(vertexBuffer, lines.GetData(), segmentCount, mask, flags, pool);
    return builder.run(outLines, outFeatures, outMarks, flags);
}

bool LineSegmentSet::BuildPolylinesImpl(const kx::kxVertexBuffer& vertexBuffer,
                                        const kx::kxIndexBuffer& lines, const std::vector<bool>* mask,
                                        std::vector<unsigned char>* flags,
                                        kx::kxPointer<kx::kxIndexBuffer>& outLines,
                                        std::vector<ArcFeature>& outFeatures, std::vector<bool>& outMarks) {
    return impl::buildPolylinesOnPool(vertexBuffer, lines, mask, flags, outLines, outFeatures, outMarks,
                                      nullptr);
}

LineSegmentSet* LineSegmentSet::BuildPolylines(const LineSegmentSet& source,
                                               std::vector<ArcFeature>& outFeatures, bool filterVertices) {
    const kx::kxVertexBuffer* vb = source.getVBuffer();
    const kx::kxIndexBuffer* ib = source.getIBuffer();
    if (vb == nullptr || ib == nullptr) {
        outFeatures.clear();
        return nullptr;
    }
    kx::kxPointer<kx::kxIndexBuffer> lines;
    std::vector<bool> marks;
    if (!BuildPolylinesImpl(*vb, *ib, &source.segmentMarks, nullptr, lines, outFeatures, marks)) {
        return nullptr;
    }
    std::unique_ptr<LineSegmentSet> set(new LineSegmentSet());
    if (filterVertices) {
        kx::kxPointer<kx::kxVertexBuffer> compact;
        CreateFilteredVertexBufferPatched(*vb, *lines, compact);
        set->VBuffer = compact.get();
    } else {
        set->VBuffer = const_cast<kx::kxVertexBuffer*>(vb);
    }
    set->IBuffer = lines.get();
    set->setLocalTransformation(source.getLocalTransformation());
    set->setWorldTransformation(source.getWorldTransformation());
    set->segmentMarks = std::move(marks);
    set->setColor(source.getColor());
    set->setWidth(source.getWidth());
    return set.release();
}

}  // namespace ctr
