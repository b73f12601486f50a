// Polylines step 4: the joining at shared end points, in polyline order; on a pool, along with the
// first trials (PolylineFirstTrials.cpp), whose plans it takes while both polylines are untouched.

#include "PolylineJoining.h"

#include <algorithm>
#include <limits>

namespace ctr {
#pragma GCC visibility push(hidden)
namespace polylines {

namespace {

constexpr size_t kParallelTrialFeatures = 32768;  // fewer features run no first trials

// Clears the trial numbers of a polyline's features: they change now.
void touch(ArcFeature* head) {
    for (ArcFeature* h = head; h != nullptr; h = h->next) h->kindBits &= kKindMask;
}

}  // namespace

void PolylineJoiner::join(std::vector<ArcFeature>& outFeatures, size_t outputBase) {
    size_t count = 0;
    for (auto& v : mPolylines.main) count += v->size();
    kx::ConcurrentPool* const pool = mPolylines.pool;
    if (pool == nullptr || count < kParallelTrialFeatures) {
        mFirstMap.init(mPolylines.input.vertexCount);
        mLastMap.init(mPolylines.input.vertexCount);
        for (auto& v : mPolylines.main) {
            for (ArcFeature& f : *v) {
                mFirstMap.add(mPolylines.firstVertex(&f), &f);
                mLastMap.add(mPolylines.lastVertex(&f), &f);
            }
        }
        joinInOrder();
        return;
    }
    mTrials.prepare(count, mFirstMap, mLastMap);
    mChangedEnd.assign(mPolylines.input.vertexCount, 0);
    const size_t chunkCount = mTrials.chunkCount();
    // From four threads on, the joining runs on a pool thread while the others run the first
    // trials and merges ahead of it, in chunk order; on fewer, the trials would fall behind it,
    // and it is taken last. A chunk's merge comes a pool's worth of chunks after its trials, so
    // that it seldom waits for them. Meanwhile one thread sizes the output's feature list for
    // about as many features as there are now (its pages are first touched there, not in the
    // output, which cuts it to its count). Jobs are taken from the end of the list.
    size_t expected = count + count / 16;
    for (auto& v : mPolylines.second) expected += v->size();
    constexpr uint64_t kJoinJob = std::numeric_limits<uint64_t>::max(), kSizeJob = kJoinJob - 1;
    const size_t lead = size_t(pool->getThreadCount());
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
                mTrials.guarded([&] { joinInOrder(); });
            } else if (job == kSizeJob) {
                mTrials.guarded([&] { outFeatures.resize(outputBase + expected); });
            } else if (job % 2 == 0) {
                if (!mTrials.failed()) mTrials.guarded([&] { mTrials.runTrials(size_t(job / 2)); });
                mTrials.setTried(size_t(job / 2));
            } else {
                mTrials.guarded([&] { mTrials.mergeTrials(size_t(job / 2)); });
                mTrials.setMerged(size_t(job / 2));
            }
        },
        1, pool, nullptr);
    mTrials.rethrowFailure();
}

void PolylineJoiner::addRegions(std::vector<kxPageRegion>& regions) {
    regions.push_back(kxPageRegionOf(mChangedEnd));
    mTrials.addRegions(regions);
    mFirstMap.addRegions(regions);
    mLastMap.addRegions(regions);
}

// Joins every polyline in order, each chunk of features once its first trials are merged.
inline void PolylineJoiner::joinInOrder() {
    size_t k = 0;
    for (auto& v : mPolylines.main) {
        for (ArcFeature& f : *v) {
            if (mTrials.started() && k % kTrialChunk == 0 && !mTrials.awaitMerged(k / kTrialChunk)) return;
            while (examine(&f)) {
            }
            ++k;
        }
    }
}

inline bool PolylineJoiner::examinable(ArcFeature* f) const {
    return PolylineArrays::isHead(f) &&
           !((f->kindBits & kKindMask) == 0 && PolylineArrays::polylineSegments(f) > 2);
}

