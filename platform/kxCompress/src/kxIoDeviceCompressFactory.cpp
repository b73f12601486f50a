#include "kxCompress/kxIoDeviceCompressFactory.h"

#include "kxBrotliDevices.h"
#include "kxZlibDevices.h"

namespace kx {

std::unique_ptr<kxIoDeviceDelegable> kxIoDeviceCompressFactory::CreateCompressor(int filterType, int level,
                                                                                 size_t bufferSize) {
    switch (filterType) {
        case kxIoDeviceDelegable::Gzip:
            return std::make_unique<compress::impl::kxZlibCompressor>(compress::ZlibFormat::Gzip, level,
                                                                      bufferSize);
        case kxIoDeviceDelegable::Zip:
            return std::make_unique<compress::impl::kxZlibCompressor>(compress::ZlibFormat::Zlib, level,
                                                                      bufferSize);
        case kxIoDeviceDelegable::Brotli:
            return std::make_unique<impl::kxBrotliCompressor>(level, bufferSize);
        default:
            return nullptr;
    }
}

std::unique_ptr<kxIoDeviceDelegable> kxIoDeviceCompressFactory::CreateDeCompressor(int filterType,
                                                                                   size_t bufferSize) {
    switch (filterType) {
        case kxIoDeviceDelegable::Gzip:
            return std::make_unique<compress::impl::kxZlibDecompressor>(compress::ZlibFormat::Gzip,
                                                                        bufferSize);
        case kxIoDeviceDelegable::Zip:
            return std::make_unique<compress::impl::kxZlibDecompressor>(compress::ZlibFormat::Zlib,
                                                                        bufferSize);
        case kxIoDeviceDelegable::Brotli:
            return std::make_unique<impl::kxBrotliDecompressor>(bufferSize);
        default:
            return nullptr;
    }
}

}  // namespace kx
