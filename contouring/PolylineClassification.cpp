// Polylines step 3: the classification passes. Each polyline is split where its marks change, then
// its first run of segments that fits one line (marked segments) or one arc of at least
// kMinArcAngle becomes a feature of its kind; what precedes it stays, what follows it is tried in the
// next pass.

#include <algorithm>
#include <memory>

#include "PolylineBuilding.h"

namespace ctr {
#pragma GCC visibility push(hidden)
namespace polylines {

namespace {

class Classifier {
public:
    explicit Classifier(PolylineArrays& polylines) : mPolylines(polylines) {}

    void classify() {
        FeatureVector* work = mPolylines.main.front().get();
        for (;;) {
            std::unique_ptr<FeatureVector> tail(new FeatureVector()), next(new FeatureVector()),
                middle(new FeatureVector());
            tail->reserve(work->size());
            next->reserve(work->size());
            middle->reserve(work->size());
            for (size_t i = 0; i < work->size(); ++i) {
                classifyFeature(*work, i, *tail, *next, *middle);
            }
            mPolylines.main.push_back(std::move(tail));
            mPolylines.second.push_back(std::move(middle));
            if (next->empty()) break;
            mPolylines.main.push_back(std::move(next));
            work = mPolylines.main.back().get();
        }
    }

private:
    bool addSegment(FittingSystem& fit, uint32_t segment, bool reversed, bool atFront, bool forCircle) const {
        return addSegmentIn(mPolylines, fit, segment, reversed, atFront, forCircle);
    }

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
            if (mPolylines.marked) {
                const bool firstMark = mPolylines.marks[f.indexBegin / 2];
                for (uint32_t s = f.indexBegin / 2 + 1; s < f.indexEnd / 2; ++s) {
                    if (mPolylines.marks[s] != firstMark) {
                        next.push_back(plainFeature(2 * s, f.indexEnd));
                        f.indexEnd = 2 * s;
                        break;
                    }
                }
            }
            if (PolylineArrays::segmentCountOf(f) < 2) {
                mPolylines.clearMarks(f);
                return;
            }
            const bool lineMode = mPolylines.segmentMark(f.indexBegin / 2);
            uint32_t r = 0, q = 0;
            if (!findRun(f, lineMode, r, q)) {
                if (!lineMode) return;
                mPolylines.clearMarks(f);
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
            mPolylines.clearMarks(f);
        }
    }

    PolylineArrays& mPolylines;
    FittingSystem mFit;  // reset for every run tried
};

}  // namespace

void classifyPolylines(PolylineArrays& polylines) { Classifier(polylines).classify(); }

}  // namespace polylines
#pragma GCC visibility pop
}  // namespace ctr
