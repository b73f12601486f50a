// The 2D primitives pass: what the scene walk collects, the analyse-function registry, the near
// projection checked against the projection formulas, and what it draws over a known image.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxDynamic2DGrid.h"
#include "kxSceneGraph/kxLine.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxPoint.h"
#include "kxSceneGraph/kxSelectionCube.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "rendering/library/kxRenderingLibrary.h"
#include "rendering/passes/overlay/kx2DPrimitivesPass.h"
#include "test_fx_support.h"

namespace {

using kx::kx2DPrimitivesPass;
using kxtest::MakeLine;
using kxtest::MakePoint;
using kxtest::Pixels;
using Vec = Wm4::Vector3<float>;

// The target is square, and read-back pixels are four floats each, so pixel (x, y) starts at (y *
// kSize + x) * 4.
constexpr int kSize = 64;

// Red and green stay at zero so that overlay colours stand out in those channels. Blue 0.25 is
// stored in eight bits as 64 / 255, about 0.251, which is why comparisons with it allow half a
// step, 0.5 / 255.
void Background(int, int, float* p) { p[0] = 0.0f, p[1] = 0.0f, p[2] = 0.25f, p[3] = 1.0f; }

// The registry takes plain function pointers, which cannot capture anything, so the call count and
// the root live at file level and SetUp resets them for each test.
int sAnalyseCalls = 0;
kx::kxSpatial* sAnalysedRoot = nullptr;
void CountingAnalyse(kx2DPrimitivesPass*, kx::kxSpatial* root) {
    ++sAnalyseCalls;
    sAnalysedRoot = root;
}
// A second, distinct function shows that registration compares functions and that removing one
// leaves the other.
void OtherAnalyse(kx2DPrimitivesPass*, kx::kxSpatial*) {}

class PrimitivesTest : public kxtest::FXEngineTest {
protected:
    void SetUp() override {
        FXEngineTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the lines below would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        resize(kSize, kSize);
        inputs = new kxtest::InputsPass();
        inputs->imageFormat = kx::FX::ImageFormat::RGBA8;
        inputs->image = Background;
        // Depth 1 is the far end of the range, so nothing is hidden unless a test supplies its own
        // depth function.
        inputs->sceneDepth = [](int, int) { return 1.0f; };
        // The inputs go in first because the overlay draws on top of the image they provide.
        pipeline->addPass(inputs);
        pass = new kx2DPrimitivesPass("overlay");
        pipeline->addPass(pass);
        sAnalyseCalls = 0;
        sAnalysedRoot = nullptr;
    }
    void TearDown() override {
        // The registry is static and outlives the fixture; without clearing it, a test that stops
        // early would leave its functions to run in the next one.
        kx2DPrimitivesPass::msAnalyseFunctions.clear();
        FXEngineTest::TearDown();
    }
    // A missing texture gives an empty result, so callers have to check for that before they index
    // pixels.
    Pixels image() {
        const unsigned texture = kxtest::LockedTexture(
            "OUT_TEXTURE", kx::FX::ImageDescriptor(kx::FX::ImageFormat::RGBA8, kSize, kSize));
        return texture != 0 ? kxtest::ReadTexture(texture, kSize, kSize) : Pixels();
    }
    kxtest::InputsPass* inputs = nullptr;  // held by the pipeline
    kx2DPrimitivesPass* pass = nullptr;    // held by the pipeline
};

TEST_F(PrimitivesTest, AnalyseFunctionRegisteredTwiceRunsOncePerCollection) {
    EXPECT_TRUE(kx2DPrimitivesPass::RegisterAnalyseFunction(&CountingAnalyse));
    EXPECT_FALSE(kx2DPrimitivesPass::RegisterAnalyseFunction(&CountingAnalyse));
    EXPECT_TRUE(kx2DPrimitivesPass::RegisterAnalyseFunction(&OtherAnalyse));
    // A null function is refused just like a duplicate, which is why the size stays at two.
    EXPECT_FALSE(kx2DPrimitivesPass::RegisterAnalyseFunction(nullptr));
    ASSERT_EQ(kx2DPrimitivesPass::msAnalyseFunctions.size(), 2u);
    // 0x40, and further down 0x20000 and 0x10000, are flags that make the pass walk the scene
    // again; each walk calls every registered function once with the root.
    scene->raiseUpdateFlags(0x40);
    ASSERT_TRUE(frame());
    EXPECT_EQ(sAnalyseCalls, 1);
    EXPECT_EQ(sAnalysedRoot, scene.get());
    scene->raiseUpdateFlags(0x20000);
    ASSERT_TRUE(frame());
    EXPECT_EQ(sAnalyseCalls, 2);
    // Without the collection bits no walk and no analyse call.
    scene->Clean_Flags();
    scene->raiseUpdateFlags(kx::kxScene::UPDATE_CAMERA | 0x80000);
    ASSERT_TRUE(frame());
    EXPECT_EQ(sAnalyseCalls, 2);

    EXPECT_TRUE(kx2DPrimitivesPass::UnregisterAnalyseFunction(&CountingAnalyse));
    EXPECT_FALSE(kx2DPrimitivesPass::UnregisterAnalyseFunction(&CountingAnalyse));
    ASSERT_EQ(kx2DPrimitivesPass::msAnalyseFunctions.size(), 1u);
    EXPECT_EQ(kx2DPrimitivesPass::msAnalyseFunctions[0], &OtherAnalyse);
    scene->raiseUpdateFlags(0x10000);
    ASSERT_TRUE(frame());
    // This frame collects again, but the counting function is no longer registered, so its total
    // stays at two.
    EXPECT_EQ(sAnalyseCalls, 2);
}

TEST(PrimitivesLibrary, TerminationReleasesTheAnalyseFunctions) {
    kx::initializeKxRendering();
    // Registration must succeed for the test to mean anything, since a registry that was empty all
    // along would pass the last check too.
    ASSERT_TRUE(kx2DPrimitivesPass::RegisterAnalyseFunction(&CountingAnalyse));
    kx::terminateKxRendering();
    EXPECT_TRUE(kx2DPrimitivesPass::msAnalyseFunctions.empty());
}

TEST_F(PrimitivesTest, WalkCollectsVisiblePrimitivesByKind) {
    kx::kxNode* shown = new kx::kxNode();
    kx::kxScene* hidden = new kx::kxScene();  // a node that can raise update flags of its own
    kx::kxNode* excluded = new kx::kxNode();
    hidden->setDisplayState(kx::kxSpatial::CULL_ALWAYS);
    // The bit 4 excludes the node and everything below it, even when combined with the state that
    // otherwise prevents culling.
    excluded->setDisplayState(4 | kx::kxSpatial::CULL_NEVER);
    scene->AttachChild(shown);
    scene->AttachChild(hidden);
    scene->AttachChild(excluded);
    kx::kxSelectionCube* cube = new kx::kxSelectionCube();
    kx::kxLine* line = MakeLine(Vec(0, 0, 0), Vec(1, 0, 0), 0);
    kx::kxLine* neverCulledLine = MakeLine(Vec(0, 0, 0), Vec(0, 1, 0), 0);
    neverCulledLine->setDisplayState(kx::kxSpatial::CULL_NEVER);
    kx::kxPoint* point = MakePoint(Vec(0, 0, 0), 4.0f);
    kx::kxPoint* neverCulledPoint = MakePoint(Vec(0, 0, 0), 4.0f);
    neverCulledPoint->setDisplayState(kx::kxSpatial::CULL_NEVER);
    // The grid counts its own refreshes, which shows below that it is refreshed on each frame and
    // not only when the lists are collected.
    kx::kxDynamic2DGrid* grid = new kx::kxDynamic2DGrid(2);
    for (kx::kxSpatial* child :
         std::vector<kx::kxSpatial*>{cube, line, neverCulledLine, point, neverCulledPoint, grid})
        shown->AttachChild(child);
    shown->AttachChild(new kx::kxTriMesh(nullptr, nullptr));  // a geometry of no overlay kind
    // Nothing below a hidden or excluded node, however deep.
    kx::kxNode* deep = new kx::kxNode();
    // The cube and the line hang two levels down, so they stay out only if the walk stops at the
    // hidden node instead of checking each primitive's own state.
    hidden->AttachChild(deep);
    deep->AttachChild(new kx::kxSelectionCube());
    deep->AttachChild(MakeLine(Vec(0, 0, 0), Vec(1, 1, 0), 0));
    excluded->AttachChild(MakePoint(Vec(0, 0, 0), 2.0f));

    scene->raiseUpdateFlags(0x40);
    ASSERT_TRUE(frame());
    EXPECT_EQ(pass->getSelectionCubes(), std::vector<kx::kxSelectionCube*>{cube});
    // The lists keep the order in which the children were attached, and the comparison relies on
    // it.
    EXPECT_EQ(pass->getLines(), (std::vector<kx::kxLine*>{line, neverCulledLine}));
    EXPECT_EQ(pass->getPoints(), (std::vector<kx::kxPoint*>{point, neverCulledPoint}));
    EXPECT_EQ(pass->getGrids(), std::vector<kx::kxDynamic2DGrid*>{grid});
    EXPECT_EQ(grid->getRefreshCount(), 1u);
    // A point that is never culled is collected but only a point of dynamic culling is drawn.
    EXPECT_TRUE(kx2DPrimitivesPass::IsPointDrawable(point));
    EXPECT_FALSE(kx2DPrimitivesPass::IsPointDrawable(neverCulledPoint));
    EXPECT_TRUE(kx2DPrimitivesPass::IsDrawable(neverCulledLine));

    // Flags without the collection bits keep the lists, even for another root.
    scene->Clean_Flags();
    scene->raiseUpdateFlags(kx::kxScene::UPDATE_CAMERA);
    // Changing the root does not itself trigger a walk: the lists still hold what was found under
    // the previous root, and the grid collected there is refreshed a second time.
    pass->setRootNode(hidden);
    ASSERT_TRUE(frame());
    EXPECT_EQ(pass->getSelectionCubes(), std::vector<kx::kxSelectionCube*>{cube});
    EXPECT_EQ(grid->getRefreshCount(), 2u);
    // A hidden root gives empty lists.
    hidden->raiseUpdateFlags(0x40);
    ASSERT_TRUE(frame());
    // The lists are rebuilt from nothing on a walk, so a root that yields no primitive also drops
    // those of the earlier one.
    EXPECT_TRUE(pass->getSelectionCubes().empty());
    EXPECT_TRUE(pass->getLines().empty());
    EXPECT_TRUE(pass->getPoints().empty());
}

TEST_F(PrimitivesTest, PrimitiveDroppedWithoutTheCollectionFlagsStaysValid) {
    // These raw pointers do not own anything. Once the scene drops its children, only references
    // held by the pass can keep the objects alive, and the test looks just at list sizes from then
    // on.
    kx::kxLine* line = MakeLine(Vec(-1, 0, 0), Vec(1, 0, 0), 0);
    kx::kxSelectionCube* cube = new kx::kxSelectionCube();
    scene->AttachChild(line);
    scene->AttachChild(cube);
    scene->raiseUpdateFlags(0x40);
    ASSERT_TRUE(frame());
    // The scene lets both go; the pass draws its lists again (and under the address sanitizer
    // would report any freed one) until the next collection.
    scene->removeAllChildren();
    // No collection flag is raised before this frame, so the pass goes through the old lists and
    // touches both objects.
    ASSERT_TRUE(frame());
    EXPECT_EQ(pass->getLines().size(), 1u);
    EXPECT_EQ(pass->getSelectionCubes().size(), 1u);
    scene->raiseUpdateFlags(0x40);
    ASSERT_TRUE(frame());
    // A fresh walk finds an empty scene, and with that the pass gives up both primitives.
    EXPECT_TRUE(pass->getLines().empty());
    EXPECT_TRUE(pass->getSelectionCubes().empty());
}

TEST_F(PrimitivesTest, LineOfAnotherDrawMethodUsesTheCurrentProgram) {
    // First in the list with no program selected yet: not drawn.
    kx::kxLine* orphan = MakeLine(Vec(-1, 0.5f, 0), Vec(1, 0.5f, 0), 5);
    // Draw method 1 selects the linesDash program. Methods 5 and 7 select none of their own, so
    // such a line depends on whatever an earlier line left current.
    kx::kxLine* dashed = MakeLine(Vec(-1, 0, 0), Vec(1, 0, 0), 1);
    kx::kxLine* follower = MakeLine(Vec(-1, -0.5f, 0), Vec(1, -0.5f, 0), 7);
    // The colour differs from the yellow of the other lines, so finding it in the dashed program
    // proves which line set it last. Its red of zero also keeps it out of the red count.
    follower->setColor(Wm4::ColorRGB(0.0f, 0.5f, 1.0f));
    // Attachment order is drawing order here: the orphan must come before the dashed line and the
    // follower after it.
    scene->AttachChild(orphan);
    scene->AttachChild(dashed);
    scene->AttachChild(follower);
    scene->raiseUpdateFlags(0x40);
    ASSERT_TRUE(frame());
    // The follower went through the dashed program: its colour is the last that program received.
    EXPECT_EQ(kxtest::UniformValues(shaders()->get("linesDash"), "edgeColor", 3),
              (std::vector<float>{0.0f, 0.5f, 1.0f}));
    const Pixels result = image();
    ASSERT_FALSE(result.empty());
    // Yellow shows in red: rows around y = 0.5 (the orphan) stay clear, the dashed line's row at
    // y = 0 does not.
    const auto redPixels = [&](int row) {
        int count = 0;
        for (int x = 0; x < kSize; ++x) count += result[(size_t(row) * kSize + size_t(x)) * 4] > 0.5f ? 1 : 0;
        return count;
    };
    // The view's half height at the origin is 3 * tan(0.5236), about 1.732. For y = 0.5 this gives
    // (0.2887 + 1) * 32 = 41.2, so row 41, and the loop checks rows 39 to 43.
    const int orphanRow = int((0.5f / (3.0f * std::tan(0.5236f)) + 1.0f) * 0.5f * kSize);
    for (int row = orphanRow - 2; row <= orphanRow + 2; ++row) EXPECT_EQ(redPixels(row), 0) << row;
    // The height y = 0 falls exactly on the border between rows 31 and 32, so either may receive
    // the line. The gaps between dashes rule out a fixed count.
    EXPECT_GT(redPixels(kSize / 2) + redPixels(kSize / 2 - 1), 0);
}

// Draw method 4: vertex colours when the line has four colour channels in set 0, else the edge
// colour; either way nothing where the scene is in front.
TEST_F(PrimitivesTest, DepthCulledLinesWithAndWithoutVertexColours) {
    // Depth 0.1 puts the left half of the scene in front of the lines, while the right half at 1
    // leaves them open.
    inputs->sceneDepth = [](int x, int) { return x < kSize / 2 ? 0.1f : 1.0f; };
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetColorChannels(0, 4);
    kx::kxVertexBuffer* vertices = new kx::kxVertexBuffer(layout, 2);
    vertices->Position3(0) = Vec(-1.5f, 0.3f, 0.0f);
    vertices->Position3(1) = Vec(1.5f, 0.3f, 0.0f);
    // The colour runs from magenta on the left to cyan on the right: blue is 1 throughout, red
    // falls and green rises.
    const float colours[2][4] = {{1.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 1.0f, 1.0f}};
    for (int v = 0; v < 2; ++v) {
        // The colour is written through its byte offset within the vertex: v vertices, then the
        // offset of colour set 0.
        float* colour =
            reinterpret_cast<float*>(vertices->GetData() + size_t(v) * size_t(layout.GetVertexSize()) +
                                     size_t(layout.GetColorOffset(0)));
        std::copy(colours[v], colours[v] + 4, colour);
    }
    kx::kxIndexBuffer* indices = new kx::kxIndexBuffer(2);
    indices->GetData()[0] = 0;
    indices->GetData()[1] = 1;
    kx::kxLine* coloured = new kx::kxLine(vertices, indices, false);
    coloured->setDrawMethod(4);
    // The second line uses the same draw method but sets no vertex colours, so it must take the
    // edge colour instead.
    kx::kxLine* plain = MakeLine(Vec(-1.5f, -0.3f, 0.0f), Vec(1.5f, -0.3f, 0.0f), 4);
    scene->AttachChild(coloured);
    scene->AttachChild(plain);
    scene->raiseUpdateFlags(0x40);
    ASSERT_TRUE(frame());
    const Pixels result = image();
    ASSERT_FALSE(result.empty());
    // This is the same mapping from height to row: 0.3 gives 37.5 and so row 37, -0.3 gives 26.5
    // and so row 26. One row of slack on either side still keeps the two lines apart.
    const auto rowOf = [](float y) { return int((y / (3.0f * std::tan(0.5236f)) + 1.0f) * 0.5f * kSize); };
    // The brightest pixel of a row's left (hidden) and right (open) halves, per channel.
    const auto brightest = [&](int row, bool right, int channel) {
        float best = 0.0f;
        // The columns next to the border, 31 and 32, are left out, so the edge between hidden and
        // open halves cannot disturb either result.
        for (int r = row - 1; r <= row + 1; ++r)
            for (int x = right ? kSize / 2 + 1 : 0; x < (right ? kSize : kSize / 2 - 1); ++x)
                best = std::max(best, result[(size_t(r) * kSize + size_t(x)) * 4 + size_t(channel)]);
        return best;
    };
    const int colouredRow = rowOf(0.3f), plainRow = rowOf(-0.3f);
    // Hidden halves: the background only (blue 0.25, no red or green).
    EXPECT_LT(brightest(colouredRow, false, 0), 0.01f);
    EXPECT_LT(brightest(colouredRow, false, 1), 0.01f);
    EXPECT_LT(brightest(plainRow, false, 0), 0.01f);
    // Open halves: the interpolated vertex colours (green rising, blue 1) and the yellow edge colour.
    EXPECT_GT(brightest(colouredRow, true, 1), 0.6f);
    // Blue is 1 at both ends and so along the whole line. Green passes only about 0.5 at the
    // middle and grows to the right, hence the lower bound for that channel.
    EXPECT_GT(brightest(colouredRow, true, 2), 0.95f);
    EXPECT_GT(brightest(plainRow, true, 0), 0.95f);
    EXPECT_GT(brightest(plainRow, true, 1), 0.95f);
    // Yellow has no blue, so the most this row can show is the background's 0.25.
    EXPECT_LT(brightest(plainRow, true, 2), 0.3f);
}

TEST_F(PrimitivesTest, HiddenSubtreeDrawsNothing) {
    kx::kxNode* hidden = new kx::kxNode();
    hidden->setDisplayState(kx::kxSpatial::CULL_ALWAYS);
    kx::kxNode* excluded = new kx::kxNode();
    // Here the bit stands alone, without the never-cull state, and must exclude the subtree just
    // the same.
    excluded->setDisplayState(4);
    scene->AttachChild(hidden);
    scene->AttachChild(excluded);
    kx::kxSelectionCube* cube = new kx::kxSelectionCube(Vec(-0.5f, -0.5f, -0.5f), Vec(0.5f, 0.5f, 0.5f));
    hidden->AttachChild(cube);
    hidden->AttachChild(MakeLine(Vec(-1, 0, 0), Vec(1, 0, 0), 0));
    excluded->AttachChild(MakePoint(Vec(0, 0, 0), 8.0f));
    scene->raiseUpdateFlags(0x40);
    // The first frame collects; the second draws from the lists kept since then, which must be as
    // empty as before.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(frame());
        const Pixels result = image();
        // Checking the size first matters, because an empty read-back would make the pixel loop
        // pass without comparing anything.
        ASSERT_EQ(result.size(), size_t(kSize) * kSize * 4);
        const Pixels expected = kxtest::MakePixels(kSize, kSize, Background);
        for (size_t k = 0; k < result.size(); ++k) ASSERT_NEAR(result[k], expected[k], 0.5f / 255) << k;
    }
    // The same cube shown draws.
    hidden->setDisplayState(kx::kxSpatial::CULL_DYNAMIC);
    // The lists are still empty from the earlier walk, so the changed display state shows only
    // after another collection.
    scene->raiseUpdateFlags(0x40);
    ASSERT_TRUE(frame());
    const Pixels result = image();
    // The cube spans -0.5 to 0.5 around the origin and so covers the middle of the image, where
    // the background has no red.
    EXPECT_GT(result[(size_t(kSize / 2) * kSize + kSize / 2) * 4 + 0], 0.2f);
}

