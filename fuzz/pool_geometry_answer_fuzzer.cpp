// Drives geomexport::SourceModelGeometryRetriever::ExtractSpatialFromRubBuffer on the input as the
// geometry pool's answer for one source model, stored with each normal encoding in turn (byte 0 picks
// it) and converted to float normals.

#include <cstddef>
#include <cstdint>

#include "base/kxIoDeviceByteContainer.h"
#include "jobrenderer/geomexport/SourceModelGeometryRetriever.h"
#include "skimwaveCore/SourceModelPsMetadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zq::RegisterStreamingCoreFactories();
    if (size < 1) return 0;
    const auto stored = static_cast<zq::NormalFormat>(data[0] % 5);
    kx::kxIoDeviceByteContainerReadOnly device(reinterpret_cast<const char*>(data + 1), size - 1);
    kx::kxPointer<kx::kxSpatial> node;
    const bool ok = geomexport::SourceModelGeometryRetriever::ExtractSpatialFromRubBuffer(
        device, &node, stored, zq::NormalFloat, nullptr);
    if (ok && node == nullptr) __builtin_trap();
    return 0;
}
