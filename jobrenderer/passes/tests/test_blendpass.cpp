// Blend pass on layers written directly into the named textures: each column band is one case of
// the composition rules, the expectation computed here from the rules' own numbers (BT.601 grey,
// ghost weight 0.35 over opaque geometry, 0.65 premultiplied over the background).
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "jobrenderer/passes/BlendPass.h"
#include "jobrenderer/resources/GLRendererResources.h"
#include "kxSceneGraph/kxGenericPass.h"
#include "rendering/tests/DeferredTestFixture.h"
#include "rendering/tests/DeferredTestSupport.h"

namespace {

// With 16 columns and 5 bands, each band is 3 columns wide, so bands 0 to 3 cover columns 0 to 11
// and the last one takes 12 to 15.
constexpr int kSize = 16;
constexpr int kBands = 5;

// A depth of 1.0 means the layer has no geometry at that pixel; its colour is then ignored by
// expected(), unless the other layer makes it count.
struct Layer {
    float rgb[3];
    float depth;
};
struct Case {
    Layer opaque, ghost;
};
// Bands of kSize / kBands columns (the last band takes the rest).
const Case kCases[kBands] = {
    {{{0.2f, 0.4f, 0.6f}, 0.5f}, {{0.9f, 0.9f, 0.9f}, 1.0f}},   // opaque only
    {{{0.2f, 0.4f, 0.6f}, 0.5f}, {{1.0f, 0.0f, 0.0f}, 0.25f}},  // ghost in front of opaque
    {{{0.0f, 0.0f, 0.0f}, 1.0f}, {{0.0f, 0.0f, 0.0f}, 1.0f}},   // background only
    {{{0.0f, 0.0f, 0.0f}, 1.0f}, {{0.0f, 1.0f, 0.0f}, 0.25f}},  // ghost over the background
    {{{0.1f, 0.7f, 0.3f}, 0.3f}, {{0.0f, 0.0f, 1.0f}, 0.5f}},   // ghost behind opaque
};
// Half transparent on purpose of the rules under test: with alpha 1 the premultiplied mix and the
// division by the resulting alpha would not show up in the numbers.
const float kBackground[4] = {0.0f, 0.0f, 1.0f, 0.5f};

// The clamp matters for column 15 only: 15 / 3 gives 5, one past the last case, and is brought
// back to 4.
int bandOf(int x) { return std::min(x / (kSize / kBands), kBands - 1); }

// Works out the colour of one case on the CPU, as straight (not premultiplied) RGBA. For the red
// ghost over the opaque layer, grey is 0.299, so red becomes 0.299 * 0.35 + 0.2 * 0.65 = 0.235 and
// alpha stays 1.
std::vector<float> expected(const Case& c) {
    const float grey = 0.299f * c.ghost.rgb[0] + 0.587f * c.ghost.rgb[1] + 0.114f * c.ghost.rgb[2];
    // The base is what shows without a ghost: the background with its own alpha where the opaque
    // depth is at the far value, otherwise the opaque colour with alpha 1.
    std::vector<float> result =
        c.opaque.depth >= 1.0f ? std::vector<float>(kBackground, kBackground + 4)
                               : std::vector<float>{c.opaque.rgb[0], c.opaque.rgb[1], c.opaque.rgb[2], 1.0f};
    // The ghost counts only when it is nearer by more than one step of a 24-bit depth buffer, so
    // equal depths, as in the background-only band, leave the base untouched.
    if (c.opaque.depth > c.ghost.depth + 1.0f / 16777215.0f) {
        if (c.opaque.depth < 1.0f) {
            for (int k = 0; k < 3; ++k) result[k] = grey * 0.35f + result[k] * 0.65f;
        } else {
            // Ghost alpha 0.65 over background alpha 0.5 gives 0.65 * 0.5 + 0.5 = 0.825. The sum
            // below is premultiplied, so it is divided by this value; for the green ghost, blue
            // comes to (0.5 * 0.35 + 0.587 * 0.65) / 0.825 = 0.675.
            const float a = 0.65f * (1.0f - kBackground[3]) + kBackground[3];
            for (int k = 0; k < 3; ++k)
                result[k] = (kBackground[k] * kBackground[3] * 0.35f + grey * 0.65f) / a;
            result[3] = a;
        }
    }
    return result;
}

// Writes both layers into textures locked under the names the blend pass requests, and publishes
// the G-buffer description.
class LayersPass : public kx::kxOpenGLPass {
public:
    // The frame buffers are held through raw pointers, so the constructor takes one reference on
    // each and the destructor gives it back. Both start without attachments; begin() describes
    // them.
    LayersPass()
        : kx::kxOpenGLPass("layers"),
          opaque(new kx::FrameBufferObject(false)),
          ghost(new kx::FrameBufferObject(false)) {
        opaque->IncrementReferences();
        ghost->IncrementReferences();
    }
    ~LayersPass() override {
        opaque->DecrementReferences();
        ghost->DecrementReferences();
    }
    // The address of the member is declared here, while its attachments are set only in begin();
    // the pass must therefore outlive whoever follows that pointer.
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override {
        kx::kxPipeline::DeclareOutputVariable("GBufferDescriptor", "kxFBODescriptor const*", &gbuffer,
                                              context);
    }
    static kx::FBOColorDescriptor attachment(kx::TextureMode mode, unsigned internal, unsigned external,
                                             unsigned type, const char* lock) {
        kx::FBOColorDescriptor d(mode, true, kx::TextureInternalFormat(internal),
                                 kx::TextureExternalFormat(external), kx::TextureType(type),
                                 kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0);
        d.lockName = lock;
        return d;
    }
    // Describes both targets once. The depth descriptor is null until the first call has set it,
    // so later frames return early and keep the same description.
    void begin(bool) override {
        if (opaque->getDescriptor().getDepthDescriptor() != nullptr) return;
        kx::FBODescriptor o(kSize, kSize, kx::TT_Texture2D);
        o.editColorDescriptors().push_back(
            attachment(kx::TM_Dynamic, GL_RGBA16F, GL_RGBA, GL_FLOAT, "OPAQUE_OUT_TEXTURE"));
        // The opaque depth is a plain 24-bit format, whereas the ghost depth below is packed with
        // a stencil; run() has to upload the two in different layouts because of this.
        o.setDepthDescriptor(attachment(kx::TM_Dynamic, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT,
                                        GL_UNSIGNED_BYTE, "DEPTH_COPY"));
        opaque->setDescriptor(o);
        kx::FBODescriptor g(kSize, kSize, kx::TT_Texture2D);
        g.editColorDescriptors().push_back(
            attachment(kx::TM_Dynamic, GL_RGBA16F, GL_RGBA, GL_FLOAT, "GHOST_OUT_TEXTURE"));
        g.setDepthDescriptor(attachment(kx::TM_Static, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL,
                                        GL_UNSIGNED_INT_24_8, "GBUFFER_DEPTH"));
        ghost->setDescriptor(g);
        // The published G-buffer description is the one of the ghost target, whose depth
        // attachment carries the G-buffer's lock name.
        gbuffer = g;
    }
    // Builds both layers in memory row by row, the order glTexSubImage2D expects, then overwrites
    // the whole of each texture. No shader is involved, so the blend pass gets exactly the numbers
    // of the case table.
    void run() override {
        std::vector<float> colours[2], depths[2];
        for (int layer = 0; layer < 2; ++layer) {
            for (int y = 0; y < kSize; ++y) {
                for (int x = 0; x < kSize; ++x) {
                    const Layer& l = layer == 0 ? kCases[bandOf(x)].opaque : kCases[bandOf(x)].ghost;
                    colours[layer].insert(colours[layer].end(), {l.rgb[0], l.rgb[1], l.rgb[2], 1.0f});
                    depths[layer].push_back(l.depth);
                }
            }
        }
        kx::FrameBufferObject* targets[2] = {opaque, ghost};
        for (int layer = 0; layer < 2; ++layer) {
            // The capture is opened and closed with no drawing in between, before the texture ids
            // are asked for. The cleared values do not last, since the uploads cover all kSize x
            // kSize texels.
            targets[layer]->beginCapture(true, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            targets[layer]->endCapture();
            glBindTexture(GL_TEXTURE_2D, targets[layer]->getBoundTexture(0).getTextureId());
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_RGBA, GL_FLOAT, colours[layer].data());
            glBindTexture(GL_TEXTURE_2D, targets[layer]->getBoundDepthTexture().getTextureId());
            if (layer == 0) {
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_DEPTH_COMPONENT, GL_FLOAT,
                                depths[layer].data());
            } else {
                std::vector<uint32_t> packed;
                // In the 24/8 layout the depth sits in the upper 24 bits and the stencil in the
                // lower 8, here zero. For example 0.25 rounds to 0x400000 and is stored as
                // 0x40000000, and 1.0 becomes 0xFFFFFF00.
                for (float d : depths[layer]) packed.push_back(uint32_t(std::lround(d * 16777215.0)) << 8);
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                                packed.data());
            }
            glBindTexture(GL_TEXTURE_2D, 0);
        }
    }
    kx::FrameBufferObject* opaque;
    kx::FrameBufferObject* ghost;
    kx::FBODescriptor gbuffer = kx::FBODescriptor(kSize, kSize, kx::TT_Texture2D);
};

