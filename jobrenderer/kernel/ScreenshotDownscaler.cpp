/*
 * Draws one full-screen quad that shrinks a supersampled tile into a framebuffer whose attachments
 * can later be fetched by name. The constructor fixes the attachments from the two flags, and
 * downscale checks its inputs, saves the GL state, sizes the framebuffer, draws, and records the
 * output size. requestOutput builds its lookup from that size, so it has to follow a successful
 * downscale; a width of 0 marks that there is no result. Attachments and lookups take their
 * formats from the same helper, which keeps them matching.
 */
#include "jobrenderer/kernel/ScreenshotDownscaler.h"

#include "kxSystem/kxLogObject.h"
#include "rendering/kxGLRenderer.h"

namespace tq {
namespace solvers {

namespace {

// The state the pass changes, read before and put back after.
class SavedState {
public:
    // Has to run before the pass touches GL. The active unit is read ahead of the loop below,
    // which changes it.
    SavedState() {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &mDrawFramebuffer);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &mReadFramebuffer);
        glGetIntegerv(GL_VIEWPORT, mViewport);
        glGetIntegerv(GL_CURRENT_PROGRAM, &mProgram);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &mActiveTexture);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &mVertexArray);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &mArrayBuffer);
        glGetIntegerv(GL_DEPTH_FUNC, &mDepthFunc);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &mDepthMask);
        mDepthTest = glIsEnabled(GL_DEPTH_TEST);
        mBlend = glIsEnabled(GL_BLEND);
        mScissor = glIsEnabled(GL_SCISSOR_TEST);
        mCull = glIsEnabled(GL_CULL_FACE);
        // Four units are the most the pass binds: colour, ids, vectorization data and depth. A
        // further sampler in downscale needs this count, the one in the destructor and the
        // mTextures array raised together.
        for (int unit = 0; unit < 4; ++unit) {
            glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &mTextures[unit]);
        }
        glActiveTexture(GLenum(mActiveTexture));
    }
    // Runs on each return from downscale after the object is built, the incomplete framebuffer
    // included, and after endCapture, so the caller's bindings are what remains.
    ~SavedState() {
        for (int unit = 0; unit < 4; ++unit) {
            glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            glBindTexture(GL_TEXTURE_2D, GLuint(mTextures[unit]));
        }
        glActiveTexture(GLenum(mActiveTexture));
        setEnabled(GL_DEPTH_TEST, mDepthTest);
        setEnabled(GL_BLEND, mBlend);
        setEnabled(GL_SCISSOR_TEST, mScissor);
        setEnabled(GL_CULL_FACE, mCull);
        glDepthFunc(GLenum(mDepthFunc));
        glDepthMask(mDepthMask);
        // The array buffer binding is not part of the vertex array object, so the two are saved
        // and restored separately.
        glBindVertexArray(GLuint(mVertexArray));
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(mArrayBuffer));
        glUseProgram(GLuint(mProgram));
        glViewport(mViewport[0], mViewport[1], mViewport[2], mViewport[3]);
        // Draw and read framebuffers may differ, and binding GL_FRAMEBUFFER would set both to one
        // name.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(mDrawFramebuffer));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(mReadFramebuffer));
    }
    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;

private:
    static void setEnabled(GLenum capability, GLboolean on) {
        if (on) {
            glEnable(capability);
        } else {
            glDisable(capability);
        }
    }

    GLint mDrawFramebuffer = 0, mReadFramebuffer = 0, mViewport[4] = {0, 0, 0, 0}, mProgram = 0;
    GLint mActiveTexture = GL_TEXTURE0, mVertexArray = 0, mArrayBuffer = 0, mDepthFunc = GL_LESS;
    GLint mTextures[4] = {0, 0, 0, 0};
    GLboolean mDepthMask = GL_TRUE, mDepthTest = GL_FALSE, mBlend = GL_FALSE, mScissor = GL_FALSE,
              mCull = GL_FALSE;
};

// The program must already be current, since glUniform1i acts on the current one. The texture is
// bound even when the program lacks the sampler, and the unit is left active.
void setSampler(GLuint program, const char* name, int unit, GLuint texture) {
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, texture);
    const GLint location = glGetUniformLocation(program, name);
    if (location >= 0) {
        glUniform1i(location, unit);
    }
}

kx::FBOColorDescriptor attachment(unsigned internal, unsigned external, unsigned type, unsigned filter,
                                  const char* lockName) {
    kx::FBOColorDescriptor described(kx::TM_Dynamic, true, kx::TextureInternalFormat(internal),
                                     kx::TextureExternalFormat(external), kx::TextureType(type),
                                     kx::TextureMagFilter(filter), kx::TextureMinFilter(filter), 0);
    if (lockName != nullptr) described.lockName = lockName;
    return described;
}

