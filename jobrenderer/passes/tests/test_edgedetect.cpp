// Edge detection on identifiers, lit colours and features written directly; the expected outline is
// computed here from the neighbour rule at each width.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "jobrenderer/passes/EdgeDetectPass.h"
#include "jobrenderer/resources/GLRendererResources.h"
#include "kxSceneGraph/kxGenericPass.h"
#include "rendering/tests/DeferredTestFixture.h"
#include "rendering/tests/DeferredTestSupport.h"

namespace {

constexpr int kSize = 16;
// Crosses both halves of the image but stays clear of the hole in rows 9 to 11, so the outline it
// adds can be told from those of the identifiers.
constexpr int kFeatureRow = 5;
// With these values an outlined pixel is expected at (0.3, 0.15, 0.6).
const float kLit[4] = {0.5f, 0.25f, 1.0f, 1.0f};

// Identifier of pixel (x, y): 7 on the left, 300 on the right, the background in a 3 x 3 hole.
int idAt(int x, int y) {
    // The hole lies wholly in the left half, so it borders on identifier 7 on all four sides.
    if (x >= 4 && x < 7 && y >= 9 && y < 12) return 0;
    return x < 8 ? 7 : 300;
}

// Supplies what the edge pass reads: the G-buffer with identifiers and, if asked for, features,
// and a lit image of one uniform colour. As the lit colour is constant, any change in the output
// comes from the outline.
class InputsPass : public kx::kxOpenGLPass {
public:
    explicit InputsPass(bool features)
        : kx::kxOpenGLPass("inputs"),
          withFeatures(features),
          gbuffer(new kx::FrameBufferObject(false)),
          lit(new kx::FrameBufferObject(false)) {
        gbuffer->IncrementReferences();
        lit->IncrementReferences();
    }
    ~InputsPass() override {
        gbuffer->DecrementReferences();
        lit->DecrementReferences();
    }
    static kx::FBOColorDescriptor attachment(kx::TextureMode mode, unsigned internal, unsigned external,
                                             unsigned type, const char* lock) {
        kx::FBOColorDescriptor d(mode, true, kx::TextureInternalFormat(internal),
                                 kx::TextureExternalFormat(external), kx::TextureType(type),
                                 kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0);
        d.lockName = lock;
        return d;
    }
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override {
        auto& colours = descriptor.editColorDescriptors();
        colours = {attachment(kx::TM_Static, GL_RGBA16F, GL_RGBA, GL_FLOAT, "GBUFFER_NORMAL_3_MAT_1"),
                   attachment(kx::TM_Static, GL_RGBA16F, GL_RGBA, GL_FLOAT, "GBUFFER_OBJID_3_MAT_1")};
        // The feature attachment has to be the third one, because run() writes it through index 2.
        // Leaving it out gives the G-buffer a different layout, which is the difference between
        // the cases with and without features.
        if (withFeatures) {
            colours.push_back(attachment(kx::TM_Static, GL_RGBA16F, GL_RGBA, GL_FLOAT,
                                         "GBUFFER_VIEWZNORM_1_NA_1_FEATURE_1_NA_1"));
        }
        descriptor.setDepthDescriptor(attachment(kx::TM_Static, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL,
                                                 GL_UNSIGNED_INT_24_8, "GBUFFER_DEPTH"));
        kx::kxPipeline::DeclareOutputVariable("GBufferDescriptor", "kxFBODescriptor const*", &descriptor,
                                              context);
    }
    void begin(bool) override {
        // Describes both targets on the first frame only. The description of the G-buffer is the
        // one filled in inOutVariableResolution, which must have run by now.
        if (gbuffer->getDescriptor().getDepthDescriptor() != nullptr) return;
        gbuffer->setDescriptor(descriptor);
        kx::FBODescriptor l(kSize, kSize, kx::TT_Texture2D);
        l.editColorDescriptors().push_back(
            attachment(kx::TM_Dynamic, GL_RGBA16F, GL_RGBA, GL_FLOAT, "OUT_TEXTURE"));
        l.setDepthDescriptor(
            attachment(kx::TM_Dynamic, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, ""));
        lit->setDescriptor(l);
    }
    void run() override {
        std::vector<float> ids, features, colours;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                // The identifier is split into digits of base 2048, low digit first. A 16-bit
                // float holds integers up to 2048 exactly, so no digit is rounded; 7 and 300 both
                // fit the first channel and leave the second at 0.
                ids.insert(ids.end(), {float(idAt(x, y) % 2048), float(idAt(x, y) / 2048), 0.0f, 0.0f});
                // Marks the feature row with 1/255 in the third channel, the smallest step above
                // zero of an 8-bit value.
                features.insert(features.end(), {0.0f, 0.0f, y == kFeatureRow ? 1.0f / 255.0f : 0.0f, 1.0f});
                colours.insert(colours.end(), kLit, kLit + 4);
            }
        }
        // Both targets go through an empty capture before their texture ids are used. The normal
        // texture at index 0 is not written afterwards and keeps its cleared content.
        gbuffer->beginCapture(true, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gbuffer->endCapture();
        lit->beginCapture(true, GL_COLOR_BUFFER_BIT);
        lit->endCapture();
        auto write = [](const kx::TextureReference& texture, const std::vector<float>& texels) {
            glBindTexture(GL_TEXTURE_2D, texture.getTextureId());
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_RGBA, GL_FLOAT, texels.data());
            glBindTexture(GL_TEXTURE_2D, 0);
        };
        write(gbuffer->getBoundTexture(1), ids);
        // Index 2 exists only when the description was built with the feature attachment.
        if (withFeatures) write(gbuffer->getBoundTexture(2), features);
        write(lit->getBoundTexture(0), colours);
    }
    bool withFeatures;
    kx::FrameBufferObject* gbuffer;
    kx::FrameBufferObject* lit;
    kx::FBODescriptor descriptor = kx::FBODescriptor(kSize, kSize, kx::TT_Texture2D);
};

