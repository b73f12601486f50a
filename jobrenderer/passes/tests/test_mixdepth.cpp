// Depth mixing of the G-buffer with the low-definition occluders on depths, identifiers and visual
// states written directly; each band is one rule of the mix.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "jobrenderer/passes/MixDepthForOcclusionPass.h"
#include "jobrenderer/resources/GLRendererResources.h"
#include "kxSceneGraph/kxGenericPass.h"
#include "rendering/tests/DeferredTestFixture.h"
#include "rendering/tests/DeferredTestSupport.h"
#include "streaming/geometry/zqVisualStateTable.h"

namespace {

// Two columns fall to each band. kSize must stay a multiple of kBands: with 20 columns the width
// would still be 2, and column 19 would land in band 9, past the end of kTable.
constexpr int kSize = 16;
constexpr int kBands = 8;

// One column group of the test image: the two depths that meet there, the occluder's identifier,
// and which depth must come out of the mix.
struct Band {
    float hd;
    int ldId;
    float ld;
    uint8_t state;  // set on ldId
    bool ldWins;
};
// Visual states belong to identifiers, not to bands. Identifier 1 is used by two rows, so both
// need the same state; giving one of them a state of its own would change the other too.
const Band kTable[kBands] = {
    {0.5f, 0, 0.2f, 0, false},   // no occluder
    {0.5f, 1, 0.3f, 0, true},    // occluder in front
    {0.5f, 2, 0.3f, 1, false},   // hidden
    {0.5f, 3, 0.3f, 64, false},  // low definition hidden
    {0.5f, 4, 0.3f, 4, false},   // transparent
    {0.5f, 5, 0.3f, 6, true},    // transparent and selected
    {0.5f, 1, 0.7f, 0, false},   // occluder behind
    {1.0f, 0, 1.0f, 0, false},   // background
};

// Column 5 gives 5 / 2 = 2, the third row of kTable. The upload and the checks both go through
// this mapping, so they agree on which rule a texel tests.
int bandOf(int x) { return x / (kSize / kBands); }

// Stands in for the passes that would render the G-buffer and the occluders: it fills both buffers
// from kTable on the CPU. The G-buffer's layout is also published as a pipeline variable, while
// the low-definition buffer is marked by the lock names of its attachments alone.
class InputsPass : public kx::kxOpenGLPass {
public:
    InputsPass()
        : kx::kxOpenGLPass("inputs"),
          gbuffer(new kx::FrameBufferObject(false)),
          ld(new kx::FrameBufferObject(false)) {
        // The members are raw pointers, so the pass takes one reference on each buffer and the
        // destructor gives it back.
        gbuffer->IncrementReferences();
        ld->IncrementReferences();
    }
    ~InputsPass() override {
        gbuffer->DecrementReferences();
        ld->DecrementReferences();
    }
    // Nearest filtering keeps each texel's exact value; a blend across a band border would produce
    // depths and identifiers that are in no row of the table.
    static kx::FBOColorDescriptor attachment(unsigned internal, unsigned external, unsigned type,
                                             const char* lock) {
        kx::FBOColorDescriptor d(kx::TM_Static, true, kx::TextureInternalFormat(internal),
                                 kx::TextureExternalFormat(external), kx::TextureType(type),
                                 kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0);
        d.lockName = lock;
        return d;
    }
    // Publishes the address of a member, so the descriptor has to live as long as the pipeline
    // uses the variable. Assigning the colour list, rather than appending to it, keeps a repeated
    // resolution from adding attachments.
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override {
        descriptor.editColorDescriptors() = {
            attachment(GL_RGBA16F, GL_RGBA, GL_FLOAT, "GBUFFER_NORMAL_3_MAT_1"),
            attachment(GL_RGBA16F, GL_RGBA, GL_FLOAT, "GBUFFER_OBJID_3_MAT_1")};
        descriptor.setDepthDescriptor(
            attachment(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, "GBUFFER_DEPTH"));
        kx::kxPipeline::DeclareOutputVariable("GBufferDescriptor", "kxFBODescriptor const*", &descriptor,
                                              context);
    }
    // Sets the buffers up once: a depth descriptor already present means an earlier frame did it.
    // It relies on inOutVariableResolution having filled the descriptor first.
    void begin(bool) override {
        if (gbuffer->getDescriptor().getDepthDescriptor() != nullptr) return;
        gbuffer->setDescriptor(descriptor);
        kx::FBODescriptor l(kSize, kSize, kx::TT_Texture2D);
        l.editColorDescriptors().push_back(attachment(GL_RGB16F, GL_RGB, GL_FLOAT, "LD_STATIC_OCCLUDER_IDS"));
        l.setDepthDescriptor(attachment(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                                        "LD_STATIC_OCCLUDER_DEPTH"));
        ld->setDescriptor(l);
    }
    void run() override {
        std::vector<uint32_t> hd, ldDepth;
        std::vector<float> ids;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                const Band& b = kTable[bandOf(x)];
                // Packs the depth into the upper 24 bits and leaves the stencil byte at 0. A depth
                // of 0.5 becomes 8388607.5, rounded to 8388608, then 0x80000000 after the shift;
                // 1.0 becomes 0xFFFFFF00.
                hd.push_back(uint32_t(std::lround(b.hd * 16777215.0)) << 8);
                ldDepth.push_back(uint32_t(std::lround(b.ld * 16777215.0)) << 8);
                // The identifier travels in the red channel. Half floats hold such small integers
                // exactly, so nothing is lost in the RGB16F texture.
                ids.insert(ids.end(), {float(b.ldId), 0.0f, 0.0f});
            }
        }
        // The captures draw nothing and must come before the uploads, since a clear afterwards
        // would wipe the values just written.
        gbuffer->beginCapture(true, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gbuffer->endCapture();
        ld->beginCapture(true, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        ld->endCapture();
        // The vectors have no padding between rows. GL's default alignment of 4 is put back at the
        // end so that later passes find it unchanged.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, gbuffer->getBoundDepthTexture().getTextureId());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                        hd.data());
        glBindTexture(GL_TEXTURE_2D, ld->getBoundDepthTexture().getTextureId());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                        ldDepth.data());
        glBindTexture(GL_TEXTURE_2D, ld->getBoundTexture(0).getTextureId());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_RGB, GL_FLOAT, ids.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
    kx::FrameBufferObject* gbuffer;
    kx::FrameBufferObject* ld;
    kx::FBODescriptor descriptor = kx::FBODescriptor(kSize, kSize, kx::TT_Texture2D);
};

// Records the depth test, depth function and bound program at its place in the pipeline. One probe
// on each side of the mix pass shows whether that pass leaves them as it found them.
class StateProbePass : public kx::kxOpenGLPass {
public:
    StateProbePass() : kx::kxOpenGLPass("probe") {}
    void run() override {
        GLint func = 0, program = -1;
        glGetIntegerv(GL_DEPTH_FUNC, &func);
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        state = {int(glIsEnabled(GL_DEPTH_TEST)), func, program};
    }
    std::vector<int> state;
};

class MixDepthTest : public kxtest::DeferredEngineTest {
protected:
    void SetUp() override {
        kxtest::DeferredEngineTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before the shader manager is used.
        if (HasFatalFailure()) return;
        // Registered before the catalog is parsed, because the "#/" folder makes shader names
        // refer to these embedded resources.
        tq::solvers::registerGLRendererResources();
        shaders()->setShaderFolder("#/");
        ASSERT_TRUE(shaders()->parseAndAnalyzeCatalogFile(std::string(KX_JOBRENDERER_CATALOG_DIR) +
                                                          "/SolverShaders.json"));
    }
    // Runs even when SetUp stopped early; unregistering without a registration is then a no-op.
    void TearDown() override {
        kxtest::DeferredEngineTest::TearDown();
        tq::solvers::unregisterGLRendererResources();
    }
};

TEST_F(MixDepthTest, OccludersCountByTheirVisualState) {
    for (bool dumps : {false, true}) {
        SCOPED_TRACE(dumps ? "with frame dumps" : "without frame dumps");
        // Each round builds its own table, with 8 entries for the identifiers 0 to 5.
        zq::zqVisualStateTable states(*engine);
        states.initializeVisualStateTable(8);
        for (const Band& b : kTable) {
            if (b.state != 0) states.setState(std::vector<int>{b.ldId}, b.state);
        }
        bool changed = false;
        states.updateTable(changed);
        kxtest::PlaneAndSphere content;
        kx::kxPipeline* pipeline = prepare(content.scene.get(), content.cameraNode.get(), kSize);
        auto* inputs = new InputsPass();
        pipeline->addPass(inputs);
        auto* before = new StateProbePass();
        pipeline->addPass(before);
        auto* mix = new tq::solvers::MixDepthForOcclusionPass(dumps, &states);
        pipeline->addPass(mix);
        auto* after = new StateProbePass();
        pipeline->addPass(after);
        ASSERT_TRUE(engine->updateEngine());
        EXPECT_EQ(after->state, before->state);
        // Its end counts the run like every other pass of the frame.
        EXPECT_GE(inputs->getRunCount(), 1u);
        EXPECT_EQ(mix->getRunCount(), inputs->getRunCount());
        // The colour attachment carries a lock name only when dumps are on.
        EXPECT_EQ(mix->getFBO()->getDescriptor().getColorDescriptors()[0].lockName,
                  dumps ? "GBUFFER_AND_LD_MIXED_DEBUG" : "");
        std::vector<float> depth(size_t(kSize) * kSize);
        glBindTexture(GL_TEXTURE_2D, mix->getFBO()->getBoundDepthTexture().getTextureId());
        glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        std::vector<unsigned char> colour(size_t(kSize) * kSize * 4);
        glBindTexture(GL_TEXTURE_2D, mix->getFBO()->getBoundTexture(0).getTextureId());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, colour.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        // Samples rows 0, 5, 10 and 15, which include both edges, and all columns of each.
        for (int y = 0; y < kSize; y += 5) {
            for (int x = 0; x < kSize; ++x) {
                const Band& b = kTable[bandOf(x)];
                const size_t i = size_t(y) * kSize + size_t(x);
                const float want = b.ldWins ? b.ld : b.hd;
                EXPECT_NEAR(depth[i], want, 1e-5) << "band " << bandOf(x);
                // The colour tells which source won: red carries the occluder's depth, blue the
                // G-buffer's, and background stays black. Band 1 expects red 0.3 and blue 0, band
                // 0 red 0 and blue 0.5. The tolerance of 1.5 steps allows for 8-bit rounding.
                const double red = want < 1.0f && b.ldWins ? want : 0.0,
                             blue = want < 1.0f && !b.ldWins ? want : 0.0;
                EXPECT_NEAR(colour[i * 4] / 255.0, red, 1.5 / 255.0) << "band " << bandOf(x);
                EXPECT_NEAR(colour[i * 4 + 2] / 255.0, blue, 1.5 / 255.0) << "band " << bandOf(x);
            }
        }
        // Lets the pipeline go while the state table and the scene its passes were given are still
        // in scope, and after the last read through the raw pass pointers.
        engine->setPipeline(nullptr);
    }
}

}  // namespace
