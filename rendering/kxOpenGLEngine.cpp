/*
 * Takes a frame from GL state save to image readback. preDraw fills the pass context from the
 * engine's scene, camera and viewport, privateDraw hands that context to the pipeline, and
 * requestOutTexture later asks the texture pool for the finished picture by name and by the
 * viewport size the context still holds. privateRestorePreviousFrame and screenShot both depend on
 * that request and run updateEngine when it fails. The shader manager and texture pool come from
 * kxGLRenderer's static getters, and calls on them are skipped when these return null.
 */
#include "rendering/kxOpenGLEngine.h"

#include <GL/glew.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "rendering/kxGLRenderer.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace kx {

kxOpenGLEngine::kxOpenGLEngine(bool /*unused*/)
    : passContext(new kxOpenGLPassRenderingContext(*this)), renderer(new kxGLRenderer(getStatCollector())) {
    kxRendererInterface::SetHardwareRenderer(renderer.get());
    setUseViewGlContext(true);
}

kxOpenGLEngine::~kxOpenGLEngine() {
    // The references are dropped in the body, while the renderer and pass context still exist.
    // Members are destroyed after it in reverse order of declaration: the renderer, then the pass
    // context.
    mScene = nullptr;
    mCameraNode = nullptr;
    // Another engine may have registered its own renderer since construction, and clearing the
    // entry without this test would take it away from that engine.
    if (kxRendererInterface::GetHardwareRenderer() == renderer.get()) {
        kxRendererInterface::SetHardwareRenderer(nullptr);
    }
}

void kxOpenGLEngine::setScene(kxScene* scene) {
    kxEngineInterface::setScene(scene);
    if (getScene() != nullptr) {
        requestRedraw();
    }
}

bool kxOpenGLEngine::isReady() const { return getScene() != nullptr && getCameraNode() != nullptr; }

void kxOpenGLEngine::resizeContext(const Wm4::Vector2<int>& size) {
    kxEngineInterface::resizeContext(size);
    if (TextureManager* pool = kxGLRenderer::GetTextureManager()) {
        pool->setCurrentContextSize(size);
    }
}

uint64_t kxOpenGLEngine::getPickedItem(int, int, kxPickingListener*, bool, bool, void*) const { return 0; }

bool kxOpenGLEngine::setRenderingMode(std::string mode) {
    if (TextureManager* pool = kxGLRenderer::GetTextureManager()) {
        pool->clearTexturesOnConfChange();
    }
    if (kxShaderMgr* shaders = kxGLRenderer::GetShaderManager()) {
        shaders->clearLightBasedShaders();
    }
    return kxEngineInterface::setRenderingMode(std::move(mode));
}

bool kxOpenGLEngine::initializeEngine() {
    kxRendererInterface::InitializeRenderer();
    engineInitialized = true;
    kxGLRenderer* registered = kxGLRenderer::GetGLRenderer();
    // A missing renderer counts as legacy; a registered one with a core profile gives false. The
    // return value is this choice, so false does not mean that initialisation failed.
    useLegacyAttribStack =
        !(registered != nullptr && registered->getGLConfiguration()->isOpenGLCoreProfile());
    return useLegacyAttribStack;
}

void kxOpenGLEngine::setShaderCatalog(const std::string& catalogPath, const std::string& shaderFolder) {
    if (kxShaderMgr* shaders = kxGLRenderer::GetShaderManager()) {
        // The folder is set before the catalog is read, so that it is already in place while the
        // catalog is parsed.
        shaders->setShaderFolder(shaderFolder);
        shaders->parseCatalogFile(catalogPath);
    }
}

void kxOpenGLEngine::setAndParseShaderCatalog(const std::string& catalogPath,
                                              const std::string& shaderFolder) {
    if (kxShaderMgr* shaders = kxGLRenderer::GetShaderManager()) {
        shaders->setShaderFolder(shaderFolder);
        shaders->parseAndAnalyzeCatalogFile(catalogPath);
    }
}

void kxOpenGLEngine::setShadowMapEnable(bool enabled) {
    shadowMapEnabled = enabled;
    if (kxShaderMgr* shaders = kxGLRenderer::GetShaderManager()) {
        shaders->cleanCustomMap(false);
    }
}

