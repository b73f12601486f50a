// Polylines step 4 on a pool: the first trials, run ahead of the joining on the polylines as they are
// before any join, chunk by chunk, then merged into each chunk's joins in trial order.

#include <algorithm>

#include "PolylineJoining.h"

namespace ctr {
#pragma GCC visibility push(hidden)
namespace polylines {

namespace {

inline bool examinable(const FrozenView& view, uint32_t k) {
    return view.isHead(k) && !((view.kindBits(k) & kKindMask) == 0 && view.segmentCount(k) > 2);
}

// Circle-mode one-segment heads: of two of them that share an end, the lower-numbered runs the
// trials of both in the first trials.
inline bool pairedInFirstTrials(const FrozenView& view, uint32_t k, bool lineMode) {
    return !lineMode && examinable(view, k) && view.segmentCount(k) == 1;
}

// k's candidates in trial order, as the joining offers them before any join.
inline void candidatesOf(const FrozenView& view, uint32_t k, std::vector<uint32_t>& candidates) {
    candidates.clear();
    const uint32_t A = view.first(k), B = view.last(k);
    const bool fMark = view.mark(k);
    const uint32_t fKind = view.kindBits(k) & kKindMask;
    const auto offered = [&](uint32_t g) {
        if (!view.isHead(g) || g == k || view.mark(g) != fMark) return false;
        if (kindsMayJoin(fKind, view.kindBits(g) & kKindMask)) candidates.push_back(g);
        return false;
    };
    // The nodes are read first and their features fetched side by side, as the joining does.
    constexpr size_t kGathered = 32;
    uint32_t heads[kGathered];
    size_t count = 0;
    const auto gather = [&](uint32_t g) {
        if (count == kGathered) return true;
        __builtin_prefetch(&view.frozen.features[g]);
        heads[count++] = g;
        return false;
    };
    if (!(view.frozen.firstMap.anyAt(A, gather) || view.frozen.firstMap.anyAt(B, gather) ||
          view.frozen.lastMap.anyAt(A, gather) || view.frozen.lastMap.anyAt(B, gather))) {
        for (size_t i = 0; i < count; ++i) offered(heads[i]);
        return;
    }
    view.frozen.firstMap.anyAt(A, offered);
    view.frozen.firstMap.anyAt(B, offered);
    view.frozen.lastMap.anyAt(A, offered);
    view.frozen.lastMap.anyAt(B, offered);
}

inline void loadPolyline(const FrozenView& view, uint32_t k, bool lineMode, FittingSystem& fit) {
    fit.reset();
    const FrozenPolylines::Feature& f = view.frozen.features[k].value;
    for (uint32_t s = f.indexBegin / 2; s < f.indexEnd / 2; ++s)
        addSegmentIn(view, fit, s, false, false, !lineMode);
}

}  // namespace

void FirstTrials::prepare(size_t count, EndpointIndex& firstMap, EndpointIndex& lastMap) {
    mCount = count;
    kx::ConcurrentPool* const pool = mPolylines.pool;
    // Each range finds the list of its first feature, then walks on through the lists.
    std::vector<size_t> listStart(1, 0);
    for (auto& v : mPolylines.main) listStart.push_back(listStart.back() + v->size());
    mFeatures.resize(count);
    mFrozen.features.resize(count);
    mFrozen.firsts.resize(count);
    mFrozen.lasts.resize(count);
    mFrozen.indices.resize(mPolylines.indices.size());
    const size_t ranges = size_t(pool->getThreadCount());
    kx::concurrent::MapRanges(pool, ranges, count, [&](size_t, size_t first, size_t last) {
        size_t list =
            size_t(std::upper_bound(listStart.begin(), listStart.end(), first) - listStart.begin()) - 1;
        for (size_t k = first; k < last; ++k) {
            while (k == listStart[list + 1]) ++list;
            ArcFeature* f = &(*mPolylines.main[list])[k - listStart[list]];
            mFeatures[k] = f;
            mFrozen.firsts[k] = mPolylines.firstVertex(f);
            mFrozen.lasts[k] = mPolylines.lastVertex(f);
            f->kindBits = (f->kindBits & kKindMask) | (uint32_t(k + 1) << 2);
            mFrozen.features[k] = FrozenPolylines::Feature{f->indexBegin, f->indexEnd, f->kindBits};
        }
    });
    const std::vector<uint32_t>& indices = mPolylines.indices;
    kx::concurrent::MapRanges(pool, ranges, indices.size(), [&](size_t, size_t first, size_t last) {
        std::copy(indices.begin() + long(first), indices.begin() + long(last),
                  mFrozen.indices.begin() + long(first));
    });
    if (mPolylines.marked) mFrozen.marks = mPolylines.marks;
    const size_t spare = count / 4;
    const uint32_t vertexCount = mPolylines.input.vertexCount;
    firstMap.fillOnPool(vertexCount, mFrozen.firsts, mFeatures, spare, ranges, pool);
    lastMap.fillOnPool(vertexCount, mFrozen.lasts, mFeatures, spare, ranges, pool);
    firstMap.freeze(mFrozen.firstMap, ranges, pool);
    lastMap.freeze(mFrozen.lastMap, ranges, pool);
    mChunkCount = (count + kTrialChunk - 1) / kTrialChunk;
    mChunks.reset(new TrialChunk[mChunkCount]);
}

void FirstTrials::addRegions(std::vector<kxPageRegion>& regions) {
    regions.push_back(kxPageRegionOf(mFeatures));
    regions.push_back(kxPageRegionOf(mFrozen.features));
    regions.push_back(kxPageRegionOf(mFrozen.firsts));
    regions.push_back(kxPageRegionOf(mFrozen.lasts));
    regions.push_back(kxPageRegionOf(mFrozen.indices));
    mFrozen.firstMap.addRegions(regions);
    mFrozen.lastMap.addRegions(regions);
}

void FirstTrials::runTrials(size_t c) {
    const FrozenView view{mFrozen};
    FittingSystem fit, fitG, trial, trialG;
    std::vector<uint32_t> candidates, segments;
    std::vector<NumberedJoin>& out = mChunks[c].own;
    std::vector<NumberedJoin> lower;
    const size_t begin = c * kTrialChunk, end = std::min(mCount, begin + kTrialChunk);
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

// Merges into own (the joins of features first to last by number, in trial order) the joins found
// for them by the lower-numbered of their pairs: for each number with some, its candidates in trial
// order take their join from found where the pair's lower one tried, else from own.
inline void FirstTrials::mergeLowerJoins(std::vector<NumberedJoin>& own, std::vector<NumberedJoin>& found,
                                         uint32_t first, uint32_t last) const {
    const FrozenView view{mFrozen};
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

void FirstTrials::mergeTrials(size_t c) {
    for (size_t d = 0; d <= c; ++d) {
        if (!awaitFlag(mChunks[d].tried)) return;
    }
    TrialChunk& chunk = mChunks[c];
    std::vector<NumberedJoin>& own = chunk.own;
    const uint32_t first = uint32_t(c * kTrialChunk) + 1;
    const uint32_t last = uint32_t(std::min(mCount, c * kTrialChunk + kTrialChunk));
    std::vector<NumberedJoin> found;
    {
        std::lock_guard<std::mutex> lock(chunk.lowerMutex);
        found.swap(chunk.lower);
    }
    if (!found.empty()) mergeLowerJoins(own, found, first, last);
    chunk.start.assign(size_t(last - first) + 2, 0);
    chunk.joiners.reserve(own.size());
    for (const NumberedJoin& join : own) {
        ++chunk.start[join.first - first + 1];
        chunk.joiners.push_back(join.second);
    }
    for (size_t i = 1; i < chunk.start.size(); ++i) chunk.start[i] += chunk.start[i - 1];
    std::vector<NumberedJoin>().swap(own);
}

}  // namespace polylines
#pragma GCC visibility pop
}  // namespace ctr
