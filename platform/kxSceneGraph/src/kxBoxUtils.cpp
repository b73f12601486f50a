/*
 * Fits an oriented box around the vertices of several meshes and checks a box's radius against a
 * limit. ComputeOBB gathers the points in double precision, fits a box along the coordinate axes
 * and, depending on the method, a second one along the principal axes of a covariance matrix. The
 * covariance comes from the vertices or from the triangle surfaces, which doesn't depend on how
 * densely a surface is tessellated. The method then decides whether the principal box is taken
 * outright or only when it is clearly smaller.
 */
#include "kxSceneGraph/kxBoxUtils.h"

#include <Wm5EigenDecomposition.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kx {

namespace {

struct P {
    double x, y, z;
};

P sub(const P& a, const P& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P cross(const P& a, const P& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(const P& a, const P& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
P scaled(const P& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
// A zero vector comes back unchanged, which avoids a division by zero.
P normalised(const P& a) {
    const double length = std::sqrt(dot(a, a));
    return length > 0.0 ? scaled(a, 1.0 / length) : a;
}

struct Frame {
    P axes[3];
    P centre;
    double extents[3];
    // Works on half extents, so this is an eighth of the real volume, and halfSurface() an eighth
    // of the real surface. That is enough for comparing boxes: extents 1, 2, 3 give 6 and 11 where
    // the full box has 48 and 88.
    double volume() const { return extents[0] * extents[1] * extents[2]; }
    double halfSurface() const {
        return extents[0] * extents[1] + extents[1] * extents[2] + extents[0] * extents[2];
    }
};

// Extents and centre of the points in the frame's axes.
void fit(Frame& frame, const std::vector<P>& points) {
    // Needs at least one point, or the limits stay infinite; ComputeOBB returns before this when
    // there are none.
    double low[3], high[3];
    for (int a = 0; a < 3; ++a) {
        low[a] = std::numeric_limits<double>::infinity();
        high[a] = -std::numeric_limits<double>::infinity();
    }
    for (const P& p : points) {
        for (int a = 0; a < 3; ++a) {
            const double d = dot(p, frame.axes[a]);
            if (d < low[a]) low[a] = d;
            if (d > high[a]) high[a] = d;
        }
    }
    frame.centre = {0, 0, 0};
    for (int a = 0; a < 3; ++a) {
        frame.extents[a] = (high[a] - low[a]) * 0.5;
        // The middle of each range is a distance along its axis, so the centre is the sum of the
        // three scaled axes. This holds only for orthonormal axes.
        const P along = scaled(frame.axes[a], (high[a] + low[a]) * 0.5);
        frame.centre = {frame.centre.x + along.x, frame.centre.y + along.y, frame.centre.z + along.z};
    }
}

// Principal axes of a covariance matrix (row-major 3×3), largest spread first, right-handed.
void principalAxes(const double covariance[9], P axes[3]) {
    Wm5::EigenDecomposition<double> solver(3);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) solver(r, c) = covariance[3 * r + c];
    }
    solver.Solve(false);  // decreasing eigenvalues
    for (int a = 0; a < 2; ++a) {
        const Wm5::Vector3<double> v = solver.GetEigenvector3(a);
        axes[a] = normalised({v[0], v[1], v[2]});
    }
    // The third axis comes from a cross product and not from the solver, whose signs could give a
    // left-handed set. Recomputing the second axis afterwards removes any remaining tilt against
    // the first.
    axes[2] = normalised(cross(axes[0], axes[1]));
    axes[1] = cross(axes[2], axes[0]);
}

// Covariance of the vertices about their mean.
void vertexCovariance(const std::vector<P>& points, double covariance[9]) {
    P mean{0, 0, 0};
    for (const P& p : points) mean = {mean.x + p.x, mean.y + p.y, mean.z + p.z};
    mean = scaled(mean, 1.0 / double(points.size()));
    // The sums are not divided by the point count: a common factor changes the eigenvalues but not
    // the axes.
    for (int k = 0; k < 9; ++k) covariance[k] = 0.0;
    for (const P& p : points) {
        const P d = sub(p, mean);
        const double v[3] = {d.x, d.y, d.z};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) covariance[3 * r + c] += v[r] * v[c];
        }
    }
}

// Covariance of the triangle surfaces (each triangle a uniform density); false without area.
bool surfaceCovariance(const std::vector<P>& points, const std::vector<uint32_t>& triangles,
                       double covariance[9]) {
    double area = 0.0;
    P mean{0, 0, 0};
    // The second moment's entries, row-major, each summed in its own local so that the sums stay
    // in registers across triangles.
    double s00 = 0, s01 = 0, s02 = 0, s10 = 0, s11 = 0, s12 = 0, s20 = 0, s21 = 0, s22 = 0;
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        const P& a = points[triangles[t]];
        const P& b = points[triangles[t + 1]];
        const P& c = points[triangles[t + 2]];
        const P n = cross(sub(b, a), sub(c, a));
        const double triangleArea = 0.5 * std::sqrt(dot(n, n));
        // Also skips a NaN area, because the comparison is negated.
        if (!(triangleArea > 0.0)) continue;
        area += triangleArea;
        const P centroid = scaled({a.x + b.x + c.x, a.y + b.y + c.y, a.z + b.z + c.z}, 1.0 / 3.0);
        mean = {mean.x + centroid.x * triangleArea, mean.y + centroid.y * triangleArea,
                mean.z + centroid.z * triangleArea};
        // Second moment of a triangle: area/12 · (9·m·mᵀ + Σ vi·viᵀ), the corners' terms added in
        // corner order.
        const double m[3] = {centroid.x, centroid.y, centroid.z};
        const double va[3] = {a.x, a.y, a.z}, vb[3] = {b.x, b.y, b.z}, vc[3] = {c.x, c.y, c.z};
        const double weight = triangleArea / 12.0;
        const auto term = [&](int r, int col) {
            // Nine times the centroid product equals the product of the corner sums: for corner x
            // values 0, 1 and 2 the centroid is 1 and 9 * 1 * 1 = 3 * 3.
            double sum = 9.0 * m[r] * m[col];
            sum += va[r] * va[col];
            sum += vb[r] * vb[col];
            sum += vc[r] * vc[col];
            return weight * sum;
        };
        s00 += term(0, 0), s01 += term(0, 1), s02 += term(0, 2);
        s10 += term(1, 0), s11 += term(1, 1), s12 += term(1, 2);
        s20 += term(2, 0), s21 += term(2, 1), s22 += term(2, 2);
    }
    const double second[9] = {s00, s01, s02, s10, s11, s12, s20, s21, s22};
    // Leaves covariance unwritten, so the caller has to fill it in another way.
    if (!(area > 0.0)) return false;
    mean = scaled(mean, 1.0 / area);
    const double m[3] = {mean.x, mean.y, mean.z};
    for (int r = 0; r < 3; ++r) {
        // Moves the second moment from the origin to the mean.
        for (int c = 0; c < 3; ++c) covariance[3 * r + c] = second[3 * r + c] / area - m[r] * m[c];
    }
    return true;
}

}  // namespace

