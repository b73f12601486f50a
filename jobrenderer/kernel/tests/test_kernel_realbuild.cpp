// The renderer kernel on the fixture build (its geometry from the directory double serving the
// fixture's directory state): colour and identifier images at supersampling 1 and 2 against their
// golden images, every identifier read back a geometry of the build's own tables whose instance
// the shot reports visible, and a multi-tile shot equal, crop by crop, to single-tile shots of the
// tiles' own sub-frusta.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KernelRealBuild.h"
#include "gravik/kxJson2Variant.h"
#include "jobrenderer/kernel/SceneGraphAnalyzer.h"
#include "jobrenderer/kernel/ScreenshotOcclusion.h"
#include "jobrenderer/kernel/ScreenshotPipeline.h"
#include "jobrenderer/kernel/ScreenshotTileContext.h"
#include "jobrenderer/kernel/tqRendererKernel.h"
#include "jobrenderer/materials/MaterialManager.h"
#include "jobrenderer/passes/BlendPass.h"
#include "jobrenderer/passes/DrawLDOccluderPass.h"
#include "jobrenderer/passes/EdgeDetectPass.h"
#include "jobrenderer/passes/MixDepthForOcclusionPass.h"
#include "jobrenderer/passes/SolverBlinnPhongPass.h"
#include "jobrenderer/resources/GLRendererResources.h"
#include "kxImgDrivers.h"
#include "kxPNGDriver.h"
#include "kxRealBuild.h"
#include "kxSceneGraph/kxCutPlaneManager.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxLight.h"
#include "kxSceneGraph/kxResourceController.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxMemoryAndCpuWatcher.h"
#include "kxSystem/kxSystemUtils.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxTestPeer.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "rendering/glcontext/testsupport/GoldenImage.h"
#include "rendering/gpu/kxGPUMaterialManager.h"
#include "rendering/kxCubeTextureRequests.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxGPURequests.h"
#include "rendering/shaders/kxLightingDataHelper.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"
#include "rendering/tests/DeferredTestSupport.h"
#include "skimwaveCore/zqVisiblerManager.h"
#include "streaming/cache/GeometricDataRetrieverInterface.h"
#include "streaming/cache/zqDMUInfo.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/geometry/zqVisualStateUpdater.h"
#include "streaming/passes/tests/TiledScreenshot.h"
#include "streaming/passes/zqScreenshotStateBuffer.h"
#include "streaming/passes/zqUnpackIDPass.h"

namespace {

using kerneltest::BottomUpRGBA;
using kerneltest::IdAt;
using kerneltest::KernelRealBuild;
using kerneltest::Progress;

TEST_F(KernelRealBuild, ColourAndIdentifierImagesAtSupersampling1And2) {
    for (int ssaa : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "ssaa " << ssaa);
        kx::kxPointer<kx::kxImage> color, ids;
        ASSERT_TRUE(shoot(camera, 64, 48, ssaa, color, &ids));
        ASSERT_TRUE(color && ids);
        ASSERT_EQ(color->GetWidth(), 64);
        ASSERT_EQ(color->GetHeight(), 48);
        ASSERT_EQ(ids->GetWidth(), 64);
        ASSERT_EQ(ids->GetHeight(), 48);
        const std::string suffix = "_ssaa" + std::to_string(ssaa) + ".png";
        EXPECT_TRUE(kxtest::CompareWithGolden(std::string(KX_KERNEL_GOLDEN) + "/kernel_color" + suffix,
                                              BottomUpRGBA(*color), 64, 48));
        // Where coplanar faces of two instances meet, either id may win: the id image's golden is
        // its coverage (white where an instance is).
        std::vector<unsigned char> coverage = BottomUpRGBA(*ids);
        for (size_t i = 0; i < coverage.size(); i += 4) {
            const bool covered = coverage[i] != 0 || coverage[i + 1] != 0 || coverage[i + 2] != 0;
            for (size_t c = 0; c < 3; ++c) coverage[i + c] = covered ? 255 : 0;
        }
        EXPECT_TRUE(kxtest::CompareWithGolden(std::string(KX_KERNEL_GOLDEN) + "/kernel_coverage" + suffix,
                                              coverage, 64, 48));

        // Each identifier is a geometry of the build's tables whose instance the shot saw.
        const zq::ScreenshotStateBuffer* states = kernel->getLastScreenshotStates();
        ASSERT_NE(states, nullptr);
        std::set<uint32_t> seen;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) seen.insert(IdAt(*ids, x, y));
        seen.erase(0);
        EXPECT_GE(seen.size(), 2u);
        for (uint32_t id : seen) {
            EXPECT_NE(db.getGeometry(id), nullptr) << id;
            ASSERT_LT(id, states->getSize());
            EXPECT_NE(states->begin()[id] & zq::ScreenshotStateBuffer::IS_VisibleInFinalIdBuffer, 0) << id;
        }
        // The colour is lit where an instance is and black elsewhere.
        int litOnGeometry = 0, geometry = 0;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                const unsigned char* c = color->GetRow(uint64_t(y)) + x * 3;
                if (IdAt(*ids, x, y) == 0) continue;
                ++geometry;
                litOnGeometry += c[0] + c[1] + c[2] > 30 ? 1 : 0;
            }
        }
        EXPECT_GE(litOnGeometry, geometry * 9 / 10);
    }
}

