// The OpenGL engine: a one-pass pipeline drawing a scene, the screenshot against a golden image
// drawn by bare GL, texture read-back conversions, the pass rendering context and the pass bases.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "EngineScene.h"
#include "RendererFixture.h"
#include "kxPNGDriver.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "rendering/kxBatchContexts.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLEngine.h"
#include "rendering/kxOpenGLPass.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace {

// The trailing slash matters, since file names such as "engine.json" and "Engine/item.vert" are
// appended directly. The engine and the bare GL path both read their programs below this one
// folder, so an edit to a shader text reaches both images.
const std::string kShaders = std::string(KX_RENDERING_TEST_DATA) + "/shaders/";
const std::string kGolden = std::string(KX_RENDERING_TEST_DATA) + "/engine_scene.png";
constexpr int kSize = 48;

kx::TextureDescriptor OutDescriptor(int width, int height) {
    kx::TextureDescriptor d = kxtest::MakeDescriptor(width, height, GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT);
    d.magFilter = kx::TextureMagFilter(GL_LINEAR);
    d.minFilter = kx::TextureMinFilter(GL_LINEAR);
    d.contextSized = true;
    return d;
}

// Draws the scene's geometries with "sceneItem" into the pooled "OUT_TEXTURE".
class ScenePass : public kx::kxOpenGLPass {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }
    ScenePass() : kx::kxOpenGLPass("scene") {}

    // Runs once per drawn frame and does its own setup each time: it takes a texture of the
    // current viewport size from the pool, attaches it to a temporary framebuffer, clears, draws
    // and unbinds. The pass must have its current context set before this, because the scene, the
    // shaders and the texture pool are all read from it.
    void run() override {
        kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
        ++runs;
        kx::TextureReference target = context->textureManager->requestTexture(
            OutDescriptor(context->viewportSize[0], context->viewportSize[1]));
        // The name is what ties this texture to the frame's output. The pass itself keeps no
        // reference after it returns.
        context->textureManager->lockTextureWithName(target, "OUT_TEXTURE");
        // The framebuffer is needed only while drawing. Deleting it at the end leaves the attached
        // texture and its pixels in place, which is what lets a screenshot be taken after the pass
        // has finished.
        GLuint fbo = 0;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.getTextureId(), 0);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        kx::kxShaderMgr* shaders = context->shaderManager;
        kx::kxBatchRenderContext batch;
        batch.shader = shaders->get("sceneItem");
        // The children go into the batch in scene order. Each one is expected to be a
        // kxRenderableSpatial, as the cast result is pushed without a test.
        for (int i = 0; i < context->scene->GetQuantity(); ++i) {
            batch.renderables.push_back(
                kx::DynamicCast<kx::kxRenderableSpatial>(context->scene->GetChild(i)));
        }
        // The program is made current before the cut planes are sent, since GL writes uniforms to
        // the program in use. Swapping the two steps would leave sceneItem without its planes, and
        // the quads would no longer be cut.
        shaders->use(batch.shader);
        kx::kxGLRenderer::GetGLRenderer()->sendCutPlaneUniforms(shaders, context->scene->getCutPlanes(),
                                                                false);
        batch.draw(context, &kx::kxGLRenderer::PreClassicPass, nullptr, nullptr);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
    }
    // Counts the calls of run(), so a test can tell a newly drawn frame from one that was reused.
    int runs = 0;
};
const kx::kxRtti ScenePass::TYPE("test.ScenePass", &kx::kxOpenGLPass::TYPE);

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, but GoogleTest still calls TearDown. That is
        // why TearDown checks the engine pointer before using it.
        ASSERT_NE(kxtest::GLTestContext::get(), nullptr) << "no headless GL context";
        kx::registerIndexBufferGPURequestBuilders();
        kx::registerVertexBufferGPURequestBuilders();
        kx::registerTextureGPURequestBuilders();
        engine.reset(new kx::kxOpenGLEngine(false));
        engine->initializeEngine();
        engine->setAndParseShaderCatalog(kShaders + "engine.json", kShaders);
    }
    void TearDown() override {
        if (engine) {
            // The renderer is reached through the engine, so it has to be finalized before reset()
            // destroys the engine.
            engine->getRenderer()->finalizeHardwareRenderer();
            engine.reset();
        }
    }
    // Scene, camera and a one-pass pipeline on a kSize x kSize viewport.
    ScenePass* prepare(kxtest::EngineScene& content) {
        engine->setScene(content.scene.get());
        engine->setCameraNode(content.cameraNode.get());
        // The pipeline receives this raw pointer and the caller gets the same one back to read its
        // run count. It must not be deleted by the test.
        ScenePass* pass = new ScenePass();
        engine->newPipeline()->addPass(pass);
        // Context and viewport get the same size, so the output texture, the screenshot and the
        // reference image all measure 48 x 48 and can be compared byte by byte.
        engine->resizeContext(Wm4::Vector2<int>(kSize, kSize));
        engine->setViewport(Wm4::Vector2<int>(0, 0), Wm4::Vector2<int>(kSize, kSize));
        return pass;
    }
    std::unique_ptr<kx::kxOpenGLEngine> engine;
};

