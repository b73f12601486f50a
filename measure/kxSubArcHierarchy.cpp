/*
 * Bounds an arc of circle without storing any node: boxes and chords are worked out from the node
 * number at each call. The constructor finds where the full circle peaks along the world axes and
 * keeps the peaks inside the sweep, each with its leaf number. A box then joins the end points of
 * the node's angular range with the peaks that fall in it.
 */
#include "kxSubArcHierarchy.h"

#include <cmath>

namespace kx {

kxSubArcHierarchy::kxSubArcHierarchy(const Wm4::Vector3<float>& centre, const Wm4::Vector3<float>& start,
                                     const Wm4::Vector3<float>& side, float radius_, float radiusTolerance_,
                                     float angle_)
    : center(centre),
      startDirection(start),
      sideDirection(side),
      normal(start.Cross(side)),
      radius(radius_),
      radiusTolerance(radiusTolerance_),
      angle(angle_),
      extremeLeaves{0, 0, 0, 0, 0, 0},
      extremeCount(0),
      depth(kDepth) {
    const Wm4::Vector3<float>& w = normal;
    Wm4::Vector3<float> points[6];
    float angles[6];
    for (int e = 0; e < 3; ++e) {
        Wm4::Vector3<float> axis(0, 0, 0);
        axis[e] = 1.0f;
        // The circle peaks along the axis at the centre plus or minus the axis projected into its
        // plane. An axis parallel to the normal projects to zero, and the non-finite values that
        // follow are filtered out below.
        const Wm4::Vector3<float> q = axis - w * w.Dot(axis);
        const Wm4::Vector3<float> d = q * (radius / q.Length());
        const float a =
            57.295776f *
            (3.1415927f - float(std::atan2(double(sideDirection.Dot(d)), double(-startDirection.Dot(d)))));
        points[e] = center + d;
        points[e + 3] = center - d;
        angles[e] = a;
        angles[e + 3] = a < 180.0f ? a + 180.0f : a - 180.0f;
    }
    for (int k = 0; k < 6; ++k) {
        if (std::isfinite(angles[k]) && angles[k] < angle && std::isfinite(points[k][0]) &&
            std::isfinite(points[k][1]) && std::isfinite(points[k][2])) {
            extremePoints[extremeCount] = points[k];
            // A peak at 45 degrees of a 90 degree sweep goes to leaf 512. The test above keeps the
            // quotient below 1 and a zero sweep away from the division.
            extremeLeaves[extremeCount] = uint32_t(angles[k] / angle * 1024.0f);
            ++extremeCount;
        }
    }
}

void kxSubArcHierarchy::nodeRange(uint32_t node, uint32_t& level, uint32_t& index, float& t0,
                                  float& t1) const {
    level = NodeLevel(node);
    // Node 4 is index 1 of level 2: 22.5 to 45 degrees of a 90 degree sweep.
    index = node + 1 - (1u << level);
    const float span = (angle * 0.017453292f) / float(1u << level);
    t0 = float(index) * span;
    t1 = span + t0;
}

Wm4::Vector3<float> kxSubArcHierarchy::pointAt(float t) const {
    const float c = float(double(radius) * std::cos(double(t)));
    const float s = float(double(radius) * std::sin(double(t)));
    return startDirection * c + center + sideDirection * s;
}

kxBBox kxSubArcHierarchy::getNodeBox(uint32_t node) const {
    uint32_t level, index;
    float t0, t1;
    nodeRange(node, level, index, t0, t1);
    kxBBox box;
    box.extend(pointAt(t0));
    box.extend(pointAt(t1));
    for (uint32_t k = extremeCount; k-- > 0;) {
        // The shift turns a leaf number into its ancestor's index at this level: leaf 512 lies
        // under index 1 of level 1.
        if ((extremeLeaves[k] >> (depth - level)) == index) box.extend(extremePoints[k]);
    }
    return box;
}

void kxSubArcHierarchy::getLeafChord(uint32_t node, Wm4::Vector3<float>& from,
                                     Wm4::Vector3<float>& to) const {
    uint32_t level, index;
    float t0, t1;
    nodeRange(node, level, index, t0, t1);
    from = pointAt(t0);
    to = pointAt(t1);
}

float kxSubArcHierarchy::getPrecisionTerm() const {
    const float h = (angle * 0.017453292f / 1024.0f) * 0.5f;
    // Double precision matters: for a full turn 1 - cos(h) is only about 5e-6.
    const float sagitta = float(double(radius) * (1.0 - std::cos(double(h))));
    return radiusTolerance + sagitta;
}

}  // namespace kx
