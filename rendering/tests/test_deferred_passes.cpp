// The final, stereo and triangle density passes on the engine.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeferredTestFixture.h"
#include "EngineScene.h"
#include "RendererFixture.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/glcontext/testsupport/GoldenImage.h"
#include "rendering/passes/deferred/kxOpenGLDefaultPassStereo.h"
#include "rendering/passes/deferred/kxOpenGLPassFinishRendering.h"
#include "rendering/passes/deferred/kxTriangleDensityPass.h"

namespace {

// At 64 pixels a side the gradient's x * 4 peaks at 63 * 4 = 252, so it fits a byte without
// wrapping and every column and row keeps its own value.
constexpr int kSize = 64;

// An RGBA8 target the test binds around the passes that draw to "the screen".
struct Target {
    // Both names belong to this object and go in its destructor, so a Target is handed on by
    // reference, as BindTargetPass takes it, and not copied.
    GLuint texture = 0, fbo = 0;
    Target() {
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        // Null data allocates the storage but leaves the texels undefined until a pass or a clear
        // writes them.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    ~Target() {
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &texture);
    }
    // Rebinds the framebuffer itself because the last pass of a pipeline leaves 0 bound. The bytes
    // are RGBA, so pixel (x, y) starts at (y * kSize + x) * 4.
    std::vector<unsigned char> pixels() const {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        std::vector<unsigned char> out = kxtest::ReadPixelsRGBA(0, 0, kSize, kSize);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return out;
    }
};

// Binds the target with the depth test on (first) or unbinds it and notes the depth test (last)
// inside the pipeline.
class BindTargetPass : public kx::kxOpenGLPass {
public:
    // Keeps just the framebuffer name, so the target has to outlive the frame. With bind false the
    // name is 0, the default framebuffer, and run() takes that as the sign that it is the last
    // pass.
    BindTargetPass(const Target& target, bool bind)
        : kx::kxOpenGLPass("target"), fbo(bind ? target.fbo : 0) {}
    void run() override {
        // The last instance must not touch the depth test: what it reads on the next line is then
        // the state left by the passes between the two.
        if (fbo != 0) glEnable(GL_DEPTH_TEST);
        depthTestOn = glIsEnabled(GL_DEPTH_TEST);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        // The draw buffer belongs to the bound framebuffer, so it is set after the bind. GL
        // accepts a colour attachment for a framebuffer object and GL_BACK for the default one,
        // not the other way round.
        glDrawBuffer(fbo != 0 ? GL_COLOR_ATTACHMENT0 : GL_BACK);
    }
    GLuint fbo;
    bool depthTestOn = false;
};

// Locks an 8-bit "OUT_TEXTURE" as the final pass expects it, filled with a gradient.
class GradientPass : public kx::kxOpenGLPass {
public:
    GradientPass() : kx::kxOpenGLPass("gradient") {}
    void run() override {
        kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
        // The type given here need not match the upload below, which passes GL_UNSIGNED_BYTE: GL
        // takes the client type anew with each upload, and GL_RGBA8 decides how the texels are
        // stored.
        kx::TextureDescriptor d = kxtest::MakeDescriptor(kSize, kSize, GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT);
        d.magFilter = kx::TextureMagFilter(GL_LINEAR);
        d.minFilter = kx::TextureMinFilter(GL_LINEAR);
        d.contextSized = true;
        kx::TextureReference texture = context->textureManager->requestTexture(d);
        context->textureManager->lockTextureWithName(texture, "OUT_TEXTURE");
        std::vector<unsigned char> texels(size_t(kSize) * kSize * 4);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                // Red encodes the column and green the row, so a shifted, mirrored or flipped
                // image cannot compare equal. Pixel (10, 3) starts at byte (3 * 64 + 10) * 4 = 808
                // and holds 40, 12, 77, 255.
                unsigned char* t = &texels[(size_t(y) * kSize + size_t(x)) * 4];
                t[0] = static_cast<unsigned char>(x * 4), t[1] = static_cast<unsigned char>(y * 4), t[2] = 77,
                t[3] = 255;
            }
        expected = texels;
        glBindTexture(GL_TEXTURE_2D, texture.getTextureId());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    std::vector<unsigned char> expected;  // bottom row first, as uploaded
};

