/*
 * Keeps an element array in CPU memory and copies the whole of it into a 2D texture on request.
 * The constructor only turns channel count and type into GL enums; resizeBuffer then fixes the
 * layout, allocates the array and creates the GL objects, the caller writes through editData, and
 * uploadBufferToGPU sends the bytes. The sizes stored by the resize serve the allocation, the
 * texture and both upload paths, so they must change together.
 */
#include "rendering/gpu/kxGPUTextureBuffer.h"

#include <GL/glew.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kxSystem/kxLogObject.h"

namespace kx {

namespace {

// [channels - 1][GPU type]
const GLenum kInternalFormats[4][4] = {
    {GL_R8, GL_R32UI, GL_R16F, GL_R32F},
    {GL_RG8, GL_RG32UI, GL_RG16F, GL_RG32F},
    {GL_RGB8, GL_RGB32UI, GL_RGB16F, GL_RGB32F},
    {GL_RGBA8, GL_RGBA32UI, GL_RGBA16F, GL_RGBA32F},
};
const GLenum kTexelTypes[4] = {GL_UNSIGNED_BYTE, GL_UNSIGNED_INT, GL_FLOAT, GL_FLOAT};
const GLenum kExternalFormats[4] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
// Integer internal formats take integer external formats; GL refuses GL_RED and the others.
const GLenum kIntegerExternalFormats[4] = {GL_RED_INTEGER, GL_RG_INTEGER, GL_RGB_INTEGER, GL_RGBA_INTEGER};

}  // namespace

kxGPUTextureBuffer::kxGPUTextureBuffer(ChannelCount channels, GPUType type, BufferAlignment alignment,
                                       GPUBehavior behavior)
    : mChannels(channels),
      mAlignment(alignment),
      mBehavior(behavior),
      mTarget(GL_TEXTURE_2D),
      mGPUType(type) {
    assert(channels >= 1 && channels <= 4 && type >= 0 && type <= 3);
    assert(alignment > 0 && (alignment & (alignment - 1)) == 0);
    const int c = mChannels - 1;
    mInternalFormat = kInternalFormats[c][mGPUType];
    mTexelType = kTexelTypes[mGPUType];
    mExternalFormat = mGPUType == GT_U32 ? kIntegerExternalFormats[c] : kExternalFormats[c];
}

kxGPUTextureBuffer::~kxGPUTextureBuffer() { clearBuffer(); }

// For n = 1000 the root is 31.6 and the next power of two is 32, so the layout is 32 x 32 with 24
// spare texels. For n = 9 the width 4 is raised to 16 and the height is 1.
void kxGPUTextureBuffer::ComputeLayout(uint32_t n, uint32_t& width, uint32_t& height) {
    double w = std::pow(2.0, std::ceil(std::log(std::sqrt(double(n))) / std::log(2.0)));
    // w is a power of two here, so this test catches 4096 and above. Past 4096 x 4096 elements
    // only the height grows: n = 20000000 gives 4096 x 4883.
    if (w > 4095.0) {
        w = 4096.0;
    } else if (w <= 16.0) {
        w = 16.0;
    }
    width = uint32_t(w);
    height = uint32_t(std::ceil(double(n) / w));
}

// Counts whole rows, padding included: 100 elements of three 8-bit channels lie in 16 x 7 texels
// and take 336 bytes. Zero is answered before ComputeLayout, which takes a logarithm of the root
// of n.
uint64_t kxGPUTextureBuffer::ComputeDataSize(ChannelCount channels, GPUType type, uint32_t n) {
    if (n == 0) {
        return 0;
    }
    uint32_t width = 0, height = 0;
    ComputeLayout(n, width, height);
    const uint64_t bytesPerChannel = type == GT_U8 ? 1u : 4u;
    return bytesPerChannel * uint64_t(channels) * uint64_t(width) * uint64_t(height);
}

void kxGPUTextureBuffer::clearBuffer() {
    if (mTexture != 0) {
        glDeleteTextures(1, &mTexture);
        mTexture = 0;
    }
    if (mUnpackBuffer != 0) {
        glDeleteBuffers(1, &mUnpackBuffer);
        mUnpackBuffer = 0;
    }
    mElementCount = 0;
    mRealSize = mDataSize = 0;
    mWidth = mHeight = 0;
    mOversized = mOversizeLogged = false;
    free(mData);
    mData = nullptr;
}

void kxGPUTextureBuffer::resizeBuffer(uint32_t n) {
    clearBuffer();
    if (n == 0) {
        return;
    }
    ComputeLayout(n, mWidth, mHeight);
    mDataSize = ComputeDataSize(ChannelCount(mChannels), GPUType(mGPUType), n);
    const uint64_t alignment = uint64_t(mAlignment);
    // Rounds up to a multiple of the alignment: 336 bytes with alignment 32 become 367 / 32 * 32 =
    // 352.
    mRealSize = (mDataSize + alignment - 1) / alignment * alignment;
    void* data = nullptr;
    // posix_memalign takes no alignment below the size of a pointer, so a smaller one is raised
    // for the address, while the size was rounded with the requested value.
    if (posix_memalign(&data, size_t(std::max<int32_t>(mAlignment, int32_t(sizeof(void*)))),
                       size_t(mRealSize)) != 0) {
        mWidth = mHeight = 0;
        mRealSize = mDataSize = 0;
        return;
    }
    mData = static_cast<unsigned char*>(data);
    // Elements never written read as zero, on the CPU and after an upload.
    std::memset(mData, 0, size_t(mRealSize));
    mElementCount = n;
    if (mBehavior == GB_CPU_ONLY) {
        return;
    }
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    if (limit <= 0 || mWidth > uint32_t(limit) || mHeight > uint32_t(limit)) {
        mOversized = true;
        return;
    }
    // With an unpack buffer bound, the null pointer given to glTexImage2D would mean offset 0 in
    // that buffer instead of no content.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glGenTextures(1, &mTexture);
    glBindTexture(GL_TEXTURE_2D, mTexture);
    // The texture has a single level; the default minifying filter expects mipmaps and would leave
    // it incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLfloat(GL_CLAMP_TO_BORDER));
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLfloat(GL_CLAMP_TO_BORDER));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // No initial content: the first upload fills the texture.
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(mInternalFormat), GLsizei(mWidth), GLsizei(mHeight), 0,
                 mExternalFormat, mTexelType, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (mBehavior == GB_UNPACK_BUFFER) {
        glGenBuffers(1, &mUnpackBuffer);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, mUnpackBuffer);
        glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(mDataSize), nullptr, GL_DYNAMIC_DRAW);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }
}

