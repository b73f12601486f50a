// Drives zqVisibler::FileStreaming::readVisiblers (the version-4 visibility-box layout of
// "visiblers.bin.br" once inflated) over arbitrary bytes: counts never allocate ahead of the bytes, an
// accepted file has one box per visibler and every visibler's list lies inside the lists.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "skimwaveCore/zqVisiblers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::kxIoDeviceByteContainerReadOnly source(reinterpret_cast<const char*>(data), size);
    zqVisibler::zqVisiblerIdTranslator translator;
    std::vector<kxBBox> boxes;
    std::string error;
    if (!zqVisibler::FileStreaming::readVisiblers(source, translator, boxes, &error)) {
        if (error.empty() || translator.getVisiblerCount() != 0 || !boxes.empty()) std::abort();
        return 0;
    }
    if (boxes.size() != translator.getVisiblerCount()) std::abort();
    const std::vector<uint32_t>& lists = translator.getGeomIdsLists();
    for (uint32_t v = 0; v < translator.getVisiblerCount(); ++v) {
        uint32_t count = 0;
        const uint32_t* ids = translator.getGeomIds(v, count);
        if (ids == nullptr) std::abort();
        if (ids < lists.data() || ids + count > lists.data() + lists.size()) std::abort();
    }
    return 0;
}