// Publishes a "GBufferisTransparentItems" input.
class TransparencyPass : public kx::kxOpenGLPass {
public:
    TransparencyPass() : kx::kxOpenGLPass("transparency") {}
    void run() override {}
    // Outputs are declared while the pipeline compiles, before any run(), which is why run() can
    // stay empty. The address of the flag is handed over, so the pass must live as long as the
    // compiled pipeline reads it.
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override {
        kx::kxPipeline::DeclareOutputVariable("GBufferisTransparentItems", "bool", &flag, context);
    }
    bool flag = true;
};

class DeferredPassesTest : public kxtest::DeferredEngineTest {
protected:
    // Passes raw pointers out of the fixture's content, which lives until the end of the test and
    // so outlasts the frame.
    kx::kxPipeline* prepareScene() { return prepare(content.scene.get(), content.cameraNode.get(), kSize); }
    kxtest::EngineScene content;
};

// The order of the passes is the test: the gradient is locked by name, the target is bound, the
// final pass draws into whatever is bound, and the last pass samples the depth test before
// anything outside the pipeline can change it.
TEST_F(DeferredPassesTest, FinalPassShowsTheOutTextureAndKeepsTheDepthTest) {
    for (bool transparencyInput : {false, true}) {
        SCOPED_TRACE(transparencyInput ? "with a transparency input" : "without a transparency input");
        Target target;
        kx::kxPipeline* pipeline = prepareScene();
        if (transparencyInput) pipeline->addPass(new TransparencyPass());
        GradientPass* gradient = new GradientPass();
        pipeline->addPass(gradient);
        pipeline->addPass(new BindTargetPass(target, true));
        pipeline->addPass(new kx::kxOpenGLPassFinishRendering("final"));
        BindTargetPass* last = new BindTargetPass(target, false);
        pipeline->addPass(last);
        kxtest::LogCapture log;
        ASSERT_TRUE(engine->updateEngine());
        EXPECT_TRUE(pipeline->getCompileErrors().empty());
        EXPECT_TRUE(last->depthTestOn);
        // Byte equality can hold although the texture is filtered linearly: source and target are
        // both 64 x 64, so each sample falls on a texel centre and no neighbours are mixed in.
        EXPECT_EQ(target.pixels(), gradient->expected);
        for (const std::string& line : log.lines())
            EXPECT_EQ(line.find("CRITICAL"), std::string::npos) << line;
    }
}

// The gradient is still produced here, so a background colour in the target shows that the final
// pass did not draw the texture when its program was gone.
TEST_F(DeferredPassesTest, FinalPassWithoutItsProgramShowsTheBackground) {
    Target target;
    kx::kxPipeline* pipeline = prepareScene();
    pipeline->addPass(new GradientPass());
    pipeline->addPass(new BindTargetPass(target, true));
    pipeline->addPass(new kx::kxOpenGLPassFinishRendering("final"));
    BindTargetPass* last = new BindTargetPass(target, false);
    pipeline->addPass(last);
    // A catalog without "FinalPass": the engine's shader manager loses it.
    shaders()->destroyShaderMap();
    engine->getPassContext()->backgroundColor = Wm4::ColorRGBA(0.2f, 0.4f, 0.6f, 1.0f);
    ASSERT_TRUE(engine->updateEngine());
    const std::vector<unsigned char> pixels = target.pixels();
    // 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153; the tolerance of one allows for rounding to 8
    // bits. The three values are those of the bottom left pixel.
    EXPECT_NEAR(pixels[0], 51, 1);
    EXPECT_NEAR(pixels[1], 102, 1);
    EXPECT_NEAR(pixels[2], 153, 1);
    EXPECT_TRUE(last->depthTestOn);
}

// Records, per run, the camera and the draw buffer asked for.
class RecordingStereoPass : public kx::kxOpenGLDefaultPassStereo {
public:
    RecordingStereoPass() : kx::kxOpenGLDefaultPassStereo("stereo") {}
    std::vector<unsigned> buffers;

protected:
    // Records the request before forwarding it, so the order of calls is kept even where GL
    // refuses the buffer. Reading the error afterwards also clears it, otherwise the GL_NO_ERROR
    // check at the end of the test would report it.
    void selectDrawBuffer(unsigned buffer) override {
        buffers.push_back(buffer);
        kx::kxOpenGLDefaultPassStereo::selectDrawBuffer(buffer);
        glGetError();  // the test context has no right back buffer
    }
};
class CameraProbePass : public kx::kxOpenGLPass {
public:
    explicit CameraProbePass(const std::string& name) : kx::kxOpenGLPass(name) {}
    // Stores the pointer and not the position. The test reads the locations after the frame, so it
    // depends on the two eyes having separate camera objects that are still alive then.
    void run() override { cameras.push_back(getCurrentContext()->camera); }
    std::vector<kx::kxCamera*> cameras;
};

