// Drives kx::ReadTgaImage (the mesh drivers' reader of TGA textures) over arbitrary bytes: a read
// image has the header's size and format and no more pixels than the file's bytes can hold; a refused
// one leaves no image and says why; the bytes past TgaBytesRead change nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kxMeshDrivers/kxTgaImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::kxPointer<kx::kxImage> image;
    std::string error;
    const bool read = kx::ReadTgaImage(data, size, image, error);
    // The file's prefix of the header's bytes reads alike.
    if (size >= 18 && kx::TgaBytesRead(data) < size) {
        kx::kxPointer<kx::kxImage> prefix;
        std::string prefixError;
        if (kx::ReadTgaImage(data, size_t(kx::TgaBytesRead(data)), prefix, prefixError) != read ||
            (read && std::memcmp(prefix->GetData(), image->GetData(), size_t(image->GetByteSize())) != 0))
            std::abort();
    }
    if (!read) {
        if (image || error.empty()) std::abort();
        return 0;
    }
    if (!image || size < 18) std::abort();
    const unsigned width = unsigned(data[12]) | unsigned(data[13]) << 8;
    const unsigned height = unsigned(data[14]) | unsigned(data[15]) << 8;
    const size_t channels = data[16] / 8, at = 18 + size_t(data[0]);
    if (image->GetWidth() != int(width) || image->GetHeight() != int(height) ||
        image->GetFormat() != (channels == 4 ? kx::kxImage::IT_RGBA8888 : kx::kxImage::IT_RGB888))
        std::abort();
    // Stored pixels take channels bytes each; a run-length packet gives 128 at most.
    const uint64_t pixels = uint64_t(width) * height;
    const uint64_t most = data[2] == 2 ? (size - at) / channels : (size - at) / (1 + channels) * 128;
    if (at > size || pixels > most) std::abort();
    return 0;
}
