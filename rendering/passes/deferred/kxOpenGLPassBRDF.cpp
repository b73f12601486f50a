/*
 * Lights a deferred frame from the G-buffer and an environment cube map. begin() loads the cube
 * map into the shared context and describes two frame buffers once a G-buffer depth description
 * exists; later calls only resize them. run() then turns depth into positions, derives shader code
 * from the lighting sources, draws the ambient term and hands over to composeLighting(). The frame
 * buffers, lightingSources and frameBuffersBuilt carry the state between these steps, so run()
 * does nothing until a begin() has described the buffers.
 */
#include "rendering/passes/deferred/kxOpenGLPassBRDF.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "kxSceneGraph/kxIoManager.h"
#include "kxSceneGraph/kxMipMapImage.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/passes/deferred/kxDeferredShading.h"

namespace kx {

const kxRtti kxOpenGLPassBRDF::TYPE("kx.kxOpenGLPassBRDF", &kxOpenGLPassLightingComposer::TYPE);

namespace {

// 0x22 combines 0x02 and 0x20, and either bit is enough: flags of 0x20 give 0x20 & 0x22 = 0x20, a
// change, while flags of 0x01 give 0.
constexpr uint32_t kLightsChanged = 0x22u;  // scene-root change bits that invalidate light shaders

FBOColorDescriptor attachment(TextureMode mode, unsigned internal, unsigned external, unsigned type) {
    return FBOColorDescriptor(mode, true, TextureInternalFormat(internal), TextureExternalFormat(external),
                              TextureType(type), TextureMagFilter(GL_NEAREST), TextureMinFilter(GL_NEAREST),
                              0);
}

// Level 2 of face 3 ends in shiny_m02_c03.jpg. The 0 before the level is literal, not padding, so
// level 10 would give m010.
std::string faceFile(const std::string& folder, int level, int face) {
    return folder + "/shinyglass_e/shiny_m0" + std::to_string(level) + "_c0" + std::to_string(face) + ".jpg";
}

// Level 0 and the further levels of one face until the first that does not load; null without level 0.
kxMipMapImage* loadFace(const kxImageIOManager& images, const std::string& folder, int face) {
    kxMipMapImage* result = nullptr;
    for (int level = 0;; ++level) {
        const std::string path = faceFile(folder, level, face);
        // A missing level ends the chain without a message.
        if (!std::ifstream(path).good()) break;
        kxPointer<kxImage> image;
        if (!images.loadImage(image, path, nullptr, LoadImageOptions()) || !image ||
            image->GetData() == nullptr) {
            break;
        }
        if (level == 0) {
            // The smart pointer lets go of the loaded image at the end of this iteration, so level
            // 0 gets its own heap copy of the pixels.
            unsigned char* pixels = new unsigned char[image->GetByteSize()];
            std::memcpy(pixels, image->GetData(), image->GetByteSize());
            const std::string name = "Mipmap_shiny_m00_c0" + std::to_string(face);
            result = new kxMipMapImage(image->GetFormat(), image->GetWidth(), image->GetHeight(), pixels,
                                       name.c_str());
        } else {
            result->addMipMapImage(image.get());
        }
    }
    return result;
}

}  // namespace

// shadowSwitch starts on the pass's own flag, so run() can dereference it before any input is
// resolved. Only the address is taken here: ownShadowSwitch is declared later and gets its value
// afterwards.
kxOpenGLPassBRDF::kxOpenGLPassBRDF(const std::string& name, const std::string& folder, bool createPositions,
                                   const std::string& positionsName)
    : kxOpenGLPassLightingComposer(name),
      shadowSwitch(&ownShadowSwitch),
      brdfModel(new kxBRDFIlluminationModel()),
      environmentFolder(folder),
      positionsTextureName(positionsName),
      createPositionsTexture(createPositions) {
    // Context-wide state: cube map lookups near a face edge now filter across neighbouring faces,
    // which avoids seams at the small mip levels. The destructor does not switch it off.
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
}

kxOpenGLPassBRDF::~kxOpenGLPassBRDF() { delete brdfModel; }

void kxOpenGLPassBRDF::setInputs(const bool* shadow, const kxVisibleLights* lights,
                                 const FBODescriptor* gBuffer) {
    // Null falls back to the own flag because run() dereferences this pointer unchecked; null
    // lights and a null G-buffer are stored, since run() tests for them.
    shadowSwitch = shadow != nullptr ? shadow : &ownShadowSwitch;
    visibleLights = lights;
    gBufferDescriptor = gBuffer;
}

void kxOpenGLPassBRDF::inOutVariableResolution(kxPipelineCompileContext* context) {
    kxOpenGLPassLightingComposer::inOutVariableResolution(context);
    if (!kxPipeline::ResolveInputVariable("EnableShadowMap", "bool", &shadowSwitch, context, true)) {
        shadowSwitch = &ownShadowSwitch;
    }
    kxPipeline::ResolveInputVariable("VisibleLights", "kxVisibleLights", &visibleLights, context, false);
    kxPipeline::ResolveInputVariable("GBufferDescriptor", "kxFBODescriptor const*", &gBufferDescriptor,
                                     context, false);
}

std::string kxOpenGLPassBRDF::getStats() const { return kxOpenGLPassLightingComposer::getStats(); }

void kxOpenGLPassBRDF::end(bool flag, bool wait, bool check) {
    kxOpenGLPassLightingComposer::end(flag, wait, check);
}

kxPointer<kxCubeTexture> kxOpenGLPassBRDF::LoadEnvironmentCubeMap(const std::string& folder) {
    if (kxIoManager::msInstance == nullptr) return kxPointer<kxCubeTexture>();
    const kxImageIOManager& images = kxIoManager::msInstance->imageIOManager;
    // Slots 2 and 3 swap files: slot 2 takes the c03 images and slot 3 the c02 images.
    static const int kFaceOrder[kxCubeTexture::kFaceCount] = {0, 1, 3, 2, 4, 5};
    kxPointer<kxImage> faces[kxCubeTexture::kFaceCount];
    int levels = 0;
    for (int slot = 0; slot < kxCubeTexture::kFaceCount; ++slot) {
        kxMipMapImage* face = loadFace(images, folder, kFaceOrder[slot]);
        // One face without level 0 abandons the whole map; the faces loaded so far are released
        // with the array.
        if (face == nullptr) return kxPointer<kxCubeTexture>();
        faces[slot] = face;
        // Keeps the count of the shortest chain: faces with 7, 7, 5, 7, 7 and 7 give 5.
        levels = slot == 0 ? face->getMipMapCount() : std::min(levels, face->getMipMapCount());
    }
    kxPointer<kxCubeTexture> cube(new kxCubeTexture());
    cube->filter = kxTexture::LINEAR_LINEAR;
    cube->maxMipLevel = levels;
    for (int slot = 0; slot < kxCubeTexture::kFaceCount; ++slot) cube->setCubeImage(slot, faces[slot].get());
    return cube;
}

// The map is stored in the context, so a later begin() with the same context skips the files. A
// failed load leaves it null: run() skips the frame and the next begin() tries the files again.
void kxOpenGLPassBRDF::begin(bool) {
    kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr || context->scene == nullptr) return;
    if (!context->environmentMap) context->environmentMap = LoadEnvironmentCubeMap(environmentFolder);
    const int width = context->viewportSize[0], height = context->viewportSize[1];
    if (frameBuffersBuilt) {
        accumulationFBO->setDescriptorTextureSize(width, height);
        positionsFBO->setDescriptorTextureSize(width, height);
        return;
    }
    // The accumulation buffer shares the G-buffer's depth: nothing to describe without it.
    if (gBufferDescriptor == nullptr || gBufferDescriptor->getDepthDescriptor() == nullptr) return;
    frameBuffersBuilt = true;
    initLightingData(lightingSources);
    describeFrameBuffers(width, height);
}

