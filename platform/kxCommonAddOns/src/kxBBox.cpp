#include "kxCommonAddOns/kxBBox.h"

#include <cmath>

namespace {

struct V3 {
    double x, y, z;
};

V3 sub(const V3& a, const V3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 cross(const V3& a, const V3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

bool isFinite(const Wm4::Vector3<float>& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// True when the projections of the triangle (relative to the box centre) and of the box on the
// axis are disjoint. A null axis (parallel edges) separates nothing.
bool separates(const V3& axis, const V3& v0, const V3& v1, const V3& v2, const V3& half) {
    const double p0 = dot(axis, v0), p1 = dot(axis, v1), p2 = dot(axis, v2);
    const double lo = std::fmin(p0, std::fmin(p1, p2));
    const double hi = std::fmax(p0, std::fmax(p1, p2));
    const double radius =
        half.x * std::fabs(axis.x) + half.y * std::fabs(axis.y) + half.z * std::fabs(axis.z);
    return lo > radius || hi < -radius;
}

}  // namespace

bool kxBBox::overlapsTriangle(const Wm4::Vector3<float>& p0, const Wm4::Vector3<float>& p1,
                              const Wm4::Vector3<float>& p2) const {
    if (isEmpty() || !isFinite(min) || !isFinite(max) || !isFinite(p0) || !isFinite(p1) || !isFinite(p2)) {
        return false;
    }
    const V3 centre{(double(min[0]) + max[0]) * 0.5, (double(min[1]) + max[1]) * 0.5,
                    (double(min[2]) + max[2]) * 0.5};
    const V3 half{(double(max[0]) - min[0]) * 0.5, (double(max[1]) - min[1]) * 0.5,
                  (double(max[2]) - min[2]) * 0.5};
    const V3 v0 = sub({p0[0], p0[1], p0[2]}, centre);
    const V3 v1 = sub({p1[0], p1[1], p1[2]}, centre);
    const V3 v2 = sub({p2[0], p2[1], p2[2]}, centre);

    // Box face normals.
    static const V3 kBoxAxes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const V3& axis : kBoxAxes) {
        if (separates(axis, v0, v1, v2, half)) return false;
    }
    // Triangle normal.
    const V3 edges[3] = {sub(v1, v0), sub(v2, v1), sub(v0, v2)};
    if (separates(cross(edges[0], edges[1]), v0, v1, v2, half)) return false;
    // Edge-box-axis cross products. A degenerate triangle has a null normal, which separates
    // nothing; a segment or a point is then separated by the face normals and these axes alone.
    for (const V3& edge : edges) {
        for (const V3& axis : kBoxAxes) {
            if (separates(cross(edge, axis), v0, v1, v2, half)) return false;
        }
    }
    return true;
}

Wm4::Box3<float> kxBBox::convert() const {
    const Wm4::Vector3<float> size = getSize();
    return Wm4::Box3<float>(getCenter(), Wm4::Vector3<float>::UNIT_X, Wm4::Vector3<float>::UNIT_Y,
                            Wm4::Vector3<float>::UNIT_Z, size[0] * 0.5f, size[1] * 0.5f, size[2] * 0.5f);
}
