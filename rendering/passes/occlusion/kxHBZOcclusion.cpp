/*
 * Builds a depth pyramid from a depth texture, draws one point per test item into a small result
 * texture and brings that texture back to the CPU through a pixel buffer. beginTests sizes and
 * clears the result target and locks the textures, testVisibility adds to it, endTest unlocks the
 * textures and starts the copy, and getResult maps the buffer. Programs come from the context's
 * shader manager and are cached by slot. The item capacity and the byte copy grow together and
 * never shrink, so an item number keeps its texel from frame to frame.
 */
#include "rendering/passes/occlusion/kxHBZOcclusion.h"

#include <GL/glew.h>

#include <cstring>

#include "kxSceneGraph/kxCutPlane.h"
#include "kxSceneGraph/kxRendererInterface.h"
#include "kxSceneGraph/kxScene.h"
#include "kxSystem/kxLogObject.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/kxPixelBufferObject.h"
#include "rendering/passes/occlusion/kxCutPlaneCollector.h"
#include "rendering/passes/occlusion/kxOcclusionTestData.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace kx {

namespace {
constexpr uint32_t kCutPlanesChanged = 0x4000u;  // scene-root change bit: the cut planes changed
// Indexes mShaders, so the order must match the entries there and a new slot needs a larger array.
enum Slot { kFirst, kMid, kLast, kBoxes, kBoxesCut, kBoxesCutGrouped, kLights };
const char* const kCullingTexture = "HBZ_CULLING";

// Nearest filtering keeps texels unmixed: a result texel holds the sums of one item and a pyramid
// texel holds depth bounds, and a blend of neighbours would be neither.
FBOColorDescriptor colour(bool contextSized, GLenum internal, GLenum external, GLenum type) {
    return FBOColorDescriptor(TM_Static, contextSized, TextureInternalFormat(internal),
                              TextureExternalFormat(external), TextureType(type),
                              TextureMagFilter(GL_NEAREST), TextureMinFilter(GL_NEAREST), 0);
}

FBOColorDescriptor depthAttachment() {
    return FBOColorDescriptor(TM_Dynamic, false, TextureInternalFormat(GL_DEPTH_COMPONENT24),
                              TextureExternalFormat(GL_DEPTH_COMPONENT), TextureType(GL_UNSIGNED_BYTE),
                              TextureMagFilter(GL_NEAREST), TextureMinFilter(GL_NEAREST), 0);
}

// glUniform calls write to the program in use, so the shader passed to these helpers must be the
// one last activated. A name the program does not have yields -1 and is skipped, which lets one
// set of values be sent to the box, cut-plane and light programs alike.
void uniform1i(const kxShader* shader, const std::string& name, int value) {
    const int location = shader->getUniformLocation(name);
    if (location != -1) glUniform1i(location, value);
}
void uniform1f(const kxShader* shader, const std::string& name, float value) {
    const int location = shader->getUniformLocation(name);
    if (location != -1) glUniform1f(location, value);
}
void uniform2f(const kxShader* shader, const std::string& name, float x, float y) {
    const int location = shader->getUniformLocation(name);
    if (location != -1) glUniform2f(location, x, y);
}
void uniform3f(const kxShader* shader, const std::string& name, const float* v) {
    const int location = shader->getUniformLocation(name);
    if (location != -1) glUniform3f(location, v[0], v[1], v[2]);
}
void uniformMatrix(const kxShader* shader, const std::string& name, const Wm4::Matrix4<float>& m) {
    const int location = shader->getUniformLocation(name);
    if (location != -1) glUniformMatrix4fv(location, 1, GL_FALSE, static_cast<const float*>(m));
}

void copyCamera(const kxCamera& source, kxCamera& target) {
    kxRttiInterface* slot = &target;
    source.Clone(slot);
}

// GL state the tests change, taken before and put back after.
struct SavedState {
    SavedState() {
        depthTest = glIsEnabled(GL_DEPTH_TEST);
        cullFace = glIsEnabled(GL_CULL_FACE);
        blend = glIsEnabled(GL_BLEND);
        glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrcRgb);
        glGetIntegerv(GL_BLEND_DST_RGB, &blendDstRgb);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendSrcAlpha);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &blendDstAlpha);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &equationRgb);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &equationAlpha);
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
        scissor = glIsEnabled(GL_SCISSOR_TEST);
        glGetFloatv(GL_POINT_SIZE, &pointSize);
        glGetBooleanv(GL_COLOR_WRITEMASK, colourMask);
        glGetIntegerv(GL_VIEWPORT, viewport);
        // The pyramid occupies units 0 to 7 during the tests, so the 2D binding of each is kept. A
        // binding can only be queried for the active unit, hence the switching.
        for (int unit = 0; unit < kxHBZOcclusion::kLevels; ++unit) {
            glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &textures[unit]);
        }
        glActiveTexture(GLenum(activeTexture));
    }
    void restore(kxGLRenderer* renderer) const {
        renderer->setGlViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        glColorMask(colourMask[0], colourMask[1], colourMask[2], colourMask[3]);
        glPointSize(pointSize);
        scissor ? glEnable(GL_SCISSOR_TEST) : glDisable(GL_SCISSOR_TEST);
        for (int unit = 0; unit < kxHBZOcclusion::kLevels; ++unit) {
            glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            glBindTexture(GL_TEXTURE_2D, GLuint(textures[unit]));
        }
        // The loop leaves unit 7 active, so the caller's unit is selected after it.
        glActiveTexture(GLenum(activeTexture));
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(framebuffer));
        glBlendFuncSeparate(GLenum(blendSrcRgb), GLenum(blendDstRgb), GLenum(blendSrcAlpha),
                            GLenum(blendDstAlpha));
        glBlendEquationSeparate(GLenum(equationRgb), GLenum(equationAlpha));
        blend ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
        cullFace ? glEnable(GL_CULL_FACE) : glDisable(GL_CULL_FACE);
        depthTest ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
    }
    GLboolean depthTest, cullFace, blend, scissor;
    GLboolean colourMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    GLfloat pointSize = 1.0f;
    GLint viewport[4] = {};
    GLint blendSrcRgb = GL_ONE, blendDstRgb = GL_ZERO, blendSrcAlpha = GL_ONE, blendDstAlpha = GL_ZERO;
    GLint equationRgb = GL_FUNC_ADD, equationAlpha = GL_FUNC_ADD;
    GLint framebuffer = 0, activeTexture = GL_TEXTURE0;
    GLint textures[kxHBZOcclusion::kLevels] = {};
};

