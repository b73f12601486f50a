// Drives kx::impl::kxBrotliDecompressor (kxIoDeviceCompressFactory::CreateDeCompressor, type 260)
// over arbitrary bytes, read in small and large chunks, then endDelegation.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<char> input(data, data + size);
    for (size_t bufferSize : {size_t{1}, size_t{4096}}) {
        kx::kxIoDeviceByteContainerReadOnly source(input);
        auto br =
            kx::kxIoDeviceCompressFactory::CreateDeCompressor(kx::kxIoDeviceDelegable::Brotli, bufferSize);
        if (!br->beginDelegation(&source, kx::kxIoDevice::Read)) {
            return 0;
        }
        char block[3000];
        size_t total = 0;
        while (!br->atEnd() && total < (64u << 20)) {
            const size_t got = br->readBytes(block, bufferSize == 1 ? 7 : sizeof(block));
            if (got == 0) break;
            total += got;
        }
        br->endDelegation();
    }
    return 0;
}