void kxOpenGLPassBRDF::describeFrameBuffers(int width, int height) {
    const FBOColorDescriptor& gDepth = *gBufferDescriptor->getDepthDescriptor();
    FBODescriptor accumulation(width, height, TT_Texture2D);
    FBOColorDescriptor colour = attachment(TM_Dynamic, GL_RGBA16F, GL_RGBA, GL_FLOAT);
    colour.lockName = "OUT_TEXTURE";
    accumulation.editColorDescriptors().push_back(colour);
    FBOColorDescriptor depth =
        attachment(gDepth.mode, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8);
    // textureName makes the attachment use the existing texture of that name instead of allocating
    // one, so the format given above has to be that of the G-buffer's depth texture.
    depth.textureName = depth.lockName = gDepth.lockName;
    accumulation.setDepthDescriptor(depth);
    accumulationFBO->setDescriptor(accumulation);

    FBODescriptor positions(width, height, TT_Texture2D);
    FBOColorDescriptor position = attachment(TM_Static, GL_RGB32F, GL_RGB, GL_FLOAT);
    position.lockName = positionsTextureName;
    if (!createPositionsTexture) position.textureName = positionsTextureName;
    positions.editColorDescriptors().push_back(position);
    // Positions get a depth buffer of their own: the G-buffer depth is the input when they are
    // computed, and sampling a texture attached to the frame buffer being drawn is undefined in
    // OpenGL.
    positions.setDepthDescriptor(
        attachment(TM_Dynamic, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE));
    positionsFBO->setDescriptor(positions);
}