void kxOpenGLEngine::setLightPassMethod(int /*method*/) {
    if (kxScene* scene = getScene()) {
        scene->raiseUpdateFlags(0x02u);
    }
}

// Without a pipeline the frame is refused before any state is touched. A null scene is accepted:
// the context then holds null and privateDraw skips the run.
bool kxOpenGLEngine::preDraw() {
    if (getPipeline() == nullptr) {
        return false;
    }
    kxGLRenderer* gl = kxGLRenderer::GetGLRenderer();
    TextureManager* pool = kxGLRenderer::GetTextureManager();
    if (pool != nullptr) {
        pool->releaseAllDynamicTextures();
    }
    passContext->textureManager = pool;
    passContext->shaderManager = kxGLRenderer::GetShaderManager();
    passContext->scene = getScene();
    kxScene* scene = getScene();
    if (scene != nullptr) {
        passContext->ambientColor = scene->ambientColor;
    }
    passContext->wireframe = getWireframe();
    passContext->backFaceCulling = getBackFaceCulling();
    Wm4::Vector2<int> origin, size;
    getViewport(origin, size);
    if (gl != nullptr) {
        // Colour mask and viewport are forced at frame start; the setViewport below goes through
        // the renderer's viewport cache instead.
        gl->forceGlColorMask(1, 1, 1, 1);
        gl->forceGlViewport(origin[0], origin[1], size[0], size[1]);
    }
    // The camera pointer is refreshed only when one of these scene flags is raised; otherwise the
    // context keeps the one it has.
    if (scene != nullptr && getCameraNode() != nullptr && (scene->getUpdateFlags() & 0x14u) != 0) {
        passContext->camera = getCameraNode()->getCamera();
    }
    passContext->contextSize = getContextSize();
    // Also records the size that requestOutTexture uses to find this frame's texture afterwards.
    passContext->setViewport(size, true, origin);
    return true;
}

void kxOpenGLEngine::privateDraw() {
    if (passContext->scene != nullptr && getPipeline() != nullptr) {
        getPipeline()->run(passContext.get(), false);
    }
}

void kxOpenGLEngine::storeGLAttribs() {
    // The attribute stacks do not exist in a core profile, where these calls would only raise GL
    // errors. Each push here needs the matching pop in restoreGLAttribs, so the two methods must
    // be called in pairs.
    if (useLegacyAttribStack) {
        glPushAttrib(0x000FFFFF);
        glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    }
    // Comes after the push, so in legacy mode the pop brings back the caller's blend setting.
    glDisable(GL_BLEND);
}

void kxOpenGLEngine::restoreGLAttribs() {
    if (useLegacyAttribStack) {
        glPopClientAttrib();
        glPopAttrib();
        // The pop put the viewport and colour mask back in GL: the renderer's caches follow.
        if (renderer != nullptr) {
            renderer->syncStateCachesFromGL();
        }
    }
    // These resets run in both modes and after the pops, so they win over the restored values: the
    // caller gets no program and no array or index buffer, texture unit 0 active and the depth
    // test off.
    glUseProgram(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_DEPTH_TEST);
}

TextureReference kxOpenGLEngine::requestOutTexture() const {
    TextureManager* pool = kxGLRenderer::GetTextureManager();
    if (pool == nullptr) {
        return TextureReference();
    }
    TextureDescriptor descriptor;
    descriptor.mode = TM_Dynamic;
    // The size is the one last stored in the pass context, so a viewport change between the frame
    // and this call asks for a texture of another size.
    descriptor.width = passContext->viewportSize[0];
    descriptor.height = passContext->viewportSize[1];
    descriptor.target = TT_Texture2D;
    descriptor.internalFormat = TextureInternalFormat(GL_RGBA8);
    descriptor.externalFormat = TextureExternalFormat(GL_RGBA);
    descriptor.type = TextureType(GL_UNSIGNED_INT);
    descriptor.magFilter = TextureMagFilter(GL_LINEAR);
    descriptor.minFilter = TextureMinFilter(GL_LINEAR);
    descriptor.mipLevels = 0;
    descriptor.contextSized = true;
    return pool->tryRequestNamedTexture("OUT_TEXTURE", descriptor);
}

