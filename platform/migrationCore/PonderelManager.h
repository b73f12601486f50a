#pragma once

// The manager that migrates one pack file:
//   1. checks and unpacks the source pack into the working folder (the source is only read); the
//      build folder is the pack's "staticfiles/";
//   2. creates a database of a generated name (UTF-8, collation "C") on the given cluster and
//      restores the build folder's "data.pg" into it (kxPostgreRestore.h: the writer's statements
//      only; inflated to at most 1024 times its packed bytes, at least 64 MiB); the build properties
//      come from its "Skimwave"."BuildProperties" row;
//   3. versions found: each module's detection, plus "TQ_ZELVORIX_FILE_VERSION" (the pack header's
//      file version) and "KX_PG_DUMP_VERSION" 2.0. A module applies when it detects, every version
//      found is one it accepts or targets, and one of them is not its target. Each applying module
//      runs once (step 1); its targets then stand for the two added names; its run is appended to the
//      properties' "migrationhistory" ({"module", "moduleversion", "from", "to", "date"}); the
//      properties are reloaded and the search repeats;
//   4. none applying: the build is current when "TQ_PROJECT_DB" is the current version's (code 2 when
//      no module ran, 1 after), else "No migration module applies" (code 0);
//   5. the optional script step, the database dumped back into "data.pg", the content packed at file
//      version 4 with the source's pass phrase as the destination (written beside it, renamed once
//      complete).
// The database is dropped on every way out, cancel included; the destination exists only after a
// success. Each failure is one CRITICAL line, except once the run is cancelled: then whatever stops
// (a module, the script, the pack) only makes the run say once "Migration cancelled" (WARNING). Modules touch
// only the unpacked copy and this database. No password or pass phrase is logged. Main thread; modules run on
// it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "migrationCore/ModuleLoader.h"

namespace kx::pg {
class kxPostgreConnectionPool;
}

namespace tq::migration {

struct MigrationRun;

class PonderelManager : public MigrationManager {
public:
    enum ResultCode : int { Failed = 0, Migrated = 1, AlreadyCurrent = 2 };

    // The script step: the script text applied to the build of context (whose database holds the
    // documents). False with error (naming the document) fails the migration.
    using ScriptStep = std::function<bool(MigrationContext& context, const std::string& script,
                                          bool diagnostic, std::string& error)>;

    // Takes ownership of modules (deleted by the destructor, before the loader can unload them).
    // pgPool may be null: the manager then uses a pool of its own. httpPool is handed to the modules.
    PonderelManager(kx::pg::kxPostgreConnectionPool* pgPool, kx::http::HttpConnectionPool* httpPool,
                    const std::vector<MigrationModuleInterface*>& modules, ModuleLoader& loader,
                    const VersionDescriptor& currentVersions);
    ~PonderelManager() override;

    void setScriptStep(ScriptStep step) { mScriptStep = std::move(step); }

    // Migrates source into destination (see above). cluster: where to create the database (its
    // dbname, when set, is the maintenance database to connect to). optionalText is unused (may be
    // null). success is set only for a written destination; the result is a ResultCode.
    int migrateZelvorixAndSave(const std::string& source, const std::string& passphrase,
                               const std::string& workingFolder,
                               const kx::pg::kxPostgreConnectionParameters& cluster, bool& success,
                               uint32_t workerCount, const std::string& destination,
                               const std::string* optionalText, const std::string& script,
                               bool diagnosticScript, const kx::kxCancelInterfaceReadOnly* cancel);

private:
    // The migration (see above) and its steps of the modules; each false after a CRITICAL line.
    int migrate(MigrationRun& run);
    void attachContext(MigrationRun& run) const;
    // Step 3: found holds the versions of the last search, steps the modules run.
    bool runApplyingModules(MigrationRun& run, VersionDescriptor& found, size_t& steps);
    bool detectVersions(MigrationRun& run, const Version& packVersion, const Version& dumpVersion,
                        VersionDescriptor& found, std::vector<bool>& detects);
    // The first module that applies, or the module count.
    size_t applyingModule(const VersionDescriptor& found, const std::vector<bool>& detects,
                          const std::vector<bool>& ran) const;
    bool runModule(MigrationRun& run, size_t module);
    bool recordModuleRun(MigrationRun& run, size_t module, const VersionDescriptor& found);
    bool isCurrent(MigrationRun& run, VersionDescriptor& found, size_t steps) const;
    bool runScript(MigrationRun& run) const;

    std::shared_ptr<ModuleLoader> mLoader;            // keeps the plug-ins loaded
    std::vector<MigrationModuleInterface*> mModules;  // owned, in the loader's order
    std::vector<std::string> mModuleNames;            // plug-in file name of each module
    VersionDescriptor mCurrentVersions;               // what a migrated build has
    kx::pg::kxPostgreConnectionPool* mPgPool;         // the caller's pool, or mOwnPool
    std::unique_ptr<kx::pg::kxPostgreConnectionPool> mOwnPool;
    kx::http::HttpConnectionPool* mHttpPool;  // handed to the modules, may be null
    ScriptStep mScriptStep;                   // the script step, or none
};

}  // namespace tq::migration
