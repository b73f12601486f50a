#pragma once
// The instance-id to geometry-id table of a build ("metadatainstances.bin", little-endian u32):
//
//   offset  width        field
//   0       4            format version, 2
//   4       4            geometry-id bound G (the converter's tag buffer holds G / 64 + 1 words)
//   8       4            highest part-instance id N
//   12      4 x (N + 1)  entry i: geometry id of part instance i, 0 for none
//
// Bytes after the table are not read. tq::solvers::InstanceIdToGeomIdCache loads the file;
// tq::solvers::InstanceIdToGeomIdConverter turns a range array (element 0 the instance count, then
// part-instance ids or range starts with bit 31 set, each followed by the range's last id) into the
// ascending distinct geometry ids of those instances, with one bit per geometry id.
//
// Outside bytes: the table is sized only after the header's N + 1 entries were checked against the
// bytes the device still holds (a device that cannot tell its size grows the table with the data
// that arrives); part-instance ids above N and geometry ids outside the tag buffer are skipped; a
// range start in the last element is skipped.
//
// No locking: the cache is read-only while converters use it; a converter serves one thread.

#include <cstdint>
#include <string>
#include <vector>

namespace kx {
class kxIoDevice;
}

namespace tq {
namespace solvers {

class InstanceIdToGeomIdCache {
public:
    InstanceIdToGeomIdCache() = default;
    virtual ~InstanceIdToGeomIdCache() = default;

    // "Fail to open <path>" leaves the cache as it was.
    bool loadCache(const std::string& utf8Path);
    // From the device's current position; any failure leaves the cache empty.
    bool loadCache(kx::kxIoDevice& device);
    void clearCache();
    bool isCacheAvailable() const { return !table.empty(); }
    // Bytes of the table's entries.
    uint64_t computeMemoryUsed() const { return static_cast<uint64_t>(table.size()) * 4u; }

    uint32_t getHighestPartInstanceId() const { return highestPartInstanceId; }
    uint32_t getGeometryIdBound() const { return geometryIdBound; }
    const std::vector<uint32_t>& getTable() const { return table; }

private:
    uint32_t highestPartInstanceId = 0;  // N
    uint32_t geometryIdBound = 0;        // G
    std::vector<uint32_t> table;         // N + 1 entries after a load, else empty
};

class InstanceIdToGeomIdConverter {
public:
    // cache may be null; it outlives the converter and is not reloaded during a conversion.
    explicit InstanceIdToGeomIdConverter(const InstanceIdToGeomIdCache* source) : cache(source) {}

    // ranges: the range array (element 0 unused). output: ascending distinct geometry ids. False
    // ("InstanceIdToGeomIdConverter is not available", output untouched) without a loaded cache.
    bool convert(const std::vector<int32_t>& ranges, std::vector<int32_t>& output);
    uint64_t computeMemoryUsed() const;
    // Sizes (when bitCount changed) and clears the tag buffer.
    void prepareTagBuffer(uint32_t bitCount);

private:
    std::vector<uint64_t> tagBuffer;       // bit g: geometry id g seen
    uint32_t tagBufferBitCount = 0;        // G the buffer was sized for
    const InstanceIdToGeomIdCache* cache;  // not owned, may be null
};

}  // namespace solvers
}  // namespace tq
