// The low-definition fill on a grid of 64 tiles, one geometry id each, seen by an orthographic
// camera: which tiles reach the G-buffer for every state byte and every define set (the ids decoded
// from the identifier layer by the G-buffer convention), the published renderable flags, the
// variants' names and the GL state after the pass.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "StreamingPassFixture.h"
#include "rendering/shaders/kxShader.h"
#include "streaming/loader/zqGeometryConversion.h"
#include "streaming/passes/tqCreateGBufferPass.h"
#include "streaming/passes/zqFillGBufferLowDefPass.h"

namespace {

constexpr int kSize = 64;
constexpr int kTiles = 8;  // per side, 8 x 8 pixels each

// Tile t (id t + 1) covers pixels [8 (t mod 8), +8) x [8 (t / 8), +8), at depth z.
kx::kxPointer<kx::kxGeometry> TileGrid(float z) {
    const kx::kxAttributes layout = zqLoader::lowDefVertexLayout();
    const int tiles = kTiles * kTiles;
    auto* vb = new kx::kxVertexBuffer(layout, 4 * tiles);
    auto* ib = new kx::kxIndexBuffer(6 * tiles, kx::kxIndexBuffer::IBT_32BIT);
    uint32_t* index = static_cast<uint32_t*>(ib->GetRawData());
    const int stride = layout.GetVertexSize();
    for (int t = 0; t < tiles; ++t) {
        const float x0 = -1.0f + 2.0f * float(t % kTiles) / kTiles,
                    y0 = -1.0f + 2.0f * float(t / kTiles) / kTiles;
        const float step = 2.0f / kTiles;
        const float corners[4][2] = {{x0, y0}, {x0 + step, y0}, {x0 + step, y0 + step}, {x0, y0 + step}};
        for (int c = 0; c < 4; ++c) {
            const int v = 4 * t + c;
            vb->Position3(v) = Wm4::Vector3<float>(corners[c][0], corners[c][1], z);
            vb->Normal3(v) = Wm4::Vector3<float>(0, 0, 1);
            const float id = float(t + 1), material = 7.0f;
            std::memcpy(vb->GetData() + size_t(v) * stride + layout.GetFogOffset(), &id, 4);
            std::memcpy(vb->GetData() + size_t(v) * stride + layout.GetTCoordOffset(0), &material, 4);
        }
        const uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i) index[6 * t + i] = uint32_t(4 * t) + quad[i];
    }
    return new kx::kxGeometry(vb, ib);
}

// Whether a tile of state byte s stays, by the discard table of the low-definition programs.
bool Kept(uint8_t s, bool ghost, bool onlyLowDef) {
    const bool hidden = s & 1, selected = s & 2, transparent = s & 4, hideLowDef = (s & 64) && !onlyLowDef;
    if (ghost) return !(hidden || !transparent || hideLowDef || selected);
    return !(hidden || hideLowDef || (transparent && !selected));
}

