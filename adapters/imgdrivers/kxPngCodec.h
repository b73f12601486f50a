#pragma once
// PNG reading and writing over libpng 1.6 through plain callbacks. libpng obtains its memory through
// the allocate and release callbacks; row buffers come from malloc. Both routines release every
// libpng structure and buffer on every way out. Callbacks must not throw.

#include <cstddef>
#include <cstdint>

namespace kx {
namespace impl {

// severity: 0 warning, 1 error.
using PngErrorCallback = void (*)(const char* message, uint32_t severity, void* user);
// Bytes placed in buffer; anything other than length ends the read with "Not enought data".
using PngReadCallback = size_t (*)(unsigned char* buffer, size_t length, void* user);
// Called once the output layout is known (3 bytes per pixel: RGB, 4: RGBA): sets rows[0 .. height-1]
// to the destinations of the decoded rows (width * bytesPerPixel bytes each) and returns true, or
// returns false to stop without reading the image data.
using PngImageReadyCallback = bool (*)(unsigned char** rows, uint32_t bytesPerPixel, uint32_t width,
                                       uint32_t height, void* user);
using PngWriteCallback = bool (*)(const unsigned char* bytes, size_t length, void* user);
using PngFlushCallback = bool (*)(void* user);
// Sets rows[0 .. height-1]; false stops the writing.
using PngFillRowsCallback = bool (*)(unsigned char** rows, uint32_t height, void* user);
using PngAllocateCallback = void* (*)(size_t size, void* user);
using PngReleaseCallback = void (*)(void* block, void* user);

// Any colour type and bit depth, decoded as 8-bit RGB (no transparency) or RGBA straight into the
// rows the image-ready callback gives. An image whose decoded size passes maxImageBytes is refused
// before the callback is asked. Images wider or higher than 1,000,000 pixels are refused; texts, ICC
// profiles, suggested palettes, physical scales, time and EXIF chunks are skipped unread, and other
// ancillary chunks past 8,000,000 bytes or after the first 1,000 are skipped with a warning.
void PngRead(PngErrorCallback onError, PngReadCallback onRead, PngImageReadyCallback onImageReady,
             PngAllocateCallback onAllocate, PngReleaseCallback onRelease, void* user,
             uint64_t maxImageBytes);

// 8-bit grey (1 channel), RGB (3) or RGBA (4); each text (may be null) becomes a tEXt chunk
// ("Program Version", "Datetime", "Author").
void PngWrite(PngErrorCallback onError, PngWriteCallback onWrite, PngFlushCallback onFlush,
              PngFillRowsCallback onFillRows, PngAllocateCallback onAllocate, PngReleaseCallback onRelease,
              void* user, uint32_t channels, uint32_t width, uint32_t height, const char* version,
              const char* date, const char* author);

}  // namespace impl
}  // namespace kx
