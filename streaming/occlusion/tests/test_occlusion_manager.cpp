// The occlusion manager and its hierarchical-Z stage on a wall's depth: the decode table, sets from
// the second frame on, a read-back of changed boxes published as an empty set, base sets, forced
// visibility, visibler boxes checked against the translator, and the passes' pipeline variables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "kxSceneGraph/kxScene.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "rendering/passes/occlusion/kxOcclusionTestData.h"
#include "rendering/tests/OcclusionScene.h"
#include "skimwaveCore/zqVisiblerManager.h"
#include "streaming/occlusion/tqOcclusionHZBManager.h"
#include "streaming/occlusion/tqOcclusionManager.h"
#include "streaming/occlusion/tqOcclusionPasses.h"

namespace {

using tq::OcclusionHZBManager;
using tq::OcclusionManager;
using zqLoader::VisibilityInfo;

std::vector<std::pair<uint32_t, uint32_t>> Pairs(const std::vector<VisibilityInfo>& items) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const VisibilityInfo& item : items) out.push_back({item.visiblerIndex, item.flags});
    return out;
}

// Result bytes against the flag table: bit 0 without 128 and 32, bit 1 below 64, nothing under 16.
TEST(HZBDecode, TableOfResultBytes) {
    const std::vector<uint8_t> bytes = {16, 64, 128, 192, 96, 48, 0};
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0, 3}, {1, 1}, {2, 0},
                                                                 {3, 0}, {4, 0}, {5, 2}};
    std::vector<VisibilityInfo> items;
    EXPECT_EQ(OcclusionHZBManager::DecodeResults(bytes.data(), 7, 1, 7, items), 6u);
    EXPECT_EQ(Pairs(items), expected);
    // The occlusion object's layout: visible sums first, cut sums second.
    const std::vector<uint8_t> split = {0, 16, 64, 0, 128, 0, 192, 0, 64, 32, 0, 48, 0, 0};
    EXPECT_EQ(OcclusionHZBManager::DecodeResults(split.data(), 7, 2, 7, items), 6u);
    EXPECT_EQ(Pairs(items), expected);
    // A read-back longer than the boxes stops at the last box; no bytes give no item.
    EXPECT_EQ(OcclusionHZBManager::DecodeResults(bytes.data(), 7, 1, 3, items), 3u);
    EXPECT_EQ(OcclusionHZBManager::DecodeResults(nullptr, 7, 1, 7, items), 0u);
    EXPECT_TRUE(items.empty());
}

class OcclusionManagerTest : public kxtest::OcclusionScene {
protected:
    void SetUp() override {
        OcclusionScene::SetUp();
        if (HasFatalFailure()) return;
        scene = new kx::kxScene();
        context->scene = scene.get();
        wallDepth("managerWall");
        kx::TextureDescriptor d;
        depthDescriptor().copyToTextureDescriptor(d);
        d.width = d.height = kSize;
        d.target = kx::TT_Texture2D;
        depth = textures()->tryRequestNamedTexture("managerWall", d);
        ASSERT_TRUE(depth.isValid());
    }
    // Visibler boxes as the visibler manager holds them: corners, one id list per visibler.
    static void setVisiblers(zq::VisiblerManager& manager, const std::vector<kxBBox>& boxes,
                             uint32_t translatorCount) {
        zqVisibler::zqVisiblerIdTranslator translator;
        for (uint32_t i = 0; i < boxes.size(); ++i) {
            translator.editOffsets().push_back(uint32_t(translator.editGeomIdsLists().size()));
            if (i < translatorCount) {
                translator.editGeomIdsLists().push_back(1);
                translator.editGeomIdsLists().push_back(100 + i);
            } else {
                translator.editOffsets().back() = 1000000;  // a list past the table
            }
        }
        ASSERT_TRUE(manager.setVisiblers(boxes, translator));
    }
    static kxBBox cube(float x, float y, float z, float h) {
        return kxBBox(x - h, y - h, z - h, x + h, y + h, z + h);
    }
    // One frame of the manager's protocol with the opaque test, the ghost test too when asked.
    void frame(OcclusionManager& manager, bool ghost = false) {
        manager.beginTests(context.get(), depthDescriptor());
        manager.testVisibility(zqLoader::VTF_OPAQUE, 64, 16, depth, context.get());
        if (ghost) manager.testVisibility(zqLoader::VTF_GHOST, 128, 32, depth, context.get());
        manager.endTests(context.get());
    }
    static std::vector<uint32_t> Indexes(const zqLoader::Visibility& set) {
        std::vector<uint32_t> out;
        for (const VisibilityInfo& item : set.items) out.push_back(item.visiblerIndex);
        return out;
    }

