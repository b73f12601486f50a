// Read-back of tile textures on the headless context: padded rows at the pack alignment, the
// final buffers' row flip against the uploaded pixels, depth floats, refusals, the GL state given back.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "jobrenderer/kernel/ScreenshotBuffers.h"
#include "jobrenderer/kernel/ScreenshotReadBack.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"

namespace {

using tq::solvers::AlignedBuffer;
using tq::solvers::ScreenshotBufferKind;

// Expects tightly packed rows and returns a texture the caller must delete. The unpack alignment
// has to be 1: with the default of 4, GL would step 16 bytes for a 15-byte RGB row, shearing the
// image and reading past the end of the pixels. The nearest filter makes the texture complete
// without mipmaps. On return the 2D binding is 0, not what it was before.
GLuint makeTexture(GLenum internalFormat, GLsizei w, GLsizei h, GLenum format, GLenum type,
                   const void* pixels) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), w, h, 0, format, type, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

TEST(ScreenshotReadBackGL, RgbRowsAtThePackAlignment) {
    KX_REQUIRE_GL();
    // 5 x 3 RGB: rows of 15 bytes, bottom row first as uploaded.
    std::vector<uint8_t> uploaded(5 * 3 * 3);
    // The 45 bytes run from 1 to 133 without wrapping, so they all differ and a shifted byte or
    // swapped row shows up in the comparison.
    for (size_t i = 0; i < uploaded.size(); ++i) uploaded[i] = uint8_t(3 * i + 1);
    const GLuint texture = makeTexture(GL_RGB8, 5, 3, GL_RGB, GL_UNSIGNED_BYTE, uploaded.data());
    GLuint other = 0;
    glGenTextures(1, &other);
    // A non-zero binding, so that a read which merely unbinds its texture is told apart from one
    // that restores the earlier binding.
    glBindTexture(GL_TEXTURE_2D, other);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);

    uint32_t alignment = 0;
    ASSERT_TRUE(tq::solvers::queryPackAlignment(alignment));
    ASSERT_EQ(alignment, 4u);
    uint64_t size = 0;
    ASSERT_TRUE(tq::solvers::readBackBufferSize(5, 3, alignment, size));
    // The size allows four bytes a pixel: 5 x 4 = 20 a row, 60 in all. The RGB rows read below
    // need only 3 x 16 = 48 of them.
    EXPECT_EQ(size, 20u * 3u);
    AlignedBuffer rows;
    ASSERT_TRUE(rows.allocate(size, alignment));
    uint64_t stride = 0;
    glPixelStorei(GL_PACK_ALIGNMENT, 2);  // the read sets its own and gives this one back
    ASSERT_TRUE(tq::solvers::readTextureRows(texture, GL_RGB, GL_UNSIGNED_BYTE, 3, 5, 3, rows, stride));
    // 15 bytes rounded up to a multiple of 4. The sixteenth byte is padding with no defined
    // content, which is why 15 are compared per row.
    EXPECT_EQ(stride, 16u);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(std::memcmp(rows.data() + r * 16, uploaded.data() + r * 15, 15), 0) << "row " << r;

    GLint binding = 0, pack = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding);
    glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    EXPECT_EQ(GLuint(binding), other);
    EXPECT_EQ(pack, 2);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // Into a 5 x 4 final image as its top tile (y0 1): final row y is uploaded row 3 - y.
    tq::solvers::ScreenshotFinalBuffers buffers(5, 4, false, false, false, "/tmp", 1 << 20);
    // The tile's y0 counts from the bottom while the final image starts at the top. Uploaded row 2
    // lands on row 3 from the bottom, which is final row 0; uploaded row 0 becomes final row 2.
    ASSERT_TRUE(buffers.writeTileRows(ScreenshotBufferKind::Color, rows, stride, {0, 1, 5, 3}));
    // Only its size matters, as its pixels are not compared. The lambda uses EXPECT because ASSERT
    // returns without a value and so cannot stand in a function that returns one.
    const AlignedBuffer bottomRow = [&] {
        AlignedBuffer one;
        EXPECT_TRUE(one.allocate(16, 4));
        return one;
    }();
    // Supplies the one row the tile above leaves out, so the whole image is written before it is
    // fetched.
    ASSERT_TRUE(buffers.writeTileRows(ScreenshotBufferKind::Color, bottomRow, 16, {0, 0, 5, 1}));
    kx::kxPointer<kx::kxImage> image;
    ASSERT_TRUE(buffers.getFinalBuffer(image, ScreenshotBufferKind::Color));
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(std::memcmp(image->GetRow(uint64_t(y)), uploaded.data() + (2 - y) * 15, 15), 0)
            << "final row " << y;
    glDeleteTextures(1, &texture);
    glDeleteTextures(1, &other);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Back to GL's default, since this state belongs to the context and would otherwise carry over
    // to later tests.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

TEST(ScreenshotReadBackGL, DepthFloatsAndRefusals) {
    KX_REQUIRE_GL();
    kxtest::LogCapture log;
    const float depths[6] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.125f};
    const GLuint texture = makeTexture(GL_DEPTH_COMPONENT24, 3, 2, GL_DEPTH_COMPONENT, GL_FLOAT, depths);
    AlignedBuffer rows;
    ASSERT_TRUE(rows.allocate(24, 4));
    uint64_t stride = 0;
    ASSERT_TRUE(tq::solvers::readTextureRows(texture, GL_DEPTH_COMPONENT, GL_FLOAT, 4, 3, 2, rows, stride));
    EXPECT_EQ(stride, 12u);
    float read[6];
    std::memcpy(read, rows.data(), sizeof read);
    // The texture stores 24-bit integers, so a value such as 0.125 comes back rounded. The
    // tolerance is two steps of 1/(2^24 - 1).
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(read[i], depths[i], 1.0 / 16777215.0 * 2) << i;

    // Wrong size asked, buffer too small: refused, nothing written.
    AlignedBuffer small;
    ASSERT_TRUE(small.allocate(8, 4));
    std::memset(small.data(), 0x5A, 8);
    // 3 x 2 floats need 24 bytes and this buffer has 8. The fill value set above shows whether
    // anything was written before the refusal.
    EXPECT_FALSE(tq::solvers::readTextureRows(texture, GL_DEPTH_COMPONENT, GL_FLOAT, 4, 3, 2, small, stride));
    EXPECT_EQ(small.data()[0], 0x5A);
    // Asks for a width of 4 from a texture 3 wide. The buffer would be too short as well, 24 bytes
    // against 32, but the expected log line names the two sizes.
    EXPECT_FALSE(tq::solvers::readTextureRows(texture, GL_DEPTH_COMPONENT, GL_FLOAT, 4, 4, 2, rows, stride));
    EXPECT_TRUE(std::any_of(log.lines().begin(), log.lines().end(), [](const std::string& line) {
        // Searching backwards from position 0 and comparing with 0 is a prefix test, so the
        // severity must open the line.
        return line.rfind("CRITICAL:Fail to read back a texture of 3 x 2 as 4 x 2", 0) == 0;
    }));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glDeleteTextures(1, &texture);
}

}  // namespace
