/*
 * Replaces the numbered visiblers files of a build folder by one file in the new format.
 * migrateVisiblers picks the file with the greatest number in its name and has
 * convertVisiblersFile decompress it, read it through readVisiblersV3, reduce its oriented boxes
 * to axis-aligned ones and save the result. Only after that are the old files removed, so a failed
 * conversion leaves them in place. The read functions take a device rather than a path and check
 * counts and offsets before the data is used.
 */
#include "migration/from33to40/VisiblersMigration.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"
#include "migration/from33to40/MigrationFerrylock.h"
#include "skimwaveCore/zqVisiblers.h"

namespace tq::migration::ferrylock {
namespace {

constexpr const char* kPrefix = "visiblers_";
constexpr const char* kSuffix = ".vis.compressed";
constexpr size_t kStreamBuffer = 3145728;
// Fifteen floats of 4 bytes, matching one element of orientedBoxes, into which the bytes are
// copied as they are.
constexpr size_t kOrientedBoxBytes = 60;
// Elements read at a time: buffers grow with the bytes that really arrive.
constexpr size_t kReadStep = 65536;

bool startsWith(const std::string& text, const char* head) { return text.rfind(head, 0) == 0; }
bool endsWith(const std::string& text, const char* tail) {
    const size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Lowest byte first, independent of the host's byte order: the bytes 44, 1, 0, 0 give 300.
uint32_t decodeU32(const unsigned char* b) {
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
bool readU32(kx::kxIoDevice& device, uint32_t& value) {
    unsigned char bytes[4];
    if (device.readBytes(reinterpret_cast<char*>(bytes), 4) != 4) return false;
    value = decodeU32(bytes);
    return true;
}

// count elements of elementBytes each, appended to bytes as they arrive.
bool readElements(kx::kxIoDevice& device, uint64_t count, size_t elementBytes, std::string& bytes) {
    bytes.clear();
    uint64_t left = count;
    while (left > 0) {
        // A step is a whole number of elements, so the division below is exact. 100000 elements of
        // 4 bytes arrive as 262144 and then 137856 bytes.
        const size_t step = static_cast<size_t>(std::min<uint64_t>(left, kReadStep)) * elementBytes;
        const size_t at = bytes.size();
        bytes.resize(at + step);
        if (device.readBytes(&bytes[at], step) != step) return false;
        left -= step / elementBytes;
    }
    return true;
}

bool readU32Table(kx::kxIoDevice& device, uint32_t count, std::vector<uint32_t>& table) {
    std::string bytes;
    if (!readElements(device, count, 4, bytes)) return false;
    // Sized only after all the bytes have arrived, so a damaged count fails in readElements before
    // a table of that size is allocated.
    table.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        table[i] = decodeU32(reinterpret_cast<const unsigned char*>(&bytes[4 * i]));
    return true;
}

// The number between prefix and suffix: base from its form (0x hexadecimal, leading 0 octal),
// classic locale, whole text used; an empty text is 0.
bool parseFileNumber(const std::string& text, uint64_t& number) {
    if (text.empty()) {
        number = 0;
        return true;
    }
    // Digits only (strtoull would accept signs and blanks).
    if (!std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    // uselocale switches the calling thread only, so other threads keep their locale while the
    // number is parsed.
    locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (classic == static_cast<locale_t>(nullptr)) return false;
    const locale_t previous = uselocale(classic);
    // strtoull sets errno on overflow but never clears it, so a value left by an earlier call
    // would look like a failure.
    errno = 0;
    char* end = nullptr;
    // Base 0 takes the base from the text: 12 is 12, 010 is 8 and 0x10 is 16. In 08 the parse
    // stops at the 8, so the text is not used whole and is refused.
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    const bool whole = errno == 0 && end == text.c_str() + text.size();
    // The previous locale must be back in force before the temporary one is freed, and on the
    // failure path as well.
    uselocale(previous);
    freelocale(classic);
    if (!whole) return false;
    number = value;
    return true;
}

}  // namespace

// Floats 0 to 2 are the centre and 12 to 14 the half extents along x, y and z; floats 3 to 11 play
// no part. The result holds the three minima, then the three maxima: centre 10 with extent 2 gives
// 8 and 12.
std::array<float, 6> toAxisAlignedBox(const std::array<float, 15>& box) {
    std::array<float, 6> out{};
    for (int axis = 0; axis < 3; ++axis) {
        const float centre = box[axis];
        const float extent = box[12 + axis];
        out[axis] = centre - extent;
        out[3 + axis] = centre + extent;
    }
    return out;
}

// Reads, in this order, the version, the box count, one list offset per box, the value count, the
// values, and 60 bytes per box. The box count is stored once and serves both the offsets and the
// boxes. On failure content may be partly filled and must not be used.
bool readVisiblersV3(kx::kxIoDevice& device, VisiblersContent& content, std::string& error) {
    uint32_t version = 0, boxCount = 0, valueCount = 0;
    if (!readU32(device, version)) {
        error = "missing version";
        return false;
    }
    // convertVisiblersFile recognises this case by the leading word and space of the error text,
    // so the wording here and the test there must change together.
    if (version != 3) {
        error = "version " + std::to_string(version);
        return false;
    }
    if (!readU32(device, boxCount) || !readU32Table(device, boxCount, content.perBoxValues)) {
        error = "truncated per-box values";
        return false;
    }
    if (!readU32(device, valueCount) || !readU32Table(device, valueCount, content.values)) {
        error = "truncated values";
        return false;
    }
    std::string bytes;
    if (!readElements(device, boxCount, kOrientedBoxBytes, bytes)) {
        error = "truncated boxes";
        return false;
    }
    // Each box's list [n, ids...] must lie inside the lists: 4.0 readers refuse any other.
    const uint64_t listsSize = content.values.size();
    for (uint32_t offset : content.perBoxValues) {
        // The first test guards the read of values[offset], and the 64-bit sum cannot wrap. With
        // the values 2, 7, 9, 1, 4, offset 0 ends at 3 and offset 3 at 5, both accepted, while
        // offset 4 would end at 9 and is refused.
        if (offset >= listsSize || offset + uint64_t(1) + content.values[offset] > listsSize) {
            error = "id list offset " + std::to_string(offset) + " outside the lists";
            return false;
        }
    }
    content.orientedBoxes.resize(boxCount);
    for (uint32_t i = 0; i < boxCount; ++i) {
        std::memcpy(content.orientedBoxes[i].data(), &bytes[kOrientedBoxBytes * i], kOrientedBoxBytes);
    }
    return true;
}

// The level only selects the decompressor for the old file; the save call does not receive it. Old
// files are left to the caller.
bool convertVisiblersFile(const std::string& oldPath, const std::string& newPath, CompressionLevel level) {
    VisiblersContent content;
    {
        // The inner scope finishes with the old file before the new one is written. The file is
        // declared before the decompressor that reads through it, so it is destroyed after it.
        kx::kxIoDeviceFileStream file(oldPath, kx::kxIoDevice::Read, false);
        if (!file.isOpen()) return false;
        std::unique_ptr<kx::kxIoDeviceDelegable> decompressor =
            kx::kxIoDeviceCompressFactory::CreateDeCompressor(compressionLevelToDeviceType(level),
                                                              kStreamBuffer, UINT64_MAX);
        if (!decompressor || !decompressor->beginDelegation(&file, kx::kxIoDevice::Read)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to initialize decompressor";
            return false;
        }
        std::string error;
        if (!readVisiblersV3(*decompressor, content, error)) {
            // A version other than 3 fails without a message; damage is worth one.
            if (error.rfind("version ", 0) != 0) {
                KX_LOG_CRITICAL(nullptr)
                    << "Fail to read visiblers file " << oldPath << " : " << error
                    << (decompressor->good() ? "" : " : " + decompressor->getDeviceErrorMsg());
            }
            return false;
        }
        if (!decompressor->endDelegation()) {
            KX_LOG_CRITICAL(nullptr) << "Fail to finalize visiblers decompressor";
            return false;
        }
        if (!file.good()) return false;
        file.close();
    }

    zqVisibler::zqVisiblerIdTranslator translator;
    // The tables are moved, not copied, and content must not be read for them afterwards. Box i
    // still belongs to offset i, because the loop below keeps the order of the boxes.
    translator.editOffsets() = std::move(content.perBoxValues);
    translator.editGeomIdsLists() = std::move(content.values);
    std::vector<kxBBox> boxes;
    boxes.reserve(content.orientedBoxes.size());
    for (const std::array<float, 15>& box : content.orientedBoxes) {
        const std::array<float, 6> aligned = toAxisAlignedBox(box);
        boxes.emplace_back(aligned[0], aligned[1], aligned[2], aligned[3], aligned[4], aligned[5]);
    }
    std::string error;
    if (!zqVisibler::FileStreaming::SaveVisiblersUtf8(newPath, translator, boxes, true, &error)) {
        KX_LOG_CRITICAL(nullptr) << error;
        return false;
    }
    return true;
}

bool migrateVisiblers(const std::vector<std::string>& files, const MigrationContext& context) {
    if (context.parameters == nullptr || context.parameters->buildProperties == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "Missing build properties";
        return false;
    }
    if (files.empty()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to retrieve visiblers file";
        return false;
    }
    const std::string& folder = context.parameters->buildFolder;
    std::vector<std::string> toRemove;
    std::string newest;
    uint64_t greatest = 0;
    const size_t prefixLength = std::strlen(kPrefix), suffixLength = std::strlen(kSuffix);
    for (const std::string& name : files) {
        if (!startsWith(name, kPrefix) || !endsWith(name, kSuffix) ||
            name.size() < prefixLength + suffixLength) {
            continue;
        }
        // The size test above keeps the length given to substr from wrapping below zero.
        // visiblers_12.vis.compressed has 27 characters; without the 10 of the prefix and the 15
        // of the suffix, 2 remain.
        toRemove.push_back(folder + "/" + name);
        uint64_t number = 0;
        if (!parseFileNumber(name.substr(prefixLength, name.size() - prefixLength - suffixLength), number)) {
            // One name that cannot be parsed fails the step before anything is converted or
            // removed.
            KX_LOG_CRITICAL(nullptr) << "Unexpected visiblers file name " << name;
            return false;
        }
        // The comparison is strict and starts from 0, so a file numbered 0 is never picked, and of
        // two names with the same number, such as 8 and 010, the first listed wins.
        if (number > greatest) {
            greatest = number;
            newest = name;
        }
    }
    if (newest.empty()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to retrieve visiblers file";
        return false;
    }
    const CompressionLevel level =
        parseCompressionLevel(getPropertyText(*context.parameters->buildProperties, "compressionlevel", ""));
    if (!convertVisiblersFile(folder + "/" + newest, folder + "/visiblers.bin.br", level)) return false;
    // The list includes the file just converted. The new file cannot be in it, as its name lacks
    // the underscore of the prefix. A failed removal ends the step with the remaining old files
    // still in the folder.
    for (auto it = toRemove.rbegin(); it != toRemove.rend(); ++it) {
        if (!kx::kxDirUtils::RemoveFileUtf8(*it)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to remove file " << *it;
            return false;
        }
    }
    return true;
}

}  // namespace tq::migration::ferrylock
