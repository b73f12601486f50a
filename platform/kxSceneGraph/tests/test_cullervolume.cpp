/*
 * Tests which bounding volumes kxCuller reports as visible for a small orthographic view, then
 * with one plane switched off and finally with no camera set.
 */
#include <gtest/gtest.h>

#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxCuller.h"

namespace {

// Builds a cube; its sphere passes through the corners, hence the factor of root 3.
kx::kxBoundingVolume volume(float x, float y, float z, float half) {
    kx::kxBoundingVolume v;
    v.center = Wm4::Vector3<float>(x, y, z);
    v.halfExtents = Wm4::Vector3<float>(half, half, half);
    v.radius = half * 1.7320508f;
    return v;
}

// An orthographic box x, y in [-1, 1], depth 1 .. 9 in front of the camera (z from -1 to -9).
TEST(kxCuller, BoundingVolumesAgainstThePlanes) {
    kx::kxCamera camera;
    camera.setOrthographic(1.0f, 1.0f, 1.0f, 9.0f);
    kx::kxCuller culler;
    culler.SetCamera(&camera);
    // The right plane is at x = 1. A cube centred at 1.5 reaches back to exactly 1 and counts as
    // visible, while one at 1.6 stops at 1.1. The corner case has a sphere radius of about 0.69,
    // which crosses the plane, but its box starts at 1.05.
    const struct {
        const char* what;
        kx::kxBoundingVolume v;
        bool visible;
    } cases[] = {
        {"inside", volume(0, 0, -5, 0.5f), true},
        {"touching the right plane", volume(1.5f, 0, -5, 0.5f), true},
        {"past the right plane", volume(1.6f, 0, -5, 0.5f), false},
        // The sphere reaches past the corner but the box does not.
        {"box clear of a corner", volume(1.45f, 1.45f, -5, 0.4f), false},
        {"behind the camera", volume(0, 0, 1.0f, 0.5f), false},
        {"beyond far", volume(0, 0, -10.0f, 0.5f), false},
        {"no bound", kx::kxBoundingVolume(), true},
    };
    for (const auto& c : cases) EXPECT_EQ(culler.IsVisible(c.v), c.visible) << c.what;

    culler.SetPlaneEnabled(1, false);  // right
    EXPECT_TRUE(culler.IsVisible(volume(1.6f, 0, -5, 0.5f)));
    EXPECT_FALSE(culler.IsPlaneEnabled(1));
    // Index 9 lies beyond the planes of a frustum, so the call should have no effect.
    culler.SetPlaneEnabled(9, false);
    culler.EnableAllPlanes();
    EXPECT_FALSE(culler.IsVisible(volume(1.6f, 0, -5, 0.5f)));
    // Without a camera there is nothing to cull against, so even a distant volume is visible.
    kx::kxCuller noCamera;
    EXPECT_TRUE(noCamera.IsVisible(volume(100, 0, 0, 1)));
}

}  // namespace
