/*
 * Shades the G-buffer in screen space with either a flat or a Blinn-Phong program and writes the
 * result to the texture named OUT_TEXTURE. begin() builds two framebuffers once, one for the
 * shaded output and one for world positions, and afterwards resizes them. Each run() first
 * rebuilds world positions from the G-buffer depth, then refreshes the texture ids in the sources
 * list, lets that list decide which program variant is needed, and draws a quad. The order
 * matters, since the program is generated from the sources and the quad samples the positions.
 */
#include "jobrenderer/passes/SolverBlinnPhongPass.h"

#include <GL/glew.h>

#include "jobrenderer/materials/MaterialManager.h"
#include "kxSceneGraph/kxGenericPass.h"
#include "kxSceneGraph/kxScene.h"
#include "rendering/gpu/kxGPUMaterialManager.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/passes/deferred/kxDeferredShading.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace tq {
namespace solvers {

const kx::kxRtti SolverBlinnPhongPass::TYPE("tq.solvers.SolverBlinnPhongPass", &kx::kxOpenGLPass::TYPE);

namespace {

// Scene change flags that invalidate the light-type based programs.
constexpr uint32_t kLightChangeFlags = 0x02u | 0x20u;

kx::FBOColorDescriptor attachment(kx::TextureMode mode, unsigned internal, unsigned external, unsigned type) {
    return kx::FBOColorDescriptor(mode, true, kx::TextureInternalFormat(internal),
                                  kx::TextureExternalFormat(external), kx::TextureType(type),
                                  kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0);
}

void dropReference(kx::FrameBufferObject* frameBuffer) {
    if (frameBuffer != nullptr) frameBuffer->DecrementReferences();
}

}  // namespace

SolverBlinnPhongPass::SolverBlinnPhongPass(const std::string& name, MaterialManager& materials,
                                           bool opaqueLayer)
    : kx::kxOpenGLPass(name),
      materialStateTable(materials.getMaterialStateTable()),
      opaque(opaqueLayer),
      lightingData(false),
      outputFrameBuffer(new kx::FrameBufferObject(false)),
      positionFrameBuffer(new kx::FrameBufferObject(false)) {
    // The pass owns one reference to each framebuffer from here until the destructor drops it.
    outputFrameBuffer->IncrementReferences();
    positionFrameBuffer->IncrementReferences();
}

SolverBlinnPhongPass::~SolverBlinnPhongPass() {
    dropReference(positionFrameBuffer);
    dropReference(outputFrameBuffer);
}

void SolverBlinnPhongPass::inOutVariableResolution(kx::kxPipelineCompileContext* context) {
    kx::kxOpenGLPass::inOutVariableResolution(context);
    kx::kxPipeline::ResolveInputVariable("GBufferDescriptor", "kxFBODescriptor const*", &gBufferDescriptor,
                                         context, false);
}

// Fixes which channels the shader reads from which texture. The order is relied on by
// updateLightingDataTextures(): 0 and 1 are G-buffer layers, 2 is the material buffer and 3 the
// material state table. The two parts of the material ID sit in the alpha channels of sources 0
// and 1, so both layers are needed to form it.
void SolverBlinnPhongPass::buildLightingDataSources() {
    sources.clear();
    sources.resize(4);
    sources[0].descriptors = {{"Normal", "rgb"}, {"MaterialIDLSB", "a"}};
    sources[1].descriptors = {{"InstanceID", "rgb"}, {"MaterialIDMSB", "a"}};
    sources[2].descriptors = {{"MaterialData", "rgba"}};
    sources[3].descriptors = {{"MaterialStateTable", "rgba"}};
}

void SolverBlinnPhongPass::begin(bool) {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr || context->scene == nullptr) return;
    const int width = context->viewportSize[0], height = context->viewportSize[1];
    if (initialised) {
        outputFrameBuffer->setDescriptorTextureSize(width, height);
        positionFrameBuffer->setDescriptorTextureSize(width, height);
        return;
    }
    if (gBufferDescriptor == nullptr || gBufferDescriptor->getDepthDescriptor() == nullptr) return;
    // Set only once the G-buffer depth is known to exist. Until then each begin() tries again, and
    // run() returns early because it tests this flag.
    initialised = true;
    buildLightingDataSources();

    kx::FBODescriptor output(width, height, kx::TT_Texture2D);
    kx::FBOColorDescriptor colour = attachment(kx::TM_Dynamic, GL_RGBA16F, GL_RGBA, GL_FLOAT);
    colour.lockName = "OUT_TEXTURE";
    output.editColorDescriptors().push_back(colour);
    kx::FBOColorDescriptor depth = *gBufferDescriptor->getDepthDescriptor();
    // Both names are set to the G-buffer depth's lock name, so the output refers to that depth
    // texture by name. MixDepthForOcclusionPass does the opposite and clears textureName to get a
    // texture of its own.
    depth.textureName = depth.lockName = gBufferDescriptor->getDepthDescriptor()->lockName;
    output.setDepthDescriptor(depth);
    outputFrameBuffer->setDescriptor(output);