// Used with a name to build the framebuffer and without one to build the lookup description. Ids
// and vectorization data use nearest filtering, because a linear blend of two ids would give a
// value that belongs to neither.
kx::FBOColorDescriptor outputAttachment(ScreenshotBufferKind kind, bool named) {
    const char* name = named ? ScreenshotDownscaler::outputName(kind) : nullptr;
    switch (kind) {
        case ScreenshotBufferKind::Color:
            return attachment(GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT, GL_LINEAR, name);
        case ScreenshotBufferKind::Id:
        case ScreenshotBufferKind::VectorizationData:
            return attachment(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, name);
        case ScreenshotBufferKind::Depth:
            break;
    }
    return attachment(GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, GL_NEAREST, name);
}

}  // namespace

ScreenshotDownscaler::ScreenshotDownscaler(bool withIds, bool withVectorizationData)
    : mWithIds(withIds),
      mWithVectorizationData(withVectorizationData),
      mFrameBuffer(new kx::FrameBufferObject(false)) {
    // The size stays 0 x 0 until downscale sets it. With both flags the push order puts colour at
    // attachment 0, ids at 1 and vectorization data at 2, the output locations of the program.
    kx::FBODescriptor descriptor(0, 0, kx::TT_Texture2D);
    descriptor.editColorDescriptors().push_back(outputAttachment(ScreenshotBufferKind::Color, true));
    if (withIds)
        descriptor.editColorDescriptors().push_back(outputAttachment(ScreenshotBufferKind::Id, true));
    if (withVectorizationData) {
        descriptor.editColorDescriptors().push_back(
            outputAttachment(ScreenshotBufferKind::VectorizationData, true));
    }
    // The depth is named only when it is an output.
    descriptor.setDepthDescriptor(outputAttachment(ScreenshotBufferKind::Depth, withVectorizationData));
    mFrameBuffer->setDescriptor(descriptor);
}

ScreenshotDownscaler::~ScreenshotDownscaler() {
    // The quad and the vertex array are created together, so one test covers both; a downscaler
    // that never got as far as drawing has nothing to delete.
    if (mQuad != 0) {
        glDeleteBuffers(1, &mQuad);
        glDeleteVertexArrays(1, &mVertexArray);
    }
}

const char* ScreenshotDownscaler::programName(bool withIds, bool withVectorizationData) {
    if (!withIds) {
        return "SolverDownscalingNoIds";
    }
    return withVectorizationData ? "SolverDownscalingInstanceIdVectorizationData"
                                 : "SolverDownscalingInstanceId";
}

const char* ScreenshotDownscaler::outputName(ScreenshotBufferKind kind) {
    switch (kind) {
        case ScreenshotBufferKind::Color:
            return "DOWNSCALED_OUT_TEXTURE";
        case ScreenshotBufferKind::Id:
            return "DOWNSCALED_UNPACKED_INSTANCE_IDS";
        case ScreenshotBufferKind::VectorizationData:
            return "DOWNSCALED_UNPACKED_VECTORIZATION_DATA";
        case ScreenshotBufferKind::Depth:
            break;
    }
    return "DOWNSCALED_DEPTH_TEXTURE";
}

kx::TextureDescriptor ScreenshotDownscaler::outputDescriptor(ScreenshotBufferKind kind, int width,
                                                             int height) {
    kx::TextureDescriptor descriptor;
    // The attachment description carries no size, so width and height are filled in here; they
    // must equal those of the pass for the texture to be found.
    outputAttachment(kind, false).copyToTextureDescriptor(descriptor);
    descriptor.width = width;
    descriptor.height = height;
    descriptor.target = kx::TT_Texture2D;
    return descriptor;
}

kx::TextureReference ScreenshotDownscaler::requestOutput(ScreenshotBufferKind kind) const {
    kx::TextureManager* textures = kx::kxGLRenderer::GetTextureManager();
    // The last term covers both vectorization data and depth, since colour is already accepted by
    // the first.
    const bool built = kind == ScreenshotBufferKind::Color ||
                       (kind == ScreenshotBufferKind::Id && mWithIds) ||
                       (kind != ScreenshotBufferKind::Id && mWithVectorizationData);
    if (textures == nullptr || !built || mWidth == 0) return kx::TextureReference();
    return textures->tryRequestNamedTexture(outputName(kind), outputDescriptor(kind, mWidth, mHeight));
}