TEST_F(KernelRealBuild, MultiTileShotEqualsSingleTileShotsCropByCrop) {
    constexpr int kWidth = 2048, kHeight = 1536;
    // Each tile with its own candidates and occlusion tests.
    ASSERT_TRUE(kernel->loadVisiblers(kxtest::realbuild::jobCacheFolder() + "/visiblers.bin", true));
    kx::kxCamera wide;
    zqtest::FrameBuild(db, wide, float(kWidth) / kHeight);
    kx::kxPointer<kx::kxImage> color, ids;
    ASSERT_TRUE(shoot(wide, kWidth, kHeight, 1, color, &ids));
    zq::zqScreenshotFrustumSplitter splitter;
    float aspect = 0;
    ASSERT_TRUE(splitter.createJobs(kWidth, kHeight, zq::zqScreenshotFrustumSplitter::SSAA_1X, wide, false,
                                    kx::kxCamera::CFP_VERTICAL, aspect));
    ASSERT_GT(splitter.getJobsCount(), 1u);
    size_t crops = 0;
    while (const zq::zqScreenshotJob* job = splitter.nextJob()) {
        SCOPED_TRACE(testing::Message() << "tile " << job->column << ", " << job->row);
        // The inner tile's sub-frustum.
        const float dr = (job->rMax - job->rMin) / float(job->renderWidth);
        const float du = (job->uMax - job->uMin) / float(job->renderHeight);
        const float r0 = job->rMin + dr * float(job->tileX - job->renderX);
        const float u0 = job->uMin + du * float(job->tileY - job->renderY);
        const float frustum[6] = {
            r0, r0 + dr * float(job->tileWidth), u0, u0 + du * float(job->tileHeight), job->dMin, job->dMax};
        const kx::kxCamera& base = splitter.getCamera();
        kx::kxCamera single;
        single.setFrame(base.getLocation(), base.getViewDirection(), base.getUpVector());
        single.setFrustum(frustum, base.isPerspective());
        kx::kxPointer<kx::kxImage> tileColor, tileIds;
        ASSERT_TRUE(shoot(single, job->tileWidth, job->tileHeight, 1, tileColor, &tileIds));
        // Final images are top row first; the job's tileY counts from the bottom.
        const int top = kHeight - job->tileY - job->tileHeight;
        int idsOff = 0, colourOff = 0;
        for (int y = 0; y < job->tileHeight; ++y) {
            for (int x = 0; x < job->tileWidth; ++x) {
                idsOff += IdAt(*ids, job->tileX + x, top + y) != IdAt(*tileIds, x, y) ? 1 : 0;
                const unsigned char* a = color->GetRow(uint64_t(top + y)) + (job->tileX + x) * 3;
                const unsigned char* b = tileColor->GetRow(uint64_t(y)) + x * 3;
                bool near = true;
                for (int c = 0; c < 3; ++c) near = near && std::abs(int(a[c]) - int(b[c])) <= 2;
                colourOff += near ? 0 : 1;
            }
        }
        const double pixels = double(job->tileWidth) * job->tileHeight;
        EXPECT_LE(idsOff / pixels, 0.001) << idsOff << " identifiers differ";
        EXPECT_LE(colourOff / pixels, 0.002) << colourOff << " colours differ";
        ++crops;
    }
    EXPECT_EQ(crops, splitter.getJobsCount());
}

// Every factor the tiles take renders the factor-1 picture: where a pixel and its eight neighbours
// show one instance in both shots, the same identifier and, the mean of samples of one lit face,
// the same colour within rounding. The view is a crop of the whole build's around the point an
// instance covers most widely, so that faces cover whole blocks of pixels between a few edges. The largest
// factors split the small image into many tiles of a few final pixels each (22: 44 inner supersampled pixels,
// two final ones, per tile edge), so that factor renders a smaller one.
TEST_F(KernelRealBuild, EveryFactorTheTilesTakeGivesTheFactorOnePicture) {
    constexpr int kWholeWidth = 256, kWholeHeight = 192;
    kx::kxPointer<kx::kxImage> wholeColor, wholeIds;
    ASSERT_TRUE(shoot(camera, kWholeWidth, kWholeHeight, 1, wholeColor, &wholeIds));
    // The whole-view pixel whose 9 x 9 neighbourhood one instance covers most.
    int best = -1;
    double cx = 0.0, cy = 0.0;
    for (int y = 4; y + 4 < kWholeHeight; ++y) {
        for (int x = 4; x + 4 < kWholeWidth; ++x) {
            const uint32_t id = IdAt(*wholeIds, x, y);
            if (id == 0) continue;
            int same = 0;
            for (int j = -4; j <= 4; ++j)
                for (int i = -4; i <= 4; ++i) same += IdAt(*wholeIds, x + i, y + j) == id ? 1 : 0;
            if (same <= best) continue;
            best = same;
            cx = x + 0.5;
            cy = y + 0.5;
        }
    }
    ASSERT_GE(best, 60);
    // A crop of 16 x 12 whole-view pixels around it (rows top down).
    float whole[6];
    camera.GetFrustum(whole);
    const float dr = (whole[1] - whole[0]) / kWholeWidth, du = (whole[3] - whole[2]) / kWholeHeight;
    const float r0 = whole[0] + dr * float(cx - 8.0), u1 = whole[3] - du * float(cy - 6.0);
    const float frustum[6] = {r0, r0 + 16.0f * dr, u1 - 12.0f * du, u1, whole[4], whole[5]};
    kx::kxCamera view;
    view.setFrame(camera.getLocation(), camera.getViewDirection(), camera.getUpVector());
    view.setFrustum(frustum, camera.isPerspective());

    auto uniform = [](const kx::kxImage& ids, int x, int y) {
        const uint32_t id = IdAt(ids, x, y);
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i)
                if (IdAt(ids, x + i, y + j) != id) return false;
        return true;
    };
    std::map<int, std::pair<kx::kxPointer<kx::kxImage>, kx::kxPointer<kx::kxImage>>> factorOne;
    for (int ssaa : {1, 2, 3, 4, 5, 8, 13, 22}) {
        SCOPED_TRACE(testing::Message() << "ssaa " << ssaa);
        const int width = ssaa < 22 ? 16 : 8, height = width * 3 / 4;
        if (factorOne.count(width) == 0) {
            ASSERT_TRUE(shoot(view, width, height, 1, factorOne[width].first, &factorOne[width].second));
        }
        const kx::kxImage& color1 = *factorOne[width].first;
        const kx::kxImage& ids1 = *factorOne[width].second;
        kx::kxPointer<kx::kxImage> color, ids;
        ASSERT_TRUE(shoot(view, width, height, ssaa, color, &ids));
        ASSERT_EQ(color->GetWidth(), width);
        ASSERT_EQ(ids->GetHeight(), height);
        int compared = 0, covered = 0, idsOff = 0, colourOff = 0, edges = 0, edgesOff = 0;
        for (int y = 1; y + 1 < height; ++y) {
            for (int x = 1; x + 1 < width; ++x) {
                if (!uniform(ids1, x, y)) {
                    ++edges;
                    edgesOff += IdAt(*ids, x, y) != IdAt(ids1, x, y) ? 1 : 0;
                }
                if (!uniform(ids1, x, y) || !uniform(*ids, x, y)) continue;
                ++compared;
                idsOff += IdAt(*ids, x, y) != IdAt(ids1, x, y) ? 1 : 0;
                if (IdAt(ids1, x, y) == 0) continue;
                ++covered;
                const unsigned char* a = color1.GetRow(uint64_t(y)) + x * 3;
                const unsigned char* b = color->GetRow(uint64_t(y)) + x * 3;
                for (int c = 0; c < 3; ++c) colourOff += std::abs(int(a[c]) - int(b[c])) > 3 ? 1 : 0;
            }
        }
        EXPECT_GE(covered, (width - 2) * (height - 2) / 3) << compared << " compared";
        EXPECT_GE(edges, ssaa < 22 ? 20 : 4);
        EXPECT_EQ(idsOff, 0);
        EXPECT_EQ(colourOff, 0);
        // An odd factor samples the identifier at the pixel's centre, as factor 1 does: the whole
        // image is the same. An even one half a sample off it: a few edge pixels differ (a tile
        // placed one pixel off would change most of them).
        if (ssaa % 2 == 1) {
            int anyOff = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) anyOff += IdAt(*ids, x, y) != IdAt(ids1, x, y) ? 1 : 0;
            EXPECT_EQ(anyOff, 0);
        } else {
            EXPECT_LE(edgesOff * 8, edges) << edgesOff << " of " << edges << " edge pixels differ";
        }
    }
}

