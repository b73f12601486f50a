#pragma once
// The state of one migration of PonderelManager and its database steps (MigrationDatabase.cpp): the
// build database created on the cluster, restored from the build folder's "data.pg", its build
// properties read and appended to, dumped back; dropped on every way out. Main thread.

#include <cstdint>
#include <string>

#include "kxPgDatabase/kxPostgreConnectionPool.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxVariant.h"
#include "migrationCore/MigrationModuleInterface.h"

namespace tq::migration {

// The destructor drops the database.
struct MigrationRun {
    // Inputs.
    std::string source, passphrase, workingFolder, destination, script;
    bool diagnosticScript = false;
    uint32_t workerCount = 0;
    const kx::kxCancelInterfaceReadOnly* cancel = nullptr;
    kx::pg::kxPostgreConnectionParameters cluster;  // the maintenance connection

    // Made on the way.
    std::string contentFolder;                         // the unpacked content
    std::string dumpPath;                              // its staticfiles/data.pg
    kx::kxVariant::kxVariantMapImpl headerProperties;  // of the source pack
    kx::kxVariant::kxVariantMapImpl packInfo;          // of the source pack
    uint32_t fileVersion = 0;                          // of the source pack
    kx::kxVariant::kxVariantMapImpl buildProperties;   // the database's row, reloaded after each module
    MigrationParameters parameters;
    MigrationContext context;
    kx::pg::kxPostgreConnectionPool* pool = nullptr;
    bool databaseCreated = false;  // parameters.connectionParameters.dbname exists on the cluster
    bool cancelTold = false;       // "Migration cancelled" is logged

    MigrationRun() = default;
    MigrationRun(const MigrationRun&) = delete;
    MigrationRun& operator=(const MigrationRun&) = delete;
    ~MigrationRun() { dropDatabase(); }

    bool cancelled() const { return cancel != nullptr && cancel->shouldCancel(); }

    // Logs message as CRITICAL; false. Once the run is cancelled, what fails is the cancel's doing
    // (a stopped save, a killed script): the run only says, once, that it was cancelled.
    bool fail(const std::string& message) {
        if (cancelled()) return stopCancelled();
        KX_LOG_CRITICAL("migration") << message;
        return false;
    }
    // Logs "Migration cancelled" as WARNING the first time; false.
    bool stopCancelled() {
        if (!cancelTold) KX_LOG_WARNING("migration") << "Migration cancelled";
        cancelTold = true;
        return false;
    }

    // Drops the database when this run created it; a failure is logged.
    void dropDatabase();
};

// A database of a generated name (UTF-8, collation "C") on the cluster, named in
// run.parameters.connectionParameters.
bool createDatabase(MigrationRun& run);
// Restores run.dumpPath into the database (kxPostgreRestore.h: the writer's statements only), inflated
// to at most a multiple of its bytes.
bool restoreDatabase(MigrationRun& run);
// Reads the "Skimwave"."BuildProperties" row into run.buildProperties (empty without one).
bool loadBuildProperties(MigrationRun& run);
// Appends entry (a JSON object) to the properties' "migrationhistory" array.
bool appendMigrationHistory(MigrationRun& run, const std::string& entry);
// Dumps the database over run.dumpPath (written beside it, renamed once complete).
bool dumpDatabase(MigrationRun& run);

}  // namespace tq::migration