    kx::kxPointer<kx::kxScene> scene;
    kx::TextureReference depth;
};

TEST_F(OcclusionManagerTest, HierarchicalZSetsFromTheSecondFrame) {
    zq::VisiblerManager visiblers;
    OcclusionManager manager(true, "managerQueries");
    manager.setApplication(engine.get(), nullptr, &visiblers);
    // Box 0 behind the wall, box 1 in front of it, box 2 in front but far to the side.
    setVisiblers(visiblers, {cube(0, 0, -2, 0.05f), cube(0, 0, 2, 0.05f), cube(40, 0, 2, 0.05f)}, 3);
    ASSERT_EQ(manager.getVisiblersCount(), 3u);
    frame(manager);
    manager.setVisibilityInfosConsumed();
    frame(manager, true);
    ASSERT_TRUE(manager.visibilityHasChanged());
    EXPECT_EQ(Indexes(manager.getVisibilityInfos()), std::vector<uint32_t>{1});
    EXPECT_EQ(manager.getVisibilityInfos().items[0].flags, 1u);  // opaque test only: no ghost visibility
    EXPECT_EQ(manager.getCurrentVisiblilitySource(), 1);
    EXPECT_TRUE(manager.getVisibilityInfos().testFlags.isOpaqueOnly());
    manager.setVisibilityInfosConsumed();
    frame(manager);
    EXPECT_TRUE(manager.visibilityHasChanged());
    EXPECT_EQ(manager.getVisibilityInfos().items[0].flags, 0u);  // both tests saw it
    EXPECT_TRUE(manager.getVisibilityInfos().testFlags.isOpaqueAndGhost());
    EXPECT_EQ(manager.getHZBGpuCullingVisibleVisiblersCount(), 1u);
    EXPECT_EQ(manager.getHZBCpuCullingVisibleVisiblersCount(), 0u);
}

TEST_F(OcclusionManagerTest, ChangedBoxesPublishAnEmptySetNeverAStaleOne) {
    kx::kxTestData data;
    std::vector<kx::kxHBZ_AABB> boxes = {box(0, 0, -2, 0.05f), box(0, 0, 2, 0.05f), box(0.5f, 0, 2, 0.05f)};
    data.editStaticBoxes(true) = {&boxes[0], &boxes[1]};
    kx::kxVisibleLights lights;
    OcclusionHZBManager hzb(data, &lights);
    hzb.resetTestData(data);
    auto frame = [&] {
        hzb.beginTests(context.get());
        hzb.testVisibility(64, 16, depth, context.get(), zqLoader::VTF_OPAQUE);
        hzb.endTests(context.get());
    };
    frame();
    frame();
    EXPECT_EQ(Indexes(hzb.getVisibilityInfos()), std::vector<uint32_t>{1});
    hzb.setVisibilityInfosConsumed();
    // The same set again changes nothing, unless asked for.
    frame();
    EXPECT_FALSE(hzb.visibilityHasChanged());
    hzb.triggerVisibilityUpdate();
    frame();
    EXPECT_TRUE(hzb.visibilityHasChanged());
    hzb.setVisibilityInfosConsumed();
    // A box added after the last tests were drawn: that read-back gives an empty set.
    data.editStaticBoxes(true).push_back(&boxes[2]);
    hzb.beginTests(context.get());
    EXPECT_TRUE(hzb.visibilityHasChanged());
    EXPECT_TRUE(hzb.getVisibilityInfos().items.empty());
    hzb.testVisibility(64, 16, depth, context.get(), zqLoader::VTF_OPAQUE);
    hzb.endTests(context.get());
    frame();
    EXPECT_EQ(Indexes(hzb.getVisibilityInfos()), (std::vector<uint32_t>{1, 2}));
    // A visible value of 0 adds no test kind.
    hzb.beginTests(context.get());
    hzb.testVisibility(0, 0, depth, context.get(), zqLoader::VTF_GHOST);
    hzb.endTests(context.get());
    hzb.beginTests(context.get());
    EXPECT_EQ(hzb.getVisibilityInfos().testFlags.getBits(), 0u);
}

