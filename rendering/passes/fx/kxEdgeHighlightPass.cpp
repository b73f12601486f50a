/*
 * Draws an edge highlight over the full screen with a shader variant generated to suit its inputs.
 * begin prepares the output buffer, collects four input sources and finds or creates the variant
 * for the current mode; run then draws with it and calls back uploadParameters for the uniforms.
 * begin therefore has to come before run in a frame.
 */
#include "rendering/passes/fx/kxEdgeHighlightPass.h"

#include <GL/glew.h>

#include "kxSystem/kxLogObject.h"
#include "rendering/passes/fx/kxFXPassSupport.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace kx {
namespace FX {

const kxRtti EdgeHighlightPass::TYPE("kx.FX.EdgeHighlightPass", &kxOpenGLPass::TYPE);

namespace {

const char* const kBaseShader = "edgeHighlight";

LightingDataSource Source(const char* channel, const char* swizzle) {
    LightingDataSource source;
    source.descriptors.emplace_back(channel, swizzle);
    return source;
}

}  // namespace

// The order of the sources is fixed: begin fills them by index, 0 for the colour, 1 for the depth,
// 2 for the normal and 3 for the flags. A new source has to go at the end, or the indices there
// must change with it.
EdgeHighlightPass::EdgeHighlightPass(const std::string& name)
    : kxOpenGLPass(name), helper(true), output(new FrameBufferObject(false)) {
    output->IncrementReferences();
    helper.sendTextureStorageSize(false);
    inputs.push_back(Source("OutTexture", "rgba"));
    inputs.push_back(Source("ReconstructedDepth", "rgb"));
    inputs.push_back(Source("Normal", "rgb"));
    inputs.push_back(Source("Flags", "a"));
}

EdgeHighlightPass::~EdgeHighlightPass() { output->DecrementReferences(); }

// The returned text serves as a shader macro and as part of the shader key. The empty string for
// an unknown number is what setHighlightMode uses to detect an invalid mode.
std::string EdgeHighlightPass::ModeName(int32_t mode) {
    switch (mode) {
        case EH_BASIC:
            return "EH_BASIC";
        case EH_EDGE_AND_FLAT:
            return "EH_EDGE_AND_FLAT";
        default:
            return std::string();
    }
}

void EdgeHighlightPass::setHighlightMode(EdgeHighlightMode mode) {
    if (ModeName(mode).empty()) {
        KX_LOG_WARNING("gl") << "Fail to set the edge highlight mode of pass '" << GetName()
                             << "': " << int32_t(mode) << " is not a mode";
        return;
    }
    // Takes effect at the next begin, where the shader is chosen. A rejected value leaves the
    // previous mode in force.
    highlightMode = mode;
}

void EdgeHighlightPass::inOutVariableResolution(kxPipelineCompileContext* context) {
    kxOpenGLPass::inOutVariableResolution(context);
    kxPipeline::ResolveInputVariable("GBufferDescriptor", "kxFBODescriptor const*", &gBuffer, context, false);
}

void EdgeHighlightPass::begin(bool flag) {
    kxOpenGLPass::begin(flag);
    kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr || context->shaderManager == nullptr) {
        return;
    }
    PrepareOutputFramebuffer(*output, *context, ImageFormat::Float16, "OUT_TEXTURE");
    const int width = context->viewportSize[0];
    const int height = context->viewportSize[1];
    FetchNamedInput(*context, "OUT_TEXTURE", ImageDescriptor(ImageFormat::Float16, width, height), inputs[0]);
    FetchNamedInput(*context, "RECONSTRUCTED_DEPTH", ReconstructedDepthDescriptor(width, height), inputs[1]);
    // Both attachments are fetched or neither: without a G-buffer, or with fewer than two colour
    // targets, sources 2 and 3 stay as they are.
    if (gBuffer != nullptr && gBuffer->getColorDescriptors().size() >= 2) {
        FetchGBufferAttachment(*context, gBuffer->getColorDescriptors()[0], inputs[2]);
        FetchGBufferAttachment(*context, gBuffer->getColorDescriptors()[1], inputs[3]);
    }
    // The key carries the description of this frame's inputs, so that a change of layout never
    // reuses the variant generated for the previous one.
    const bool changed = helper.computeShaderCodeFromLightingData(inputs);
    const std::string mode = ModeName(highlightMode);
    // For the basic mode the key is "edgeHighlightEH_BASIC" followed by the input description, so
    // each mode has its own variant.
    const std::string key = kBaseShader + mode + helper.getLightDataDescription();
    shader = context->shaderManager->get(key);
    // A changed input layout forces a new variant even if the key is already known.
    if (changed || shader == nullptr) {
        std::string defines;
        helper.addLightingDataShaderCommands(defines);
        // Selects the mode inside the shared base shader, for example with "#define
        // EH_EDGE_AND_FLAT".
        defines += "#define " + mode + "\n";
        shader = context->shaderManager->createShader(key, kBaseShader, defines, 0);
    }
}

void EdgeHighlightPass::run() {
    kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr || context->shaderManager == nullptr) {
        return;
    }
    // A named local, so that its lifetime spans the whole draw.
    GLStateGuard state;
    FullScreenDraw(*context, shader, *output, helper, [this](unsigned& unit) { uploadParameters(unit); });
}

// Runs inside the draw started by run, which has already checked the context and the shader
// manager. It binds no textures of its own, so the unit counter stays untouched.
void EdgeHighlightPass::uploadParameters(unsigned&) {
    const kxOpenGLPassRenderingContext* context = getCurrentContext();
    const kxShaderMgr& manager = *context->shaderManager;
    const float width = float(context->viewportSize[0]);
    const float height = float(context->viewportSize[1]);
    // Fallback distances for a context without a camera; pixelViewSizeAtNear is not sent in that
    // case.
    float nearDistance = 1.0f;
    float farDistance = 2.0f;
    if (context->camera != nullptr) {
        float frustum[6];
        context->camera->GetFrustum(frustum);
        // Height of one pixel on the near plane in view units: vertical bounds of -0.5 and 0.5
        // over 1000 pixels give 0.001.
        SetUniform1f(manager, "pixelViewSizeAtNear", (frustum[3] - frustum[2]) / height);
        nearDistance = frustum[4];
        farDistance = frustum[5];
    }
    SetUniform2f(manager, "nearFar", nearDistance, farDistance);
    SetUniform2f(manager, "viewportInv", 1.0f / width, 1.0f / height);
    SetUniform1f(manager, "sceneUnit", sceneUnit);
    SetUniform1f(manager, "scale", scale);
    const float color[3] = {edgeColor[0], edgeColor[1], edgeColor[2]};
    SetUniform3f(manager, "edgeColor", color);
}

}  // namespace FX
}  // namespace kx
