#pragma once
// Creation of the compression filters of kxIoDeviceDelegable.h.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kxCompress/kxIoDeviceDelegable.h"

namespace kx {

class kxIoDeviceCompressFactory {
public:
    // level: gzip 0 (store) to 9 (smallest), LZMA its preset 0 to 9, brotli 0 to 11 (its quality),
    // ignored by raw; -1 for the filter's
    // default; other values are clamped.
    // bufferSize: bytes of compressed data the filter collects before it writes to the target
    // (0 for a default); its block grows to that size as the data comes. Null for a filter type the
    // layer does not know.
    static std::unique_ptr<kxIoDeviceDelegable> CreateCompressor(int filterType, int level,
                                                                 size_t bufferSize);
    // bufferSize: most bytes of compressed data read from the target at a time (0 for a default);
    // the first read asks for 64 KiB at most, each one that is filled for twice as much.
    // maxUncompressedBytes: the decompressor's bound (kxIoDeviceDelegable::setMaxUncompressedBytes),
    // the length the data declares or the caller's cap: outside bytes are never inflated unbounded.
    static std::unique_ptr<kxIoDeviceDelegable> CreateDeCompressor(int filterType, size_t bufferSize,
                                                                   uint64_t maxUncompressedBytes);
};

}  // namespace kx
