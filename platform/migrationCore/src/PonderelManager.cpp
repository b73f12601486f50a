#include "migrationCore/PonderelManager.h"

#include <chrono>
#include <ctime>
#include <exception>
#include <filesystem>
#include <system_error>

#include "gravik/kxJson2Variant.h"
#include "kxCompress/kxIoDeviceDelegable.h"
#include "kxPgDatabase/kxPostgreConnectionPool.h"
#include "kxPgDatabase/kxPostgreDump.h"
#include "kxPgDatabase/kxPostgreRestore.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxUUID.h"
#include "zelvorix/tqZelvorix.h"

namespace tq::migration {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMaxScriptBytes = uint64_t(1) << 40;  // inflated data.pg at most
constexpr const char* kPropertiesTable = "\"Skimwave\".\"BuildProperties\"";

class NoCancel : public kx::kxCancelInterfaceReadOnly {
public:
    bool shouldCancel() const override { return false; }
};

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
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

// The state of one migration; the destructor drops the database.
struct PonderelManager::Run {
    // Inputs.
    std::string source, passphrase, workingFolder, destination, script;
    bool diagnosticScript = false;
    uint32_t workerCount = 0;
    const kx::kxCancelInterfaceReadOnly* cancel = nullptr;
    kx::pg::kxPostgreConnectionParameters cluster;  // the maintenance connection

    // Made on the way.
    std::string contentFolder;                         // the unpacked content
    kx::kxVariant::kxVariantMapImpl headerProperties;  // of the source pack
    kx::kxVariant::kxVariantMapImpl packInfo;          // of the source pack
    uint32_t fileVersion = 0;                          // of the source pack
    kx::kxVariant::kxVariantMapImpl buildProperties;   // the database's row, reloaded after each module
    MigrationParameters parameters;
    MigrationContext context;
    kx::pg::kxPostgreConnectionPool* pool = nullptr;
    bool databaseCreated = false;  // parameters.connectionParameters.dbname exists on the cluster

    bool cancelled() const { return cancel != nullptr && cancel->shouldCancel(); }

    bool fail(const std::string& message) {
        KX_LOG_CRITICAL("migration") << message;
        return false;
    }