void kxGPUTextureBuffer::uploadDirect() {
    glBindTexture(GL_TEXTURE_2D, mTexture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(mWidth), GLsizei(mHeight), mExternalFormat, mTexelType,
                    mData);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void kxGPUTextureBuffer::uploadBufferToGPU() {
    if (mBehavior == GB_CPU_ONLY || mData == nullptr) {
        return;
    }
    if (mOversized) {
        if (!mOversizeLogged) {
            GLint limit = 0;
            glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
            KX_LOG_CRITICAL("gl") << "Fail to upload GPU texture buffer of " << mElementCount
                                  << " elements: " << mWidth << " x " << mHeight
                                  << " texels exceed the texture size limit " << limit
                                  << "; the CPU array is kept";
            mOversizeLogged = true;
        }
        return;
    }
    // The width is a multiple of 16, so with alignment 4 GL expects no gap between rows, even for
    // three 8-bit channels: 16 x 3 = 48 bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    bool sent = false;
    if (mBehavior == GB_UNPACK_BUFFER && mUnpackBuffer != 0) {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, mUnpackBuffer);
        // Fresh storage of the same size lets the map go ahead without waiting for a transfer that
        // still reads the old one.
        glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(mDataSize), nullptr, GL_STREAM_DRAW);
        void* mapped = glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY);
        if (mapped != nullptr) {
            std::memcpy(mapped, mData, size_t(mDataSize));
            // GL does not source texels from a mapped buffer, so the unmap comes before the copy,
            // whose null pointer means offset 0 in the bound unpack buffer.
            glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
            glBindTexture(GL_TEXTURE_2D, mTexture);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(mWidth), GLsizei(mHeight), mExternalFormat,
                            mTexelType, nullptr);
            glBindTexture(GL_TEXTURE_2D, 0);
            sent = true;
        }
    }
    // Direct upload, or the fallback of a failed map: the array pointer needs no unpack buffer bound.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    if (!sent) {
        uploadDirect();
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

}  // namespace kx
