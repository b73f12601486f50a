// The frustum and the sphere-frustum query over Wild Magic 5, against the frustum's own planes
// computed here from its definition.
#include <gtest/gtest.h>

#include <cmath>

#include "wm4/Wm4Frustum3.h"
#include "wm4/Wm4IntrSphere3Frustum3.h"
#include "wm4/Wm4Sphere3.h"

namespace {

using V = Wm4::Vector3<float>;

// Looking down -z from (0, 0, 5), near 1, far 10, half extents 0.5 (up) and 0.75 (right) at the near
// plane.
Wm4::Frustum3<float> MakeFrustum() {
    Wm4::Frustum3<float> frustum(V(0, 0, 5), V(0, 0, -1), V(0, 1, 0), V(1, 0, 0), 1.0f, 10.0f, 0.5f, 0.75f);
    frustum.Update();
    return frustum;
}

// Largest signed distance of the point outside the six planes (negative: inside by that much).
float OutsideDistance(const V& p) {
    const float x = p[0], y = p[1], depth = 5.0f - p[2];
    float worst = std::max(1.0f - depth, depth - 10.0f);
    // Side planes through the eye: |x| <= 0.75 depth, |y| <= 0.5 depth, as unit-normal distances.
    worst = std::max(worst, (std::fabs(x) - 0.75f * depth) / std::sqrt(1.0f + 0.75f * 0.75f));
    worst = std::max(worst, (std::fabs(y) - 0.5f * depth) / std::sqrt(1.0f + 0.5f * 0.5f));
    return worst;
}

TEST(Wm4Frustum, DerivedValuesAfterUpdate) {
    const Wm4::Frustum3<float> frustum = MakeFrustum();
    EXPECT_FLOAT_EQ(frustum.GetDRatio(), 10.0f);
    EXPECT_FLOAT_EQ(frustum.GetMTwoUF(), -2.0f * 0.5f * 10.0f);
    EXPECT_FLOAT_EQ(frustum.GetMTwoRF(), -2.0f * 0.75f * 10.0f);
    V corners[8];
    frustum.ComputeVertices(corners);
    for (const V& corner : corners) EXPECT_NEAR(OutsideDistance(corner), 0.0f, 1e-4f);
}

TEST(Wm4IntrSphere3Frustum3, InsideOutsideAcross) {
    const Wm4::Frustum3<float> frustum = MakeFrustum();
    struct Case {
        const char* what;
        V centre;
        float radius;
    };
    const Case cases[] = {
        {"inside", V(0, 0, 0), 0.5f},
        {"behind the eye", V(0, 0, 7), 0.5f},
        {"beyond the far plane", V(0, 0, -7), 1.0f},
        {"across the far plane", V(0, 0, -5.5f), 1.0f},
        {"right of the side plane", V(6, 0, 0), 1.0f},
        {"across the side plane", V(4.2f, 0, 0), 0.6f},
        {"across the near plane", V(0, 0, 4.3f), 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const float outside = OutsideDistance(c.centre);
        // Cases stay clear of edges and corners, where the plane test alone is not exact.
        const bool expected = outside <= c.radius;
        const Wm4::Sphere3<float> sphere(c.centre, c.radius);
        EXPECT_EQ(Wm4::IntrSphere3Frustum3<float>(sphere, frustum).Test(), expected)
            << "outside by " << outside;
    }
}

}  // namespace