TEST_F(OcclusionManagerTest, BaseSetForcedVisibilityAndCounts) {
    zq::VisiblerManager visiblers;
    OcclusionManager manager(false, "baseQueries");
    manager.setApplication(engine.get(), nullptr, &visiblers);
    std::vector<kxBBox> list;
    for (int i = 0; i < 10; ++i) list.push_back(cube(float(i), 0, 0, 0.5f));
    setVisiblers(visiblers, list, 10);
    zqLoader::Visibility base;
    for (uint32_t i : {1u, 3u, 5u, 7u}) base.items.push_back({i, 0});
    base.visiblerStamp = visiblers.getCurrentStamp();
    base.stamp = kx::Stamp(4);
    manager.setBaseVisibilitySet(base);
    EXPECT_EQ(manager.getHZBCpuCullingVisibleVisiblersCount(), 6u);
    EXPECT_EQ(manager.getHZBGpuCullingVisibleVisiblersCount(), 0u);
    manager.setVisibilityInfosConsumed();
    frame(manager);
    EXPECT_TRUE(manager.visibilityHasChanged());
    EXPECT_EQ(manager.getCurrentVisiblilitySource(), 2);
    EXPECT_EQ(Indexes(manager.getVisibilityInfos()), (std::vector<uint32_t>{1, 3, 5, 7}));
    // A base set of another visibler list is not taken.
    manager.setVisibilityInfosConsumed();
    base.visiblerStamp = kx::Stamp(999);
    base.stamp = kx::Stamp(9);
    manager.setBaseVisibilitySet(base);
    frame(manager);
    EXPECT_FALSE(manager.visibilityHasChanged());

    manager.DEBUG_forceVisibility({5, 2});
    EXPECT_FALSE(manager.visibilityHasChanged());
    EXPECT_EQ(manager.getCurrentVisiblilitySource(), 0);
    EXPECT_EQ(manager.getVisibilityMode(), 0);
    EXPECT_EQ(Indexes(manager.getVisibilityInfos()), (std::vector<uint32_t>{5, 2}));
    // A newer base set does not replace a forced one.
    base.visiblerStamp = visiblers.getCurrentStamp();
    base.stamp = kx::Stamp(20);
    manager.setBaseVisibilitySet(base);
    frame(manager);
    EXPECT_EQ(Indexes(manager.getVisibilityInfos()), (std::vector<uint32_t>{5, 2}));
    manager.DEBUG_forceVisibility({});
    EXPECT_EQ(manager.getVisibilityMode(), 1);
    EXPECT_TRUE(manager.getVisibilityInfos().items.empty());

    Wm4::Box3<float> b;
    ASSERT_TRUE(manager.DEBUG_getVisiblerAABB(3, b));
    EXPECT_FLOAT_EQ(b.Center[0], 3.0f);
    EXPECT_FLOAT_EQ(b.Extent[1], 0.5f);
    EXPECT_FALSE(manager.DEBUG_getVisiblerAABB(10, b));
    size_t executed = 7, opaque = 7, ghost = 7;
    manager.getOcclusionQueryStats(true, executed, opaque, ghost);
    EXPECT_EQ(executed + opaque + ghost, 0u);
}