TEST_F(KernelRealBuild, RefusedShotsLeaveTheImagesUntouchedAndHiddenItemsAreNotDrawn) {
    kx::kxPointer<kx::kxImage> color, ids;
    // Supersampling past what the tiles take, a zero size.
    {
        kxtest::LogCapture log;
        EXPECT_FALSE(shoot(camera, 64, 48, 23, color, &ids));
        const std::vector<std::string>& lines = log.lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "CRITICAL:Screenshot supersampling 23 refused: the tiles take 1 to 22"),
                  lines.end());
    }
    EXPECT_FALSE(shoot(camera, 0, 48, 1, color, &ids));
    EXPECT_FALSE(color || ids);
    // Everything hidden: a shot without any identifier.
    kernel->getVisualStateUpdater()->hideAll();
    kernel->getVisualStateTable()->updateController(nullptr);
    ASSERT_TRUE(shoot(camera, 64, 48, 1, color, &ids));
    int covered = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) covered += IdAt(*ids, x, y) != 0 ? 1 : 0;
    EXPECT_EQ(covered, 0);
}

// Which sub-pipeline each tile step switches on, and which passes of it run in a one-tile shot.
TEST_F(KernelRealBuild, EachTileStepRunsItsOwnPartOfThePipeline) {
    kx::kxPointer<kx::kxImage> color, ids;
    ASSERT_TRUE(shoot(camera, 64, 48, 1, color, &ids));
    tq::solvers::ScreenshotPipelineConfiguration& pipeline = *kernel->getPipelineConfiguration();
    ASSERT_TRUE(pipeline.isBuilt());
    // Step -> the only sub meta pass switched on: occluders, fill, opaque lighting, ghost lighting, blend.
    const int expected[7] = {0, 1, 2, 0, 1, 3, 4};
    for (int step = 0; step < 7; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        pipeline.setScreenshotStep(uint8_t(step));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(pipeline.getSubMetaPass(i)->isEnabled(), i == expected[step]) << i;
        if (step == 1 || step == 4) {
            EXPECT_EQ(pipeline.getOcclusionPass()->isGhost(), step == 4);
        }
    }
    // No step leaves the switches as they were.
    pipeline.setScreenshotStep(tq::solvers::NO_STEP);
    EXPECT_TRUE(pipeline.getSubMetaPass(4)->isEnabled());

    struct Counts {
        uint64_t occluder, occlusion, unpack, opaqueLighting, ghostLighting, edges;
        uint32_t fullClears, colourClears;
    };
    auto counts = [&] {
        return Counts{
            pipeline.getOccluderPass()->getRunCount(),      pipeline.getOcclusionPass()->getRunCount(),
            pipeline.getUnpackPass()->getRunCount(),        pipeline.getLightingPasses()[0]->getRunCount(),
            pipeline.getLightingPasses()[1]->getRunCount(), pipeline.getEdgeDetectPasses()[0]->getRunCount(),
            pipeline.getMetaPass()->getFullClearCount(),    pipeline.getMetaPass()->getColourClearCount()};
    };
    struct Case {
        const char* name;
        int outlineMode;
        uint64_t edgeRuns;
    };
    const Case cases[] = {{"no outlines", 0, 0}, {"outlines", 1, 1}, {"none again", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kernel->setOutlineMode(c.outlineMode, 0.0f);
        uint32_t begins = 0, drawn = 0;
        pipeline.getOpaqueFillPass()->takeCounters(begins, drawn);
        pipeline.getFeatureFillPass()->takeCounters(begins, drawn);
        const Counts before = counts();
        ASSERT_TRUE(shoot(camera, 64, 48, 1, color, &ids));
        const Counts after = counts();
        // Both occluder steps; at least one frame of each geometry step; one frame of each other step.
        EXPECT_EQ(after.occluder - before.occluder, 2u);
        EXPECT_GE(after.occlusion - before.occlusion, 2u);
        EXPECT_EQ(after.unpack - before.unpack, 1u);
        EXPECT_EQ(after.opaqueLighting - before.opaqueLighting, 1u);
        EXPECT_EQ(after.ghostLighting - before.ghostLighting, 1u);
        EXPECT_EQ(after.edges - before.edges, c.edgeRuns);
        // The G-buffer is cleared at the tile's first frame, its colour again at the ghost step.
        EXPECT_EQ(after.fullClears - before.fullClears, 1u);
        EXPECT_EQ(after.colourClears - before.colourClears, 1u);
        pipeline.getOpaqueFillPass()->takeCounters(begins, drawn);
        EXPECT_EQ(uint64_t(begins), after.occlusion - before.occlusion);
        EXPECT_GT(drawn, 0u);
        // Feature edges only with outline mode 2.
        pipeline.getFeatureFillPass()->takeCounters(begins, drawn);
        EXPECT_EQ(begins, 0u);
    }

    // The settings given before each screenshot reach their passes; a width of 0 keeps the last one.
    kernel->setShadingMode(2);
    kernel->setBackground(true, Wm4::ColorRGBA(0.25f, 0.5f, 0.75f, 1.0f));
    kernel->setOutlineMode(1, 3.0f);
    ASSERT_TRUE(shoot(camera, 64, 48, 1, color, &ids));
    for (tq::solvers::SolverBlinnPhongPass* lighting : pipeline.getLightingPasses())
        EXPECT_TRUE(lighting->isFlatShading());
    EXPECT_FALSE(pipeline.getBlendPasses()[0]->getUseBackgroundColor());
    EXPECT_EQ(pipeline.getBlendPasses()[0]->getBackgroundColor()[2], 0.75f);
    EXPECT_EQ(pipeline.getEdgeDetectPasses()[0]->getOutlineWidth(), 3.0f);
    kernel->setOutlineMode(2, 0.0f);
    kernel->setShadingMode(1);
    uint32_t begins = 0, drawn = 0;
    pipeline.getFeatureFillPass()->takeCounters(begins, drawn);
    kxtest::LogCapture log;
    ASSERT_TRUE(shoot(camera, 64, 48, 1, color, &ids));
    EXPECT_TRUE(std::none_of(log.lines().begin(), log.lines().end(),
                             [](const std::string& line) { return line.find("CRITICAL") == 0; }));
    EXPECT_EQ(pipeline.getEdgeDetectPasses()[0]->getOutlineWidth(), 3.0f);
    EXPECT_FALSE(pipeline.getLightingPasses()[0]->isFlatShading());
    // The G-buffer stays as the first screenshot built it, without the feature layer: no feature fill.
    EXPECT_EQ(pipeline.getMetaPass()->getFBO()->getDescriptor().getColorDescriptors().size(), 2u);
    pipeline.getFeatureFillPass()->takeCounters(begins, drawn);
    EXPECT_EQ(begins, 0u);
}

// Feature edges asked for at the first screenshot: the G-buffer is built with its third layer and the
// feature fill runs at each geometry frame.
TEST_F(KernelRealBuild, FeatureEdgesAtTheFirstScreenshotBuildTheExtendedGBuffer) {
    kernel->setOutlineMode(2, 2.0f);
    kx::kxPointer<kx::kxImage> color, ids, plain, plainIds;
    kxtest::LogCapture log;
    ASSERT_TRUE(shoot(camera, 64, 48, 1, color, &ids));
    EXPECT_TRUE(std::none_of(log.lines().begin(), log.lines().end(),
                             [](const std::string& line) { return line.find("CRITICAL") == 0; }));
    tq::solvers::ScreenshotPipelineConfiguration& pipeline = *kernel->getPipelineConfiguration();
    EXPECT_EQ(pipeline.getMetaPass()->getFBO()->getDescriptor().getColorDescriptors().size(), 3u);
    uint32_t begins = 0, drawn = 0;
    pipeline.getFeatureFillPass()->takeCounters(begins, drawn);
    EXPECT_GE(begins, 2u);
    // Outlines darken some pixels of the plain picture, never lighten one.
    kernel->setOutlineMode(0, 0.0f);
    ASSERT_TRUE(shoot(camera, 64, 48, 1, plain, &plainIds));
    int darker = 0, lighter = 0;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const unsigned char* a = color->GetRow(uint64_t(y)) + x * 3;
            const unsigned char* b = plain->GetRow(uint64_t(y)) + x * 3;
            const int sumA = a[0] + a[1] + a[2], sumB = b[0] + b[1] + b[2];
            darker += sumA + 6 < sumB ? 1 : 0;
            lighter += sumA > sumB + 6 ? 1 : 0;
        }
    }
    EXPECT_GT(darker, 0);
    EXPECT_EQ(lighter, 0);
}

