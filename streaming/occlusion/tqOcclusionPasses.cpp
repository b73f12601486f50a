/*
 * Hooks the occlusion manager into a render pipeline. While the pipeline compiles, each pass looks
 * up the manager by variable name and keeps the pointer; at run time it forwards one step of the
 * frame. The manager carries the state between the steps, so beginTests, the visibility tests and
 * endTests must follow in that order. Both test kinds share one run method and differ in the
 * values their constructors hand over.
 */
#include "streaming/occlusion/tqOcclusionPasses.h"

#include <GL/glew.h>

#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/textures/kxTextureManager.h"
#include "streaming/occlusion/tqOcclusionManager.h"

namespace tq {

const kx::kxRtti OcclusionResultsPass::TYPE("tq.OcclusionResultsPass", &kx::kxOpenGLPass::TYPE);
const kx::kxRtti OcclusionTestPass::TYPE("tq.OcclusionTestPass", &kx::kxOpenGLPass::TYPE);
const kx::kxRtti OcclusionOpaquePass::TYPE("tq.OcclusionOpaquePass", &OcclusionTestPass::TYPE);
const kx::kxRtti OcclusionGhostPass::TYPE("tq.OcclusionGhostPass", &OcclusionTestPass::TYPE);
const kx::kxRtti OcclusionDownloadPass::TYPE("tq.OcclusionDownloadPass", &kx::kxOpenGLPass::TYPE);

namespace {

const char* const kManager = "OcclusionManager";
const char* const kGBuffer = "GBufferDescriptor";
const char* const kGBufferType = "kxFBODescriptor const*";

}  // namespace

void OcclusionResultsPass::inOutVariableResolution(kx::kxPipelineCompileContext* context) {
    kx::kxPipeline::ResolveInputVariable(kManager, OcclusionManager::kTypeText, &mManager, context, false);
    // The output's address comes from the manager, so VisibleLights can be declared only once the
    // manager has been resolved.
    if (mManager != nullptr) {
        kx::kxPipeline::DeclareOutputVariable("VisibleLights", "kxVisibleLights",
                                              mManager->editVisibleLights(), context);
    }
    kx::kxPipeline::ResolveInputVariable(kGBuffer, kGBufferType, &mGBuffer, context, false);
}

void OcclusionResultsPass::run() {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    // The depth descriptor is dereferenced below, so its absence ends the pass just as a missing
    // manager does.
    if (context == nullptr || mManager == nullptr || mGBuffer == nullptr ||
        mGBuffer->getDepthDescriptor() == nullptr) {
        return;
    }
    mManager->beginTests(context, *mGBuffer->getDepthDescriptor());
}

void OcclusionTestPass::inOutVariableResolution(kx::kxPipelineCompileContext* context) {
    kx::kxPipeline::ResolveInputVariable(kManager, OcclusionManager::kTypeText, &mManager, context, false);
    kx::kxPipeline::ResolveInputVariable(kGBuffer, kGBufferType, &mGBuffer, context, false);
}

void OcclusionTestPass::run() {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    kx::TextureManager* textures = kx::kxGLRenderer::GetTextureManager();
    if (context == nullptr || textures == nullptr || mManager == nullptr || mGBuffer == nullptr) return;
    const kx::FBOColorDescriptor* depth = mGBuffer->getDepthDescriptor();
    if (depth == nullptr) return;
    // The lookup goes by name and description together, so these fields must repeat how the
    // G-buffer depth is made: static, context sized and nearest filtered, with the formats copied
    // from its descriptor. A depth layer made with other settings would not be found, and the
    // tests would be skipped.
    kx::TextureDescriptor expected;
    expected.mode = kx::TM_Static;
    expected.width = context->contextSize[0];
    expected.height = context->contextSize[1];
    expected.target = kx::TT_Texture2D;
    expected.internalFormat = depth->internalFormat;
    expected.externalFormat = depth->externalFormat;
    expected.type = depth->type;
    expected.magFilter = kx::TextureMagFilter(GL_NEAREST);
    expected.minFilter = kx::TextureMinFilter(GL_NEAREST);
    expected.mipLevels = 0;
    expected.contextSized = true;
    // A frame without the G-buffer's depth tests nothing rather than a stand-in texture.
    const kx::TextureReference texture = textures->tryRequestNamedTexture("GBUFFER_DEPTH", expected);
    if (!texture) return;
    mManager->testVisibility(mKind, mVisibleValue, mCutValue, texture, context);
}

void OcclusionDownloadPass::inOutVariableResolution(kx::kxPipelineCompileContext* context) {
    kx::kxPipeline::ResolveInputVariable(kManager, OcclusionManager::kTypeText, &mManager, context, false);
}

void OcclusionDownloadPass::run() {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    // No G-buffer is needed here, so a frame whose tests were skipped still reaches endTests.
    if (context == nullptr || mManager == nullptr) return;
    mManager->endTests(context);
}

}  // namespace tq
