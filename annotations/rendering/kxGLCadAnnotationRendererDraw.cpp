// The frame of the annotation renderer: priority levels 3, 2, 1 of frames and leaders, then contents,
// texts and rasters inside the frames; the glyph and raster textures made on first use.
#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "annotations/rendering/kxGLCadAnnotationRenderer.h"
#include "annotations/rendering/kxGLCadAnnotationRendererPrivate.h"
#include "kxSceneGraph/kxRendererInterface.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace kx {

namespace {

constexpr int kMaxDashValues = 6;

// The GL state the steps change, read on entry and put back on every way out.
class SavedGLState {
public:
    SavedGLState() {
        depthTest = glIsEnabled(GL_DEPTH_TEST);
        stencilTest = glIsEnabled(GL_STENCIL_TEST);
        cullFace = glIsEnabled(GL_CULL_FACE);
        glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
        glGetIntegerv(GL_STENCIL_FUNC, &stencilFunc);
        glGetIntegerv(GL_STENCIL_REF, &stencilRef);
        glGetIntegerv(GL_STENCIL_VALUE_MASK, &stencilValueMask);
        glGetIntegerv(GL_STENCIL_WRITEMASK, &stencilWriteMask);
        glGetIntegerv(GL_STENCIL_FAIL, &stencilFail);
        glGetIntegerv(GL_STENCIL_PASS_DEPTH_FAIL, &stencilDepthFail);
        glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &stencilPass);
        glGetFloatv(GL_LINE_WIDTH, &lineWidth);
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        // Units 0, 1 and 2 are the ones the steps bind: the state texture, the frame z-groups and
        // the glyph or raster texture. A step that takes a further unit must widen this loop, the
        // one in the destructor and the array.
        for (int unit = 0; unit < 3; ++unit) {
            glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &textures[unit]);
        }
        // Reading the bindings moved the active unit, so it is put back and construction leaves
        // the GL state as it was.
        glActiveTexture(GLenum(activeTexture));
    }
    ~SavedGLState() {
        enable(GL_DEPTH_TEST, depthTest);
        enable(GL_STENCIL_TEST, stencilTest);
        enable(GL_CULL_FACE, cullFace);
        glDepthFunc(GLenum(depthFunc));
        glDepthMask(depthMask);
        glStencilFunc(GLenum(stencilFunc), stencilRef, GLuint(stencilValueMask));
        glStencilMask(GLuint(stencilWriteMask));
        glStencilOp(GLenum(stencilFail), GLenum(stencilDepthFail), GLenum(stencilPass));
        glLineWidth(lineWidth);
        glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawFramebuffer));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readFramebuffer));
        for (int unit = 0; unit < 3; ++unit) {
            glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            glBindTexture(GL_TEXTURE_2D, GLuint(textures[unit]));
        }
        // Comes after the loop, which leaves unit 2 active.
        glActiveTexture(GLenum(activeTexture));
        glUseProgram(GLuint(program));
    }
    SavedGLState(const SavedGLState&) = delete;
    SavedGLState& operator=(const SavedGLState&) = delete;

private:
    static void enable(GLenum capability, GLboolean on) {
        if (on) {
            glEnable(capability);
        } else {
            glDisable(capability);
        }
    }

    // The initial values are GL's own defaults. The stencil masks are held as GLint because
    // glGetIntegerv delivers them so; -1 turns into all bits set when cast to GLuint.
    GLboolean depthTest = GL_FALSE, stencilTest = GL_FALSE, cullFace = GL_FALSE, depthMask = GL_TRUE;
    GLint depthFunc = GL_LESS, stencilFunc = GL_ALWAYS, stencilRef = 0, stencilValueMask = -1;
    GLint stencilWriteMask = -1, stencilFail = GL_KEEP, stencilDepthFail = GL_KEEP, stencilPass = GL_KEEP;
    GLfloat lineWidth = 1.0f, clearColor[4] = {0, 0, 0, 0};
    GLint drawFramebuffer = 0, readFramebuffer = 0, activeTexture = GL_TEXTURE0, program = 0;
    GLint textures[3] = {0, 0, 0};
};

// The shader manager's way to make a program current at once.
kxShader* selectShader(kxShaderMgr* manager, kxShader* shader) {
    // The previous program is released and forgotten before the new one is activated. Activation
    // cannot wait for the first draw, because the steps call glUniform right after this and those
    // calls act on the program that is current.
    manager->use(shader);
    if (kxShader* current = manager->getCurrent()) {
        if (manager->getPrevious() != nullptr) {
            kxShader::release();
            manager->forgetPrevious();
        }
        current->activate();
    }
    return manager->getCurrent();
}