// Records the GL state the blend pass must give back, once before and once after it.
class StateProbePass : public kx::kxOpenGLPass {
public:
    StateProbePass() : kx::kxOpenGLPass("probe") {}
    // Only queries, no changes, so the probe can sit on either side of the blend pass without
    // disturbing what it measures. The start values of -1 are not valid answers and would reveal a
    // query that wrote nothing.
    void run() override {
        GLboolean mask = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
        GLint program = -1, framebuffer = -1, active = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        // The position in the vector identifies the state when a comparison fails: depth test,
        // depth write mask, program, framebuffer, active texture unit.
        state = {int(glIsEnabled(GL_DEPTH_TEST)), int(mask), program, framebuffer, active};
    }
    std::vector<int> state;
};

class BlendPassTest : public kxtest::DeferredEngineTest {
protected:
    void SetUp() override {
        kxtest::DeferredEngineTest::SetUp();
        // An ASSERT that fails in the base SetUp only leaves that function, so the failure has to
        // be checked here before shaders() is used.
        if (HasFatalFailure()) return;
        // The embedded sources, as the plug-in serves them.
        tq::solvers::registerGLRendererResources();
        shaders()->setShaderFolder("#/");
        ASSERT_TRUE(shaders()->parseAndAnalyzeCatalogFile(std::string(KX_JOBRENDERER_CATALOG_DIR) +
                                                          "/zqGraphics.json"));
    }
    // Runs in the reverse order of SetUp: the engine fixture is taken down while the shader
    // resources are still registered.
    void TearDown() override {
        kxtest::DeferredEngineTest::TearDown();
        tq::solvers::unregisterGLRendererResources();
    }
};

