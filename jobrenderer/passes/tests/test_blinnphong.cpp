// Blinn-Phong and flat shading of a G-buffer written directly: each column band is one case, the
// expected colour computed here from the shading rule's own numbers with the positions the pass
// reconstructed.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "jobrenderer/materials/MaterialManager.h"
#include "jobrenderer/passes/SolverBlinnPhongPass.h"
#include "jobrenderer/resources/GLRendererResources.h"
#include "kxSceneGraph/kxGenericPass.h"
#include "rendering/tests/DeferredTestFixture.h"
#include "rendering/tests/DeferredTestSupport.h"

namespace {

constexpr int kSize = 16;
constexpr int kBands = 4;

// One column band of the G-buffer, used twice: GBufferPass writes it into the textures and the
// test derives the expected colour from it.
struct Band {
    float normal[3];
    // Stored in the fourth channel of the normal texture. A value other than 0 names the material
    // directly and the geometry id is then not needed to find it.
    int materialDigits;  // 0: through the state table
    // Stored in the first channel of the identifier texture; with materialDigits at 0 it is the
    // key into the material state table.
    int geometryId;
    float depth;
};
// Own material 2 facing the viewer; own material 2 seen edge-on; material of item 5 from the
// table (3); no geometry.
const Band kBandsTable[kBands] = {
    {{0.0f, 0.0f, 1.0f}, 2, 1, 0.5f},
    {{1.0f, 0.0f, 0.0f}, 2, 1, 0.5f},
    {{0.0f, 0.0f, 1.0f}, 0, 5, 0.6f},
    {{0.0f, 0.0f, 1.0f}, 0, 0, 1.0f},
};
// Indexed by material number. Row 0 only fills the place, because the numbers handed out by the
// material manager start at 1.
const float kColours[4][3] = {{0, 0, 0}, {0, 0, 0}, {0.8f, 0.4f, 0.2f}, {0.1f, 0.5f, 0.9f}};

// 16 columns divide evenly into 4 bands of 4, so the clamp has no effect at this size; it takes
// over if kSize stops being a multiple of kBands.
int bandOf(int x) { return std::min(x / (kSize / kBands), kBands - 1); }

// Stands in for the geometry stage: it publishes a G-buffer description and fills the described
// textures from the band table, without drawing anything.
class GBufferPass : public kx::kxOpenGLPass {
public:
    GBufferPass() : kx::kxOpenGLPass("gbuffer"), fbo(new kx::FrameBufferObject(false)) {
        fbo->IncrementReferences();
    }
    ~GBufferPass() override { fbo->DecrementReferences(); }
    static kx::FBOColorDescriptor attachment(unsigned internal, unsigned external, unsigned type,
                                             const char* lock) {
        kx::FBOColorDescriptor d(kx::TM_Static, true, kx::TextureInternalFormat(internal),
                                 kx::TextureExternalFormat(external), kx::TextureType(type),
                                 kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0);
        d.lockName = lock;
        return d;
    }
    // Fills the description before declaring its address. begin() takes the same member, so this
    // has to run first. The colour list is assigned rather than appended to, so a second call does
    // not double the attachments.
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override {
        descriptor.editColorDescriptors() = {
            attachment(GL_RGBA16F, GL_RGBA, GL_FLOAT, "GBUFFER_NORMAL_3_MAT_1"),
            attachment(GL_RGBA16F, GL_RGBA, GL_FLOAT, "GBUFFER_OBJID_3_MAT_1")};
        descriptor.setDepthDescriptor(
            attachment(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, "GBUFFER_DEPTH"));
        kx::kxPipeline::DeclareOutputVariable("GBufferDescriptor", "kxFBODescriptor const*", &descriptor,
                                              context);
    }
    void begin(bool) override {
        // A null depth descriptor marks the first frame; afterwards the frame buffer keeps its
        // description.
        if (fbo->getDescriptor().getDepthDescriptor() == nullptr) fbo->setDescriptor(descriptor);
    }
    void run() override {
        std::vector<float> normals, ids;
        std::vector<uint32_t> depths;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                const Band& b = kBandsTable[bandOf(x)];
                normals.insert(normals.end(),
                               {b.normal[0], b.normal[1], b.normal[2], float(b.materialDigits)});
                ids.insert(ids.end(), {float(b.geometryId), 0.0f, 0.0f, 0.0f});
                // Depth goes into the upper 24 bits above a zero stencil: 0.6 rounds to 0x999999
                // and is stored as 0x99999900.
                depths.push_back(uint32_t(std::lround(b.depth * 16777215.0)) << 8);
            }
        }
        // An empty capture comes before the texture ids are used; the uploads that follow replace
        // every cleared texel.
        fbo->beginCapture(true, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        fbo->endCapture();
        // The indices follow the order of the colour list set in inOutVariableResolution: 0 is
        // normal and material, 1 is the identifier.
        glBindTexture(GL_TEXTURE_2D, fbo->getBoundTexture(0).getTextureId());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_RGBA, GL_FLOAT, normals.data());
        glBindTexture(GL_TEXTURE_2D, fbo->getBoundTexture(1).getTextureId());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_RGBA, GL_FLOAT, ids.data());
        glBindTexture(GL_TEXTURE_2D, fbo->getBoundDepthTexture().getTextureId());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                        depths.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    kx::FrameBufferObject* fbo;
    kx::FBODescriptor descriptor = kx::FBODescriptor(kSize, kSize, kx::TT_Texture2D);
};

