// Drives zq::DynamicLowDef::FileStreaming::LoadDynamicLowDef (the reader of the records of
// "ld_dynamic.bin.br", after decompression) over arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "skimwaveCore/zqDynamicLowDef.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::kxIoDeviceByteContainerReadOnly device(reinterpret_cast<const char*>(data), size);
    std::vector<zq::DynamicLowDef::ClientConnexityData> records;
    zq::DynamicLowDef::FileStreaming::LoadDynamicLowDef(device, records);
    return 0;
}
