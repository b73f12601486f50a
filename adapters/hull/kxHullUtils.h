#pragma once
// libkxHull: convex hulls of 2D and 3D point sets with qhull.
//
// Two kinds of operation, each for dimension 2 and 3:
//   ComputeConvexHull2D/3D          the hull's vertices, in qhull's vertex order, as floats written
//                                   into an array the caller's result callback supplies;
//   ComputeConvexHullGeometry2D/3D  the hull as a mesh: D vertices per facet (not shared), D
//                                   position and D normal float channels, one normal per facet
//                                   pointing away from the point set's centroid, a 32-bit index
//                                   buffer of triangles (3D) or segments (2D).
// All return true on success and false with the reason in `error`, which they empty first; messages
// are joined by "\n". joggle adds qhull's "QJ" option (flat or degenerate input then succeeds).
// No global state: calls on different point sets may run at once; a geometry call writes the set's
// centroid, so one set must not be used by two geometry calls at the same time.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSystem/kxLibraryVersion.h"

namespace kxHull {
KX_DECLARE_LIBRARY_VERSION(Version);
}  // namespace kxHull

namespace kxHullUtils {

template <int D>
class PointSet {
    static_assert(D == 2 || D == 3, "2D or 3D point sets");

public:
    using Point = std::array<double, D>;

    void addPoint(const Point& point) {
        points.push_back(point);
        centroidComputed = false;
    }
    void clear() {
        points.clear();
        centroidComputed = false;
    }
    size_t size() const { return points.size(); }

    // D doubles per point, one contiguous array that qhull reads in place.
    std::vector<Point> points;
    // Mean of points; valid while centroidComputed. Geometry operations compute it when the flag is
    // clear; whoever changes points directly clears the flag.
    Point centroid{};
    bool centroidComputed = false;
};

using PointSet2D = PointSet<2>;
using PointSet3D = PointSet<3>;

// Called with the number of hull points n and two null pointers; sets them to a writable array of
// exactly D * n floats and to the float past its end, and returns true to let the operation write.
using ResultCallback = std::function<bool(uint64_t count, float*& begin, float*& end)>;

bool ComputeConvexHull2D(const PointSet2D& pointSet, ResultCallback callback, std::string& error,
                         bool joggle);
bool ComputeConvexHull3D(const PointSet3D& pointSet, ResultCallback callback, std::string& error,
                         bool joggle);

// On success the out-pointers hold the new buffers (the caller holds their only reference); on
// failure they are left as they were.
bool ComputeConvexHullGeometry2D(PointSet2D& pointSet, kx::kxPointer<kx::kxVertexBuffer>& vertexBuffer,
                                 kx::kxPointer<kx::kxIndexBuffer>& indexBuffer, std::string& error,
                                 bool joggle);
bool ComputeConvexHullGeometry3D(PointSet3D& pointSet, kx::kxPointer<kx::kxVertexBuffer>& vertexBuffer,
                                 kx::kxPointer<kx::kxIndexBuffer>& indexBuffer, std::string& error,
                                 bool joggle);

}  // namespace kxHullUtils
