#pragma once
// The feature migration of the build's high-definition pack "high.bin": every record is migrated
// (decompressed, its features computed again, compressed) by worker threads of a concurrent pool and
// written to "high.bin.new", which then replaces "high.bin". A report of the counters is logged at
// INFO ("Migrated <n> sub-geometries:\n" and a table titled "Feature migration 4.0 -> 4.1").
//
// While the step runs the input pack is "high.bin.old". Any failure past that first rename removes
// "high.bin.new" and puts "high.bin.old" back as "high.bin", so a failed step leaves "high.bin" as
// it found it. Failures are logged at CRITICAL. One bad record fails the step; a cancellation of the
// context stops each worker once its current record is written and fails the step too. No worker
// outlives the step.
//
// The step runs one job per worker, each taking records until the pack ends, on the process-wide
// pool: the context's worker count, or one per ideal thread of the machine when it is 0, and never
// more than the ideal thread count (kxSystemUtils::GetIdealThreadCount); a pool with fewer threads
// runs as many workers as it has.
//
// Workers share one reader (a mutex held from a record's header through its data) and one writer (a
// mutex held around each record added), never both at once; records stand in the new pack in the
// order the workers finished them, each with the digests and raw size of its new data.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/kxByteArrayLowFootprint.h"
#include "base/kxCancelInterface.h"
#include "migration/from40to41/SubmeshFeatures.h"
#include "migrationCore/MigrationModuleInterface.h"
#include "skimwaveCore/zqNormalFormat.h"

namespace kx {
class ConcurrentPool;
}

namespace tq::migration::ferrygate {

// The migration of one record's data, one object per worker thread (it may keep its compressors
// and drivers between records).
class GeometryRecordMigrator {
public:
    virtual ~GeometryRecordMigrator() = default;
    // data: the record's stored bytes in, the new ones out; rawSize: their uncompressed size. False
    // (having logged why, naming the source model) fails the step. cancel may be null.
    virtual bool migrateRecord(const kx::kxByteArrayLowFootprint& key, std::vector<char>& data,
                               uint32_t& rawSize, const kx::kxCancelInterfaceReadOnly* cancel) = 0;
};

// Makes the migrator of one worker: the pack's normal format and the step's counters (alive for the
// whole step).
using GeometryRecordMigratorFactory = std::function<std::unique_ptr<GeometryRecordMigrator>(
    zq::NormalFormat normalFormat, FeatureMigrationCounters& counters)>;

// The per-geometry feature migration (GeometryFeatureMigration.h), as the step runs it by default.
GeometryRecordMigratorFactory FeatureGeometryMigratorFactory();

class HighDefinitionPackMigration {
public:
    // Migrates buildFolder's "high.bin" with the context's build properties ("normalformat", default
    // "xyz32"), worker count (0: the process-wide pool) and cancellation. True once "high.bin" is
    // the migrated pack and "high.bin.old" is gone.
    bool migrate(const std::string& buildFolder, const MigrationContext& context);
    // The same with the migrators made by factory, on pool (null: the process-wide pool).
    bool migrate(const std::string& buildFolder, const MigrationContext& context,
                 const GeometryRecordMigratorFactory& factory, kx::ConcurrentPool* pool = nullptr);
};

// The report's text: "Migrated <total> sub-geometries:\n" and the table.
std::string FeatureMigrationReport(const FeatureMigrationCounters& counters);

}  // namespace tq::migration::ferrygate