class LowDefFillTest : public zqtest::StreamingPassTest {
protected:
    void SetUp() override {
        zqtest::StreamingPassTest::SetUp();
        if (HasFatalFailure()) return;
        scene = new kx::kxScene();
        cameraNode = new kx::kxCameraNode(new kx::kxCamera());
        cameraNode->getCamera()->setFrame(Wm4::Vector3<float>(0, 0, 10), Wm4::Vector3<float>(0, 0, -1),
                                          Wm4::Vector3<float>(0, 1, 0));
        cameraNode->getCamera()->setOrthographic(1.0f, 1.0f, 1.0f, 20.0f);
        table->initializeVisualStateTable(kTiles * kTiles + 1);
    }
    kx::kxPipeline* build() {
        kx::kxPipeline* pipeline = prepare(scene.get(), cameraNode.get(), kSize);
        gbuffer = new tq::CreateGBufferPass("gbuffer");
        gbuffer->setFormat(zqtest::StreamingGBufferFormat(true));
        gbuffer->setClear(true);
        pipeline->addPass(gbuffer);
        return pipeline;
    }
    // Frame updates until the occluder grid is the dynamic model in force.
    void installGrid(kx::kxPointer<kx::kxGeometry> occluder, kx::kxPointer<kx::kxGeometry> other) {
        manager->updateDynamicLowDef(occluder, other);
        ASSERT_TRUE(engine->updateEngine());
        for (int i = 0; i < 5 && manager->getDynamicLowDefModel(true) != occluder.get(); ++i) {
            manager->updateController(engine->getPassContext());
        }
        ASSERT_EQ(manager->getDynamicLowDefModel(true), occluder.get());
    }
    void frame() {
        table->updateController(nullptr);
        ASSERT_TRUE(engine->updateEngine());
    }
    // Geometry id of each tile's centre pixel in the identifier layer (0 for the background).
    std::vector<int> tileIds() {
        const std::vector<float> texels = kxtest::ReadTextureFloats(gbuffer->getFBO()->getBoundTexture(1));
        std::vector<int> ids;
        if (texels.size() != size_t(kSize) * kSize * 4) return ids;
        for (int t = 0; t < kTiles * kTiles; ++t) {
            const size_t i = size_t(8 * (t / kTiles) + 4) * kSize + size_t(8 * (t % kTiles) + 4);
            double id = 0, scale = 1;
            for (int k = 0; k < 3; ++k, scale *= 2048) id += std::floor(texels[i * 4 + k] + 0.4) * scale;
            ids.push_back(int(id));
        }
        return ids;
    }
    // Material id of each tile's centre pixel: digit 0 in the normal layer's alpha, 1 in the id layer's.
    std::vector<int> tileMaterials() {
        const std::vector<float> normals = kxtest::ReadTextureFloats(gbuffer->getFBO()->getBoundTexture(0));
        const std::vector<float> texels = kxtest::ReadTextureFloats(gbuffer->getFBO()->getBoundTexture(1));
        std::vector<int> materials;
        if (texels.size() != size_t(kSize) * kSize * 4 || normals.size() != texels.size()) return materials;
        for (int t = 0; t < kTiles * kTiles; ++t) {
            const size_t i = (size_t(8 * (t / kTiles) + 4) * kSize + size_t(8 * (t % kTiles) + 4)) * 4 + 3;
            materials.push_back(int(std::floor(normals[i] + 0.4) + 2048.0 * std::floor(texels[i] + 0.4)));
        }
        return materials;
    }

    kx::kxPointer<kx::kxScene> scene;
    kx::kxPointer<kx::kxCameraNode> cameraNode;
    tq::CreateGBufferPass* gbuffer = nullptr;
};

