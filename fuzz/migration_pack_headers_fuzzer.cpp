// Drives tq::migration::ferrygate::MigrationFerrygate::readBuildFolderVersions (the file part of the
// 4.0-to-4.1 version detection) over a build folder made of the input: after four little-endian u16
// lengths come the bytes of "metadata.docs", "high.bin", "visiblers.bin.br" and
// "directorybuilddata.bin.br" (the last takes the rest). Only the first bytes of each are read.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kxSystem/testsupport/TempFolder.h"
#include "migration/from40to41/MigrationFerrygate.h"

namespace {

const std::string& folder() {
    static const std::string& path = kxtest::ProgramTempFolder("kx_packheaders_fuzz");
    return path;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const char* names[4] = {"metadata.docs", "high.bin", "visiblers.bin.br", "directorybuilddata.bin.br"};
    size_t at = 8;
    for (int i = 0; i < 4; ++i) {
        size_t length = i < 3 ? static_cast<size_t>(data[2 * i] | (data[2 * i + 1] << 8)) : size - at;
        if (length > size - at) length = size - at;
        writeFile(folder() + "/" + names[i], data + at, length);
        at += length;
    }
    tq::migration::VersionMultiContainer metadata, visibility, pack, sourceModel;
    const bool ok = tq::migration::ferrygate::MigrationFerrygate::readBuildFolderVersions(
        folder(), metadata, visibility, pack, sourceModel);
    // A readable "metadata.docs" of format 4 gives its two versions; one pack file gives one at most.
    if (ok && (metadata.size() != 2 || pack.size() > 1)) std::abort();
    return 0;
}
