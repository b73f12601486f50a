#pragma once
// JPEG decoding and encoding over libjpeg-turbo (libjpeg 6.2 interface) through plain callbacks.
// Both routines own every libjpeg object and buffer and release them on every way out; every libjpeg
// error and warning ends the operation and reaches the error callback (severity 1). Callbacks must
// not throw.

#include <cstddef>
#include <cstdint>

namespace kx {
namespace impl {

using JpegErrorCallback = void (*)(const char* message, uint32_t severity, void* user);
// Bytes placed in buffer (0: no more data).
using JpegReadCallback = size_t (*)(unsigned char* buffer, size_t capacity, void* user);
// False stops the decoding without a message.
using JpegImageReadyCallback = bool (*)(uint32_t width, uint32_t height, uint32_t components, void* user);
// Start of row `row` (width * components bytes), or null to stop at once.
using JpegRowCallback = unsigned char* (*)(uint32_t row, void* user);
// True when every byte was taken.
using JpegWriteCallback = bool (*)(const unsigned char* bytes, size_t count, void* user);

// An image whose decoded size passes maxImageBytes is refused once its header is read, before
// libjpeg allocates for it; libjpeg's own working memory (the coefficients of a progressive file) is
// limited to 1 GiB and a file to 1,000 scans.
void JpegDecompress(JpegErrorCallback onError, JpegReadCallback onRead, JpegImageReadyCallback onImageReady,
                    JpegRowCallback onRow, void* user, uint64_t maxImageBytes);

// Encodes width x height rows of RGB (components 3) or RGBA (components 4, alpha ignored) pixels as a
// three-component JPEG at quality 0..100, baseline; exif (exifLength bytes, may be null) goes into an
// APP1 marker right after the start of compression.
void JpegCompress(uint32_t width, uint32_t height, uint32_t components, int quality,
                  const unsigned char* exif, size_t exifLength, JpegErrorCallback onError,
                  JpegRowCallback onRow, JpegWriteCallback onWrite, void* user);

}  // namespace impl
}  // namespace kx