template <class Fn>
inline bool PolylineJoiner::anyCandidate(ArcFeature* f, const Fn& fn) const {
    const uint32_t A = mPolylines.firstVertex(f), B = mPolylines.lastVertex(f);
    const bool fMark = mPolylines.segmentMark(f->indexBegin / 2);
    const uint32_t fKind = f->kindBits & kKindMask;
    const auto offered = [&](ArcFeature* g) {
        if (!PolylineArrays::isHead(g) || g == f || mPolylines.segmentMark(g->indexBegin / 2) != fMark)
            return false;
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

inline bool PolylineJoiner::examine(ArcFeature* f) {
    if (!examinable(f)) return false;
    // Between two untouched polylines the trial gives what it gave in the first trials. While no
    // changed polyline ends where an untouched one ends, its candidates are those of the first
    // trials still heads (a changed one that ends elsewhere shares no end with it, and its trial
    // fails): only those that joined there are tried, in the same order, an untouched one
    // joined as planned there.
    const uint32_t n = f->kindBits >> 2;
    const bool lineMode = mPolylines.segmentMark(f->indexBegin / 2);
    bool loaded = false;
    const auto joins = [&](ArcFeature* g) {
        // Both untouched: the trial would give the first trials' plan again.
        if (n != 0 && (g->kindBits >> 2) != 0) {
            const JoinPlan* plan = mTrials.firstJoinPlan(n, g);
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
    if (n != 0 && mChangedEnd[mPolylines.firstVertex(f)] == 0 && mChangedEnd[mPolylines.lastVertex(f)] == 0) {
        const auto joiners = mTrials.firstJoiners(n);
        for (const FirstJoin* j = joiners.first; j != joiners.second; ++j) {
            if (PolylineArrays::isHead(j->head) && joins(j->head)) return true;
        }
        return false;
    }
    return anyCandidate(f, joins);
}

// Fills fit with f's polyline in the mode.
inline void PolylineJoiner::loadPolyline(const ArcFeature* head, bool lineMode, FittingSystem& fit) const {
    fit.reset();
    for (const ArcFeature* f = head; f != nullptr; f = f->next) {
        for (uint32_t s = f->indexBegin / 2; s < f->indexEnd / 2; ++s)
            addSegmentIn(mPolylines, fit, s, false, false, !lineMode);
    }
}

inline bool PolylineJoiner::tryJoin(ArcFeature* f, ArcFeature* g, bool lineMode) {
    JoinPlan plan;
    if (!planJoin(LiveView{mPolylines}, f, g, lineMode, mFit, mScratchSegments, plan, mTrial)) return false;
    applyJoin(f, g, lineMode, plan);
    return true;
}

inline void PolylineJoiner::applyJoin(ArcFeature* f, ArcFeature* g, bool lineMode, const JoinPlan& plan) {
    const bool reverseG = plan.reverseG, atFront = plan.atFront;
    const size_t accepted = plan.accepted;
    touch(f);
    touch(g);

    uint32_t* indices = mPolylines.indices.data();
    std::vector<bool>* marks = mPolylines.marked ? &mPolylines.marks : nullptr;
    std::vector<unsigned char>* flags = mPolylines.withFlags ? &mPolylines.flags : nullptr;
    if (atFront) f->reverseIndexBuffer(indices, marks, flags);
    if (reverseG) g->reverseIndexBuffer(indices, marks, flags);

    // Split g after the accepted part.
    ArcFeature* remainder = nullptr;
    size_t left = accepted;
    for (ArcFeature* h = g; h != nullptr && left > 0; h = h->next) {
        const uint32_t n = PolylineArrays::segmentCountOf(*h);
        if (n <= left) {
            left -= n;
            if (left == 0 && h->next != nullptr) {
                remainder = h->next;
                h->next = nullptr;
                remainder->previous = nullptr;
            }
        } else {
            ArcFeature* piece =
                mPolylines.addSplit(plainFeature(h->indexBegin, h->indexBegin + 2 * uint32_t(left)));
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
    ArcFeature* fLast = PolylineArrays::lastOf(f);
    fLast->next = g;
    g->previous = fLast;
    const uint32_t kind = lineMode ? ArcFeature::kLine : ArcFeature::kArc;
    for (ArcFeature* h = f; h != nullptr; h = h->next) h->kindBits = (h->kindBits & ~kKindMask) | kind;
    if (atFront) mFirstMap.add(mPolylines.firstVertex(f), f);
    mLastMap.add(mPolylines.lastVertex(f), f);
    if (remainder != nullptr) {
        if (PolylineArrays::polylineSegments(remainder) < 2) {
            for (ArcFeature* h = remainder; h != nullptr; h = h->next) h->kindBits &= ~kKindMask;
        }
        mFirstMap.add(mPolylines.firstVertex(remainder), remainder);
        mLastMap.add(mPolylines.lastVertex(remainder), remainder);
    }
    if (!mChangedEnd.empty()) {
        markChangedEnds(f);
        if (remainder != nullptr) markChangedEnds(remainder);
    }
}

inline void PolylineJoiner::markChangedEnds(ArcFeature* head) {
    mChangedEnd[mPolylines.firstVertex(head)] = 1;
    mChangedEnd[mPolylines.lastVertex(head)] = 1;
}

}  // namespace polylines
#pragma GCC visibility pop
}  // namespace ctr
