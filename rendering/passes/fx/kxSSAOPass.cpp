/*
 * Darkens the image by an ambient occlusion term in two draws. begin sizes both framebuffers,
 * fetches the input textures and chooses the shader variants; run then draws the term into the
 * occlusion framebuffer and blends it with the image into the output. The two draws share the
 * occlusion texture, which run keeps locked from before the first until after the second. run
 * relies on the shaders and sources that begin left in the members, so begin has to come first in
 * each frame.
 */
#include "rendering/passes/fx/kxSSAOPass.h"

#include <GL/glew.h>

#include "rendering/kxGLRenderer.h"
#include "rendering/passes/fx/kxFXPassSupport.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace kx {
namespace FX {

const kxRtti SSAOPass::TYPE("kx.FX.SSAOPass", &kxOpenGLPass::TYPE);

namespace {

constexpr unsigned kCaptureMask = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;

// Describes the channel only; the texture name and size are filled in by each begin.
LightingDataSource Source(const char* channel, const char* swizzle) {
    LightingDataSource source;
    source.descriptors.emplace_back(channel, swizzle);
    return source;
}

}  // namespace

// occlusionInputs stays empty here. initLightingData is virtual, and a call from the constructor
// would not reach a derived class's override, so the first begin makes it.
SSAOPass::SSAOPass(const std::string& name, bool screenshot)
    : kxOpenGLPass(name),
      occlusionHelper(true),
      composeHelper(true),
      occlusion(new FrameBufferObject(false)),
      output(new FrameBufferObject(false)),
      screenshotMode(screenshot) {
    // The members are raw pointers, so the references are counted by hand; the destructor drops
    // both.
    occlusion->IncrementReferences();
    output->IncrementReferences();
    occlusionHelper.sendTextureStorageSize(true);
    composeHelper.sendTextureStorageSize(false);
    // begin writes to composeInputs[0] without a check, so this entry must exist from the start.
    composeInputs.push_back(Source("OutTexture", "rgba"));
}

SSAOPass::~SSAOPass() {
    occlusion->DecrementReferences();
    output->DecrementReferences();
}

// gBuffer points to a description this pass does not own. While it is null,
// fetchLightingDataTextures leaves the sources as they are.
void SSAOPass::inOutVariableResolution(kxPipelineCompileContext* context) {
    kxOpenGLPass::inOutVariableResolution(context);
    kxPipeline::ResolveInputVariable("GBufferDescriptor", "kxFBODescriptor const*", &gBuffer, context, false);
}

// The order is a contract with fetchLightingDataTextures, which fills the sources by index: 0
// normal, 1 instance id, 2 depth. An override of one has to keep step with the other. The entries
// are appended, so a second call would double them.
void SSAOPass::initLightingData(std::vector<LightingDataSource>& sources) {
    sources.push_back(Source("Normal", "rgb"));
    sources.push_back(Source("InstanceID", "rgb"));
    sources.push_back(Source("ReconstructedDepth", "rgb"));
}

void SSAOPass::fetchLightingDataTextures(std::vector<LightingDataSource>& sources) {
    const kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr || gBuffer == nullptr || gBuffer->getColorDescriptors().size() != 2 ||
        sources.size() < 3) {
        return;
    }
    FetchGBufferAttachment(*context, gBuffer->getColorDescriptors()[0], sources[0]);
    FetchGBufferAttachment(*context, gBuffer->getColorDescriptors()[1], sources[1]);
    FetchNamedInput(*context, "RECONSTRUCTED_DEPTH",
                    ReconstructedDepthDescriptor(context->viewportSize[0], context->viewportSize[1]),
                    sources[2]);
}

// The name under which a variant is registered is the base, the layout description and, for
// screenshots, a suffix, for example "SSAO" + layout + "ScreenshotMode". Everything that changes
// the defines must also change this key, or two different variants would share one shader.
kxShader* SSAOPass::getFXPassLightingBasedShader(const std::string& base,
                                                 const kxLightingDataHelper& helper) {
    kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr || context->shaderManager == nullptr) {
        return nullptr;
    }
    std::string key = base + helper.getLightDataDescription();
    if (screenshotMode) key += "ScreenshotMode";
    // A variant registered earlier, possibly by another pass, is reused without building it again.
    if (kxShader* found = context->shaderManager->get(key)) {
        return found;
    }
    std::string defines;
    helper.addLightingDataShaderCommands(defines);
    if (screenshotMode) defines += "#define SCREENSHOT_HD_MODE\n";
    return context->shaderManager->createShader(key, base, defines, 0);
}

