#pragma once
// The geometry pack step of the 3.3-to-4.0 migration: the old multi-file pack "high"
// (GeometryPackReaderV3.h) becomes the single file "high.bin" (migrationShared/GeometryPackWriter.h),
// each record loaded as a universal stream and saved again as a scene object file under brotli 9,
// keyed by the source model's new identifier bytes.
//
// Order on disk: leftover "*.migtmp" files removed; "high.migtmp" written, finished and closed;
// renamed to "high.bin"; only then the old files removed. A failure before the rename leaves the old
// pack as it was (and a "high.migtmp" the next run removes).
//
// Records run on a concurrent pool (the parameters' thread count, 0: the process-wide pool), one
// functor copy per worker; one mutex serialises the old pack's reads, another the new pack's writes.
// Failures are logged at CRITICAL and answered false; the first failed record cancels the run.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/kxByteArrayLowFootprint.h"
#include "migration/from33to40/CompressionLevel.h"
#include "migrationCore/MigrationModuleInterface.h"

namespace tq::migration::ferrylock {

class GeometryPackMigration {
public:
    // keys: the new identifier bytes by source-model build id (entry 0 unused), all of one size.
    // level: the build's (its chain only configures the readers' save chain: every record names its
    // own chain).
    bool migrate(const std::string& buildFolder, const MigrationContext& context, CompressionLevel level,
                 const std::vector<kx::kxByteArrayLowFootprint>& keys);
    // Removes the "*.migtmp" files of the folder; false ("Fail to remove old leftover pack migration
    // file") at the first that stays.
    bool removeLeftovers(const std::string& buildFolder);
    bool migratePack(const std::string& packName, const std::string& buildFolder,
                     const MigrationContext& context, CompressionLevel level,
                     const std::vector<kx::kxByteArrayLowFootprint>& keys);
};

}  // namespace tq::migration::ferrylock
