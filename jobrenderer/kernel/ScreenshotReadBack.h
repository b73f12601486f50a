#pragma once
// Reading a downscaled tile texture back into the tile context's aligned buffer: level 0 of a 2D
// texture, rows from the bottom, each starting at a multiple of the buffer's alignment (which is
// the pack alignment of the read). The GL state the read changes (texture binding of the active
// unit, pixel-pack buffer binding, pack alignment) is given back. GL context thread.

#include <GL/glew.h>

#include <cstdint>

#include "jobrenderer/kernel/ScreenshotBuffers.h"

namespace tq {
namespace solvers {

// The pack alignment to allocate the read-back buffer with; false with CRITICAL "Wrong
// GL_PACK_ALIGNMENT <value>" when GL reports a value below 1.
bool queryPackAlignment(uint32_t& alignment);

// Bytes of a read-back buffer for tiles up to width x height at 4 bytes a pixel, rows aligned;
// false on overflow.
bool readBackBufferSize(uint32_t width, uint32_t height, uint32_t alignment, uint64_t& size);

// Reads texture (width x height, bytesPerPixel as format and type give) into rows; stride receives
// the row spacing. False (CRITICAL) when the texture is not that size or the rows do not fit.
bool readTextureRows(GLuint texture, GLenum format, GLenum type, uint32_t bytesPerPixel, uint32_t width,
                     uint32_t height, AlignedBuffer& rows, uint64_t& stride);

}  // namespace solvers
}  // namespace tq
