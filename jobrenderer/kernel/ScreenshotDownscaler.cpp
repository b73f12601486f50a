#include "jobrenderer/kernel/ScreenshotDownscaler.h"

#include "kxSystem/kxLogObject.h"

namespace tq {
namespace solvers {

namespace {

// The state the pass changes, read before and put back after.
class SavedState {
public:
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
        for (int unit = 0; unit < 4; ++unit) {
            glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &mTextures[unit]);
        }
        glActiveTexture(GLenum(mActiveTexture));
    }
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
        glBindVertexArray(GLuint(mVertexArray));
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(mArrayBuffer));
        glUseProgram(GLuint(mProgram));
        glViewport(mViewport[0], mViewport[1], mViewport[2], mViewport[3]);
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

void allocateTexture(GLuint texture, GLint internalFormat, GLenum format, GLenum type, GLint filter,
                     uint32_t width, uint32_t height) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, GLsizei(width), GLsizei(height), 0, format, type, nullptr);
}

void setSampler(GLuint program, const char* name, int unit, GLuint texture) {
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, texture);
    const GLint location = glGetUniformLocation(program, name);
    if (location >= 0) {
        glUniform1i(location, unit);
    }
}

}  // namespace

ScreenshotDownscaler::ScreenshotDownscaler(bool withIds, bool withVectorizationData)
    : mWithIds(withIds), mWithVectorizationData(withVectorizationData) {}

ScreenshotDownscaler::~ScreenshotDownscaler() {
    if (mFramebuffer != 0) {
        glDeleteFramebuffers(1, &mFramebuffer);
        glDeleteTextures(4, mTextures);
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

bool ScreenshotDownscaler::ensureTargets(uint32_t width, uint32_t height) {
    if (mFramebuffer == 0) {
        glGenFramebuffers(1, &mFramebuffer);
        glGenTextures(4, mTextures);
        glGenBuffers(1, &mQuad);
        glGenVertexArrays(1, &mVertexArray);
        const GLfloat corners[12] = {-1.0f, -1.0f, 0.0f, 1.0f, -1.0f, 0.0f,
                                     -1.0f, 1.0f,  0.0f, 1.0f, 1.0f,  0.0f};
        glBindBuffer(GL_ARRAY_BUFFER, mQuad);
        glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, mFramebuffer);
    if (width != mWidth || height != mHeight) {
        allocateTexture(mTextures[0], GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_LINEAR, width, height);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, mTextures[0], 0);
        if (mWithIds) {
            allocateTexture(mTextures[1], GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, width, height);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, mTextures[1], 0);
        }
        if (mWithVectorizationData) {
            allocateTexture(mTextures[2], GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, width, height);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT2, GL_TEXTURE_2D, mTextures[2], 0);
        }
        allocateTexture(mTextures[3], GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, GL_NEAREST,
                        width, height);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, mTextures[3], 0);
        mWidth = width;
        mHeight = height;
    }
    const GLenum buffers[3] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2};
    glDrawBuffers(mWithVectorizationData ? 3 : (mWithIds ? 2 : 1), buffers);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        KX_LOG_CRITICAL(nullptr) << "Screenshot downscale framebuffer incomplete (status " << status << ")";
        return false;
    }
    return true;
}

bool ScreenshotDownscaler::downscale(GLuint program, const ScreenshotDownscaleInputs& inputs,
                                     uint32_t supersampling, uint32_t width, uint32_t height) {
    const bool inputsThere = program != 0 && inputs.color != 0 && (!mWithIds || inputs.ids != 0) &&
                             (!mWithVectorizationData || (inputs.vectorization != 0 && inputs.depth != 0));
    const uint64_t spanX = uint64_t(inputs.border) + uint64_t(width) * supersampling;
    const uint64_t spanY = uint64_t(inputs.border) + uint64_t(height) * supersampling;
    if (!inputsThere || supersampling == 0 || width == 0 || height == 0 || spanX > inputs.outerWidth ||
        spanY > inputs.outerHeight) {
        KX_LOG_CRITICAL(nullptr) << "Screenshot downscale of " << width << " x " << height
                                 << " pixels at factor " << supersampling << " from a tile of "
                                 << inputs.outerWidth << " x " << inputs.outerHeight << " (border "
                                 << inputs.border << ") refused";
        return false;
    }
    SavedState saved;
    if (!ensureTargets(width, height)) {
        return false;
    }
    glViewport(0, 0, GLsizei(width), GLsizei(height));
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    // The farthest sample is the fragment depth: written without a test.
    if (mWithVectorizationData) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_ALWAYS);
        glDepthMask(GL_TRUE);
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    glUseProgram(program);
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
    glBindBuffer(GL_ARRAY_BUFFER, mQuad);
    const GLint position = glGetAttribLocation(program, "vertexPosition");
    if (position >= 0) {
        glEnableVertexAttribArray(GLuint(position));
        glVertexAttribPointer(GLuint(position), 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (position >= 0) {
        glDisableVertexAttribArray(GLuint(position));
    }
    return true;
}

}  // namespace solvers
}  // namespace tq
