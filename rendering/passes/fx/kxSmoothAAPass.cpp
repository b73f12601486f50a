/*
 * Smooths the edges of the 8-bit image in one draw. begin prepares the output, fetches the image
 * and finds or builds the shader variant for its layout; run hands these to FullScreenDraw, which
 * calls back into uploadParameters once the shader is active. A variant is looked up again only
 * when the layout changes or none is held.
 */
#include "rendering/passes/fx/kxSmoothAAPass.h"

#include "rendering/passes/fx/kxFXPassSupport.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace kx {
namespace FX {

const kxRtti SmoothAAPass::TYPE("kx.FX.SmoothAAPass", &kxOpenGLPass::TYPE);

namespace {

const char* const kBaseShader = "SmoothAA";

// Guards the default of 0, which gives 0.0 instead of a division by zero; 8 gives 0.125 and -4
// gives -0.25.
float Reciprocal(int32_t value) { return value != 0 ? 1.0f / float(value) : 0.0f; }

}  // namespace

SmoothAAPass::SmoothAAPass(const std::string& name)
    : kxOpenGLPass(name), helper(true), output(new FrameBufferObject(false)) {
    output->IncrementReferences();
    helper.sendTextureStorageSize(false);
    // The single source that begin fills as inputs[0].
    inputs.emplace_back();
    inputs.back().descriptors.emplace_back("OutTexture", "rgba");
}

SmoothAAPass::~SmoothAAPass() { output->DecrementReferences(); }

void SmoothAAPass::begin(bool flag) {
    kxOpenGLPass::begin(flag);
    kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr || context->shaderManager == nullptr) {
        return;
    }
    PrepareOutputFramebuffer(*output, *context, ImageFormat::RGBA8, "OUT_TEXTURE");
    FetchNamedInput(*context, "OUT_TEXTURE",
                    ImageDescriptor(ImageFormat::RGBA8, context->viewportSize[0], context->viewportSize[1]),
                    inputs[0]);
    // The helper is asked first so that it sees the sources in every frame. A null shader goes on
    // to the lookup even with an unchanged layout, which retries a failed build.
    if (!helper.computeShaderCodeFromLightingData(inputs) && shader != nullptr) {
        return;
    }
    const std::string key = kBaseShader + helper.getLightDataDescription();
    shader = context->shaderManager->get(key);
    if (shader == nullptr) {
        std::string defines;
        helper.addLightingDataShaderCommands(defines);
        shader = context->shaderManager->createShader(key, kBaseShader, defines, 0);
    }
}

void SmoothAAPass::run() {
    kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr || context->shaderManager == nullptr) {
        return;
    }
    // FullScreenDraw switches off depth testing and depth writes and leaves them off; this guard
    // puts them back.
    GLStateGuard state;
    FullScreenDraw(*context, shader, *output, helper, [this](unsigned& unit) { uploadParameters(unit); });
}

// Uses the context and its shader manager unchecked, relying on the tests in run, and needs the
// pass's shader to be current. unit is not advanced, so the image is bound from unit 0.
void SmoothAAPass::uploadParameters(unsigned&) {
    const kxOpenGLPassRenderingContext* context = getCurrentContext();
    const kxShaderMgr& manager = *context->shaderManager;
    SetUniform1f(manager, "rt_w", float(context->viewportSize[0]));
    SetUniform1f(manager, "rt_h", float(context->viewportSize[1]));
    SetUniform1f(manager, "FXAA_REDUCE_MUL", Reciprocal(directionReduce));
    SetUniform1f(manager, "FXAA_SUBPIX_SHIFT", Reciprocal(subPixelOffset));
}

}  // namespace FX
}  // namespace kx