// A null shader gives -1, the location glUniform calls silently ignore, so the helpers below need
// no check of their own.
int location(const kxShader* shader, const char* name) {
    return shader != nullptr ? shader->getUniformLocation(name) : -1;
}

void uniform2(const kxShader* shader, const char* name, float x, float y) {
    glUniform2f(location(shader, name), x, y);
}
void uniform1(const kxShader* shader, const char* name, float value) {
    glUniform1f(location(shader, name), value);
}
void uniformInt(const kxShader* shader, const char* name, int value) {
    glUniform1i(location(shader, name), value);
}

void viewportUniform(const AnnotationRenderingContext& ctx, const kxShader* shader) {
    uniform2(shader, "uViewportSize", float(ctx.passContext->viewportSize[0]),
             float(ctx.passContext->viewportSize[1]));
}

// Unit 1 takes the frame z-group texture when the frame has one.
void bindZGroups(const TextureReference& zGroups, const kxShader* shader) {
    // Without a valid texture neither unit 1 nor the sampler uniform is touched. Otherwise unit 1
    // stays active on return, so whoever binds next must choose its own unit, as
    // bindCommonUniforms does.
    if (!zGroups.isValid()) return;
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GLenum(zGroups.getDescriptor().target), zGroups.getTextureId());
    uniformInt(shader, "uZGroupTestTexture", 1);
}

// The linear part of an instance's placement, with the scale when the matrix is a rotation.
Wm4::Matrix3<float> planeLinear(const kxGenericTransformation<float>& transform) {
    Wm4::Matrix3<float> linear = transform.GetMatrix();
    // For a rotation with scale, GetMatrix holds the rotation alone, and multiplying column by
    // column gives rotation times scale: a scale of (2, 1, 1) doubles column 0 and leaves the
    // others. Any other matrix already contains its scale.
    if (transform.IsRSMatrix()) {
        const Wm4::Vector3<float>& scale = transform.GetScale();
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) linear(row, column) *= scale[column];
        }
    }
    return linear;
}

// Sets the matrix that takes points of the annotation plane to the scene, linear part first and
// translation second: with an identity linear part and translation (5, 0, 0), the point (1, 2, 0)
// lands on (6, 2, 0).
void planeMatrixUniform(const kxShader* shader, const kxGenericTransformation<float>& transform) {
    const Wm4::Matrix3<float> linear = planeLinear(transform);
    const Wm4::Vector3<float>& t = transform.GetTranslate();
    // Column-major: the linear part's columns, then the translation.
    const float matrix[16] = {
        linear(0, 0), linear(1, 0), linear(2, 0), 0.0f, linear(0, 1), linear(1, 1), linear(2, 1), 0.0f,
        linear(0, 2), linear(1, 2), linear(2, 2), 0.0f, t[0],         t[1],         t[2],         1.0f};
    glUniformMatrix4fv(location(shader, "uPlaneMatrix"), 1, GL_FALSE, matrix);
}

// Reads the bits that updateAnnotationStates gathered, so that call has to come earlier in the
// frame. A set bit tells that at least one displayed annotation of the instance has the level, not
// that all have it.
bool hasLevel(const CadAnnotationRendererInterface::ViewInstance* instance, unsigned bit) {
    return instance != nullptr && (instance->priorityLevels & bit) != 0;
}

void drawIndexed(kxGLRenderer* glRenderer, kxPointer<kxVertexBuffer>& vertices,
                 kxPointer<kxIndexBuffer>& indices, unsigned mode) {
    // A missing buffer means there is nothing of this kind to draw, so callers pass their buffers
    // unchecked.
    if (vertices && indices) glRenderer->drawGeometry(vertices, indices, mode);
}

// For vertices without indices. The buffer must be loaded and enabled before glDrawArrays, and it
// is disabled again so that its attributes do not leak into the next draw.
void drawArrays(kxGLRenderer* glRenderer, const kxPointer<kxVertexBuffer>& vertices, GLenum mode) {
    if (!vertices) return;
    glRenderer->loadGPUData(vertices.get(), true);
    glRenderer->enableVBuffer(vertices.get());
    glDrawArrays(mode, 0, vertices->GetVertexQuantity());
    glRenderer->disableVBuffer(vertices.get());
}

// State shared by the frame and leader passes. The stencil value is replaced only where both the
// stencil and the depth test pass. Callers set the stencil mask and function themselves. Depth
// writes have to be on before a framebuffer is cleared, since glClear obeys the depth mask.
void frameState() {
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glEnable(GL_STENCIL_TEST);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
}

