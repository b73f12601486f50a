#pragma once
// One-call compression and decompression of whole buffers in the zlib family of formats, through the
// same filter devices as kxIoDeviceCompressFactory (so with their error texts and their rules: a
// stream must be complete and nothing may follow it).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxIoDeviceDelegable.h"

namespace kx {
namespace compress {

// Wrappers around deflate.
enum class ZlibFormat {
    Zlib,        // one RFC 1950 stream (the filter type kxIoDeviceDelegable::Zip)
    Gzip,        // RFC 1952 members (kxIoDeviceDelegable::Gzip)
    RawDeflate,  // one RFC 1951 stream without wrapper
};

namespace impl {
bool deflateToDevice(ZlibFormat format, int level, const char* data, size_t size, kxIoDevice& sink,
                     size_t bufferSize, std::string& error);
bool inflateToDevice(ZlibFormat format, const char* data, size_t size, kxIoDevice& sink, size_t maxSize,
                     std::string& error);
bool checkDeclaredSize(size_t size, uint64_t declaredSize, uint64_t maxSize, std::string& error);
}  // namespace impl

// Appends data[0, size) compressed as one complete stream at level (0 to 9, -1 for the default) to
// out, a contiguous byte container. bufferSize: the compressor's output step (0: sized to the data).
// False, with error set and out possibly extended, when compression fails.
template <class Container>
bool deflateBuffer(ZlibFormat format, int level, const char* data, size_t size, Container& out,
                   std::string& error, size_t bufferSize = 0) {
    kxIoDeviceByteContainer<Container> sink(out, true);
    return impl::deflateToDevice(format, level, data, size, sink, bufferSize, error);
}

// Appends the decompression of data[0, size) to out. data must hold exactly one complete stream (gzip:
// one or more complete members) and nothing after it, and decompress to at most maxSize bytes (the
// length the data declares, or the caller's cap); false, with error set ("Fail to decompress: ...")
// and out possibly extended by at most maxSize bytes, otherwise.
template <class Container>
bool inflateBuffer(ZlibFormat format, const char* data, size_t size, Container& out, std::string& error,
                   size_t maxSize) {
    kxIoDeviceByteContainer<Container> sink(out, true);
    return impl::inflateToDevice(format, data, size, sink, maxSize, error);
}

// The most bytes that size bytes of a stream in one of these formats can decompress to: deflate codes
// a 258-byte copy in 2 bits at best, so 1032 bytes per byte (a few more for the first literal).
uint64_t maxDecompressedBytes(uint64_t size);

// As inflateBuffer for a stream that declares its decompressed length declaredSize: refused before
// anything is decompressed when declaredSize passes maxSize or what size bytes can decompress to
// (maxDecompressedBytes); out then gets room for declaredSize bytes at once, and the stream must give
// exactly that many ("Fail to decompress: ..." otherwise, out possibly extended by at most
// declaredSize bytes).
template <class Container>
bool inflateDeclaredBuffer(ZlibFormat format, const char* data, size_t size, uint64_t declaredSize,
                           uint64_t maxSize, Container& out, std::string& error) {
    if (!impl::checkDeclaredSize(size, declaredSize, maxSize, error)) return false;
    const size_t before = out.size();
    out.reserve(before + static_cast<size_t>(declaredSize));
    if (!inflateBuffer(format, data, size, out, error, static_cast<size_t>(declaredSize))) return false;
    if (out.size() - before != declaredSize) {
        error = "Fail to decompress: the stream holds " + std::to_string(out.size() - before) +
                " bytes instead of " + std::to_string(declaredSize);
        return false;
    }
    return true;
}

// A decompressor of format (data way Read) bounded to maxUncompressedBytes, for a caller that streams
// a stream of one of these formats; bufferSize as kxIoDeviceCompressFactory::CreateDeCompressor.
std::unique_ptr<kxIoDeviceDelegable> createDecompressor(ZlibFormat format, size_t bufferSize,
                                                        uint64_t maxUncompressedBytes);

// CRC-32 (the checksum of gzip and zip) of data[0, size), continuing crc (0 to start).
uint32_t crc32(uint32_t crc, const char* data, size_t size);

}  // namespace compress
}  // namespace kx
