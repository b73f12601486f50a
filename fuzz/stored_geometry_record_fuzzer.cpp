// Drives the migration of one stored geometry record (GeometryMigrationFunctor::migrateGeometry:
// brotli, the scene object file through kx::kxFileStreamMeshDriver, the mesh cleaner, the feature
// computation and the index-range patch) over arbitrary bytes. The first byte chooses: bit 0 set, the
// rest is a scene object file that is brotli-compressed here first (so that the reader, the cleaner and
// the features see it); clear, the rest is the record data as stored. Bits 1 and 2 choose the pack's
// normal format.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "migration/from40to41/GeometryFeatureMigration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tq::migration::ferrygate;
    if (size < 1) return 0;
    const char* rest = reinterpret_cast<const char*>(data + 1);
    std::vector<char> record;
    if (data[0] & 1) {
        auto compressor =
            kx::kxIoDeviceCompressFactory::CreateCompressor(kx::kxIoDeviceDelegable::Brotli, 0, 0);
        kx::kxIoDeviceByteContainer<std::vector<char>> sink(record);
        if (!compressor || !compressor->beginDelegation(&sink, kx::kxIoDevice::Write)) return 0;
        compressor->writeBytes(rest, size - 1);
        if (!compressor->endDelegation()) return 0;
    } else {
        record.assign(rest, rest + (size - 1));
    }
    FeatureMigrationCounters counters;
    GeometryMigrationFunctor functor(zq::NormalFormat((data[0] >> 1) & 3), &counters);
    GeometryRecordHeader header;
    header.key = kx::kxByteArrayLowFootprint(std::string_view("\x01\x02", 2));
    uint32_t rawSize = 0;
    (void)functor.migrateGeometry(header, record, rawSize, nullptr);
    return 0;
}
