/*
 * Draws the pass's geometry into an offscreen framebuffer with an RGB16F colour texture and a
 * depth texture, whose lock names are the ones MixDepthForOcclusionPass requests from the texture
 * manager. begin() describes that framebuffer once the G-buffer has a depth descriptor to copy,
 * and afterwards only resizes it. run() relies on that setup and draws nothing until it has
 * succeeded.
 */
#include "jobrenderer/passes/DrawLDOccluderPass.h"

#include <GL/glew.h>

#include "kxSceneGraph/kxGenericPass.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "streaming/passes/zqPassGLState.h"

namespace tq {
namespace solvers {

const kx::kxRtti DrawLDOccluderPass::TYPE("tq.solvers.DrawLDOccluderPass",
                                          &zq::zqFillGBufferLowDefPass::TYPE);

DrawLDOccluderPass::DrawLDOccluderPass(const std::string& name, const zq::zqGeometryManager& geometries,
                                       const zq::zqVisualStateTable& states)
    : zq::zqFillGBufferLowDefPass(name, geometries, states, false, true),
      occluders(new kx::FrameBufferObject(false)) {
    // This reference belongs to the pass and is given back in the destructor; the two calls must
    // stay paired.
    occluders->IncrementReferences();
    baseShaderName = "slvLDOccluder";
}

DrawLDOccluderPass::~DrawLDOccluderPass() { occluders->DecrementReferences(); }

void DrawLDOccluderPass::inOutVariableResolution(kx::kxPipelineCompileContext* context) {
    // The low-definition pass's own inputs (its G-buffer) are not used.
    kx::kxOpenGLPass::inOutVariableResolution(context);
    kx::kxPipeline::ResolveInputVariable("GBufferDescriptor", "kxFBODescriptor const*", &gBufferDescriptor,
                                         context, false);
}

void DrawLDOccluderPass::begin(bool) {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr) return;
    const int width = context->viewportSize[0], height = context->viewportSize[1];
    // The depth descriptor doubles as the mark that setup is done. A later change of viewport from
    // 800x600 to 1024x768, say, takes this branch and does not rebuild the descriptor.
    if (occluders->getDescriptor().getDepthDescriptor() != nullptr) {
        occluders->setDescriptorTextureSize(width, height);
        return;
    }
    if (gBufferDescriptor == nullptr || gBufferDescriptor->getDepthDescriptor() == nullptr) return;
    kx::FBODescriptor descriptor(width, height, kx::TT_Texture2D);
    kx::FBOColorDescriptor ids(kx::TM_Static, true, kx::TextureInternalFormat(GL_RGB16F),
                               kx::TextureExternalFormat(GL_RGB), kx::TextureType(GL_FLOAT),
                               kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0);
    ids.lockName = "LD_STATIC_OCCLUDER_IDS";
    descriptor.editColorDescriptors().push_back(ids);
    // The copy carries over the G-buffer's depth formats, which MixDepthForOcclusionPass also uses
    // when it requests this texture by name.
    kx::FBOColorDescriptor depth = *gBufferDescriptor->getDepthDescriptor();
    depth.mode = kx::TM_Static;
    depth.lockName = "LD_STATIC_OCCLUDER_DEPTH";
    descriptor.setDepthDescriptor(depth);
    occluders->setDescriptor(descriptor);
}

void DrawLDOccluderPass::run() {
    if (getCurrentContext() == nullptr || occluders->getDescriptor().getDepthDescriptor() == nullptr) return;
    zq::zqPassGLState state;
    // Set before beginCapture(), which is given the clear bits, so that pixels no occluder covers
    // hold 0 in every channel.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    occluders->beginCapture(true, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawGeometricModel();
    occluders->endCapture();
}

}  // namespace solvers
}  // namespace tq