// The order in which the passes are added is part of the test: the layers must be written before
// the blend reads them, and the two probes must enclose the blend pass alone.
TEST_F(BlendPassTest, LayersComposeByTheirDepths) {
    kxtest::PlaneAndSphere content;
    kx::kxPipeline* pipeline = prepare(content.scene.get(), content.cameraNode.get(), kSize);
    auto* layers = new LayersPass();
    pipeline->addPass(layers);
    auto* before = new StateProbePass();
    pipeline->addPass(before);
    auto* blend = new tq::solvers::BlendPass();
    blend->setUseBackgroundColor(true);
    blend->setBackgroundColor(Wm4::ColorRGBA(kBackground[0], kBackground[1], kBackground[2], kBackground[3]));
    EXPECT_TRUE(blend->getUseBackgroundColor());
    pipeline->addPass(blend);
    auto* after = new StateProbePass();
    pipeline->addPass(after);
    ASSERT_TRUE(engine->updateEngine());
    // Without this check two probes that never ran would compare equal, both being empty.
    ASSERT_EQ(before->state.size(), 5u);
    EXPECT_EQ(after->state, before->state);
    // Its end counts the run like every other pass of the frame.
    EXPECT_GE(layers->getRunCount(), 1u);
    EXPECT_EQ(blend->getRunCount(), layers->getRunCount());

    const kx::TextureReference out = blend->getFBO()->getBoundTexture(0);
    ASSERT_TRUE(out.isValid());
    std::vector<unsigned char> bytes(size_t(kSize) * kSize * 4);
    glBindTexture(GL_TEXTURE_2D, out.getTextureId());
    // Rows are read tightly packed, which the index (y * kSize + x) * 4 below relies on.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // The layers do not vary with y, so four rows (0, 5, 10 and 15) are enough, while every column
    // is checked because the bands run across x.
    for (int y = 0; y < kSize; y += 5) {
        for (int x = 0; x < kSize; ++x) {
            const std::vector<float> want = expected(kCases[bandOf(x)]);
            for (int k = 0; k < 4; ++k) {
                // The image is read back as bytes, which alone can cost half a step of 1/255; the
                // tolerance leaves one more step for the shader's arithmetic and storage.
                EXPECT_NEAR(bytes[(size_t(y) * kSize + size_t(x)) * 4 + size_t(k)] / 255.0, want[size_t(k)],
                            1.5 / 255.0)
                    << "band " << bandOf(x) << " channel " << k << " at " << x << "," << y;
            }
        }
    }
}

