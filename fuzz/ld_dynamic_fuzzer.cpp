// Drives zq::DynamicLowDef::FileStreaming::LoadDynamicLowDef (the reader of the records of
// "ld_dynamic.bin.br", after decompression) over arbitrary bytes, with the format's bound and with
// the bytes' own size as the bound: an accepted stream holds exactly its records.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "skimwaveCore/zqDynamicLowDef.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (uint64_t maxBytes : {zq::DynamicLowDef::FileStreaming::kDynamicLowDefMaxBytes, uint64_t(size)}) {
        kx::kxIoDeviceByteContainerReadOnly device(reinterpret_cast<const char*>(data), size);
        std::vector<zq::DynamicLowDef::ClientConnexityData> records;
        std::string error;
        if (!zq::DynamicLowDef::FileStreaming::LoadDynamicLowDef(device, records, &error, maxBytes)) {
            if (error.empty() || !records.empty()) std::abort();
            continue;
        }
        if (8 + 69 * uint64_t(records.size()) != uint64_t(size)) std::abort();
    }
    return 0;
}
