// Drives kx::kxUniversalStreamMeshDriver over the input as a universal stream: the header and its
// device chain, then the scene object file through the raw, zip and LZMA decompressors the chain
// names. Whatever the chain or the content declares, a load inflates at most its bound.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSceneGraph/kxUniversalStreamMeshDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::unique_ptr<kx::kxIoDeviceDelegable>> devices;
    kx::kxUniversalStreamMeshDriver driver;
    // Two of each: a chain may name one type twice.
    for (int type : {257, 258, 259, 257, 258, 259}) {
        auto device = kx::kxIoDeviceCompressFactory::CreateDeCompressor(type, 0, UINT64_MAX);
        if (!device) continue;
        driver.getStream().registerIoDeviceDelegable(device.get());
        devices.push_back(std::move(device));
    }
    kx::kxIoDeviceByteContainerReadOnly device(reinterpret_cast<const char*>(data), size);
    std::vector<kx::kxPointer<kx::kxObject>> objects;
    kx::kxImageCatalog images;
    kx::LoadMeshOptions options;
    options.loadMetadata = true;
    driver.loadMeshes(objects, device, nullptr, options, images);
    for (auto& filter : devices) driver.getStream().unregisterIoDeviceDelegable(filter.get());
    return 0;
}