// The covering identifiers of an id image and their pixel counts.
std::map<uint32_t, int> Coverage(const kx::kxImage& ids) {
    std::map<uint32_t, int> cover;
    for (int y = 0; y < ids.GetHeight(); ++y)
        for (int x = 0; x < ids.GetWidth(); ++x) ++cover[IdAt(ids, x, y)];
    cover.erase(0);
    return cover;
}

TEST_F(KernelRealBuild, AGhostedItemLeavesTheIdImageAndIsBlendedInItsPlace) {
    kx::kxPointer<kx::kxImage> color, ids;
    ASSERT_TRUE(shoot(camera, 64, 48, 1, color, &ids));
    const std::map<uint32_t, int> cover = Coverage(*ids);
    ASSERT_FALSE(cover.empty());
    const uint32_t ghost = std::max_element(cover.begin(), cover.end(), [](const auto& a, const auto& b) {
                               return a.second < b.second;
                           })->first;
    kernel->getVisualStateUpdater()->setVisibilityState({int(ghost)}, 3, 0, 0);
    kernel->getVisualStateTable()->updateController(nullptr);
    kx::kxPointer<kx::kxImage> ghostColor, ghostIds;
    ASSERT_TRUE(shoot(camera, 64, 48, 1, ghostColor, &ghostIds));
    int pixels = 0, stillThere = 0, changed = 0;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            if (IdAt(*ids, x, y) != ghost) continue;
            ++pixels;
            stillThere += IdAt(*ghostIds, x, y) == ghost ? 1 : 0;
            const unsigned char* a = color->GetRow(uint64_t(y)) + x * 3;
            const unsigned char* b = ghostColor->GetRow(uint64_t(y)) + x * 3;
            bool differs = false;
            for (int c = 0; c < 3; ++c) differs = differs || std::abs(int(a[c]) - int(b[c])) > 8;
            changed += differs ? 1 : 0;
        }
    }
    EXPECT_EQ(stillThere, 0);
    EXPECT_GE(changed, pixels * 9 / 10) << pixels;
    // The ghost is drawn: its pixels are not the bare ground.
    int ground = 0;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const unsigned char* b = ghostColor->GetRow(uint64_t(y)) + x * 3;
            if (IdAt(*ids, x, y) == ghost && IdAt(*ghostIds, x, y) == 0)
                ground += b[0] + b[1] + b[2] == 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(ground, 0);
}

