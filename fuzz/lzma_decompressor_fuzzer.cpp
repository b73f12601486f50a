// Drives kx::impl::kxLzmaDecompressor (kxIoDeviceCompressFactory::CreateDeCompressor, type 259)
// over arbitrary bytes with a bound: read in small and large chunks, then endDelegation. Whatever
// the input, no more than the bound comes out.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"

namespace {
constexpr uint64_t kBound = uint64_t(8) << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<char> input(data, data + size);
    for (size_t bufferSize : {size_t{1}, size_t{4096}}) {
        kx::kxIoDeviceByteContainerReadOnly source(input);
        auto xz = kx::kxIoDeviceCompressFactory::CreateDeCompressor(kx::kxIoDeviceDelegable::Lzma, bufferSize,
                                                                    kBound);
        if (!xz->beginDelegation(&source, kx::kxIoDevice::Read)) {
            return 0;
        }
        char block[3000];
        uint64_t total = 0;
        while (!xz->atEnd()) {
            const size_t got = xz->readBytes(block, bufferSize == 1 ? 7 : sizeof(block));
            if (got == 0) break;
            total += got;
            if (total > kBound) std::abort();
        }
        xz->endDelegation();
    }
    return 0;
}
