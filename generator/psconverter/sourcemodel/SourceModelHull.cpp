#include <algorithm>
#include <cmath>

#include "base/kxPointDeduplication.h"
#include "generator/psconverter/sourcemodel/SourceModelStages.h"
#include "kxHullUtils.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSystem/kxSystemUtils.h"

namespace zq {

namespace {

using Point = kxHullUtils::PointSet3D::Point;

double dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Point minus(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

Point cross(const Point& a, const Point& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Removes the points lying well inside the octahedron spanned by the six points of least and
// greatest coordinate on each axis (split into eight tetrahedra around their centre): none of them
// can be a hull vertex, so the hull of the others is the same hull. The margin keeps every point
// that a joggled hull could still pick.
void dropInteriorPoints(std::vector<Point>& points) {
    if (points.size() < 64) return;
    size_t low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
    for (size_t i = 1; i < points.size(); ++i) {
        for (int c = 0; c < 3; ++c) {
            if (points[i][c] < points[low[c]][c]) low[c] = i;
            if (points[i][c] > points[high[c]][c]) high[c] = i;
        }
    }
    double extent = 0.0;
    Point centre{};
    for (int c = 0; c < 3; ++c) {
        extent = std::max(extent, points[high[c]][c] - points[low[c]][c]);
        for (int k = 0; k < 3; ++k) centre[k] += (points[low[c]][k] + points[high[c]][k]) / 6.0;
    }
    if (!(extent > 0.0) || !std::isfinite(extent)) return;
    // Tetrahedron of octant (bit c set: the greatest point on axis c): four inward planes.
    struct Plane {
        Point normal;
        double offset;  // inside: dot(normal, p) > offset
    };
    Plane planes[8][4];
    bool usable[8];
    for (int octant = 0; octant < 8; ++octant) {
        const Point corner[4] = {centre, points[(octant & 1) ? high[0] : low[0]],
                                 points[(octant & 2) ? high[1] : low[1]],
                                 points[(octant & 4) ? high[2] : low[2]]};
        const double volume =
            dot(cross(minus(corner[1], corner[0]), minus(corner[2], corner[0])), minus(corner[3], corner[0]));
        usable[octant] = std::abs(volume) > 1e-9 * extent * extent * extent;
        for (int f = 0; f < 4 && usable[octant]; ++f) {
            const Point& a = corner[(f + 1) % 4];
            const Point& b = corner[(f + 2) % 4];
            const Point& c = corner[(f + 3) % 4];
            Point n = cross(minus(b, a), minus(c, a));
            const double length = std::sqrt(dot(n, n));
            if (!(length > 0.0)) {
                usable[octant] = false;
                break;
            }
            if (dot(n, minus(corner[f], a)) < 0.0) n = {-n[0], -n[1], -n[2]};
            planes[octant][f] = Plane{n, dot(n, a) + 1e-6 * extent * length};
        }
    }
    size_t kept = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const Point& p = points[i];
        const int octant =
            (p[0] > centre[0] ? 1 : 0) | (p[1] > centre[1] ? 2 : 0) | (p[2] > centre[2] ? 4 : 0);
        bool inside = usable[octant];
        for (int f = 0; f < 4 && inside; ++f)
            inside = dot(planes[octant][f].normal, p) > planes[octant][f].offset;
        if (!inside) points[kept++] = p;
    }
    points.resize(kept);
}

bool hullOf(const kxHullUtils::PointSet3D& points, std::vector<float>& hull, std::string& error) {
    return kxHullUtils::ComputeConvexHull3D(
        points,
        [&hull](uint64_t count, float*& begin, float*& end) {
            hull.assign(size_t(count) * 3, 0.0f);
            begin = hull.data();
            end = hull.data() + hull.size();
            return true;
        },
        error, true);
}

}  // namespace

bool computeSourceModelHull(kx::kxNode& merged, PsConverterBlob& blob,
                            kx::kxVariant::kxVariantMapImpl& statistics, int64_t& stageStart,
                            std::string& error) {
    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, &merged, false);
    kxHullUtils::PointSet3D points;
    for (kx::kxTriMesh* mesh : meshes) {
        const kx::kxVertexBuffer* vertices = mesh->getVBuffer();
        if (vertices == nullptr || vertices->GetAttributes().GetPositionChannels() != 3 ||
            vertices->GetData() == nullptr) {
            continue;
        }
        const kx::kxGenericTransformation<float>& world = mesh->getWorldTransformation();
        const bool identity = world.IsIdentity();
        Wm4::Matrix4<float> h;
        if (!identity) world.GetHomogeneous(h);
        for (int v = 0; v < vertices->GetVertexQuantity(); ++v) {
            const Wm4::Vector3<float>& p = vertices->Position3(v);
            float q[3] = {p[0], p[1], p[2]};
            if (!identity) {
                for (int c = 0; c < 3; ++c) q[c] = p[0] * h(0, c) + p[1] * h(1, c) + p[2] * h(2, c) + h(3, c);
            }
            points.addPoint({double(q[0]), double(q[1]), double(q[2])});
        }
    }
    const uint64_t N = points.size();
    uint64_t removed = 0;
    kx::removeDuplicatePoints(points.points, &removed);
    points.centroidComputed = false;
    // No point: 0 rather than 0/0.
    statistics.editAsType<double>("blob convex hull input removed point (%)", 0.0) +=
        N == 0 ? 0.0 : double(float(removed) / float(N));
    int64_t now = kx::kxSystemUtils::GetTimeBaseMs();
    statistics.editAsType<int64_t>("7-a convex hull input cleanup (ms)", 0) += now - stageStart;
    stageStart = now;

    std::vector<float> hull;
    std::string hullError;
    dropInteriorPoints(points.points);
    const bool done = hullOf(points, hull, hullError);
    if (!done) {
        error = "ME_ProcessingError Failed to compute convex hull " + hullError;
        return false;
    }
    const uint64_t H = hull.size() / 3;
    statistics.editAsType<double>("blob convex hull src/output keep ratio (%)", 0.0) +=
        N == 0 ? 0.0 : double(float(H) / float(N));
    for (uint64_t i = 0; i < H; ++i) {
        blob.convexHull.emplace_back(hull[3 * i], hull[3 * i + 1], hull[3 * i + 2]);
    }
    statistics.editAsType<int64_t>("blob convex hull size (B)", 0) += int64_t(12 * H);
    statistics.editAsType<int64_t>("7-b convex hull (ms)", 0) +=
        kx::kxSystemUtils::GetTimeBaseMs() - stageStart;
    return true;
}

}  // namespace zq
