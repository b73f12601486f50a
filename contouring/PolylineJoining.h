#pragma once
// Polylines step 4: the joining at shared end points. In polyline order, each head f tries in turn
// the heads g that end where it ends (its candidates): g joins when a copy of f's fitting system takes
// g's segments as one line or arc (planJoin), and f then tries again (PolylineJoining.cpp). On a pool
// with enough features, the first trials (PolylineFirstTrials.cpp) run ahead of the joining: every
// feature's trials against the candidates it has before any join, on the polylines as they were
// then; the joining takes their plans while both polylines are untouched.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "PolylineBuilding.h"
#include "PolylineEndpointIndex.h"

namespace ctr {
#pragma GCC visibility push(hidden)
namespace polylines {

constexpr size_t kTrialChunk = 4096;  // features whose first trials one job runs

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

// Whether polylines of these kinds may join: an arc and a line never do.
inline bool kindsMayJoin(uint32_t fKind, uint32_t gKind) {
    return !((fKind == ArcFeature::kArc && gKind == ArcFeature::kLine) ||
             (fKind == ArcFeature::kLine && gKind == ArcFeature::kArc));
}

// The polylines as the joining changes them, for planJoin.
struct LiveView {
    using Ref = ArcFeature*;
    const PolylineArrays& polylines;
    uint32_t first(Ref f) const { return polylines.firstVertex(f); }
    uint32_t last(Ref f) const { return polylines.lastVertex(f); }
    uint32_t kindBits(Ref f) const { return f->kindBits; }
    uint32_t indexBegin(Ref f) const { return f->indexBegin; }
    void segments(Ref g, bool reversed, std::vector<uint32_t>& out) const {
        PolylineArrays::polylineSegmentsOf(g, reversed, out);
    }
    const Wm4::Vector3<float>& point(uint32_t indexPosition) const { return polylines.point(indexPosition); }
};

// Whether g joins f, fit holding f's polyline in the mode; reads the polylines only, through view.
// The trial runs on trial, a copy of fit given donor (see FittingSystem). refused (may be null) is set
// when the trial's first segment is refused at once. Static: each file's one instance inlines where
// it is called.
template <class View>
static bool planJoin(const View& view, typename View::Ref f, typename View::Ref g, bool lineMode,
                     const FittingSystem& fit, std::vector<uint32_t>& segments, JoinPlan& plan,
                     FittingSystem& trial, const FittingSystem* donor = nullptr, bool* refused = nullptr) {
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

// The polylines before any join, by feature number - 1: then every polyline is one feature. The
// first trials' copy, which they read while the joining changes the live polylines.
struct FrozenPolylines {
    // A feature before any join.
    struct Feature {
        uint32_t indexBegin, indexEnd, kindBits;
    };

    FrozenPolylines(const kx::kxVertexBuffer& vertexBuffer, bool markedMode)
        : vertices(vertexBuffer), marked(markedMode) {}

    const kx::kxVertexBuffer& vertices;  // the live polylines'
    const bool marked;                   // the live polylines'
    std::vector<Unset<Feature>> features;
    EndVertices firsts, lasts;             // their end vertices
    std::vector<Unset<uint32_t>> indices;  // the live indices
    std::vector<bool> marks;               // the live marks (marked mode)
    EndpointIndex::Frozen firstMap, lastMap;
};

// The frozen polylines for planJoin.
struct FrozenView {
    using Ref = uint32_t;
    const FrozenPolylines& frozen;
    uint32_t first(Ref k) const { return frozen.firsts[k]; }
    uint32_t last(Ref k) const { return frozen.lasts[k]; }
    uint32_t kindBits(Ref k) const { return frozen.features[k].value.kindBits; }
    uint32_t indexBegin(Ref k) const { return frozen.features[k].value.indexBegin; }
    uint32_t segmentCount(Ref k) const {
        const FrozenPolylines::Feature& f = frozen.features[k].value;
        return (f.indexEnd - f.indexBegin) / 2;
    }
    bool isHead(Ref k) const { return frozen.features[k].value.indexEnd != 0; }
    bool mark(Ref k) const { return frozen.marked && frozen.marks[indexBegin(k) / 2]; }
    void segments(Ref g, bool reversed, std::vector<uint32_t>& out) const {
        out.clear();
        const FrozenPolylines::Feature& f = frozen.features[g].value;
        for (uint32_t s = f.indexBegin / 2; s < f.indexEnd / 2; ++s) out.push_back(s);
        if (reversed) std::reverse(out.begin(), out.end());
    }
    const Wm4::Vector3<float>& point(uint32_t indexPosition) const {
        return frozen.vertices.Position3(int(frozen.indices[indexPosition]));
    }
};

// The first trials, on the polylines before any join: then every polyline is one feature, numbered
// 1, 2, ... in list order (kindBits 2-31) and kept as it is (the frozen copy) while the joining
// changes the live ones. The joins found are handed to the joining by feature number. The trials
// and merges of chunks of kTrialChunk features are jobs of the joining's Map; a failed job ends every
// wait of the others, and its failure is rethrown on the calling thread.
class FirstTrials {
public:
    explicit FirstTrials(PolylineArrays& polylines)
        : mPolylines(polylines), mFrozen(polylines.vertices, polylines.marked) {}

    // The features (count of them) in order numbered and frozen, with the segments' indices and
    // marks, and the two endpoint indexes as the serial adds make them: the end vertices taken by
    // feature ranges, then each index filled by vertex-range jobs (room kept for the entries joins
    // add, about two per join), then its rows copied. Then the chunks, none tried yet.
    void prepare(size_t count, EndpointIndex& firstMap, EndpointIndex& lastMap);
    size_t chunkCount() const { return mChunkCount; }
    bool started() const { return mChunks != nullptr; }

    // Runs the first trials of chunk c: every feature's trials against the candidates it has before
    // any join, independent of each other. setTried follows, also when they failed.
    void runTrials(size_t c);
    void setTried(size_t c) { mChunks[c].tried.store(true, std::memory_order_release); }
    // Merges into chunk c's own joins, in trial order, those its features' trials found in lower
    // chunks, and indexes them; once every chunk up to c has tried (none adds to its lower then).
    void mergeTrials(size_t c);
    void setMerged(size_t c) { mChunks[c].merged.store(true, std::memory_order_release); }
    // Waits until chunk c is merged; false when a job failed.
    bool awaitMerged(size_t c) const { return awaitFlag(mChunks[c].merged); }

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
    bool failed() const { return mJoinFailed.load(std::memory_order_acquire); }
    void rethrowFailure() const {
        if (mJoinFailure) std::rethrow_exception(mJoinFailure);
    }

    // The memory of the frozen copy.
    void addRegions(std::vector<kxPageRegion>& regions);

private:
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

    void mergeLowerJoins(std::vector<NumberedJoin>& own, std::vector<NumberedJoin>& found, uint32_t first,
                         uint32_t last) const;
    // Waits until flag is set, or a job of the joining failed; false when one did (its failure is
    // kept before its flag is set).
    bool awaitFlag(const std::atomic<bool>& flag) const {
        for (unsigned spins = 0; !flag.load(std::memory_order_acquire); ++spins) {
            if (mJoinFailed.load(std::memory_order_acquire)) return false;
            if (spins > 64) std::this_thread::yield();
        }
        return !mJoinFailed.load(std::memory_order_acquire);
    }

    PolylineArrays& mPolylines;
    size_t mCount = 0;      // the features numbered
    FeatureRefs mFeatures;  // the live features by number - 1
    FrozenPolylines mFrozen;
    std::unique_ptr<TrialChunk[]> mChunks;  // per kTrialChunk features
    size_t mChunkCount = 0;
    std::atomic<bool> mJoinFailed{false};  // a job of the joining failed
    std::mutex mJoinFailureMutex;          // guards mJoinFailure
    std::exception_ptr mJoinFailure;       // the first failure of the joining's jobs
};

// Joins the polylines of polylines.main in order (PolylineJoining.cpp).
class PolylineJoiner {
public:
    explicit PolylineJoiner(PolylineArrays& polylines) : mPolylines(polylines), mTrials(polylines) {}

    // Every polyline joined in order, each as long as a join succeeds. On a pool, with enough
    // features, along with the first trials, while a job sizes outFeatures for about as many
    // features as there are now from outputBase on (its pages are first touched there).
    void join(std::vector<ArcFeature>& outFeatures, size_t outputBase);

    // The memory of the endpoint indexes and the first trials.
    void addRegions(std::vector<kxPageRegion>& regions);

private:
    void joinInOrder();
    bool examinable(ArcFeature* f) const;
    // fn(g) for f's candidates in trial order (heads at its end vertices that may join it), until it
    // returns true; whether it did. fn changes the polylines only when it returns true: the heads
    // may be read before fn meets them.
    template <class Fn>
    bool anyCandidate(ArcFeature* f, const Fn& fn) const;
    bool examine(ArcFeature* f);
    void loadPolyline(const ArcFeature* head, bool lineMode, FittingSystem& fit) const;
    bool tryJoin(ArcFeature* f, ArcFeature* g, bool lineMode);
    void applyJoin(ArcFeature* f, ArcFeature* g, bool lineMode, const JoinPlan& plan);
    void markChangedEnds(ArcFeature* head);

    PolylineArrays& mPolylines;
    EndpointIndex mFirstMap;                 // first vertex -> polyline head
    EndpointIndex mLastMap;                  // last vertex -> polyline head
    FittingSystem mFit;                      // loaded with f before its trials
    FittingSystem mTrial;                    // tryJoin's trial
    std::vector<uint32_t> mScratchSegments;  // tryJoin's segments of g
    std::vector<uint8_t> mChangedEnd;  // per vertex, after first trials: a head changed by a join ends there
    FirstTrials mTrials;               // started on a pool with enough features
};

}  // namespace polylines
#pragma GCC visibility pop
}  // namespace ctr
