// The GPU texture buffer: its layout and sizes, uploads (direct and through the unpack buffer) read
// back from GL, and a buffer taller than the GL texture size limit.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "rendering/gpu/kxGPUTextureBuffer.h"

namespace {

using Buffer = kx::kxGPUTextureBuffer;

// CPU-only buffers: no GL context is made or needed (a GL call without one would crash).
TEST(GPUTextureBufferLayout, SizeTable) {
    struct Case {
        uint32_t n;
        Buffer::ChannelCount channels;
        Buffer::GPUType type;
        Buffer::BufferAlignment alignment;
        uint32_t width, height;
        uint64_t dataSize, realSize;
    };
    // Width times height covers the elements, and the last row may be part empty. 100 bytes take
    // 16 x 7 = 112, rounded up to 128 by the alignment of 32. 257 pairs of 32-bit values no longer
    // fit 16 x 16 and take 32 x 9 x 8 = 2304 bytes. Past 4096 x 4096 the width stays and the
    // height grows.
    const std::vector<Case> cases = {
        {1, Buffer::CC_1, Buffer::GT_U8, Buffer::BA_4, 16, 1, 16, 16},
        {100, Buffer::CC_1, Buffer::GT_U8, Buffer::BA_32, 16, 7, 112, 128},
        {256, Buffer::CC_3, Buffer::GT_U8, Buffer::BA_8, 16, 16, 768, 768},
        {257, Buffer::CC_2, Buffer::GT_U32, Buffer::BA_32, 32, 9, 2304, 2304},
        {4096, Buffer::CC_1, Buffer::GT_F32, Buffer::BA_4, 64, 64, 16384, 16384},
        {65536, Buffer::CC_4, Buffer::GT_F16, Buffer::BA_4, 256, 256, 1048576, 1048576},
        {16777216, Buffer::CC_1, Buffer::GT_U8, Buffer::BA_32, 4096, 4096, 16777216, 16777216},
        {16777217, Buffer::CC_1, Buffer::GT_U8, Buffer::BA_32, 4096, 4097, 16781312, 16781312},
        {16777217, Buffer::CC_3, Buffer::GT_U8, Buffer::BA_32, 4096, 4097, 50343936, 50343936},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        Buffer buffer(c.channels, c.type, c.alignment, Buffer::GB_CPU_ONLY);
        EXPECT_TRUE(buffer.empty());
        buffer.resizeBuffer(c.n);
        ASSERT_FALSE(buffer.empty());
        EXPECT_EQ(buffer.getElementCount(), c.n);
        EXPECT_EQ(buffer.getGPUTexWidth(), c.width);
        EXPECT_EQ(buffer.getGPUTexHeight(), c.height);
        EXPECT_EQ(buffer.getDataSizeByte(), c.dataSize);
        EXPECT_EQ(buffer.getRealCPUBufferSizeByte(), c.realSize);
        // The alignment's enum value is used as a number of bytes, so the address must divide by
        // it.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.getData()) % uintptr_t(c.alignment), 0u);
        EXPECT_EQ(buffer.getGPUTexId(), 0u);
        // The whole real size is writable.
        std::memset(buffer.editData(), 0x5A, size_t(buffer.getRealCPUBufferSizeByte()));
        buffer.uploadBufferToGPU();  // no GL call for a CPU-only buffer
        // Size 0 is the way to clear a buffer: it returns to the state it had before the first
        // resize, with all sizes at 0.
        buffer.resizeBuffer(0);
        EXPECT_TRUE(buffer.empty());
        EXPECT_EQ(buffer.getGPUTexWidth(), 0u);
        EXPECT_EQ(buffer.getGPUTexHeight(), 0u);
        EXPECT_EQ(buffer.getElementCount(), 0u);
        EXPECT_EQ(buffer.getRealCPUBufferSizeByte(), 0u);
    }
    // Byte sizes past 32 bits: 4096 x 65536 texels of four 32-bit floats are 4 GiB.
    EXPECT_EQ(Buffer::ComputeDataSize(Buffer::CC_4, Buffer::GT_F32, 4096u * 65536u), uint64_t(1) << 32);
    // Zero elements take no bytes at all, not a smallest row of 16.
    EXPECT_EQ(Buffer::ComputeDataSize(Buffer::CC_4, Buffer::GT_F32, 0), 0u);
}

TEST(GPUTextureBufferLayout, FormatsByChannelsAndType) {
    struct Case {
        Buffer::ChannelCount channels;
        Buffer::GPUType type;
        GLenum internal, external, texel;
    };
    // Integer textures need the _INTEGER external formats, as GL refuses a transfer that mixes
    // integer and normalised formats. Half-float textures have GL_FLOAT texels because the CPU
    // array holds 32-bit floats and GL narrows them during the upload.
    const std::vector<Case> cases = {
        {Buffer::CC_1, Buffer::GT_U8, GL_R8, GL_RED, GL_UNSIGNED_BYTE},
        {Buffer::CC_3, Buffer::GT_U8, GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},
        {Buffer::CC_1, Buffer::GT_U32, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT},
        {Buffer::CC_2, Buffer::GT_U32, GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT},
        {Buffer::CC_3, Buffer::GT_U32, GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT},
        {Buffer::CC_4, Buffer::GT_U32, GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT},
        {Buffer::CC_2, Buffer::GT_F16, GL_RG16F, GL_RG, GL_FLOAT},
        {Buffer::CC_4, Buffer::GT_F32, GL_RGBA32F, GL_RGBA, GL_FLOAT},
    };
    for (const Case& c : cases) {
        Buffer buffer(c.channels, c.type, Buffer::BA_4, Buffer::GB_CPU_ONLY);
        EXPECT_EQ(buffer.getInternalFormat(), c.internal);
        EXPECT_EQ(buffer.getExternalFormat(), c.external);
        EXPECT_EQ(buffer.getTexelType(), c.texel);
    }
}

GLint Integer(GLenum what) {
    // glGetIntegerv writes nothing when it fails, so the -1 stays and cannot pass for the 0 of an
    // unbound object.
    GLint value = -1;
    glGetIntegerv(what, &value);
    return value;
}

// Fills the data bytes of a buffer with a pattern that survives its GPU type exactly.
void Fill(Buffer& buffer, Buffer::GPUType type) {
    // The data size includes the unused texels at the end of the last row, so the read-back
    // comparison covers them with known values too.
    const size_t bytes = size_t(buffer.getDataSizeByte());
    if (type == Buffer::GT_U8) {
        unsigned char* data = static_cast<unsigned char*>(buffer.editData());
        // 29 is odd, so the bytes run through all 256 values before they repeat.
        for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>((i * 29u + 7u) & 0xFFu);
    } else if (type == Buffer::GT_U32) {
        uint32_t* data = static_cast<uint32_t*>(buffer.editData());
        // Multiplying by an odd number modulo 2^32 gives a different value for each index, and the
        // high bits are used as well.
        for (size_t i = 0; i < bytes / 4; ++i) data[i] = uint32_t(i) * 2654435761u;
    } else {
        // Multiples of 1/8 below 256 are exact in half floats.
        float* data = static_cast<float*>(buffer.editData());
        // The values run from -128 at i = 0 to 127.875 at i = 2047, then start again.
        for (size_t i = 0; i < bytes / 4; ++i) data[i] = float(int(i % 2048u) - 1024) / 8.0f;
    }
}

TEST(GPUTextureBufferUpload, ReadBackEqualsTheCPUBytes) {
    KX_REQUIRE_GL();
    struct Case {
        const char* what;
        Buffer::ChannelCount channels;
        Buffer::GPUType type;
        uint32_t n;
    };
    const std::vector<Case> cases = {
        {"u8 x3", Buffer::CC_3, Buffer::GT_U8, 100},
        {"u8 x1", Buffer::CC_1, Buffer::GT_U8, 257},
        {"f16 x4", Buffer::CC_4, Buffer::GT_F16, 300},
        {"RG32UI", Buffer::CC_2, Buffer::GT_U32, 1000},
    };
    for (Buffer::GPUBehavior behavior : {Buffer::GB_DIRECT, Buffer::GB_UNPACK_BUFFER}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) +
                         (behavior == Buffer::GB_DIRECT ? " direct" : " unpack buffer"));
            Buffer buffer(c.channels, c.type, Buffer::BA_4, behavior);
            buffer.resizeBuffer(c.n);
            ASSERT_NE(buffer.getGPUTexId(), 0u);
            // The unpack buffer exists in that mode alone; a direct upload must not create one.
            EXPECT_EQ(buffer.getUnpackBufferId() != 0, behavior == Buffer::GB_UNPACK_BUFFER);
            Fill(buffer, c.type);
            // An alignment other than the expected 4 is set first, so the check after the upload
            // proves that the upload sets the value itself.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            buffer.uploadBufferToGPU();
            EXPECT_EQ(Integer(GL_UNPACK_ALIGNMENT), 4);
            // A buffer left bound here would make later texture uploads take their CPU pointers
            // for offsets into it.
            EXPECT_EQ(Integer(GL_PIXEL_UNPACK_BUFFER_BINDING), 0);
            EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), 0);

            glBindTexture(GL_TEXTURE_2D, buffer.getGPUTexId());
            GLint internal = 0, width = 0, height = 0;
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
            EXPECT_EQ(GLenum(internal), buffer.getInternalFormat());
            EXPECT_EQ(uint32_t(width), buffer.getGPUTexWidth());
            EXPECT_EQ(uint32_t(height), buffer.getGPUTexHeight());
            GLint filter = 0;
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
            // Integer textures cannot be filtered, and with a filter that needs mip-maps a texture
            // of one level would be incomplete.
            EXPECT_EQ(filter, GL_NEAREST);
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &filter);
            EXPECT_EQ(filter, GL_CLAMP_TO_BORDER);
            // The 0xEE filling makes bytes that GL did not write differ from the pattern.
            std::vector<unsigned char> back(size_t(buffer.getDataSizeByte()), 0xEE);
            // At widths of 16 and more, the rows of these cases are multiples of 4 bytes, such as
            // 16 x 3 = 48, so the alignment adds no padding and the byte count equals the data
            // size.
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glGetTexImage(GL_TEXTURE_2D, 0, buffer.getExternalFormat(), buffer.getTexelType(), back.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
            EXPECT_EQ(std::memcmp(back.data(), buffer.getData(), back.size()), 0);

            // A resize passes through the cleared state: the old texture is gone, a new one is made.
            const GLuint old = buffer.getGPUTexId();
            buffer.resizeBuffer(0);
            EXPECT_FALSE(glIsTexture(old));
            EXPECT_EQ(buffer.getGPUTexId(), 0u);
            EXPECT_EQ(buffer.getUnpackBufferId(), 0u);
            buffer.resizeBuffer(c.n);
            // glIsTexture is true only once a name has been bound, so this shows more than a
            // reserved name.
            EXPECT_TRUE(glIsTexture(buffer.getGPUTexId()));
        }
    }
}