TEST_F(LowDefFillTest, DiscardTableOfStateBytesAndDefines) {
    kx::kxPipeline* pipeline = build();
    struct Config {
        bool ghost, onlyLowDef;
    };
    const Config configs[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    std::vector<zq::zqFillGBufferLowDefPass*> passes;
    for (const Config& c : configs) {
        passes.push_back(new zq::zqFillGBufferLowDefPass(
            std::string("lowdef") + (c.ghost ? "Ghost" : "Opaque") + (c.onlyLowDef ? "Only" : ""), *manager,
            *table, c.onlyLowDef, true));
        passes.back()->enableGhost(c.ghost);
        pipeline->addPass(passes.back());
    }
    ASSERT_NO_FATAL_FAILURE(installGrid(TileGrid(0.0f), nullptr));
    // Tile t gets the state of the 16 combinations of hidden, selected, transparent and
    // hide-low-definition (t mod 16), plus the bits the discard tables ignore (vertex material 32,
    // force load 16) on the upper half.
    for (int t = 0; t < kTiles * kTiles; ++t) {
        const int combo = t % 16;
        uint8_t state = uint8_t((combo & 1) | (combo & 2) | (combo & 4) | ((combo & 8) ? 64 : 0));
        if (t >= 32) state |= 32 | 16;
        table->updateState({t + 1}, 0xFF, state);
    }
    for (size_t p = 0; p < passes.size(); ++p) {
        const Config& c = configs[p];
        SCOPED_TRACE(testing::Message() << "ghost " << c.ghost << ", only low definition " << c.onlyLowDef);
        std::vector<std::string> only = {"gbuffer", passes[p]->GetName()};
        pipeline->setConfiguration("one", only);
        ASSERT_TRUE(pipeline->activateConfiguration("one", true));
        frame();
        const std::vector<int> ids = tileIds();
        const std::vector<int> materials = tileMaterials();
        ASSERT_EQ(ids.size(), size_t(kTiles * kTiles));
        ASSERT_EQ(materials.size(), size_t(kTiles * kTiles));
        int kept = 0;
        for (int t = 0; t < kTiles * kTiles; ++t) {
            const uint8_t state = table->getState(t + 1);
            const bool expected = Kept(state, c.ghost, c.onlyLowDef);
            EXPECT_EQ(ids[size_t(t)], expected ? t + 1 : 0) << "tile " << t << " state " << int(state);
            // The vertices' material 7 only with the vertex-material bit, else 0.
            if (expected) {
                EXPECT_EQ(materials[size_t(t)], (state & 32) != 0 ? 7 : 0) << "tile " << t;
            }
            kept += expected;
        }
        EXPECT_GT(kept, 0);
        EXPECT_TRUE(passes[p]->isRenderable());
    }
    // The pass leaves culling off, the depth function and program as they were.
    GLint depthFunc = 0, program = -1;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(depthFunc, GLint(GL_LESS));
    EXPECT_EQ(program, 0);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(LowDefFillTest, CompactTilesGiveTheirNormalsToTheNormalLayer) {
    kx::kxPipeline* pipeline = build();
    auto* pass = new zq::zqFillGBufferLowDefPass("lowdef", *manager, *table, false, true);
    pipeline->addPass(pass);
    // Tile t's normal leans by up to 80 degrees from +z, around the tile's own azimuth.
    kx::kxPointer<kx::kxGeometry> grid = TileGrid(0.0f);
    const auto normalOf = [](int t) {
        const float tilt = 1.4f * float(t) / float(kTiles * kTiles), turn = 0.7f * float(t);
        return Wm4::Vector3<float>(std::sin(tilt) * std::cos(turn), std::sin(tilt) * std::sin(turn),
                                   std::cos(tilt));
    };
    for (int v = 0; v < grid->getVBuffer()->GetVertexQuantity(); ++v)
        grid->getVBuffer()->Normal3(v) = normalOf(v / 4);
    kx::kxPointer<kx::kxVertexBuffer> compact;
    ASSERT_TRUE(zqLoader::compactLowDefVertexBuffer(*grid->getVBuffer(), 2, compact));
    manager->setGeometryFormat(2);
    ASSERT_NO_FATAL_FAILURE(installGrid(new kx::kxGeometry(compact.get(), grid->getIBuffer()), nullptr));
    frame();
    ASSERT_EQ(tileIds().size(), size_t(kTiles * kTiles));
    const std::vector<float> normals = kxtest::ReadTextureFloats(gbuffer->getFBO()->getBoundTexture(0));
    ASSERT_EQ(normals.size(), size_t(kSize) * kSize * 4);
    // The camera looks down -z with y up: view space is world space.
    for (int t = 0; t < kTiles * kTiles; ++t) {
        const size_t i = size_t(8 * (t / kTiles) + 4) * kSize + size_t(8 * (t % kTiles) + 4);
        const Wm4::Vector3<float> n = normalOf(t);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(normals[i * 4 + size_t(k)], n[k], 2e-3) << "tile " << t << " " << k;
    }
}

TEST_F(LowDefFillTest, RenderableFlagsBetweenTheTwoInstances) {
    kx::kxPipeline* pipeline = build();
    auto* first = new zq::zqFillGBufferLowDefPass("first", *manager, *table, false, true);
    auto* second = new zq::zqFillGBufferLowDefPass("second", *manager, *table, false, false);
    pipeline->addPass(first);
    pipeline->addPass(second);
    // No model at all: both still publish that a low-definition pass ran.
    frame();
    EXPECT_TRUE(first->isRenderable());
    EXPECT_TRUE(second->isRenderable());
    // Ghost instances while nothing is transparent: the first publishes false, the second the
    // first's value.
    first->enableGhost(true);
    second->enableGhost(true);
    frame();
    EXPECT_FALSE(first->isRenderable());
    EXPECT_FALSE(second->isRenderable());
    first->enableGhost(false);
    frame();
    EXPECT_TRUE(first->isRenderable());
    EXPECT_TRUE(second->isRenderable());
    // The second instance draws the non-occluder geometry only: the grid in front of nothing.
    second->enableGhost(false);
    ASSERT_NO_FATAL_FAILURE(installGrid(TileGrid(-5.0f), TileGrid(0.0f)));
    for (int i = 0; i < 5 && manager->getDynamicLowDefModel(false) == nullptr; ++i) {
        manager->updateController(engine->getPassContext());
    }
    ASSERT_NE(manager->getDynamicLowDefModel(false), nullptr);
    first->setDynamicEnabled(false);  // the occluder grid is left out
    frame();
    const std::vector<int> ids = tileIds();
    ASSERT_EQ(ids.size(), size_t(kTiles * kTiles));
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[63], 64);
    EXPECT_TRUE(pipeline->getCompileErrors().empty());
}

TEST_F(LowDefFillTest, VariantNamesStartWithTheBaseName) {
    build();
    frame();  // the pass context gets its shader manager
    struct Case {
        bool ghost, cut, grouped, only;
        const char* name;
        const char* defines;
    };
    const Case cases[] = {
        {false, false, false, false, "zqGBufferLowDef_Opaque", ""},
        {true, true, true, false, "zqGBufferLowDef_Transparent_cutplanes_groupedcutplanes",
         "#define TRANSPARENT\n#define CUT_PLANES\n#define CUT_PLANES_GROUPED\n"},
        {false, false, false, true, "zqGBufferLowDef_Opaque_onlyLowDef", "#define ONLY_LOW_DEF\n"},
    };
    zq::zqFillGBufferLowDefPass pass("ld", *manager, *table, false, true);
    pass.setCurrentContext(engine->getPassContext());
    for (const Case& c : cases) {
        std::string name, defines;
        zq::zqFillGBufferLowDefPass::VariantName("zqGBufferLowDef", c.ghost, c.cut, c.grouped, c.only, false,
                                                 name, defines);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(defines, c.defines);
        kx::kxShader* shader = pass.getShaderLowDef(c.ghost, c.cut, c.grouped, c.only);
        ASSERT_NE(shader, nullptr) << c.name;
        EXPECT_EQ(shader->getShaderName(), c.name);
        EXPECT_TRUE(glIsProgram(shader->getProgramId())) << c.name << " does not link";
        EXPECT_EQ(shader, pass.getShaderLowDef(c.ghost, c.cut, c.grouped, c.only));
    }
    // A pass of another base whose program is not registered gets nothing, not the variants above.
    struct OccluderPass : zq::zqFillGBufferLowDefPass {
        OccluderPass(const zq::zqGeometryManager& m, const zq::zqVisualStateTable& t)
            : zq::zqFillGBufferLowDefPass("occluder", m, t, false, true) {
            baseShaderName = "slvLDOccluder";
        }
    };
    OccluderPass occluder(*manager, *table);
    occluder.setCurrentContext(engine->getPassContext());
    EXPECT_EQ(occluder.getShaderLowDef(false, false, false, false), nullptr);
    // The optimised geometry format reads the packed normal and the material as floats.
    manager->setGeometryFormat(2);
    kx::kxShader* optimized = pass.getShaderLowDef(false, false, false, false);
    ASSERT_NE(optimized, nullptr);
    EXPECT_EQ(optimized->getShaderName(), "zqGBufferLowDef_Opaque_optimizedVBO");
}

}  // namespace
