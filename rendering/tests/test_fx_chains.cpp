// The two chains of passes, two frames each, against their golden images:
//   G-buffer -> lights -> BRDF -> edge highlight -> ambient occlusion (16-bit float images);
//   an 8-bit image under "OUT_TEXTURE" -> 2D primitives (selection cube, dashed line, a point half
//   behind a depth wall) -> smoothing -> final, onto a target the test binds;
// with no CRITICAL line of the texture manager on the way.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>

#include "DeferredTestFixture.h"
#include "kxSceneGraph/kxSelectionCube.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/glcontext/testsupport/GoldenImage.h"
#include "rendering/passes/deferred/kxLightVisibilityPass.h"
#include "rendering/passes/deferred/kxOpenGLPassFinishRendering.h"
#include "rendering/passes/fx/kxEdgeHighlightPass.h"
#include "rendering/passes/fx/kxSSAOPass.h"
#include "rendering/passes/fx/kxSmoothAAPass.h"
#include "rendering/passes/overlay/kx2DPrimitivesPass.h"
#include "test_fx_support.h"

namespace {

using Vec = Wm4::Vector3<float>;

const std::string kGolden = std::string(KX_RENDERING_TEST_DATA) + "/golden/";
constexpr int kSize = 128;

// The RGBA8 bytes of the texture locked under "OUT_TEXTURE" with the 8-bit description.
std::vector<unsigned char> OutBytes() {
    const unsigned texture = kxtest::LockedTexture(
        "OUT_TEXTURE", kx::FX::ImageDescriptor(kx::FX::ImageFormat::RGBA8, kSize, kSize));
    std::vector<unsigned char> bytes(size_t(kSize) * kSize * 4);
    if (texture == 0) return {};
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return bytes;
}

int CriticalLines(const kxtest::LogCapture& log) {
    int count = 0;
    for (const std::string& line : log.lines()) {
        if (line.rfind("CRITICAL", 0) == 0) {
            ADD_FAILURE() << line;
            ++count;
        }
    }
    return count;
}

// The "screen" of the final pass: an RGBA8 texture the pass before the final one binds, and the
// pass after it unbinds.
class ScreenTarget {
public:
    ScreenTarget() {
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    ~ScreenTarget() {
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &texture);
    }
    std::vector<unsigned char> pixels() const {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        std::vector<unsigned char> out = kxtest::ReadPixelsRGBA(0, 0, kSize, kSize);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return out;
    }
    GLuint texture = 0, fbo = 0;
};

class BindScreenPass : public kx::kxOpenGLPass {
public:
    explicit BindScreenPass(GLuint target) : kx::kxOpenGLPass("screen"), fbo(target) {}
    void run() override {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glDrawBuffer(fbo != 0 ? GL_COLOR_ATTACHMENT0 : GL_BACK);
    }
    GLuint fbo;
};

class ChainTest : public kxtest::FXEngineTest {
protected:
    void SetUp() override {
        FXEngineTest::SetUp();
        if (HasFatalFailure()) return;
        resize(kSize, kSize);
        camera()->setFrame(Vec(1.2f, 0.9f, 3.0f), Vec(-1.2f, -0.9f, -3.0f), Vec(0.0f, 1.0f, 0.0f));
    }
};

TEST_F(ChainTest, OverlaySmoothingThenFinal) {
    ScreenTarget screen;
    kxtest::InputsPass* inputs = new kxtest::InputsPass();
    inputs->imageFormat = kx::FX::ImageFormat::RGBA8;
    inputs->image = [](int x, int y, float* p) {
        p[0] = 0.1f + 0.3f * float(x) / kSize, p[1] = 0.15f, p[2] = 0.2f + 0.3f * float(y) / kSize,
        p[3] = 1.0f;
    };
    // A wall in front of everything over the left half.
    inputs->sceneDepth = [](int x, int) { return x < kSize / 2 ? 0.05f : 1.0f; };
    pipeline->addPass(inputs);
    pipeline->addPass(new kx::kx2DPrimitivesPass("overlay"));
    kx::FX::SmoothAAPass* smooth = new kx::FX::SmoothAAPass("smooth");
    smooth->setSubPixelOffset(4);
    smooth->setDirectionReduce(8);
    pipeline->addPass(smooth);
    pipeline->addPass(new BindScreenPass(screen.fbo));
    pipeline->addPass(new kx::kxOpenGLPassFinishRendering("final"));
    pipeline->addPass(new BindScreenPass(0));

    kx::kxSelectionCube* cube = new kx::kxSelectionCube(Vec(0.2f, 0.2f, -0.4f), Vec(0.8f, 0.8f, 0.2f));
    const Wm4::ColorRGB faces[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
    for (int f = 0; f < 6; ++f) cube->setFaceColor(f, faces[f]);
    cube->setFrontDepthFaceTransparency(0.7f);
    cube->setBackDepthFaceTransparency(0.3f);
    cube->setEdgeColor(Wm4::ColorRGB(1.0f, 1.0f, 1.0f));
    scene->AttachChild(cube);
    kx::kxLine* line = kxtest::MakeLine(Vec(-1.0f, -0.6f, 0.0f), Vec(0.9f, -0.3f, 0.0f), 1);
    line->setWidth(2.0f);
    scene->AttachChild(line);
    // The camera looks at the origin: the point sits on the wall's edge at the view's centre.
    scene->AttachChild(kxtest::MakePoint(Vec(0.0f, 0.0f, 0.0f), 12.0f));
    scene->raiseUpdateFlags(0x40);

    kxtest::LogCapture log;
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(frame());
    EXPECT_EQ(CriticalLines(log), 0);
    const std::vector<unsigned char> bytes = OutBytes();
    ASSERT_EQ(bytes.size(), size_t(kSize) * kSize * 4);
    EXPECT_EQ(kxtest::LockedTexture("OUT_TEXTURE",
                                    kx::FX::ImageDescriptor(kx::FX::ImageFormat::RGBA8, kSize, kSize)),
              smooth->getOutput()->getBoundTexture(0).getTextureId());
    // The point's inner pixels: red behind the wall, green in front of the open half.
    const auto at = [&](int x, int y) { return &bytes[(size_t(y) * kSize + size_t(x)) * 4]; };
    EXPECT_EQ(at(kSize / 2 - 3, kSize / 2)[0], 255);
    EXPECT_EQ(at(kSize / 2 + 2, kSize / 2)[1], 255);
    // The final pass shows the smoothed image as it is.
    const std::vector<unsigned char> shown = screen.pixels();
    EXPECT_EQ(shown, bytes);
    EXPECT_TRUE(kxtest::CompareWithGolden(kGolden + "fx_chain_overlay.png", shown, kSize, kSize));
}

// The BRDF pass over the fill pass's normal and colour, its view-space positions published as
// "RECONSTRUCTED_DEPTH" for the post-processing passes.
class ChainBRDFPass : public kx::kxOpenGLPassBRDF {
public:
    ChainBRDFPass(kxtest::GBufferFillPass* fill, const std::string& environment)
        : kx::kxOpenGLPassBRDF("brdf", environment, true, "RECONSTRUCTED_DEPTH"), gBuffer(fill) {}

protected:
    void initLightingData(std::vector<kx::LightingDataSource>& sources) override {
        sources.assign(2, kx::LightingDataSource());
        sources[0].descriptors.emplace_back("Normal", "xyz");
        sources[1].descriptors.emplace_back("Color", "xyz");
    }
    void fetchLightingDataTextures(std::vector<kx::LightingDataSource>& sources) override {
        for (size_t i = 0; i < sources.size(); ++i) {
            const kx::TextureReference texture = gBuffer->getFBO()->getBoundTexture(i);
            sources[i].textureId = texture.isValid() ? texture.getTextureId() : 0;
            sources[i].width = uint32_t(gBuffer->getFBO()->getDescriptor().width);
            sources[i].height = uint32_t(gBuffer->getFBO()->getDescriptor().height);
        }
    }

private:
    kxtest::GBufferFillPass* gBuffer;  // not owned
};

using DeferredChainTest = kxtest::DeferredEngineTest;

TEST_F(DeferredChainTest, GBufferBRDFEdgesThenAmbientOcclusion) {
    kxtest::PlaneAndSphere content;
    kx::kxLight* light = new kx::kxLight(kx::kxLight::LT_DIRECTIONAL);
    light->direction = Vec(-0.3f, -1.0f, -0.4f);
    light->intensity = 1.0f;
    content.addLight(light);
    kx::kxPipeline* pipeline = prepare(content.scene.get(), content.cameraNode.get(), kSize);
    kxtest::GBufferFillPass* fill = new kxtest::GBufferFillPass();
    kx::kxLightVisibilityPass* visibility = new kx::kxLightVisibilityPass("lights");
    ChainBRDFPass* brdf = new ChainBRDFPass(fill, kxtest::EnvironmentFolder());
    kx::FX::EdgeHighlightPass* edges = new kx::FX::EdgeHighlightPass("edges");
    edges->setEdgeColor(Wm4::ColorRGB(0.05f, 0.05f, 0.3f));
    kx::FX::SSAOPass* occlusion = new kx::FX::SSAOPass("ssao", false);
    pipeline->addPass(fill);
    pipeline->addPass(visibility);
    pipeline->addPass(brdf);
    pipeline->addPass(edges);
    pipeline->addPass(occlusion);

    kxtest::LogCapture log;
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(engine->updateEngine());
    EXPECT_EQ(CriticalLines(log), 0);
    ASSERT_TRUE(kx::FX::IsUsable(edges->getShader()));
    ASSERT_TRUE(kx::FX::IsUsable(occlusion->getOcclusionShader()));
    for (const kx::LightingDataSource& source : edges->getInputs()) EXPECT_NE(source.textureId, 0u);
    for (const kx::LightingDataSource& source : occlusion->getOcclusionInputs())
        EXPECT_NE(source.textureId, 0u);
    const kx::TextureReference out = occlusion->getOutput()->getBoundTexture(0);
    ASSERT_TRUE(out.isValid());
    EXPECT_EQ(out.getDescriptor().internalFormat, kx::TextureInternalFormat(GL_RGBA16F));
    EXPECT_EQ(kxtest::LockedTexture("OUT_TEXTURE",
                                    kx::FX::ImageDescriptor(kx::FX::ImageFormat::Float16, kSize, kSize)),
              out.getTextureId());
    const std::vector<float> image = kxtest::ReadTextureFloats(out);
    // The sphere's outline against the plane takes the edge colour somewhere on the middle row.
    int outlined = 0;
    for (int x = 0; x < kSize; ++x) {
        const float* p = &image[(size_t(kSize / 2) * kSize + size_t(x)) * 4];
        if (std::fabs(p[2] - 0.3f) < 0.01f && std::fabs(p[0] - 0.05f) < 0.01f) ++outlined;
    }
    EXPECT_GE(outlined, 2);
    EXPECT_TRUE(
        kxtest::CompareWithGolden(kGolden + "fx_chain_deferred.png", kxtest::ToBytes(image), kSize, kSize));
}

}  // namespace
