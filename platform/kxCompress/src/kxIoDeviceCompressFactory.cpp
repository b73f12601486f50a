/*
 * Maps a filter type number to a new filter for one direction, owned by the caller, and returns
 * null for a type it does not know. The filter comes back idle: no target is given here, so
 * beginDelegation has to run before bytes can pass through it. Gzip and Zip share one zlib class
 * and differ only in the format handed to it.
 */
#include "kxCompress/kxIoDeviceCompressFactory.h"

#include "kxBrotliDevices.h"
#include "kxLzmaDevices.h"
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
        case kxIoDeviceDelegable::Lzma:
            return std::make_unique<impl::kxLzmaCompressor>(level, bufferSize);
        // The raw filter copies bytes unchanged, so level and bufferSize play no part. Its
        // direction is fixed here, and its beginDelegation refuses the other one.
        case kxIoDeviceDelegable::Raw:
            return std::make_unique<impl::kxRawFilter>(kxIoDevice::Write);
        default:
            return nullptr;
    }
}

std::unique_ptr<kxIoDeviceDelegable> kxIoDeviceCompressFactory::CreateDeCompressor(
    int filterType, size_t bufferSize, uint64_t maxUncompressedBytes) {
    std::unique_ptr<kxIoDeviceDelegable> filter;
    switch (filterType) {
        case kxIoDeviceDelegable::Gzip:
            filter =
                std::make_unique<compress::impl::kxZlibDecompressor>(compress::ZlibFormat::Gzip, bufferSize);
            break;
        case kxIoDeviceDelegable::Zip:
            filter =
                std::make_unique<compress::impl::kxZlibDecompressor>(compress::ZlibFormat::Zlib, bufferSize);
            break;
        case kxIoDeviceDelegable::Brotli:
            filter = std::make_unique<impl::kxBrotliDecompressor>(bufferSize);
            break;
        case kxIoDeviceDelegable::Lzma:
            filter = std::make_unique<impl::kxLzmaDecompressor>(bufferSize);
            break;
        case kxIoDeviceDelegable::Raw:
            filter = std::make_unique<impl::kxRawFilter>(kxIoDevice::Read);
            break;
        // An unknown type leaves at once, because the shared step after the switch dereferences
        // filter, which is still null here.
        default:
            return nullptr;
    }
    filter->setMaxUncompressedBytes(maxUncompressedBytes);
    return filter;
}

}  // namespace kx
