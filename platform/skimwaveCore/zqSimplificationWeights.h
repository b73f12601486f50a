#pragma once
// Simplification weights file (".weights"): the simplification steps of one source model and the
// high-definition vertices its simplification input uses. The conversion produces the bytes, the
// generation-data blob carries them (preSimplificationData) and the build writes them unchanged as
// "<hex key>.weights" in its temporary folder.
//
// Byte layout, little-endian, no magic and no version:
//
//   offset    size   content
//   0         8      u64 length = 20 + 8·N (header and records; also the offset of the trailer)
//   8         4      u32 triangleCount of the simplification input mesh
//   12        4      u32 vertexCount: distinct high-definition vertices its triangles use
//   16        4      u32 N: number of records
//   20        8·N    records, each f32 weight + u32 triangleReduction; the last record is the first
//                    step to apply
//   20 + 8N   4      u32 W: 64-bit words of the vertex bit mask
//   24 + 8N   8·W    vertex bit mask, bit i (word i / 64, bit i % 64) set when vertex i is used

#include <cstdint>

#include "base/kxIoDevice.h"

namespace zq {

struct SimplificationWeight {
    float weight = 0.0f;
    uint32_t triangleReduction = 0;  // triangles removed from one instance by this step
};
static_assert(sizeof(SimplificationWeight) == 8, "the record of the file");

struct SimplificationWeightsHeader {
    static constexpr uint64_t kByteSize = 20;

    uint64_t length = 0;
    uint32_t triangleCount = 0;
    uint32_t vertexCount = 0;
    uint32_t weightCount = 0;

    // Reads the 20 header bytes at the device's position; false when fewer arrive or the device
    // is in error.
    bool read(kx::kxIoDevice& device);
};

}  // namespace zq
