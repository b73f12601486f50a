#include "kxCompress/kxIoDeviceCompressFactory.h"

#include "kxBrotliDevices.h"
#include "kxGzipDevices.h"

namespace kx {

std::unique_ptr<kxIoDeviceDelegable> kxIoDeviceCompressFactory::CreateCompressor(int filterType, int level,
                                                                                 size_t bufferSize) {
    switch (filterType) {
        case kxIoDeviceDelegable::Brotli:
            return std::make_unique<impl::kxBrotliCompressor>(level, bufferSize);
        case kxIoDeviceDelegable::Gzip:
            return std::make_unique<impl::kxGzipCompressor>(level, bufferSize);
        default:
            return nullptr;
    }
}

std::unique_ptr<kxIoDeviceDelegable> kxIoDeviceCompressFactory::CreateDeCompressor(int filterType,
                                                                                   size_t bufferSize) {
    switch (filterType) {
        case kxIoDeviceDelegable::Brotli:
            return std::make_unique<impl::kxBrotliDecompressor>(bufferSize);
        case kxIoDeviceDelegable::Gzip:
            return std::make_unique<impl::kxGzipDecompressor>(bufferSize);
        default:
            return nullptr;
    }
}

}  // namespace kx
