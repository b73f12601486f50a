/*
 * Loads the table that maps part instances to geometries and uses it to translate range arrays
 * into geometry ids. Loading checks the header, fills a local vector and swaps it in only when
 * complete. A conversion sets one bit per geometry it meets and then scans the bits from low to
 * high, which yields sorted, distinct ids without a sort. The cache must be loaded before a
 * conversion, and the tag buffer is kept from one conversion to the next.
 */
#include "jobs/solvers/InstanceIdToGeomIdCache.h"

#include <algorithm>
#include <new>

#include "base/kxIoDevice.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"

namespace tq {
namespace solvers {

namespace {

// One step is 4 MiB, which limits how far the allocation can run ahead of the data that has really
// arrived.
constexpr uint64_t kGrowEntries = uint64_t(1) << 20;  // table growth step of a device without a size

// On a short read the value is still set from the bytes received, with zeros for the rest, so only
// the return value tells whether it is complete.
bool readU32(kx::kxIoDevice& device, uint32_t& value) {
    unsigned char bytes[4] = {0, 0, 0, 0};
    const bool complete = device.readBytes(reinterpret_cast<char*>(bytes), 4) == 4;
    value =
        uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return complete;
}

// Bytes between the position and the end of a random-access device; false when it cannot tell.
bool bytesLeft(kx::kxIoDevice& device, uint64_t& left) {
    auto* random = dynamic_cast<kx::kxIoDeviceRandomAccess*>(&device);
    if (random == nullptr) return false;
    // Measures by seeking to the end and back; the position must be restored because the table is
    // read from there next.
    const int64_t position = random->getCurrentPos();
    if (position < 0 || !random->seek(0, kx::kxIoDeviceRandomAccess::FromEnd)) return false;
    const int64_t end = random->getCurrentPos();
    if (!random->seek(position, kx::kxIoDeviceRandomAccess::FromBegin) || end < position) return false;
    left = static_cast<uint64_t>(end - position);
    return true;
}

// Little-endian entries read straight into the table.
void toHostOrder(uint32_t* values, size_t count) {
    if (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) return;
    for (size_t i = 0; i < count; ++i) values[i] = __builtin_bswap32(values[i]);
}

}  // namespace

bool InstanceIdToGeomIdCache::loadCache(const std::string& utf8Path) {
    kx::kxIoDeviceFileStream file(utf8Path, kx::kxIoDevice::Read, false);
    if (!file.isOpen()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open " << utf8Path;
        return false;
    }
    return loadCache(file);
}

void InstanceIdToGeomIdCache::clearCache() {
    // Swapping with a temporary gives the memory back; clear() would keep the capacity.
    std::vector<uint32_t>().swap(table);
    highestPartInstanceId = 0;
    geometryIdBound = 0;
}

bool InstanceIdToGeomIdCache::loadCache(kx::kxIoDevice& device) {
    uint32_t version = 0;
    // A truncated version must not pass: a device holding the single byte 2 would otherwise read
    // as version 2.
    if (!readU32(device, version)) version = 0;
    if (version != 2) {
        KX_LOG_CRITICAL(nullptr) << "Invalid InstanceIdToGeomIdConverter version ";
        clearCache();
        return false;
    }
    uint32_t bound = 0, highest = 0;
    // These two reads need no check. If either is cut short the device is exhausted, and since
    // even a highest id of 0 asks for one entry of 4 bytes, the table read below fails.
    readU32(device, bound);
    readU32(device, highest);
    // Widened before the addition: a highest id of 0xFFFFFFFF gives 2^32 entries instead of
    // wrapping to 0.
    const uint64_t entries = uint64_t(highest) + 1;
    bool complete = false;
    try {
        std::vector<uint32_t> loaded;
        uint64_t left = 0;
        if (bytesLeft(device, left)) {
            // Sized from the header only once the device holds that many bytes.
            if (entries * 4 <= left) {
                loaded.resize(static_cast<size_t>(entries));
                const size_t bytes = static_cast<size_t>(entries * 4);
                complete = device.readBytes(reinterpret_cast<char*>(loaded.data()), bytes) == bytes;
            }
        } else {
            uint64_t filled = 0;
            complete = true;
            // For 2,500,000 entries the steps are 1,048,576, 1,048,576 and 402,848. The first
            // short read ends the loop, so a false header costs at most one step beyond the data.
            while (filled < entries && complete) {
                const uint64_t step = std::min(kGrowEntries, entries - filled);
                loaded.resize(static_cast<size_t>(filled + step));
                const size_t bytes = static_cast<size_t>(step * 4);
                complete = device.readBytes(reinterpret_cast<char*>(loaded.data() + filled), bytes) == bytes;
                filled += step;
            }
        }
        if (complete) {
            toHostOrder(loaded.data(), loaded.size());
            table.swap(loaded);
        }
    } catch (const std::exception&) {
        complete = false;
    }
    if (!complete) {
        KX_LOG_CRITICAL(nullptr) << "Fail to allocate InstanceIdToGeomIdConverter ";
        clearCache();
        return false;
    }
    highestPartInstanceId = highest;
    geometryIdBound = bound;
    KX_LOG_DEBUG("memory") << "InstanceIdToGeomIdConverter use "
                           << kx::kxStringUtils::humanizeNumberGeneric(computeMemoryUsed(), 3, 1, true, true,
                                                                       false)
                           << "B or memory";
    // The table is already in place at this point, so a device error has to clear it again.
    if (device.hasDeviceError()) {
        KX_LOG_CRITICAL(nullptr) << "InstanceIdToGeomIdConverter : Read error " << device.getDeviceErrorMsg();
        clearCache();
        return false;
    }
    return true;
}

void InstanceIdToGeomIdConverter::prepareTagBuffer(uint32_t bitCount) {
    // The test for an empty buffer covers a first call with bitCount 0, which equals the initial
    // count, and a retry after an allocation that threw.
    if (bitCount != tagBufferBitCount || tagBuffer.empty()) {
        // The old buffer is released before the new one is allocated, so the two never exist
        // together.
        std::vector<uint64_t>().swap(tagBuffer);
        tagBufferBitCount = bitCount;
        // The extra word gives the bound itself a bit: 128 makes 3 words, for ids 0 to 191. The
        // new words start at zero.
        tagBuffer.resize(bitCount / 64 + 1);
        KX_LOG_DEBUG("memory") << "InstanceIdToGeomIdConverter tag buffer use "
                               << kx::kxStringUtils::humanizeNumberGeneric(uint64_t(tagBuffer.size()) * 8, 3,
                                                                           1, true, true, false)
                               << "B of memory";
        return;
    }
    std::fill(tagBuffer.begin(), tagBuffer.end(), 0);
}

uint64_t InstanceIdToGeomIdConverter::computeMemoryUsed() const {
    // Includes the shared table, so summing this over several converters of one cache counts the
    // table more than once.
    return uint64_t(tagBuffer.size()) * 8 + (cache != nullptr ? cache->computeMemoryUsed() : 0);
}

bool InstanceIdToGeomIdConverter::convert(const std::vector<int32_t>& ranges, std::vector<int32_t>& output) {
    if (cache == nullptr || !cache->isCacheAvailable()) {
        KX_LOG_CRITICAL(nullptr) << "InstanceIdToGeomIdConverter is not available";
        return false;
    }
    if (ranges.empty()) {
        output.clear();
        return true;
    }
    prepareTagBuffer(cache->getGeometryIdBound());
    if (ranges.size() == 1) {
        output.clear();
        return true;
    }
    const std::vector<uint32_t>& table = cache->getTable();
    const uint64_t instanceCount = table.size();
    // The limit is the buffer's real size, not the bound, and keeps the word index in mark within
    // the buffer.
    const uint64_t bitLimit = uint64_t(tagBuffer.size()) * 64;
    uint64_t* words = tagBuffer.data();
    size_t newBits = 0;
    size_t lowWord = tagBuffer.size(), highWord = 0;
    auto mark = [&](uint64_t instance) {
        if (instance >= instanceCount) return;
        const uint32_t g = table[instance];
        // Ids above 0x7FFFFFFF would turn negative in the signed output.
        if (g == 0 || g >= bitLimit || g > 0x7FFFFFFFu) return;
        const uint64_t bit = uint64_t(1) << (g % 64);
        uint64_t& word = words[g / 64];
        // Only the first hit on a bit is counted, so newBits is the exact output size however
        // often instances share a geometry. The word limits spare the final scan the untouched
        // ends of the buffer.
        if ((word & bit) == 0) {
            word |= bit;
            ++newBits;
            lowWord = std::min<size_t>(lowWord, g / 64);
            highWord = std::max<size_t>(highWord, g / 64);
        }
    };
    for (size_t i = 1; i < ranges.size(); ++i) {
        const int32_t value = ranges[i];
        if (value >= 0) {
            mark(static_cast<uint32_t>(value));
            continue;
        }
        if (i + 1 >= ranges.size()) break;  // a range start without its last id
        // The elements 0x80000002 and 4 stand for instances 2, 3 and 4: dropping bit 31 leaves the
        // start 2, and the next element is the inclusive end.
        const int32_t start = static_cast<int32_t>(static_cast<uint32_t>(value) & 0x7FFFFFFFu);
        const int32_t end = ranges[++i];
        // Both elements are consumed even when the range is reversed. An end with bit 31 set is
        // negative and therefore falls in here too.
        if (start > end) continue;
        // Ids past the table map to nothing: the walk stops there.
        const uint64_t last = std::min<uint64_t>(static_cast<uint64_t>(end), instanceCount - 1);
        for (uint64_t id = static_cast<uint64_t>(start); id <= last; ++id) mark(id);
    }
    output.clear();
    if (newBits == 0) return true;
    output.resize(newBits);
    size_t written = 0;
    for (size_t w = lowWord; w <= highWord; ++w) {
        uint64_t word = words[w];
        // Each pass takes the lowest set bit and then clears it: word 1 with bits 0 and 5 set
        // yields 64 and 69. The loop condition also keeps zero away from __builtin_ctzll, whose
        // result is undefined for it.
        while (word != 0) {
            const int bit = __builtin_ctzll(word);
            output[written++] = static_cast<int32_t>(w * 64 + static_cast<size_t>(bit));
            word &= word - 1;
        }
    }
    return true;
}

}  // namespace solvers
}  // namespace tq