void SSAOPass::begin(bool flag) {
    kxOpenGLPass::begin(flag);
    kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr || context->shaderManager == nullptr) {
        return;
    }
    if (!inputsInitialised) {
        initLightingData(occlusionInputs);
        inputsInitialised = true;
    }
    // The output's depth attachment answers for both framebuffers, because both get their
    // descriptions in the same branch below.
    if (output->getDescriptor().getDepthDescriptor() != nullptr) {
        output->setDescriptorTextureSize(context->viewportSize[0], context->viewportSize[1]);
        occlusion->setDescriptorTextureSize(context->viewportSize[0], context->viewportSize[1]);
    } else {
        PrepareOutputFramebuffer(*output, *context, ImageFormat::Float16, "OUT_TEXTURE");
        // The empty lock name keeps the term in a pooled texture, so it is not published under
        // "OUT_TEXTURE" beside the image.
        PrepareOutputFramebuffer(*occlusion, *context, ImageFormat::Float16, std::string());
    }
    fetchLightingDataTextures(occlusionInputs);
    // The image is requested here, before run opens the capture of an output that carries the same
    // lock name. The description is 16-bit float, so an image locked as RGBA8 would not match it.
    FetchNamedInput(*context, "OUT_TEXTURE",
                    ImageDescriptor(ImageFormat::Float16, context->viewportSize[0], context->viewportSize[1]),
                    composeInputs[0]);
    // The helper's call stands first so that it is made in every frame and follows the current
    // sources. The null test makes a variant that could not be built be tried again at the next
    // begin.
    if (occlusionHelper.computeShaderCodeFromLightingData(occlusionInputs) || occlusionShader == nullptr) {
        occlusionShader = getFXPassLightingBasedShader(occlusionBaseName, occlusionHelper);
    }
    // Both compose variants are kept ready, since composeDraw chooses between them at draw time.
    if (composeHelper.computeShaderCodeFromLightingData(composeInputs) ||
        incrementalComposeShader == nullptr || composeShader == nullptr) {
        incrementalComposeShader = getFXPassLightingBasedShader("composeSSAOIncr", composeHelper);
        composeShader = getFXPassLightingBasedShader("composeSSAO", composeHelper);
    }
}

void SSAOPass::run() {
    kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr || context->shaderManager == nullptr || kxGLRenderer::GetGLRenderer() == nullptr) {
        return;
    }
    // Covers both draws; neither of them restores the depth state itself.
    GLStateGuard state;
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    // The lock spans both draws because composeDraw reads the texture that occlusionDraw fills.
    // Released in between, it could go back to the pool and be lent out again.
    occlusion->lockTextures();
    occlusionDraw(*context);
    composeDraw(*context);
    occlusion->releaseTextures();
}

void SSAOPass::occlusionDraw(kxOpenGLPassRenderingContext& context) {
    if (!IsUsable(occlusionShader)) {
        return;
    }
    kxShaderMgr& manager = *context.shaderManager;
    unsigned unit = 0;
    ActivateShader(manager, occlusionShader);
    // Uses bindFBO rather than a capture: the textures are already locked by run and must stay so
    // after unbindFBO, whereas endCapture would give them back.
    occlusion->bindFBO(false, kCaptureMask);
    occlusionHelper.enableLightingDataUniforms(manager, unit);
    // The size of one pixel in texture coordinates: a viewport 1000 wide and 500 high gives 0.001
    // and 0.002.
    SetUniform2f(manager, "viewportInv", 1.0f / float(context.viewportSize[0]),
                 1.0f / float(context.viewportSize[1]));
    SetUniform1f(manager, "sample_rad", sampleRadius);
    SetUniform1f(manager, "intensity", intensity);
    SetUniform1f(manager, "scale", scale);
    SetUniform1f(manager, "bias", bias);
    SetUniform1f(manager, "sceneUnit", sceneUnit);
    kxGLRenderer::GetGLRenderer()->drawFullScreenTextureQuad(&context);
    // The inputs were bound from unit 0, so unbinding starts there again.
    unit = 0;
    occlusionHelper.disableLightingDataUniforms(unit);
    occlusion->unbindFBO();
    ReleaseShader(manager);
}

// Follows the same steps as FullScreenDraw, with the occlusion term as the pass's own texture on
// the first unit. Without a usable shader the output is cleared, not filled with the unchanged
// image.
void SSAOPass::composeDraw(kxOpenGLPassRenderingContext& context) {
    kxShader* shader = incrementalCompose ? incrementalComposeShader : composeShader;
    if (!IsUsable(shader)) {
        ClearOutput(*output);
        return;
    }
    kxShaderMgr& manager = *context.shaderManager;
    unsigned unit = 0;
    ActivateShader(manager, shader);
    output->beginCapture(false, kCaptureMask);
    // Turns percent into a fraction: 100 becomes 1.0 and 50 becomes 0.5.
    SetUniform1f(manager, "Opacity", float(opacity) * 0.01f);
    const TextureReference term = occlusion->getBoundTexture(0);
    // Unit 0 is set aside even when the term is not valid, so the image's unit does not depend on
    // it.
    const unsigned termUnit = unit++;
    if (term.isValid()) {
        glActiveTexture(GL_TEXTURE0 + termUnit);
        glBindTexture(GLenum(term.getDescriptor().target), term.getTextureId());
        SetUniform1i(manager, "SSAOMap", int(termUnit));
    }
    // own is 1 here, so the image is bound from unit 1; the loop frees unit 0 and the helper frees
    // its units from 1 on.
    const unsigned own = unit;
    composeHelper.enableLightingDataUniforms(manager, unit);
    kxGLRenderer::GetGLRenderer()->drawFullScreenTextureQuad(&context);
    for (unsigned i = 0; i < own; ++i) {
        kxShader::BindOnly(int(i), GL_TEXTURE_2D, 0);
    }
    unit = own;
    composeHelper.disableLightingDataUniforms(unit);
    output->endCapture();
    ReleaseShader(manager);
}

}  // namespace FX
}  // namespace kx