bool ScreenshotDownscaler::downscale(GLuint program, const ScreenshotDownscaleInputs& inputs,
                                     uint32_t supersampling, uint32_t width, uint32_t height) {
    // Cleared before any check, so that after a refusal requestOutput returns an empty reference
    // instead of an earlier tile's output.
    mWidth = mHeight = 0;
    const bool inputsThere = program != 0 && inputs.color != 0 && (!mWithIds || inputs.ids != 0) &&
                             (!mWithVectorizationData || (inputs.vectorization != 0 && inputs.depth != 0));
    // Widened to 64 bits because the product can wrap in 32: 65536 * 65536 would become 0 and
    // pass. Border 8, width 256 and factor 4 give 8 + 1024 = 1032, which fits an outer width of
    // 1040.
    const uint64_t spanX = uint64_t(inputs.border) + uint64_t(width) * supersampling;
    const uint64_t spanY = uint64_t(inputs.border) + uint64_t(height) * supersampling;
    // A span is at least 1 here, so passing also means the outer size is not 0, and the
    // reciprocals passed as uniforms below are finite.
    if (!inputsThere || supersampling == 0 || width == 0 || height == 0 || spanX > inputs.outerWidth ||
        spanY > inputs.outerHeight || width > uint32_t(kx::FrameBufferObject::GetMaxFBOsize()) ||
        height > uint32_t(kx::FrameBufferObject::GetMaxFBOsize())) {
        KX_LOG_CRITICAL(nullptr) << "Screenshot downscale of " << width << " x " << height
                                 << " pixels at factor " << supersampling << " from a tile of "
                                 << inputs.outerWidth << " x " << inputs.outerHeight << " (border "
                                 << inputs.border << ") refused";
        return false;
    }
    if (kx::kxGLRenderer::GetTextureManager() == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "Screenshot downscale without a texture manager";
        return false;
    }
    // Built after the refusals and before the first bind, as creating the quad already changes the
    // array buffer binding.
    SavedState saved;
    if (mQuad == 0) {
        glGenBuffers(1, &mQuad);
        glGenVertexArrays(1, &mVertexArray);
        // Clip-space corners in strip order, bottom left, bottom right, top left, top right: two
        // triangles covering the whole viewport.
        const GLfloat corners[12] = {-1.0f, -1.0f, 0.0f, 1.0f, -1.0f, 0.0f,
                                     -1.0f, 1.0f,  0.0f, 1.0f, 1.0f,  0.0f};
        glBindBuffer(GL_ARRAY_BUFFER, mQuad);
        glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    }
    mFrameBuffer->setDescriptorTextureSize(int(width), int(height));
    mFrameBuffer->beginCapture(false, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Checked between beginCapture and endCapture, while the framebuffer is bound; the failure
    // path still calls endCapture to keep the pair balanced.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (mFrameBuffer->getGLName() == 0 || status != GL_FRAMEBUFFER_COMPLETE) {
        mFrameBuffer->endCapture();
        KX_LOG_CRITICAL(nullptr) << "Screenshot downscale framebuffer incomplete (status " << status << ")";
        return false;
    }
    glViewport(0, 0, GLsizei(width), GLsizei(height));
    // Blending would mix ids with what the target holds, a leftover scissor box could cut the
    // quad, and culling could drop it.
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    // The farthest sample is the fragment depth: written without a test.
    if (mWithVectorizationData) {
        // GL writes depth only while the depth test is enabled, so the test is on and GL_ALWAYS
        // lets each fragment through.
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_ALWAYS);
        glDepthMask(GL_TRUE);
    } else {
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
    }
    glUseProgram(program);
    // Units are handed out in order of use: ids alone take units 0 and 1, both flags take 0 to 3.
    int unit = 0;
    setSampler(program, "uColorTexture", unit++, inputs.color);
    if (mWithIds) {
        setSampler(program, "uIdTexture", unit++, inputs.ids);
    }
    if (mWithVectorizationData) {
        setSampler(program, "uVectorizationDataTexture", unit++, inputs.vectorization);
        setSampler(program, "uDepthTexture", unit++, inputs.depth);
    }
    const GLint sizeInv = glGetUniformLocation(program, "uSamplerSizeInv");
    const GLint border = glGetUniformLocation(program, "uSamplerBorderSizePx");
    const GLint target = glGetUniformLocation(program, "uRenderTargetSize");
    const GLint level = glGetUniformLocation(program, "uSSAALevel");
    // A uniform the program lacks (-1) is ignored by GL.
    glUniform2f(sizeInv, 1.0f / float(inputs.outerWidth), 1.0f / float(inputs.outerHeight));
    glUniform2f(border, float(inputs.border), float(inputs.border));
    glUniform2f(target, float(width), float(height));
    glUniform1i(level, GLint(supersampling));

    glBindVertexArray(mVertexArray);
    // glVertexAttribPointer records the buffer bound at that moment, so this bind has to come
    // first.
    glBindBuffer(GL_ARRAY_BUFFER, mQuad);
    // Looked up on each call because the caller may pass a different program next time.
    const GLint position = glGetAttribLocation(program, "vertexPosition");
    if (position >= 0) {
        glEnableVertexAttribArray(GLuint(position));
        glVertexAttribPointer(GLuint(position), 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // The vertex array is reused, so an array left enabled would carry over to a program with
    // another attribute location.
    if (position >= 0) {
        glDisableVertexAttribArray(GLuint(position));
    }
    // The attachments stay locked under their names.
    mFrameBuffer->endCapture();
    // Set only once the draw is done; from here requestOutput can find the textures.
    mWidth = int(width);
    mHeight = int(height);
    return true;
}

}  // namespace solvers
}  // namespace tq