// A scene light of each type resolves, in the kernel's shader manager, to the variant of its own
// catalog program, registered under that program's name: a GL program that links and has that
// light's uniforms active.
TEST_F(KernelRealBuild, SceneLightsOfEachTypeTakeTheirOwnPrograms) {
    kx::kxShaderMgr* shaders = kx::kxGLRenderer::GetShaderManager();
    ASSERT_NE(shaders, nullptr);
    GLuint textures[4] = {};
    glGenTextures(4, textures);
    std::vector<kx::LightingDataSource> sources(4);
    for (size_t i = 0; i < sources.size(); ++i) sources[i].textureId = textures[i];
    sources[0].descriptors = {{"Normal", "rgb"}, {"MaterialIDLSB", "a"}};
    sources[1].descriptors = {{"InstanceID", "rgb"}, {"MaterialIDMSB", "a"}};
    sources[2].descriptors = {{"MaterialData", "rgba"}};
    sources[3].descriptors = {{"MaterialStateTable", "rgba"}};
    kx::kxLightingDataHelper lightingData(false);
    ASSERT_TRUE(lightingData.computeShaderCodeFromLightingData(sources));
    struct Case {
        kx::kxLight::LightType type;
        const char* program;
        std::vector<const char*> active;
    };
    const Case cases[] = {
        {kx::kxLight::LT_DIRECTIONAL, "tqDirectional", {"uLight.LightDirection", "uLight.LightIntensity"}},
        {kx::kxLight::LT_POINT, "tqPoint", {"uLight.LightPosition", "uLight.LightDiffuseColor"}},
        {kx::kxLight::LT_SPOT, "tqSpot", {"uLight.LightPosition", "uLight.SpotCutOff"}},
    };
    std::set<const kx::kxShader*> programs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // The catalog program of the name, and the light's variant derived from it.
        ASSERT_NE(shaders->get(c.program), nullptr);
        kx::kxPointer<kx::kxLight> light(new kx::kxLight(c.type));
        light->diffuseUsed = 0;
        light->specularUsed = 0;
        kx::kxShader* shader = shaders->getLightBasedShader(light.get(), false, nullptr, lightingData);
        ASSERT_NE(shader, nullptr);
        EXPECT_EQ(shader, shaders->get(c.program + lightingData.getLightDataDescription()));
        ASSERT_NE(shader->getProgramId(), 0u);
        GLint linked = 0;
        glGetProgramiv(shader->getProgramId(), GL_LINK_STATUS, &linked);
        EXPECT_TRUE(linked);
        for (const char* uniform : c.active)
            EXPECT_GE(glGetUniformLocation(shader->getProgramId(), uniform), 0) << uniform;
        programs.insert(shader);
    }
    EXPECT_EQ(programs.size(), 3u);
    // No program for a light without a type.
    kx::kxPointer<kx::kxLight> none(new kx::kxLight(kx::kxLight::LT_NONE));
    EXPECT_EQ(shaders->getLightBasedShader(none.get(), false, nullptr, lightingData), nullptr);
    shaders->clearLightBasedShaders();
    glDeleteTextures(4, textures);
}

// A coloured item (its own material in the material state table, the vertex-material bit cleared)
// shows its colour, and again the build's material once the bit is set back; a hidden item leaves the
// id image while the others stay. Flat shading: a pixel is its material colour.
TEST_F(KernelRealBuild, ColouredAndHiddenItemsLookSo) {
    kernel->setShadingMode(2);
    kernel->setOutlineMode(0, 0.0f);
    kx::kxPointer<kx::kxImage> color, ids;
    ASSERT_TRUE(shoot(camera, 64, 48, 1, color, &ids));
    const std::map<uint32_t, int> cover = Coverage(*ids);
    ASSERT_GE(cover.size(), 2u);
    std::vector<std::pair<int, uint32_t>> bySize;
    for (const auto& entry : cover) bySize.emplace_back(entry.second, entry.first);
    std::sort(bySize.rbegin(), bySize.rend());
    const uint32_t coloured = bySize[0].second, hidden = bySize[1].second;

    // The share of an item's pixels (by the ids of the shot) within 3 levels of rgb.
    auto share = [](const kx::kxImage& image, const kx::kxImage& idImage, uint32_t id, const int rgb[3]) {
        int pixels = 0, near = 0;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                if (IdAt(idImage, x, y) != id) continue;
                ++pixels;
                const unsigned char* c = image.GetRow(uint64_t(y)) + x * 3;
                bool close = true;
                for (int k = 0; k < 3; ++k) close = close && std::abs(int(c[k]) - rgb[k]) <= 3;
                near += close ? 1 : 0;
            }
        }
        return pixels == 0 ? 0.0 : double(near) / pixels;
    };
    const int grey[3] = {204, 204, 204};
    EXPECT_GE(share(*color, *ids, coloured, grey), 0.95);

    kx::kxPointer<kx::kxMaterialState> orange(new kx::kxMaterialState(Wm4::ColorRGB(0.9f, 0.5f, 0.1f)));
    const uint32_t index = materials->instanciateMaterial(orange.get(), nullptr, "MaterialLayer_0", 0);
    ASSERT_GT(index, 1u);
    materials->setMaterialIndex(int(coloured), uint16_t(index));
    struct Case {
        const char* name;
        int materialFlag;  // 2 clears the vertex-material bit, 1 sets it
        int rgb[3];
    };
    const Case cases[] = {{"coloured", 2, {230, 128, 26}}, {"its vertex material again", 1, {204, 204, 204}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kernel->getVisualStateUpdater()->setVisibilityState({int(coloured)}, 4, c.materialFlag, 0);
        kernel->getVisualStateTable()->updateController(nullptr);
        kx::kxPointer<kx::kxImage> shot, shotIds;
        ASSERT_TRUE(shoot(camera, 64, 48, 1, shot, &shotIds));
        EXPECT_GE(share(*shot, *shotIds, coloured, c.rgb), 0.95);
        // The other items keep the build's material.
        EXPECT_GE(share(*shot, *shotIds, hidden, grey), 0.95);
    }

    kernel->getVisualStateUpdater()->setVisibilityState({int(hidden)}, 1, 0, 0);
    kernel->getVisualStateTable()->updateController(nullptr);
    kx::kxPointer<kx::kxImage> shot, shotIds;
    ASSERT_TRUE(shoot(camera, 64, 48, 1, shot, &shotIds));
    const std::map<uint32_t, int> after = Coverage(*shotIds);
    EXPECT_EQ(after.count(hidden), 0u);
    EXPECT_EQ(after.count(coloured), 1u);
    for (const auto& entry : cover) {
        if (entry.first != hidden) {
            EXPECT_EQ(after.count(entry.first), 1u) << entry.first;
        }
    }
}