TEST_F(PrimitivesTest, PointHalfBehindADepthWallShowsBothColours) {
    // A wall in front of everything over the left half of the view.
    inputs->sceneDepth = [](int x, int) { return x < kSize / 2 ? 0.1f : 1.0f; };
    // A 16 pixel dot at the origin is centred on the image and covers roughly pixels 24 to 39 both
    // ways, half of it behind the wall.
    scene->AttachChild(MakePoint(Vec(0, 0, 0), 16.0f));
    scene->raiseUpdateFlags(0x40);
    ASSERT_TRUE(frame());
    const Pixels result = image();
    ASSERT_FALSE(result.empty());
    const auto pixel = [&](int x, int y) { return &result[(size_t(y) * kSize + size_t(x)) * 4]; };
    // The loops cover pixels 25 to 38, one short of the dot's edge on each side, so rounding at
    // the rim does not matter.
    for (int y = kSize / 2 - 7; y < kSize / 2 + 7; ++y) {
        for (int x = kSize / 2 - 7; x < kSize / 2 + 7; ++x) {
            const float* p = pixel(x, y);
            const bool hidden = x < kSize / 2;
            // The hidden half is not dropped but drawn in red, the open half in green. Zero and
            // one survive eight-bit storage exactly, so no tolerance is needed.
            ASSERT_EQ(p[0], hidden ? 1.0f : 0.0f) << x << "," << y;
            ASSERT_EQ(p[1], hidden ? 0.0f : 1.0f) << x << "," << y;
        }
    }
    // Outside the dot the image is left alone.
    EXPECT_NEAR(pixel(kSize / 2 + 12, kSize / 2)[2], 0.25f, 0.5f / 255);
    EXPECT_NEAR(pixel(4, 4)[2], 0.25f, 0.5f / 255);
}

