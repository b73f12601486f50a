/*
 * Runs qhull over a packed array of doubles and turns the hull into either a flat float array or a
 * mesh whose facets share no vertices. The public functions only choose the dimension for two
 * templates, computeHullVertices and computeHullGeometry. Both empty the error text, reject an
 * empty set, build a local Qhull object and turn a QhullError into false plus text. The vertex
 * route asks the caller's callback for memory once the count is known. The mesh route fills new
 * buffers, hands them over at the very end, and caches the centroid in the point set.
 */
#include "kxHullUtils.h"

#include <libqhullcpp/Qhull.h>
#include <libqhullcpp/QhullError.h>
#include <libqhullcpp/QhullFacet.h>
#include <libqhullcpp/QhullFacetList.h>
#include <libqhullcpp/QhullPoint.h>
#include <libqhullcpp/QhullVertex.h>
#include <libqhullcpp/QhullVertexSet.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "wm4/Wm4Math.h"
#include "wm4/Wm4Vector2.h"
#include "wm4/Wm4Vector3.h"

KX_DEFINE_LIBRARY_VERSION(kxHull::Version, 3, 0, 0, 1297, "3d96f40405c8d0b4", 2026, 2)

namespace kxHullUtils {

namespace {

void appendError(std::string& text, const std::string& message) {
    if (!text.empty()) {
        text += "\n";
    }
    text += message;
}

bool isFinite(float value) { return std::isfinite(value); }

// The set must not be empty, because front() on an empty vector is undefined; both callers reject
// n == 0 first.
template <int D>
const double* coordinatesOf(const PointSet<D>& pointSet) {
    // qhull steps through the vector as plain doubles, so a point may carry no padding: 16 bytes
    // in 2D, 24 in 3D.
    static_assert(sizeof(typename PointSet<D>::Point) == D * sizeof(double), "points must be packed");
    return pointSet.points.front().data();
}

// qhull takes the point count as int.
template <int D>
bool countFitsQhull(const PointSet<D>& pointSet, std::string& error) {
    // Dividing by D keeps D * n within int as well as n itself, so the 3D limit is 715827882
    // points. The narrowing cast in runQhull relies on this check.
    if (pointSet.points.size() > static_cast<size_t>(std::numeric_limits<int>::max() / D)) {
        appendError(error,
                    "PointSet holds too many points for qhull: " + std::to_string(pointSet.points.size()));
        return false;
    }
    return true;
}

void runQhull(orgQhull::Qhull& qhull, int dimension, const double* coordinates, size_t count,
              const char* command, std::string& error) {
    // With no streams attached, qhull keeps its text in the object, where hasQhullMessage can find
    // it after the run.
    qhull.qh()->setErrorStream(nullptr);
    qhull.qh()->setOutputStream(nullptr);
    qhull.runQhull("", dimension, static_cast<int>(count), coordinates, command);
    // A message does not decide the result here. A failed run throws QhullError out of this
    // function, and the callers' catch blocks turn that into false.
    if (qhull.hasQhullMessage()) {
        appendError(error, "QHull message : " + qhull.qhullMessage());
        qhull.clearQhullMessage();
    }
}

// Asks the callback for D * count floats; false with the message when it refuses or sizes wrongly.
template <int D>
float* requestBuffer(ResultCallback& callback, uint64_t count, std::string& error) {
    float* begin = nullptr;
    float* end = nullptr;
    if (!callback(count, begin, end)) {
        appendError(error, "Result callback returns an error");
        return nullptr;
    }
    // The order of tests matters: a negative distance cast to uint64_t would become a huge number,
    // so end < begin is ruled out first. For 8 points in 3D the two pointers must lie exactly 24
    // floats apart.
    if (begin == nullptr || end < begin || static_cast<uint64_t>(end - begin) != D * count) {
        appendError(error, "Invalid size for result buffer");
        return nullptr;
    }
    return begin;
}

template <int D>
bool computeHullVertices(const PointSet<D>& pointSet, ResultCallback callback, std::string& error,
                         bool joggle) {
    error.clear();
    const size_t n = pointSet.points.size();
    if (n == 0) {
        appendError(error, "PointSet is empty");
        return false;
    }
    // A hull with volume (or area in 2D) needs at least D + 1 points, so smaller sets skip qhull
    // and come back in input order, duplicates included. Three 3D points give 9 floats.
    if (n <= static_cast<size_t>(D)) {
        float* out = requestBuffer<D>(callback, n, error);
        if (out == nullptr) {
            return false;
        }
        for (const auto& point : pointSet.points) {
            for (int k = 0; k < D; ++k) {
                *out++ = static_cast<float>(point[static_cast<size_t>(k)]);
            }
        }
        return true;
    }
    if (!countFitsQhull(pointSet, error)) {
        return false;
    }
    try {
        orgQhull::Qhull qhull;
        runQhull(qhull, D, coordinatesOf(pointSet), n, joggle ? "QJ" : "", error);
        // The list is walked twice: the callback must be told the vertex count before there is any
        // memory to copy into.
        const orgQhull::QhullVertexList vertices = qhull.vertexList();
        uint64_t count = 0;
        for (auto it = vertices.begin(); it != vertices.end(); ++it) {
            ++count;
        }
        if (count == 0) {
            appendError(error, "Resulting convexhull is empty");
            return false;
        }
        float* out = requestBuffer<D>(callback, count, error);
        if (out == nullptr) {
            return false;
        }
        for (auto it = vertices.begin(); it != vertices.end(); ++it) {
            const double* coordinates = (*it).point().coordinates();
            for (int k = 0; k < D; ++k) {
                *out = static_cast<float>(coordinates[k]);
                // The test follows the cast because a finite double can still leave the float
                // range: 1e39 becomes infinity.
                if (!isFinite(*out)) {
                    // Assignment, not appendError: this message replaces any qhull text gathered
                    // earlier. Coordinates copied before the bad one stay in the caller's array.
                    error = "Resulting convexhull contains invalid number";
                    return false;
                }
                ++out;
            }
        }
        return true;
    } catch (const orgQhull::QhullError& e) {
        appendError(error, std::string("Fail to compute convexhull : ") + e.what());
        return false;
    }
}

// Finds a channel by byte arithmetic, since vertices are interleaved. With a vertex size of 24 and
// an offset of 12, vertex 4 starts its channel at byte 4 * 24 + 12 = 108.
float* channel(kx::kxVertexBuffer& buffer, int vertex, int offset) {
    return reinterpret_cast<float*>(buffer.GetData() + static_cast<size_t>(vertex) * buffer.GetVertexSize() +
                                    static_cast<size_t>(offset));
}

// Builds D vertices and D indices per facet. There is no shortcut for small sets as in
// computeHullVertices, so too few points end as a qhull error.
template <int D>
bool computeHullGeometry(PointSet<D>& pointSet, kx::kxPointer<kx::kxVertexBuffer>& vertexBuffer,
                         kx::kxPointer<kx::kxIndexBuffer>& indexBuffer, std::string& error, bool joggle) {
    error.clear();
    const size_t n = pointSet.points.size();
    if (n == 0) {
        appendError(error, "PointSet is empty");
        return false;
    }
    if (!countFitsQhull(pointSet, error)) {
        return false;
    }
    // Qt makes qhull triangulate facets with more than three vertices, such as the square sides of
    // a cube. In 2D a facet is already a segment, so the option is not needed.
    const char* command = D == 3 ? (joggle ? "QJ Qt" : "Qt") : (joggle ? "QJ" : "");
    try {
        orgQhull::Qhull qhull;
        runQhull(qhull, D, coordinatesOf(pointSet), n, command, error);
        const orgQhull::QhullFacetList facets = qhull.facetList();
        size_t facetCount = 0;
        for (auto it = facets.begin(); it != facets.end(); ++it) {
            ++facetCount;
        }
        if (facetCount == 0) {
            appendError(error, "Resulting convexhull is empty");
            return false;
        }
        // Both buffers are sized with D * facetCount as an int, so the product has to fit; 12
        // triangles give a quantity of 36.
        if (facetCount > static_cast<size_t>(std::numeric_limits<int>::max() / D)) {
            appendError(error, "Resulting convexhull has too many facets: " + std::to_string(facetCount));
            return false;
        }
        // The mean covers all input points, interior ones too, not just hull vertices. A centroid
        // already flagged as computed is used without checking it against the points.
        if (!pointSet.centroidComputed) {
            typename PointSet<D>::Point sum{};
            for (const auto& point : pointSet.points) {
                for (int k = 0; k < D; ++k) sum[k] += point[k];
            }
            for (int k = 0; k < D; ++k) pointSet.centroid[k] = sum[k] / static_cast<double>(n);
            pointSet.centroidComputed = true;
        }
        float c[D];
        for (int k = 0; k < D; ++k) c[k] = static_cast<float>(pointSet.centroid[k]);

        kx::kxAttributes attributes;
        attributes.SetPositionChannels(D);
        attributes.SetNormalChannels(D);
        const int quantity = static_cast<int>(D * facetCount);
        // Local pointers own the buffers while they are filled, so a return from the loop below
        // leaves the caller's pointers alone.
        kx::kxPointer<kx::kxVertexBuffer> vb = new kx::kxVertexBuffer(attributes, quantity);
        kx::kxPointer<kx::kxIndexBuffer> ib = new kx::kxIndexBuffer(quantity, kx::kxIndexBuffer::IBT_32BIT);
        const int positionOffset = attributes.GetPositionOffset();
        const int normalOffset = attributes.GetNormalOffset();
        uint32_t* indices = ib->GetData();

        int b = 0;
        for (auto it = facets.begin(); it != facets.end(); ++it, b += D) {
            const orgQhull::QhullFacet facet = *it;
            if (facet.qh() == nullptr || facet.dimension() != D) {
                appendError(error, "Unexpected facet dim");
                return false;
            }
            // Vertices are not shared, so indices start as the identity: the third triangle (b =
            // 6) gets 6, 7, 8.
            for (int j = 0; j < D; ++j) indices[b + j] = static_cast<uint32_t>(b + j);
            const orgQhull::QhullVertexSet vertexSet = facet.vertices();
            // The array p and the slots reserved per facet hold exactly D vertices, so another
            // count must stop here before the copy loop writes past them.
            if (vertexSet.count() != D) {
                appendError(error, "Unexpected vertex count for facet");
                return false;
            }
            float p[D][D];
            int j = 0;
            for (auto v = vertexSet.begin(); v != vertexSet.end(); ++v, ++j) {
                const double* coordinates = (*v).point().coordinates();
                float* position = channel(*vb, b + j, positionOffset);
                for (int k = 0; k < D; ++k) {
                    p[j][k] = static_cast<float>(coordinates[k]);
                    position[k] = p[j][k];
                }
            }
            float normal[D] = {};
            // An ordinary if, so both branches compile for both dimensions. D - 1 stands for index
            // 2, which it equals whenever this branch runs.
            if (D == 3) {
                const Wm4::Vector3<float> p0(p[0][0], p[0][1], p[0][2]);
                const Wm4::Vector3<float> p1(p[1][0], p[1][1], p[1][2]);
                const Wm4::Vector3<float> p2(p[D - 1][0], p[D - 1][1], p[D - 1][D - 1]);
                const Wm4::Vector3<float> cross = (p1 - p0).Cross(p2 - p0);
                const float length = cross.Length();
                const float inverse = length != 0.0f ? 1.0f / length : 0.0f;
                // A tiny length can overflow its inverse: 1e-39 gives infinity. Such a facet, like
                // one of zero area, keeps a zero normal and its initial index order.
                if (length != 0.0f && isFinite(inverse)) {
                    Wm4::Vector3<float> unit = cross * inverse;
                    const Wm4::Vector3<float> toCentroid(c[0] - p0.X(), c[1] - p0.Y(), c[D - 1] - p0.Z());
                    // A positive dot product means the normal faces the centroid, so it is negated
                    // and two indices are swapped to keep the winding in step. For (0,0,0),
                    // (1,0,0), (0,1,0) and centroid (0.5,0.5,0.5), the normal (0,0,1) gives 0.5,
                    // so it becomes (0,0,-1) with indices 1, 0, 2.
                    if (toCentroid.Dot(unit) > 0.0f) {
                        indices[b] = static_cast<uint32_t>(b + 1);
                        indices[b + 1] = static_cast<uint32_t>(b);
                        unit = -unit;
                    }
                    normal[0] = unit.X();
                    normal[1] = unit.Y();
                    normal[D - 1] = unit.Z();
                }
            } else {
                const Wm4::Vector2<float> d(p[0][0] - p[1][0], p[0][1] - p[1][1]);
                const float length = d.Length();
                if (length > Wm4::Math<float>::ZERO_TOLERANCE) {
                    const Wm4::Vector2<float> e = d * (1.0f / length);
                    // Rotates the segment direction by a quarter turn. From (2,0) to (0,0), e is
                    // (1,0) and out is (0,1); a centroid at (1,0.5) gives 0.5, so out flips to
                    // (0,-1). The segment's indices keep their order.
                    Wm4::Vector2<float> out(-e.Y(), e.X());
                    const Wm4::Vector2<float> toCentroid(c[0] - p[0][0], c[1] - p[0][1]);
                    if (toCentroid.Dot(out) > 0.0f) {
                        out = Wm4::Vector2<float>(e.Y(), -e.X());
                    }
                    normal[0] = out.X();
                    normal[1] = out.Y();
                }
            }
            // All corners get the facet's one normal, which is why neighbouring facets cannot
            // share vertices.
            for (int v = 0; v < D; ++v) {
                float* target = channel(*vb, b + v, normalOffset);
                for (int k = 0; k < D; ++k) target[k] = normal[k];
            }
        }
        vertexBuffer = vb;
        indexBuffer = ib;
        return true;
    } catch (const orgQhull::QhullError& e) {
        appendError(error, std::string("Fail to compute convexhull : ") + e.what());
        return false;
    }
}

}  // namespace

bool ComputeConvexHull2D(const PointSet2D& pointSet, ResultCallback callback, std::string& error,
                         bool joggle) {
    return computeHullVertices<2>(pointSet, std::move(callback), error, joggle);
}

bool ComputeConvexHull3D(const PointSet3D& pointSet, ResultCallback callback, std::string& error,
                         bool joggle) {
    return computeHullVertices<3>(pointSet, std::move(callback), error, joggle);
}

bool ComputeConvexHullGeometry2D(PointSet2D& pointSet, kx::kxPointer<kx::kxVertexBuffer>& vertexBuffer,
                                 kx::kxPointer<kx::kxIndexBuffer>& indexBuffer, std::string& error,
                                 bool joggle) {
    return computeHullGeometry<2>(pointSet, vertexBuffer, indexBuffer, error, joggle);
}

bool ComputeConvexHullGeometry3D(PointSet3D& pointSet, kx::kxPointer<kx::kxVertexBuffer>& vertexBuffer,
                                 kx::kxPointer<kx::kxIndexBuffer>& indexBuffer, std::string& error,
                                 bool joggle) {
    return computeHullGeometry<3>(pointSet, vertexBuffer, indexBuffer, error, joggle);
}

}  // namespace kxHullUtils
