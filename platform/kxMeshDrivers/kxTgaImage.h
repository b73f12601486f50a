#pragma once
// Truevision TGA images, as model files name them for their textures (the image drivers read JPEG,
// PNG and WebP only): true-colour images of 24 or 32 bits, uncompressed (type 2) or run-length
// encoded (type 10), rows stored bottom first or top first, an image ID field skipped. Colour-mapped,
// grey and 15/16-bit images are refused.

#include <cstddef>
#include <cstdint>
#include <string>

#include "kxSceneGraph/kxImage.h"
#include "kxSceneGraph/kxPointer.h"

namespace kx {

// The image of a TGA file's bytes: RGB888 (24 bits) or RGBA8888 (32 bits), rows top first. False,
// with the reason in error, for a refused or truncated file; image is then empty. Nothing is allocated
// for an image larger than the file's bytes can hold.
bool ReadTgaImage(const unsigned char* bytes, size_t size, kxPointer<kxImage>& image, std::string& error);

// The largest image read, in pixels; larger ones are refused.
constexpr uint64_t kTgaMaxPixels = uint64_t(1) << 26;
// The most bytes ReadTgaImage reads of a file whose first 18 bytes are header: the header, the image
// ID and the pixels in their longest form (run-length packets of one pixel each); 18 for a header it
// refuses. Whatever follows (a developer area, a footer) is not read.
uint64_t TgaBytesRead(const unsigned char* header);
// The longest file prefix TgaBytesRead gives.
constexpr uint64_t kTgaMaxBytesRead = 18 + 255 + 5 * kTgaMaxPixels;

}  // namespace kx
