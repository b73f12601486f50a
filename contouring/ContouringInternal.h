#pragma once
// Helpers shared by the contouring sources; not exported.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "DiscreteProjectionSpace.h"
#include "LineSegmentSet.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxVertexBuffer.h"

namespace kx {
class ConcurrentPool;
}

namespace ctr {
namespace impl {

// LineSegmentSet::BuildPolylinesImpl with its parallel steps on pool (the process-wide pool when
// null); a one-thread pool, or a call from inside one of the pool's runs, runs them all on the
// calling thread. The output does not depend on the pool.
bool buildPolylinesOnPool(const kx::kxVertexBuffer& vertexBuffer, const kx::kxIndexBuffer& lines,
                          const std::vector<bool>* mask, std::vector<unsigned char>* flags,
                          kx::kxPointer<kx::kxIndexBuffer>& outLines,
                          std::vector<LineSegmentSet::ArcFeature>& outFeatures, std::vector<bool>& outMarks,
                          kx::ConcurrentPool* pool);

// Direct view of the positions (and normals) of a vertex buffer.
class VertexView {
public:
    explicit VertexView(const kx::kxVertexBuffer& buffer)
        : mData(buffer.GetData()),
          mStride(size_t(buffer.GetVertexSize())),
          mPosition(buffer.GetAttributes().GetPositionOffset()),
          mNormal(buffer.GetAttributes().GetNormalOffset()),
          mCount(uint32_t(buffer.GetVertexQuantity())) {}

