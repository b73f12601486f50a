/*
 * Composes separately drawn annotations with the frame's colour, depth and identifiers by drawing
 * one full-screen quad. begin() sets up or resizes the target and names the textures the
 * annotation renderer is to fill; run() has them drawn, binds both sets of textures, draws the
 * quad into textures with NEW_ names and last hands these the frame's own names. The detour keeps
 * the blend from sampling a texture it is writing. begin() has to come before run() in a frame,
 * and both do nothing without a current context.
 */
#include "streaming/passes/tqAnnotationPass.h"

#include <GL/glew.h>

#include "kxSystem/kxSystemUtils.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"
#include "streaming/passes/tqAnnotationHighlight.h"
#include "streaming/passes/zqPassGLState.h"

namespace tq {

const kx::kxRtti AnnotationPass::TYPE("tq.AnnotationPass", &kx::kxOpenGLPass::TYPE);

namespace {

struct Format {
    unsigned internal, external, type, filter;
};
const Format kColor = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT, GL_LINEAR};
const Format kIds = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST};
const Format kDepth = {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, GL_NEAREST};
const Format kAnnotationColor = {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, GL_NEAREST};
const Format kAnnotationDepth = {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, GL_NEAREST};

// The lock name is how run() finds the attachment again after the capture, so the two spellings
// have to agree.
kx::FBOColorDescriptor Attachment(const Format& f, const char* lockName) {
    kx::FBOColorDescriptor d(kx::TM_Dynamic, true, kx::TextureInternalFormat(f.internal),
                             kx::TextureExternalFormat(f.external), kx::TextureType(f.type),
                             kx::TextureMagFilter(f.filter), kx::TextureMinFilter(f.filter), 0);
    d.lockName = lockName;
    return d;
}

// The lookups in run() use the same Format constants as the attachments, which keeps the request
// and the texture made for it in step.
kx::TextureDescriptor Description(const Format& f, const Wm4::Vector2<int>& size) {
    kx::TextureDescriptor d;
    d.mode = kx::TM_Dynamic;
    d.width = size[0];
    d.height = size[1];
    d.target = kx::TT_Texture2D;
    d.internalFormat = kx::TextureInternalFormat(f.internal);
    d.externalFormat = kx::TextureExternalFormat(f.external);
    d.type = kx::TextureType(f.type);
    d.magFilter = kx::TextureMagFilter(f.filter);
    d.minFilter = kx::TextureMinFilter(f.filter);
    d.mipLevels = 0;
    d.contextSized = true;
    return d;
}

}  // namespace

AnnotationPass::AnnotationPass(const std::string& name, kx::kxGLCadAnnotationRenderer& annotations, bool ids)
    : kx::kxOpenGLPass(name),
      renderer(annotations),
      frameBuffer(new kx::FrameBufferObject(false)),
      withIds(ids) {}

AnnotationPass::~AnnotationPass() = default;

Wm4::ColorRGB AnnotationPass::computeHighlightColor() const {
    return AnnotationHighlight::computeHighlightColor(timeStopped, allowPulse,
                                                      kx::kxSystemUtils::GetTimeBaseMs());
}

void AnnotationPass::inOutVariableResolution(kx::kxPipelineCompileContext* context) {
    kx::kxOpenGLPass::inOutVariableResolution(context);
    // Only the pointer is resolved here; its value is read each time a colour is computed, so a
    // later change shows without another resolution.
    kx::kxPipeline::ResolveInputVariable("AllowPulseHighlight", "bool*", &allowPulse, context, true);
}

void AnnotationPass::begin(bool) {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr) return;
    const Wm4::Vector2<int> size = context->viewportSize;
    // A depth descriptor is present only once the branch below has run, so it marks the set-up as
    // done; later frames change just the size.
    if (frameBuffer->getDescriptor().getDepthDescriptor() != nullptr) {
        frameBuffer->setDescriptorTextureSize(size[0], size[1]);
    } else {
        kx::FBODescriptor descriptor(size[0], size[1], kx::TT_Texture2D);
        descriptor.editColorDescriptors().push_back(Attachment(kColor, "NEW_OUT_TEXTURE"));
        // Identifiers become the second colour attachment, after the shaded colour at index 0.
        if (withIds)
            descriptor.editColorDescriptors().push_back(Attachment(kIds, "NEW_UNPACKED_INSTANCE_IDS"));
        descriptor.setDepthDescriptor(Attachment(kDepth, "NEW_DEPTH_COPY"));
        frameBuffer->setDescriptor(descriptor);
    }
    renderer.setTextureSources(colorSource, idSource, depthSource);
}