// The checker plane: the up vector is the plane normal and the plane touches the bottom of the
// model's bounding sphere; an orthographic camera gets no perspective correction.
TEST(BlendPassPlane, CheckerPlaneInViewSpace) {
    // The plane comes from the scene frame and the camera alone, so this test uses no fixture and
    // no pipeline.
    tq::solvers::BlendPass pass;
    tq::solvers::BlendPass::SceneFrame frame;
    frame.hasBox = true;
    frame.boxMin = Wm4::Vector3<float>(-1.0f, -2.0f, -3.0f);
    frame.boxMax = Wm4::Vector3<float>(1.0f, 2.0f, 3.0f);
    pass.setSceneFrame(frame);
    kx::kxCamera camera;  // identity view
    const auto plane = pass.computeCheckerPlane(camera);
    // Half the diagonal of the box: the extents are 2, 4 and 6, so r is sqrt(56) / 2, about 3.742.
    // The box is centred on the origin, which puts the bottom of the sphere at z = -r under the
    // identity view.
    const float r = std::sqrt(4.0f + 16.0f + 36.0f) * 0.5f;
    EXPECT_NEAR(plane.position[2], -r, 1e-5);
    EXPECT_NEAR(plane.normal[2], 1.0f, 1e-6);
    EXPECT_NEAR(plane.xAxis[0], 1.0f, 1e-6);
    // About 0.1336; a length of one sphere diameter, 2r, multiplied by it gives exactly 1.
    EXPECT_NEAR(plane.texCoordNormalization, 0.5f / r, 1e-6);
    // The expectation follows the camera's own answer, so it does not depend on which projection a
    // default camera has.
    EXPECT_EQ(plane.orthoCorrection[0], camera.isPerspective() ? 1.0f : 0.0f);
    EXPECT_EQ(plane.orthoCorrection[2], 1.0f);
}

}  // namespace