// Bad input: visiblers without ids in the translator and boxes that are not finite are never
// listed (one line), the others are; an empty list keeps the boxes.
TEST_F(OcclusionManagerTest, BadVisiblersAreSkippedWithOneLine) {
    kxtest::LogCapture log;
    zq::VisiblerManager visiblers;
    OcclusionManager manager(true, "badQueries");
    manager.setApplication(engine.get(), nullptr, &visiblers);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 0: in front, fine; 1: in front, its list past the translator's table; 2: in front, not
    // finite; 3: in front, fine.
    {
        zqVisibler::zqVisiblerIdTranslator translator;
        translator.editGeomIdsLists() = {1, 100, 1, 103};
        translator.editOffsets() = {0, 77, 0, 2};
        ASSERT_TRUE(visiblers.setVisiblers({cube(-0.3f, 0, 2, 0.05f), cube(0, 0, 2, 0.05f),
                                            kxBBox(nan, 0, 2, 0.1f, 0.1f, 2.1f), cube(0.3f, 0, 2, 0.05f)},
                                           translator));
    }
    const size_t warnings = std::count_if(
        log.lines().begin(), log.lines().end(),
        [](const std::string& line) { return line.find("2 visiblers of 4 skipped") != std::string::npos; });
    EXPECT_EQ(warnings, 1u);
    frame(manager);
    frame(manager);
    EXPECT_EQ(Indexes(manager.getVisibilityInfos()), (std::vector<uint32_t>{0, 3}));
    log.clear();
    visiblers.clear();
    EXPECT_EQ(manager.getVisiblersCount(), 4u);
    const bool critical = std::any_of(log.lines().begin(), log.lines().end(), [](const std::string& line) {
        return line == "CRITICAL:Failed to load visiblers BB, visibility pass will not work";
    });
    EXPECT_TRUE(critical);
}

// With occlusion queries: the hierarchical-Z set is validated (mode 3); a camera move goes back to
// the automatic mode; forced visibility keeps results out.
TEST_F(OcclusionManagerTest, ValidationModeAndCameraMove) {
    zq::VisiblerManager visiblers;
    OcclusionManager manager(true, "validatedWall");
    wallDepth("validatedWall");
    manager.setApplication(engine.get(), nullptr, &visiblers);
    manager.enableValidationTests(zqLoader::VisibilityTestFlags::FromBooleans(true, false));
    manager.setOcclusionQueriesEnabled(true);
    manager.enableOQActiveWaitMode(true);
    EXPECT_TRUE(manager.isOQActiveWaitModeEnable());
    setVisiblers(visiblers, {cube(0, 0, -2, 0.05f), cube(0, 0, 2, 0.05f), cube(0.5f, 0.5f, 2, 0.05f)}, 3);
    frame(manager);
    frame(manager);  // the first set, published at once and pushed for validation
    EXPECT_EQ(manager.getVisibilityMode(), 1);
    EXPECT_EQ(Indexes(manager.getVisibilityInfos()), (std::vector<uint32_t>{1, 2}));
    frame(manager);  // the validated result, equal to the current set
    EXPECT_EQ(manager.getVisibilityMode(), 3);
    size_t executed = 0, opaque = 0, ghost = 0;
    manager.getOcclusionQueryStats(false, executed, opaque, ghost);
    EXPECT_EQ(executed, 2u);
    EXPECT_EQ(opaque, 0u);
    kx::kxCamera moved;
    moved.setFrame(Wm4::Vector3<float>(0, 0, 6), Wm4::Vector3<float>(0, 0, -1), Wm4::Vector3<float>(0, 1, 0));
    moved.setPerspective(60.0f, 1.0f, 0.1f, 100.0f);
    context->camera = &moved;
    frame(manager);
    EXPECT_EQ(manager.getVisibilityMode(), 1);
    manager.DEBUG_forceVisibility({0});
    frame(manager);
    frame(manager);
    EXPECT_EQ(manager.getVisibilityMode(), 0);
    EXPECT_EQ(Indexes(manager.getVisibilityInfos()), std::vector<uint32_t>{0});
    context->camera = &camera;
}