TEST_F(PrimitivesTest, NearProjectionKeepsTheFieldOfView) {
    struct Case {
        bool perspective;
        float nearPlane;
    };
    for (const Case& c : {Case{true, 1.0f}, Case{true, 0.25f}, Case{false, 1.0f}}) {
        SCOPED_TRACE(c.perspective ? "perspective" : "orthographic");
        kx::kxPointer<kx::kxCamera> camera(new kx::kxCamera());
        // The side extents of 0.05 belong to the camera's own near plane at 0.1, a slope of 0.5.
        // Each case moves the near plane, and a perspective view must keep that slope.
        const float frustum[6] = {-0.05f, 0.05f, -0.05f, 0.05f, 0.1f, 100.0f};
        camera->setFrustum(frustum, c.perspective);
        pass->setNearPlaneValue(c.nearPlane);
        Wm4::Matrix4<float> near;
        pass->computeNearProjMatrix(camera.get(), near);
        // Row vectors: clip = (x, y, z, 1) * P.
        const auto project = [&](const Vec& v, float out[3]) {
            float clip[4];
            for (int k = 0; k < 4; ++k)
                clip[k] = v[0] * near(0, k) + v[1] * near(1, k) + v[2] * near(2, k) + near(3, k);
            // Dividing by the fourth component turns clip coordinates into the range -1 to 1 that
            // the checks use.
            for (int k = 0; k < 3; ++k) out[k] = clip[k] / clip[3];
        };
        float ndc[3];
        if (c.perspective) {
            // Side extents scaled to the near plane: 0.05 at 0.1 is 0.5 * nearPlane / 1.0 at nearPlane.
            const float side = 0.05f * c.nearPlane / 0.1f;
            project(Vec(side, -side, -c.nearPlane), ndc);
            EXPECT_NEAR(ndc[0], 1.0f, 1e-5f);
            EXPECT_NEAR(ndc[1], -1.0f, 1e-5f);
            EXPECT_NEAR(ndc[2], -1.0f, 1e-4f);
            // The same direction ten times farther lands on the same pixel, still inside the far plane.
            project(Vec(10 * side, -10 * side, -10 * c.nearPlane), ndc);
            EXPECT_NEAR(ndc[0], 1.0f, 1e-5f);
            EXPECT_LT(ndc[2], 1.0f);
            // This point lies far beyond the camera's own far plane of 100 and must still not be
            // cut off, so its depth may reach 1 but not pass it.
            project(Vec(0, 0, -1e30f), ndc);
            EXPECT_LE(ndc[2], 1.0f);
        } else {
            // Without perspective the size on screen does not depend on distance, so the extents
            // stay at 0.05 when the near plane moves.
            project(Vec(0.05f, 0.05f, -c.nearPlane), ndc);
            EXPECT_NEAR(ndc[0], 1.0f, 1e-5f);
            EXPECT_NEAR(ndc[1], 1.0f, 1e-5f);
        }
    }
}

