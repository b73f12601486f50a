/*
 * Encodes a converter result as one little-endian binary record and decodes it again. The writer
 * gathers everything after the version word in a string and then lets the settings append
 * themselves, while the reader pulls the same items in the same order through BoundedReader. That
 * reader remembers its first failure, so decoding runs straight down the record and judges success
 * at the end. The record has no field tags, so an item added, dropped or moved on one side needs
 * the same change on the other, and a different kVersion.
 */
#include "skimwaveCore/zqPsConverterBlob.h"

#include <algorithm>
#include <cstring>

#include "base/kxIoDeviceByteContainer.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"

namespace zq {

namespace {

// Bytes read at a time from a stream whose size is unknown.
constexpr size_t kStreamChunk = size_t(1) << 20;

// Shifts rather than a memory copy fix the byte order whatever the host: 0x00000102 is stored as
// 02 01 00 00.
void putU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void putF32(std::string& out, float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    putU32(out, bits);
}

// An empty array still takes four bytes, its zero length, which is why readByteArrays can count on
// at least four bytes per array.
void putBytes(std::string& out, const std::vector<uint8_t>& bytes) {
    putU32(out, static_cast<uint32_t>(bytes.size()));
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void putVector(std::string& out, const Wm4::Vector3<float>& v) {
    for (int i = 0; i < 3; ++i) putF32(out, v[i]);
}

uint32_t fromLittleEndian(const uint8_t* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Reads the record's items and fails at the first short read, or at the first length that exceeds
// what the device holds when its size is known.
class BoundedReader {
public:
    // Measures the remaining input by seeking to the end and back, so the device ends up where it
    // started. With position 100 and end 1100, mLeft becomes 1000. A device without random access
    // leaves mKnown false, and lengths are then checked only by the reads themselves.
    explicit BoundedReader(kx::kxIoDevice& device)
        : mDevice(device), mMemory(dynamic_cast<kx::kxIoDeviceByteContainerReadOnly*>(&device)) {
        auto* random = dynamic_cast<kx::kxIoDeviceRandomAccess*>(&device);
        if (random == nullptr) return;
        const int64_t position = random->getCurrentPos();
        if (position < 0 || !random->seek(0, kx::kxIoDeviceRandomAccess::FromEnd)) {
            random->seek(position < 0 ? 0 : position, kx::kxIoDeviceRandomAccess::FromBegin);
            return;
        }
        const int64_t end = random->getCurrentPos();
        if (random->seek(position, kx::kxIoDeviceRandomAccess::FromBegin) && end >= position) {
            mKnown = true;
            mLeft = static_cast<uint64_t>(end - position);
        }
    }

    bool ok() const { return mOk; }

    // All reads through the device pass here, which keeps mLeft in step with it. Once a read has
    // failed, later calls return false without touching the device, so callers may chain reads
    // without testing each one. A size of zero succeeds without a device call.
    bool raw(void* data, size_t size) {
        if (!mOk) return false;
        if (mKnown && size > mLeft) return fail();
        const size_t got = size == 0 ? 0 : mDevice.readBytes(static_cast<char*>(data), size);
        if (mKnown) mLeft -= std::min<uint64_t>(got, mLeft);
        return got == size || fail();
    }

    bool u32(uint32_t& value) {
        uint8_t bytes[4];
        if (!raw(bytes, 4)) return false;
        value = fromLittleEndian(bytes);
        return true;
    }

    bool f32(float& value) {
        uint32_t bits = 0;
        if (!u32(bits)) return false;
        std::memcpy(&value, &bits, 4);
        return true;
    }

    bool vector(Wm4::Vector3<float>& v) { return f32(v[0]) && f32(v[1]) && f32(v[2]); }

    // count elements of elementSize bytes each are announced: false when they cannot fit.
    bool fits(uint64_t count, uint64_t elementSize) {
        if (!mOk) return false;
        // Dividing instead of multiplying keeps a huge count from wrapping. With 10 bytes left and
        // elements of 4, a count of 2 passes and 3 fails. With an unknown size nothing can be
        // ruled out here.
        return !mKnown || count <= mLeft / elementSize || fail();
    }

    // A u32 length, then that many bytes into out (new bytes zero).
    template <class Byte>
    bool bytes(std::vector<Byte>& out) {
        uint32_t length = 0;
        return u32(length) && fill(out, length);
    }

    // Reads size bytes into out, resized to them; over a stream in bounded steps.
    template <class Byte>
    bool fill(std::vector<Byte>& out, uint64_t size) {
        out.clear();
        if (!fits(size, 1)) return false;
        // This path bypasses raw(), so it has to lower mLeft and advance the device itself;
        // otherwise the next item would be read from the same place. fits() has already shown that
        // size bytes are there.
        if (mMemory != nullptr && mKnown) {
            // Copied straight from the borrowed bytes: no zeroed vector to overwrite.
            const auto* first = reinterpret_cast<const Byte*>(mMemory->getData() + mMemory->getCurrentPos());
            out.assign(first, first + size);
            mLeft -= size;
            mMemory->seek(static_cast<int64_t>(size), kx::kxIoDeviceRandomAccess::FromCurrent);
            return true;
        }
        // With an unknown size the vector grows only as data arrives: 2.5 MiB is read as 1, 1 and
        // 0.5 MiB, so a false length costs at most one chunk beyond the real input. With a known
        // size one step is enough.
        while (out.size() < size) {
            const size_t begin = out.size();
            const size_t step =
                mKnown ? static_cast<size_t>(size) : std::min<uint64_t>(size - begin, kStreamChunk);
            out.resize(begin + step);
            if (!raw(out.data() + begin, step)) return false;
        }
        return true;
    }

private:
    bool fail() {
        mOk = false;
        return false;
    }

    kx::kxIoDevice& mDevice;
    kx::kxIoDeviceByteContainerReadOnly* mMemory;  // device when it is a memory view, else null
    bool mOk = true;                               // no short read and no length beyond the input so far
    bool mKnown = false;                           // the device told its size
    uint64_t mLeft = 0;                            // bytes left when known
};

// Each array needs at least its four length bytes, which bounds count when the input size is
// known. At most 4096 entries are made in advance and the rest one by one as they are read: 5000
// arrays mean 4096 up front and 904 appended. The resize also drops surplus entries from an
// earlier read.
bool readByteArrays(BoundedReader& reader, std::vector<std::vector<uint8_t>>& arrays) {
    uint32_t count = 0;
    if (!reader.u32(count) || !reader.fits(count, 4)) return false;
    arrays.resize(std::min<uint32_t>(count, 4096));
    for (uint32_t i = 0; i < count; ++i) {
        if (i >= arrays.size()) arrays.emplace_back();
        if (!reader.bytes(arrays[i])) return false;
    }
    return true;
}

}  // namespace

// write() emits the boxes whether or not a caller has filled them, so they need defined values
// from the start.
PsConverterBlob::PsConverterBlob() {
    aabbMin = aabbMax = Wm4::Vector3<float>(0.0f, 0.0f, 0.0f);
    obb.Center = Wm4::Vector3<float>(0.0f, 0.0f, 0.0f);
    for (int i = 0; i < 3; ++i) {
        obb.Axis[i] = Wm4::Vector3<float>(0.0f, 0.0f, 0.0f);
        obb.Extent[i] = 0.0f;
    }
}

bool PsConverterBlob::write(kx::kxIoDevice& device, const kx::kxVariant::kxVariantMapImpl& statistics) const {
    std::string head;
    putU32(head, kVersion);
    // The version goes out on its own, so a device that refuses it ends the call before the rest
    // is encoded.
    if (device.writeBytes(head.data(), head.size()) != head.size()) {
        return false;
    }
    // The id is kept as base64 text in memory but stored as the bytes it decodes to; read()
    // encodes them again with the same character set.
    std::vector<unsigned char> id;
    kx::base64Decode(sourceModelId, id, kx::Base64CharSet::UrlSafeUnpadded);
    std::string statisticsText;
    kx::json::Json2Variant::Convert(statistics, statisticsText, false);

    std::string out;
    putBytes(out, id);
    putU32(out, static_cast<uint32_t>(statisticsText.size()));
    out += statisticsText;
    for (uint32_t value : {icount, vcount, cleanupRemovedIndexCount, cleanupRemovedVertexCount, geometryCount,
                           highDefFileSize, highDefRawSize}) {
        putU32(out, value);
    }
    putBytes(out, preSimplificationData);
    for (const auto* arrays : {&materials, &voxelGroups, &dynamicLowDefData}) {
        putU32(out, static_cast<uint32_t>(arrays->size()));
        for (const std::vector<uint8_t>& bytes : *arrays) putBytes(out, bytes);
    }
    putU32(out, static_cast<uint32_t>(convexHull.size()));
    for (const Wm4::Vector3<float>& point : convexHull) putVector(out, point);
    putVector(out, aabbMin);
    putVector(out, aabbMax);
    putVector(out, obb.Center);
    for (int i = 0; i < 3; ++i) putVector(out, obb.Axis[i]);
    for (int i = 0; i < 3; ++i) putF32(out, obb.Extent[i]);
    device.writeBytes(out.data(), out.size());
    settings.write(device);
    // The device state stands for the outcome of both the large write and the settings.
    return device.good();
}

bool PsConverterBlob::read(kx::kxIoDevice& device, kx::kxVariant::kxVariantMapImpl* statistics,
                           std::string* error) {
    if (error != nullptr) error->clear();
    BoundedReader reader(device);
    uint8_t versionBytes[4] = {0, 0, 0, 0};
    const bool versionRead = reader.raw(versionBytes, 4);
    const uint32_t version = fromLittleEndian(versionBytes);
    // A truncated version is reported as 0, and nothing in the object has been changed at this
    // point.
    if (!versionRead || version != kVersion) {
        if (error != nullptr) {
            *error = "invalid blob version, got " + std::to_string(versionRead ? version : 0u) +
                     " expected " + std::to_string(kVersion);
        }
        return false;
    }

    std::vector<unsigned char> id;
    if (reader.bytes(id)) {
        sourceModelId = kx::base64Encode(id, kx::Base64CharSet::UrlSafeUnpadded);
    }
    std::string statisticsText;
    uint32_t statisticsLength = 0;
    std::vector<char> statisticsBytes;
    if (reader.u32(statisticsLength) && reader.fill(statisticsBytes, statisticsLength)) {
        statisticsText.assign(statisticsBytes.begin(), statisticsBytes.end());
    }
    // Statistics are optional for the load: text that is empty or does not parse to a map leaves
    // the caller's map empty and sets the error text, but the result stays as it is. A later
    // device failure replaces that text.
    if (statistics != nullptr && reader.ok()) {
        statistics->clear();
        kx::kxVariant parsed;
        std::string parseError;
        if (!statisticsText.empty() &&
            kx::json::Json2Variant::LoadFromString(statisticsText, parsed, parseError) &&
            parsed.toMap() != nullptr) {
            *statistics = *parsed.toMap();
        } else {
            KX_LOG_WARNING(nullptr) << "Failed to parse generation stats json in blob";
            if (error != nullptr) *error = "invalid blob, failed to parse generation stats json";
        }
    }
    for (uint32_t* count : {&icount, &vcount, &cleanupRemovedIndexCount, &cleanupRemovedVertexCount,
                            &geometryCount, &highDefFileSize, &highDefRawSize}) {
        // The result is ignored on purpose, since the failure stays recorded in the reader and a
        // failed read leaves the counter as it was.
        reader.u32(*count);
    }
    reader.bytes(preSimplificationData);
    readByteArrays(reader, materials) && readByteArrays(reader, voxelGroups) &&
        readByteArrays(reader, dynamicLowDefData);

    uint32_t hullCount = 0;
    std::vector<uint8_t> hullBytes;
    // Each point takes three floats, 12 bytes. The product is formed in 64 bits because
    // 400,000,000 points would already exceed 32. The hull is resized only once its bytes have
    // arrived.
    if (reader.u32(hullCount) && reader.fill(hullBytes, uint64_t(hullCount) * 12)) {
        convexHull.resize(hullCount);
        for (uint32_t i = 0; i < hullCount; ++i) {
            for (int c = 0; c < 3; ++c) {
                const uint32_t bits = fromLittleEndian(hullBytes.data() + 12 * size_t(i) + 4 * c);
                std::memcpy(&convexHull[i][c], &bits, 4);
            }
        }
    }
    reader.vector(aabbMin);
    reader.vector(aabbMax);
    reader.vector(obb.Center);
    for (int i = 0; i < 3; ++i) reader.vector(obb.Axis[i]);
    for (int i = 0; i < 3; ++i) reader.f32(obb.Extent[i]);
    if (reader.ok()) {
        std::vector<char> settingsBytes;
        // The settings block is taken through the bounded reader first, so a short record shows up
        // in reader.ok(), and the parser sees just these 72 bytes.
        if (reader.fill(settingsBytes, 72)) {
            kx::kxIoDeviceByteContainerReadOnly settingsDevice(settingsBytes);
            settings.read(settingsDevice);
        }
    }
    // On false the object may hold the items decoded before the failure, mixed with older values.
    const bool result = reader.ok() && device.good();
    if (!result && error != nullptr) {
        *error = "Failed to load blob, device is bad";
    }
    return result;
}

}  // namespace zq
