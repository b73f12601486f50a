#include "skimwaveCore/zqDynamicLowDef.h"

#include "base/kxIoDeviceByteContainer.h"
#include "kxSystem/kxDataStream.h"

namespace zq {
namespace DynamicLowDef {

namespace {

void writeVector(kx::kxDataStream& stream, const Wm4::Vector3<float>& v) { stream << v[0] << v[1] << v[2]; }
void readVector(kx::kxDataStream& stream, Wm4::Vector3<float>& v) { stream >> v[0] >> v[1] >> v[2]; }

}  // namespace

Box::Box()
    : center(0.0f, 0.0f, 0.0f),
      axes{Wm4::Vector3<float>(1.0f, 0.0f, 0.0f), Wm4::Vector3<float>(0.0f, 1.0f, 0.0f),
           Wm4::Vector3<float>(0.0f, 0.0f, 1.0f)},
      extents{0.0f, 0.0f, 0.0f} {}

void Box::fromBox(const Wm4::Box3<float>& box) {
    center = box.Center;
    for (int a = 0; a < 3; ++a) {
        axes[a] = box.Axis[a];
        extents[a] = box.Extent[a];
    }
}

Wm4::Box3<float> Box::toBox() const { return Wm4::Box3<float>(center, axes, extents); }

float Box::computeSquaredRadius() const {
    return extents[0] * extents[0] + extents[1] * extents[1] + extents[2] * extents[2];
}

float Box::computeVolume() const { return 8.0f * extents[0] * extents[1] * extents[2]; }

void ConnexityData::toByteArray(std::vector<uint8_t>& bytes) const {
    bytes.clear();
    bytes.reserve(kByteSize);
    kx::kxIoDeviceByteContainer<std::vector<uint8_t>> device(bytes);
    kx::kxDataStream stream(device, kx::kxDataStream::LittleEndian);
    stream << kFormatVersion;
    writeVector(stream, box.center);
    for (const Wm4::Vector3<float>& axis : box.axes) writeVector(stream, axis);
    stream << box.extents[0] << box.extents[1] << box.extents[2] << fillRatio << materialId;
}

bool ConnexityData::fromByteArray(const std::vector<uint8_t>& bytes) {
    if (bytes.size() != kByteSize) return false;
    kx::kxIoDeviceByteContainerReadOnly device(bytes);
    kx::kxDataStream stream(device, kx::kxDataStream::LittleEndian);
    uint32_t version = 0;
    stream >> version;
    if (version != kFormatVersion) return false;
    ConnexityData read;
    readVector(stream, read.box.center);
    for (Wm4::Vector3<float>& axis : read.box.axes) readVector(stream, axis);
    stream >> read.box.extents[0] >> read.box.extents[1] >> read.box.extents[2] >> read.fillRatio >>
        read.materialId;
    if (!stream.good()) return false;
    *this = read;
    return true;
}

}  // namespace DynamicLowDef
}  // namespace zq
