// Drives kx::vrml::fileUrls (the VRML driver's scan of the files a scene names) over arbitrary bytes.

#include <cstddef>
#include <cstdint>

#include "kxMeshDrivers/kxVrmlUrls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::vrml::fileUrls(reinterpret_cast<const char*>(data), size);
    return 0;
}