class EdgeDetectTest : public kxtest::DeferredEngineTest {
protected:
    void SetUp() override {
        kxtest::DeferredEngineTest::SetUp();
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

TEST_F(EdgeDetectTest, OutlinesAtIdentifierChangesAndFeatures) {
    // Width 3 moves the compared neighbours away from the pixel; the last case adds the feature
    // row at width 1.
    const struct {
        float width;
        bool features;
    } kCases[] = {{1.0f, false}, {3.0f, false}, {1.0f, true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.width) + (c.features ? " with features" : ""));
        // Each case prepares a pipeline of its own, since the number of attachments is fixed when
        // the InputsPass is constructed.
        kxtest::PlaneAndSphere content;
        kx::kxPipeline* pipeline = prepare(content.scene.get(), content.cameraNode.get(), kSize);
        pipeline->addPass(new InputsPass(c.features));
        auto* edges = new tq::solvers::EdgeDetectPass();
        edges->setOutlineWidth(c.width);
        pipeline->addPass(edges);
        ASSERT_TRUE(engine->updateEngine());
        // The program is taken after the first frame and compared after a second one with the same
        // inputs.
        kx::kxShader* first = edges->getProgram();
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(engine->updateEngine());
        EXPECT_EQ(edges->getProgram(), first);  // same layout: no new variant
        GLint program = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        EXPECT_EQ(program, 0);
        const std::vector<float> out = kxtest::ReadTextureFloats(edges->getFBO()->getBoundTexture(0));
        ASSERT_EQ(out.size(), size_t(kSize) * kSize * 4);
        const int w = int(c.width);
        // A margin of w pixels is left out, because there a neighbour at distance w would lie
        // outside the image and idAt() would not describe what the shader reads.
        for (int y = w; y < kSize - w; ++y) {
            for (int x = w; x < kSize - w; ++x) {
                const int id = idAt(x, y);
                // Only the four pixels at exactly distance w are compared, not those in between.
                // At width 1 the vertical border marks columns 7 and 8; at width 3 it marks 5 to
                // 10, since 5 + 3 reaches 8 and 10 - 3 reaches 7.
                bool edge = idAt(x + w, y) != id || idAt(x - w, y) != id || idAt(x, y + w) != id ||
                            idAt(x, y - w) != id;
                if (c.features && y == kFeatureRow) edge = true;
                const size_t i = (size_t(y) * kSize + size_t(x)) * 4;
                for (int k = 0; k < 3; ++k) {
                    // An edge is black at 40 percent over the lit colour, so 60 percent of the
                    // colour remains.
                    EXPECT_NEAR(out[i + size_t(k)], edge ? 0.6f * kLit[k] : kLit[k], 2e-3) << x << "," << y;
                }
                // The same mix for alpha; with a lit alpha of 1 it comes to 1 on and off the
                // outline.
                EXPECT_NEAR(out[i + 3], edge ? 0.4f + 0.6f * kLit[3] : kLit[3], 2e-3) << x << "," << y;
            }
        }
    }
}

}  // namespace