void drawPoints(kxGLRenderer* renderer, const kxPointer<kxVertexBuffer>& buffer, size_t count) {
    if (!buffer || count == 0) return;
    renderer->loadGPUData(buffer.get(), true);
    renderer->enableVBuffer(buffer.get());
    glDrawArrays(GL_POINTS, 0, GLsizei(count));
    renderer->disableVBuffer(buffer.get());
}
}  // namespace

kxHBZOcclusion::kxHBZOcclusion() {
    int width = 512, height = 256;
    // Halving from 512 x 256 gives 256 x 128 for level 1 and 4 x 2 for level 7 with no odd size on
    // the way, so each texel covers exactly two by two texels of its parent.
    for (int i = 0; i < kLevels; ++i) {
        Level& level = mLevels[i];
        level.width = width;
        level.height = height;
        level.pixel[0] = 1.0f / float(width);
        level.pixel[1] = 1.0f / float(height);
        level.halfPixel[0] = 0.5f / float(width);
        level.halfPixel[1] = 0.5f / float(height);
        mSamplerNames[i] = "uDepthPyramid" + std::to_string(i);
        FBODescriptor description(width, height, TT_Texture2D);
        FBOColorDescriptor texture = colour(false, GL_RG32F, GL_RG, GL_FLOAT);
        texture.lockName = "HBZ_" + std::to_string(i);
        description.editColorDescriptors().push_back(texture);
        description.setDepthDescriptor(depthAttachment());
        mPyramid[i] = new FrameBufferObject(false);
        mPyramid[i]->setDescriptor(description);
        width /= 2;
        height /= 2;
    }
    for (int k = 0; k < 6; ++k) {
        mPlaneNormalNames[k] = "Planes[" + std::to_string(k) + "].Normal";
        mPlaneConstantNames[k] = "Planes[" + std::to_string(k) + "].Constant";
    }
    FBODescriptor description(int(kResultWidth), int(mResultHeight), TT_Texture2D);
    // Format, size and flag are repeated in endTest, which asks for this texture by name; the two
    // descriptions have to change together.
    FBOColorDescriptor texture = colour(true, GL_RG8, GL_RG, GL_UNSIGNED_BYTE);
    texture.lockName = kCullingTexture;
    description.editColorDescriptors().push_back(texture);
    description.setDepthDescriptor(depthAttachment());
    mResultTarget = new FrameBufferObject(true);
    mResultTarget->setDescriptor(description);
    mResultTarget->setClearColor(Wm4::ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f));
}