TEST(GPUTextureBufferUpload, HeightPastTheTextureLimitRefusesUploadsAndKeepsTheCPUArray) {
    KX_REQUIRE_GL();
    const GLint limit = Integer(GL_MAX_TEXTURE_SIZE);
    ASSERT_GT(limit, 0);
    // At one byte per element and 4096 per row, a limit of 32768 already means 128 MiB, and a
    // larger limit would cost more memory than the test is worth.
    if (uint64_t(limit) > 32768u) {
        GTEST_SKIP() << "texture limit " << limit << " would need a buffer of more than 128 MiB";
    }
    // The one extra element opens row limit + 1. With the largest limit let through, n is
    // 134217729, which still fits 32 bits.
    const uint32_t n = 4096u * uint32_t(limit) + 1u;  // one row past the limit
    Buffer buffer(Buffer::CC_1, Buffer::GT_U8, Buffer::BA_4, Buffer::GB_UNPACK_BUFFER);
    kxtest::LogCapture logs;
    buffer.resizeBuffer(n);
    ASSERT_FALSE(buffer.empty());
    EXPECT_EQ(buffer.getGPUTexHeight(), uint32_t(limit) + 1u);
    EXPECT_TRUE(buffer.exceedsTextureSizeLimit());
    EXPECT_EQ(buffer.getGPUTexId(), 0u);
    EXPECT_EQ(buffer.getUnpackBufferId(), 0u);
    unsigned char* data = static_cast<unsigned char*>(buffer.editData());
    // The last byte lies in the row GL cannot hold, so it shows that the CPU array has its full
    // size although no texture was made.
    data[buffer.getDataSizeByte() - 1] = 42;
    buffer.uploadBufferToGPU();
    // The second upload is there to show that the refusal is logged once and not on each frame.
    buffer.uploadBufferToGPU();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].rfind("CRITICAL:Fail to upload GPU texture buffer of ", 0), 0u)
        << logs.lines()[0];
    EXPECT_EQ(static_cast<const unsigned char*>(buffer.getData())[buffer.getDataSizeByte() - 1], 42);
    // A size within the limit uploads again.
    buffer.resizeBuffer(100);
    EXPECT_FALSE(buffer.exceedsTextureSizeLimit());
    EXPECT_NE(buffer.getGPUTexId(), 0u);
}

}  // namespace
