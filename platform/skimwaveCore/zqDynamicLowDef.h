#pragma once
// Connexity record of the dynamic low-definition model: the oriented box of one connected part of a
// source model, how much of that box the part fills, and its material.
//
// Byte layout of ConnexityData::toByteArray (little-endian, IEEE-754 single precision):
//
//   offset  size  content
//   0       4     u32 format version = 1
//   4       12    box centre: 3 f32
//   16      36    box axes: three axes, 3 f32 each
//   52      12    box extents (half lengths along the axes): 3 f32
//   64      4     fillRatio: f32
//   68      2     materialId: u16
//
// fromByteArray accepts exactly these 70 bytes of version 1.

#include <cstdint>
#include <vector>

#include "wm4/Wm4Box3.h"
#include "wm4/Wm4Vector3.h"

namespace zq {
namespace DynamicLowDef {

class Box {
public:
    // Centre at the origin, unit axes, zero extents.
    Box();

    void fromBox(const Wm4::Box3<float>& box);
    Wm4::Box3<float> toBox() const;

    // Squared length of the half diagonal: e0² + e1² + e2².
    float computeSquaredRadius() const;
    // 8 · e0 · e1 · e2.
    float computeVolume() const;

    Wm4::Vector3<float> center;
    Wm4::Vector3<float> axes[3];
    float extents[3];
};

class ConnexityData {
public:
    static constexpr uint32_t kFormatVersion = 1;
    static constexpr size_t kByteSize = 70;

    ConnexityData() = default;

    // Replaces bytes with the serialised record.
    void toByteArray(std::vector<uint8_t>& bytes) const;
    // False, with the record unchanged, when bytes are not one complete record.
    bool fromByteArray(const std::vector<uint8_t>& bytes);

    Box box;
    float fillRatio = 0.0f;  // share of the box the part encloses, 0 when not computed
    uint16_t materialId = 0;
};

}  // namespace DynamicLowDef
}  // namespace zq
