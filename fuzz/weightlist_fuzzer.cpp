// Drives SimplificationWeightList (the ".weights" reader of post-processing) over arbitrary bytes:
// the header, then every record in chunks of three.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "generator/postprocess/SimplificationWeightList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::kxIoDeviceByteContainerReadOnly device(reinterpret_cast<const char*>(data), size);
    SimplificationWeightList header(device, "fuzz");
    header.open(false);
    // A device-backed list reads records through readWeights with its own chunk size of 0; read
    // them as a file-backed list would, chunk after chunk, through the same device.
    zq::SimplificationWeight weight;
    for (int i = 0; i < 64 && header.hasRemainingWeights(); ++i) {
        if (!header.readWeights(device)) break;
        if (!header.getWeight(weight)) break;
    }
    return 0;
}
