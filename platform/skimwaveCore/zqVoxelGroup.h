#pragma once
// Voxel group: equal oriented boxes (voxels) sharing their axes and extents, kept as one centre each.
//
// Byte layout of toByteArray (little-endian, IEEE-754 single precision):
//
//   offset   size   content
//   0        4      u32 format version = 1
//   4        36     boxAxes: three axes, 3 f32 each
//   40       12     boxExtents: 3 f32
//   52       4      u32 voxel count n
//   56       12·n   voxelCentres: 3 f32 each
//
// The readers accept exactly 56 + 12·n bytes of version 1 and nothing else.

#include <cstdint>
#include <vector>

#include "wm4/Wm4Vector3.h"

namespace zqVisibler {

class VoxelGroup {
public:
    static constexpr uint32_t kFormatVersion = 1;

    // Unit axes, zero extents, no voxel.
    VoxelGroup();

    // Back to the state of a new group; the centre list keeps its storage.
    void clearVoxelGroup();

    // Replaces bytes with the serialised group.
    void toByteArray(std::vector<uint8_t>& bytes) const;
    // Replaces the group with the one serialised in bytes; false, with the group cleared, when the
    // bytes are not a complete group.
    bool fromByteArray(const std::vector<uint8_t>& bytes);
    // The voxel count of serialised bytes without decoding them; 0 when they are not a group.
    static uint32_t ExtractVoxelCountFromByteArray(const std::vector<uint8_t>& bytes);

    Wm4::Vector3<float> boxAxes[3];
    float boxExtents[3];
    std::vector<Wm4::Vector3<float>> voxelCentres;
};

}  // namespace zqVisibler
