// Drives kx::impl::kxBrotliDecompressor (kxIoDeviceCompressFactory::CreateDeCompressor, type 260)
// over arbitrary bytes with a bound: read in small and large chunks, then endDelegation, and written
// in chunks into a byte container. Whatever the input, no more than the bound comes out.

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
        auto br = kx::kxIoDeviceCompressFactory::CreateDeCompressor(kx::kxIoDeviceDelegable::Brotli,
                                                                    bufferSize, kBound);
        if (!br->beginDelegation(&source, kx::kxIoDevice::Read)) {
            return 0;
        }
        char block[3000];
        uint64_t total = 0;
        while (!br->atEnd()) {
            const size_t got = br->readBytes(block, bufferSize == 1 ? 7 : sizeof(block));
            if (got == 0) break;
            total += got;
            if (total > kBound) std::abort();
        }
        br->endDelegation();
    }
    std::string out;
    kx::kxIoDeviceByteContainer<std::string> sink(out, true);
    auto br =
        kx::kxIoDeviceCompressFactory::CreateDeCompressor(kx::kxIoDeviceDelegable::Brotli, 65536, kBound);
    if (!br->beginDelegation(&sink, kx::kxIoDevice::Write)) {
        return 0;
    }
    for (size_t at = 0; at < size && br->good(); at += 5000) {
        br->writeBytes(input.data() + at, size - at < 5000 ? size - at : 5000);
    }
    br->endDelegation();
    if (out.size() > kBound) std::abort();
    return 0;
}