void AnnotationPass::run() {
    kx::TextureManager* textures = kx::kxGLRenderer::GetTextureManager();
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    kx::kxGLRenderer* gl = kx::kxGLRenderer::GetGLRenderer();
    if (textures == nullptr || context == nullptr || gl == nullptr || context->shaderManager == nullptr)
        return;
    const Wm4::Vector2<int> size = context->contextSize;
    bool rendered = false;
    renderer.renderAnnotations(context, rendered);
    if (!rendered) return;
    const kx::TextureReference colour =
        textures->requestNamedTexture("OUT_TEXTURE", Description(kColor, size));
    const kx::TextureReference depth = textures->requestNamedTexture("DEPTH_COPY", Description(kDepth, size));
    // Requested without withIds too, so a frame that lacks identifiers is left alone in both
    // modes.
    const kx::TextureReference ids =
        textures->requestNamedTexture("UNPACKED_INSTANCE_IDS", Description(kIds, size));
    if (!colour.isValid() || !depth.isValid() || !ids.isValid()) return;
    kx::kxShaderMgr& shaders = *context->shaderManager;
    // Looked up until found and then kept; a null result is tried again in the next frame.
    if (blendShader == nullptr)
        blendShader = shaders.get(withIds ? "annotationBlend" : "annotationBlendNoIds");
    if (blendShader == nullptr) return;

    zq::zqPassGLState state;
    glEnable(GL_DEPTH_TEST);
    // GL writes depth only while the depth test is enabled, so the test stays on and GL_ALWAYS
    // lets every fragment through.
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    zq::zqActivateProgram(shaders, blendShader);
    frameBuffer->beginCapture(false, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const kx::TextureReference annotationIds =
        textures->tryRequestNamedTexture(idSource.getName(), Description(kIds, size));
    const kx::TextureReference annotationColour =
        textures->tryRequestNamedTexture(colorSource.getName(), Description(kAnnotationColor, size));
    const kx::TextureReference annotationDepth =
        textures->tryRequestNamedTexture(depthSource.getName(), Description(kAnnotationDepth, size));
    // The index in this table is also the texture unit given to the sampler.
    const struct {
        const kx::TextureReference* texture;
        const char* sampler;
    } units[6] = {{&ids, "IDTexture"},
                  {&colour, "ColorTexture"},
                  {&depth, "DepthTexture"},
                  {&annotationIds, "AnnotationIDTexture"},
                  {&annotationColour, "AnnotationColorTexture"},
                  {&annotationDepth, "AnnotationDepthTexture"}};
    for (int unit = 0; unit < 6; ++unit) {
        // The first three were checked above, so only an annotation texture can be skipped here.
        if (!units[unit].texture->isValid()) continue;
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glBindTexture(GL_TEXTURE_2D, units[unit].texture->getTextureId());
        glUniform1i(blendShader->getUniformLocation(units[unit].sampler), unit);
    }
    const Wm4::ColorRGB pulse = computeHighlightColor();
    glUniform3f(blendShader->getUniformLocation("uPulseColor"), pulse[0], pulse[1], pulse[2]);
    gl->drawFullScreenTextureQuad(context);
    // Counts down so that unit 0 is the active one afterwards.
    for (int unit = 5; unit >= 0; --unit) {
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    for (const kx::TextureReference* given : {&annotationIds, &annotationColour, &annotationDepth}) {
        if (given->isValid()) textures->releaseTexture(*given);
    }
    frameBuffer->endCapture();
    zq::zqReleaseProgram(shaders);
    glDepthFunc(GL_LESS);

    // The renaming waits until the capture has ended and the old textures have been sampled; from
    // here a lookup of OUT_TEXTURE gets the composed image.
    textures->lockTextureWithName(textures->requestNamedTexture("NEW_OUT_TEXTURE", Description(kColor, size)),
                                  "OUT_TEXTURE");
    // Without identifiers nothing new was written for them, so UNPACKED_INSTANCE_IDS keeps its
    // texture.
    if (withIds) {
        textures->lockTextureWithName(
            textures->requestNamedTexture("NEW_UNPACKED_INSTANCE_IDS", Description(kIds, size)),
            "UNPACKED_INSTANCE_IDS");
    }
    textures->lockTextureWithName(textures->requestNamedTexture("NEW_DEPTH_COPY", Description(kDepth, size)),
                                  "DEPTH_COPY");
}

}  // namespace tq