kxHBZOcclusion::~kxHBZOcclusion() = default;

// beginTests calls into every registered set, so a set must be unregistered before it is
// destroyed. Null is ignored.
void kxHBZOcclusion::registerHBZTestData(kxHBZTestData* data) {
    if (data != nullptr) mRegistered.insert(data);
}

void kxHBZOcclusion::unregisterHBZTestData(kxHBZTestData* data) { mRegistered.erase(data); }

// Refreshes the registered sets, grows the result storage to the largest of them, takes the
// frustum and clears the result target. The clear happens here and not in testVisibility, so that
// several calls can add up in the same texture.
void kxHBZOcclusion::beginTests(kxOpenGLPassRenderingContext* context) {
    mDiscard = false;
    uint32_t largest = 0;
    for (kxHBZTestData* data : mRegistered) {
        // Updated before the set is asked about discarding, which depends on whether a buffer was
        // rebuilt. The update runs for every set, even once mDiscard is true.
        data->updateVertexBuffer();
        largest = std::max(largest, data->getBaseData().getMaxTotalItems());
        if (!mDiscard) mDiscard = data->discardResults();
    }
    if (largest > mMaxItems) {
        mMaxItems = largest;
        // One row more than the whole division gives: 1000 items take 1000 / 256 + 1 = 4 rows, and
        // 1024 items take 5, of which the last stays empty.
        mResultHeight = mMaxItems / kResultWidth + 1;
        // Items keep their texels when rows are added: the last copy stays valid for them.
        mResult.resize(size_t(mMaxItems) * 2, 0);
    }
    // The frustum planes come from this camera, while testVisibility takes its matrices from its
    // own context, so both calls need the same camera.
    mCuller.SetCamera(context != nullptr ? context->camera : nullptr);
    for (kxPointer<FrameBufferObject>& level : mPyramid) level->lockTextures();
    mResultTarget->setDescriptorTextureSize(int(kResultWidth), int(mResultHeight));
    mResultTarget->lockTextures();
    GLint framebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    mResultTarget->bindFBO(true, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    mResultTarget->unbindFBO();
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(framebuffer));
}

// Selects and activates the program of a slot, looking it up by name on first use and again on
// each call while the lookup fails. Null tells the caller not to set uniforms: either there is no
// shader manager, or its current program is not the one asked for, as with the default shader.
kxShader* kxHBZOcclusion::useShader(kxOpenGLPassRenderingContext* context, int slot, const char* name) {
    kxShaderMgr* shaders = context->shaderManager;
    if (shaders == nullptr) return nullptr;
    if (mShaders[slot] == nullptr) mShaders[slot] = shaders->get(name);
    if (mShaders[slot] == nullptr) {
        shaders->use(name);  // logs the missing name, selects the default shader
    } else {
        shaders->use(mShaders[slot]);
    }
    // The program used before is released before the new one is activated, and forgotten so that
    // it is not released again.
    if (shaders->getPrevious() != nullptr) {
        kxShader::release();
        shaders->forgetPrevious();
    }
    kxShader* current = shaders->getCurrent();
    if (current != nullptr) current->activate();
    return current != nullptr && current == mShaders[slot] ? current : nullptr;
}

// Creates the program with its defines before useShader can look for the name in the catalog. Once
// the slot is filled both steps reuse it; if creation fails, useShader still tries the name.
kxShader* kxHBZOcclusion::useVariant(kxOpenGLPassRenderingContext* context, int slot, const char* name,
                                     const char* defines) {
    kxShaderMgr* shaders = context->shaderManager;
    if (shaders != nullptr && mShaders[slot] == nullptr)
        mShaders[slot] = shaders->createShader(name, "OcclusionCulling", defines, 0);
    return useShader(context, slot, name);
}

