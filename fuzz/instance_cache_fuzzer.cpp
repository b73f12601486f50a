// Drives tq::solvers::InstanceIdToGeomIdCache::loadCache (a "metadatainstances.bin" file) on the input,
// then converts a range array made of the input's last bytes with InstanceIdToGeomIdConverter.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "jobs/solvers/InstanceIdToGeomIdCache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tq::solvers::InstanceIdToGeomIdCache cache;
    kx::kxIoDeviceByteContainerReadOnly device(reinterpret_cast<const char*>(data), size);
    const bool loaded = cache.loadCache(device);
    if (loaded && cache.getTable().size() != uint64_t(cache.getHighestPartInstanceId()) + 1) __builtin_trap();
    std::vector<int32_t> ranges(size / 4 > 16 ? 16 : size / 4);
    if (!ranges.empty()) std::memcpy(ranges.data(), data + size - ranges.size() * 4, ranges.size() * 4);
    tq::solvers::InstanceIdToGeomIdConverter converter(&cache);
    std::vector<int32_t> ids;
    if (converter.convert(ranges, ids)) {
        for (size_t i = 1; i < ids.size(); ++i)
            if (ids[i] <= ids[i - 1]) __builtin_trap();
    }
    return 0;
}