// With the build's visiblers the tile's candidates are those in its frustum, and the occlusion tests
// keep the ones whose boxes show: every identifier in the image is a geometry of a kept visibler,
// and the geometries of the dropped ones neither appear nor were waited for.
TEST_F(KernelRealBuild, OcclusionTestsDropTheVisiblersATileDoesNotShow) {
    ASSERT_TRUE(kernel->loadVisiblers(kxtest::realbuild::jobCacheFolder() + "/visiblers.bin", true));
    // The static low-definition model was there to occlude.
    const kx::kxGeometry* lowDef =
        kernel->getGeometryManager()->getLowDefModel(zq::zqGeometryManager::LD_NOT_CULLED);
    const kx::kxGeometry* lowDefCulled =
        kernel->getGeometryManager()->getLowDefModel(zq::zqGeometryManager::LD_CULLED);
    EXPECT_GT((lowDef != nullptr ? lowDef->getIBuffer()->GetIndexQuantity() : 0) +
                  (lowDefCulled != nullptr ? lowDefCulled->getIBuffer()->GetIndexQuantity() : 0),
              0);
    struct Case {
        const char* name;
        bool lowDefinitionShown;
    };
    // Each tile rebuilds the items' hide-low-definition bits from what is resident (nothing when it
    // starts): clearing them before the shot changes nothing, the occluders count in both cases.
    for (const Case& c : {Case{"high definition", false}, Case{"and low-definition occluders", true}}) {
        SCOPED_TRACE(c.name);
        if (c.lowDefinitionShown) {
            kernel->getVisualStateTable()->updateStateForAll(zq::zqVisualStateTable::ST_HIDELOWDEF, 0);
            kernel->getVisualStateTable()->updateController(nullptr);
        }
        tq::solvers::KernelDebugOptions options;
        options.flags = tq::solvers::KernelDebugOptions::LogVisibility;
        kernel->setDebugOptions(options);
        kx::kxPointer<kx::kxImage> color, ids;
        kxtest::LogCapture log;
        ASSERT_TRUE(shoot(camera, 64, 48, 1, color, &ids));
        // The visibility log: the tile's first result is its base, the later ones filter it (the ghost
        // layer's too), none grows.
        int base = 0, filtered = 0, errors = 0;
        for (const std::string& line : log.lines()) {
            base += line.find("INFO:Tile base visibility : {") == 0 ? 1 : 0;
            filtered += line.find("INFO:Filtered visibility { {") == 0 ? 1 : 0;
            errors += line.find("visibility inconsistency") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(base, 1);
        EXPECT_GE(filtered, 1);
        EXPECT_EQ(errors, 0);
        const tq::solvers::OcclusionManager& occlusion = *kernel->getOcclusionManager();
        const zqLoader::Visibility& requested = occlusion.getRequestedVisibility();
        const zqLoader::Visibility& produced = occlusion.getVisibilityInfos();
        const auto translator = kernel->getVisiblerManager()->getCurrentVisiblerIdTranslator();
        ASSERT_TRUE(translator);
        EXPECT_EQ(occlusion.getStaticBoxCount(), translator->getVisiblerCount());
        ASSERT_FALSE(produced.items.empty());
        ASSERT_LT(produced.items.size(), requested.items.size());
        std::set<uint32_t> kept, dropped;
        for (const zqLoader::VisibilityInfo& item : requested.items) dropped.insert(item.visiblerIndex);
        for (const zqLoader::VisibilityInfo& item : produced.items) {
            EXPECT_EQ(dropped.erase(item.visiblerIndex), 1u) << item.visiblerIndex << " was not a candidate";
            kept.insert(item.visiblerIndex);
        }
        auto geometries = [&](const std::set<uint32_t>& visiblers) {
            std::set<uint32_t> out;
            for (uint32_t v : visiblers) {
                uint32_t count = 0;
                const uint32_t* first = translator->getGeomIds(v, count);
                for (uint32_t i = 0; i < count; ++i) out.insert(first[i]);
            }
            return out;
        };
        const std::set<uint32_t> shown = geometries(kept);
        std::set<uint32_t> hidden;
        for (uint32_t g : geometries(dropped)) {
            if (shown.count(g) == 0) hidden.insert(g);
        }
        ASSERT_FALSE(hidden.empty());
        const std::map<uint32_t, int> cover = Coverage(*ids);
        EXPECT_GE(cover.size(), 2u);
        for (const auto& entry : cover) {
            EXPECT_EQ(shown.count(entry.first), 1u) << entry.first << " drawn without a kept visibler";
            EXPECT_EQ(hidden.count(entry.first), 0u) << entry.first;
        }
        const zq::ScreenshotStateBuffer* states = kernel->getLastScreenshotStates();
        ASSERT_NE(states, nullptr);
        for (uint32_t g : hidden) {
            ASSERT_LT(g, states->getSize());
            EXPECT_EQ(states->begin()[g] & zq::ScreenshotStateBuffer::IS_Visible, 0) << g;
        }
        // The picture is the one drawn without visiblers.
        EXPECT_TRUE(kxtest::CompareWithGolden(std::string(KX_KERNEL_GOLDEN) + "/kernel_color_ssaa1.png",
                                              BottomUpRGBA(*color), 64, 48));
    }
}

// The PNG header's own width and height.
bool PngSize(const std::string& path, uint32_t& width, uint32_t& height) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[24] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
    if (head[1] != 'P' || head[2] != 'N' || head[3] != 'G' || std::string(head + 12, head + 16) != "IHDR")
        return false;
    width = uint32_t(head[16]) << 24 | uint32_t(head[17]) << 16 | uint32_t(head[18]) << 8 | head[19];
    height = uint32_t(head[20]) << 24 | uint32_t(head[21]) << 16 | uint32_t(head[22]) << 8 | head[23];
    return true;
}