// Level 0 is reduced from the depth texture and each further level from the one before it, so the
// levels must be drawn in rising order. The quads rely on testVisibility having switched off
// blending, depth test and scissor. The viewport is left at the context's size, not at what it was
// on entry.
void kxHBZOcclusion::buildPyramid(const TextureReference& depth, kxOpenGLPassRenderingContext* context) {
    kxGLRenderer* renderer = kxGLRenderer::GetGLRenderer();
    const float source[2] = {float(context->viewportSize[0]), float(context->viewportSize[1])};
    if (kxShader* shader = useShader(context, kFirst, "HbzFirstLevel")) {
        if (depth.isValid()) {
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GLenum(depth.getDescriptor().target), depth.getTextureId());
            uniform1i(shader, "uDepthMap", 0);
        }
        uniform2f(shader, "uViewportSrc", source[0], source[1]);
        uniform2f(shader, "uViewportSrcHalfNormalizePixelSize", 0.5f / source[0], 0.5f / source[1]);
        uniform2f(shader, "uViewportSrcNormalizePixelSize", 1.0f / source[0], 1.0f / source[1]);
        uniform2f(shader, "uViewportDstHalfNormalizePixelSize", mLevels[0].halfPixel[0],
                  mLevels[0].halfPixel[1]);
    }
    mPyramid[0]->bindFBO(false, 0);
    renderer->setGlViewport(0, 0, mLevels[0].width, mLevels[0].height);
    renderer->drawFullScreenTextureQuad(context);
    mPyramid[0]->unbindFBO();
    for (int i = 1; i < kLevels; ++i) {
        const bool last = i == kLevels - 1;
        // Levels 1 to 6 share one program; level 7 has its own, which also takes the parent's full
        // pixel size.
        kxShader* shader =
            last ? useShader(context, kLast, "HbzLastLevel") : useShader(context, kMid, "HbzMidLevels");
        const Level& parent = mLevels[i - 1];
        if (shader != nullptr) {
            if (last) uniform2f(shader, "uParentLevelNormalizedPixelSize", parent.pixel[0], parent.pixel[1]);
            uniform2f(shader, "uParentLevelNormalizedHalfPixelSize", parent.halfPixel[0],
                      parent.halfPixel[1]);
            const TextureReference texture = mPyramid[i - 1]->getBoundTexture(0);
            if (texture.isValid()) {
                kxShader::BindOnly(0, GL_TEXTURE_2D, int(texture.getTextureId()));
                uniform1i(shader, "uParentLevel", 0);
            }
        }
        mPyramid[i]->bindFBO(false, 0);
        renderer->setGlViewport(0, 0, mLevels[i].width, mLevels[i].height);
        renderer->drawFullScreenTextureQuad(context);
        mPyramid[i]->unbindFBO();
    }
    renderer->setGlViewport(0, 0, context->viewportSize[0], context->viewportSize[1]);
}

void kxHBZOcclusion::sendCommonUniforms(kxShader* shader, kxOpenGLPassRenderingContext* context) const {
    if (shader == nullptr) return;
    // Sampler k reads unit k, the unit to which testVisibility binds pyramid level k.
    for (int k = 0; k < kLevels; ++k) uniform1i(shader, mSamplerNames[k], k);
    if (context->camera != nullptr)
        uniformMatrix(shader, "TransMatrix", context->camera->getViewProjectionMatrix());
    // This is the size of level 0 and has to follow the constructor's first width and height.
    uniform2f(shader, "viewport", 512.0f, 256.0f);
    for (int k = 0; k < 6; ++k) {
        const float* plane = mCuller.GetPlane(k);
        uniform3f(shader, mPlaneNormalNames[k], plane);
        uniform1f(shader, mPlaneConstantNames[k], plane[3]);
    }
}

void kxHBZOcclusion::sendEntryUniforms(kxShader* shader, const DataToTest& entry) const {
    if (shader == nullptr) return;
    // The height of one result row in clip space, which spans 2: with 4 rows it is 0.5.
    uniform1f(shader, "uYOffset", 2.0f / float(mResultHeight));
    // The target stores bytes, so dividing by 255 makes the stored byte equal the value given: 1
    // is stored as 1 and 255 as 255. Sums saturate at 255, so values meant to be told apart after
    // several tests, such as 1, 2 and 4, must stay within that total.
    uniform1f(shader, "uVisibleOutputValue", float(entry.visibleOutputValue) / 255.0f);
    uniform1f(shader, "uCutOutputValue", float(entry.cutOutputValue) / 255.0f);
}

void kxHBZOcclusion::testVisibility(int visibleValue, int cutValue, kxHBZTestData* data,
                                    const TextureReference& depth, kxOpenGLPassRenderingContext* context) {
    testVisibility(std::vector<DataToTest>{DataToTest{visibleValue, cutValue, data}}, depth, context);
}

