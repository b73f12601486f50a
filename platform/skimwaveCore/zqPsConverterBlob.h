#pragma once
// Generation-data blob of one source model: what a build needs of a converted source model without
// opening its high-definition geometry. The conversion writes it brotli-compressed as
// "<hex key>.zorvoblob"; builds download it, cache it and read it back.
//
// Byte record (the decompressed content of a ".zorvoblob" stream): items without padding,
// little-endian, f32 IEEE-754 single precision; a length is a u32 byte count, a count a u32
// element count.
//
//   u32 version = 4
//   u32 n, n bytes         identifier bytes (sourceModelId decoded from base64, character set 3)
//   u32 m, m bytes         generation statistics as compact JSON text (UTF-8, no terminator)
//   7 x u32                icount, vcount, cleanupRemovedIndexCount, cleanupRemovedVertexCount,
//                          geometryCount, highDefFileSize, highDefRawSize
//   u32 n, n bytes         preSimplificationData (the ".weights" file content, zqSimplificationWeights.h)
//   u32 k, k x (u32 n, n bytes)   materials
//   u32 k, k x (u32 n, n bytes)   voxelGroups (zqVisibler::VoxelGroup byte arrays)
//   u32 k, k x (u32 n, n bytes)   dynamicLowDefData (zq::DynamicLowDef::ConnexityData byte arrays)
//   u32 k, k x 3 f32       convexHull points
//   3 f32, 3 f32           aabbMin, aabbMax
//   15 f32                 obb: centre, axis 0, axis 1, axis 2, extents
//   72 bytes               settings (zqGeometrySettings.h)
//
// The reader refuses a length or count that exceeds the bytes left when the device tells its size
// (a random-access device); over a stream it grows each array with the bytes that actually arrive,
// so a corrupt length never allocates more than the input holds.

#include <cstdint>
#include <string>
#include <vector>

#include "base/kxIoDevice.h"
#include "kxSystem/kxVariant.h"
#include "skimwaveCore/zqGeometrySettings.h"
#include "wm4/Wm4Box3.h"
#include "wm4/Wm4Vector3.h"

namespace zq {

class PsConverterBlob {
public:
    static constexpr uint32_t kVersion = 4;

    // Empty id, counts 0, default settings, empty arrays, zero boxes.
    PsConverterBlob();

    // Writes the record with statistics as its statistics text. False at once when the version is
    // not taken whole; otherwise the device's good() after the last item.
    bool write(kx::kxIoDevice& device, const kx::kxVariant::kxVariantMapImpl& statistics) const;

    // Replaces this blob by the record read from device. statistics (may be null: the text is
    // dropped) receives the parsed statistics text; error (may be null) the reason of a failure:
    // "invalid blob version, got N expected 4", "Failed to load blob, device is bad", or, on success
    // with an unreadable statistics text, "invalid blob, failed to parse generation stats json".
    // A failed read leaves the blob partly overwritten (the version failure leaves it unchanged).
    bool read(kx::kxIoDevice& device, kx::kxVariant::kxVariantMapImpl* statistics, std::string* error);

    std::string sourceModelId;  // base64 (character set 3) of the identifier bytes
    uint32_t icount = 0;
    uint32_t vcount = 0;
    uint32_t cleanupRemovedIndexCount = 0;
    uint32_t cleanupRemovedVertexCount = 0;
    uint32_t geometryCount = 0;
    uint32_t highDefFileSize = 0;  // stored bytes of the ".brreb" file
    uint32_t highDefRawSize = 0;   // the same before compression
    GeometrySettings settings;
    std::vector<uint8_t> preSimplificationData;
    std::vector<std::vector<uint8_t>> materials;
    std::vector<std::vector<uint8_t>> voxelGroups;
    std::vector<std::vector<uint8_t>> dynamicLowDefData;
    std::vector<Wm4::Vector3<float>> convexHull;
    Wm4::Vector3<float> aabbMin;
    Wm4::Vector3<float> aabbMax;
    Wm4::Box3<float> obb;
};

}  // namespace zq
