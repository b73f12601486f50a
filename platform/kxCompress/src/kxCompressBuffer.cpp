/*
 * Runs zlib filters over data held in memory, sending the result to a sink device, and offers size
 * checks, a bounded decompressor and a checksum beside them. Both directions follow the same path:
 * begin a delegation, move the bytes, end it, and copy the filter's message into error on failure.
 * A sink may already hold part of the output when a call fails.
 */
#include "kxCompress/kxCompressBuffer.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "kxZlibDevices.h"

namespace kx {
namespace compress {
namespace impl {

namespace {
// Working buffers sized to the data: small documents do not pay for a large window.
size_t workingSize(size_t size) { return std::clamp<size_t>(size, 4096, 256 * 1024); }
}  // namespace

bool deflateToDevice(ZlibFormat format, int level, const char* data, size_t size, kxIoDevice& sink,
                     size_t bufferSize, std::string& error) {
    auto filter =
        std::make_unique<kxZlibCompressor>(format, level, bufferSize != 0 ? bufferSize : workingSize(size));
    if (!filter->beginDelegation(&sink, kxIoDevice::Write)) {
        error = filter->getDeviceErrorMsg();
        return false;
    }
    const bool written = filter->writeBytes(data, size) == size;
    // endDelegation stands first so that it runs even after a failed write.
    if (!filter->endDelegation() || !written) {
        error = filter->getDeviceErrorMsg();
        return false;
    }
    return true;
}

bool inflateToDevice(ZlibFormat format, const char* data, size_t size, kxIoDevice& sink, size_t maxSize,
                     std::string& error) {
    auto filter = std::make_unique<kxZlibDecompressor>(format, workingSize(size));
    filter->setMaxUncompressedBytes(maxSize);
    kxIoDeviceByteContainerReadOnly source(data, size);
    if (!filter->beginDelegation(&source, kxIoDevice::Read)) {
        error = filter->getDeviceErrorMsg();
        return false;
    }
    std::vector<char> block(workingSize(size));
    while (!filter->atEnd()) {
        const size_t got = filter->readBytes(block.data(), block.size());
        // Bytes returned by a failing read are not stored; endDelegation below then fails and
        // supplies the message.
        if (!filter->good()) break;
        if (got == 0) break;
        if (sink.writeBytes(block.data(), got) != got) {
            error = "Fail to store decompressed data : " + sink.getDeviceErrorMsg();
            return false;
        }
    }
    if (!filter->endDelegation()) {
        error = filter->getDeviceErrorMsg();
        return false;
    }
    return true;
}

// Refuses an impossible declared size before anything is inflated. A stream of 10 bytes can hold
// at most 10 * 1032 + 258 = 10578, so one declaring 20000 fails even under a larger limit.
bool checkDeclaredSize(size_t size, uint64_t declaredSize, uint64_t maxSize, std::string& error) {
    if (declaredSize > maxSize) {
        error = "Fail to decompress: the stream declares " + std::to_string(declaredSize) +
                " bytes, more than the limit of " + std::to_string(maxSize);
        return false;
    }
    if (declaredSize > maxDecompressedBytes(size)) {
        error = "Fail to decompress: " + std::to_string(size) + " bytes of stream cannot hold the " +
                std::to_string(declaredSize) + " bytes they declare";
        return false;
    }
    return true;
}

}  // namespace impl

uint64_t maxDecompressedBytes(uint64_t size) {
    constexpr uint64_t kRatio = 1032;
    constexpr uint64_t kSlack = 258;
    // Saturates at UINT64_MAX where the product would wrap to a small, wrong limit.
    return size > (UINT64_MAX - kSlack) / kRatio ? UINT64_MAX : size * kRatio + kSlack;
}

std::unique_ptr<kxIoDeviceDelegable> createDecompressor(ZlibFormat format, size_t bufferSize,
                                                        uint64_t maxUncompressedBytes) {
    auto filter = std::make_unique<impl::kxZlibDecompressor>(format, bufferSize);
    filter->setMaxUncompressedBytes(maxUncompressedBytes);
    return filter;
}

uint32_t crc32(uint32_t crc, const char* data, size_t size) {
    uLong value = crc;
    while (size > 0) {
        // zlib takes the length as uInt, which can be narrower than size_t, so 3 GiB go through in
        // three steps, each continuing from the last value.
        const uInt step = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
        value = ::crc32(value, reinterpret_cast<const Bytef*>(data), step);
        data += step;
        size -= step;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace compress
}  // namespace kx
