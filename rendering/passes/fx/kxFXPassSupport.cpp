/*
 * Helpers that carry a full-screen pass from its inputs to its output. In its begin a pass
 * prepares its output framebuffer and fetches textures by name into lighting-data sources. In its
 * run it holds a GLStateGuard and draws a quad through FullScreenDraw, or with the smaller shader
 * and uniform helpers. The uniform setters work on the shader the manager holds as current, so
 * they belong between ActivateShader and ReleaseShader. Writers and readers of a named image take
 * their description from ImageDescriptor, which keeps the two sides matching.
 */
#include "rendering/passes/fx/kxFXPassSupport.h"

#include <GL/glew.h>

#include "rendering/kxGLRenderer.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace kx {
namespace FX {

namespace {

constexpr unsigned kCaptureMask = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;

// One filter value serves both magnification and minification. The raw GL constants are cast to
// the engine's enumerations here, so callers can pass plain GL names.
TextureDescriptor Describe(TextureMode mode, int width, int height, unsigned internal, unsigned external,
                           unsigned type, unsigned filter) {
    TextureDescriptor descriptor;
    descriptor.mode = mode;
    descriptor.width = width;
    descriptor.height = height;
    descriptor.target = TT_Texture2D;
    descriptor.internalFormat = TextureInternalFormat(internal);
    descriptor.externalFormat = TextureExternalFormat(external);
    descriptor.type = TextureType(type);
    descriptor.magFilter = TextureMagFilter(filter);
    descriptor.minFilter = TextureMinFilter(filter);
    descriptor.mipLevels = 0;
    descriptor.contextSized = true;
    return descriptor;
}

// The context's own manager wins and the renderer's is the fallback. The result can still be null,
// which FetchNamedInput checks.
TextureManager* ManagerOf(const kxOpenGLPassRenderingContext& context) {
    return context.textureManager != nullptr ? context.textureManager : kxGLRenderer::GetTextureManager();
}

// Gives -1 when no shader is current as well. GL silently ignores a glUniform call on location -1,
// so callers need no check of their own.
int CurrentLocation(const kxShaderMgr& manager, const char* name) {
    const kxShader* shader = manager.getCurrent();
    return shader != nullptr ? shader->getUniformLocation(name) : -1;
}

}  // namespace

TextureDescriptor ImageDescriptor(ImageFormat format, int width, int height, TextureMode mode) {
    if (format == ImageFormat::RGBA8) {
        return Describe(mode, width, height, GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT, GL_LINEAR);
    }
    // Every format other than RGBA8 ends here.
    return Describe(mode, width, height, GL_RGBA16F, GL_RGBA, GL_FLOAT, GL_NEAREST);
}

TextureDescriptor ReconstructedDepthDescriptor(int width, int height) {
    return Describe(TM_Static, width, height, GL_RGB32F, GL_RGB, GL_FLOAT, GL_NEAREST);
}

// The colour attachment copies its formats, type and filters from ImageDescriptor, so a later pass
// that asks for lockName with the same ImageFormat and size describes the very texture locked
// here.
FBODescriptor OutputDescriptor(ImageFormat format, int width, int height, const std::string& lockName) {
    const TextureDescriptor image = ImageDescriptor(format, width, height);
    FBODescriptor descriptor(width, height, TT_Texture2D);
    FBOColorDescriptor color(TM_Dynamic, true, image.internalFormat, image.externalFormat, image.type,
                             image.magFilter, image.minFilter, 0);
    color.lockName = lockName;
    descriptor.editColorDescriptors().push_back(color);
    // The depth attachment is also the mark by which PrepareOutputFramebuffer knows that a
    // description is already installed. Without it the description would be rebuilt on every call.
    descriptor.setDepthDescriptor(
        FBOColorDescriptor(TM_Dynamic, true, TextureInternalFormat(GL_DEPTH_COMPONENT24),
                           TextureExternalFormat(GL_DEPTH_COMPONENT), TextureType(GL_UNSIGNED_BYTE),
                           TextureMagFilter(GL_NEAREST), TextureMinFilter(GL_NEAREST), 0));
    return descriptor;
}

// Only the first call uses format and lockName. Later calls change the size alone, so passing
// another format for the same framebuffer has no effect.
void PrepareOutputFramebuffer(FrameBufferObject& framebuffer, const kxOpenGLPassRenderingContext& context,
                              ImageFormat format, const std::string& lockName) {
    const int width = context.viewportSize[0];
    const int height = context.viewportSize[1];
    if (framebuffer.getDescriptor().getDepthDescriptor() != nullptr) {
        framebuffer.setDescriptorTextureSize(width, height);
    } else {
        framebuffer.setDescriptor(OutputDescriptor(format, width, height, lockName));
    }
}

// On failure only the texture name is reset to 0; width and height keep their earlier values, so a
// reader must test textureId first. The source's channel descriptors are left alone in every case.
void FetchNamedInput(const kxOpenGLPassRenderingContext& context, const std::string& name,
                     const TextureDescriptor& descriptor, LightingDataSource& source) {
    TextureManager* manager = ManagerOf(context);
    if (manager == nullptr) {
        source.textureId = 0;
        return;
    }
    const TextureReference texture = manager->requestNamedTexture(name, descriptor);
    if (!texture.isValid()) {
        source.textureId = 0;
        return;
    }
    source.textureId = texture.getTextureId();
    // The size comes from the texture actually handed out, not from the request.
    source.width = uint32_t(texture.getDescriptor().width);
    source.height = uint32_t(texture.getDescriptor().height);
}

// Of the attachment only the lock name and the mode are read. The size is the current viewport's.
void FetchGBufferAttachment(const kxOpenGLPassRenderingContext& context, const FBOColorDescriptor& attachment,
                            LightingDataSource& source) {
    FetchNamedInput(context, attachment.lockName,
                    ImageDescriptor(ImageFormat::Float16, context.viewportSize[0], context.viewportSize[1],
                                    attachment.mode),
                    source);
}

bool IsUsable(const kxShader* shader) { return shader != nullptr && shader->getProgramId() != 0; }

// The order matters: use() makes the outgoing shader the previous one, and release() unbinds
// whatever program is in use. Releasing after activate() would therefore switch off the new
// shader.
void ActivateShader(kxShaderMgr& manager, kxShader* shader) {
    manager.use(shader);
    if (manager.getPrevious() != nullptr) {
        kxShader::release();
        // Forgotten at once, so that this shader is not released a second time by a later
        // activation.
        manager.forgetPrevious();
    }
    if (manager.getCurrent() != nullptr) {
        manager.getCurrent()->activate();
    }
}

void ReleaseShader(kxShaderMgr& manager) {
    if (manager.getCurrent() != nullptr) {
        kxShader::release();
    }
    manager.forgetCurrent();
}

void ClearOutput(FrameBufferObject& framebuffer) {
    // The true asks for the clear, and nothing is drawn before the capture ends. The draws pass
    // false instead, because their quad covers the whole target.
    framebuffer.beginCapture(true, kCaptureMask);
    framebuffer.endCapture();
}

// Texture units are handed out in two runs: first those upload takes for the pass, then those of
// helper's inputs. Both are unbound before the capture ends, and the shader is released last.
void FullScreenDraw(kxOpenGLPassRenderingContext& context, kxShader* shader, FrameBufferObject& output,
                    kxLightingDataHelper& helper, const std::function<void(unsigned&)>& upload) {
    unsigned unit = 0;
    kxGLRenderer* renderer = kxGLRenderer::GetGLRenderer();
    kxShaderMgr* manager = context.shaderManager;
    // Neither setting is put back here. The caller must hold a GLStateGuard around the call, as
    // SmoothAAPass::run does.
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    // Without a way to draw, upload is not called and the output is still captured and cleared, so
    // it does not show an earlier frame's content.
    if (renderer == nullptr || manager == nullptr || !IsUsable(shader)) {
        ClearOutput(output);
        return;
    }
    ActivateShader(*manager, shader);
    output.beginCapture(false, kCaptureMask);
    // Runs after ActivateShader because the uniforms go to the program in use.
    upload(unit);
    // Remembers where the helper's units begin. If upload binds one texture, own is 1 and the
    // inputs start at unit 1; the loop below then unbinds unit 0 only.
    const unsigned own = unit;
    helper.enableLightingDataUniforms(*manager, unit);
    renderer->drawFullScreenTextureQuad(&context);
    for (unsigned i = 0; i < own; ++i) {
        kxShader::BindOnly(int(i), GL_TEXTURE_2D, 0);
    }
    // enableLightingDataUniforms has advanced unit past the inputs, so it is set back for the
    // disabling to start at the same unit as the enabling did.
    unit = own;
    helper.disableLightingDataUniforms(unit);
    output.endCapture();
    ReleaseShader(*manager);
}

// The location is looked up in the manager's current shader, while GL writes to the program in
// use. ActivateShader makes these the same, so it must come before any of these setters.
void SetUniform1f(const kxShaderMgr& manager, const char* name, float value) {
    glUniform1fv(CurrentLocation(manager, name), 1, &value);
}

void SetUniform2f(const kxShaderMgr& manager, const char* name, float x, float y) {
    const float values[2] = {x, y};
    glUniform2fv(CurrentLocation(manager, name), 1, values);
}

void SetUniform3f(const kxShaderMgr& manager, const char* name, const float* values) {
    glUniform3fv(CurrentLocation(manager, name), 1, values);
}

void SetUniform4f(const kxShaderMgr& manager, const char* name, const float* values) {
    glUniform4fv(CurrentLocation(manager, name), 1, values);
}

void SetUniform1i(const kxShaderMgr& manager, const char* name, int value) {
    glUniform1iv(CurrentLocation(manager, name), 1, &value);
}

// values holds 16 floats in column-major order, since GL_FALSE tells GL not to transpose them.
void SetUniformMatrix4(const kxShaderMgr& manager, const char* name, const float* values) {
    glUniformMatrix4fv(CurrentLocation(manager, name), 1, GL_FALSE, values);
}

// Only the state read here is put back. Texture bindings, the program and the framebuffer binding
// are undone by the drawing code itself.
GLStateGuard::GLStateGuard() {
    depthTest = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
    blend = glIsEnabled(GL_BLEND) == GL_TRUE;
    cullFace = glIsEnabled(GL_CULL_FACE) == GL_TRUE;
    programPointSize = glIsEnabled(GL_VERTEX_PROGRAM_POINT_SIZE) == GL_TRUE;
    GLboolean mask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    depthMask = mask;
    glGetIntegerv(GL_CULL_FACE_MODE, &cullFaceMode);
    // Colour and alpha factors are read separately because they can differ; the destructor sets
    // all four in one call.
    glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrcRGB);
    glGetIntegerv(GL_BLEND_DST_RGB, &blendDstRGB);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendSrcAlpha);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &blendDstAlpha);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
    glGetFloatv(GL_LINE_WIDTH, &lineWidth);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor);
}

// Runs when the pass's scope ends, on an early return too. The guard must therefore be created
// before the first state change and outlive the last draw.
GLStateGuard::~GLStateGuard() {
    const auto setEnabled = [](GLenum capability, bool enabled) {
        if (enabled) {
            glEnable(capability);
        } else {
            glDisable(capability);
        }
    };
    setEnabled(GL_DEPTH_TEST, depthTest);
    setEnabled(GL_BLEND, blend);
    setEnabled(GL_CULL_FACE, cullFace);
    setEnabled(GL_VERTEX_PROGRAM_POINT_SIZE, programPointSize);
    glDepthMask(depthMask);
    glCullFace(GLenum(cullFaceMode));
    glBlendFuncSeparate(GLenum(blendSrcRGB), GLenum(blendDstRGB), GLenum(blendSrcAlpha),
                        GLenum(blendDstAlpha));
    glActiveTexture(GLenum(activeTexture));
    glLineWidth(lineWidth);
    glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
}

}  // namespace FX
}  // namespace kx