void kxOpenGLPassBRDF::initAmbiantPass() {
    kxShaderMgr* shaders = getCurrentContext() != nullptr ? getCurrentContext()->shaderManager : nullptr;
    if (ambientShader != nullptr || shaders == nullptr) return;
    // The lighting data's description is part of the key, so different descriptions get different
    // programs and an equal one reuses the cached program.
    const std::string key = "brdfAmbiantPass" + lightingDataHelper.getLightDataDescription();
    ambientShader = shaders->get(key);
    if (ambientShader == nullptr) {
        std::string defines;
        lightingDataHelper.addLightingDataShaderCommands(defines);
        ambientShader = shaders->createShader(key, "brdfAmbiantPass", defines, 0);
    }
}

// Gathers what run() and drawAmbient() later dereference without further tests. visibleLights is
// not among them, as run() replaces null with a default-constructed set.
bool kxOpenGLPassBRDF::frameUsable(const kxOpenGLPassRenderingContext* context) const {
    return context != nullptr && context->scene != nullptr && context->camera != nullptr &&
           context->shaderManager != nullptr && context->environmentMap && frameBuffersBuilt &&
           gBufferDescriptor != nullptr && gBufferDescriptor->getDepthDescriptor() != nullptr &&
           kxGLRenderer::GetGLRenderer() != nullptr && kxGLRenderer::GetTextureManager() != nullptr;
}

void kxOpenGLPassBRDF::run() {
    kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (!frameUsable(context)) return;
    kxGLRenderer* renderer = kxGLRenderer::GetGLRenderer();
    TextureManager* textures = kxGLRenderer::GetTextureManager();
    kxShaderMgr* shaders = context->shaderManager;
    positionsFBO->lockTextures();
    const FBOColorDescriptor& gDepth = *gBufferDescriptor->getDepthDescriptor();
    TextureDescriptor depthDescription;
    depthDescription.mode = gDepth.mode;
    depthDescription.width = context->viewportSize[0];
    depthDescription.height = context->viewportSize[1];
    depthDescription.target = TT_Texture2D;
    depthDescription.internalFormat = TextureInternalFormat(GL_DEPTH24_STENCIL8);
    depthDescription.externalFormat = TextureExternalFormat(GL_DEPTH_STENCIL);
    depthDescription.type = TextureType(GL_UNSIGNED_INT_24_8);
    depthDescription.magFilter = TextureMagFilter(GL_NEAREST);
    depthDescription.minFilter = TextureMinFilter(GL_NEAREST);
    depthDescription.contextSized = true;
    const TextureReference depth = textures->requestNamedTexture(gDepth.lockName, depthDescription);
    renderer->computeWorldPositions(context, positionsFBO, depth);
    deferred::releaseCurrent(shaders);
    // The full-screen quad must reach every pixel and must not overwrite the G-buffer depth, which
    // is attached to the accumulation buffer.
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    kxCubeTexture* environment = context->environmentMap.get();
    if (!environment->hasGPUData()) renderer->loadGPUData(environment, false);
    accumulationFBO->lockTextures();
    // Order matters: the sources are refreshed first, the shader code is derived from them next,
    // then outdated light shaders are dropped, and only after that is the ambient program
    // requested.
    fetchLightingDataTextures(lightingSources);
    const bool changed = lightingDataHelper.computeShaderCodeFromLightingData(lightingSources);
    if (changed || (context->scene->changeFlags & kLightsChanged) != 0) shaders->clearLightBasedShaders();
    if (changed || ambientShader == nullptr) initAmbiantPass();
    drawAmbient(context, environment);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    static const kxVisibleLights kNoLights;
    composeLighting(visibleLights != nullptr ? *visibleLights : kNoLights, *shadowSwitch, false, brdfModel,
                    false);
    accumulationFBO->releaseTextures();
    positionsFBO->releaseTextures();
}

