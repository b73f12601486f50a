/*
 * Decodes a little-endian header of kByteSize bytes, fetched in one read so that a short read or a
 * bad device leaves the fields as they were.
 */
#include "skimwaveCore/zqSimplificationWeights.h"

namespace zq {

bool SimplificationWeightsHeader::read(kx::kxIoDevice& device) {
    uint8_t bytes[kByteSize];
    if (device.readBytes(reinterpret_cast<char*>(bytes), kByteSize) != kByteSize || !device.good()) {
        return false;
    }
    auto u32 = [&bytes](int offset) {
        return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 |
               uint32_t(bytes[offset + 2]) << 16 | uint32_t(bytes[offset + 3]) << 24;
    };
    // The low word comes first: words 5 and 1 give 4294967301.
    length = uint64_t(u32(0)) | uint64_t(u32(4)) << 32;
    triangleCount = u32(8);
    vertexCount = u32(12);
    weightCount = u32(16);
    return true;
}

}  // namespace zq
