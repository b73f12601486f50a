/*
 * Combines the G-buffer depth with the occluder depth and IDs drawn by DrawLDOccluderPass, writing
 * a colour image and a new depth texture through one full-screen quad. begin() sets up the target
 * framebuffer from the G-buffer's depth descriptor and later only resizes it. run() fetches the
 * three input textures by lock name, binds them next to the visual state table and draws. Since
 * the inputs are found by name, the names and formats requested here must agree with those the
 * producing passes register.
 */
#include "jobrenderer/passes/MixDepthForOcclusionPass.h"

#include <GL/glew.h>

#include "kxSceneGraph/kxGenericPass.h"
#include "rendering/gpu/kxGPUTextureBuffer.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/passes/deferred/kxDeferredShading.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/passes/zqPassGLState.h"

namespace tq {
namespace solvers {

const kx::kxRtti MixDepthForOcclusionPass::TYPE("tq.solvers.MixDepthForOcclusionPass",
                                                &kx::kxOpenGLPass::TYPE);

namespace {

// Describes an input texture for a lookup by name. The size comes from contextSize, not from the
// viewportSize that begin() uses for the output framebuffer.
kx::TextureDescriptor expected(const kx::kxOpenGLPassRenderingContext& context, unsigned internal,
                               unsigned external, unsigned type) {
    kx::TextureDescriptor d;
    d.mode = kx::TM_Static;
    d.width = context.contextSize[0];
    d.height = context.contextSize[1];
    d.internalFormat = kx::TextureInternalFormat(internal);
    d.externalFormat = kx::TextureExternalFormat(external);
    d.type = kx::TextureType(type);
    d.magFilter = kx::TextureMagFilter(GL_NEAREST);
    d.minFilter = kx::TextureMinFilter(GL_NEAREST);
    d.contextSized = true;
    return d;
}

}  // namespace

MixDepthForOcclusionPass::MixDepthForOcclusionPass(bool dumps, zq::zqVisualStateTable* states)
    : kx::kxOpenGLPass("MixDepthForOcclusionPass"),
      dumpFrames(dumps),
      visualStates(states),
      frameBuffer(new kx::FrameBufferObject(false)) {
    frameBuffer->IncrementReferences();
}

MixDepthForOcclusionPass::~MixDepthForOcclusionPass() { frameBuffer->DecrementReferences(); }

void MixDepthForOcclusionPass::inOutVariableResolution(kx::kxPipelineCompileContext* context) {
    kx::kxOpenGLPass::inOutVariableResolution(context);
    kx::kxPipeline::ResolveInputVariable("GBufferDescriptor", "kxFBODescriptor const*", &gBufferDescriptor,
                                         context, false);
}

void MixDepthForOcclusionPass::begin(bool) {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr) return;
    const int width = context->viewportSize[0], height = context->viewportSize[1];
    // The depth descriptor is set last in the setup below, together with the colour one, so its
    // presence means the framebuffer is complete and needs only a new size.
    if (frameBuffer->getDescriptor().getDepthDescriptor() != nullptr) {
        frameBuffer->setDescriptorTextureSize(width, height);
        return;
    }
    // Nothing is marked as done here, so a G-buffer that is not ready yet simply delays setup to a
    // later begin().
    if (gBufferDescriptor == nullptr || gBufferDescriptor->getDepthDescriptor() == nullptr) return;
    kx::FBODescriptor descriptor(width, height, kx::TT_Texture2D);
    // When frames are dumped, the colour image becomes static and gets a lock name by which it can
    // be requested; otherwise it is dynamic and unnamed.
    kx::FBOColorDescriptor colour(dumpFrames ? kx::TM_Static : kx::TM_Dynamic, true,
                                  kx::TextureInternalFormat(GL_RGB8), kx::TextureExternalFormat(GL_RGB),
                                  kx::TextureType(GL_UNSIGNED_BYTE), kx::TextureMagFilter(GL_NEAREST),
                                  kx::TextureMinFilter(GL_NEAREST), 0);
    if (dumpFrames) colour.lockName = "GBUFFER_AND_LD_MIXED_DEBUG";
    descriptor.editColorDescriptors().push_back(colour);
    kx::FBOColorDescriptor depth = *gBufferDescriptor->getDepthDescriptor();
    // The G-buffer's texture name names no texture of this pass: the mix gets a depth texture of its own.
    depth.textureName.clear();
    depth.lockName = "GBUFFER_AND_LD_MIXED_DEPTH";
    descriptor.setDepthDescriptor(depth);
    frameBuffer->setDescriptor(descriptor);
}

void MixDepthForOcclusionPass::run() {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    kx::kxGLRenderer* renderer = kx::kxGLRenderer::GetGLRenderer();
    kx::TextureManager* textures = kx::kxGLRenderer::GetTextureManager();
    if (context == nullptr || renderer == nullptr || textures == nullptr ||
        context->shaderManager == nullptr || gBufferDescriptor == nullptr ||
        gBufferDescriptor->getDepthDescriptor() == nullptr ||
        frameBuffer->getDescriptor().getDepthDescriptor() == nullptr)
        return;
    const kx::FBOColorDescriptor& gDepth = *gBufferDescriptor->getDepthDescriptor();
    // The array holds the texture references until run() returns, which covers the draw that
    // samples them. Both depth requests use the G-buffer's formats because DrawLDOccluderPass
    // copies its depth descriptor from there.
    struct Input {
        const char* sampler;
        kx::TextureReference texture;
    } inputs[] = {
        {"uGBufferDepthMap",
         textures->requestNamedTexture(
             "GBUFFER_DEPTH", expected(*context, gDepth.internalFormat, gDepth.externalFormat, gDepth.type))},
        {"uLDDepthMap", textures->requestNamedTexture(
                            "LD_STATIC_OCCLUDER_DEPTH",
                            expected(*context, gDepth.internalFormat, gDepth.externalFormat, gDepth.type))},
        {"uLDIDMap", textures->requestNamedTexture("LD_STATIC_OCCLUDER_IDS",
                                                   expected(*context, GL_RGB16F, GL_RGB, GL_FLOAT))},
    };
    kx::kxShaderMgr* shaders = context->shaderManager;
    {
        zq::zqPassGLState state;
        // The test must be enabled even though GL_ALWAYS lets every fragment pass: OpenGL writes
        // no depth while the depth test is disabled, and depth is a main result of this pass.
        glEnable(GL_DEPTH_TEST);
        // The depth mask also governs glClear, so it has to be on before beginCapture() is given
        // the depth bit.
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_ALWAYS);
        frameBuffer->beginCapture(true, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The program is looked up once and then kept. While the lookup gives null, it is tried
        // again on each run, and the capture begins and ends without a quad being drawn.
        if (program == nullptr) program = shaders->get("slvMixLDAndHDDepth");
        if (program != nullptr && kx::deferred::makeCurrentAndActive(shaders, program)) {
            int unit = 0;
            if (visualStates != nullptr) {
                const kx::kxGPUTextureBuffer& table = visualStates->getGPUBuffer();
                kx::deferred::setVec2(shaders, "VSTSize", float(table.getGPUTexWidth()),
                                      float(table.getGPUTexHeight()));
                glActiveTexture(GL_TEXTURE0);
                glBindTexture(GL_TEXTURE_2D, table.getGPUTexId());
                kx::deferred::setInt(shaders, "VSTSampler", 0);
            }
            // Unit 0 stays reserved for the visual state table, even when there is none, so the
            // inputs start at 1.
            unit = 1;
            for (const Input& input : inputs) {
                // A missing input takes up no unit. If only uLDDepthMap is invalid,
                // uGBufferDepthMap gets unit 1 and uLDIDMap gets unit 2, and the sampler of the
                // missing one is not set.
                if (!input.texture.isValid()) continue;
                glActiveTexture(GLenum(GL_TEXTURE0 + unit));
                glBindTexture(input.texture.getDescriptor().target, input.texture.getTextureId());
                kx::deferred::setInt(shaders, input.sampler, unit);
                ++unit;
            }
            renderer->drawFullScreenTextureQuad(context);
            // After the loop, unit is one past the last unit used: with all three inputs valid it
            // is 4, so units 0 to 3 are unbound.
            for (int u = 0; u < unit; ++u) kx::kxShader::BindOnly(u, GL_TEXTURE_2D, 0);
        }
        frameBuffer->endCapture();
        kx::deferred::releaseCurrent(shaders);
    }
}

void MixDepthForOcclusionPass::end(bool flag, bool wait, bool check) {
    kx::kxOpenGLPass::end(flag, wait, check);
}

}  // namespace solvers
}  // namespace tq
