/*
 * Clears the locked G-buffer textures, runs the sub-pipeline over them and locks its result under
 * the output name. Compiling the pipeline resolves two pointers, which run reads afresh each time,
 * so a changed G-buffer layout is picked up without compiling again. The pass's frame buffer
 * serves the clear alone; the previous binding is back before the sub-pipeline starts.
 */
#include "streaming/passes/tqRenderingMetaPass.h"

#include <GL/glew.h>

#include "kxSceneGraph/kxGenericPass.h"
#include "kxSystem/kxLogObject.h"
#include "rendering/kxGLRenderer.h"

namespace tq {

const kx::kxRtti RenderingMetaPass::TYPE("tq.RenderingMetaPass", &kx::kxOpenGLMetaPass::TYPE);

RenderingMetaPass::RenderingMetaPass(bool opaqueMode, const std::string& name)
    : kx::kxOpenGLMetaPass(name), frameBuffer(new kx::FrameBufferObject(false)), opaque(opaqueMode) {
    frameBuffer->IncrementReferences();
}

RenderingMetaPass::~RenderingMetaPass() { frameBuffer->DecrementReferences(); }

void RenderingMetaPass::inOutVariableResolution(kx::kxPipelineCompileContext* context) {
    // The single & is deliberate in effect: both lookups run even if the first fails, where &&
    // would leave the second pointer unresolved.
    const bool found = kx::kxPipeline::ResolveInputVariable("GBufferDescriptor", "kxFBODescriptor const*",
                                                            &gBufferDescriptor, context, false) &
                       kx::kxPipeline::ResolveInputVariable("GBufferDescriptorUpdate", "bool*",
                                                            &gBufferDescriptorUpdate, context, false);
    // Rearms the log, so inputs lost in a later compile are reported again.
    if (found) missingInputsLogged = false;
}

void RenderingMetaPass::run() {
    kx::TextureManager* textures = kx::kxGLRenderer::GetTextureManager();
    if (textures == nullptr || currentContext == nullptr) return;
    if (gBufferDescriptor == nullptr || gBufferDescriptorUpdate == nullptr) {
        if (!missingInputsLogged) {
            KX_LOG_CRITICAL(nullptr)
                << "RenderingMetaPass " << GetName()
                << ": no \"GBufferDescriptor\" or \"GBufferDescriptorUpdate\" in the pipeline, "
                   "nothing rendered";
            missingInputsLogged = true;
        }
        return;
    }
    // Rebuilds on a reported change, or on the first run, when no depth attachment has been set
    // yet.
    if (*gBufferDescriptorUpdate || frameBuffer->getDescriptor().getDepthDescriptor() == nullptr) {
        kx::FBODescriptor copy(*gBufferDescriptor);
        // Edits a copy, leaving the G-buffer's descriptor alone. Taking the lock name as texture
        // name makes the target attach the locked textures.
        for (kx::FBOColorDescriptor& colour : copy.editColorDescriptors())
            colour.textureName = colour.lockName;
        if (kx::FBOColorDescriptor* depth = copy.editDepthDescriptor()) depth->textureName = depth->lockName;
        frameBuffer->setDescriptor(copy);
    }
    frameBuffer->setDescriptorTextureSize(currentContext->viewportSize[0], currentContext->viewportSize[1]);

    GLfloat clearColour[4] = {0, 0, 0, 0};
    GLboolean depthMask = GL_TRUE;
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    GLint framebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    // glClear skips depth while the depth mask is off, so the mask is forced on and the saved
    // value put back afterwards.
    glDepthMask(GL_TRUE);
    frameBuffer->beginCapture(true, opaque ? GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT);
    frameBuffer->endCapture();
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(framebuffer));
    glDepthMask(depthMask);
    glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);

    if (kx::kxPipeline* pipeline = getSubPipeline()) pipeline->run(currentContext, false);

    kx::TextureDescriptor result;
    result.mode = kx::TM_Dynamic;
    result.width = currentContext->viewportSize[0];
    result.height = currentContext->viewportSize[1];
    result.target = kx::TT_Texture2D;
    result.internalFormat = kx::TextureInternalFormat(GL_RGBA16F);
    result.externalFormat = kx::TextureExternalFormat(GL_RGBA);
    result.type = kx::TextureType(GL_FLOAT);
    result.magFilter = kx::TextureMagFilter(GL_NEAREST);
    result.minFilter = kx::TextureMinFilter(GL_NEAREST);
    result.mipLevels = 0;
    result.contextSized = true;
    // Comes after the sub-pipeline, which has written "OUT_TEXTURE" by then; an invalid reference
    // leaves nothing locked.
    kx::TextureReference output = textures->requestNamedTexture("OUT_TEXTURE", result);
    if (output.isValid()) textures->lockTextureWithName(output, getOutputName());
}

}  // namespace tq
