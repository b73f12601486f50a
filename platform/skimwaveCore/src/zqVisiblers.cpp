/*
 * Stores visiblers, meaning boxes with lists of geometry ids, in a binary file that may be
 * compressed, and loads them back. Save and load open the file, put a compressor or decompressor
 * in front of it if asked, and pass the resulting device to writeVisiblers or readVisiblers. Those
 * move the data as little-endian 32-bit words in the order version, visibler count, offsets, list
 * length, lists, boxes. Loading checks sizes and offsets against limits, and leaves both outputs
 * empty when it fails.
 */
#include "skimwaveCore/zqVisiblers.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "CompressedFile.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSystem/kxIoDeviceFileStream.h"

namespace zqVisibler {

// Each list is stored as its length followed by its ids. With lists {2, 7, 9, 1, 4} and offsets
// {0, 3}, visibler 0 has ids 7 and 9, and visibler 1 has id 4. Null means a bad index or a list
// that runs past the end; an empty list gives a non-null pointer and a count of 0. The pointer
// holds only while the lists are not modified.
const uint32_t* zqVisiblerIdTranslator::getGeomIds(uint32_t visibler, uint32_t& idCount) const {
    idCount = 0;
    if (visibler >= mOffsets.size()) return nullptr;
    const size_t offset = mOffsets[visibler];
    // The offset is tested first, so the subtraction cannot wrap below zero.
    if (offset >= mGeomIdsLists.size() || mGeomIdsLists[offset] > mGeomIdsLists.size() - offset - 1) {
        return nullptr;
    }
    idCount = mGeomIdsLists[offset];
    return mGeomIdsLists.data() + offset + 1;
}

namespace FileStreaming {

namespace {

constexpr int kBrotliFilter = 260;
// Values moved per device call; a stored count is trusted only as far as the data read so far.
constexpr size_t kChunkValues = 16384;

void fail(std::string* errorText, const std::string& message) {
    if (errorText != nullptr) *errorText = message;
}

void toLittleEndian(uint32_t value, unsigned char* out) {
    out[0] = uint8_t(value);
    out[1] = uint8_t(value >> 8);
    out[2] = uint8_t(value >> 16);
    out[3] = uint8_t(value >> 24);
}

uint32_t fromLittleEndian(const unsigned char* in) {
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

// Copies the bit pattern, so each float is stored exactly, without conversion to an integer value.
uint32_t floatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

float bitsFloat(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Writes count values given by get(i) as little-endian words.
template <class Get>
bool writeWords(kx::kxIoDevice& device, size_t count, Get get) {
    // The buffer never exceeds 16384 words, 64 KiB, however large count is.
    std::vector<unsigned char> buffer(std::min(count, kChunkValues) * 4);
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(count - done, kChunkValues);
        for (size_t i = 0; i < n; ++i) toLittleEndian(get(done + i), &buffer[4 * i]);
        if (device.writeBytes(reinterpret_cast<const char*>(buffer.data()), 4 * n) != 4 * n) return false;
        done += n;
    }
    return device.good();
}

// Reads count little-endian words, handing each to put(i, value); false on a short read.
template <class Put>
bool readWords(kx::kxIoDevice& device, size_t count, Put put) {
    std::vector<unsigned char> buffer(std::min(count, kChunkValues) * 4);
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(count - done, kChunkValues);
        // A chunk is handed on only when it is complete, but earlier chunks have reached put() by
        // then, so the caller must discard them on false. A count of zero succeeds without a
        // device call.
        if (device.readBytes(reinterpret_cast<char*>(buffer.data()), 4 * n) != 4 * n) return false;
        for (size_t i = 0; i < n; ++i) put(done + i, fromLittleEndian(&buffer[4 * i]));
        done += n;
    }
    return true;
}

bool readWord(kx::kxIoDevice& device, uint32_t& value) {
    return readWords(device, 1, [&](size_t, uint32_t word) { value = word; });
}

std::string deviceText(const kx::kxIoDevice& device) {
    return device.hasDeviceError() ? ": " + device.getDeviceErrorMsg() : std::string();
}

}  // namespace

bool writeVisiblers(kx::kxIoDevice& device, const zqVisiblerIdTranslator& translator,
                    const std::vector<kxBBox>& boxes, std::string* errorText) {
    const std::vector<uint32_t>& offsets = translator.getOffsets();
    const std::vector<uint32_t>& lists = translator.getGeomIdsLists();
    if (offsets.size() != boxes.size()) {
        fail(errorText, "Fail to write visiblers: " + std::to_string(offsets.size()) + " offsets for " +
                            std::to_string(boxes.size()) + " boxes");
        return false;
    }
    // Both counts are stored as 32-bit words, so larger ones are refused before anything is
    // written.
    if (boxes.size() > UINT32_MAX || lists.size() > UINT32_MAX) {
        fail(errorText, "Fail to write visiblers: too many visiblers");
        return false;
    }
    // The chain stops at the first write that fails. Boxes are flattened to six floats, min before
    // max: value 8 is box 1, component 2, its min z.
    const bool written =
        writeWords(device, 2,
                   [&](size_t i) { return i == 0 ? kVisiblersFormatVersion : uint32_t(boxes.size()); }) &&
        writeWords(device, offsets.size(), [&](size_t i) { return offsets[i]; }) &&
        writeWords(device, 1, [&](size_t) { return uint32_t(lists.size()); }) &&
        writeWords(device, lists.size(), [&](size_t i) { return lists[i]; }) &&
        writeWords(device, 6 * boxes.size(), [&](size_t i) {
            const kxBBox& box = boxes[i / 6];
            const size_t k = i % 6;
            return floatBits(k < 3 ? box.min[int(k)] : box.max[int(k - 3)]);
        });
    if (!written) {
        fail(errorText, "Fail to write visiblers" + deviceText(device));
    }
    return written;
}

// The size limit is tested twice, once per count, as soon as each is known. The fixed words take
// 12 bytes and each visibler 28, 4 for its offset and 24 for its box; 10 visiblers with 25 list
// values need 12 + 280 + 100 = 392 bytes.
bool readVisiblers(kx::kxIoDevice& device, zqVisiblerIdTranslator& translator, std::vector<kxBBox>& boxes,
                   std::string* errorText, uint64_t maxBytes) {
    translator.clear();
    boxes.clear();
    // Failures after this point go through here, so a partly read result is cleared before the
    // caller sees it.
    auto refuse = [&](const std::string& why) {
        translator.clear();
        boxes.clear();
        fail(errorText, "Fail to read visiblers: " + why + deviceText(device));
        return false;
    };
    uint32_t version = 0, count = 0, listLength = 0;
    if (!readWord(device, version)) return refuse("truncated header");
    if (version != kVisiblersFormatVersion) return refuse("unknown version " + std::to_string(version));
    if (!readWord(device, count)) return refuse("truncated header");
    // The layout's size from its counts, checked before the values they announce are read.
    const auto tooLarge = [&](uint64_t bytes) {
        // List values are mentioned only when the size exceeds what the visibler count explains,
        // because at the first check the list length has not been read yet.
        return refuse(std::to_string(count) + " visiblers" +
                      (bytes > 12 + 28 * uint64_t(count)
                           ? " and " + std::to_string(listLength) + " list values"
                           : std::string()) +
                      " take at least " + std::to_string(bytes) + " bytes, more than the " +
                      std::to_string(maxBytes) + " the file can hold");
    };
    if (12 + 28 * uint64_t(count) > maxBytes) return tooLarge(12 + 28 * uint64_t(count));

    std::vector<uint32_t>& offsets = translator.editOffsets();
    // Values are appended as they arrive instead of sizing the vector from the stored count, so
    // memory follows the data actually read.
    if (!readWords(device, count, [&](size_t, uint32_t value) { offsets.push_back(value); })) {
        return refuse("truncated offsets");
    }
    if (!readWord(device, listLength)) return refuse("truncated id lists");
    const uint64_t layoutBytes = 12 + 28 * uint64_t(count) + 4 * uint64_t(listLength);
    if (layoutBytes > maxBytes) return tooLarge(layoutBytes);
    std::vector<uint32_t>& lists = translator.editGeomIdsLists();
    if (!readWords(device, listLength, [&](size_t, uint32_t value) { lists.push_back(value); })) {
        return refuse("truncated id lists");
    }
    // One box is reused for all records and copied out at its sixth value, when the previous
    // contents have been fully overwritten.
    kxBBox box;
    if (!readWords(device, size_t(count) * 6, [&](size_t i, uint32_t bits) {
            const size_t k = i % 6;
            (k < 3 ? box.min[int(k)] : box.max[int(k - 3)]) = bitsFloat(bits);
            if (k == 5) boxes.push_back(box);
        })) {
        return refuse("truncated boxes");
    }
    char extra;
    // The layout must end exactly here; even one further byte makes the file invalid.
    if (device.readBytes(&extra, 1) != 0) return refuse("bytes after the boxes");
    if (device.hasDeviceError()) return refuse("device error");
    // Checking each list now means that getGeomIds gives a non-null result for every visibler of a
    // loaded translator.
    for (uint32_t v = 0; v < count; ++v) {
        uint32_t idCount = 0;
        if (translator.getGeomIds(v, idCount) == nullptr) {
            return refuse("the id list of visibler " + std::to_string(v) + " lies outside the id lists");
        }
    }
    return true;
}

bool SaveVisiblersUtf8(const std::string& utf8Path, const zqVisiblerIdTranslator& translator,
                       const std::vector<kxBBox>& boxes, bool compressed, std::string* errorText) {
    kx::kxIoDeviceFileStream file(utf8Path, kx::kxIoDevice::Write, true);
    if (!file.isOpen()) {
        fail(errorText, "Fail to open file for write " + utf8Path + deviceText(file));
        return false;
    }
    bool saved = false;
    if (compressed) {
        std::unique_ptr<kx::kxIoDeviceDelegable> compressor = kx::kxIoDeviceCompressFactory::CreateCompressor(
            kBrotliFilter, kVisiblersCompressionLevel, kVisiblersBufferSize);
        if (!compressor || !compressor->beginDelegation(&file, kx::kxIoDevice::Write)) {
            fail(errorText, "Fail to initialize compressor" + (compressor ? deviceText(*compressor) : ""));
            return false;
        }
        saved = writeVisiblers(*compressor, translator, boxes, errorText);
        // endDelegation stands first in the test so that it also runs after a failed write, and it
        // has to come before the file is closed. Testing saved afterwards keeps the earlier error
        // text.
        if (!compressor->endDelegation() && saved) {
            fail(errorText, "Fail to finalize compressor" + deviceText(*compressor));
            saved = false;
        }
    } else {
        saved = writeVisiblers(file, translator, boxes, errorText);
    }
    // Closing is part of the result, since buffered data may fail to reach the disk only now.
    if (!file.close() && saved) {
        fail(errorText, "Fail to write/close file " + utf8Path + deviceText(file));
        saved = false;
    }
    return saved;
}

bool LoadVisiblersUtf8(const std::string& utf8Path, zqVisiblerIdTranslator& translator,
                       std::vector<kxBBox>& boxes, bool compressed, std::string* errorText) {
    // Cleared before the file is opened, so even a missing file does not leave the previous
    // visiblers in the outputs.
    translator.clear();
    boxes.clear();
    kx::kxIoDeviceFileStream file(utf8Path, kx::kxIoDevice::Read, false);
    if (!file.isOpen()) {
        fail(errorText, "Fail to open file " + utf8Path + deviceText(file));
        return false;
    }
    const int64_t fileSize = zq::impl::fileBytes(file);
    if (fileSize < 0) {
        fail(errorText, "Fail to read file " + utf8Path + deviceText(file));
        return false;
    }
    // One limit, derived from the file's size, serves both the decompressor and the checks on the
    // stored counts.
    const uint64_t maxBytes = zq::impl::maxPlainBytes(uint64_t(fileSize), compressed, kVisiblersMaxBytes);
    if (!compressed) {
        return readVisiblers(file, translator, boxes, errorText, maxBytes);
    }
    std::unique_ptr<kx::kxIoDeviceDelegable> decompressor =
        kx::kxIoDeviceCompressFactory::CreateDeCompressor(kBrotliFilter, kVisiblersBufferSize, maxBytes);
    if (!decompressor || !decompressor->beginDelegation(&file, kx::kxIoDevice::Read)) {
        fail(errorText, "Fail to initialize decompressor" + (decompressor ? deviceText(*decompressor) : ""));
        return false;
    }
    bool loaded = readVisiblers(*decompressor, translator, boxes, errorText, maxBytes);
    // An error may surface only when decompression is closed, so lists that were read completely
    // are still discarded here.
    if (!decompressor->endDelegation() && loaded) {
        translator.clear();
        boxes.clear();
        fail(errorText, "Fail to finalize decompressor" + deviceText(*decompressor));
        loaded = false;
    }
    return loaded;
}

}  // namespace FileStreaming

}  // namespace zqVisibler
