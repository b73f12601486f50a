// Polylines steps 1 and 2: the segments' adjacency in compressed rows, then the polylines through
// degree-2 vertices, walked from each unvisited word.

#include <algorithm>
#include <utility>
#include <vector>

#include "PolylineBuilding.h"

namespace ctr {
#pragma GCC visibility push(hidden)
namespace polylines {

namespace {

constexpr size_t kParallelAdjacencySegments = 32768;  // fewer segments make their rows on the calling thread
constexpr size_t kAdjacencySegmentsPerJob = 65536;    // segments whose words one job writes

uint64_t commonBits(const PolylineInput& in, size_t k) {
    uint64_t common = 0;
    if (in.marked && (*in.mask)[k]) common |= 2u;
    if (in.withFlags) common |= uint64_t((*in.inFlags)[k] & 3u) << 32;
    return common;
}

}  // namespace

// ---- step 1: adjacency in compressed rows

void SegmentAdjacency::build(const PolylineInput& in, kx::ConcurrentPool* pool) {
    wordCount = in.segmentCount * 2;
    // Every word is written below: left unset.
    words.reset(new uint64_t[wordCount]);
    if (pool != nullptr && in.segmentCount >= kParallelAdjacencySegments) {
        buildOnPool(in, pool);
        return;
    }
    const uint32_t vertexCount = in.vertexCount;
    const uint32_t* const input = in.input;
    std::vector<uint32_t> counts(vertexCount, 0);
    for (size_t k = 0; k < in.segmentCount; ++k) {
        ++counts[input[2 * k]];
        ++counts[input[2 * k + 1]];
    }
    degree = counts;
    rows.assign(size_t(vertexCount) + 1, 0);
    for (uint32_t v = 0; v < vertexCount; ++v) rows[v + 1] = rows[v] + counts[v];
    std::vector<uint32_t> fill(rows.begin(), rows.end() - 1);
    for (size_t k = 0; k < in.segmentCount; ++k) {
        const uint32_t a = input[2 * k], b = input[2 * k + 1];
        const uint64_t wa = fill[a]++;
        const uint64_t wb = fill[b]++;
        words[wa] = commonBits(in, k) | (uint64_t(b) << 2) | (wb << 34);
        words[wb] = commonBits(in, k) | (uint64_t(a) << 2) | (wa << 34);
    }
}

// The same rows: each job owns a range of vertices and reads every segment end in input order,
// so that a row lists its ends in the serial order; then the words are written by segment.
void SegmentAdjacency::buildOnPool(const PolylineInput& in, kx::ConcurrentPool* pool) {
    const uint32_t vertexCount = in.vertexCount;
    const size_t ranges = size_t(pool->getThreadCount());
    const auto firstVertex = [&](size_t r) { return uint32_t(uint64_t(vertexCount) * r / ranges); };
    const uint32_t* const input = in.input;
    const size_t ends = wordCount;
    degree.assign(vertexCount, 0);
    std::vector<uint64_t> rangeEnds(ranges + 1, 0);
    kx::concurrent::MapIndices(
        ranges,
        [&](size_t r) {
            const uint32_t v0 = firstVertex(r), count = firstVertex(r + 1) - v0;
            uint32_t* const own = degree.data() + v0;
            for (size_t e = 0; e < ends; ++e) {
                const uint32_t local = input[e] - v0;
                if (local < count) ++own[local];
            }
            uint64_t total = 0;
            for (uint32_t v = 0; v < count; ++v) total += own[v];
            rangeEnds[r + 1] = total;
        },
        pool);
    for (size_t r = 0; r < ranges; ++r) rangeEnds[r + 1] += rangeEnds[r];
    rows.resize(size_t(vertexCount) + 1);
    rows[vertexCount] = rangeEnds[ranges];
    std::unique_ptr<uint32_t[]> wordOf(new uint32_t[ends]);  // per segment end, its word
    kx::concurrent::MapIndices(
        ranges,
        [&](size_t r) {
            const uint32_t v0 = firstVertex(r), count = firstVertex(r + 1) - v0;
            uint64_t row = rangeEnds[r];
            std::vector<uint32_t> fill(count);
            for (uint32_t v = 0; v < count; ++v) {
                rows[v0 + v] = row;
                fill[v] = uint32_t(row);
                row += degree[v0 + v];
            }
            for (size_t e = 0; e < ends; ++e) {
                const uint32_t local = input[e] - v0;
                if (local < count) wordOf[e] = fill[local]++;
            }
        },
        pool);
    forChunks(pool, in.segmentCount, kAdjacencySegmentsPerJob, [&](size_t first, size_t last) {
        for (size_t k = first; k < last; ++k) {
            const uint32_t a = input[2 * k], b = input[2 * k + 1];
            const uint64_t wa = wordOf[2 * k], wb = wordOf[2 * k + 1];
            words[wa] = commonBits(in, k) | (uint64_t(b) << 2) | (wb << 34);
            words[wb] = commonBits(in, k) | (uint64_t(a) << 2) | (wa << 34);
        }
    });
}

// ---- step 2: polylines through degree-2 vertices

namespace {

class ChainWalker {
public:
    ChainWalker(SegmentAdjacency& adjacency, PolylineArrays& polylines)
        : mAdjacency(adjacency),
          mDegree(adjacency.degree),
          mRows(adjacency.rows),
          mWords(adjacency.words.get()),
          mPolylines(polylines),
          mIndices(polylines.indices),
          mMarks(polylines.marks),
          mFlags(polylines.flags),
          mVertexCount(polylines.input.vertexCount),
          mSegmentCount(polylines.input.segmentCount),
          mMarked(polylines.marked),
          mWithFlags(polylines.withFlags),
          mPool(polylines.pool) {}

