#pragma once
// Wild Magic 4's planar convex hull over Wild Magic 5's: the hull of n points as a dimension (0 a
// point, 1 a segment, 2 a polygon), a simplex count and the hull's vertex indices (in counter-
// clockwise boundary order for dimension 2).

#include <Wm5ConvexHull2.h>

#include <memory>

#include "wm4/Wm4Vector2.h"

namespace Wm4 {

// Arithmetic of the predicates; the values are Wild Magic's (QT_REAL is 3).
using Query = Wm5::Query;

template <class Real>
class ConvexHull2 {
public:
    static_assert(sizeof(Vector2<Real>) == sizeof(Wm5::Vector2<Real>), "same layout as Wild Magic 5");

    // vertices must stay valid for the hull's life; with owner set the hull deletes them (new[]).
    ConvexHull2(int numVertices, Vector2<Real>* vertices, Real epsilon, bool owner, Query::Type queryType)
        : mVertices(vertices), mOwner(owner), mHull(numVertices, vertices, epsilon, false, queryType) {}
    ~ConvexHull2() {
        if (mOwner) delete[] mVertices;
    }
    ConvexHull2(const ConvexHull2&) = delete;
    ConvexHull2& operator=(const ConvexHull2&) = delete;

    int GetDimension() const { return mHull.GetDimension(); }
    int GetSimplexQuantity() const { return mHull.GetNumSimplices(); }
    // GetSimplexQuantity() indices for dimension 2; null when there are none.
    const int* GetIndices() const { return mHull.GetIndices(); }

private:
    Vector2<Real>* mVertices;
    bool mOwner;
    Wm5::ConvexHull2<Real> mHull;
};

}  // namespace Wm4
