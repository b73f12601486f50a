// The renderer kernel's lit colours on the fixture build against the CPU's reckoning of the same view
// by light_peer.py (the source models' triangles and vertex normals read from the fixture's pool,
// rasterised and shaded with the lighting pass's constants and the head light): pixel by pixel
// inside each part's silhouette, so that the faces of a box seen from aside differ in shade as
// their normals say.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "KernelRealBuild.h"
#include "kxLightPeer.h"

namespace {

using kerneltest::IdAt;
using kerneltest::KernelRealBuild;

constexpr int kWidth = 512, kHeight = 384;

TEST_F(KernelRealBuild, LitColoursFollowTheSurfacesAsTheCpuReckonsThem) {
    // From above, a little to the side, on the six CAD boxes: three faces of each box in view.
    kx::kxCamera shot;
    Wm4::Vector3<float> centre(2.5f, -47.5f, 20.0f), d(-0.3f, 0.4f, -1.0f);
    d.Normalize();
    const float radius = 180.0f, distance = radius / std::sin(20.0f * float(M_PI) / 180.0f);
    Wm4::Vector3<float> up = Wm4::Vector3<float>(0.0f, 1.0f, 0.0f) - d * d.Dot(Wm4::Vector3<float>(0, 1, 0));
    up.Normalize();
    shot.setFrame(centre - d * distance, d, up);
    shot.setPerspective(40.0f, float(kWidth) / float(kHeight), distance - 1.5f * radius,
                        distance + 1.5f * radius);
    const std::set<uint32_t> boxes = cadBoxes();
    ASSERT_EQ(boxes.size(), 6u);

    kxtest::scenepeer::Scene scene = kxtest::scenepeer::sceneOf(shot, kWidth, kHeight);
    scene.geometries.assign(boxes.begin(), boxes.end());
    const kxtest::realbuild::Info build = kxtest::realbuild::info();
    const std::vector<kxtest::lightpeer::Pixel> lit = kxtest::lightpeer::reckon(
        scene, {0.8f, 0.8f, 0.8f}, kxtest::realbuild::jobCacheFolder(),
        kxtest::realbuild::directoryState() + "/geometrypool/" + build.pool + "/sourcemodels");
    ASSERT_EQ(lit.size(), size_t(kWidth) * kHeight);

    kernel->setShadingMode(1);
    kernel->setOutlineMode(0, 0.0f);
    kx::kxPointer<kx::kxImage> color, ids;
    ASSERT_TRUE(shoot(shot, kWidth, kHeight, 1, color, &ids));
    ASSERT_TRUE(color && ids);
    const kxtest::lightpeer::Comparison c = kxtest::lightpeer::compare(
        *color, [&](int x, int y) { return IdAt(*ids, x, y); }, lit, kWidth, kHeight, 2);
    EXPECT_GT(c.inside, 800u);
    EXPECT_LE(double(c.off), 0.002 * double(c.inside))
        << c.off << " of " << c.inside << ", worst " << c.worst;
    // Every box shows faces of distinct shades, as the reckoning has them.
    EXPECT_EQ(c.ranges.size(), 6u);
    for (const auto& entry : c.ranges) {
        SCOPED_TRACE(entry.first);
        const kxtest::lightpeer::Comparison::Range& r = entry.second;
        EXPECT_GT(r.reckonedHigh - r.reckonedLow, 0.1f);
        EXPECT_NEAR(r.renderedLow, r.reckonedLow * 255.0f, 2.5f);
        EXPECT_NEAR(r.renderedHigh, r.reckonedHigh * 255.0f, 2.5f);
    }
}

}  // namespace