// A small pipeline of two probes stands in for the scene drawing. The test checks what the stereo
// pass changes for each eye, and that the camera, the active configuration and the draw buffer are
// back afterwards.
TEST_F(DeferredPassesTest, StereoDrawsEachEyeIntoItsBufferAndRestores) {
    kx::kxPipeline* pipeline = prepareScene();
    RecordingStereoPass* stereo = new RecordingStereoPass();
    stereo->getStereoCamera().setEyeSeparation(0.2f);
    kx::kxPointer<kx::kxPipeline> eyes(new kx::kxPipeline());
    CameraProbePass* probe = new CameraProbePass("probe");
    CameraProbePass* other = new CameraProbePass("other");
    eyes->addPass(probe);
    eyes->addPass(other);
    // Leaves "probe" out of the active configuration on purpose: if the stereo pass ran the
    // configuration it found, probe would record nothing, whereas "standard" gives it one camera
    // per eye.
    eyes->setConfiguration("otherOnly", {"other"});
    ASSERT_TRUE(eyes->activateConfiguration("otherOnly", true));
    stereo->setSubPipeline(eyes.get(), false);
    pipeline->addPass(stereo);
    GLint before = 0;
    glGetIntegerv(GL_DRAW_BUFFER, &before);
    ASSERT_TRUE(engine->updateEngine());

    kx::kxCamera* camera = content.cameraNode->getCamera();
    EXPECT_EQ(engine->getPassContext()->camera, camera);
    EXPECT_EQ(eyes->getActiveConfiguration(), "otherOnly");
    GLint after = 0;
    glGetIntegerv(GL_DRAW_BUFFER, &after);
    EXPECT_EQ(after, before);
    // Three requests are expected: left eye, right eye, and then the buffer that was current
    // before the frame.
    EXPECT_EQ(stereo->buffers, (std::vector<unsigned>{GL_BACK_LEFT, GL_BACK_RIGHT, unsigned(before)}));
    // Both eyes ran in "standard" (every pass), left first.
    ASSERT_EQ(probe->cameras.size(), 2u);
    ASSERT_EQ(other->cameras.size(), 2u);
    const Wm4::Vector3<float> right = camera->getRightVector();
    // The dot product with the right vector keeps the sideways part of the offset. A separation of
    // 0.2 puts the eyes half of it to either side, at -0.1 and 0.1.
    EXPECT_NEAR((probe->cameras[0]->getLocation() - camera->getLocation()).Dot(right), -0.1f, 1e-6f);
    EXPECT_NEAR((probe->cameras[1]->getLocation() - camera->getLocation()).Dot(right), 0.1f, 1e-6f);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Publishes the three quads as the frame's visible set.
class VisibleSetPass : public kx::kxOpenGLPass {
public:
    VisibleSetPass() : kx::kxOpenGLPass("visibleSet") {}
    void run() override {}
    // Publishes the address of the list, not its contents, so the tests may fill items up to the
    // moment the frame is drawn.
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override {
        kx::kxPipeline::DeclareOutputVariable("VisibleSet", "kxVisibleSet*", &items, context);
    }
    kx::kxVisibleSet items;
};

TEST_F(DeferredPassesTest, DensityCountsOverlappingTriangles) {
    // Three quads over one band of the view: x in [-0.9, 0.6], [-0.6, 0.9] and [-0.2, 0.2].
    kx::kxPointer<kx::kxScene> scene(new kx::kxScene());
    kx::kxPointer<kx::kxCameraNode> cameraNode(new kx::kxCameraNode(new kx::kxCamera()));
    cameraNode->getCamera()->setFrame(Wm4::Vector3<float>(0, 0, 3), Wm4::Vector3<float>(0, 0, -1),
                                      Wm4::Vector3<float>(0, 1, 0));
    // With half extents of 1 the visible world x and y run from -1 to 1, the same range as
    // normalised device coordinates, so the pixel loop can compare its coordinates directly with
    // the spans.
    cameraNode->getCamera()->setOrthographic(1.0f, 1.0f, 0.5f, 10.0f);
    // The overlaps give every count from 0 to 3: x = -0.95 lies in none, -0.7 in the first, 0.4 in
    // the first two and 0 in all three. A quad counts once per pixel, since its two triangles meet
    // at the diagonal without overlapping.
    const float spans[3][2] = {{-0.9f, 0.6f}, {-0.6f, 0.9f}, {-0.2f, 0.2f}};
    VisibleSetPass* visible = new VisibleSetPass();
    for (const auto& span : spans) {
        kx::kxGeometry* quad = kxtest::MakeQuad(span[0], -0.5f, span[1], 0.5f, Wm4::ColorRGB(1, 1, 1));
        scene->AttachChild(quad);
        visible->items.push_back(quad);
    }
    Target target;
    kx::kxPipeline* pipeline = prepare(scene.get(), cameraNode.get(), kSize);
    pipeline->addPass(visible);
    pipeline->addPass(new BindTargetPass(target, true));
    pipeline->addPass(new kx::kxTriangleDensityPass("density"));
    BindTargetPass* last = new BindTargetPass(target, false);
    pipeline->addPass(last);
    // Known values that differ from what the counting pass needs, so the checks at the end can
    // tell whether it put the clear colour, blending and culling back.
    glClearColor(0.5f, 0.5f, 0.5f, 0.5f);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    ASSERT_TRUE(engine->updateEngine());
    EXPECT_TRUE(pipeline->getCompileErrors().empty());
    const std::vector<unsigned char> pixels = target.pixels();
    int checked = 0;
    for (int py = 0; py < kSize; ++py) {
        for (int px = 0; px < kSize; ++px) {
            // Position of the pixel's centre: px = 0 gives 0.5 / 64 * 2 - 1 = -0.984375 and px =
            // 32 gives 0.015625.
            const float x = (float(px) + 0.5f) / kSize * 2.0f - 1.0f,
                        y = (float(py) + 0.5f) / kSize * 2.0f - 1.0f;
            int expected = 0;
            // A pixel is 2 / 64 = 0.03125 wide, so a margin of 0.04 drops the pixels next to a
            // border, where rasterisation rules decide the coverage.
            bool edge = std::fabs(std::fabs(y) - 0.5f) < 0.04f;
            for (const auto& span : spans) {
                edge = edge || std::fabs(x - span[0]) < 0.04f || std::fabs(x - span[1]) < 0.04f;
                if (std::fabs(y) < 0.5f && x > span[0] && x < span[1]) ++expected;
            }
            if (edge) continue;
            ++checked;
            const unsigned char* p = &pixels[(size_t(py) * kSize + size_t(px)) * 4];
            // The count is stored as a raw byte, one step of 1 / 255 per triangle, in red and in
            // alpha alike.
            ASSERT_EQ(int(p[0]), expected) << px << ", " << py;
            ASSERT_EQ(int(p[3]), expected) << px << ", " << py;
        }
    }
    // Guards against a margin that skips so much that the loop proves nothing.
    EXPECT_GT(checked, kSize * kSize / 2);
    // The state the pass found.
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(clear[0], 0.5f);
    EXPECT_TRUE(last->depthTestOn);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
}

TEST_F(DeferredPassesTest, DensityWithoutItsProgramOnlyClears) {
    kxtest::EngineScene scene;
    Target target;
    kx::kxPipeline* pipeline = prepareScene();
    VisibleSetPass* visible = new VisibleSetPass();
    // The visible set is not empty, so an empty picture cannot be explained by having nothing to
    // draw.
    visible->items = {scene.left, scene.right};
    pipeline->addPass(visible);
    pipeline->addPass(new BindTargetPass(target, true));
    pipeline->addPass(new kx::kxTriangleDensityPass("density"));
    pipeline->addPass(new BindTargetPass(target, false));
    shaders()->destroyShaderMap();
    // Paints the target white and leaves white as the clear colour. The zeros expected later,
    // alpha included, must then come from a clear that the pass does with its own colour.
    glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    ASSERT_TRUE(engine->updateEngine());
    EXPECT_EQ(target.pixels(), std::vector<unsigned char>(size_t(kSize) * kSize * 4, 0));
}

}  // namespace