GLuint Compile(GLenum type, const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    // The text needs a named string, because the pointer taken from it must stay valid until
    // glShaderSource has copied it. The null length argument there means the source ends at its
    // terminating zero.
    const std::string source = text.str();
    const char* pointer = source.c_str();
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &pointer, nullptr);
    glCompileShader(shader);
    return shader;
}

// Writes a * b for 4 x 4 matrices stored row by row. The output must be a different array from
// both inputs, since its elements are written while the inputs are still being read. With a an
// identity whose element 12 is t, out[12] becomes t * b[0] + b[12].
void Multiply(const float* a, const float* b, float* out) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            out[4 * r + c] = 0.0f;
            for (int k = 0; k < 4; ++k) out[4 * r + c] += a[4 * r + k] * b[4 * k + c];
        }
}

// The scene drawn with plain GL calls and the same program texts: the reference image.
std::vector<unsigned char> BareGLScene(const kxtest::EngineScene& content) {
    GLuint program = glCreateProgram();
    const GLuint vertex = Compile(GL_VERTEX_SHADER, kShaders + "Engine/item.vert");
    const GLuint fragment = Compile(GL_FRAGMENT_SHADER, kShaders + "Engine/item.frag");
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLuint texture = 0, fbo = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Null data only reserves storage with undefined content, so the glClear below is required
    // before anything is compared.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glViewport(0, 0, kSize, kSize);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program);
    const kx::kxCamera* camera = content.cameraNode->getCamera();
    // The plane keeps points where -y + 0.5 is not negative: y = 0.25 gives 0.25 and stays, y =
    // 0.75 gives -0.25 and is cut. These four uniforms stand in for the engine's
    // sendCutPlaneUniforms call and have to agree with the plane held by the scene.
    glUniform4f(glGetUniformLocation(program, "CutPlaneEqs[0]"), 0.0f, -1.0f, 0.0f, 0.5f);
    glUniform1i(glGetUniformLocation(program, "CutPlaneId[0]"), 0);
    glUniform1i(glGetUniformLocation(program, "CutPlaneQty"), 1);
    // glUniform1i takes a signed value, so the cast hands over the bit pattern as -65536, with the
    // upper sixteen bits set and the lower sixteen clear.
    glUniform1i(glGetUniformLocation(program, "ExcludedCutPlaneFlags"), int32_t(0xFFFF0000u));
    const GLint position = glGetAttribLocation(program, "vertexPosition");
    for (const kx::kxGeometry* geometry : {content.left, content.right}) {
        float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // Element 12 is the x translation in this layout, with the translation in the last row.
        // Only x is copied, so a geometry that is also moved in y or z, rotated or scaled would
        // need more of its transformation here to match the engine's image.
        world[12] = geometry->World.GetTranslate()[0];
        float worldView[16], product[16];
        // World comes first, then view, then projection, because the matrices are laid out for row
        // vectors. GL reads the same sixteen floats as columns, so they are uploaded with GL_FALSE
        // for the transpose argument.
        Multiply(world, static_cast<const float*>(camera->getViewMatrix()), worldView);
        Multiply(worldView, static_cast<const float*>(camera->getProjectionMatrix()), product);
        glUniformMatrix4fv(glGetUniformLocation(program, "TransMatrix"), 1, GL_FALSE, product);
        glUniformMatrix4fv(glGetUniformLocation(program, "WorldMatrix"), 1, GL_FALSE, world);
        const Wm4::ColorRGB& color = geometry->getMaterialState()->Diffuse;
        glUniform4f(glGetUniformLocation(program, "diffuseMat"), color[0], color[1], color[2], 1.0f);
        glEnableVertexAttribArray(GLuint(position));
        // This passes the address of the vertex data in client memory, and glDrawElements below
        // does the same with the indices. It works only on a compatibility context with no array
        // or element buffer bound; with one bound, GL would take the address as an offset into it.
        // The six indices make two triangles, one quad.
        glVertexAttribPointer(GLuint(position), 3, GL_FLOAT, GL_FALSE, 0,
                              &geometry->getVBuffer()->Position3(0));
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, geometry->getIBuffer()->GetData());
        glDisableVertexAttribArray(GLuint(position));
    }
    // The pixels must be read while the framebuffer is still bound. A row takes 48 * 4 = 192
    // bytes, a multiple of every pack alignment GL allows, so no padding appears whatever
    // alignment is set.
    std::vector<unsigned char> pixels(size_t(kSize) * kSize * 4);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &texture);
    glDeleteProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return pixels;
}

