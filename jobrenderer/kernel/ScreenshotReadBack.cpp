/*
 * Reads 2D textures back into client memory and computes the buffer sizes this takes. Callers
 * choose a row alignment, size the buffer for it and pass that buffer to readTextureRows(), which
 * checks it against the texture and restores the GL bindings it changes.
 */
#include "jobrenderer/kernel/ScreenshotReadBack.h"

#include <limits>

#include "kxSystem/kxLogObject.h"

namespace tq {
namespace solvers {

bool queryPackAlignment(uint32_t& alignment) {
    GLint value = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &value);
    // Starting from 0 means a query that writes nothing is also caught here. The caller's
    // alignment is left untouched on failure.
    if (value < 1) {
        KX_LOG_CRITICAL(nullptr) << "Wrong GL_PACK_ALIGNMENT " << value;
        return false;
    }
    alignment = uint32_t(value);
    return true;
}

// Assumes 4 bytes a pixel. A 5 pixel row has 20 bytes, which GL pads to 24 at alignment 8, so 10
// rows need 240.
bool readBackBufferSize(uint32_t width, uint32_t height, uint32_t alignment, uint64_t& size) {
    uint64_t stride = 0;
    if (!alignedRowSize(uint64_t(width) * 4u, alignment, stride)) {
        return false;
    }
    // Dividing first detects overflow before the product can wrap; height 0 is excluded to avoid
    // dividing by zero.
    if (height != 0 && stride > std::numeric_limits<uint64_t>::max() / height) {
        return false;
    }
    size = stride * height;
    return true;
}

bool readTextureRows(GLuint texture, GLenum format, GLenum type, uint32_t bytesPerPixel, uint32_t width,
                     uint32_t height, AlignedBuffer& rows, uint64_t& stride) {
    GLint previousTexture = 0;
    GLint previousPackBuffer = 0;
    GLint previousAlignment = 4;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &previousPackBuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlignment);

    glBindTexture(GL_TEXTURE_2D, texture);
    GLint textureWidth = 0;
    GLint textureHeight = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &textureWidth);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &textureHeight);
    const uint32_t alignment = rows.alignment();
    // GL accepts only these four pack alignments.
    bool ok = alignment == 1 || alignment == 2 || alignment == 4 || alignment == 8;
    // glGetTexImage() writes the whole level, so a larger texture would overrun a buffer sized for
    // width and height.
    ok = ok && uint32_t(textureWidth) == width && uint32_t(textureHeight) == height;
    uint64_t needed = 0;
    ok = ok && alignedRowSize(uint64_t(width) * bytesPerPixel, alignment, stride) &&
         (height == 0 || stride <= std::numeric_limits<uint64_t>::max() / height);
    needed = ok ? stride * height : 0;
    ok = ok && rows.data() != nullptr && needed <= rows.size();
    if (ok) {
        // With a pack buffer bound, GL would take the pointer as an offset into that buffer.
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, GLint(alignment));
        glGetTexImage(GL_TEXTURE_2D, 0, format, type, rows.data());
    } else {
        KX_LOG_CRITICAL(nullptr) << "Fail to read back a texture of " << textureWidth << " x "
                                 << textureHeight << " as " << width << " x " << height << " at "
                                 << bytesPerPixel << " bytes a pixel into " << rows.size()
                                 << " bytes aligned to " << alignment;
    }
    // Reached on success and failure alike, so the caller's state is restored either way.
    glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(previousPackBuffer));
    glBindTexture(GL_TEXTURE_2D, GLuint(previousTexture));
    return ok;
}

}  // namespace solvers
}  // namespace tq