    void dropDatabase() {
        if (!databaseCreated) return;
        databaseCreated = false;
        pool->closeIdle();
        kx::pg::kxPgConnection admin;
        const std::string& name = parameters.connectionParameters.dbname;
        if (!admin.open(cluster) ||
            !admin.execute("DROP DATABASE IF EXISTS " + kx::pg::kxPostgreDump::QuoteIdentifier(name) +
                           " WITH (FORCE)")) {
            KX_LOG_CRITICAL("migration")
                << "Fail to drop the migration database " << name << ": " << admin.getErrorText();
        }
    }
    ~Run() { dropDatabase(); }
};

PonderelManager::PonderelManager(kx::pg::kxPostgreConnectionPool* pgPool,
                                 kx::http::HttpConnectionPool* httpPool,
                                 const std::vector<MigrationModuleInterface*>& modules, ModuleLoader& loader,
                                 const VersionDescriptor& currentVersions)
    : mLoader(loader.shared_from_this()),
      mModules(modules),
      mCurrentVersions(currentVersions),
      mPgPool(pgPool),
      mHttpPool(httpPool) {
    for (const MigrationModuleInterface* module : mModules)
        mModuleNames.push_back(loader.getModuleName(module));
    if (mPgPool == nullptr) {
        mOwnPool = std::make_unique<kx::pg::kxPostgreConnectionPool>();
        mPgPool = mOwnPool.get();
    }
}

PonderelManager::~PonderelManager() {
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

int PonderelManager::migrateZelvorixAndSave(
    const std::string& source, const std::string& passphrase, const std::string& workingFolder,
    const kx::pg::kxPostgreConnectionParameters& cluster, bool& success, uint32_t workerCount,
    const std::string& destination, const std::string* /*optionalText*/, const std::string& script,
    bool diagnosticScript, const kx::kxCancelInterfaceReadOnly* cancel) {
    success = false;
    Run run;
    run.source = source;
    run.passphrase = passphrase;
    run.workingFolder = workingFolder;
    run.destination = destination;
    run.script = script;
    run.diagnosticScript = diagnosticScript;
    run.workerCount = workerCount;
    run.cancel = cancel;
    run.cluster = cluster;
    if (run.cluster.dbname.empty()) run.cluster.dbname = "postgres";
    run.pool = mPgPool;
    int code = Failed;
    try {
        code = migrate(run);
    } catch (...) {
        KX_LOG_CRITICAL("migration") << "Fail to migrate " << source << ": "
                                     << exceptionText(std::current_exception());
        code = Failed;
    }
    run.dropDatabase();
    if (code != Failed) success = true;
    kx::kxStringUtils::wipe(run.passphrase);
    return code;
}

int PonderelManager::migrate(Run& run) {
    NoCancel noCancel;
    const kx::kxCancelInterfaceReadOnly& cancel = run.cancel != nullptr ? *run.cancel : noCancel;
    std::error_code code;
    if (fs::exists(run.destination, code)) {
        run.fail("Fail to migrate: the destination " + run.destination + " exists already");
        return Failed;
    }

    // 1. The source, checked and unpacked.
    run.contentFolder = run.workingFolder + "/content";
    std::vector<tq::zelvorix::FileInfo> files;
    bool accepted = false;
    std::string error;
    if (!tq::zelvorix::UnPackBuildFolderUtf8(run.source, run.passphrase, run.contentFolder, &files,
                                             run.headerProperties, &run.packInfo, &run.fileVersion, &accepted,
                                             error, cancel)) {
        run.fail("Fail to unpack " + run.source + ": " + error);
        return Failed;
    }
    const std::string buildFolder = run.contentFolder + "/staticfiles";
    const std::string dumpPath = buildFolder + "/data.pg";
    if (!fs::is_regular_file(dumpPath, code)) {
        run.fail("Fail to migrate " + run.source + ": the pack holds no staticfiles/data.pg");
        return Failed;
    }
    KX_LOG_INFO("migration") << "Unpacked " << files.size() << " files of " << run.source << " (file version "
                             << run.fileVersion << ")";

    // 2. The build database.
    run.parameters.connectionParameters = run.cluster;
    run.parameters.connectionParameters.dbname =
        "migration_" + kx::UUID::Create<kx::UUID::TimeOrdered, kx::UUID::Digits>();
    run.parameters.buildFolder = fs::absolute(buildFolder, code).lexically_normal().string();
    run.parameters.workerCount = run.workerCount;
    const std::string& dbname = run.parameters.connectionParameters.dbname;
    {
        kx::pg::kxPgConnection admin;
        if (!admin.open(run.cluster)) return run.fail(admin.getErrorText()), Failed;
        if (!admin.execute("CREATE DATABASE " + kx::pg::kxPostgreDump::QuoteIdentifier(dbname) +
                           " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'")) {
            return run.fail("Fail to create the migration database: " + admin.getErrorText()), Failed;
        }
        run.databaseCreated = true;
    }
    {
        kx::pg::kxPostgreConnectionLocker locker(*run.pool, run.parameters.connectionParameters, 1);
        if (!locker.isValid()) return run.fail(locker.getErrorText()), Failed;
        kx::kxIoDeviceFileStream dump(dumpPath, kx::kxIoDevice::Read, false);
        if (!dump.isOpen())
            return run.fail("Fail to open " + dumpPath + ": " + dump.getDeviceErrorMsg()), Failed;
        if (!kx::pg::RestoreDumpScript(dump, kx::kxIoDeviceDelegable::Brotli, kMaxScriptBytes, *locker,
                                       run.cancel, error)) {
            locker.discard();
            return run.fail(error + " (" + dumpPath + ")"), Failed;
        }
    }
    const auto loadProperties = [&]() {
        kx::pg::kxPostgreConnectionLocker locker(*run.pool, run.parameters.connectionParameters, 1);
        std::vector<kx::pg::kxPgConnection::Row> rows;
        if (!locker.isValid()) return run.fail(locker.getErrorText());
        if (!locker->query(
                std::string("SELECT jsondata::text FROM ") + kPropertiesTable + " ORDER BY id LIMIT 1",
                rows)) {
            return run.fail("Fail to read the build properties: " + locker->getErrorText());
        }
        run.buildProperties.clear();
        if (rows.empty() || !rows[0][0]) return true;  // a build without properties
        kx::kxVariant document;
        if (!kx::json::Json2Variant::LoadFromString(*rows[0][0], document, error) || !document.isMap()) {
            return run.fail("Fail to read the build properties: not a JSON object");
        }
        run.buildProperties = *document.toMap();
        return true;
    };
    if (!loadProperties()) return Failed;
    run.parameters.buildProperties = &run.buildProperties;
    run.context.connectionPool = run.pool;
    run.context.httpPool = mHttpPool;
    run.context.parameters = &run.parameters;
    run.context.cancel = run.cancel;

    // 3. The modules, each once while one applies.
    Version packVersion(kZelvorixFileVersion, static_cast<int>(run.fileVersion), 0);
    Version dumpVersion(kPgDumpVersion, 2, 0);
    std::vector<bool> ran(mModules.size(), false);
    size_t runCount = 0;
    VersionDescriptor found;
    for (;;) {
        if (run.cancelled()) return run.fail("Migration cancelled"), Failed;
        found.clear();
        std::vector<bool> detects(mModules.size(), false);
        for (size_t i = 0; i < mModules.size(); ++i) {
            VersionDescriptor detected;
            try {
                detects[i] = mModules[i]->detectCurrentVersions(1, run.context, detected);
            } catch (...) {
                return run.fail("Fail to detect versions with " + mModuleNames[i] + ": " +
                                exceptionText(std::current_exception())),
                       Failed;
            }
            if (!detects[i]) continue;
            for (const Version& version : detected) found.addVersion(version);
        }
        found.addOrReplaceVersion(packVersion);
        found.addOrReplaceVersion(dumpVersion);
        KX_LOG_INFO("migration") << "Versions found: " << found.describe();
        size_t chosen = mModules.size();
        for (size_t i = 0; i < mModules.size() && chosen == mModules.size(); ++i) {
            if (ran[i] || !detects[i]) continue;
            const VersionDescriptor& targets = mModules[i]->getTargetVersions();
            const VersionMultiContainer& sources = mModules[i]->getSupportedSourceVersions();
            bool allKnown = true, oneNotTarget = false;
            for (const Version& version : found) {
                const bool isTarget = targets.containsExactlySameVersion(version);
                allKnown = allKnown && (isTarget || sources.containsExactlySameVersion(version));
                oneNotTarget = oneNotTarget || !isTarget;
            }
            if (allKnown && oneNotTarget) chosen = i;
        }
        if (chosen == mModules.size()) break;

        const std::string& name = mModuleNames[chosen];
        MigrationModuleInterface& module = *mModules[chosen];
        KX_LOG_INFO("migration") << "Migrating with " << name;
        bool migrated = false;
        try {
            migrated = module.migrate(1, run.context);
        } catch (...) {
            return run.fail("Fail to migrate with " + name + ": " + exceptionText(std::current_exception())),
                   Failed;
        }
        if (!migrated) return run.fail("Fail to migrate with " + name), Failed;
        if (run.cancelled()) return run.fail("Migration cancelled"), Failed;
        ran[chosen] = true;
        ++runCount;
        const VersionDescriptor& targets = module.getTargetVersions();
        if (targets.getVersion(kZelvorixFileVersion).isVersionValid())
            packVersion = targets.getVersion(kZelvorixFileVersion);
        if (targets.getVersion(kPgDumpVersion).isVersionValid())
            dumpVersion = targets.getVersion(kPgDumpVersion);

        // The run in the build's history.
        kx::kxVariant::kxVariantMapImpl entry;
        entry["module"] = kx::kxVariant(name);
        entry["moduleversion"] = kx::kxVariant(targets.getVersion(kProjectDbVersion).toSignedVersionString());
        entry["from"] = kx::kxVariant(found.getVersion(kProjectDbVersion).toSignedVersionString());
        entry["to"] = kx::kxVariant(targets.getVersion(kProjectDbVersion).toSignedVersionString());
        entry["date"] = kx::kxVariant(nowUtc());
        std::string entryJson;
        if (!kx::json::Json2Variant::Convert(entry, entryJson, false))
            return run.fail("Fail to write the history"), Failed;
        {
            kx::pg::kxPostgreConnectionLocker locker(*run.pool, run.parameters.connectionParameters, 1);
            std::vector<kx::pg::kxPgConnection::Row> rows;
            if (!locker.isValid()) return run.fail(locker.getErrorText()), Failed;
            if (!locker->query(std::string("UPDATE ") + kPropertiesTable +
                                   " SET jsondata = jsonb_set(jsondata::jsonb, '{migrationhistory}', "
                                   "CASE WHEN jsonb_typeof(jsondata::jsonb -> 'migrationhistory') = 'array' "
                                   "THEN jsondata::jsonb -> 'migrationhistory' ELSE '[]'::jsonb END "
                                   "|| jsonb_build_array($1::jsonb))::json RETURNING id",
                               {entryJson}, rows)) {
                return run.fail("Fail to record the migration in the build properties: " +
                                locker->getErrorText()),
                       Failed;
            }
        }
        if (!loadProperties()) return Failed;
    }

    // 4. Current or not. No module read the database's version: the build's own properties tell it.
    if (!found.getVersion(kProjectDbVersion).isVersionValid()) {
        const std::string buildVersion = run.buildProperties.textAt("buildversion");
        const Version fromProperties(kProjectDbVersion, buildVersion);
        if (!buildVersion.empty() && fromProperties.isVersionValid()) found.addVersion(fromProperties);
    }
    const Version currentDb = mCurrentVersions.getVersion(kProjectDbVersion);
    if (found.getVersion(kProjectDbVersion) != currentDb) {
        run.fail(runCount == 0 ? "No migration module applies (" + found.describe() + ")"
                               : "No migration module applies after " + std::to_string(runCount) +
                                     " steps; the build is not current (" + found.describe() + ")");
        return Failed;
    }
    if (runCount == 0) KX_LOG_INFO("migration") << "The build is current already";

    // 5. Script, dump, pack.
    if (!run.script.empty()) {
        if (!mScriptStep) return run.fail("Fail to run the migration script: no script runner"), Failed;
        if (!mScriptStep(run.context, run.script, run.diagnosticScript, error)) {
            return run.fail("Fail to run the migration script: " + error), Failed;
        }
    }
    if (run.cancelled()) return run.fail("Migration cancelled"), Failed;
    {
        const std::string newDump = dumpPath + ".new";
        kx::pg::kxPostgreConnectionLocker locker(*run.pool, run.parameters.connectionParameters, 1);
        if (!locker.isValid()) return run.fail(locker.getErrorText()), Failed;
        bool ok;
        {
            kx::kxIoDeviceFileStream out(newDump, kx::kxIoDevice::Write, true);
            kx::pg::kxPostgreDump dump(run.cancel);
            ok = out.isOpen() && dump.dumpFromMemoryBegin(kx::kxIoDeviceDelegable::Brotli, 5, &out);
            ok = ok && kx::pg::DumpDatabase(*locker, dump, run.cancel, error);
            if (!ok && error.empty())
                error = dump.getErrorText().empty() ? out.getDeviceErrorMsg() : dump.getErrorText();
            if (!ok) dump.abandon(error);
            ok = dump.dumpFromMemoryEnd() && ok;
            if (ok) ok = out.close();
            if (!ok && error.empty()) error = dump.getErrorText();
        }
        if (!ok) return run.fail("Fail to dump the migrated database: " + error), Failed;
        fs::rename(newDump, dumpPath, code);
        if (code) return run.fail("Fail to replace " + dumpPath + ": " + code.message()), Failed;
    }
    kx::kxVariant::kxVariantMapImpl header = run.headerProperties;
    for (const char* key : {"buildversion", "migrationhistory"}) {
        const auto value = run.buildProperties.find(key);
        if (value != run.buildProperties.end()) header[key] = value->second;
    }
    if (!tq::zelvorix::WritePackFromFolderUtf8(run.contentFolder, header, run.packInfo, run.passphrase,
                                               run.destination, tq::zelvorix::kCurrentFileVersion, error,
                                               cancel)) {
        return run.fail("Fail to write " + run.destination + ": " + error), Failed;
    }
    KX_LOG_INFO("migration") << "Wrote " << run.destination;
    return runCount == 0 ? AlreadyCurrent : Migrated;
}

}  // namespace tq::migration