// Copies the pixels into a vector, so that EXPECT_EQ compares size and content instead of
// addresses.
std::vector<unsigned char> ImageBytes(const kx::kxImage& image) {
    return std::vector<unsigned char>(image.GetData(), image.GetData() + image.GetByteSize());
}

}  // namespace

TEST_F(EngineTest, OnePassPipelineMatchesTheGoldenImage) {
    kxtest::EngineScene content;
    ScenePass* pass = prepare(content);
    EXPECT_TRUE(engine->isReady());
    ASSERT_TRUE(engine->updateEngine());
    // Together with the same check at the end, this shows that neither of the two screenshots ran
    // the pass again.
    EXPECT_EQ(pass->runs, 1);
    kx::kxOpenGLPassRenderingContext* context = engine->getPassContext();
    EXPECT_EQ(context->scene, content.scene.get());
    EXPECT_EQ(context->camera, content.cameraNode->getCamera());
    EXPECT_EQ(context->ambientColor, content.scene->ambientColor);
    EXPECT_EQ(context->viewportSize, Wm4::Vector2<int>(kSize, kSize));

    kx::kxPointer<kx::kxImage> shot;
    ASSERT_TRUE(engine->screenShot(shot));
    ASSERT_EQ(shot->GetFormat(), kx::kxImage::IT_RGBA8888);
    ASSERT_EQ(shot->GetWidth(), kSize);
    const std::vector<unsigned char> bare = BareGLScene(content);
    // When the variable is set, the golden file is rewritten from the bare GL image and not from
    // the engine's screenshot, so an engine error can't become the reference. The file is then
    // loaded and compared as usual.
    if (std::getenv("KX_UPDATE_GOLDEN") != nullptr) {
        kx::kxImage reference(kx::kxImage::IT_RGBA8888, kSize, kSize);
        ASSERT_TRUE(reference.AllocateData());
        std::copy(bare.begin(), bare.end(), reference.GetData());
        ASSERT_TRUE(kx::kxPNGDriver().saveImage(reference, kGolden, nullptr, kx::SaveImageOptions()));
    }
    kx::kxPointer<kx::kxImage> golden;
    ASSERT_TRUE(kx::kxPNGDriver().loadImage(golden, kGolden, nullptr, kx::LoadImageOptions()));
    ASSERT_EQ(golden->GetByteSize(), shot->GetByteSize());
    // Both images are held against the file, which helps to place a failure. If only this line
    // fails, the engine's drawing differs; if the next one fails too, look at the shaders, the GL
    // implementation or the stored image.
    EXPECT_EQ(ImageBytes(*shot), ImageBytes(*golden));
    EXPECT_EQ(bare, ImageBytes(*golden));
    // Red left, blue right (moved by its world transformation), and both cut above y = 0.5.
    auto pixel = [&](int x, int y) { return shot->GetData() + (y * kSize + x) * 4; };
    // Rows count from the bottom, as glReadPixels delivers them, so a larger y is higher in the
    // picture. Pixel (15, 20) starts at byte (20 * 48 + 15) * 4 = 3900; index 0 is its red and
    // index 2 its blue.
    EXPECT_EQ(pixel(15, 20)[0], 255);
    EXPECT_EQ(pixel(34, 20)[2], 255);
    EXPECT_EQ(pixel(26, 20)[2], 0);  // between the quads
    EXPECT_EQ(pixel(15, 34)[0], 0);
    EXPECT_EQ(pixel(34, 36)[2], 0);

    // The same frame again reuses the image; a repeat screenshot needs no new frame.
    kx::kxImage* first = shot.get();
    ASSERT_TRUE(engine->screenShot(shot));
    EXPECT_EQ(shot.get(), first);
    EXPECT_EQ(pass->runs, 1);
}

