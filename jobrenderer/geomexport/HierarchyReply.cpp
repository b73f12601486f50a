/*
 * Turns the bytes of a hierarchy reply into export records. decodeHierarchyReply hands the tagged
 * framing to reply::readTaggedReply and supplies a callback that reads one record through
 * readRecord. That reads the fixed fields, then a length-prefixed placement block through
 * decodePlacement, then three lists of document ids, and the order of these reads is the wire
 * order. The small readers at the top take raw pointers and check no bounds, so their callers must
 * have proved the size first.
 */
#include "jobrenderer/geomexport/HierarchyReply.h"

#include <cstdint>
#include <cstring>

#include "ReplyReader.h"

namespace geomexport {

namespace {

using Transformation = kx::kxGenericTransformation<float>;

// Builds the bits by shifts, so the result does not depend on the host's byte order, and copies
// them with memcpy because p may be unaligned. Bytes 00 00 80 3F give 0x3F800000, which is 1.0.
float floatAt(const unsigned char* p) {
    const uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

Wm4::Vector3<float> vectorAt(const unsigned char* p) {
    return Wm4::Vector3<float>(floatAt(p), floatAt(p + 4), floatAt(p + 8));
}

Wm4::Matrix3<float> matrixAt(const unsigned char* p) {
    float m[9];
    for (int i = 0; i < 9; ++i) m[i] = floatAt(p + 4 * i);
    return Wm4::Matrix3<float>(Wm5::Matrix3<float>(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]));
}

// Quaternion (w, x, y, z) to its rotation matrix, not normalised.
Wm4::Matrix3<float> quaternionAt(const unsigned char* p) {
    const float w = floatAt(p), x = floatAt(p + 4), y = floatAt(p + 8), z = floatAt(p + 12);
    // A quaternion of another length than 1 gives a matrix that is no pure rotation: (0, 0, 0, 2)
    // yields 1 - 2 * 4 = -7 in the first two diagonal entries.
    return Wm4::Matrix3<float>(
        Wm5::Matrix3<float>(1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
                            2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                            2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)));
}

bool readRecord(reply::Cursor& in, tq::solvers::HierarchyExportResult& record, std::string& error) {
    int32_t parent = 0, instance = 0, part = 0;
    uint8_t leaf = 0;
    uint32_t blockSize = 0;
    if (!in.i32(parent) || !in.i32(instance) || !in.i32(part) || !in.i32(record.linkId) ||
        !in.i32(record.geometryId) || !in.i16(record.shortValue) || !in.byte(leaf) || !in.u32(blockSize)) {
        error = reply::kTruncated;
        return false;
    }
    // The ids travel as signed integers and are kept unsigned, so -1 becomes 4294967295.
    record.parentPartInstanceId = static_cast<uint32_t>(parent);
    record.partInstanceId = static_cast<uint32_t>(instance);
    record.partId = static_cast<uint32_t>(part);
    record.leafFlag = leaf != 0;
    // Must come before take, since blockSize is from the reply and decodePlacement trusts it as
    // the length of its data.
    if (blockSize > in.left()) {
        error = reply::kBadCount;
        return false;
    }
    record.transformation = decodePlacement(in.take(blockSize), blockSize);
    return reply::readTexts(in, record.partMetadataDocIds, error) &&
           reply::readTexts(in, record.linkMetadataDocIds, error) &&
           reply::readTexts(in, record.instanceMetadataDocIds, error);
}

}  // namespace

Transformation decodePlacement(const unsigned char* data, size_t size) {
    Transformation result;
    if (size == 0) return result;
    // The two flagless layouts can be told by size alone: flagged blocks that are accepted have 1,
    // 13, 17, 25, 29, 41 or 49 bytes, never 40 or 48.
    if (size == 40) {
        result.SetTranslate(vectorAt(data));
        result.SetRotate(quaternionAt(data + 12));
        result.SetScale(vectorAt(data + 28));
        return result;
    }
    if (size == 48) {
        result.SetTranslate(vectorAt(data));
        result.SetMatrix(matrixAt(data + 12));
        return result;
    }
    const uint8_t flags = data[0];
    const unsigned char* p = data + 1;
    if ((flags & 0x08) != 0) {
        if (size != 1 + 12 + 36) return result;
        result.SetTranslate(vectorAt(p));
        result.SetMatrix(matrixAt(p + 12));
        return result;
    }
    // Flags 0x03 expect 1 + 12 + 16 = 29 bytes. The equality test covers all reads below, and a
    // mismatch gives the identity without failing the record.
    const size_t expected =
        1 + ((flags & 0x01) != 0 ? 12 : 0) + ((flags & 0x02) != 0 ? 16 : 0) + ((flags & 0x04) != 0 ? 12 : 0);
    if (size != expected) return result;
    if ((flags & 0x01) != 0) {
        result.SetTranslate(vectorAt(p));
        p += 12;
    }
    if ((flags & 0x02) != 0) {
        result.SetRotate(quaternionAt(p));
        p += 16;
    }
    if ((flags & 0x04) != 0) result.SetScale(vectorAt(p));
    return result;
}

bool decodeHierarchyReply(const char* data, size_t size,
                          std::vector<tq::solvers::HierarchyExportResult>& records, std::string& error) {
    return reply::readTaggedReply(
        data, size, 'G', "backend error ",
        [&records](reply::Cursor& in, std::string& recordError) {
            tq::solvers::HierarchyExportResult record;
            if (!readRecord(in, record, recordError)) return false;
            // Reached only by a completely read record, so a failure never leaves a half-filled
            // entry in records.
            records.push_back(std::move(record));
            return true;
        },
        error);
}

}  // namespace geomexport