// The GL state after the pass.
class StateProbePass : public kx::kxOpenGLPass {
public:
    StateProbePass() : kx::kxOpenGLPass("probe") {}
    void run() override {
        GLboolean mask = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
        GLint program = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        // Depth test, depth write mask, current program, in the order of the literal the test
        // compares with.
        state = {int(glIsEnabled(GL_DEPTH_TEST)), int(mask), program};
    }
    std::vector<int> state;
};

class BlinnPhongTest : public kxtest::DeferredEngineTest {
protected:
    void SetUp() override {
        kxtest::DeferredEngineTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it is tested
        // before the shader manager is touched.
        if (HasFatalFailure()) return;
        tq::solvers::registerGLRendererResources();
        shaders()->setShaderFolder("#/");
        ASSERT_TRUE(shaders()->parseAndAnalyzeCatalogFile(std::string(KX_JOBRENDERER_CATALOG_DIR) +
                                                          "/SolverShaders.json"));
    }
    void TearDown() override {
        kxtest::DeferredEngineTest::TearDown();
        tq::solvers::unregisterGLRendererResources();
    }
};

// Reads a whole kSize x kSize texture as floats. The format must have as many components as
// channels says, or the vector has the wrong size. Rows of three floats are still a multiple of
// four bytes, so the default pack alignment adds no padding.
std::vector<float> readFloats(const kx::TextureReference& texture, GLenum format, int channels) {
    std::vector<float> values(size_t(kSize) * kSize * size_t(channels));
    glBindTexture(GL_TEXTURE_2D, texture.getTextureId());
    glGetTexImage(GL_TEXTURE_2D, 0, format, GL_FLOAT, values.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return values;
}

TEST_F(BlinnPhongTest, LitAndFlatColoursOfEachCase) {
    // Created before the pipeline because the lighting pass is constructed with a reference to it.
    auto materials = std::make_unique<tq::solvers::MaterialManager>(true);
    for (int m = 1; m <= 3; ++m) {
        kx::kxPointer<kx::kxMaterialState> material(
            new kx::kxMaterialState(Wm4::ColorRGB(kColours[m][0], kColours[m][1], kColours[m][2])));
        // The numbers must come out as 1, 2, 3 in order of creation, since the bands and kColours
        // use them as fixed indices.
        ASSERT_EQ(materials->instanciateMaterial(material.get(), nullptr, "m", 0), uint32_t(m));
    }
    materials->initializeMaterialStateTable(8);
    // Gives item 5 material 3, which the third band can reach only through the table, as its
    // materialDigits is 0. The table has 8 entries, so id 5 is in range.
    materials->setMaterialIndex(5, 3);
    materials->getGPUMaterialManager()->update(nullptr);
    materials->getMaterialStateTable()->updateController(nullptr);

    kxtest::PlaneAndSphere content;
    kx::kxPipeline* pipeline = prepare(content.scene.get(), content.cameraNode.get(), kSize);
    pipeline->addPass(new GBufferPass());
    auto* pass = new tq::solvers::SolverBlinnPhongPass("lighting", *materials, true);
    pipeline->addPass(pass);
    auto* probe = new StateProbePass();
    pipeline->addPass(probe);
    // Both modes run on the same pipeline and pass, so this also checks that the switch takes
    // effect from one frame to the next.
    for (bool flat : {false, true}) {
        SCOPED_TRACE(flat ? "flat" : "Blinn-Phong");
        pass->setFlatShading(flat);
        ASSERT_TRUE(engine->updateEngine());
        // Depth test on, depth writes on and no program bound, after each of the two modes.
        EXPECT_EQ(probe->state, (std::vector<int>{1, 1, 0}));
        const std::vector<float> out = readFloats(pass->getOutputFBO()->getBoundTexture(0), GL_RGBA, 4);
        // The highlight depends on the view direction, so the expectation takes the positions the
        // pass itself produced. It therefore checks the shading relative to them and not the
        // reconstruction.
        const std::vector<float> positions =
            readFloats(pass->getPositionFBO()->getBoundTexture(0), GL_RGB, 3);
        for (int y = 0; y < kSize; y += 3) {
            for (int x = 0; x < kSize; ++x) {
                const Band& b = kBandsTable[bandOf(x)];
                const size_t i = size_t(y) * kSize + size_t(x);
                // The same choice the shader has to make: bands 0 and 1 carry material 2
                // themselves, band 2 carries 0 and finds 3 through id 5. The fallback 1 belongs to
                // the empty band, whose colour is not used.
                const int material = b.materialDigits != 0 ? b.materialDigits : (b.geometryId == 5 ? 3 : 1);
                // Expected where there is no geometry: black with alpha 1.
                float want[4] = {0.0f, 0.0f, 0.0f, 1.0f};
                if (b.depth < 1.0f) {
                    const float* c = kColours[material];
                    float factor = 1.0f, spec = 0.0f;
                    if (!flat) {
                        // The light points along the view axis, so the dot product with the normal
                        // is just its z component: 1 for the facing bands, 0 for the edge-on one.
                        const double lambert = std::max(0.0f, b.normal[2]);
                        double s = 0.0;
                        // A surface that gets no direct light gets no highlight either; without
                        // this condition the edge-on band could pick one up from the sideways part
                        // of the half vector.
                        if (lambert > 0.0) {
                            // In view space the eye is the origin, so the direction to the viewer
                            // is the negated position.
                            double v[3] = {-positions[i * 3], -positions[i * 3 + 1], -positions[i * 3 + 2]};
                            const double lv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                            // Half vector before normalising: the unit view direction plus the
                            // light direction (0, 0, 1). The division by lh below does the
                            // normalising.
                            double h[3] = {v[0] / lv, v[1] / lv, v[2] / lv + 1.0};
                            const double lh = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
                            const double dot =
                                (h[0] * b.normal[0] + h[1] * b.normal[1] + h[2] * b.normal[2]) / lh;
                            s = std::min(std::pow(std::max(dot, 0.0), 4.0), 1.0);
                        }
                        // An ambient share of 0.6 plus up to 0.4 diffuse. The facing bands get
                        // factor 1, and the edge-on band 0.6, so its colour is (0.48, 0.24, 0.12).
                        factor = float(0.6 + 0.4 * lambert);
                        // At most 0.4 * 0.15 = 0.06, added equally to the three channels as a
                        // white highlight.
                        spec = float(0.4 * s * 0.15);
                    }
                    for (int k = 0; k < 3; ++k) want[k] = factor * c[k] + spec;
                }
                for (int k = 0; k < 4; ++k) {
                    EXPECT_NEAR(out[i * 4 + size_t(k)], want[k], 4e-3)
                        << "band " << bandOf(x) << " channel " << k << " at " << x << "," << y;
                }
            }
        }
    }
    // The passes read the material tables: the engine goes first.
    engine->getRenderer()->finalizeHardwareRenderer();
    // The material manager is a local and would be destroyed at the end of the test body, while
    // the fixture's engine lives on until TearDown; both are therefore released by hand in this
    // order.
    engine.reset();
    materials.reset();
}

}  // namespace