// The frame's end pops GL's viewport and colour mask back to their values before the frame; the
// renderer's caches must follow, or the next setGlViewport of the frame's size is skipped and draws
// into the old viewport.
TEST_F(EngineTest, StateCachesFollowTheAttributeStackPop) {
    kxtest::EngineScene content;
    prepare(content);
    ASSERT_TRUE(engine->usesLegacyAttribStack());
    // Four distinct numbers, none of them used by the frame, make a swapped or stale component
    // visible. They are set by plain GL calls, so the renderer's caches know nothing of them
    // beforehand.
    glViewport(1, 2, 3, 4);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    ASSERT_TRUE(engine->updateEngine());
    GLint gl[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, gl);
    EXPECT_EQ(std::vector<GLint>(gl, gl + 4), (std::vector<GLint>{1, 2, 3, 4}));
    int cached[4] = {0, 0, 0, 0};
    engine->getRenderer()->getGlViewport(cached);
    EXPECT_EQ(std::vector<int>(cached, cached + 4), (std::vector<int>{1, 2, 3, 4}));
    // The cached mask holds one byte per channel with red in the lowest, so red and blue on, green
    // and alpha off, gives 0x00010001.
    EXPECT_EQ(engine->getRenderer()->getGlColorMask(), 0x00010001u);
    // The frame's own viewport is given to GL again.
    engine->getRenderer()->setGlViewport(0, 0, kSize, kSize);
    // GL is asked directly, because the cache alone would report the new size even if the call had
    // been skipped. A skipped call would leave the width at 3.
    glGetIntegerv(GL_VIEWPORT, gl);
    EXPECT_EQ(gl[2], kSize);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

TEST_F(EngineTest, FrameStartRulesAndEngineSettings) {
    // Without a pipeline the frame start refuses; without a camera node the engine is not ready.
    kxtest::EngineScene content;
    engine->setScene(content.scene.get());
    EXPECT_FALSE(engine->isReady());
    EXPECT_TRUE(engine->isRedrawRequested());
    engine->setCameraNode(content.cameraNode.get());
    EXPECT_FALSE(engine->preDraw());
    // The refused frame start leaves the pass context unfilled, although the engine already has a
    // scene and a camera node.
    EXPECT_EQ(engine->getPassContext()->scene, nullptr);
    EXPECT_TRUE(engine->needOpenGL());
    EXPECT_EQ(engine->getPickedItem(3, 4, nullptr, true, false, nullptr), 0u);
    // The legacy attribute stacks on a compatibility context.
    EXPECT_TRUE(engine->usesLegacyAttribStack());

    engine->setLightPassMethod(7);
    // Changing the light pass method marks the scene for update. The mask keeps other flags that
    // may be set out of the comparison.
    EXPECT_EQ(content.scene->getUpdateFlags() & 0x02u, 0x02u);
    kx::kxOpenGLEngine bare;  // registers its own renderer
    // The fixture's renderer has to be put back as the current one, since the drawing further
    // down, including ScenePass, looks it up through static accessors.
    kx::kxRendererInterface::SetHardwareRenderer(engine->getRenderer());
    bare.setLightPassMethod(1);  // no scene: nothing

    // screenShot on an engine that has drawn nothing draws one frame.
    ScenePass* pass = prepare(content);
    kx::kxPointer<kx::kxImage> shot;
    EXPECT_TRUE(engine->screenShot(shot));
    EXPECT_EQ(pass->runs, 1);
    // Another viewport size: the last frame is not there and a new one is drawn.
    engine->setViewport(Wm4::Vector2<int>(0, 0), Wm4::Vector2<int>(32, 32));
    // preDraw comes first so that the frame takes on the new 32 x 32 viewport; the stored 48 x 48
    // frame then no longer fits and can't be restored.
    EXPECT_TRUE(engine->preDraw());
    EXPECT_FALSE(engine->tryToRestorePreviousFrame());
    EXPECT_TRUE(engine->setRenderingMode("shaded"));
    EXPECT_EQ(engine->getRenderingMode(), "shaded");
}

TEST_F(EngineTest, DownloadConversionsAsATable) {
    kx::TextureManager* pool = kx::kxGLRenderer::GetTextureManager();
    // One row uploads a small texture, downloads it with the given method and states the image
    // format and bytes expected. Exactly one of floats and bytes is filled, and the empty one
    // decides the upload type.
    struct Case {
        const char* name;
        unsigned internal, external, type;
        int width, height;
        std::vector<float> floats;         // uploaded as GL_FLOAT when not empty
        std::vector<unsigned char> bytes;  // uploaded as GL_UNSIGNED_BYTE otherwise
        // Truncating drops the fraction, so 200.7 gives 200. The global range stretches the
        // smallest to the largest value over 0 to 255: with 0 to 5, the value 1 gives 51. The
        // channel range does this for each channel. A constant range gives 0, but a constant alpha
        // is scaled by 255 instead, so 0.5 gives 127. Values that are not finite give 0 and don't
        // take part in the ranges. Byte textures come back unchanged whichever method is asked
        // for.
        kx::kxOpenGLEngine::ConversionMethod method;
        kx::kxImage::FormatMode format;
        // Rows are packed without padding, and the size is checked too. A one-channel R8 texture
        // becomes RGB with green and blue at 0, while depth becomes a single byte per pixel, with
        // 1.0 as 255.
        std::vector<unsigned char> expected;
    };
    using E = kx::kxOpenGLEngine;
    using I = kx::kxImage;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // clang-format off
    const Case cases[] = {
        {"truncate", GL_RGBA32F, GL_RGBA, GL_FLOAT, 1, 1, {0.5f, 200.7f, 1.0f, 255.9f}, {},
         E::CONVERSION_TRUNCATE, I::IT_RGBA8888, {0, 200, 1, 255}},
        {"unknown method truncates", GL_RGBA32F, GL_RGBA, GL_FLOAT, 1, 1, {0.5f, 3.2f, 1.0f, 2.0f}, {},
         E::ConversionMethod(7), I::IT_RGBA8888, {0, 3, 1, 2}},
        {"global", GL_RGB32F, GL_RGB, GL_FLOAT, 2, 1, {0, 1, 2, 3, 4, 5}, {},
         E::CONVERSION_GLOBAL_RANGE, I::IT_RGB888, {0, 51, 102, 153, 204, 255}},
        {"global constant", GL_RGB32F, GL_RGB, GL_FLOAT, 1, 1, {7, 7, 7}, {},
         E::CONVERSION_GLOBAL_RANGE, I::IT_RGB888, {0, 0, 0}},
        {"per channel, constant alpha", GL_RGBA32F, GL_RGBA, GL_FLOAT, 2, 1, {0, 10, 5, 0.5f, 1, 20, 5, 0.5f}, {},
         E::CONVERSION_CHANNEL_RANGE, I::IT_RGBA8888, {0, 0, 0, 127, 255, 255, 0, 127}},
        {"not a number, infinities and beyond 64 bits truncate to 0", GL_RGBA32F, GL_RGBA, GL_FLOAT, 1, 1,
         {nan, inf, -inf, 1e30f}, {}, E::CONVERSION_TRUNCATE, I::IT_RGBA8888, {0, 0, 0, 0}},
        {"global range of the finite values", GL_RGB32F, GL_RGB, GL_FLOAT, 2, 1, {0, nan, 4, inf, 2, -inf}, {},
         E::CONVERSION_GLOBAL_RANGE, I::IT_RGB888, {0, 0, 255, 0, 127, 0}},
        {"per channel ranges of the finite values", GL_RGBA32F, GL_RGBA, GL_FLOAT, 2, 1,
         {nan, 0, 1, inf, 2, 10, 1, 0.5f}, {},
         E::CONVERSION_CHANNEL_RANGE, I::IT_RGBA8888, {0, 0, 0, 0, 0, 255, 0, 127}},
        {"R8", GL_R8, GL_RED, GL_UNSIGNED_BYTE, 2, 1, {}, {10, 20},
         E::CONVERSION_TRUNCATE, I::IT_RGB888, {10, 0, 0, 20, 0, 0}},
        {"odd width RGB8", GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, 3, 2, {},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
         E::CONVERSION_TRUNCATE, I::IT_RGB888, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
        {"RGBA8", GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 1, 1, {}, {9, 8, 7, 6},
         E::CONVERSION_GLOBAL_RANGE, I::IT_RGBA8888, {9, 8, 7, 6}},
        {"depth", GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_FLOAT, 3, 1, {0.0f, 1.0f, 0.0f}, {},
         E::CONVERSION_TRUNCATE, I::IT_R8UI, {0, 255, 0}},
    };
    // clang-format on
    for (const Case& c : cases) {
        kx::TextureDescriptor descriptor =
            kxtest::MakeDescriptor(c.width, c.height, c.internal, c.external, c.type);
        kx::TextureReference texture = pool->requestTexture(descriptor);
        ASSERT_TRUE(texture.isValid()) << c.name;
        glBindTexture(GL_TEXTURE_2D, texture.getTextureId());
        // The vectors hold tightly packed rows. At the default alignment of 4, GL would step 12
        // bytes for the 9-byte rows of the 3 x 2 RGB case and read past the data.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, c.width, c.height, c.external,
                        c.floats.empty() ? GL_UNSIGNED_BYTE : GL_FLOAT,
                        c.floats.empty() ? static_cast<const void*>(c.bytes.data()) : c.floats.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // A known pack alignment is set here so that the check after the download proves it was
        // left as found. It also makes the odd-width case meaningful, since rows read back at 4
        // would be padded.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        kx::kxPointer<kx::kxImage> image;
        ASSERT_TRUE(kx::kxOpenGLEngine::DownloadTextureAsImage(texture, image, c.method)) << c.name;
        ASSERT_EQ(image->GetFormat(), c.format) << c.name;
        ASSERT_EQ(image->GetByteSize(), c.expected.size()) << c.name;
        EXPECT_EQ(ImageBytes(*image), c.expected) << c.name;
        GLint alignment = 0;
        glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
        EXPECT_EQ(alignment, 4) << c.name;
        // An image of that format and size is reused.
        kx::kxImage* first = image.get();
        ASSERT_TRUE(kx::kxOpenGLEngine::DownloadTextureAsImage(texture, image, c.method)) << c.name;
        EXPECT_EQ(image.get(), first) << c.name;
        pool->releaseTexture(texture);
    }
    // An invalid texture reference is refused, and the output pointer stays null instead of
    // receiving an empty image.
    kx::kxPointer<kx::kxImage> untouched;
    EXPECT_FALSE(kx::kxOpenGLEngine::DownloadTextureAsImage(kx::TextureReference(), untouched,
                                                            kx::kxOpenGLEngine::CONVERSION_TRUNCATE));
    EXPECT_FALSE(untouched);
}

TEST_F(EngineTest, PassContextViewportAndCopies) {
    kx::kxOpenGLPassRenderingContext context(*engine);
    EXPECT_EQ(context.viewportSize, Wm4::Vector2<int>(800, 600));
    EXPECT_EQ(context.viewportOrigin, Wm4::Vector2<int>(0, 0));
    // The inverses are 1 / 800 and 1 / 600 for the default size.
    EXPECT_FLOAT_EQ(context.inverseViewportSize[0], 0.00125f);
    EXPECT_FLOAT_EQ(context.inverseViewportSize[1], 0.0016666667f);
    EXPECT_TRUE(context.backFaceCulling);
    EXPECT_FALSE(context.wireframe);
    EXPECT_EQ(context.backgroundColor, Wm4::ColorRGBA(0, 0, 0, 1));

    // The size comes first and the origin last here, the reverse of the engine's own setViewport.
    // The zero width is on purpose: its inverse becomes infinity, while GL accepts a viewport of
    // width 0.
    context.setViewport(Wm4::Vector2<int>(0, 10), true, Wm4::Vector2<int>(3, 4));
    EXPECT_TRUE(std::isinf(context.inverseViewportSize[0]));
    EXPECT_TRUE(context.viewportFlag);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 3);
    EXPECT_EQ(viewport[3], 10);
    // The cached values make no GL call: a viewport changed behind the cache stays.
    glViewport(1, 1, 1, 1);
    context.setViewport(Wm4::Vector2<int>(0, 10), false, Wm4::Vector2<int>(3, 4));
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 1);

    kx::kxPointer<kx::kxObject> shared(new kx::kxObject());
    context.sharedObject = shared.get();
    {
        kx::kxOpenGLPassRenderingContext copy(context);
        EXPECT_EQ(copy.sharedObject.get(), shared.get());
        // The three references are the local pointer, the context and its copy. When the copy goes
        // out of scope its reference is released, leaving two.
        EXPECT_EQ(shared->GetReferences(), 3);
    }
    EXPECT_EQ(shared->GetReferences(), 2);
}

