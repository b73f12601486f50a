// Drives zq::GeometryDriverHelper::loadData on a file over arbitrary bytes ("ld_static.bin.br": a
// brotli stream of a scene object file, or one of the two framed forms), so the choice of the form,
// the brotli decoding and the scene object reader behind it all see the input.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kxSceneGraph/kxNode.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "skimwaveCore/GeometryDriverHelper.h"

namespace {

// One scratch file per process, removed at exit.
const std::string& scratchPath() {
    static const std::string path = kxtest::ProgramTempFolder("ld_static_fuzz") + "/ld_static.bin.br";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(scratchPath().c_str(), "wb");
    if (file == nullptr) return 0;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    std::fclose(file);
    if (!written) return 0;
    kx::kxPointer<kx::kxObject> object;
    std::string error;
    (void)zq::GeometryDriverHelper::loadData(scratchPath(), object, nullptr, true, &error);
    return 0;
}
