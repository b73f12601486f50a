// Drives kx::kxWebPDriver::loadImage (the webp image loader) over arbitrary bytes read from memory,
// with an image size limit of 256 MiB so that a large declared image is refused rather than decoded.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxImage.h"
#include "kxWebPDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool limited = [] {
        kx::kxImage::SetMaxByteSize(uint64_t(256) << 20);
        return true;
    }();
    (void)limited;
    std::vector<char> bytes(data, data + size);
    kx::kxIoDeviceByteContainer<std::vector<char>> device(bytes, false, kx::kxIoDevice::Read);
    kx::kxWebPDriver driver;
    kx::kxPointer<kx::kxImage> image;
    (void)driver.loadImage(image, device, "webp", nullptr, {});
    return 0;
}