// The texture of an image, sampled linearly, sent to the GPU without keeping its CPU copy.
kxPointer<kxTexture> makeTexture(const kxPointer<kxImage>& image, kxGLRenderer* glRenderer) {
    kxPointer<kxTexture> texture(new kxTexture(image.get()));
    texture->filter = kxTexture::LINEAR;
    if (glRenderer != nullptr) glRenderer->loadGPUData(texture.get(), false);
    return texture;
}

// Raster texture coordinates address the image bottom row first; decoded images come top row first.
void flipRows(kxImage& image) {
    const size_t height = size_t(std::max(image.GetHeight(), 0));
    unsigned char* pixels = image.GetData();
    // Also keeps the division below away from a height of 0.
    if (pixels == nullptr || height < 2) return;
    // Bytes per row as stored, including any padding. With 5 rows the loop swaps 0 with 4 and 1
    // with 3, and row 2 stays in place.
    const size_t row = size_t(image.GetByteSize()) / height;
    std::vector<unsigned char> swap(row);
    for (size_t y = 0; y < height / 2; ++y) {
        unsigned char* a = pixels + y * row;
        unsigned char* b = pixels + (height - 1 - y) * row;
        std::memcpy(swap.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, swap.data(), row);
    }
}

// Makes what is missing and returns false when a glyph image or raster image was not there to make
// a texture from. Raster textures are kept in the preprocessor by slot number, so views that list
// the same slot share one.
bool preloadViewTextures(annotation::PreprocessedViewData& data,
                         annotation::CadAnnotationViewPreprocessor& preprocessor, kxGLRenderer* glRenderer) {
    bool complete = true;
    if (!data.glyphTexture) {
        if (data.glyphImage) {
            data.glyphTexture = makeTexture(data.glyphImage, glRenderer);
            // The image is dropped once the texture exists; later calls find the texture and do
            // not need it.
            data.glyphImage = kxPointer<kxImage>();
        } else {
            complete = false;
        }
    }
    for (const auto& entry : data.rasters) {
        const size_t slot = size_t(entry.first);
        // This check also protects the pixels: flipRows works in place, and a second pass over the
        // same image would turn it upside down again.
        if (preprocessor.rasterTexture(slot)) continue;
        const kxPointer<kxImage> image = preprocessor.rasterImage(slot);
        if (!image) {
            complete = false;
            continue;
        }
        flipRows(*image);
        preprocessor.setRasterTexture(slot, makeTexture(image, glRenderer));
    }
    return complete;
}

}  // namespace

bool kxGLCadAnnotationRenderer::createShaders(kxShaderMgr* manager) {
    if (manager == nullptr) return false;
    // The table runs while the frame program is missing; after that, calls only report whether all
    // six programs exist.
    if (d->frameShader == nullptr) {
        struct Variant {
            kxShader** member;
            const char* name;
            const char* parent;
            const char* defines;
        };
        // The defines have to agree with the uniforms the steps set. StaticLeader is the one
        // variant without BILLBOARDABLE, and renderStaticLeaders accordingly passes false to
        // bindCommonUniforms. Frames write the z-groups and carry no identifier test; the other
        // five have ENABLE_ID_TEST.
        const Variant variants[] = {
            {&d->frameShader, "annotationShape_Frame", "annotationShape",
             "#define BILLBOARDABLE\n#define WRITE_Z_GROUPS\n#define USE_PRIORITY_BITS\n#define "
             "DRAW_FRAME_BACKGROUNDS\n"},
            {&d->contentShader, "annotationShape_Content", "annotationShape",
             "#define ENABLE_ID_TEST\n#define ID_TEST_FOR_CONTENT\n#define BILLBOARDABLE\n#define "
             "ENABLE_DASH_ARRAY\n"},
            {&d->textShader, "annotationContentTextured_Text", "annotationContentTextured",
             "#define ENABLE_ID_TEST\n#define ID_TEST_FOR_CONTENT\n#define BILLBOARDABLE\n#define "
             "DRAW_GLYPH_RASTER\n"},
            {&d->rasterShader, "annotationContentTextured_Raster", "annotationContentTextured",
             "#define ENABLE_ID_TEST\n#define ID_TEST_FOR_CONTENT\n#define BILLBOARDABLE\n#define "
             "DRAW_GLYPH_RASTER\n#define DRAW_RASTER_FRAGMENT\n"},
            {&d->staticLeaderShader, "annotationShape_StaticLeader", "annotationShape",
             "#define ENABLE_ID_TEST\n#define USE_PRIORITY_BITS\n"},
            {&d->dynamicLeaderShader, "annotationDynamicLeader_DynamicLeader", "annotationDynamicLeader",
             "#define ENABLE_ID_TEST\n#define BILLBOARDABLE\n#define USE_PRIORITY_BITS\n"},
        };
        // The attribute's index is looked up by name; if the name is not in the table, the
        // conversion kinds stay untouched. The vertex writers store the z-group as a raw 32-bit
        // unsigned value, so group 5 has to arrive as 5.0.
        int userChannel = -1;
        for (int i = 0; i < kxShader::kAttribCount; ++i) {
            if (std::strcmp(kxShader::msAttribNames[i], "vertexUserUInt0") == 0) userChannel = i;
        }
        for (const Variant& variant : variants) {
            *variant.member = manager->createShader(variant.name, variant.parent, variant.defines, 0);
            // The z-group channel reaches the programs as a float, not normalised.
            if (*variant.member != nullptr && userChannel >= 0) {
                (*variant.member)->attribConversionKinds[userChannel] = 2;
            }
        }
    }
    return d->frameShader != nullptr && d->contentShader != nullptr && d->textShader != nullptr &&
           d->rasterShader != nullptr && d->staticLeaderShader != nullptr &&
           d->dynamicLeaderShader != nullptr;
}