// Flag 1: the debug pass saves each step's textures per frame; flag 2: every downscaled tile. Files are
// "<8-digit stamp>_<name>.png" in the dump folder.
TEST_F(KernelRealBuild, DebugFlagsWriteTheFrameAndTileDumps) {
    const kxtest::TempFolder tmp("kxkerneldump");
    const std::string& folder = tmp.path();
    tq::solvers::KernelDebugOptions options;
    options.flags = tq::solvers::KernelDebugOptions::DumpFrames | tq::solvers::KernelDebugOptions::DumpTiles;
    options.dumpFolder = folder;
    kernel->setDebugOptions(options);
    kx::kxPointer<kx::kxImage> color, ids;
    ASSERT_TRUE(shoot(camera, 64, 48, 1, color, &ids));
    ASSERT_NE(kernel->getPipelineConfiguration()->getDebugPass(), nullptr);
    std::map<std::string, int> names;
    std::map<std::string, size_t> occluderIds;  // the distinct ids of each "ld_ids" dump, by file
    std::map<std::string, std::pair<uint32_t, uint32_t>> sizes;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        ASSERT_GT(file.size(), 13u) << file;
        EXPECT_TRUE(std::all_of(file.begin(), file.begin() + 8, [](char c) { return c >= '0' && c <= '9'; }))
            << file;
        EXPECT_EQ(file[8], '_') << file;
        EXPECT_EQ(file.substr(file.size() - 4), ".png") << file;
        const std::string name = file.substr(9, file.size() - 13);
        ++names[name];
        if (name == "ld_ids") {
            kx::kxPointer<kx::kxImage> image;
            ASSERT_TRUE(
                kx::kxPNGDriver().loadImage(image, entry.path().string(), nullptr, kx::LoadImageOptions()));
            std::set<uint32_t> values;
            for (int y = 0; y < image->GetHeight(); ++y) {
                const unsigned char* row = image->GetRow(uint64_t(y));
                for (int x = 0; x < image->GetWidth(); ++x)
                    values.insert(uint32_t(row[x * 3]) | uint32_t(row[x * 3 + 1]) << 8 |
                                  uint32_t(row[x * 3 + 2]) << 16);
            }
            occluderIds[file] = values.size();
        }
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(PngSize(entry.path().string(), w, h)) << file;
        sizes[name] = {w, h};
    }
    // Nothing is loaded when the tile starts: the opaque occluders drew identifiers (the first dump is
    // not one flat colour); by the ghost step the tile's high-definition geometry hides them.
    ASSERT_EQ(occluderIds.size(), 2u);
    EXPECT_GT(occluderIds.begin()->second, 2u) << occluderIds.begin()->first;
    std::string listed;
    for (const auto& entry : names) listed += entry.first + " ";
    // One tile: the occluder steps' textures, the G-buffer's, the mixed depth, the lit and blended
    // images, the downscaled tile.
    for (const char* name : {"ld_ids", "ld_depth", "gb_depth", "gb_0", "gb_1", "ld_hd_mixed_color",
                             "ld_hd_mixed_depth", "color", "blend", "tile_0"}) {
        EXPECT_GE(names[name], 1) << name << " missing from: " << listed;
    }
    // Without feature edges the G-buffer has no third layer.
    EXPECT_EQ(names.count("gb_2"), 0u);
    EXPECT_EQ(names["blend"], 1);
    EXPECT_EQ(names["tile_0"], 1);
    // The blend at the supersampled size with the border; the tile at the final size.
    const zq::zqScreenshotJob* job = nullptr;
    zq::zqScreenshotFrustumSplitter splitter;
    float aspect = 0;
    ASSERT_TRUE(splitter.createJobs(64, 48, zq::zqScreenshotFrustumSplitter::SSAA_1X, camera, false,
                                    kx::kxCamera::CFP_VERTICAL, aspect));
    job = splitter.nextJob();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(sizes["blend"], std::make_pair(uint32_t(job->renderWidth), uint32_t(job->renderHeight)));
}

TEST_F(KernelRealBuild, MissingCatalogFailsTheInitialisation) {
    tq::solvers::setResourcesFolder(resources + "/nowhere");
    tq::solvers::tqRendererKernel other(materials.get());
    const zq::zqDMUInfo empty;
    NeverCancel never;
    kxtest::LogCapture log;
    EXPECT_FALSE(other.initialize(empty, db, never));
    int critical = 0;
    for (const std::string& line : log.lines())
        critical += line.find("CRITICAL") == 0 &&
                    line.find(resources + "/nowhere/shaders_catalog/") != std::string::npos;
    EXPECT_EQ(critical, 1);
}