    kx::FBODescriptor positions(width, height, kx::TT_Texture2D);
    // World positions are stored as full 32-bit floats, unlike the 16-bit colour output.
    kx::FBOColorDescriptor position = attachment(kx::TM_Static, GL_RGB32F, GL_RGB, GL_FLOAT);
    position.lockName = "RECONSTRUCTED_DEPTH";
    // Both kinds of layer use the same lock name, but only a non-opaque pass also sets textureName
    // to refer to the texture by that name.
    if (!opaque) position.textureName = "RECONSTRUCTED_DEPTH";
    positions.editColorDescriptors().push_back(position);
    positions.setDepthDescriptor(
        attachment(kx::TM_Dynamic, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE));
    positionFrameBuffer->setDescriptor(positions);
}

// Refreshes ids and sizes on every run, as the textures behind the names may have been replaced,
// for example after a resize. The channel layout from buildLightingDataSources() is left alone.
void SolverBlinnPhongPass::updateLightingDataTextures() {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    kx::TextureManager* textures = kx::kxGLRenderer::GetTextureManager();
    if (context == nullptr || textures == nullptr || gBufferDescriptor == nullptr || sources.size() != 4)
        return;
    const auto& colours = gBufferDescriptor->getColorDescriptors();
    // A G-buffer has two colour layers, or three with the optional feature layer that
    // EdgeDetectPass reads. With any other count the sources keep their previous ids.
    if ((colours.size() != 2 && colours.size() != 3) || gBufferDescriptor->getDepthDescriptor() == nullptr)
        return;
    kx::TextureDescriptor description;
    // Layer 0 provides the formats for both requests; only the lock name differs between them.
    colours[0].copyToTextureDescriptor(description);
    description.width = context->viewportSize[0];
    description.height = context->viewportSize[1];
    description.target = kx::TT_Texture2D;
    description.mipLevels = 0;
    description.contextSized = true;
    for (size_t k = 0; k < 2; ++k) {
        const kx::TextureReference texture = textures->requestNamedTexture(colours[k].lockName, description);
        // An invalid texture is recorded as id 0 with size 0x0, which replaces whatever the last
        // run stored.
        sources[k].textureId = texture.isValid() ? texture.getTextureId() : 0;
        sources[k].width = uint32_t(texture.isValid() ? texture.getDescriptor().width : 0);
        sources[k].height = uint32_t(texture.isValid() ? texture.getDescriptor().height : 0);
    }
    if (materialStateTable == nullptr) return;
    const kx::kxGPUMaterialManager* materials = materialStateTable->getMaterialManager();
    // The material manager can be absent while the state table exists; source 2 is then left
    // unchanged and source 3 is still filled.
    if (materials != nullptr) {
        const kx::kxGPUTextureBuffer& buffer = materials->getGPUTextureBuffer();
        sources[2].textureId = buffer.getGPUTexId();
        sources[2].width = buffer.getGPUTexWidth();
        sources[2].height = buffer.getGPUTexHeight();
    }
    const kx::kxGPUTextureBuffer& table = materialStateTable->getGPUBuffer();
    sources[3].textureId = table.getGPUTexId();
    sources[3].width = table.getGPUTexWidth();
    sources[3].height = table.getGPUTexHeight();
}

// Returns the program for the current shading mode. It uses the context and its shader manager
// unchecked, so it may be called only after run() has tested both. The argument tells whether the
// sources now call for different shader code.
kx::kxShader* SolverBlinnPhongPass::selectProgram(bool changed) {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    kx::kxShaderMgr& shaders = *context->shaderManager;
    // Finds or creates the variant of a parent shader for the current sources. The name joins
    // both, as in "SolverBlinnPhong_" followed by the description, so variants of the two parents
    // cannot collide.
    auto derive = [&](const std::string& parent) {
        const std::string name = parent + "_" + lightingData.getLightDataDescription();
        kx::kxShader* program = shaders.get(name);
        if (program == nullptr) {
            std::string defines;
            lightingData.addLightingDataShaderCommands(defines);
            program = shaders.createShader(name, parent, defines, 0);
        }
        return program;
    };
    // Flat shading returns before the light flags are looked at, so light changes matter only to
    // the Blinn-Phong branch.
    if (flatShading) {
        if (changed || flatProgram == nullptr) flatProgram = derive("SolverFlatShading");
        return flatProgram;
    }
    const bool lightsChanged =
        context->scene != nullptr && (context->scene->changeFlags & kLightChangeFlags) != 0;
    // Clearing comes before derive(), so that a lookup made because of changed sources searches
    // the manager after it has been cleared.
    if (lightsChanged || changed) shaders.clearLightBasedShaders();
    if (changed || blinnPhongProgram == nullptr) blinnPhongProgram = derive("SolverBlinnPhong");
    return blinnPhongProgram;
}