void kxGLCadAnnotationRenderer::renderAnnotations(kxOpenGLPassRenderingContext* context, bool& rendered) {
    rendered = false;
    auto* glRenderer = dynamic_cast<kxGLRenderer*>(kxRendererInterface::GetHardwareRenderer());
    TextureManager* textureManager = glRenderer != nullptr ? kxGLRenderer::GetTextureManager() : nullptr;
    // The order matters: context is tested before its shader manager is read, and programs are
    // made only when everything else is present. The framebuffer is null until setTextureSources
    // has run.
    if (context == nullptr || glRenderer == nullptr || textureManager == nullptr || !d->firstFrameFbo ||
        !createShaders(context->shaderManager)) {
        return;
    }
    // Built after the last early return and before the steps change any state. Its destructor runs
    // at the end of the function, after the shader manager has been given back the caller's
    // shader.
    const SavedGLState saved;
    kxShader* const callerShader = context->shaderManager->getCurrent();
    const int width = context->viewportSize[0], height = context->viewportSize[1];
    // Each frame all four framebuffers take the viewport's size before any step locks their
    // textures, so a resized viewport is followed at once.
    for (FrameBufferObject* fbo :
         {d->firstFrameFbo.get(), d->nextFrameFbo.get(), d->contentFbo.get(), d->leaderFbo.get()}) {
        fbo->setDescriptorTextureSize(width, height);
    }

    AnnotationRenderingContext ctx;
    ctx.passContext = context;
    ctx.glRenderer = glRenderer;
    ctx.textureManager = textureManager;
    ctx.renderer = this;
    ctx.instanceStates = &d->instanceStates;
    if (context->camera != nullptr) {
        float frustum[6];
        context->camera->GetFrustum(frustum);
        // Width of the near plane per pixel: a frustum from -0.5 to 0.5 over 1000 pixels gives
        // 0.001. A viewport of width 0 gives 0 instead of a division by zero, and without a camera
        // both values keep their 0.
        ctx.frustumDeltaRDivByViewportWidth = width > 0 ? (frustum[1] - frustum[0]) / float(width) : 0.0f;
        ctx.frustumDMin = frustum[4];
    }

    // Has to precede the loop: it sets the level mask and the instances' level bits tested below,
    // and it may replace the data of a moved slot.
    updateAnnotationStates(glRenderer);
    glLineWidth(getRendererSettings()->lineWidth);

    bool first = true;
    TextureReference zGroups;
    bool complete = true;
    for (int level = 3; level >= 1 && complete; --level) {
        // A level nobody shows is skipped without using up first. If only levels 2 and 1 occur,
        // level 2 is the one that starts the frame.
        if ((d->priorityLevelMask & ComputePriorityLevelBitPos(unsigned(level))) == 0) continue;
        renderAnnotationFrames(ctx, level, first, rendered);
        if (first) {
            TextureDescriptor description;
            description.mode = TM_Dynamic;
            description.width = width;
            description.height = height;
            description.target = TT_Texture2D;
            description.internalFormat = TextureInternalFormat(GL_RGB8);
            description.externalFormat = TextureExternalFormat(GL_RGB);
            description.type = TextureType(GL_UNSIGNED_BYTE);
            description.magFilter = TextureMagFilter(GL_NEAREST);
            description.minFilter = TextureMinFilter(GL_NEAREST);
            description.mipLevels = 0;
            description.contextSized = true;
            // Requested once, after the first frames have been drawn; the leaders of every level
            // and the contents then test against the same texture.
            zGroups = textureManager->requestNamedTexture("ANNOT_FRAME_ZGROUPS", description);
            // Without this texture the remaining levels and the contents are left out, but control
            // still reaches the clean-up at the end of the function.
            if (!zGroups.isValid() || zGroups.getTextureId() == 0) {
                complete = false;
                break;
            }
        }
        renderAnnotationLeaders(ctx, zGroups, level);
        first = false;
    }
    // first is still true when no level was drawn, and then there are no frames for contents to
    // lie in.
    if (complete && !first) renderAnnotationContent(ctx, zGroups);

    // Gives the manager the caller's shader as current with no previous one to release. It is not
    // activated here, because saved makes the GL program current again.
    kxShader::release();
    context->shaderManager->use(callerShader);
    context->shaderManager->forgetPrevious();
    // saved puts back depth, stencil, culling, line width, framebuffers, textures and program.
}

