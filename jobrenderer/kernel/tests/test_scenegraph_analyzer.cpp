// The scene-graph analyser on small scenes: visibler volumes, viewpoint and tile culling with the
// depth range, checked against hand-computed boxes and depths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "jobrenderer/kernel/SceneGraphAnalyzer.h"
#include "jobrenderer/kernel/tqRendererKernel.h"
#include "kxCommonAddOns/kxBBox.h"
#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "skimwaveCore/zqVisiblerManager.h"
#include "streaming/cache/zqDMUInfo.h"

namespace {

using tq::solvers::SceneGraphAnalyzer;

// Writes one geometry per box, as a count of 1 followed by the id, with the offset pointing at the
// count: box 1 has offset 2 and the entries 1,2. Visibler indexes in the results are positions in
// boxes and start at 0, whereas the geometry ids start at 1.
void setVisiblers(zq::VisiblerManager& manager, const std::vector<kxBBox>& boxes) {
    zqVisibler::zqVisiblerIdTranslator translator;
    for (size_t i = 0; i < boxes.size(); ++i) {
        translator.editOffsets().push_back(uint32_t(translator.getGeomIdsLists().size()));
        translator.editGeomIdsLists().push_back(1);
        translator.editGeomIdsLists().push_back(uint32_t(i + 1));
    }
    ASSERT_TRUE(manager.setVisiblers(boxes, translator));
}

// Keeps the order of the items, so the comparisons in the tests check order as well as content.
std::vector<uint32_t> indexes(const zqLoader::Visibility& set) {
    std::vector<uint32_t> out;
    for (const zqLoader::VisibilityInfo& item : set.items) out.push_back(item.visiblerIndex);
    return out;
}

bool hasLine(const kxtest::LogCapture& log, const std::string& text) {
    return std::any_of(log.lines().begin(), log.lines().end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// The default camera: at the origin looking along -z, 90 degrees, aspect 1.
class Analyzer : public ::testing::Test {
protected:
    // Each test gets a new analyser, attached before any list is set, so it receives every later
    // change. The DMU info supplies the build unit from which the minimum near distance is worked
    // out.
    void SetUp() override {
        analyzer.reset(new SceneGraphAnalyzer(&visiblers));
        ASSERT_TRUE(analyzer->setDMU(zq::zqDMUInfo()));
    }
    // Declared before the analyser, which is built on its address: members are destroyed in
    // reverse order, so the analyser goes first.
    zq::VisiblerManager visiblers;
    kx::kxEngineInterface engine;
    std::unique_ptr<SceneGraphAnalyzer> analyzer;
    kx::kxCamera camera;
};

TEST_F(Analyzer, VolumesFollowTheVisiblerListAndAnEmptyListKeepsThem) {
    // Two centimetres in the default build unit, the millimetre.
    EXPECT_FLOAT_EQ(analyzer->getMinNearDistance(), 20.0f);
    EXPECT_TRUE(analyzer->getBoundingVolumes().empty());
    setVisiblers(visiblers, {kxBBox(-1, -2, -3, 1, 2, 3), kxBBox(10, 10, 10, 12, 14, 18)});
    ASSERT_EQ(analyzer->getBoundingVolumes().size(), 2u);
    // The box from (10, 10, 10) to (12, 14, 18) has half extents 1, 2 and 4. The radius is that of
    // the sphere through its corners, the root of 21 or about 4.58.
    const kx::kxBoundingVolume& second = analyzer->getBoundingVolumes()[1];
    EXPECT_FLOAT_EQ(second.center[0], 11.0f);
    EXPECT_FLOAT_EQ(second.center[2], 14.0f);
    EXPECT_FLOAT_EQ(second.halfExtents[1], 2.0f);
    EXPECT_FLOAT_EQ(second.radius, std::sqrt(1.0f + 4.0f + 16.0f));

    kxtest::LogCapture log;
    visiblers.clear();
    EXPECT_TRUE(hasLine(log, "CRITICAL:Failed to load visiblers BB, scene graph analyzer will not work"));
    EXPECT_EQ(analyzer->getBoundingVolumes().size(), 2u);
}

// An oriented box is turned into the axis-aligned one around it: each half extent is the sum, over
// the three axes, of the axis component's absolute value times that axis's extent. At 45 degrees,
// x gets 0.707 + 0.707 = 1.414, while z keeps 1.
TEST(AnalyzerVolumes, OrientedBoxes) {
    struct Case {
        const char* name;
        float angle;  // about z, radians
        Wm4::Vector3<float> extents;
        Wm4::Vector3<float> half;
    };
    const float r = std::sqrt(2.0f);
    const Case cases[] = {
        {"identity axes", 0.0f, {1.0f, 2.0f, 3.0f}, {1.0f, 2.0f, 3.0f}},
        {"45 degrees about z", 0.78539816f, {1.0f, 1.0f, 1.0f}, {r, r, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Wm4::Vector3<float> axes[3] = {Wm4::Vector3<float>(std::cos(c.angle), std::sin(c.angle), 0.0f),
                                             Wm4::Vector3<float>(-std::sin(c.angle), std::cos(c.angle), 0.0f),
                                             Wm4::Vector3<float>(0.0f, 0.0f, 1.0f)};
        const float extents[3] = {c.extents[0], c.extents[1], c.extents[2]};
        const kx::kxBoundingVolume v =
            SceneGraphAnalyzer::computeFromOrientedBox(Wm4::Vector3<float>(5.0f, -1.0f, 2.0f), axes, extents);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(v.halfExtents[a], c.half[a], 1e-5f) << a;
        EXPECT_NEAR(v.center[0], 5.0f, 1e-5f);
        EXPECT_NEAR(v.center[1], -1.0f, 1e-5f);
        EXPECT_NEAR(v.center[2], 2.0f, 1e-5f);
        // The radius follows from the enlarged half extents, not from the original box: the root
        // of 2 + 2 + 1, about 2.24, where the unit box itself would give 1.73.
        EXPECT_NEAR(v.radius, std::sqrt(c.half.Dot(c.half)), 1e-5f);
    }
    const Wm4::Vector3<float> axes[3] = {Wm4::Vector3<float>(1.0f, 0.0f, 0.0f),
                                         Wm4::Vector3<float>(0.0f, 1.0f, 0.0f),
                                         Wm4::Vector3<float>(0.0f, 0.0f, 1.0f)};
    const float infinite[3] = {1.0f, INFINITY, 1.0f};
    // A negative radius marks a volume that cannot be used, here because one extent is infinite.
    EXPECT_EQ(SceneGraphAnalyzer::computeFromOrientedBox(Wm4::Vector3<float>(0, 0, 0), axes, infinite).radius,
              -1.0f);
}

// With 90 degrees and aspect 1, a point is inside the side planes when |x| and |y| do not exceed
// its depth, -z. The near and far distances come from the corner depths of the boxes that are
// kept, not from the camera's own planes.
TEST_F(Analyzer, ViewpointCullingGivesTheVisibleSetAndItsDepthRange) {
    struct Case {
        const char* name;
        std::vector<kxBBox> boxes;
        std::vector<uint32_t> visible;
        float nearDistance, farDistance;
    };
    const Case cases[] = {
        // One box ahead (depth 9 to 11), one far right and one far up: outside the side planes.
        {"one of three",
         {kxBBox(-1, -1, -11, 1, 1, -9), kxBBox(100, -1, -11, 102, 1, -9), kxBBox(-1, 100, -11, 1, 102, -9)},
         {0},
         9.0f,
         11.0f},
        // Near and far planes are not tested: a box beyond the far plane is kept.
        {"beyond the far plane", {kxBBox(-1, -1, -2001, 1, 1, -1999)}, {0}, 1999.0f, 2001.0f},
        // The eye inside a box, bounds included.
        {"eye inside", {kxBBox(0, -1, -1, 1, 1, 1), kxBBox(-1, -1, -11, 1, 1, -9)}, {0, 1}, 0.0f, 11.0f},
        // A box straddling the camera plane: its corners behind the eye count as depth 0.
        {"straddling", {kxBBox(-1, 0.5f, -5, 1, 1, 5)}, {0}, 0.0f, 5.0f},
        {"none visible", {kxBBox(100, -1, -11, 102, 1, -9)}, {}, 3.4028235e38f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the previous list on the same analyser, so each case also shows that volumes
        // and results of the one before are gone.
        setVisiblers(visiblers, c.boxes);
        // Neither value is a possible result, so an output left unwritten would fail the checks.
        float nearDistance = -1.0f, farDistance = -1.0f;
        analyzer->cullViewpoint(camera, engine, nearDistance, farDistance);
        EXPECT_EQ(indexes(analyzer->getViewpointVisibility()), c.visible);
        EXPECT_FLOAT_EQ(nearDistance, c.nearDistance);
        EXPECT_FLOAT_EQ(farDistance, c.farDistance);
        const zqLoader::Visibility& set = analyzer->getViewpointVisibility();
        EXPECT_TRUE(set.testFlags.isOpaqueAndGhost());
        EXPECT_TRUE(set.camera.isCameraFrameStrictlyEqual(camera) &&
                    set.camera.isCameraFrustumStrictlyEqual(camera));
        // Ties the indexes to the list they were computed from, as they mean nothing once the
        // visiblers change.
        EXPECT_EQ(set.visiblerStamp, visiblers.getCurrentStamp());
        for (const zqLoader::VisibilityInfo& item : set.items) EXPECT_EQ(item.flags & 3u, 0u);
    }
}

// Tile culling narrows the result of the viewpoint culling, so cullViewpoint has to run first. Box
// 2 spans x 5 to 7 at depths 9 to 11 and passes the viewpoint; box 1 at x = 100 does not.
TEST_F(Analyzer, TileCullingKeepsTheViewpointItemsInTheTileAndLogsBothReductions) {
    setVisiblers(visiblers, {kxBBox(-1, -1, -11, 1, 1, -9), kxBBox(100, -1, -11, 102, 1, -9),
                             kxBBox(5, -1, -11, 7, 1, -9)});
    // The instance must exist before its level can be set. The level is lowered to trace so that
    // the reduction lines are let through, and is put back at the end because the log is shared by
    // the whole process.
    kx::kxLog::createInstance(false);
    kx::kxLog::msInstance->setMinimumLevel(kx::kxLogTrace);
    kxtest::LogCapture log;
    float nearDistance = 0.0f, farDistance = 0.0f;
    analyzer->cullViewpoint(camera, engine, nearDistance, farDistance);
    EXPECT_EQ(indexes(analyzer->getViewpointVisibility()), (std::vector<uint32_t>{0, 2}));
    EXPECT_TRUE(hasLine(log, "Viewpoint frustum culling reduce visibler set from 3 to 2"));

    struct Case {
        const char* name;
        float frustum[6];
        std::vector<uint32_t> visible;
    };
    // Frustums are left, right, bottom, top, near, far, with the sides measured on the near plane,
    // so 0.05 at near 0.1 is a slope of 0.5. The right edge thus starts at x = 4.5 at depth 9,
    // beyond box 0 but not box 2. The last case starts at y = 8.1 there, above both boxes.
    const Case cases[] = {
        {"left half", {-0.1f, 0.0f, -0.1f, 0.1f, 0.1f, 1000.0f}, {0}},
        {"right edge", {0.05f, 0.1f, -0.1f, 0.1f, 0.1f, 1000.0f}, {2}},
        {"above everything", {-0.1f, 0.1f, 0.09f, 0.1f, 0.1f, 1000.0f}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx::kxCamera tile;
        tile.setFrustum(c.frustum, true);
        zqLoader::Visibility set;
        // A leftover item, so that a result added to the set instead of replacing it would be
        // noticed, most plainly in the empty case.
        set.items.push_back(zqLoader::VisibilityInfo());
        analyzer->cullTile(tile, engine, set);
        EXPECT_EQ(indexes(set), c.visible);
        EXPECT_TRUE(set.camera.isCameraFrustumStrictlyEqual(tile));
    }
    // It counts from 2, the viewpoint's items, not from the 3 visiblers in the list.
    EXPECT_TRUE(hasLine(log, "Tile frustum culling reduce visibler set from 2 to 0"));
    // Tile culling leaves the viewpoint set as it was.
    EXPECT_EQ(analyzer->getViewpointVisibility().items.size(), 2u);
    kx::kxLog::msInstance->setMinimumLevel(kx::kxLogInfo);
}

TEST_F(Analyzer, ListsLongerThanTheVolumesSkipTheMissingOnes) {
    // A second analyser attached after the list exists has no volume until the next change.
    setVisiblers(visiblers, {kxBBox(-1, -1, -11, 1, 1, -9)});
    // Built after the list was set, so it has missed that change and holds no volumes although the
    // list has one entry.
    SceneGraphAnalyzer late(&visiblers);
    ASSERT_TRUE(late.setDMU(zq::zqDMUInfo()));
    float nearDistance = 0.0f, farDistance = 0.0f;
    // The list is longer than the volumes here. Index 0 has no volume and is left out, rather than
    // read past the end or assumed visible.
    late.cullViewpoint(camera, engine, nearDistance, farDistance);
    EXPECT_TRUE(late.getViewpointVisibility().items.empty());
    // Loads the current list on demand, the way to catch up without waiting for the next change.
    late.loadVisiblerBoundingVolumes();
    late.cullViewpoint(camera, engine, nearDistance, farDistance);
    EXPECT_EQ(indexes(late.getViewpointVisibility()), (std::vector<uint32_t>{0}));
}

TEST(VisibilityLogTexts, SummaryAndCamera) {
    struct Case {
        bool opaque, ghost;
        size_t items;
        const char* text;
    };
    // The fields are the visibler stamp, the set's own stamp, the test flags and the number of
    // items. X stands for neither opaque nor ghost.
    const Case cases[] = {{true, true, 3, "{7 | 42 | O+G | 3}"},
                          {true, false, 0, "{7 | 42 | O | 0}"},
                          {false, true, 1, "{7 | 42 | G | 1}"},
                          {false, false, 2, "{7 | 42 | X | 2}"}};
    for (const Case& c : cases) {
        zqLoader::Visibility set;
        set.visiblerStamp = 7;
        set.stamp = 42;
        set.testFlags = zqLoader::VisibilityTestFlags::FromBooleans(c.opaque, c.ghost);
        set.items.resize(c.items);
        EXPECT_EQ(tq::solvers::tqRendererKernel::formatVisibilitySummary(set), c.text);
    }
    kx::kxCamera camera;
    const float frustum[6] = {-2.0f, 3.0f, -1.5f, 0.5f, 0.25f, 100.0f};
    camera.setFrustum(frustum, true);
    camera.setFrame(Wm4::Vector3<float>(1.0f, 2.0f, 3.0f), Wm4::Vector3<float>(0.0f, 1.0f, 0.0f),
                    Wm4::Vector3<float>(0.0f, 0.0f, 1.0f));
    // Each axis is printed with the frustum bounds along it: the view direction with near and far,
    // up with bottom and top, right with left and right. Right is not set above but follows as
    // direction cross up, (1, 0, 0). The location (1, 2, 3) does not appear in the text.
    EXPECT_EQ(tq::solvers::tqRendererKernel::printCamera(camera),
              "D {0, 1, 0, 0.25, 100} | U {0, 0, 1, -1.5, 0.5} | R {1, 0, 0, -2, 3}");
}

}  // namespace