// Sends the sizes the shader needs to address the material textures. The values go to the current
// program, so this has to run after makeCurrentAndActive() and before the program is released.
void SolverBlinnPhongPass::uploadMaterialUniforms() {
    if (materialStateTable == nullptr) return;
    const kx::kxShaderMgr* shaders = getCurrentContext()->shaderManager;
    const kx::kxGPUMaterialManager* materials = materialStateTable->getMaterialManager();
    if (materials != nullptr) {
        const kx::kxGPUTextureBuffer& buffer = materials->getGPUTextureBuffer();
        kx::deferred::setVec2(shaders, "MaterialMapSize", float(buffer.getGPUTexWidth()),
                              float(buffer.getGPUTexHeight()));
        kx::deferred::setFloat(shaders, "MaterialPerRow", float(materials->getMaterialPerRow()));
        kx::deferred::setFloat(shaders, "PixelPerMaterial", float(materials->getMaterialPixelCount()));
    }
    kx::deferred::setVec2(shaders, "MaterialStateTableSize", float(materialStateTable->getWidth()),
                          float(materialStateTable->getHeight()));
}

void SolverBlinnPhongPass::run() {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    kx::kxGLRenderer* renderer = kx::kxGLRenderer::GetGLRenderer();
    kx::TextureManager* textures = kx::kxGLRenderer::GetTextureManager();
    if (context == nullptr || renderer == nullptr || textures == nullptr ||
        context->shaderManager == nullptr || !initialised || gBufferDescriptor == nullptr ||
        gBufferDescriptor->getDepthDescriptor() == nullptr)
        return;
    kx::kxShaderMgr* shaders = context->shaderManager;
    // The position textures are locked before anything writes to them and released at the very
    // end, since the shading quad still samples them.
    positionFrameBuffer->lockTextures();
    const kx::FBOColorDescriptor& gDepth = *gBufferDescriptor->getDepthDescriptor();
    kx::TextureDescriptor depthDescription;
    gDepth.copyToTextureDescriptor(depthDescription);
    depthDescription.mode = kx::TM_Static;
    // Depth is requested at contextSize, whereas the colour layers in updateLightingDataTextures()
    // are requested at viewportSize.
    depthDescription.width = context->contextSize[0];
    depthDescription.height = context->contextSize[1];
    depthDescription.target = kx::TT_Texture2D;
    depthDescription.magFilter = kx::TextureMagFilter(GL_NEAREST);
    depthDescription.minFilter = kx::TextureMinFilter(GL_NEAREST);
    depthDescription.mipLevels = 0;
    depthDescription.contextSized = true;
    const kx::TextureReference depth = textures->requestNamedTexture(gDepth.lockName, depthDescription);
    renderer->computeWorldPositions(context, positionFrameBuffer, depth);
    glDisable(GL_DEPTH_TEST);
    // OpenGL applies the depth mask to glClear as well as to drawing. The output's depth
    // attachment carries the G-buffer's depth name, and the mask is off when bindFBO() is given
    // the depth bit.
    glDepthMask(GL_FALSE);
    outputFrameBuffer->lockTextures();
    updateLightingDataTextures();
    // Must follow the texture update, because the answer is computed from the sources just filled
    // in.
    const bool changed = lightingData.computeShaderCodeFromLightingData(sources);
    kx::kxShader* program = selectProgram(changed);
    // Only the drawing depends on the program. If it cannot be made current, the depth state is
    // still set back and both framebuffers still release their textures.
    if (kx::deferred::makeCurrentAndActive(shaders, program)) {
        uint32_t unit = 0;
        const kx::TextureReference positions = positionFrameBuffer->getBoundTexture(0);
        // Unit 0 is kept for the positions even if they are invalid, so the lighting sources begin
        // at unit 1.
        unit = 1;
        if (positions.isValid()) {
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(positions.getDescriptor().target, positions.getTextureId());
            // Despite its name, this sampler receives the computed world positions and not the
            // depth texture.
            kx::deferred::setInt(shaders, "DepthMap", 0);
        }
        lightingData.enableLightingDataUniforms(*shaders, unit);
        uploadMaterialUniforms();
        outputFrameBuffer->bindFBO(true, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        renderer->drawFullScreenTextureQuad(context);
        outputFrameBuffer->unbindFBO();
        kx::deferred::releaseCurrent(shaders);
        // Enabling started at unit 1, so disabling must start there too; unit 0 is unbound
        // separately on the next line.
        unit = 1;
        lightingData.disableLightingDataUniforms(unit);
        kx::kxShader::BindOnly(0, GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
    }
    // Depth writes and the depth test are switched on whatever their state was before run(), so
    // later passes start with both enabled.
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    outputFrameBuffer->releaseTextures();
    positionFrameBuffer->releaseTextures();
}

}  // namespace solvers
}  // namespace tq