TEST_F(PrimitivesTest, GeometryWithoutMaterialGetsTheDefaultEdgeColour) {
    // This is a reference to the pass's own list, so entries added later reach the next frame
    // directly, with no collection flag needed. Its smart pointers keep the geometries alive.
    std::vector<kx::kxPointer<kx::kxBaseGeometry>>& batch = pass->editGeometryRenderBatch();
    kx::kxSelectionCube* coloured = new kx::kxSelectionCube(Vec(-0.2f, -0.2f, -0.2f), Vec(0.2f, 0.2f, 0.2f));
    coloured->setMaterialState(new kx::kxMaterialState(Wm4::ColorRGB(0.25f, 0.5f, 0.75f)));
    batch.emplace_back(coloured);
    ASSERT_TRUE(frame());
    const kx::kxShader* shader = shaders()->get("basicGeometry");
    ASSERT_TRUE(kx::FX::IsUsable(shader));
    // Only one geometry has been drawn so far, so the uniform still holds its material colour.
    EXPECT_EQ(kxtest::UniformValues(shader, "edgeColor", 3), (std::vector<float>{0.25f, 0.5f, 0.75f}));
    // This cube has no material and is drawn after the coloured one, so the uniform must now hold
    // the default and not the 0.25, 0.5, 0.75 left by its predecessor.
    batch.emplace_back(new kx::kxSelectionCube(Vec(0.3f, 0.3f, 0.3f), Vec(0.5f, 0.5f, 0.5f)));
    // A null entry has to be passed over without a crash. Being last, it also must not disturb the
    // colour just set.
    batch.emplace_back(nullptr);
    ASSERT_TRUE(frame());
    const Wm4::ColorRGB& fallback = kx2DPrimitivesPass::msDefaultEdgeColor;
    EXPECT_EQ(kxtest::UniformValues(shader, "edgeColor", 3),
              (std::vector<float>{fallback[0], fallback[1], fallback[2]}));
    // Both drawn over the background at their places.
    const Pixels result = image();
    const float* centre = &result[(size_t(kSize / 2) * kSize + kSize / 2) * 4];
    // The first cube surrounds the origin and its blue of 0.75 lifts the centre above the
    // background's 0.25. The second starts at 0.3 on each axis, away from this pixel.
    EXPECT_GT(centre[2], 0.3f);
    EXPECT_EQ(batch.size(), 3u);  // the pass never empties it
}

