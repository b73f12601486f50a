/*
 * Tests how kxCamera converts between its projection and two frustum forms: four values (field of
 * view or view height, aspect ratio, near, far) and six values at the near plane. It also tests
 * what an aspect change does when one field of view is held constant. Expected numbers are worked
 * out from the tangent of the half angle.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kxSceneGraph/kxCamera.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(kxCamera, FourValueFrustumOfAPerspective) {
    kx::kxCamera camera;
    camera.setPerspective(60.0f, 1.5f, 0.5f, 200.0f);
    float four[4];
    camera.GetFrustum4(four);
    EXPECT_NEAR(four[0], 60.0f, 1e-4);
    EXPECT_NEAR(four[1], 1.5f, 1e-6);
    EXPECT_EQ(four[2], 0.5f);
    EXPECT_EQ(four[3], 200.0f);
    EXPECT_NEAR(camera.getVerticalFieldOfView(), 60.0f, 1e-4);

    // Set back on another camera: the same projection as setPerspective's (cot of the half angle).
    kx::kxCamera other;
    const float values[4] = {40.0f, 2.0f, 1.0f, 50.0f};
    other.setFrustum4(values);
    // Half of 40 degrees is 20, whose tangent is about 0.364, so f is about 2.747. The x scale is
    // that divided by the aspect ratio 2.
    const double f = 1.0 / std::tan(20.0 * kPi / 180.0);
    EXPECT_NEAR(other.getProjectionMatrix()(1, 1), f, 1e-5);
    EXPECT_NEAR(other.getProjectionMatrix()(0, 0), f / 2.0, 1e-5);
    float six[6];
    other.GetFrustum(six);
    // The near distance is 1, so the top edge equals the tangent itself, and the right edge is
    // twice that.
    EXPECT_NEAR(six[3], std::tan(20.0 * kPi / 180.0), 1e-6);
    EXPECT_NEAR(six[1], 2.0 * std::tan(20.0 * kPi / 180.0), 1e-6);
}

TEST(kxCamera, FourValueFrustumOfAnOrthographicBox) {
    kx::kxCamera camera;
    camera.setOrthographic(4.0f, 2.0f, 1.0f, 9.0f);
    float four[4];
    camera.GetFrustum4(four);
    // Half width 4 and half height 2 give a view height of 4 and an aspect ratio of 2.
    EXPECT_EQ(four[0], 4.0f);  // view height
    EXPECT_EQ(four[1], 2.0f);
    EXPECT_EQ(camera.getVerticalFieldOfView(), 0.0f);
    const float values[4] = {6.0f, 0.5f, 1.0f, 9.0f};
    // The camera stays orthographic, so the first value is taken as a height, not an angle. Height
    // 6 at aspect 0.5 gives width 3, hence left -1.5 and top 3.
    camera.setFrustum4(values);
    EXPECT_FALSE(camera.isPerspective());
    float six[6];
    camera.GetFrustum(six);
    EXPECT_EQ(six[0], -1.5f);
    EXPECT_EQ(six[3], 3.0f);
}

TEST(kxCamera, AspectRatioUnderAConstantFieldOfView) {
    // Holding the vertical angle keeps the half height at 1, so the half width equals the aspect
    // ratio. Holding the horizontal one keeps the half width at 1, so aspect 2 gives a half height
    // of 0.5 and a vertical angle of about 53.1 degrees.
    const struct {
        kx::kxCamera::ConstantFovPolicy policy;
        float aspect;
        double vertical;   // expected vertical field of view, degrees
        double halfWidth;  // expected at the near plane
    } cases[] = {
        {kx::kxCamera::CFP_VERTICAL, 2.0f, 90.0, 2.0},
        {kx::kxCamera::CFP_HORIZONTAL, 2.0f, 2.0 * std::atan(0.5) * 180.0 / kPi, 1.0},
        {kx::kxCamera::CFP_VERTICAL, 0.5f, 90.0, 0.5},
        {kx::kxCamera::CFP_HORIZONTAL, 0.5f, 2.0 * std::atan(2.0) * 180.0 / kPi, 1.0},
    };
    for (const auto& c : cases) {
        kx::kxCamera camera;
        camera.setPerspective(90.0f, 1.0f, 1.0f, 10.0f);  // half extents 1 at the near plane
        camera.setAspectRatio(c.aspect, c.policy);
        EXPECT_NEAR(camera.getAspectRatio(), c.aspect, 1e-6);
        EXPECT_NEAR(camera.getVerticalFieldOfView(), c.vertical, 1e-4);
        float six[6];
        camera.GetFrustum(six);
        EXPECT_NEAR(six[1], c.halfWidth, 1e-6);
        EXPECT_NEAR(six[0], -c.halfWidth, 1e-6);
        EXPECT_EQ(six[4], 1.0f);
        EXPECT_EQ(six[5], 10.0f);
    }
    kx::kxCamera camera;
    const kx::kxCamera before;
    // Zero and NaN must be ignored, leaving the camera equal to a default one.
    camera.setAspectRatio(0.0f, kx::kxCamera::CFP_VERTICAL);
    camera.setAspectRatio(NAN, kx::kxCamera::CFP_VERTICAL);
    EXPECT_TRUE(camera.isCameraFrustumStrictlyEqual(before));
}

}  // namespace