void kxGLCadAnnotationRenderer::renderAnnotationFrames(const AnnotationRenderingContext& ctx, int level,
                                                       bool first, bool& rendered) {
    kxShader* shader = selectShader(ctx.passContext->shaderManager, d->frameShader);
    viewportUniform(ctx, shader);
    FrameBufferObject* fbo = first ? d->firstFrameFbo.get() : d->nextFrameFbo.get();
    // The textures are locked before the framebuffer is bound and released only after it is
    // unbound; the leader and content passes keep the same order.
    fbo->lockTextures();
    frameState();
    // Bits 0 and 1 hold the level and bit 2 marks a frame. All three must be writable before
    // bindFBO is handed the clear bits, because glClear obeys the stencil mask.
    glStencilMask(7);
    fbo->bindFBO(first, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    bindCommonUniforms(ctx, shader, true, 0);
    // Passes where the level is greater than the stored low two bits, then stores level | 4. At
    // level 3 an untouched pixel becomes 7; at level 2 that pixel fails, as 2 is not greater than
    // 3, while an untouched one becomes 6. Drawing from high to low thus keeps lower levels out of
    // higher ones.
    glStencilFunc(GL_GREATER, level | 4, 3);
    // An instance may hold annotations of several levels, and hasLevel only picks instances, so
    // the program receives the level as well.
    uniform1(shader, "uCurrentPriority", float(level));
    const unsigned bit = ComputePriorityLevelBitPos(unsigned(level));
    for (const auto& entry : getViewInstanceMap()) {
        const ViewInstance* instance = entry.second;
        if (!hasLevel(instance, bit)) continue;
        Private::ViewSubClassData* record = d->slotRecord(instance->slot);
        if (record == nullptr) continue;
        // Set as soon as an instance with a live slot takes part, even if its annotations have no
        // frame buffers.
        rendered = true;
        bindViewInstanceUniforms(ctx, *instance, shader);
        for (auto& annotation : record->data.annotations) {
            drawIndexed(ctx.glRenderer, annotation.second.frameFillVertices,
                        annotation.second.frameFillIndices, GL_TRIANGLES);
            drawIndexed(ctx.glRenderer, annotation.second.frameBorderVertices,
                        annotation.second.frameBorderIndices, GL_LINES);
        }
    }
    fbo->unbindFBO();
    fbo->releaseTextures();
}

void kxGLCadAnnotationRenderer::renderAnnotationLeaders(const AnnotationRenderingContext& ctx,
                                                        TextureReference zGroups, int level) {
    d->leaderFbo->lockTextures();
    frameState();
    // Leaders write the two level bits only and never set bit 2, so contents cannot appear on a
    // leader's pixels.
    glStencilMask(3);
    // Passes false, so leaders are added to what the frames of this and earlier levels left in
    // depth and stencil.
    d->leaderFbo->bindFBO(false, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // A pixel of a level 3 frame holds 7, and 3 is not greater than 3, so leaders stay out of
    // frames of their own level and of higher ones. An untouched pixel becomes 3, which in turn
    // keeps level 2 out.
    glStencilFunc(GL_GREATER, level, 3);
    renderStaticLeaders(ctx, zGroups, AnnotationInstanceState(level));
    renderDynamicLeaders(ctx, zGroups, AnnotationInstanceState(level));
    d->leaderFbo->unbindFBO();
    d->leaderFbo->releaseTextures();
}

void kxGLCadAnnotationRenderer::renderStaticLeaders(const AnnotationRenderingContext& ctx,
                                                    TextureReference zGroups, AnnotationInstanceState level) {
    kxShader* shader = selectShader(ctx.passContext->shaderManager, d->staticLeaderShader);
    uniform1(shader, "uCurrentPriority", float(level));
    viewportUniform(ctx, shader);
    bindZGroups(zGroups, shader);
    // Static leaders lie in the annotation plane and do not turn to the camera, so the billboard
    // uniforms are left out here, and below only the plane matrix is set per instance.
    bindCommonUniforms(ctx, shader, false, 0);
    const unsigned bit = ComputePriorityLevelBitPos(level);
    for (const auto& entry : getViewInstanceMap()) {
        const ViewInstance* instance = entry.second;
        if (!hasLevel(instance, bit)) continue;
        Private::ViewSubClassData* record = d->slotRecord(instance->slot);
        if (record == nullptr) continue;
        planeMatrixUniform(shader, instance->computeFinalTransform());
        annotation::PreprocessedViewData& data = record->data;
        drawIndexed(ctx.glRenderer, data.staticLeaderFillVertices, data.staticLeaderFillIndices,
                    GL_TRIANGLES);
        drawIndexed(ctx.glRenderer, data.staticLeaderVertices, data.staticLeaderIndices, GL_LINES);
    }
}

void kxGLCadAnnotationRenderer::renderDynamicLeaders(const AnnotationRenderingContext& ctx,
                                                     TextureReference zGroups,
                                                     AnnotationInstanceState level) {
    kxShader* shader = selectShader(ctx.passContext->shaderManager, d->dynamicLeaderShader);
    uniform1(shader, "uCurrentPriority", float(level));
    viewportUniform(ctx, shader);
    bindZGroups(zGroups, shader);
    bindCommonUniforms(ctx, shader, true, 0);
    const unsigned bit = ComputePriorityLevelBitPos(level);
    for (const auto& entry : getViewInstanceMap()) {
        const ViewInstance* instance = entry.second;
        if (!hasLevel(instance, bit)) continue;
        Private::ViewSubClassData* record = d->slotRecord(instance->slot);
        if (record == nullptr) continue;
        bindViewInstanceUniforms(ctx, *instance, shader);
        // One point per vertex: DynamicLeaderWriter packs the leader point, the annotation's
        // anchor (in the normal) and a 2D offset (in the texture coordinates) into each.
        drawArrays(ctx.glRenderer, record->data.dynamicLeaderVertices, GL_POINTS);
    }
    // Unit 1 is emptied once the level's leaders are done, so the next level's frames are drawn
    // without the z-group texture bound there. Each program that reads it binds it again through
    // bindZGroups.
    kxShader::BindOnly(1, GL_TEXTURE_2D, 0);
}

// Runs once for all levels, after the last frame and leader pass, because the stencil then shows
// where frames remain visible.
void kxGLCadAnnotationRenderer::renderAnnotationContent(const AnnotationRenderingContext& ctx,
                                                        TextureReference zGroups) {
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    // Depth neither rejects nor records anything here, so contents, texts and rasters cover one
    // another in drawing order. The stencil alone limits them.
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_FALSE);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(4);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    // Only bit 2 is compared: frame pixels hold 5, 6 or 7 and pass, while leader pixels hold 1 to
    // 3 and fail. The replace operation writes the same bit back, so the mark survives for the
    // draws that follow.
    glStencilFunc(GL_EQUAL, 4, 4);
    d->contentFbo->lockTextures();
    d->contentFbo->bindFBO(false, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    renderContent(ctx, zGroups);
    // Placed before texts and rasters, which skip whatever has no texture; textures made now are
    // already used in this frame. It may disturb texture bindings, and both steps bind their own
    // afterwards.
    preloadAllTextures(ctx);
    renderText(ctx, zGroups);
    renderRasters(ctx, zGroups);
    d->contentFbo->unbindFBO();
    d->contentFbo->releaseTextures();
}

void kxGLCadAnnotationRenderer::renderContent(const AnnotationRenderingContext& ctx,
                                              TextureReference zGroups) {
    kxShader* shader = selectShader(ctx.passContext->shaderManager, d->contentShader);
    viewportUniform(ctx, shader);
    bindZGroups(zGroups, shader);
    bindCommonUniforms(ctx, shader, true, 0);
    // The array may be known under either name. A name that is not found gives -1, so the larger
    // value is the usable one.
    const int dashLocation = std::max(location(shader, "uDashArray[0]"), location(shader, "uDashArray"));
    for (const auto& entry : getViewInstanceMap()) {
        const ViewInstance* instance = entry.second;
        if (instance == nullptr || instance->priorityLevels == 0) continue;
        Private::ViewSubClassData* record = d->slotRecord(instance->slot);
        if (record == nullptr) continue;
        annotation::PreprocessedViewData& data = record->data;
        bindViewInstanceUniforms(ctx, *instance, shader);
        // Uniforms keep their values between draws. Without this reset, the fills and text lines
        // of an instance would be drawn with the dash pattern of the last stroke of the instance
        // before it.
        const float zeros[kMaxDashValues] = {};
        glUniform1fv(dashLocation, kMaxDashValues, zeros);
        uniformInt(shader, "uDashArraySize", 0);
        drawIndexed(ctx.glRenderer, data.contentVertices, data.contentIndices, GL_TRIANGLES);
        drawArrays(ctx.glRenderer, data.textLineVertices, GL_LINES);
        for (auto& stroke : data.contentStrokes) {
            const std::vector<float>& values = stroke.first.values;
            // A pattern of 2 values sends a count of 2 and pads the array with four zeros; one of
            // 8 values is cut to its first 6. The pattern is a uniform, which is why each entry
            // needs its own draw.
            const int count = int(std::min(values.size(), size_t(kMaxDashValues)));
            float dashes[kMaxDashValues] = {};
            std::copy(values.begin(), values.begin() + count, dashes);
            uniformInt(shader, "uDashArraySize", count);
            glUniform1fv(dashLocation, kMaxDashValues, dashes);
            drawIndexed(ctx.glRenderer, stroke.second.vertices, stroke.second.indices, GL_LINES);
        }
    }
}

void kxGLCadAnnotationRenderer::renderText(const AnnotationRenderingContext& ctx, TextureReference zGroups) {
    kxShader* shader = selectShader(ctx.passContext->shaderManager, d->textShader);
    viewportUniform(ctx, shader);
    bindZGroups(zGroups, shader);
    // Units 0 and 1 are taken by the state and z-group textures, so the glyph texture goes to unit
    // 2.
    uniformInt(shader, "uSampledTexture", 2);
    bindCommonUniforms(ctx, shader, true, 0);
    for (const auto& entry : getViewInstanceMap()) {
        const ViewInstance* instance = entry.second;
        if (instance == nullptr || instance->priorityLevels == 0) continue;
        Private::ViewSubClassData* record = d->slotRecord(instance->slot);
        if (record == nullptr) continue;
        annotation::PreprocessedViewData& data = record->data;
        // A view without glyphs, or whose glyph image was not available to preloadAllTextures, is
        // left out for this frame.
        if (!data.glyphVertices || !data.glyphTexture) continue;
        bindViewInstanceUniforms(ctx, *instance, shader);
        ctx.glRenderer->loadGPUData(data.glyphVertices.get(), true);
        ctx.glRenderer->enableVBuffer(data.glyphVertices.get());
        ctx.glRenderer->enableTexture(data.glyphTexture.get(), 2);
        // Four vertices per glyph, in the corner order of TexturedVertexWriter::writeQuad.
        glDrawArrays(GL_QUADS, 0, data.glyphVertices->GetVertexQuantity());
        ctx.glRenderer->disableVBuffer(data.glyphVertices.get());
    }
}

void kxGLCadAnnotationRenderer::renderRasters(const AnnotationRenderingContext& ctx,
                                              TextureReference zGroups) {
    kxShader* shader = selectShader(ctx.passContext->shaderManager, d->rasterShader);
    viewportUniform(ctx, shader);
    bindZGroups(zGroups, shader);
    uniformInt(shader, "uSampledTexture", 2);
    bindCommonUniforms(ctx, shader, true, 0);
    for (const auto& entry : getViewInstanceMap()) {
        const ViewInstance* instance = entry.second;
        if (instance == nullptr || instance->priorityLevels == 0) continue;
        Private::ViewSubClassData* record = d->slotRecord(instance->slot);
        if (record == nullptr) continue;
        annotation::PreprocessedViewData& data = record->data;
        if (!data.rasterVertices) continue;
        bindViewInstanceUniforms(ctx, *instance, shader);
        ctx.glRenderer->loadGPUData(data.rasterVertices.get(), true);
        ctx.glRenderer->enableVBuffer(data.rasterVertices.get());
        // All rasters of a view share one vertex buffer but each has its own texture, so the
        // buffer stays enabled while the texture changes between draws.
        for (const auto& raster : data.rasters) {
            const kxPointer<kxTexture> texture = d->preprocessor.rasterTexture(size_t(raster.first));
            // A raster whose image has not yielded a texture yet is skipped without affecting the
            // others.
            if (!texture) continue;
            ctx.glRenderer->enableTexture(texture.get(), 2);
            const int first = raster.second.firstVertex();
            // The end is exclusive: a raster with first vertex 4 and end 8 draws 4 vertices, which
            // is one quad.
            glDrawArrays(GL_QUADS, first, raster.second.endVertex() - first);
        }
        ctx.glRenderer->disableVBuffer(data.rasterVertices.get());
    }
}

void kxGLCadAnnotationRenderer::preloadAllTextures(const AnnotationRenderingContext& ctx) {
    for (const auto& entry : getViewInstanceMap()) {
        const ViewInstance* instance = entry.second;
        // Hidden instances cost nothing; their textures are made in the first frame that shows
        // them.
        if (instance == nullptr || instance->priorityLevels == 0) continue;
        Private::ViewSubClassData* record = d->slotRecord(instance->slot);
        // The result is not needed: a view left incomplete is tried again in the next frame.
        if (record != nullptr) preloadViewTextures(record->data, d->preprocessor, ctx.glRenderer);
    }
}

// Sets what is the same for all instances of a step, on the program selectShader has just made
// current. Without a camera the matrices keep their earlier values.
void kxGLCadAnnotationRenderer::bindCommonUniforms(const AnnotationRenderingContext& ctx, kxShader* shader,
                                                   bool billboardable, unsigned stateUnit) {
    const kxCamera* camera = ctx.passContext->camera;
    if (billboardable) {
        uniform1(shader, "uScreenSizedAnnotationScaleFactor", getRendererSettings()->lineWidth);
        uniform1(shader, "uFrustumDeltaRDivByViewportWidth", ctx.frustumDeltaRDivByViewportWidth);
        uniform1(shader, "uFrustumDMin", ctx.frustumDMin);
        if (camera != nullptr) {
            glUniformMatrix4fv(location(shader, "uViewMatrix"), 1, GL_FALSE,
                               static_cast<const float*>(camera->getViewMatrix()));
        }
    }
    if (camera != nullptr) {
        glUniformMatrix4fv(location(shader, "uViewProjMatrix"), 1, GL_FALSE,
                           static_cast<const float*>(camera->getViewProjectionMatrix()));
    }
    uniform2(shader, "uStateTextureSize", float(d->instanceStates.getGPUTexWidth()),
             float(d->instanceStates.getGPUTexHeight()));
    // Leaves stateUnit as the active unit with the state texture on it; the texture holds what
    // updateAnnotationStates last uploaded.
    glActiveTexture(GLenum(GL_TEXTURE0 + stateUnit));
    glBindTexture(GL_TEXTURE_2D, d->instanceStates.getGPUTexId());
    uniformInt(shader, "uStateTexture", int(stateUnit));
}

void kxGLCadAnnotationRenderer::bindViewInstanceUniforms(const AnnotationRenderingContext& ctx,
                                                         const ViewInstance& instance, kxShader* shader) {
    const kxGenericTransformation<float> transform = instance.computeFinalTransform();
    planeMatrixUniform(shader, transform);
    const kxCamera* camera = ctx.passContext->camera;
    // Turning to the viewer needs camera axes, so without a camera only the plane matrix is set.
    if (camera == nullptr) return;
    Wm4::Matrix3<float> facing;
    const Wm4::Vector3<float>& right = camera->getRightVector();
    const Wm4::Vector3<float>& up = camera->getUpVector();
    const Wm4::Vector3<float>& direction = camera->getViewDirection();
    // The columns are the camera's right, up and backward axes, so the third one points at the
    // viewer. A camera looking along (0, 0, -1) with right (1, 0, 0) and up (0, 1, 0) gives the
    // identity.
    for (int row = 0; row < 3; ++row) {
        facing(row, 0) = right[row];
        facing(row, 1) = up[row];
        facing(row, 2) = -direction[row];
    }
    // The inverse cancels the instance's own rotation and scale: a vector that has gone through
    // the plane's linear part and then through this matrix ends up in camera axes alone. With a
    // plane scaled by 2, the inverse contributes the factor 0.5.
    const Wm4::Matrix3<float> billboard = facing * planeLinear(transform).Inverse();
    // Wm4 matrices are stored row by row, so GL is told to transpose; the plane matrix is
    // assembled in column order by hand and needs none.
    glUniformMatrix3fv(location(shader, "uBillboardMatrix"), 1, GL_TRUE,
                       static_cast<const float*>(billboard));
}

}  // namespace kx