TEST_F(PrimitivesTest, RunRestoresTheGLStateItChanges) {
    // One primitive of each kind makes the pass go through its cube, line and point drawing, so
    // the state changes of all three are covered.
    scene->AttachChild(new kx::kxSelectionCube());
    scene->AttachChild(MakeLine(Vec(-1, 0, 0), Vec(1, 0, 0), 1));
    scene->AttachChild(MakePoint(Vec(0, 0, 0), 6.0f));
    scene->raiseUpdateFlags(0x40);
    // This frame fills the lists; the direct calls to run below draw from them without another
    // walk.
    ASSERT_TRUE(frame());
    // Both starting states are needed: a pass that always left a capability off, or always on,
    // would pass one round and fail the other.
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "state on" : "state off");
        pass->setCurrentContext(context());
        // The pass is driven by hand here: the context comes first, then begin, run and end, so
        // that the GL state can be set right before run and read right after it.
        pass->begin(false);
        const auto set = [](GLenum capability, bool enabled) {
            enabled ? glEnable(capability) : glDisable(capability);
        };
        set(GL_DEPTH_TEST, on);
        set(GL_CULL_FACE, on);
        set(GL_BLEND, on);
        set(GL_VERTEX_PROGRAM_POINT_SIZE, on);
        glCullFace(on ? GL_FRONT : GL_BACK);
        // The source factor is GL_ONE in both rounds, so only the destination factor tells them
        // apart, and only that one is read back.
        glBlendFunc(GL_ONE, on ? GL_ONE : GL_ZERO);
        glLineWidth(on ? 3.0f : 1.0f);
        pass->run();
        EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), GLboolean(on));
        EXPECT_EQ(glIsEnabled(GL_CULL_FACE), GLboolean(on));
        EXPECT_EQ(glIsEnabled(GL_BLEND), GLboolean(on));
        EXPECT_EQ(glIsEnabled(GL_VERTEX_PROGRAM_POINT_SIZE), GLboolean(on));
        GLint value = 0;
        glGetIntegerv(GL_CULL_FACE_MODE, &value);
        EXPECT_EQ(value, on ? GL_FRONT : GL_BACK);
        glGetIntegerv(GL_BLEND_DST_RGB, &value);
        EXPECT_EQ(value, on ? GL_ONE : GL_ZERO);
        float width = 0.0f;
        glGetFloatv(GL_LINE_WIDTH, &width);
        EXPECT_EQ(width, on ? 3.0f : 1.0f);
        glGetIntegerv(GL_CURRENT_PROGRAM, &value);
        // Unlike the other state, the program is expected to be zero in both rounds: run leaves
        // none selected.
        EXPECT_EQ(value, 0);
        pass->end(false, false, false);
    }
    // The second round ends with its unusual values still set, exactly because run restored them,
    // so they are put back to plain ones here.
    glDisable(GL_CULL_FACE);
    glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    glBlendFunc(GL_ONE, GL_ZERO);
    glLineWidth(1.0f);
}

}  // namespace