// The box is written only on success. Null meshes and meshes without positions are skipped, but
// one non-finite position fails the whole call. With modelSpace false, each mesh's world
// transformation is applied first.
bool kxBoxUtils::ComputeOBB(const kxTriMesh* const* meshes, int count, Wm4::Box3<float>& box, bool modelSpace,
                            int method) {
    if (method < AxesAligned || method > AxesBestOfSurfaceCovarianceAndAligned || meshes == nullptr) {
        return false;
    }
    std::vector<P> points;
    std::vector<uint32_t> triangles;  // valid triangles, as indices into points
    size_t vertexTotal = 0, indexTotal = 0;
    // Sizes the arrays before filling them, using the same skip tests as the second pass.
    // Triangles are gathered only for the surface method.
    for (int m = 0; m < count; ++m) {
        const kxTriMesh* mesh = meshes[m];
        const kxVertexBuffer* vb = mesh != nullptr ? mesh->getVBuffer() : nullptr;
        if (vb == nullptr || !vb->GetAttributes().HasPosition()) continue;
        vertexTotal += size_t(std::max(vb->GetVertexQuantity(), 0));
        if (method == AxesBestOfSurfaceCovarianceAndAligned) {
            indexTotal += 3 * size_t(std::max(mesh->GetTriangleQuantity(), 0));
        }
    }
    points.reserve(vertexTotal);
    triangles.reserve(indexTotal);
    for (int m = 0; m < count; ++m) {
        const kxTriMesh* mesh = meshes[m];
        const kxVertexBuffer* vb = mesh != nullptr ? mesh->getVBuffer() : nullptr;
        if (vb == nullptr || !vb->GetAttributes().HasPosition()) continue;
        // Where this mesh's points start. Its indices are shifted by this: with 100 points already
        // stored, index 5 becomes 105.
        const size_t base = points.size();
        const int vertexCount = vb->GetVertexQuantity();
        for (int v = 0; v < vertexCount; ++v) {
            Wm4::Vector3<float> p = vb->Position3(v);
            if (!modelSpace) p = mesh->getWorldTransformation().ApplyForward(p, true);
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
            points.push_back({p[0], p[1], p[2]});
        }
        if (method != AxesBestOfSurfaceCovarianceAndAligned) continue;
        const int triangleCount = mesh->GetTriangleQuantity();
        for (int t = 0; t < triangleCount; ++t) {
            uint32_t i0, i1, i2;
            if (!mesh->GetTriangle(t, i0, i1, i2)) continue;
            const uint32_t limit = uint32_t(vertexCount);
            // Tested before the shift, since a shifted bad index could land on another mesh's
            // point.
            if (i0 >= limit || i1 >= limit || i2 >= limit) continue;
            triangles.insert(triangles.end(),
                             {uint32_t(base + i0), uint32_t(base + i1), uint32_t(base + i2)});
        }
    }
    if (points.empty()) return false;

    Frame aligned{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, {0, 0, 0}};
    fit(aligned, points);
    Frame chosen = aligned;
    if (method != AxesAligned) {
        double covariance[9];
        // Falls back to the vertices when the triangles have no area, as with a mesh that has no
        // valid triangle.
        if (method == AxesVertexCovariance || !surfaceCovariance(points, triangles, covariance)) {
            vertexCovariance(points, covariance);
        }
        Frame principal = aligned;
        principalAxes(covariance, principal.axes);
        fit(principal, points);
        // The principal box must be clearly smaller: axes off by rounding only keep the aligned box.
        const double margin = 1.0 - 1e-6;
        // Smaller means less volume, or about equal volume and less surface. The surface decides
        // for flat sets: a 4 by 2 rectangle turned 45 degrees in the xy plane has volume 0 in both
        // boxes, but halfSurface() is 2 along its own sides and 4.5 along the coordinate axes.
        const bool smaller = principal.volume() < aligned.volume() * margin ||
                             (!(aligned.volume() < principal.volume() * margin) &&
                              principal.halfSurface() < aligned.halfSurface() * margin);
        // The vertex method takes the principal box even if it is larger than the aligned one.
        if (method == AxesVertexCovariance || smaller) chosen = principal;
    }
    box.Center = Wm4::Vector3<float>(float(chosen.centre.x), float(chosen.centre.y), float(chosen.centre.z));
    for (int a = 0; a < 3; ++a) {
        box.Axis[a] =
            Wm4::Vector3<float>(float(chosen.axes[a].x), float(chosen.axes[a].y), float(chosen.axes[a].z));
        box.Extent[a] = float(chosen.extents[a]);
    }
    return true;
}

// The radius is written even when the result is false. NaN or infinite extents give false.
bool kxBoxUtils::CheckOBBRadius(const Wm4::Box3<float>& box, float maxRadius, float& radius) {
    const double e0 = box.Extent[0], e1 = box.Extent[1], e2 = box.Extent[2];
    const double exact = std::sqrt(e0 * e0 + e1 * e1 + e2 * e2);
    radius = float(exact);
    // Rounds up so the float radius never falls short of the exact one. Extents (1,1,1) give
    // 1.73205081, whose nearest float is about 1.73205078, so the next float, about 1.73205090, is
    // used.
    if (double(radius) < exact) radius = std::nextafter(radius, std::numeric_limits<float>::infinity());
    // Compares the rounded-up radius, so the value handed back is itself within the limit whenever
    // this returns true.
    return std::isfinite(exact) && double(radius) <= double(maxRadius);
}

}  // namespace kx
