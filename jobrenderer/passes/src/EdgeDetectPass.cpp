/*
 * Runs a full-screen shader over the lit image and the G-buffer's ID layers and writes the result
 * to a framebuffer of its own. begin() does the preparation: it sizes the framebuffer, looks up
 * the input textures by lock name, stores their ids in the sources list and picks a shader program
 * that fits those sources. run() then binds the sources, sets the outline width and draws one
 * quad. It depends on the sources and program left by begin() and returns early if either is
 * absent.
 */
#include "jobrenderer/passes/EdgeDetectPass.h"

#include <GL/glew.h>

#include "kxSceneGraph/kxGenericPass.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/passes/deferred/kxDeferredShading.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace tq {
namespace solvers {

const kx::kxRtti EdgeDetectPass::TYPE("tq.solvers.EdgeDetectPass", &kx::kxOpenGLPass::TYPE);

namespace {

kx::FBOColorDescriptor attachment(unsigned internal, unsigned external, unsigned type) {
    return kx::FBOColorDescriptor(kx::TM_Dynamic, true, kx::TextureInternalFormat(internal),
                                  kx::TextureExternalFormat(external), kx::TextureType(type),
                                  kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0);
}

// Copies only the id and size out of the reference. An invalid texture gives id 0 and size 0x0, so
// a source never keeps the values of an earlier frame.
void keep(kx::LightingDataSource& source, const kx::TextureReference& texture) {
    source.textureId = texture.isValid() ? texture.getTextureId() : 0;
    source.width = uint32_t(texture.isValid() ? texture.getDescriptor().width : 0);
    source.height = uint32_t(texture.isValid() ? texture.getDescriptor().height : 0);
}

}  // namespace

EdgeDetectPass::EdgeDetectPass()
    : kx::kxOpenGLPass("EdgeDetectPass"), lightingData(true), frameBuffer(new kx::FrameBufferObject(false)) {
    lightingData.sendTextureStorageSize(true);
    frameBuffer->IncrementReferences();
}

EdgeDetectPass::~EdgeDetectPass() { frameBuffer->DecrementReferences(); }

void EdgeDetectPass::inOutVariableResolution(kx::kxPipelineCompileContext* context) {
    kx::kxOpenGLPass::inOutVariableResolution(context);
    kx::kxPipeline::ResolveInputVariable("GBufferDescriptor", "kxFBODescriptor const*", &gBufferDescriptor,
                                         context, false);
}

void EdgeDetectPass::begin(bool flag) {
    kx::kxOpenGLPass::begin(flag);
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    kx::TextureManager* textures = kx::kxGLRenderer::GetTextureManager();
    // Two colour layers are the minimum because layer 1 feeds the InstanceID source; with fewer,
    // begin() leaves framebuffer, sources and program as they are.
    if (context == nullptr || textures == nullptr || context->shaderManager == nullptr ||
        gBufferDescriptor == nullptr || gBufferDescriptor->getColorDescriptors().size() < 2)
        return;
    const int width = context->viewportSize[0], height = context->viewportSize[1];
    // A depth descriptor exists only after the else branch has run, so it tells first-time setup
    // from a plain resize.
    if (frameBuffer->getDescriptor().getDepthDescriptor() != nullptr) {
        frameBuffer->setDescriptorTextureSize(width, height);
    } else {
        kx::FBODescriptor descriptor(width, height, kx::TT_Texture2D);
        kx::FBOColorDescriptor colour = attachment(GL_RGBA16F, GL_RGBA, GL_FLOAT);
        colour.lockName = "OUT_TEXTURE";
        descriptor.editColorDescriptors().push_back(colour);
        descriptor.setDepthDescriptor(attachment(GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE));
        frameBuffer->setDescriptor(descriptor);
    }
    const auto& colours = gBufferDescriptor->getColorDescriptors();
    // The third G-buffer layer is optional. It adds the FeatureType source here and the matching
    // define when a program is created below.
    const bool withFeatures = colours.size() >= 3;
    if (sources.empty()) {
        sources.resize(withFeatures ? 3 : 2);
        sources[0].descriptors = {{"OutTexture", "rgba"}};
        sources[1].descriptors = {{"InstanceID", "rgb"}};
        if (withFeatures) sources[2].descriptors = {{"FeatureType", "b"}};
    }
    // These formats repeat those of the OUT_TEXTURE attachment in SolverBlinnPhongPass, which is
    // the image read here as source 0; keep the two in step.
    kx::TextureDescriptor lit;
    lit.mode = kx::TM_Dynamic;
    lit.width = width;
    lit.height = height;
    lit.internalFormat = kx::TextureInternalFormat(GL_RGBA16F);
    lit.externalFormat = kx::TextureExternalFormat(GL_RGBA);
    lit.type = kx::TextureType(GL_FLOAT);
    lit.magFilter = kx::TextureMagFilter(GL_NEAREST);
    lit.minFilter = kx::TextureMinFilter(GL_NEAREST);
    lit.contextSized = true;
    keep(sources[0], textures->requestNamedTexture("OUT_TEXTURE", lit));
    kx::TextureDescriptor layer;
    // Layer 0 serves only as the template for format and type; its own texture is not requested.
    // The same description is then used for the layers after it.
    colours[0].copyToTextureDescriptor(layer);
    layer.width = width;
    layer.height = height;
    layer.target = kx::TT_Texture2D;
    layer.mipLevels = 0;
    layer.contextSized = true;
    // Source 0 is the lit image, so source k lines up with G-buffer layer k from 1 on. With two
    // layers only k = 1 runs; with three, k = 1 and k = 2.
    for (size_t k = 1; k < sources.size() && k < colours.size(); ++k) {
        keep(sources[k], textures->requestNamedTexture(colours[k].lockName, layer));
    }
    const bool changed = lightingData.computeShaderCodeFromLightingData(sources);
    // The program is kept as long as the generated shader code would be the same, which spares the
    // name lookup on most frames.
    if (!changed && program != nullptr) return;
    kx::kxShaderMgr& shaders = *context->shaderManager;
    // The description of the sources is part of the name, so each variant is registered separately
    // and a variant built earlier is found again instead of being compiled anew.
    const std::string name = "slvEdgeDetect" + lightingData.getLightDataDescription();
    program = shaders.get(name);
    if (program != nullptr) return;
    std::string defines;
    lightingData.addLightingDataShaderCommands(defines);
    if (withFeatures) defines += "\n#define GBUFFER_EXTENDED_FOR_FEATURES";
    program = shaders.createShader(name, "slvEdgeDetect", defines, 0);
}

void EdgeDetectPass::run() {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    kx::kxGLRenderer* renderer = kx::kxGLRenderer::GetGLRenderer();
    if (context == nullptr || renderer == nullptr || context->shaderManager == nullptr || sources.empty())
        return;
    kx::kxShaderMgr* shaders = context->shaderManager;
    // Without its program the pass would draw with whatever program is current: it draws nothing.
    if (program == nullptr || !kx::deferred::makeCurrentAndActive(shaders, program)) return;
    // Capture starts only after the program check, so the early returns above have no framebuffer
    // to unbind.
    frameBuffer->beginCapture(true, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    uint32_t unit = 0;
    lightingData.enableLightingDataUniforms(*shaders, unit);
    kx::deferred::setFloat(shaders, "OutlineWidthPx", outlineWidth);
    renderer->drawFullScreenTextureQuad(context);
    // Disabling has to start from the same unit as enabling did, hence the reset to 0.
    unit = 0;
    lightingData.disableLightingDataUniforms(unit);
    glActiveTexture(GL_TEXTURE0);
    frameBuffer->endCapture();
    kx::deferred::releaseCurrent(shaders);
}

}  // namespace solvers
}  // namespace tq
