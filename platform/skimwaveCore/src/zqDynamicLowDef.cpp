/*
 * Stores oriented boxes with their material data in two binary forms. ConnexityData turns one
 * record into a byte array of fixed size and back; FileStreaming writes and reads a list of
 * ClientConnexityData behind a version and a count. The device functions do the actual coding, and
 * the Utf8 functions run them as callbacks on an opened file, compressed or not. Both forms are
 * little-endian, and readers must take the fields in exactly the order the writers put them.
 */
#include "skimwaveCore/zqDynamicLowDef.h"

#include <memory>

#include "CompressedFile.h"
#include "base/kxIoDeviceByteContainer.h"
#include "kxSystem/kxDataStream.h"

namespace zq {
namespace DynamicLowDef {

namespace {

void writeVector(kx::kxDataStream& stream, const Wm4::Vector3<float>& v) { stream << v[0] << v[1] << v[2]; }
void readVector(kx::kxDataStream& stream, Wm4::Vector3<float>& v) { stream >> v[0] >> v[1] >> v[2]; }

}  // namespace

// The default is a box of zero size at the origin with the unit axes, so the frame is usable
// before fromBox is called.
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

// Squared distance from the center to a corner, as the extents are half lengths: 1, 2, 2 give 1 +
// 4 + 4 = 9, a radius of 3.
float Box::computeSquaredRadius() const {
    return extents[0] * extents[0] + extents[1] * extents[1] + extents[2] * extents[2];
}

// The full sides are twice the extents, hence 2 * 2 * 2 = 8: extents 1, 2, 2 give a volume of 32.
float Box::computeVolume() const { return 8.0f * extents[0] * extents[1] * extents[2]; }

void ConnexityData::toByteArray(std::vector<uint8_t>& bytes) const {
    bytes.clear();
    // fromByteArray accepts exactly kByteSize bytes, so a change to the fields written below has
    // to change that constant and the reader too.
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
    // Decoded into a local record, so this object changes only when everything was read.
    ConnexityData read;
    readVector(stream, read.box.center);
    for (Wm4::Vector3<float>& axis : read.box.axes) readVector(stream, axis);
    stream >> read.box.extents[0] >> read.box.extents[1] >> read.box.extents[2] >> read.fillRatio >>
        read.materialId;
    if (!stream.good()) return false;
    *this = read;
    return true;
}

// Floats are compared exactly, without tolerance, so a record holding a NaN differs even from
// itself.
bool ClientConnexityData::operator==(const ClientConnexityData& other) const {
    if (sourceModelId != other.sourceModelId || materialId != other.materialId || flag != other.flag ||
        !(box.center == other.box.center)) {
        return false;
    }
    for (int a = 0; a < 3; ++a) {
        if (!(box.axes[a] == other.box.axes[a]) || box.extents[a] != other.box.extents[a]) return false;
    }
    return true;
}

namespace FileStreaming {

namespace {

constexpr uint32_t kFileVersion = 1;

// Returns false so that callers can report and leave in one statement; a null errorText drops the
// message.
bool fail(std::string* errorText, const std::string& text) {
    if (errorText != nullptr) *errorText = text;
    return false;
}

}  // namespace

bool SaveDynamicLowDef(kx::kxIoDevice& device, const std::vector<ClientConnexityData>& records,
                       std::string* errorText) {
    kx::kxDataStream stream(device, kx::kxDataStream::LittleEndian);
    stream << kFileVersion << uint32_t(records.size());
    for (const ClientConnexityData& record : records) {
        writeVector(stream, record.box.center);
        for (const Wm4::Vector3<float>& axis : record.box.axes) writeVector(stream, axis);
        stream << record.box.extents[0] << record.box.extents[1] << record.box.extents[2]
               << record.sourceModelId << record.materialId << uint8_t(record.flag ? 1 : 0);
    }
    return stream.good() || fail(errorText, "Fail to write dynamic low definition records");
}

bool LoadDynamicLowDef(kx::kxIoDevice& device, std::vector<ClientConnexityData>& records,
                       std::string* errorText, uint64_t maxBytes) {
    records.clear();
    kx::kxDataStream stream(device, kx::kxDataStream::LittleEndian);
    uint32_t version = 0, count = 0;
    stream >> version >> count;
    if (!stream.good()) return fail(errorText, "Fail to read dynamic low definition header");
    if (version != kFileVersion) {
        return fail(errorText, "Unsupported dynamic low definition version " + std::to_string(version));
    }
    // The header takes 8 bytes and a record 69: center 12, axes 36, extents 12, the two ids 8, the
    // flag 1. Ten records need 8 + 690 = 698 bytes. The 64-bit product cannot wrap for any 32-bit
    // count.
    const uint64_t layoutBytes = 8 + 69 * uint64_t(count);
    if (layoutBytes > maxBytes) {
        return fail(errorText, "Fail to read dynamic low definition records: " + std::to_string(count) +
                                   " records take " + std::to_string(layoutBytes) + " bytes, more than the " +
                                   std::to_string(maxBytes) + " the file can hold");
    }
    for (uint32_t i = 0; i < count; ++i) {
        ClientConnexityData record;
        uint8_t flag = 0;
        readVector(stream, record.box.center);
        for (Wm4::Vector3<float>& axis : record.box.axes) readVector(stream, axis);
        stream >> record.box.extents[0] >> record.box.extents[1] >> record.box.extents[2] >>
            record.sourceModelId >> record.materialId >> flag;
        // The writer stores the flag as 0 or 1 only, so another value means damaged data. The
        // records read so far are dropped, and the caller gets all or none.
        if (!stream.good() || flag > 1) {
            records.clear();
            return fail(errorText, "Fail to read dynamic low definition record " + std::to_string(i));
        }
        record.flag = flag == 1;
        records.push_back(record);  // grows with the bytes read, never with the stored count
    }
    char extra = 0;
    // Data beyond the stored count makes the file invalid, even though all its records were read.
    if (device.readBytes(&extra, 1) != 0) {
        records.clear();
        return fail(errorText, "Unexpected bytes after the dynamic low definition records");
    }
    return true;
}

bool SaveDynamicLowDefUtf8(const std::string& utf8Path, const std::vector<ClientConnexityData>& records,
                           bool compressed, std::string* errorText) {
    return impl::saveFileUtf8(utf8Path, compressed, errorText, [&](kx::kxIoDevice& device) {
        return SaveDynamicLowDef(device, records, errorText);
    });
}

bool LoadDynamicLowDefUtf8(const std::string& utf8Path, std::vector<ClientConnexityData>& records,
                           bool compressed, std::string* errorText) {
    // Cleared here as well, because a file that cannot be opened may never reach the callback.
    records.clear();
    const bool loaded = impl::loadFileUtf8(
        utf8Path, compressed, errorText,
        [&](kx::kxIoDevice& device, uint64_t plainLimit) {
            return LoadDynamicLowDef(device, records, errorText, plainLimit);
        },
        kDynamicLowDefMaxBytes);
    // The file step can still fail after the callback has succeeded, so records could be full at
    // this point.
    if (!loaded) records.clear();
    return loaded;
}

}  // namespace FileStreaming

}  // namespace DynamicLowDef
}  // namespace zq
