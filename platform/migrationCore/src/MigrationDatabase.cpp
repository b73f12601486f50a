// The build database of one migration: created, restored from "data.pg", its build properties read
// and appended to, dumped back, dropped.

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "MigrationRun.h"
#include "gravik/kxJson2Variant.h"
#include "kxCompress/kxIoDeviceDelegable.h"
#include "kxPgDatabase/kxPostgreDump.h"
#include "kxPgDatabase/kxPostgreRestore.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxUUID.h"

namespace tq::migration {

namespace {

// The inflated "data.pg" may take kInflationFactor times its bytes in the pack (real dumps inflate
// about 4 times), and at least kMinScriptBytes: a small pack cannot keep the restore busy with
// gigabytes of comment lines.
constexpr uint64_t kInflationFactor = 1024;
// Equals 67,108,864 bytes, which decides the bound for packed dumps of up to 65,536 bytes; above
// that size the factor gives more.
constexpr uint64_t kMinScriptBytes = uint64_t(64) << 20;
// Caps the bound at 1 TiB. Divided by kInflationFactor it is 1 GiB, the largest packed size that
// restoreDatabase still multiplies.
constexpr uint64_t kMaxScriptBytes = uint64_t(1) << 40;
constexpr const char* kPropertiesTable = "\"Skimwave\".\"BuildProperties\"";

}  // namespace

// Runs from the destructor of MigrationRun, so a failure can only be logged. The flag is cleared
// first, which makes a second call do nothing.
void MigrationRun::dropDatabase() {
    if (!databaseCreated) return;
    databaseCreated = false;
    // PostgreSQL refuses to drop a database that has sessions. The pool's idle connections are
    // closed here, and FORCE ends sessions that remain.
    pool->closeIdle();
    kx::pg::kxPgConnection admin;
    const std::string& name = parameters.connectionParameters.dbname;
    // Connects with the cluster's parameters, as a session cannot drop the database it is
    // connected to.
    if (!admin.open(cluster) ||
        !admin.execute("DROP DATABASE IF EXISTS " + kx::pg::kxPostgreDump::QuoteIdentifier(name) +
                       " WITH (FORCE)")) {
        KX_LOG_CRITICAL("migration") << "Fail to drop the migration database " << name << ": "
                                     << admin.getErrorText();
    }
}

bool createDatabase(MigrationRun& run) {
    // Takes over the cluster's connection settings and replaces the database name alone, so that
    // run.cluster keeps pointing at the maintenance database.
    run.parameters.connectionParameters = run.cluster;
    run.parameters.connectionParameters.dbname =
        "migration_" + kx::UUID::Create<kx::UUID::TimeOrdered, kx::UUID::Digits>();
    const std::string& dbname = run.parameters.connectionParameters.dbname;
    kx::pg::kxPgConnection admin;
    if (!admin.open(run.cluster)) return run.fail(admin.getErrorText());
    // PostgreSQL accepts an encoding or collation that differs from the template's only with
    // template0.
    if (!admin.execute("CREATE DATABASE " + kx::pg::kxPostgreDump::QuoteIdentifier(dbname) +
                       " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'")) {
        return run.fail("Fail to create the migration database: " + admin.getErrorText());
    }
    // Set only once the database exists, since this flag is what makes the destructor drop it.
    run.databaseCreated = true;
    return true;
}

bool restoreDatabase(MigrationRun& run) {
    kx::pg::kxPostgreConnectionLocker locker(*run.pool, run.parameters.connectionParameters, 1);
    if (!locker.isValid()) return run.fail(locker.getErrorText());
    kx::kxIoDeviceFileStream dump(run.dumpPath, kx::kxIoDevice::Read, false);
    if (!dump.isOpen()) return run.fail("Fail to open " + run.dumpPath + ": " + dump.getDeviceErrorMsg());
    std::error_code code;
    const uint64_t stored = std::filesystem::file_size(run.dumpPath, code);
    // A dump of 10 KiB would get 10 MiB and is raised to 64 MiB; one of 1 MiB gets 1 GiB.
    // Comparing before multiplying keeps the product from overflowing, and a size that cannot be
    // read gets the cap.
    const uint64_t bound = code || stored > kMaxScriptBytes / kInflationFactor
                               ? kMaxScriptBytes
                               : std::max(kMinScriptBytes, stored * kInflationFactor);
    std::string error;
    if (!kx::pg::RestoreDumpScript(dump, kx::kxIoDeviceDelegable::Brotli, bound, *locker, run.cancel,
                                   error)) {
        // A restore that stopped midway can leave the session inside a transaction, so the
        // connection is not handed back for reuse.
        locker.discard();
        return run.fail(error + " (" + run.dumpPath + ")");
    }
    return true;
}

bool loadBuildProperties(MigrationRun& run) {
    kx::pg::kxPostgreConnectionLocker locker(*run.pool, run.parameters.connectionParameters, 1);
    std::vector<kx::pg::kxPgConnection::Row> rows;
    if (!locker.isValid()) return run.fail(locker.getErrorText());
    if (!locker->query(std::string("SELECT jsondata::text FROM ") + kPropertiesTable + " ORDER BY id LIMIT 1",
                       rows)) {
        return run.fail("Fail to read the build properties: " + locker->getErrorText());
    }
    // Cleared before the result is looked at, so a reload after a module keeps no property that
    // the module removed.
    run.buildProperties.clear();
    if (rows.empty() || !rows[0][0]) return true;  // a build without properties
    kx::kxVariant document;
    std::string error;
    // Valid JSON is not enough: "[]" or "3" parses but is no map, and fails here too.
    if (!kx::json::Json2Variant::LoadFromString(*rows[0][0], document, error) || !document.isMap()) {
        return run.fail("Fail to read the build properties: not a JSON object");
    }
    run.buildProperties = *document.toMap();
    return true;
}

bool appendMigrationHistory(MigrationRun& run, const std::string& entry) {
    kx::pg::kxPostgreConnectionLocker locker(*run.pool, run.parameters.connectionParameters, 1);
    std::vector<kx::pg::kxPgConnection::Row> rows;
    if (!locker.isValid()) return run.fail(locker.getErrorText());
    // With the entry {"module":"m"}, {"a":1} becomes {"a":1,"migrationhistory":[{"module":"m"}]}.
    // A missing history, or one that is not an array, starts as []. The entry is bound as $1 and
    // needs no quoting, but text that is not JSON fails the cast. There is no WHERE, so the update
    // covers every row of the table.
    if (!locker->query(std::string("UPDATE ") + kPropertiesTable +
                           " SET jsondata = jsonb_set(jsondata::jsonb, '{migrationhistory}', "
                           "CASE WHEN jsonb_typeof(jsondata::jsonb -> 'migrationhistory') = 'array' "
                           "THEN jsondata::jsonb -> 'migrationhistory' ELSE '[]'::jsonb END "
                           "|| jsonb_build_array($1::jsonb))::json RETURNING id",
                       {entry}, rows)) {
        return run.fail("Fail to record the migration in the build properties: " + locker->getErrorText());
    }
    return true;
}

bool dumpDatabase(MigrationRun& run) {
    // Lies in the same folder as the old dump, so the rename below stays within one file system
    // and the old dump remains until the new one is complete.
    const std::string newDump = run.dumpPath + ".new";
    kx::pg::kxPostgreConnectionLocker locker(*run.pool, run.parameters.connectionParameters, 1);
    if (!locker.isValid()) return run.fail(locker.getErrorText());
    std::string error;
    bool ok;
    {
        // The stream is declared before the dump that writes to it and so outlives it; both are
        // gone before the rename.
        kx::kxIoDeviceFileStream out(newDump, kx::kxIoDevice::Write, true);
        kx::pg::kxPostgreDump dump(run.cancel);
        ok = out.isOpen() && dump.dumpFromMemoryBegin(kx::kxIoDeviceDelegable::Brotli, 5, &out);
        ok = ok && kx::pg::DumpDatabase(*locker, dump, run.cancel, error);
        if (!ok && error.empty())
            error = dump.getErrorText().empty() ? out.getDeviceErrorMsg() : dump.getErrorText();
        // The dump is told of the failure before it is ended. dumpFromMemoryEnd stands left of &&
        // so that it runs after a failure as well.
        if (!ok) dump.abandon(error);
        ok = dump.dumpFromMemoryEnd() && ok;
        // The result of close counts, because a write error may show up only when the file is
        // closed.
        if (ok) ok = out.close();
        if (!ok && error.empty()) error = dump.getErrorText();
    }
    if (!ok) return run.fail("Fail to dump the migrated database: " + error);
    std::error_code code;
    std::filesystem::rename(newDump, run.dumpPath, code);
    if (code) return run.fail("Fail to replace " + run.dumpPath + ": " + code.message());
    return true;
}

}  // namespace tq::migration