// Expects depth writes off and both frame buffers locked, as run() arranges. Texture unit 0 holds
// the cube map, 1 the positions, 2 and up the lighting data inputs.
void kxOpenGLPassBRDF::drawAmbient(kxOpenGLPassRenderingContext* context, kxCubeTexture* environment) {
    kxShaderMgr* shaders = context->shaderManager;
    kxGLRenderer* renderer = kxGLRenderer::GetGLRenderer();
    if (!deferred::makeCurrentAndActive(shaders, ambientShader)) {
        // Without the ambient program the image starts from the clear colour.
        accumulationFBO->bindFBO(true, GL_COLOR_BUFFER_BIT);
        accumulationFBO->unbindFBO();
        return;
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, environment->getGLName());
    deferred::setInt(shaders, "CubeMap", 0);
    uint32_t unit = 1;
    const TextureReference positions = positionsFBO->getBoundTexture(0);
    glActiveTexture(GL_TEXTURE0 + unit);
    if (positions.isValid()) glBindTexture(positions.getDescriptor().target, positions.getTextureId());
    // Despite the uniform's name, this unit carries the computed positions, colour attachment 0 of
    // positionsFBO, not a depth texture.
    deferred::setInt(shaders, "DepthMap", int(unit));
    unit = 2;
    lightingDataHelper.enableLightingDataUniforms(*shaders, unit);
    const kxMipMapImage* first = DynamicCast<kxMipMapImage>(environment->getCubeImage(0));
    // Taken from face 0 alone: a count of 7 sends 6.0, and a first face that is not a
    // kxMipMapImage sends -1.0.
    deferred::setFloat(shaders, "MipNumber", float((first != nullptr ? first->getMipMapCount() : 0) - 1));
    // The matrix is passed on as a raw float array, so its layout is settled here by the
    // transpose; the named local keeps that array alive through the call.
    const Wm4::Matrix4<float> viewTransposed = context->camera->getViewMatrix().Transpose();
    deferred::setMat4(shaders, "ViewMatrix", static_cast<const float*>(viewTransposed));
    deferred::setVec3(shaders, "Ambiant", static_cast<const float*>(context->ambientColor));
    deferred::setFloat(shaders, "uBGAlpha", context->backgroundColor[3]);
    // Depth writes are off: only the colour is cleared, the shared G-buffer depth stays.
    accumulationFBO->bindFBO(true, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    renderer->drawFullScreenTextureQuad(context);
    accumulationFBO->unbindFBO();
    deferred::releaseCurrent(shaders);
    kxShader::BindOnly(0, GL_TEXTURE_CUBE_MAP, 0);
    // Back to the first lighting unit, so that disabling starts where enabling did.
    unit = 2;
    lightingDataHelper.disableLightingDataUniforms(unit);
    kxShader::BindOnly(1, GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
}

}  // namespace kx

kxBRDFIlluminationModel::~kxBRDFIlluminationModel() = default;

// #replace is not a GLSL directive, so this text must be expanded before it reaches the GLSL
// compiler. The newline after the define ends that directive.
std::string kxBRDFIlluminationModel::getIlluminationShaderCode() {
    return "#define ILLUMINATION_MODEL\n#replace(ILLUMINATION_TEMPLATE,#include "
           "\"DeferredShading/Light/BRDF/brdf.inc\") \n";
}

std::string kxBRDFIlluminationModel::getIlluminationModelName() { return "BRDF"; }