bool HasLine(const kxtest::LogCapture& log, const std::string& text) {
    return std::any_of(log.lines().begin(), log.lines().end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// The engine's controllers after initialisation, in value order: the resource controller (80) before
// the kernel (100); the geometry manager, the visual state table and the occlusion manager among them.
// releaseResources stamps the watcher twice, fills the statistics with the retriever's, and a second
// call releases nothing, resets the statistics and stamps again.
TEST_F(KernelRealBuild, TheKernelIsAnEngineControllerAndReleasesWithTwoStamps) {
    kx::kxOpenGLEngine* engine = kernel->getEngine();
    ASSERT_NE(engine, nullptr);
    const std::vector<kx::kxGenericControllerInterface*>& controllers = engine->getControllers();
    const auto at = [&](const kx::kxGenericControllerInterface* c) {
        return std::find(controllers.begin(), controllers.end(), c) - controllers.begin();
    };
    ASSERT_TRUE(engine->hasController(kernel->getResourceController()));
    ASSERT_TRUE(engine->hasController(kernel.get()));
    EXPECT_TRUE(engine->hasController(kernel->getGeometryManager()));
    EXPECT_EQ(kernel->getResourceController()->getControllerValue(), 80);
    EXPECT_EQ(kernel->getControllerValue(), 100);
    EXPECT_LT(at(kernel->getResourceController()), at(kernel.get()));
    for (size_t i = 1; i < controllers.size(); ++i)
        EXPECT_LE(controllers[i - 1]->getControllerValue(), controllers[i]->getControllerValue());
    EXPECT_EQ(kernel->getResourceController()->getLoadingThreadCount(), 1);
    // The engine's camera looks along Y with Z up (right X) until a shot places it.
    const kx::kxCamera* engineCamera = engine->getCameraNode()->getCamera();
    EXPECT_EQ(engineCamera->getViewDirection(), Wm4::Vector3<float>(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(engineCamera->getUpVector(), Wm4::Vector3<float>(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(engineCamera->getRightVector(), Wm4::Vector3<float>(1.0f, 0.0f, 0.0f));

    // The cut-plane manager is a controller that places the planes before the geometry manager
    // gathers them: a plane whose holder moves follows at the next engine update, shot or not.
    kx::kxCutPlaneManager* cutPlanes = kernel->getCutPlaneManager();
    ASSERT_TRUE(engine->hasController(cutPlanes));
    EXPECT_LT(at(cutPlanes), at(kernel->getGeometryManager()));
    kx::kxPointer<kx::kxCutPlane> plane =
        kernel->addCutPlane(Wm4::Vector3<float>(0, 0, 5), Wm4::Vector3<float>(0, 0, 1));
    ASSERT_TRUE(plane);
    EXPECT_EQ(plane->getPlaneEquation()[3], -5.0f);
    kx::kxScene* holder = cutPlanes->getHolder(plane.get());
    ASSERT_NE(holder, nullptr);
    kx::kxGenericTransformation<float> moved = holder->getLocalTransformation();
    moved.SetTranslate(Wm4::Vector3<float>(0, 0, 7));
    holder->setLocalTransformation(moved);
    holder->UpdateWorldData();
    EXPECT_EQ(plane->getPlaneEquation()[3], -5.0f);
    kernel->waitEngineUpdate();
    EXPECT_EQ(plane->getPlaneEquation()[3], -7.0f);
    EXPECT_TRUE(kernel->removeCutPlane(plane.get()));
    kx::kxPointer<kx::kxImage> color, ids;
    ASSERT_TRUE(shoot(camera, 64, 48, 1, color, &ids));
    kx::MemoryAndCpuWatcher watcher;
    ASSERT_TRUE(watcher.startWatching(5, 0, 0, 0));
    zqLoader::GeometricDataRetrieverStats stats;
    kernel->releaseResources(&watcher, &stats);
    EXPECT_EQ(kernel->getEngine(), nullptr);
    EXPECT_EQ(kernel->getResourceController(), nullptr);
    EXPECT_GT(stats.workerStats.networkCount, 0u);
    EXPECT_GT(stats.memorySourceModelCount, 0u);
    stats.memorySourceModelCount = 12345;
    kernel->releaseResources(&watcher, &stats);
    EXPECT_EQ(stats.memorySourceModelCount, 0u) << "reset, nothing to copy";
    const kx::MemoryAndCpuWatcher::RamUsageData data = watcher.extractResult();
    watcher.stopWatching();
    std::vector<std::string> labels;
    for (const kx::MemoryAndCpuWatcher::Fence& fence : data.fences) labels.push_back(fence.label);
    EXPECT_EQ(labels,
              (std::vector<std::string>{
                  "Ressource controler destroyed", "Geometry manager destroyed & GPU cache cleared",
                  "Ressource controler destroyed", "Geometry manager destroyed & GPU cache cleared"}));
}

// clearController drops the engine's visible-set producers and marks the statistics out of date.
TEST_F(KernelRealBuild, ClearControllerMarksTheStatisticsOutOfDate) {
    kx::kxOpenGLEngine* engine = kernel->getEngine();
    ASSERT_NE(engine, nullptr);
    engine->getStatCollector()->outOfDate = false;
    kernel->clearController();
    EXPECT_TRUE(engine->getStatCollector()->outOfDate);
    // The kernel still renders after it.
    kx::kxPointer<kx::kxImage> color, ids;
    EXPECT_TRUE(shoot(camera, 64, 48, 1, color, &ids));
}

// A low-definition model file that does not parse fails the initialisation with its CRITICAL line.
TEST_F(KernelRealBuild, AFailedLowDefinitionModelBuildFailsTheInitialisation) {
    const std::string path = resources + "/broken_ld.bin";
    {
        std::ofstream out(path, std::ios::binary);
        out << "not a low-definition model";
    }
    tq::solvers::tqRendererKernel other(materials.get());
    other.setStaticLowDefFile(path);
    NeverCancel never;
    kxtest::LogCapture log;
    EXPECT_FALSE(other.initialize(*dmu, db, never));
    EXPECT_TRUE(HasLine(log, "CRITICAL:Fail to build low def model "));
    EXPECT_FALSE(HasLine(log, "WARNING:"));
}

// Every source model answered 404: the first loading error fails the tile at once (long before the
// no-progress limit), with the state buffer's and the kernel's CRITICAL lines; once the double serves
// again, a new kernel over the same cache folder renders.
TEST_F(KernelRealBuild, AFailedGeometryLoadFailsItsTileAtOnce) {
    {
        std::ofstream out(peer->stateDir() + "/faults.json.tmp");
        out << R"([{"method": "GET", "path": "/sourcemodel/", "status": 404}])";
    }
    ASSERT_EQ(std::rename((peer->stateDir() + "/faults.json.tmp").c_str(),
                          (peer->stateDir() + "/faults.json").c_str()),
              0);
    kernel->setNoProgressLimitMs(60000);
    kx::kxPointer<kx::kxImage> color, ids;
    kxtest::LogCapture log;
    const int64_t start = int64_t(kx::kxSystemUtils::GetTimeBaseMs());
    EXPECT_FALSE(shoot(camera, 64, 48, 1, color, &ids));
    EXPECT_LT(int64_t(kx::kxSystemUtils::GetTimeBaseMs()) - start, 20000);
    EXPECT_TRUE(HasLine(log, "CRITICAL:Got a loading error"));
    EXPECT_TRUE(HasLine(log, "CRITICAL:IS_RenderError bit is set"));
    EXPECT_TRUE(HasLine(log, "CRITICAL:An error occurred during geometric rasterization, aborting"));
    EXPECT_FALSE(HasLine(log, "made no progress"));
    EXPECT_FALSE(color || ids);
    bool faulted = false;
    for (const std::string& line : peer->requestLog())
        faulted = faulted || (line.find("/sourcemodel/") != std::string::npos &&
                              line.find("\"fault\"") != std::string::npos);
    EXPECT_TRUE(faulted);
}

// A tile whose visibility set shrinks behind the kernel's back sees the next update as a growing
// set: the CRITICAL internal error, and the shot fails.
class ShrinkingVisibility : public kx::kxProgressNotifierBase {
public:
    explicit ShrinkingVisibility(tq::solvers::tqRendererKernel& k) : kernel(k) {}
    bool shouldCancel() const override {
        tq::solvers::ScreenshotTileContext* tile = kernel.getTileContext();
        if (tile != nullptr && tile->getVisibility().items.size() >= 2) {
            tile->editVisibility().items.resize(1);
            ++shrunk;
        }
        return false;
    }
    mutable int shrunk = 0;

private:
    tq::solvers::tqRendererKernel& kernel;
};

TEST_F(KernelRealBuild, AVisibilitySetGrowingWithinALayerIsAnInternalError) {
    tq::solvers::KernelDebugOptions options;
    options.flags = tq::solvers::KernelDebugOptions::LogVisibility;
    kernel->setDebugOptions(options);
    ShrinkingVisibility progress(*kernel);
    tq::solvers::ScreenshotImages images;
    kx::kxPointer<kx::kxImage> color;
    images.color = &color;
    kxtest::LogCapture log;
    EXPECT_FALSE(kernel->renderScreenshot(camera, 64, 48, 1, progress, images));
    ASSERT_GT(progress.shrunk, 0) << "the fixture's tile has at least two visiblers";
    EXPECT_TRUE(HasLine(log, "INFO:Tile base visibility : "));
    EXPECT_TRUE(HasLine(log, "CRITICAL:Screenshot internal error : visibility inconsistency\nCamera D {"));
    EXPECT_TRUE(HasLine(log, "CRITICAL:An error occurred during geometric rasterization, aborting"));
    EXPECT_FALSE(color);
}

}  // namespace