// Adds one test per entry to the result texture, all against the same pyramid. The textures are
// locked only between beginTests and endTest, so calls belong there. Without a context, a GL
// renderer or a shader manager nothing is drawn.
void kxHBZOcclusion::testVisibility(const std::vector<DataToTest>& entries, const TextureReference& depth,
                                    kxOpenGLPassRenderingContext* context) {
    if (context == nullptr) return;
    // The list is kept until the change bit is seen again. It is refreshed before the renderer
    // check, so that a call that draws nothing still takes up the change.
    if (context->scene != nullptr && (context->scene->changeFlags & kCutPlanesChanged) != 0) {
        kxCutPlaneCollector collector;
        collectCutPlanes(context->scene, collector);
        mCutPlanes.swap(collector.planes);
    }
    kxGLRenderer* renderer = dynamic_cast<kxGLRenderer*>(kxRendererInterface::GetHardwareRenderer());
    if (renderer == nullptr || context->shaderManager == nullptr) return;
    const SavedState saved;
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPointSize(1.0f);  // one texel per item
    buildPyramid(depth, context);

    // This has to follow buildPyramid, which uses unit 0 for the source of each level. A level
    // without a texture gets 0, which clears its unit.
    for (int k = 0; k < kLevels; ++k) {
        const TextureReference texture = mPyramid[k]->getBoundTexture(0);
        kxShader::BindOnly(k, GL_TEXTURE_2D, texture.isValid() ? int(texture.getTextureId()) : 0);
    }
    // Bound without a clear and blended one to one, so each test adds to what earlier entries and
    // calls left in the texel: tests worth 1 and 2 that both see a box leave 3.
    mResultTarget->bindFBO(false, 0);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glBlendEquation(GL_FUNC_ADD);

    // Counted on each call, so a plane switched on or off takes effect without the list being
    // collected again. One enabled plane with a group id other than 0 is enough to choose the
    // grouped program.
    int enabled = 0;
    bool grouped = false;
    for (const kxCutPlane* plane : mCutPlanes) {
        if (plane == nullptr || !plane->isCutPlaneEnabled()) continue;
        ++enabled;
        grouped = grouped || plane->getCutPlaneGroupId() != 0;
    }
    // The box program is taken again for every entry: the light program of an entry's lights must
    // not test the next entry's boxes.
    auto selectBoxProgram = [&]() -> kxShader* {
        kxShader* shader = nullptr;
        if (enabled == 0) {
            shader = useShader(context, kBoxes, "OcclusionCulling");
        } else {
            shader =
                grouped ? useVariant(context, kBoxesCutGrouped, "OcclusionCullingCutPlanesGrouped",
                                     "#define CUT_PLANES\n#define CUT_PLANES_GROUPED\n")
                        : useVariant(context, kBoxesCut, "OcclusionCullingCutPlanes", "#define CUT_PLANES\n");
            if (shader != nullptr)
                renderer->sendCutPlaneUniforms(context->shaderManager, mCutPlanes, grouped);
        }
        sendCommonUniforms(shader, context);
        mLastBoxShader = shader;
        return shader;
    };
    size_t withoutData = 0;
    for (const DataToTest& entry : entries) {
        if (entry.testData == nullptr) {
            ++withoutData;
            continue;
        }
        const kxTestData& base = entry.testData->getBaseData();
        if (kxShader* boxes = selectBoxProgram()) {
            sendEntryUniforms(boxes, entry);
            drawPoints(renderer, entry.testData->getStaticItemListVBO(), base.getStaticBoxes().size());
            drawPoints(renderer, entry.testData->getDynamicItemListVBO(), base.getDynamicBoxes().size());
        }
        if (entry.testData->getStaticLightListVBO() && !base.getAllLightNodes().empty()) {
            if (kxShader* lights = useShader(context, kLights, "OcclusionLightCulling")) {
                sendEntryUniforms(lights, entry);
                sendCommonUniforms(lights, context);
                if (context->camera != nullptr) {
                    uniformMatrix(lights, "InvProjMatrix", context->camera->getInverseProjectionMatrix());
                    uniformMatrix(lights, "ViewMatrix", context->camera->getViewMatrix());
                }
                drawPoints(renderer, entry.testData->getStaticLightListVBO(), base.getAllLightNodes().size());
            }
        }
    }

    // One message per call, however many entries were skipped.
    if (withoutData != 0) {
        KX_LOG_WARNING(nullptr) << "kxHBZOcclusion: " << uint64_t(withoutData) << " test entr"
                                << (withoutData == 1 ? "y" : "ies") << " without test data skipped";
    }
    if (context->shaderManager->getCurrent() != nullptr) kxShader::release();
    context->shaderManager->forgetCurrent();
    mResultTarget->unbindFBO();
    saved.restore(renderer);
}

