// Low-definition occluders: a grid of 64 tiles (tile t has geometry id t + 1) drawn through the
// occluder program, with a few visual states; each tile's centre must carry its id and depth or
// the clear values, by the occluder rule.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "jobrenderer/passes/DrawLDOccluderPass.h"
#include "jobrenderer/resources/GLRendererResources.h"
#include "kxSceneGraph/kxGenericPass.h"
#include "streaming/loader/zqGeometryConversion.h"
#include "streaming/passes/tests/StreamingPassFixture.h"

namespace {

// 64 pixels over 8 tiles make each tile 8 x 8 pixels, which the sampling at the tile centres
// depends on.
constexpr int kSize = 64;
constexpr int kTiles = 8;

// Builds the grid over the square from -1 to 1 at the given z, row by row from the lower left
// corner. Each tile has four vertices of its own, since neighbours sharing a corner would need two
// different ids there.
kx::kxPointer<kx::kxGeometry> TileGrid(float z) {
    const kx::kxAttributes layout = zqLoader::lowDefVertexLayout();
    const int tiles = kTiles * kTiles;
    auto* vb = new kx::kxVertexBuffer(layout, 4 * tiles);
    auto* ib = new kx::kxIndexBuffer(6 * tiles, kx::kxIndexBuffer::IBT_32BIT);
    uint32_t* index = static_cast<uint32_t*>(ib->GetRawData());
    const int stride = layout.GetVertexSize();
    for (int t = 0; t < tiles; ++t) {
        const float step = 2.0f / kTiles;
        // Each tile is 0.25 wide. Tile 9, for instance, is column 1 of row 1 and starts at (-0.75,
        // -0.75).
        const float x0 = -1.0f + step * float(t % kTiles), y0 = -1.0f + step * float(t / kTiles);
        const float corners[4][2] = {{x0, y0}, {x0 + step, y0}, {x0 + step, y0 + step}, {x0, y0 + step}};
        for (int c = 0; c < 4; ++c) {
            const int v = 4 * t + c;
            vb->Position3(v) = Wm4::Vector3<float>(corners[c][0], corners[c][1], z);
            vb->Normal3(v) = Wm4::Vector3<float>(0, 0, 1);
            const float id = float(t + 1);
            // The id travels as a float in the layout's fog slot and is copied as four raw bytes
            // at that offset of the vertex; tile t stores t + 1, which keeps 0 free for pixels
            // without an occluder.
            std::memcpy(vb->GetData() + size_t(v) * stride + layout.GetFogOffset(), &id, 4);
        }
        // Two triangles that run counter-clockwise when seen from +z, the side the camera looks
        // from.
        const uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i) index[6 * t + i] = uint32_t(4 * t) + quad[i];
    }
    return new kx::kxGeometry(vb, ib);
}

// Publishes the G-buffer description the occluder pass copies its depth format from.
class GBufferDescriptionPass : public kx::kxOpenGLPass {
public:
    GBufferDescriptionPass() : kx::kxOpenGLPass("description") {
        kx::FBOColorDescriptor depth(kx::TM_Static, true, kx::TextureInternalFormat(GL_DEPTH24_STENCIL8),
                                     kx::TextureExternalFormat(GL_DEPTH_STENCIL),
                                     kx::TextureType(GL_UNSIGNED_INT_24_8), kx::TextureMagFilter(GL_NEAREST),
                                     kx::TextureMinFilter(GL_NEAREST), 0);
        depth.lockName = "GBUFFER_DEPTH";
        descriptor.setDepthDescriptor(depth);
    }
    // Nothing to draw: the pass exists for the description it declares when the pipeline resolves
    // its variables.
    void run() override {}
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override {
        kx::kxPipeline::DeclareOutputVariable("GBufferDescriptor", "kxFBODescriptor const*", &descriptor,
                                              context);
    }
    kx::FBODescriptor descriptor = kx::FBODescriptor(kSize, kSize, kx::TT_Texture2D);
};

class LDOccluderTest : public zqtest::StreamingPassTest {
protected:
    void SetUp() override {
        zqtest::StreamingPassTest::SetUp();
        // The base SetUp may have stopped on a fatal failure, which does not end this function by
        // itself.
        if (HasFatalFailure()) return;
        tq::solvers::registerGLRendererResources();
        shaders()->setShaderFolder("#/");
        ASSERT_TRUE(shaders()->parseAndAnalyzeCatalogFile(std::string(KX_JOBRENDERER_CATALOG_DIR) +
                                                          "/SolverShaders.json"));
    }
    void TearDown() override {
        zqtest::StreamingPassTest::TearDown();
        tq::solvers::unregisterGLRendererResources();
    }
};

