#include "kxCompress/kxIoDeviceCompressFactory.h"

#include "kxBrotliDevices.h"
#include "kxZlibDevices.h"

namespace kx {

std::unique_ptr<kxIoDeviceDelegable> kxIoDeviceCompressFactory::CreateCompressor(int filterType, int level,
                                                                                 size_t bufferSize) {
    if (filterType == kxIoDeviceDelegable::Brotli) {
        return std::make_unique<impl::kxBrotliCompressor>(level, bufferSize);
    }
    if (filterType == kxIoDeviceDelegable::Gzip) {
        return std::make_unique<compress::impl::kxZlibCompressor>(compress::ZlibFormat::Gzip, level,
                                                                  bufferSize);
    }
    if (filterType == kxIoDeviceDelegable::Zip) {
        return std::make_unique<compress::impl::kxZlibCompressor>(compress::ZlibFormat::Zlib, level,
                                                                  bufferSize);
    }
    return nullptr;
}

std::unique_ptr<kxIoDeviceDelegable> kxIoDeviceCompressFactory::CreateDeCompressor(int filterType,
                                                                                   size_t bufferSize) {
    if (filterType == kxIoDeviceDelegable::Brotli) {
        return std::make_unique<impl::kxBrotliDecompressor>(bufferSize);
    }
    if (filterType == kxIoDeviceDelegable::Gzip) {
        return std::make_unique<compress::impl::kxZlibDecompressor>(compress::ZlibFormat::Gzip, bufferSize);
    }
    if (filterType == kxIoDeviceDelegable::Zip) {
        return std::make_unique<compress::impl::kxZlibDecompressor>(compress::ZlibFormat::Zlib, bufferSize);
    }
    return nullptr;
}

}  // namespace kx