// Camera and viewport are saved first, so getResult can hand out those of the tested frame even
// when no copy follows. Each early return leaves mCopyMade false, which makes getResult fall back
// to the last copy read.
void kxHBZOcclusion::endTest(kxOpenGLPassRenderingContext* context) {
    mCopyMade = false;
    if (context != nullptr && context->camera != nullptr) copyCamera(*context->camera, mSavedCamera);
    if (context != nullptr) {
        mSavedViewport[0] = uint32_t(std::max(0, context->viewportSize[0]));
        mSavedViewport[1] = uint32_t(std::max(0, context->viewportSize[1]));
    }
    // The unlocking pairs with beginTests and is due on the early returns below as well, hence its
    // place before them.
    for (kxPointer<FrameBufferObject>& level : mPyramid) level->releaseTextures();
    mResultTarget->releaseTextures();
    TextureManager* textures = kxGLRenderer::GetTextureManager();
    kxPixelBufferObject* pbo = mResultTarget->getPBO();
    if (pbo == nullptr || textures == nullptr) return;
    TextureDescriptor description;
    description.mode = TM_Static;
    description.width = int(kResultWidth);
    description.height = int(mResultHeight);
    description.target = TT_Texture2D;
    description.internalFormat = TextureInternalFormat(GL_RG8);
    description.externalFormat = TextureExternalFormat(GL_RG);
    description.type = TextureType(GL_UNSIGNED_BYTE);
    description.magFilter = TextureMagFilter(GL_NEAREST);
    description.minFilter = TextureMinFilter(GL_NEAREST);
    description.contextSized = true;
    const TextureReference texture = textures->tryRequestNamedTexture(kCullingTexture, description);
    // getResult copies mResult.size() bytes out of the buffer, so a smaller one must not be used:
    // 1000 items need 2000 bytes, and 4 rows of 256 texels hold 2048.
    if (!texture.isValid() || pbo->getByteSize() < mResult.size()) return;
    GLint active = 0, bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    pbo->enable(GL_PIXEL_PACK_BUFFER);
    // With a pack buffer bound, GL writes the texture into that buffer instead of client memory,
    // and the mapping is left to getResult. Rows are 512 bytes, a multiple of every pack alignment
    // GL allows, so items lie two bytes apart without padding.
    pbo->writeTextureFromGLToPBO(TT_Texture2D, TextureExternalFormat(GL_RG), TextureType(GL_UNSIGNED_BYTE),
                                 texture.getTextureId());
    pbo->disable();
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    mCopyMade = true;
}

// The bytes handed out stay owned by this object, and a later getResult or beginTests can
// overwrite or move them, so the caller must not keep the pointer. A second call without a new
// endTest finds mCopyMade cleared and does not map again.
void kxHBZOcclusion::getResult(const uint8_t*& bytes, uint32_t& count, uint32_t& bytesPerItem,
                               kxCamera* camera, uint32_t* viewport) {
    bytes = nullptr;
    count = 0;
    bytesPerItem = 0;
    if (camera != nullptr) copyCamera(mSavedCamera, *camera);
    if (viewport != nullptr) viewport[0] = mSavedViewport[0], viewport[1] = mSavedViewport[1];
    const bool copied = mCopyMade;
    mCopyMade = false;
    if (mDiscard || mResult.empty()) return;
    kxPixelBufferObject* pbo = copied ? mResultTarget->getPBO() : nullptr;
    if (pbo != nullptr) {
        pbo->enable(GL_PIXEL_PACK_BUFFER);
        const void* mapped = pbo->lock(GL_READ_ONLY);
        if (mapped != nullptr) {
            std::memcpy(mResult.data(), mapped, mResult.size());
            mHasCopy = true;
        }
        pbo->unlock();
        pbo->disable();
    }
    // A frame without a copy, or whose mapping failed, hands out the last copy read.
    if (!mHasCopy) return;
    bytes = mResult.data();
    // The largest item count seen so far, not that of the current lists; the caller needs its own
    // lists to know which items exist.
    count = mMaxItems;
    bytesPerItem = 2;
}

}  // namespace kx
