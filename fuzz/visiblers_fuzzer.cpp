// Drives the readers of "visiblers.bin.br" over arbitrary bytes: zqVisibler::FileStreaming::
// readVisiblers on the version-4 layout (as the bytes are, and bounded by their size), and
// LoadVisiblersUtf8 on the bytes as a compressed file, so that the brotli stage and the bound on what
// a file can hold see them too. Counts never allocate ahead of the bytes, an accepted layout is no
// larger than its bound, has one box per visibler and every visibler's list lies inside the lists.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "skimwaveCore/zqVisiblers.h"

namespace {

// One scratch file per process, removed at exit.
const std::string& scratchPath() {
    static const std::string path = kxtest::ProgramTempFolder("visiblers_fuzz") + "/visiblers.bin.br";
    return path;
}

void check(bool read, const std::string& error, const zqVisibler::zqVisiblerIdTranslator& translator,
           const std::vector<kxBBox>& boxes, uint64_t maxBytes) {
    if (!read) {
        if (error.empty() || translator.getVisiblerCount() != 0 || !boxes.empty()) std::abort();
        return;
    }
    if (boxes.size() != translator.getVisiblerCount()) std::abort();
    const std::vector<uint32_t>& lists = translator.getGeomIdsLists();
    if (12 + 28 * uint64_t(boxes.size()) + 4 * uint64_t(lists.size()) > maxBytes) std::abort();
    for (uint32_t v = 0; v < translator.getVisiblerCount(); ++v) {
        uint32_t count = 0;
        const uint32_t* ids = translator.getGeomIds(v, count);
        if (ids == nullptr) std::abort();
        if (ids < lists.data() || ids + count > lists.data() + lists.size()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (uint64_t maxBytes : {zqVisibler::FileStreaming::kVisiblersMaxBytes, uint64_t(size)}) {
        kx::kxIoDeviceByteContainerReadOnly source(reinterpret_cast<const char*>(data), size);
        zqVisibler::zqVisiblerIdTranslator translator;
        std::vector<kxBBox> boxes;
        std::string error;
        const bool read =
            zqVisibler::FileStreaming::readVisiblers(source, translator, boxes, &error, maxBytes);
        check(read, error, translator, boxes, maxBytes);
    }
    FILE* file = std::fopen(scratchPath().c_str(), "wb");
    if (file == nullptr) return 0;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    std::fclose(file);
    if (!written) return 0;
    zqVisibler::zqVisiblerIdTranslator translator;
    std::vector<kxBBox> boxes;
    std::string error;
    const bool loaded =
        zqVisibler::FileStreaming::LoadVisiblersUtf8(scratchPath(), translator, boxes, true, &error);
    check(loaded, error, translator, boxes, uint64_t(size) * 1032 + 258);
    return 0;
}
