// Drives kx::ReadTgaImage (the mesh drivers' reader of TGA textures) over arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "kxMeshDrivers/kxTgaImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::kxPointer<kx::kxImage> image;
    std::string error;
    kx::ReadTgaImage(data, size, image, error);
    return 0;
}