namespace {
class ProbePass : public kx::kxOpenGLPass {
public:
    // The name given to this type is what the logged error lines show for the pass.
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }
    ProbePass() : kx::kxOpenGLPass("probe") {}
    void run() override {}
};
const kx::kxRtti ProbePass::TYPE("test.ProbePass", &kx::kxOpenGLPass::TYPE);

// Declares no type of its own, so its log lines carry the base class name kx.kxOpenGLMetaPass. The
// accessor exposes the inherited current context to the test.
class ProbeMetaPass : public kx::kxOpenGLMetaPass {
public:
    ProbeMetaPass() : kx::kxOpenGLMetaPass("meta") {}
    void run() override {}
    kx::kxOpenGLPassRenderingContext* context() const { return currentContext; }
};

// Raises a GL error of the given code.
void RaiseGlError(GLenum code) {
    // An enum value GL doesn't know raises GL_INVALID_ENUM. Codes other than the two handled here
    // raise nothing.
    if (code == GL_INVALID_ENUM) {
        glEnable(0xFFFF);
    } else if (code == GL_INVALID_OPERATION) {
        glEndQuery(GL_SAMPLES_PASSED);  // no query active
    }
}
}  // namespace

TEST_F(EngineTest, PassEndsLogNewGlErrorsOnce) {
    // GL holds an error until it is read, so leftovers from earlier calls are drained first;
    // otherwise the first end() would report one of them.
    while (glGetError() != GL_NO_ERROR) {
    }
    kxtest::LogCapture log;
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, true);
    kx::kxPointer<ProbePass> pass(new ProbePass());
    // Four errors give three lines, because a code is dropped only when it equals the one reported
    // just before. The third entry is logged again since a different code came between, and the
    // fourth repeats the third.
    const GLenum frames[] = {GL_INVALID_ENUM, GL_INVALID_OPERATION, GL_INVALID_ENUM, GL_INVALID_ENUM};
    for (const GLenum error : frames) {
        RaiseGlError(error);
        pass->end(false, false, true);
    }
    std::vector<std::string> errors;
    for (const std::string& line : log.lines()) {
        if (line.find("GL Error in pass") != std::string::npos) errors.push_back(line);
    }
    ASSERT_EQ(errors.size(), 3u);
    // Finding the text at position 0 makes this a prefix check, which leaves the description after
    // the arrow open. 1280 is 0x500 in decimal.
    EXPECT_EQ(errors[0].find("DEBUG:GL Error in pass test.ProbePass: 1280(0x500) -> "), 0u) << errors[0];
    EXPECT_EQ(errors[1].find("DEBUG:GL Error in pass test.ProbePass: 1282(0x502) -> "), 0u) << errors[1];
    EXPECT_EQ(kx::kxOpenGLPass::DescribeGlError(0x502).rfind("1282(0x502) -> ", 0), 0u);
    // Without the check flag nothing is read: the error stays queued.
    RaiseGlError(GL_INVALID_OPERATION);
    // The third argument is the check flag. The glGetError that follows both proves that the error
    // was left alone and removes it, so it can't disturb the later checks.
    pass->end(false, true, false);
    EXPECT_EQ(glGetError(), GLenum(GL_INVALID_OPERATION));

    // Context kinds: an OpenGL pass context is kept, another kind or null is not.
    kx::kxGenericRenderingContext generic(*engine);
    // The rejected context leaves null behind, so a pass must be ready for getCurrentContext() to
    // return null.
    pass->setCurrentContext(&generic);
    EXPECT_EQ(pass->getCurrentContext(), nullptr);
    pass->setCurrentContext(engine->getPassContext());
    EXPECT_EQ(pass->getCurrentContext(), engine->getPassContext());
    pass->setCurrentContext(nullptr);
    EXPECT_EQ(pass->getCurrentContext(), nullptr);
    kx::kxPointer<ProbeMetaPass> meta(new ProbeMetaPass());
    meta->setCurrentContext(engine->getPassContext());
    EXPECT_EQ(meta->context(), engine->getPassContext());
    // The other pass last reported this same code, yet the meta pass still logs it: the remembered
    // error isn't shared between the two.
    RaiseGlError(GL_INVALID_ENUM);
    meta->end(false, true, true);
    EXPECT_EQ(log.lines().back().find("DEBUG:GL Error in pass kx.kxOpenGLMetaPass: 1280(0x500)"), 0u);
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, false);
}