TEST_F(LDOccluderTest, TilesCarryTheirIdsAndDepthsByState) {
    kx::kxPointer<kx::kxScene> scene(new kx::kxScene());
    kx::kxPointer<kx::kxCameraNode> cameraNode(new kx::kxCameraNode(new kx::kxCamera()));
    cameraNode->getCamera()->setFrame(Wm4::Vector3<float>(0, 0, 10), Wm4::Vector3<float>(0, 0, -1),
                                      Wm4::Vector3<float>(0, 1, 0));
    // An orthographic projection makes depth linear between the planes at 1 and 20. The grid at z
    // = 0 is 10 away from the camera, so its depth is 9 / 19, about 0.4737.
    cameraNode->getCamera()->setOrthographic(1.0f, 1.0f, 1.0f, 20.0f);
    // One entry more than there are tiles, because ids run from 1 to 64 and index the table
    // directly.
    table->initializeVisualStateTable(kTiles * kTiles + 1);
    // The expected outcome for each state value. States 1, 64 and 4 remove the tile, 2 keeps it,
    // and so does 6 although it contains the bit of 4. Tiles not listed keep their initial state
    // and must be drawn.
    const struct {
        int id;
        uint8_t state;
        bool kept;
    } kStates[] = {{2, 1, false}, {3, 64, false}, {4, 4, false}, {5, 6, true}, {6, 2, true}};
    for (const auto& s : kStates) table->setState(std::vector<int>{s.id}, s.state);

    kx::kxPipeline* pipeline = prepare(scene.get(), cameraNode.get(), kSize);
    pipeline->addPass(new GBufferDescriptionPass());
    auto* pass = new tq::solvers::DrawLDOccluderPass("ScreenshotDrawLDOccluder", *manager, *table);
    pipeline->addPass(pass);
    // No build here: the grid comes in as the dynamic occluder model.
    const kx::kxPointer<kx::kxGeometry> grid = TileGrid(0.0f);
    manager->updateDynamicLowDef(grid, nullptr);
    ASSERT_TRUE(engine->updateEngine());
    // Repeats the update until the manager returns the new grid as its dynamic model. The limit of
    // five keeps the test from looping forever if that does not happen.
    for (int i = 0; i < 5 && manager->getDynamicLowDefModel(true) != grid.get(); ++i) {
        manager->updateController(engine->getPassContext());
    }
    // The states set above are passed on before the second frame, which is the one whose textures
    // are read below.
    table->updateController(nullptr);
    ASSERT_TRUE(engine->updateEngine());

    const kx::FBODescriptor& d = pass->getOccluderFBO()->getDescriptor();
    ASSERT_EQ(d.getColorDescriptors().size(), 1u);
    EXPECT_EQ(d.getColorDescriptors()[0].lockName, "LD_STATIC_OCCLUDER_IDS");
    EXPECT_EQ(d.getDepthDescriptor()->lockName, "LD_STATIC_OCCLUDER_DEPTH");
    EXPECT_EQ(d.getDepthDescriptor()->mode, kx::TM_Static);
    const std::vector<float> ids = kxtest::ReadTextureFloats(pass->getOccluderFBO()->getBoundTexture(0));
    const std::vector<float> depths = zqtest::ReadDepth(pass->getOccluderFBO()->getBoundDepthTexture());
    ASSERT_EQ(ids.size(), size_t(kSize) * kSize * 4);
    ASSERT_EQ(depths.size(), size_t(kSize) * kSize);
    for (int t = 0; t < kTiles * kTiles; ++t) {
        const int id = t + 1;
        bool kept = true;
        for (const auto& s : kStates) {
            if (s.id == id) kept = s.kept;
        }
        // The centre pixel of the tile, well away from its borders: tile 9 gives pixel (12, 12),
        // index 12 * 64 + 12 = 780.
        const size_t i = size_t(8 * (t / kTiles) + 4) * kSize + size_t(8 * (t % kTiles) + 4);
        // Puts the id together from three digits of base 2048; 4194304 is 2048 squared. Adding 0.4
        // before rounding down lets a digit that reads slightly low, such as 4.7, still count as
        // 5.
        const double read = std::floor(ids[i * 4] + 0.4) + 2048.0 * std::floor(ids[i * 4 + 1] + 0.4) +
                            4194304.0 * std::floor(ids[i * 4 + 2] + 0.4);
        EXPECT_EQ(int(read), kept ? id : 0) << "tile " << t;
        // A removed tile must leave the far value 1.0, so that it hides nothing; checking the id
        // alone would miss a tile that still writes depth.
        EXPECT_NEAR(depths[i], kept ? (10.0 - 1.0) / (20.0 - 1.0) : 1.0, 1e-4) << "tile " << t;
    }
}

}  // namespace