bool kxOpenGLEngine::tryToRestorePreviousFrame() {
    const TextureReference texture = requestOutTexture();
    kxGLRenderer* gl = kxGLRenderer::GetGLRenderer();
    if (!texture.isValid() || gl == nullptr) {
        return false;
    }
    return gl->renderToScreenBuffer(passContext.get(), texture, nullptr, false);
}

bool kxOpenGLEngine::privateRestorePreviousFrame() {
    if (tryToRestorePreviousFrame()) {
        return true;
    }
    // One new frame is run at most; if its texture cannot be shown either, the result is false and
    // there is no further attempt.
    updateEngine();
    return tryToRestorePreviousFrame();
}

bool kxOpenGLEngine::screenShot(kxPointer<kxImage>& image) {
    TextureReference texture = requestOutTexture();
    if (!texture.isValid()) {
        privateRestorePreviousFrame();
        // The first reference was empty, so the texture has to be requested again after the
        // redraw.
        texture = requestOutTexture();
        if (!texture.isValid()) {
            return false;
        }
    }
    return DownloadTextureAsImage(texture, image, CONVERSION_CHANNEL_RANGE);
}

namespace {

struct ReadPlan {
    kxImage::FormatMode format;
    GLenum readFormat;
    bool floats;
    bool clear;
};

// Chooses the image format and the GL read format that fit a texture's internal format. Float
// textures are read as floats and scaled by convert, because GL's own conversion to bytes would
// clamp values to 0..1.
ReadPlan planFor(uint32_t internalFormat) {
    switch (internalFormat) {
        case GL_RGB8:
            return {kxImage::IT_RGB888, GL_RGB, false, false};
        case GL_DEPTH_COMPONENT16:
        case GL_DEPTH_COMPONENT24:
        case GL_DEPTH_COMPONENT32:
        case GL_DEPTH24_STENCIL8:
            return {kxImage::IT_R8UI, GL_DEPTH_COMPONENT, false, false};
        case GL_R8:
        case GL_RG8:
            // GL returns 0 for the components a red or red-green texture lacks, so a GL_R8 texel
            // of 200 becomes (200, 0, 0).
            return {kxImage::IT_RGB888, GL_RGB, false, true};
        case GL_R16F:
        case GL_R32F:
        case GL_RGB32F:
        case GL_RGB16F:
            return {kxImage::IT_RGB888, GL_RGB, true, false};
        case GL_RGBA32F:
        case GL_RGBA16F:
            return {kxImage::IT_RGBA8888, GL_RGBA, true, false};
        default:
            return {kxImage::IT_RGBA8888, GL_RGBA, false, false};
    }
}

// The low byte of the value's integer part; NaN, the infinities and values beyond 64 bits, which have
// no integer part to convert, give 0.
unsigned char wrapToByte(double value) {
    // The negated test also catches NaN, for which every comparison is false. Casting NaN or a
    // value outside the int64_t range is undefined behaviour; the limit lies just below 2^63,
    // about 9.22e18.
    if (!(std::fabs(value) < 9.0e18)) {
        return 0;
    }
    // Wraps instead of clamping: 300.0 gives 44 and -1.0 gives 255.
    return static_cast<unsigned char>(static_cast<int64_t>(value) & 0xFF);
}

unsigned char toByte(float value, float minimum, float range) {
    // With minimum 2 and range 4, the value 3 gives 0.25, then 63.75, stored as 63. The range must
    // not be 0, which convert ensures.
    const float unit = (value - minimum) / range;
    return wrapToByte(double(unit) * 255.0);
}

// The ranges are those of the finite values; the others give 0.
void convert(const std::vector<float>& values, int components, int method, unsigned char* out) {
    const size_t count = values.size();
    if (method == kxOpenGLEngine::CONVERSION_GLOBAL_RANGE) {
        // Inverted start values let the first finite value set both bounds. If there is none, the
        // range becomes minus infinity, each quotient is NaN and the output is all 0.
        float minimum = FLT_MAX, maximum = -FLT_MAX;
        for (const float v : values) {
            if (!std::isfinite(v)) {
                continue;
            }
            minimum = v < minimum ? v : minimum;
            maximum = v > maximum ? v : maximum;
        }
        float range = maximum - minimum;
        // A constant image would divide by zero; with range 1 all its finite values become 0.
        range = range == 0.0f ? 1.0f : range;
        for (size_t i = 0; i < count; ++i) {
            out[i] = toByte(values[i], minimum, range);
        }
    } else if (method == kxOpenGLEngine::CONVERSION_CHANNEL_RANGE) {
        float minimum[4] = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
        float maximum[4] = {-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
        for (size_t i = 0; i < count; ++i) {
            // Values are interleaved by pixel: with 3 components, index 7 is channel 1 of pixel 2.
            // The arrays hold four channels, so components must be 1 to 4.
            const int k = int(i % size_t(components));
            if (!std::isfinite(values[i])) {
                continue;
            }
            minimum[k] = values[i] < minimum[k] ? values[i] : minimum[k];
            maximum[k] = values[i] > maximum[k] ? values[i] : maximum[k];
        }
        float range[4];
        for (int k = 0; k < components; ++k) {
            range[k] = maximum[k] - minimum[k];
            // A constant colour channel becomes 0, but a constant alpha keeps its level: 1.0 gives
            // 255, so an opaque image stays opaque.
            if (range[k] == 0.0f) {
                range[k] = 1.0f;
                if (k == 3) {
                    minimum[k] = 0.0f;  // a constant alpha a becomes a * 255
                }
            }
        }
        for (size_t i = 0; i < count; ++i) {
            const int k = int(i % size_t(components));
            out[i] = toByte(values[i], minimum[k], range[k]);
        }
    } else {
        // No scaling here: 0.7 gives 0 and 1.0 gives 1.
        for (size_t i = 0; i < count; ++i) {
            out[i] = wrapToByte(values[i]);
        }
    }
}

}  // namespace

bool kxOpenGLEngine::DownloadTextureAsImage(const TextureReference& texture, kxPointer<kxImage>& image,
                                            ConversionMethod method) {
    if (!texture.isValid()) {
        return false;
    }
    const TextureDescriptor& descriptor = texture.getDescriptor();
    const ReadPlan plan = planFor(descriptor.internalFormat);
    const int width = descriptor.width;
    const int height = descriptor.height;
    kxImage* target = image.get();
    // The caller's image is overwritten in place when it fits, which anyone sharing it will see;
    // otherwise the pointer is moved to a new image.
    if (target == nullptr || target->GetFormat() != plan.format || target->GetWidth() != width ||
        target->GetHeight() != height || target->GetData() == nullptr) {
        target = new kxImage(plan.format, width, height, nullptr, nullptr);
        image = target;
        // On failure the caller is left with the new image without data; the null data test above
        // makes a later call replace it.
        if (!target->AllocateData()) {
            return false;
        }
    }
    if (plan.clear) {
        std::memset(target->GetData(), 0, size_t(target->GetByteSize()));
    }
    const GLenum bindTarget = GLenum(descriptor.target);
    glBindTexture(bindTarget, texture.getTextureId());
    // Image rows are packed; GL would pad each row to the pack alignment.
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The conversion method matters for float textures only; GL writes the others straight into
    // the image as bytes.
    if (!plan.floats) {
        glGetTexImage(bindTarget, 0, plan.readFormat, GL_UNSIGNED_BYTE, target->GetData());
    } else {
        const int components = plan.format == kxImage::IT_RGBA8888 ? 4 : 3;
        // Widened before multiplying, since 40000 x 40000 x 4 components would overflow an int.
        std::vector<float> values(size_t(width) * size_t(height) * size_t(components), 0.0f);
        glGetTexImage(bindTarget, 0, plan.readFormat, GL_FLOAT, values.data());
        convert(values, components, method, target->GetData());
    }
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glBindTexture(bindTarget, 0);
    return true;
}

}  // namespace kx