    uint32_t count() const { return mCount; }
    const float* position(uint32_t i) const {
        return reinterpret_cast<const float*>(mData + size_t(i) * mStride + size_t(mPosition));
    }
    const float* normal(uint32_t i) const {
        return reinterpret_cast<const float*>(mData + size_t(i) * mStride + size_t(mNormal));
    }

private:
    const unsigned char* mData;
    size_t mStride;
    int mPosition;
    int mNormal;
    uint32_t mCount;
};

// A layout whose positions can be read as three floats.
inline bool hasPositions(const kx::kxVertexBuffer& buffer) {
    return buffer.GetAttributes().GetPositionChannels() >= 3 &&
           buffer.GetAttributes().GetPositionOffset() >= 0;
}

// Normals are read as three floats, so a layout with fewer than three normal channels counts as one
// without normals.
inline bool hasNormals(const kx::kxVertexBuffer& buffer) {
    return buffer.GetAttributes().GetNormalChannels() >= 3 && buffer.GetAttributes().GetNormalOffset() >= 0;
}

// True when the first `count` indices of buffer are 32-bit and below vertexCount.
inline bool indicesBelow(const kx::kxIndexBuffer& buffer, size_t count, uint32_t vertexCount) {
    const uint32_t* indices = buffer.GetData();
    if (count == 0) {
        return true;
    }
    if (indices == nullptr) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        if (indices[i] >= vertexCount) {
            return false;
        }
    }
    return true;
}

// Three-way float comparison usable by sorts: a NaN orders after every number and equal to other
// NaNs, so that the order stays strict and weak whatever the data.
inline int compareForSort(float a, float b) {
    if (a < b) return -1;
    if (a > b) return 1;
    if (a == b) return 0;
    const bool nanA = std::isnan(a), nanB = std::isnan(b);
    if (nanA && nanB) return 0;
    return nanA ? 1 : -1;
}

inline bool samePoint(const float* a, const float* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// Sign of p/q - r/s for q, s > 0 and p, r >= 0, by exact cross-multiplication.
inline int compareFractions(int64_t p, int64_t q, int64_t r, int64_t s) {
    const unsigned __int128 left = (unsigned __int128)uint64_t(p) * uint64_t(s);
    const unsigned __int128 right = (unsigned __int128)uint64_t(r) * uint64_t(q);
    return left < right ? -1 : (left > right ? 1 : 0);
}

// --- Exact rationals of the hidden-line drawing (numerator, denominator > 0) ---------------------

// Sign of a - b; -1 at once for a negative numerator of a (only non-negative values are compared).
inline int compareRationals(int64_t aNumerator, int64_t aDenominator, int64_t bNumerator,
                            int64_t bDenominator) {
    if (aNumerator < 0) {
        return -1;
    }
    const __int128 left = __int128(aNumerator) * bDenominator;
    const __int128 right = __int128(bNumerator) * aDenominator;
    return left < right ? -1 : (left > right ? 1 : 0);
}

// Start of a strictly below the start of b; negative starts are below every other start.
inline bool lowerBoundLess(const RationalInterval& a, const RationalInterval& b) {
    if (a.startNumerator < 0 || b.startNumerator < 0) {
        return a.startNumerator < 0 && b.startNumerator >= 0;
    }
    return compareRationals(a.startNumerator, a.startDenominator, b.startNumerator, b.startDenominator) < 0;
}

// The grid point at the floor of S + t · (E - S) on every axis, t = numerator / denominator in
// [0, 1]. Walking from the end mirrors a negative difference, so the result is a floor both ways and
// the same point whichever end the walk starts from.
inline BakedVertex interpolateGridPoint(const BakedVertex& start, const BakedVertex& end, int64_t numerator,
                                        int64_t denominator) {
    const int32_t s[3] = {start.x, start.y, start.z};
    const int32_t e[3] = {end.x, end.y, end.z};
    int32_t out[3];
    for (int axis = 0; axis < 3; ++axis) {
        const int64_t difference = int64_t(e[axis]) - s[axis];
        if (difference == 0) {
            out[axis] = s[axis];
            continue;
        }
        const int64_t base = difference > 0 ? s[axis] : e[axis];
        const int64_t d = difference > 0 ? difference : -difference;
        const int64_t walked = difference > 0 ? numerator : denominator - numerator;
        int64_t k = int64_t(double(d) * (double(walked) / double(denominator)));
        const __int128 target = __int128(d) * walked;
        while (k < 0 || __int128(k) * denominator < target) {
            ++k;
        }
        while (__int128(k) * denominator > target) {
            --k;
        }
        out[axis] = int32_t(base + k);
    }
    return BakedVertex{out[0], out[1], out[2]};
}

// Hidden intervals sorted by start and merged: an interval absorbs the next while that one starts at
// or before its end (touching intervals join). The sort is stable, so merging a merged list with its
// own intervals again gives it back.
inline void sortAndMerge(std::vector<RationalInterval>& intervals) {
    std::stable_sort(intervals.begin(), intervals.end(), lowerBoundLess);
    size_t kept = 0;
    for (size_t k = 0; k < intervals.size(); ++k) {
        const RationalInterval& next = intervals[k];
        if (kept > 0) {
            RationalInterval& current = intervals[kept - 1];
            if (compareRationals(next.startNumerator, next.startDenominator, current.endNumerator,
                                 current.endDenominator) <= 0) {
                if (compareRationals(next.endNumerator, next.endDenominator, current.endNumerator,
                                     current.endDenominator) > 0) {
                    current.endNumerator = next.endNumerator;
                    current.endDenominator = next.endDenominator;
                }
                continue;
            }
        }
        intervals[kept++] = next;
    }
    intervals.resize(kept);
}

// What shows of [0, 1] beside merged hidden intervals (as sortAndMerge leaves them): the gaps of
// positive length between them, the piece before the first and the one after the last.
inline std::vector<RationalInterval> visiblePieces(const std::vector<RationalInterval>& merged) {
    std::vector<RationalInterval> visible;
    int64_t fromNumerator = 0, fromDenominator = 1;
    for (const RationalInterval& interval : merged) {
        if (compareRationals(interval.startNumerator, interval.startDenominator, fromNumerator,
                             fromDenominator) > 0) {
            visible.push_back(RationalInterval{fromNumerator, fromDenominator, interval.startNumerator,
                                               interval.startDenominator});
        }
        fromNumerator = interval.endNumerator;
        fromDenominator = interval.endDenominator;
    }
    if (compareRationals(fromNumerator, fromDenominator, 1, 1) < 0) {
        visible.push_back(RationalInterval{fromNumerator, fromDenominator, 1, 1});
    }
    return visible;
}

}  // namespace impl
}  // namespace ctr
