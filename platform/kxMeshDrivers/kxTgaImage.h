#pragma once
// Truevision TGA images, as model files name them for their textures (the image drivers read JPEG,
// PNG and WebP only): true-colour images of 24 or 32 bits, uncompressed (type 2) or run-length
// encoded (type 10), rows stored bottom first or top first, an image ID field skipped. Colour-mapped,
// grey and 15/16-bit images are refused.

#include <cstddef>
#include <string>

#include "kxSceneGraph/kxImage.h"
#include "kxSceneGraph/kxPointer.h"

namespace kx {

// The image of a TGA file's bytes: RGB888 (24 bits) or RGBA8888 (32 bits), rows top first. False,
// with the reason in error, for a refused or truncated file; image is then empty. Nothing is allocated
// for an image larger than the file's bytes can hold.
bool ReadTgaImage(const unsigned char* bytes, size_t size, kxPointer<kxImage>& image, std::string& error);

}  // namespace kx