// A damaged visiblers file changes nothing: the boxes of the last good list stay tested.
TEST_F(OcclusionManagerTest, DamagedVisiblersFileKeepsTheBoxes) {
    zq::VisiblerManager visiblers;
    OcclusionManager manager(true, "damagedFile");
    manager.setApplication(engine.get(), nullptr, &visiblers);
    zqVisibler::zqVisiblerIdTranslator translator;
    translator.editGeomIdsLists() = {1, 100, 1, 101};
    translator.editOffsets() = {0, 2};
    const std::vector<kxBBox> boxes = {cube(0, 0, -2, 0.05f), cube(0, 0, 2, 0.05f)};
    const kxtest::TempFolder tmp("occlusion");
    const std::string path = tmp.path("visiblers.bin");
    std::string error;
    ASSERT_TRUE(zqVisibler::FileStreaming::SaveVisiblersUtf8(path, translator, boxes, false, &error))
        << error;
    ASSERT_TRUE(visiblers.loadVisiblersUtf8(path, false, &error)) << error;
    ASSERT_EQ(manager.getVisiblersCount(), 2u);
    // Cut the file in the middle of its box table.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::vector<char> bytes(4096);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    ASSERT_GT(bytes.size(), 16u);
    file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size() - 9, file);
    std::fclose(file);
    EXPECT_FALSE(visiblers.loadVisiblersUtf8(path, false, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(manager.getVisiblersCount(), 2u);
    frame(manager);
    frame(manager);
    EXPECT_EQ(Indexes(manager.getVisibilityInfos()), std::vector<uint32_t>{1});
}

// Two endTests without a beginTests, and a camera that moves inside a frame.
TEST_F(OcclusionManagerTest, FrameConsistencyMessages) {
    kxtest::LogCapture log;
    OcclusionManager manager(true, "frameQueries");
    manager.beginTests(context.get(), depthDescriptor());
    manager.testVisibility(zqLoader::VTF_OPAQUE, 64, 16, depth, context.get());
    kx::kxCamera moved;
    moved.setFrame(Wm4::Vector3<float>(1, 0, 5), Wm4::Vector3<float>(0, 0, -1), Wm4::Vector3<float>(0, 1, 0));
    moved.setPerspective(60.0f, 1.0f, 0.1f, 100.0f);
    context->camera = &moved;
    manager.endTests(context.get());
    manager.endTests(context.get());
    context->camera = &camera;
    auto has = [&](const std::string& text) {
        return std::any_of(log.lines().begin(), log.lines().end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("Screenshot error: camera is not consistent during the full screenshot pass"));
    EXPECT_TRUE(
        has("Screenshot error: stamp snapped twice, this behaviour is bad news for data consistency."));
}

// The passes find the manager by name and type text: another class published under the same name
// with another type text is never taken.
TEST_F(OcclusionManagerTest, PassesResolveTheManagerByTypeText) {
    OcclusionManager manager(true, "passQueries");
    kx::FBODescriptor gBuffer(kSize, kSize, kx::TT_Texture2D);
    gBuffer.setDepthDescriptor(depthDescriptor());
    int other = 0;
    {
        kx::kxPipelineCompileContext compile;
        kx::kxPipeline::DeclareOutputVariable("OcclusionManager", "tqOfflineOcclusionManager", &other,
                                              &compile);
        kx::kxPipeline::DeclareOutputVariable("GBufferDescriptor", "kxFBODescriptor const*", &gBuffer,
                                              &compile);
        kxtest::LogCapture log;
        kx::kxPointer<tq::OcclusionResultsPass> results(new tq::OcclusionResultsPass("results"));
        results->inOutVariableResolution(&compile);
        EXPECT_FALSE(compile.errors.empty());
        const bool declared = std::any_of(
            compile.variables.begin(), compile.variables.end(),
            [](const kx::kxPipelineCompileContext::Variable& v) { return v.name == "VisibleLights"; });
        EXPECT_FALSE(declared);
    }
    kx::kxPipelineCompileContext compile;
    kx::kxPipeline::DeclareOutputVariable("OcclusionManager", "tqOcclusionManager", &manager, &compile);
    kx::kxPipeline::DeclareOutputVariable("GBufferDescriptor", "kxFBODescriptor const*", &gBuffer, &compile);
    kx::kxPointer<tq::OcclusionResultsPass> results(new tq::OcclusionResultsPass("results"));
    kx::kxPointer<tq::OcclusionOpaquePass> opaque(new tq::OcclusionOpaquePass("opaque"));
    kx::kxPointer<tq::OcclusionGhostPass> ghost(new tq::OcclusionGhostPass("ghost"));
    kx::kxPointer<tq::OcclusionDownloadPass> download(new tq::OcclusionDownloadPass("download"));
    results->inOutVariableResolution(&compile);
    opaque->inOutVariableResolution(&compile);
    ghost->inOutVariableResolution(&compile);
    download->inOutVariableResolution(&compile);
    EXPECT_TRUE(compile.errors.empty());
    auto lights = std::find_if(
        compile.variables.begin(), compile.variables.end(),
        [](const kx::kxPipelineCompileContext::Variable& v) { return v.name == "VisibleLights"; });
    ASSERT_NE(lights, compile.variables.end());
    EXPECT_EQ(lights->type, "kxVisibleLights");
    EXPECT_EQ(lights->address, static_cast<const void*>(&manager.getVisibleLights()));
}

// The passes over a frame: without "GBUFFER_DEPTH" no test runs while begin and end do; with it
// the set follows the wall.
TEST_F(OcclusionManagerTest, PassesTestOnlyWithTheGBufferDepth) {
    kxtest::LogCapture log;
    zq::VisiblerManager visiblers;
    OcclusionManager manager(true, "passFrames");
    manager.setApplication(engine.get(), nullptr, &visiblers);
    setVisiblers(visiblers, {cube(0, 0, -2, 0.05f), cube(0, 0, 2, 0.05f)}, 2);
    kx::FBODescriptor gBuffer(kSize, kSize, kx::TT_Texture2D);
    kx::FBOColorDescriptor depthAttachment = depthDescriptor();
    depthAttachment.mode = kx::TM_Static;
    gBuffer.setDepthDescriptor(depthAttachment);
    kx::kxPipelineCompileContext compile;
    kx::kxPipeline::DeclareOutputVariable("OcclusionManager", "tqOcclusionManager", &manager, &compile);
    kx::kxPipeline::DeclareOutputVariable("GBufferDescriptor", "kxFBODescriptor const*", &gBuffer, &compile);
    kx::kxPointer<tq::OcclusionResultsPass> results(new tq::OcclusionResultsPass("results"));
    kx::kxPointer<tq::OcclusionOpaquePass> opaque(new tq::OcclusionOpaquePass("opaque"));
    kx::kxPointer<tq::OcclusionDownloadPass> download(new tq::OcclusionDownloadPass("download"));
    for (kx::kxOpenGLPass* pass :
         std::vector<kx::kxOpenGLPass*>{results.get(), opaque.get(), download.get()}) {
        pass->inOutVariableResolution(&compile);
        pass->setCurrentContext(context.get());
    }
    ASSERT_TRUE(compile.errors.empty());
    auto frame = [&] {
        results->run();
        opaque->run();
        download->run();
    };
    frame();
    frame();
    frame();
    EXPECT_TRUE(manager.getVisibilityInfos().items.empty());
    EXPECT_EQ(manager.getVisibilityInfos().testFlags.getBits(), 0u);
    // Each frame took one stamp: begin and end ran.
    EXPECT_NE(manager.getVisibilityInfos().stamp, kx::Stamp(0));
    wallDepth("GBUFFER_DEPTH");
    kx::TextureDescriptor d;
    depthDescriptor().copyToTextureDescriptor(d);
    d.width = d.height = kSize;
    d.target = kx::TT_Texture2D;
    kx::TextureReference locked = textures()->tryRequestNamedTexture("GBUFFER_DEPTH", d);
    ASSERT_TRUE(locked.isValid());
    textures()->makeStatic(locked);
    frame();
    frame();
    EXPECT_EQ(Indexes(manager.getVisibilityInfos()), std::vector<uint32_t>{1});
    EXPECT_TRUE(manager.getVisibilityInfos().testFlags.isOpaqueOnly());
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("CRITICAL"), std::string::npos) << line;
}

}  // namespace
