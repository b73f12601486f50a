/*
 * Turns a voxel group (box axes, box extents and voxel centres) into a little-endian byte record
 * and back. One check of version and length stands in front of both readers, so a record is
 * decoded or counted only when its size matches its stored count exactly. Writer and reader must
 * keep the same field order.
 */
#include "skimwaveCore/zqVoxelGroup.h"

#include "base/kxIoDeviceByteContainer.h"
#include "kxSystem/kxDataStream.h"

namespace zqVisibler {

namespace {

// 4 bytes of version, 36 of axes, 12 of extents and 4 of count make 56.
constexpr size_t kHeaderSize = 56;
constexpr size_t kCentreSize = 12;

void writeVector(kx::kxDataStream& stream, const Wm4::Vector3<float>& v) { stream << v[0] << v[1] << v[2]; }
void readVector(kx::kxDataStream& stream, Wm4::Vector3<float>& v) { stream >> v[0] >> v[1] >> v[2]; }

// The voxel count when bytes hold a complete group of the current version, else -1.
int64_t checkedVoxelCount(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < kHeaderSize) return -1;
    kx::kxIoDeviceByteContainerReadOnly device(bytes);
    kx::kxDataStream stream(device, kx::kxDataStream::LittleEndian);
    uint32_t version = 0;
    stream >> version;
    if (version != VoxelGroup::kFormatVersion) return -1;
    // The count follows 4 + 36 + 12 = 52 bytes.
    device.seek(52, kx::kxIoDeviceRandomAccess::FromBegin);
    uint32_t count = 0;
    stream >> count;
    // Dividing the length avoids multiplying an untrusted count. With 56 + 29 bytes the quotient
    // is 2, but the remainder 5 refuses the record.
    if (!stream.good() || (bytes.size() - kHeaderSize) / kCentreSize != count ||
        (bytes.size() - kHeaderSize) % kCentreSize != 0) {
        return -1;
    }
    return count;
}

}  // namespace

VoxelGroup::VoxelGroup() { clearVoxelGroup(); }

void VoxelGroup::clearVoxelGroup() {
    boxAxes[0] = Wm4::Vector3<float>(1.0f, 0.0f, 0.0f);
    boxAxes[1] = Wm4::Vector3<float>(0.0f, 1.0f, 0.0f);
    boxAxes[2] = Wm4::Vector3<float>(0.0f, 0.0f, 1.0f);
    boxExtents[0] = boxExtents[1] = boxExtents[2] = 0.0f;
    voxelCentres.clear();
}

void VoxelGroup::toByteArray(std::vector<uint8_t>& bytes) const {
    bytes.clear();
    bytes.reserve(kHeaderSize + kCentreSize * voxelCentres.size());
    kx::kxIoDeviceByteContainer<std::vector<uint8_t>> device(bytes);
    kx::kxDataStream stream(device, kx::kxDataStream::LittleEndian);
    stream << kFormatVersion;
    for (const Wm4::Vector3<float>& axis : boxAxes) writeVector(stream, axis);
    stream << boxExtents[0] << boxExtents[1] << boxExtents[2];
    stream << uint32_t(voxelCentres.size());
    for (const Wm4::Vector3<float>& centre : voxelCentres) writeVector(stream, centre);
}

bool VoxelGroup::fromByteArray(const std::vector<uint8_t>& bytes) {
    // Cleared first, so that a refused record leaves the empty group and not the earlier one.
    clearVoxelGroup();
    const int64_t count = checkedVoxelCount(bytes);
    if (count < 0) return false;
    kx::kxIoDeviceByteContainerReadOnly device(bytes);
    kx::kxDataStream stream(device, kx::kxDataStream::LittleEndian);
    uint32_t version = 0, storedCount = 0;
    stream >> version;
    for (Wm4::Vector3<float>& axis : boxAxes) readVector(stream, axis);
    stream >> boxExtents[0] >> boxExtents[1] >> boxExtents[2];
    stream >> storedCount;
    // The count was matched against the byte length, which bounds this allocation.
    voxelCentres.resize(size_t(count));
    for (Wm4::Vector3<float>& centre : voxelCentres) readVector(stream, centre);
    if (!stream.good()) {
        clearVoxelGroup();
        return false;
    }
    return true;
}

uint32_t VoxelGroup::ExtractVoxelCountFromByteArray(const std::vector<uint8_t>& bytes) {
    const int64_t count = checkedVoxelCount(bytes);
    // 0 stands for a refused record as well as for a group without voxels.
    return count < 0 ? 0 : uint32_t(count);
}

}  // namespace zqVisibler
