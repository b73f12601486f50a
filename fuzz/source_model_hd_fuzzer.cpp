// Drives zq::GeometryDriverHelper::loadData over arbitrary bytes with the streaming core's records
// registered (the ".brreb" high-definition file of a source model: plain or compressed scene object
// file, scene content and zq::SourceModelPsMetadata).

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxNode.h"
#include "skimwaveCore/GeometryDriverHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::kxIoDeviceByteContainerReadOnly device(reinterpret_cast<const char*>(data), size);
    kx::kxPointer<kx::kxObject> object;
    std::string error;
    (void)zq::GeometryDriverHelper::loadData(device, object, nullptr, true, &error);
    return 0;
}
