#pragma once
// Shared by the post-processing, overlay and chain tests: an engine on the shared headless context
// with the shipped shader catalog, a pass that publishes known input images under their names (the
// image under "OUT_TEXTURE", "RECONSTRUCTED_DEPTH", a two-attachment G-buffer with its description,
// "GBUFFER_DEPTH"), texture read-back, and uniform reads by glGetUniformfv.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kxSceneGraph/kxLine.h"
#include "kxSceneGraph/kxPoint.h"
#include "kxSceneGraph/kxScene.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "rendering/kxFBODescriptor.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxGPURequests.h"
#include "rendering/kxOpenGLEngine.h"
#include "rendering/kxOpenGLPass.h"
#include "rendering/passes/fx/kxFXPassSupport.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace kxtest {

const std::string kCatalogFolder = std::string(KX_RENDERING_TEST_DATA) + "/../../shaders/catalog/";
const std::string kCatalogFile = kCatalogFolder + "catalog.json";

// RGBA floats per pixel, rows bottom-up.
using Pixels = std::vector<float>;
using PixelFunction = std::function<void(int x, int y, float* rgba)>;

inline Pixels MakePixels(int width, int height, const PixelFunction& function) {
    Pixels pixels(size_t(width) * size_t(height) * 4, 0.0f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) function(x, y, &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4]);
    return pixels;
}

