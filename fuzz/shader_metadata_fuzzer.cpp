// Drives kx::kxShaderMetadata::Load (shader metadata records of scene files) over arbitrary bytes.
// The first input byte chooses a device that knows its size or one that does not.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxBaseStream.h"
#include "rendering/shaders/kxShaderMetadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::vector<char> bytes(data + 1, data + size);
    std::unique_ptr<kx::kxIoDevice> device;
    if (data[0] & 1) {
        device.reset(new kx::kxIoDeviceByteContainer<std::vector<char>>(bytes, false, kx::kxIoDevice::Read));
    } else {
        device.reset(new kx::kxIoDeviceByteContainerReadOnly(bytes.data(), bytes.size()));
    }
    kx::kxBaseStream stream(*device);
    kx::kxShaderMetadata metadata;
    (void)metadata.Load(stream);
    return 0;
}
