#pragma once
// Shared by the voxel tests: random draws that are the same on every standard library, and the
// outcome of a voxelization as bytes to compare or pin.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "generator/geometry/Voxelizer.h"

namespace voxeltest {

// Uniform in [lo, hi) from the generator's raw words.
inline float uniform(std::mt19937& random, float lo, float hi) {
    return lo + (hi - lo) * float(random() >> 8) * (1.0f / 16777216.0f);
}

template <typename T>
void append(std::string& bytes, const T& value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

// Everything a voxelizeGeometry call gives: voxelize(overflow, voxels, connexity) makes the call.
template <class Voxelize>
std::string voxelizationBytes(const Voxelize& voxelize) {
    bool overflow = false;
    std::vector<Wm4::Box3<float>> voxels;
    zq::DynamicLowDef::ConnexityData connexity;
    voxelize(overflow, voxels, &connexity);
    std::string bytes;
    append(bytes, overflow);
    append(bytes, uint64_t(voxels.size()));
    for (const Wm4::Box3<float>& box : voxels) {
        append(bytes, box.Center);
        for (const Wm4::Vector3<float>& axis : box.Axis) append(bytes, axis);
        for (float extent : box.Extent) append(bytes, extent);
    }
    std::vector<uint8_t> record;
    connexity.toByteArray(record);
    bytes.append(record.begin(), record.end());
    return bytes;
}

}  // namespace voxeltest