// Level 0 of a texture as RGBA floats.
inline Pixels ReadTexture(unsigned texture, int width, int height) {
    Pixels pixels(size_t(width) * size_t(height) * 4, 0.0f);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

// The texture locked under name with descriptor, or 0 (silently).
inline unsigned LockedTexture(const std::string& name, const kx::TextureDescriptor& descriptor) {
    const kx::TextureReference texture =
        kx::kxGLRenderer::GetTextureManager()->tryRequestNamedTexture(name, descriptor);
    return texture.isValid() ? texture.getTextureId() : 0u;
}

// A uniform of a program read back by GL (count floats).
inline std::vector<float> UniformValues(const kx::kxShader* shader, const char* name, int count) {
    std::vector<float> values(size_t(count), -12345.0f);
    if (shader == nullptr) return values;
    const GLint location = glGetUniformLocation(shader->getProgramId(), name);
    if (location < 0) return {};
    glGetUniformfv(shader->getProgramId(), location, values.data());
    return values;
}

inline int UniformInt(const kx::kxShader* shader, const char* name) {
    GLint value = -12345;
    const GLint location = glGetUniformLocation(shader->getProgramId(), name);
    if (location >= 0) glGetUniformiv(shader->getProgramId(), location, &value);
    return value;
}

// Publishes the inputs of the post-processing passes every frame, each a pool texture locked under
// its name and filled from the pixel function set for it (an input without function is left out).
// The G-buffer's colour attachments are locked as "TEST_GBUFFER_NORMAL" and "TEST_GBUFFER_IDS",
// described by the pipeline variable "GBufferDescriptor".
class InputsPass : public kx::kxOpenGLPass {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }

    InputsPass() : kx::kxOpenGLPass("inputs"), gBuffer(1, 1, kx::TT_Texture2D) {
        for (const char* name : {"TEST_GBUFFER_NORMAL", "TEST_GBUFFER_IDS"}) {
            kx::FBOColorDescriptor attachment(kx::TM_Dynamic, true, kx::TextureInternalFormat(GL_RGBA16F),
                                              kx::TextureExternalFormat(GL_RGBA), kx::TextureType(GL_FLOAT),
                                              kx::TextureMagFilter(GL_NEAREST),
                                              kx::TextureMinFilter(GL_NEAREST), 0);
            attachment.lockName = name;
            gBuffer.editColorDescriptors().push_back(attachment);
        }
    }

    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override {
        kx::kxOpenGLPass::inOutVariableResolution(context);
        kx::kxPipeline::DeclareOutputVariable("GBufferDescriptor", "kxFBODescriptor const*", &gBuffer,
                                              context);
    }

    void run() override {
        const kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
        const int w = context->viewportSize[0];
        const int h = context->viewportSize[1];
        if (image) publish("OUT_TEXTURE", kx::FX::ImageDescriptor(imageFormat, w, h), image);
        if (depth) publish("RECONSTRUCTED_DEPTH", kx::FX::ReconstructedDepthDescriptor(w, h), depth);
        if (normal)
            publish("TEST_GBUFFER_NORMAL", kx::FX::ImageDescriptor(kx::FX::ImageFormat::Float16, w, h),
                    normal);
        if (ids)
            publish("TEST_GBUFFER_IDS", kx::FX::ImageDescriptor(kx::FX::ImageFormat::Float16, w, h), ids);
        if (sceneDepth) publishDepth(w, h);
        ++runs;
    }

    kx::FX::ImageFormat imageFormat = kx::FX::ImageFormat::Float16;
    PixelFunction image, depth, normal, ids;
    std::function<float(int x, int y)> sceneDepth;  // window depth 0 to 1 under "GBUFFER_DEPTH"
    kx::FBODescriptor gBuffer;                      // two attachments, see above; its address is published
    int runs = 0;

    // The description the overlay pass asks "GBUFFER_DEPTH" with.
    static kx::TextureDescriptor DepthDescriptor(int width, int height) {
        kx::TextureDescriptor descriptor;
        descriptor.mode = kx::TM_Static;
        descriptor.width = width;
        descriptor.height = height;
        descriptor.internalFormat = kx::TextureInternalFormat(GL_DEPTH24_STENCIL8);
        descriptor.externalFormat = kx::TextureExternalFormat(GL_DEPTH_STENCIL);
        descriptor.type = kx::TextureType(GL_UNSIGNED_INT_24_8);
        descriptor.magFilter = kx::TextureMagFilter(GL_NEAREST);
        descriptor.minFilter = kx::TextureMinFilter(GL_NEAREST);
        descriptor.contextSized = true;
        return descriptor;
    }

private:
    void publishDepth(int width, int height) {
        kx::TextureManager* pool = kx::kxGLRenderer::GetTextureManager();
        kx::TextureReference texture = pool->requestTexture(DepthDescriptor(width, height));
        std::vector<uint32_t> texels(size_t(width) * size_t(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                texels[size_t(y) * size_t(width) + size_t(x)] =
                    uint32_t(double(sceneDepth(x, y)) * 16777215.0 + 0.5) << 8;
        glBindTexture(GL_TEXTURE_2D, texture.getTextureId());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                        texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        pool->lockTextureWithName(texture, "GBUFFER_DEPTH");
    }
    void publish(const std::string& name, const kx::TextureDescriptor& descriptor,
                 const PixelFunction& function) {
        kx::TextureManager* pool = kx::kxGLRenderer::GetTextureManager();
        kx::TextureReference texture = pool->requestTexture(descriptor);
        const Pixels pixels = MakePixels(descriptor.width, descriptor.height, function);
        glBindTexture(GL_TEXTURE_2D, texture.getTextureId());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, descriptor.width, descriptor.height, GL_RGBA, GL_FLOAT,
                        pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        pool->lockTextureWithName(texture, name);
    }
};
inline const kx::kxRtti InputsPass::TYPE("test.InputsPass", &kx::kxOpenGLPass::TYPE);

// A segment a-b in yellow, drawn with method.
inline kx::kxLine* MakeLine(const Wm4::Vector3<float>& a, const Wm4::Vector3<float>& b, int method) {
    kx::kxLine* line = new kx::kxLine(2, 2, false);
    line->getVBuffer()->Position3(0) = a;
    line->getVBuffer()->Position3(1) = b;
    line->getIBuffer()->GetData()[0] = 0;
    line->getIBuffer()->GetData()[1] = 1;
    line->setDrawMethod(method);
    line->setColor(Wm4::ColorRGB(1.0f, 1.0f, 0.0f));
    return line;
}

// A point of width pixels, green where visible, red where hidden.
inline kx::kxPoint* MakePoint(const Wm4::Vector3<float>& at, float width) {
    kx::kxPoint* point = new kx::kxPoint(1);
    point->getVBuffer()->Position3(0) = at;
    point->setWidth(width);
    point->setVisibleColor(Wm4::ColorRGB(0.0f, 1.0f, 0.0f));
    point->setHiddenColor(Wm4::ColorRGB(1.0f, 0.0f, 0.0f));
    return point;
}

// An engine with the shipped catalog, an empty scene seen by a camera, and a pipeline of the test's
// passes on a size x size viewport.
class FXEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        KX_REQUIRE_GL();
        kx::registerIndexBufferGPURequestBuilders();
        kx::registerVertexBufferGPURequestBuilders();
        kx::registerTextureGPURequestBuilders();
        engine.reset(new kx::kxOpenGLEngine(false));
        ASSERT_TRUE(engine->initializeEngine());
        engine->setAndParseShaderCatalog(kCatalogFile, kCatalogFolder);
        scene = new kx::kxScene();
        cameraNode = new kx::kxCameraNode(new kx::kxCamera());
        camera()->setFrame(Wm4::Vector3<float>(0, 0, 3), Wm4::Vector3<float>(0, 0, -1),
                           Wm4::Vector3<float>(0, 1, 0));
        camera()->setPerspective(60.0f, 1.0f, 0.5f, 10.0f);
        engine->setScene(scene.get());
        engine->setCameraNode(cameraNode.get());
        pipeline = engine->newPipeline();
    }
    void TearDown() override {
        if (engine) {
            engine->getRenderer()->finalizeHardwareRenderer();
            engine.reset();
        }
    }
    void resize(int width, int height) {
        engine->resizeContext(Wm4::Vector2<int>(width, height));
        engine->setViewport(Wm4::Vector2<int>(0, 0), Wm4::Vector2<int>(width, height));
    }
    bool frame() { return engine->updateEngine(); }
    kx::kxCamera* camera() const { return cameraNode->getCamera(); }
    kx::kxShaderMgr* shaders() const { return kx::kxGLRenderer::GetShaderManager(); }
    kx::kxOpenGLPassRenderingContext* context() const { return engine->getPassContext(); }

    std::unique_ptr<kx::kxOpenGLEngine> engine;
    kx::kxPointer<kx::kxScene> scene;
    kx::kxPointer<kx::kxCameraNode> cameraNode;
    kx::kxPipeline* pipeline = nullptr;
};

}  // namespace kxtest
