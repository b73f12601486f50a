/*
 * Runs one migration from start to end: unpack the source pack, restore its dump into a database,
 * let migration modules change it step by step, run an optional script, dump the database again
 * and write a new pack. One MigrationRun carries the paths, database settings, build properties
 * and error state through these steps, so their order matters. After each module the versions are
 * detected afresh, and the next module is chosen from what was found. A run succeeds only if the
 * project database version ends up equal to the current one.
 */
#include "migrationCore/PonderelManager.h"

#include <chrono>
#include <ctime>
#include <exception>
#include <filesystem>
#include <system_error>

#include "MigrationRun.h"
#include "gravik/kxJson2Variant.h"
#include "kxPgDatabase/kxPostgreConnectionPool.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "migrationCore/StepTimer.h"
#include "zelvorix/tqZelvorix.h"

namespace tq::migration {

namespace {

namespace fs = std::filesystem;

class NoCancel : public kx::kxCancelInterfaceReadOnly {
public:
    bool shouldCancel() const override { return false; }
};

// The run's cancellation, or one that never cancels.
const kx::kxCancelInterfaceReadOnly& cancelOf(const MigrationRun& run) {
    // Static because a reference to it is returned and must outlive the call.
    static const NoCancel sNever;
    return run.cancel != nullptr ? *run.cancel : sNever;
}

// UTC time as 20 characters of text, which fit the 32-byte buffer with their terminator. The
// literal Z is right only because gmtime_r, not localtime_r, splits the time.
std::string nowUtc() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// What an exception out of a module says.
std::string exceptionText(std::exception_ptr thrown) {
    // An exception_ptr cannot be inspected directly; rethrowing it here lets the handlers tell a
    // std::exception, which carries a message, from anything else.
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

bool destinationIsFree(MigrationRun& run) {
    std::error_code code;
    if (!fs::exists(run.destination, code)) return true;
    return run.fail("Fail to migrate: the destination " + run.destination + " exists already");
}

// Besides unpacking, this fills the run fields that later steps rely on: contentFolder, dumpPath,
// headerProperties, packInfo, fileVersion and the build folder in parameters.
bool unpackSource(MigrationRun& run) {
    run.contentFolder = run.workingFolder + "/content";
    std::vector<tq::zelvorix::FileInfo> files;
    bool accepted = false;
    std::string error;
    if (!tq::zelvorix::UnPackBuildFolderUtf8(run.source, run.passphrase, run.contentFolder, &files,
                                             run.headerProperties, &run.packInfo, &run.fileVersion, &accepted,
                                             error, cancelOf(run))) {
        return run.fail("Fail to unpack " + run.source + ": " + error);
    }
    const std::string buildFolder = run.contentFolder + "/staticfiles";
    run.dumpPath = buildFolder + "/data.pg";
    std::error_code code;
    // Checked here so that a pack without a dump is refused before any database is created.
    if (!fs::is_regular_file(run.dumpPath, code)) {
        return run.fail("Fail to migrate " + run.source + ": the pack holds no staticfiles/data.pg");
    }
    KX_LOG_INFO("migration") << "Unpacked " << files.size() << " files of " << run.source << " (file version "
                             << run.fileVersion << ")";
    // An absolute path keeps the build folder independent of the process's current directory, and
    // the normal form drops parts such as "x/..".
    run.parameters.buildFolder = fs::absolute(buildFolder, code).lexically_normal().string();
    run.parameters.workerCount = run.workerCount;
    return true;
}

// Packs the whole content folder, so it must come after the modules, the script and the new dump.
// The output uses kCurrentFileVersion, whatever file version the source had.
bool writePack(MigrationRun& run) {
    // Starts from the header the source pack had and overwrites just two keys with the migrated
    // build's values. A key missing from buildProperties keeps its old header value.
    kx::kxVariant::kxVariantMapImpl header = run.headerProperties;
    for (const char* key : {"buildversion", "migrationhistory"}) {
        const auto value = run.buildProperties.find(key);
        if (value != run.buildProperties.end()) header[key] = value->second;
    }
    std::string error;
    if (!tq::zelvorix::WritePackFromFolderUtf8(run.contentFolder, header, run.packInfo, run.passphrase,
                                               run.destination, tq::zelvorix::kCurrentFileVersion, error,
                                               cancelOf(run))) {
        return run.fail("Fail to write " + run.destination + ": " + error);
    }
    KX_LOG_INFO("migration") << "Wrote " << run.destination;
    return true;
}

}  // namespace

// Takes ownership of the modules, which the destructor deletes. The loader must already be held by
// a shared_ptr, or shared_from_this() throws; the manager then shares it.
PonderelManager::PonderelManager(kx::pg::kxPostgreConnectionPool* pgPool,
                                 kx::http::HttpConnectionPool* httpPool,
                                 const std::vector<MigrationModuleInterface*>& modules, ModuleLoader& loader,
                                 const VersionDescriptor& currentVersions)
    : mLoader(loader.shared_from_this()),
      mModules(modules),
      mCurrentVersions(currentVersions),
      mPgPool(pgPool),
      mHttpPool(httpPool) {
    // Names are looked up once and kept at the same index as in mModules; the other methods
    // address both vectors with one index.
    for (const MigrationModuleInterface* module : mModules)
        mModuleNames.push_back(loader.getModuleName(module));
    // Without a pool from the caller, the manager makes its own and keeps it for its lifetime;
    // mPgPool is then only a view of it.
    if (mPgPool == nullptr) {
        mOwnPool = std::make_unique<kx::pg::kxPostgreConnectionPool>();
        mPgPool = mOwnPool.get();
    }
}

PonderelManager::~PonderelManager() {
    // Modules go before removeManager(), so none of them is left when the loader hears that this
    // manager is gone.
    for (MigrationModuleInterface* module : mModules) {
        try {
            delete module;
        } catch (...) {
            KX_LOG_WARNING("migration") << "A migration module threw from its destructor";
        }
    }
    mModules.clear();
    mLoader->removeManager(this);
}

// Outer shell around migrate(): it copies the arguments into a run, turns any exception into the
// Failed code with a message, and drops the database on every outcome.
int PonderelManager::migrateZelvorixAndSave(
    const std::string& source, const std::string& passphrase, const std::string& workingFolder,
    const kx::pg::kxPostgreConnectionParameters& cluster, bool& success, uint32_t workerCount,
    const std::string& destination, const std::string* /*optionalText*/, const std::string& script,
    bool diagnosticScript, const kx::kxCancelInterfaceReadOnly* cancel) {
    success = false;
    MigrationRun run;
    run.source = source;
    run.passphrase = passphrase;
    run.workingFolder = workingFolder;
    run.destination = destination;
    run.script = script;
    run.diagnosticScript = diagnosticScript;
    run.workerCount = workerCount;
    run.cancel = cancel;
    run.cluster = cluster;
    // Changes the run's copy, not the caller's parameters.
    if (run.cluster.dbname.empty()) run.cluster.dbname = "postgres";
    run.pool = mPgPool;
    int code = Failed;
    try {
        code = migrate(run);
    } catch (...) {
        run.fail("Fail to migrate " + source + ": " + exceptionText(std::current_exception()));
        code = Failed;
    }
    // Reached after success, failure and exception alike, since the handler above lets nothing out
    // of migrate().
    run.dropDatabase();
    // AlreadyCurrent counts as success too: the destination pack has been written in that case as
    // well.
    if (code != Failed) success = true;
    // Has to follow migrate(), because writePack() still needs the passphrase at the very end.
    kx::kxStringUtils::wipe(run.passphrase);
    return code;
}

// Each step returns early on failure, so timer.done() is reached only when its step succeeded. The
// braces end each timer before the next step starts.
int PonderelManager::migrate(MigrationRun& run) {
    if (!destinationIsFree(run)) return Failed;
    {
        const StepTimer timer("unpack");
        if (!unpackSource(run)) return Failed;
        timer.done();
    }
    {
        const StepTimer timer("restore");
        if (!createDatabase(run) || !restoreDatabase(run) || !loadBuildProperties(run)) return Failed;
        timer.done();
    }
    // Needs the build folder and properties from the steps above, and must precede the first call
    // into a module.
    attachContext(run);
    VersionDescriptor found;
    size_t steps = 0;
    if (!runApplyingModules(run, found, steps) || !isCurrent(run, found, steps)) return Failed;
    if (steps == 0) KX_LOG_INFO("migration") << "The build is current already";
    if (!runScript(run)) return Failed;
    // Last check before the dump, as the script may have taken a while. The comma operator records
    // the cancellation and then yields Failed.
    if (run.cancelled()) return run.stopCancelled(), Failed;
    {
        const StepTimer timer("dump");
        if (!dumpDatabase(run)) return Failed;
        timer.done();
    }
    {
        const StepTimer timer("pack");
        if (!writePack(run)) return Failed;
        timer.done();
    }
    return steps == 0 ? AlreadyCurrent : Migrated;
}

// The context gets pointers into the run rather than copies, so modules see later changes to the
// build properties. The run must therefore stay at its address while the context is in use.
void PonderelManager::attachContext(MigrationRun& run) const {
    run.parameters.buildProperties = &run.buildProperties;
    run.context.connectionPool = run.pool;
    run.context.httpPool = mHttpPool;
    run.context.parameters = &run.parameters;
    run.context.cancel = run.cancel;
}

// Loops until no module applies. Each pass marks one more module in ran, so there are at most
// mModules.size() steps. On a true return, found holds the versions detected after the last step,
// which isCurrent() then judges.
bool PonderelManager::runApplyingModules(MigrationRun& run, VersionDescriptor& found, size_t& steps) {
    // Pack and dump versions are tracked here instead of being taken from the modules' detection:
    // the pack's comes from unpacking, the dump's starts at 2.0, and a module's valid targets move
    // them on.
    Version packVersion(kZelvorixFileVersion, static_cast<int>(run.fileVersion), 0);
    Version dumpVersion(kPgDumpVersion, 2, 0);
    std::vector<bool> ran(mModules.size(), false);
    for (;;) {
        if (run.cancelled()) return run.stopCancelled();
        std::vector<bool> detects;
        if (!detectVersions(run, packVersion, dumpVersion, found, detects)) return false;
        const size_t chosen = applyingModule(found, detects, ran);
        if (chosen == mModules.size()) return true;
        if (!runModule(run, chosen)) return false;
        ran[chosen] = true;
        ++steps;
        const VersionDescriptor& targets = mModules[chosen]->getTargetVersions();
        if (targets.getVersion(kZelvorixFileVersion).isVersionValid())
            packVersion = targets.getVersion(kZelvorixFileVersion);
        if (targets.getVersion(kPgDumpVersion).isVersionValid())
            dumpVersion = targets.getVersion(kPgDumpVersion);
        // The reload comes last, so the next module and writePack() work with properties read
        // after this step's changes.
        if (!recordModuleRun(run, chosen, found) || !loadBuildProperties(run)) return false;
    }
}

// Merges what the modules detect into found. A module returning false is merely left out of this
// pass, while one that throws ends the run.
bool PonderelManager::detectVersions(MigrationRun& run, const Version& packVersion,
                                     const Version& dumpVersion, VersionDescriptor& found,
                                     std::vector<bool>& detects) {
    found.clear();
    detects.assign(mModules.size(), false);
    for (size_t i = 0; i < mModules.size(); ++i) {
        VersionDescriptor detected;
        try {
            detects[i] = mModules[i]->detectCurrentVersions(1, run.context, detected);
        } catch (...) {
            return run.fail("Fail to detect versions with " + mModuleNames[i] + ": " +
                            exceptionText(std::current_exception()));
        }
        if (!detects[i]) continue;
        // addVersion() refuses a name already present, so if two modules report the same name, the
        // one earlier in mModules wins.
        for (const Version& version : detected) found.addVersion(version);
    }
    // Replaces rather than adds, so the tracked values override whatever a module reported under
    // these names.
    found.addOrReplaceVersion(packVersion);
    found.addOrReplaceVersion(dumpVersion);
    KX_LOG_INFO("migration") << "Versions found: " << found.describe();
    return true;
}

// Returns the index of the first module that fits, or mModules.size() for none. Every version
// found must be a target or a supported source of the module, and at least one must not be a
// target yet. With 10.0 found, source 10.0 and target 11.0 it applies; once 11.0 is found, nothing
// is left for it to do. One version it doesn't know rules it out.
size_t PonderelManager::applyingModule(const VersionDescriptor& found, const std::vector<bool>& detects,
                                       const std::vector<bool>& ran) const {
    for (size_t i = 0; i < mModules.size(); ++i) {
        if (ran[i] || !detects[i]) continue;
        const VersionDescriptor& targets = mModules[i]->getTargetVersions();
        const VersionMultiContainer& sources = mModules[i]->getSupportedSourceVersions();
        bool allKnown = true, oneNotTarget = false;
        for (const Version& version : found) {
            const bool isTarget = targets.containsExactlySameVersion(version);
            allKnown = allKnown && (isTarget || sources.containsExactlySameVersion(version));
            oneNotTarget = oneNotTarget || !isTarget;
        }
        if (allKnown && oneNotTarget) return i;
    }
    return mModules.size();
}

bool PonderelManager::runModule(MigrationRun& run, size_t module) {
    const std::string& name = mModuleNames[module];
    KX_LOG_INFO("migration") << "Migrating with " << name;
    const StepTimer timer(name);
    bool migrated = false;
    try {
        migrated = mModules[module]->migrate(1, run.context);
    } catch (...) {
        return run.fail("Fail to migrate with " + name + ": " + exceptionText(std::current_exception()));
    }
    if (!migrated) return run.fail("Fail to migrate with " + name);
    timer.done();
    // A module may return true although cancellation was requested meanwhile, so this is asked
    // again before the step is recorded.
    if (run.cancelled()) return run.stopCancelled();
    return true;
}

// Here found still holds the versions from before the module ran, which gives "from", for example
// "10.0" with "to" as "11.0". If no project database version was detected, "from" is an empty
// string.
bool PonderelManager::recordModuleRun(MigrationRun& run, size_t module, const VersionDescriptor& found) {
    const VersionDescriptor& targets = mModules[module]->getTargetVersions();
    kx::kxVariant::kxVariantMapImpl entry;
    entry["module"] = kx::kxVariant(mModuleNames[module]);
    entry["moduleversion"] = kx::kxVariant(targets.getVersion(kProjectDbVersion).toSignedVersionString());
    entry["from"] = kx::kxVariant(found.getVersion(kProjectDbVersion).toSignedVersionString());
    entry["to"] = kx::kxVariant(targets.getVersion(kProjectDbVersion).toSignedVersionString());
    entry["date"] = kx::kxVariant(nowUtc());
    std::string entryJson;
    if (!kx::json::Json2Variant::Convert(entry, entryJson, false))
        return run.fail("Fail to write the history");
    return appendMigrationHistory(run, entryJson);
}

// No module read the database's version: the build's own properties tell it.
bool PonderelManager::isCurrent(MigrationRun& run, VersionDescriptor& found, size_t steps) const {
    if (!found.getVersion(kProjectDbVersion).isVersionValid()) {
        const std::string buildVersion = run.buildProperties.textAt("buildversion");
        const Version fromProperties(kProjectDbVersion, buildVersion);
        // The property needs the form "11.0"; a text such as "11" makes an invalid version, and
        // found stays without one.
        if (!buildVersion.empty() && fromProperties.isVersionValid()) found.addVersion(fromProperties);
    }
    // Equality includes the maintenance sign, so a build at -11.0 is not current when 11.0 is
    // expected.
    if (found.getVersion(kProjectDbVersion) == mCurrentVersions.getVersion(kProjectDbVersion)) return true;
    return run.fail(steps == 0 ? "No migration module applies (" + found.describe() + ")"
                               : "No migration module applies after " + std::to_string(steps) +
                                     " steps; the build is not current (" + found.describe() + ")");
}

bool PonderelManager::runScript(MigrationRun& run) const {
    if (run.script.empty()) return true;
    // A requested script that cannot run fails the migration instead of being skipped silently.
    if (!mScriptStep) return run.fail("Fail to run the migration script: no script runner");
    std::string error;
    if (!mScriptStep(run.context, run.script, run.diagnosticScript, error)) {
        return run.fail("Fail to run the migration script: " + error);
    }
    return true;
}

}  // namespace tq::migration