    void buildPolylines() {
        if (mPool != nullptr && mSegmentCount >= kParallelAdjacencySegments) {
            buildPolylinesOnPool();
            return;
        }
        mIndices.reserve(mSegmentCount * 2);
        // Marks are set in place (vector<bool> appends bit by bit), cut to the segments at the end.
        if (mMarked) mMarks.assign(mSegmentCount, false);
        if (mWithFlags) mFlags.reserve(mSegmentCount);
        mPolylines.main.emplace_back(new FeatureVector());
        FeatureVector& polylines = *mPolylines.main.back();
        // At most one polyline per segment; pages never written are never touched.
        polylines.reserve(mSegmentCount);
        constexpr uint64_t kAhead = 8;  // words whose twin and far end are fetched ahead
        const uint64_t wordCount = mAdjacency.wordCount;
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

private:
    static uint32_t other(uint64_t word) { return SegmentAdjacency::other(word); }
    static uint64_t twin(uint64_t word) { return SegmentAdjacency::twin(word); }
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

    // A chain through degree-2 vertices, found from its first word key: segments [begin, end) of
    // the staged polylines.
    struct StagedChain {
        uint64_t key;
        uint32_t begin, end;
    };
    using WordAt = std::pair<uint32_t, uint32_t>;        // a word and its vertex
    using WordLists = std::vector<std::vector<WordAt>>;  // per vertex range

    // The polylines of buildPolylines. A segment neither of whose ends has degree 2 is a polyline
    // alone, found at the first of its two words; the jobs (vertex ranges in order) list those and
    // the words of every other segment. The other polylines, which only walks through degree-2
    // vertices reach, are staged by the serial scan over the listed words alone. Then each range
    // writes its single segments and staged polylines in word order, at its place.
    void buildPolylinesOnPool() {
        const size_t ranges = 4 * size_t(mPool->getThreadCount());
        WordLists single(ranges), others(ranges);
        listWords(single, others);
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
        writeInWordOrder(single, chains, chainStart);
    }

    // Per vertex range, the first words of its single segments and the words of the others.
    void listWords(WordLists& single, WordLists& others) const {
        const size_t ranges = single.size();
        const auto firstVertex = [&](size_t r) { return uint32_t(uint64_t(mVertexCount) * r / ranges); };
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
    }

    // The polyline arrays anew: each range's single segments and staged chains (those of
    // [chainStart[r], chainStart[r + 1])) in word order, at the range's place.
    void writeInWordOrder(const WordLists& single, const std::vector<StagedChain>& chains,
                          const std::vector<size_t>& chainStart) {
        const size_t ranges = single.size();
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
        mPolylines.main.emplace_back(new FeatureVector());
        FeatureVector& polylines = *mPolylines.main.back();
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
            mPolylines.setMarks(marks.get(), segmentCount, mMarks, 0);
        }
    }

    SegmentAdjacency& mAdjacency;
    const std::vector<uint32_t>& mDegree;  // mAdjacency's
    const std::vector<uint64_t>& mRows;    // mAdjacency's
    uint64_t* const mWords;                // mAdjacency's
    PolylineArrays& mPolylines;
    std::vector<uint32_t>& mIndices;     // mPolylines'
    std::vector<bool>& mMarks;           // mPolylines'
    std::vector<unsigned char>& mFlags;  // mPolylines'
    const uint32_t mVertexCount;
    const size_t mSegmentCount;
    const bool mMarked;
    const bool mWithFlags;
    kx::ConcurrentPool* const mPool;
};

}  // namespace

void buildChains(SegmentAdjacency& adjacency, PolylineArrays& polylines) {
    ChainWalker(adjacency, polylines).buildPolylines();
}

}  // namespace polylines
#pragma GCC visibility pop
}  // namespace ctr
