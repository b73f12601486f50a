// The manager over the test plug-ins on the test cluster: a two-step chain, a current build, each
// failure (wrong plug-in, throwing, failing, wrong pass phrase, cancel). Results are read back with
// the pack layer's unpack and psql, the database list from the cluster.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxIoDeviceDelegable.h"
#include "kxPgDatabase/kxPostgreDump.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "migrationCore/PonderelManager.h"
#include "migrationCore/testsupport/MigrationDatabases.h"
#include "migrationCore/testsupport/MigrationTestPack.h"
#include "zelvorix/tqZelvorix.h"

namespace fs = std::filesystem;
using namespace tq::migration;

namespace {

const std::string kModules = KX_MIGRATION_TEST_MODULES;
const std::string kPassphrase = "pass phrase of the test";

// Binary mode lets whole packs be compared byte for byte. A file that does not exist gives an
// empty string, which CancelAfterFirstStep relies on while the working copy is not there yet.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using kxtest::NeverCancel;

// Raised once the working copy holds the first step's result.
class CancelAfterFirstStep : public kx::kxCancelInterfaceReadOnly {
public:
    explicit CancelAfterFirstStep(std::string folder) : mFolder(std::move(folder)) {}
    // Looks at the file anew on each call and keeps no state. The source pack starts at "TEST_DATA
    // 1.0", so the answer stays false until a module has written 2.0 into the working copy.
    bool shouldCancel() const override {
        return readAll(mFolder + "/content/staticfiles/testversions.txt").find("TEST_DATA 2.0") !=
               std::string::npos;
    }

private:
    std::string mFolder;
};

using kxtest::LeftMigrationDatabases;
using kxtest::MigrationDatabases;

// Gives each test its own folder for packs and working files. makePack writes a source there, and
// migrate runs one whole migration on it with a loader and a manager of its own.
class MigrationManagerTest : public ::testing::Test {
protected:
    // The build version ends up both in the pack's header and in the build-properties row of its
    // database. The name "old" gives the file old.zelvorix in the test's folder.
    std::string makePack(const std::string& name, const std::string& versions,
                         const std::string& buildVersion = "10.0") {
        const std::string pack = (mFolder / (name + ".zelvorix")).string();
        kxtest::WriteMigrationTestPack(pack, versions, kPassphrase, buildVersion);
        return pack;
    }

    struct Outcome {
        int code = -1;
        // Filled by the manager through a reference, so it stays false unless the run sets it.
        bool success = false;
    };
    // The count returned by loadModules is left unchecked on purpose of the failure cases: a
    // folder of refused plug-ins gives a loader without modules, and the run's own result is what
    // the tests look at. Without a cancel argument the run gets one that never cancels. At the end
    // the manager is destroyed before the local loader pointer.
    Outcome migrate(const std::string& moduleFolder, const std::string& pack, const std::string& destination,
                    const std::string& passphrase = kPassphrase,
                    const kx::kxCancelInterfaceReadOnly* cancel = nullptr) {
        auto loader = std::make_shared<ModuleLoader>();
        loader->loadModules(moduleFolder);
        std::unique_ptr<PonderelManager> manager(
            loader->createMigrationManager<PonderelManager>(nullptr, nullptr));
        const std::string work = (mFolder / "work").string();
        // Made anew and removed for each run. A testversions.txt left from an earlier run could
        // already hold "TEST_DATA 2.0" and make CancelAfterFirstStep cancel before the first
        // module has run.
        fs::create_directories(work);
        NeverCancel never;
        Outcome outcome;
        outcome.code = manager->migrateZelvorixAndSave(
            pack, passphrase, work, kxtest::ClusterConnectionParameters(), outcome.success, 2, destination,
            nullptr, std::string(), false, cancel != nullptr ? cancel : &never);
        fs::remove_all(work);
        return outcome;
    }

    kxtest::TempFolder mTmp{"kx_manager"};
    fs::path mFolder = mTmp.path();
};

}  // namespace

TEST_F(MigrationManagerTest, ChainMigratesCurrentRepacksFailuresLeaveNothing) {
    // Taken before the first run, so that databases already on the cluster are not counted as left
    // behind by this test.
    const std::vector<std::string> databasesBefore = MigrationDatabases();
    const std::string source = makePack("old", "TEST_DATA 1.0\nTQ_PROJECT_DB 10.0\n");
    // Each run below must leave the source pack unchanged to the byte, whether it succeeds, fails
    // or is cancelled.
    const std::string sourceBytes = readAll(source);

    {
        SCOPED_TRACE("chain");
        const std::string destination = (mFolder / "new.zelvorix").string();
        // Two steps run here: a12 takes TEST_DATA from 1.0 to 2.0 and leaves the database at 10.0,
        // then a23 takes TEST_DATA to 3.0 and TQ_PROJECT_DB to 11.0.
        const Outcome outcome = migrate(kModules + "/chain", source, destination);
        EXPECT_EQ(outcome.code, PonderelManager::Migrated);
        EXPECT_TRUE(outcome.success);
        EXPECT_EQ(readAll(source), sourceBytes);
        // The check tries up to 300 times with 100 ms between, so a real leak shows only after
        // about 30 seconds, while a database of a test running alongside has time to go away.
        EXPECT_TRUE(LeftMigrationDatabases(databasesBefore).empty());

        // The destination read back by the pack layer, its database by psql.
        kx::kxVariant::kxVariantMapImpl header, info;
        uint32_t version = 0;
        bool accepted = false;
        std::string error;
        const fs::path unpacked = mFolder / "unpacked";
        // Opening the result with the source's pass phrase also shows that the manager packed it
        // under that same phrase.
        ASSERT_TRUE(tq::zelvorix::UnPackBuildFolderUtf8(destination, kPassphrase, unpacked.string(), nullptr,
                                                        header, &info, &version, &accepted, error,
                                                        NeverCancel()))
            << error;
        EXPECT_EQ(version, 4u);
        EXPECT_EQ(readAll(unpacked / "staticfiles/testversions.txt"), "TEST_DATA 3.0\nTQ_PROJECT_DB 11.0\n");
        EXPECT_EQ(readAll(unpacked / "readme.txt"), "kept as it is\n");
        EXPECT_EQ(header["buildid"].toString(), "b-1");
        // The migrated dump is restored into a database of the test's own, so the queries below
        // see what the pack really holds and not what the manager had in its working database.
        kxtest::ScratchDatabase peer;
        ASSERT_TRUE(peer.create("manager_peer"));
        ASSERT_TRUE(peer.restoreBrotli((unpacked / "staticfiles/data.pg").string()))
            << readAll(peer.folder() + "/psql.log");
        // One table comes from each module, so the count of 2 shows that the changes of both steps
        // reached the final dump.
        EXPECT_EQ(
            peer.query("SELECT count(*) FROM pg_tables WHERE tablename IN ('migrated_1_2', 'migrated_2_3')")
                .at(0)[0]
                .value_or(""),
            "2");
        // A tab and a backslash are characters that PostgreSQL's COPY text format has to escape.
        // The value must come back unchanged after being dumped, migrated and restored.
        EXPECT_EQ(peer.query("SELECT doc FROM \"Skimwave\".docs").at(0)[0].value_or(""),
                  "tab\tand \\ backslash");
        // json_array_elements gives one row per history entry, in array order. Of the date only
        // the length is read, since its value differs from run to run.
        const auto history = peer.query(
            "SELECT h->>'module', h->>'from', h->>'to', h->>'moduleversion', length(h->>'date') FROM "
            "\"Skimwave\".\"BuildProperties\", json_array_elements(jsondata->'migrationhistory') h");
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ(history[0][0].value_or(""), "a12.mmp");
        EXPECT_EQ(history[0][1].value_or(""), "10.0");
        // The first step goes from 10.0 to 10.0, because a12 changes only TEST_DATA; the database
        // version moves in the second entry.
        EXPECT_EQ(history[0][2].value_or(""), "10.0");
        EXPECT_EQ(history[1][0].value_or(""), "a23.mmp");
        EXPECT_EQ(history[1][2].value_or(""), "11.0");
        EXPECT_EQ(history[1][4].value_or(""), "20");
        // The history is kept twice, in the database's build properties and in the pack's header,
        // and both must hold the two steps.
        EXPECT_EQ(header["migrationhistory"].toList()->size(), 2u);

        // The result is current: migrated again it is repacked as it is (code 2).
        const std::string again = (mFolder / "again.zelvorix").string();
        const Outcome current = migrate(kModules + "/chain", destination, again);
        EXPECT_EQ(current.code, PonderelManager::AlreadyCurrent);
        EXPECT_TRUE(current.success);
        EXPECT_TRUE(fs::exists(again));
        // An existing destination is never replaced.
        const Outcome existing = migrate(kModules + "/chain", source, again);
        EXPECT_EQ(existing.code, PonderelManager::Failed);
        EXPECT_FALSE(existing.success);
    }

    struct Failure {
        const char* name;
        std::string modules;
        std::string passphrase;
    };
    // Each row breaks one thing. The wrong pass phrase is tried with the working chain, so the
    // phrase alone is at fault. The source and the destination name are the same for all rows, so
    // a file left by one row would disturb the next.
    const Failure failures[] = {
        {"wrong interface identifier", kModules + "/wrongid", kPassphrase},
        {"missing entry point", kModules + "/missing", kPassphrase},
        {"throwing module", kModules + "/throwing", kPassphrase},
        {"failing module", kModules + "/failing", kPassphrase},
        {"wrong pass phrase", kModules + "/chain", "not the pass phrase"},
        {"no modules", kModules + "/none", kPassphrase},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        const std::string destination = (mFolder / "failed.zelvorix").string();
        const Outcome outcome = migrate(failure.modules, source, destination, failure.passphrase);
        EXPECT_EQ(outcome.code, PonderelManager::Failed);
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(readAll(source), sourceBytes);
        EXPECT_FALSE(fs::exists(destination));
        // The name with ".part" must be gone too: a failed run may leave neither a finished pack
        // nor a partial one beside it.
        EXPECT_FALSE(fs::exists(destination + ".part"));
        EXPECT_TRUE(LeftMigrationDatabases(databasesBefore).empty());
    }
    // The cancel comes as the first module ends: whether the module then succeeds, fails or throws
    // (as one whose save the cancel stopped), the run says once that it was cancelled, at WARNING,
    // and logs no CRITICAL line. Without the cancel the failure is one.
    struct Cancel {
        const char* name;
        std::string modules;
        bool cancelled;
        const char* critical;  // the run's one CRITICAL line, or none
    };
    // The last row is the counterpart of the second: the same failing module, run without a
    // cancel, must log its CRITICAL line. This shows that it is the cancel that keeps the line
    // away in the rows above.
    const Cancel cancels[] = {
        {"cancel after a module that succeeded", kModules + "/chain", true, nullptr},
        {"a module failing as the cancel comes", kModules + "/failing", true, nullptr},
        {"a module throwing as the cancel comes", kModules + "/throwing", true, nullptr},
        {"a module failing without cancel", kModules + "/failing", false,
         "CRITICAL:Fail to migrate with failing.mmp"},
    };
    for (const Cancel& c : cancels) {
        SCOPED_TRACE(c.name);
        const std::string destination = (mFolder / "cancelled.zelvorix").string();
        // The path must be the work folder that migrate uses. The cancel is seen only if the
        // module has written "TEST_DATA 2.0" before it ends, which holds for the failing and
        // throwing modules as well; otherwise told would stay 0.
        CancelAfterFirstStep cancel((mFolder / "work").string());
        kxtest::LogCapture log;
        const Outcome outcome =
            migrate(c.modules, source, destination, kPassphrase, c.cancelled ? &cancel : nullptr);
        EXPECT_EQ(outcome.code, PonderelManager::Failed);
        EXPECT_FALSE(fs::exists(destination));
        EXPECT_EQ(readAll(source), sourceBytes);
        EXPECT_TRUE(LeftMigrationDatabases(databasesBefore).empty());
        std::vector<std::string> critical;
        int told = 0;
        for (const std::string& line : log.lines()) {
            // rfind with position 0 can match only at the start of the line, so it tests for the
            // level prefix.
            if (line.rfind("CRITICAL:", 0) == 0) critical.push_back(line);
            if (line.find("Migration cancelled") != std::string::npos) {
                ++told;
                EXPECT_EQ(line, "WARNING:Migration cancelled");
            }
        }
        EXPECT_EQ(told, c.cancelled ? 1 : 0);
        // Comparing whole lists also catches a second CRITICAL line, or one with another text.
        EXPECT_EQ(critical,
                  c.critical != nullptr ? std::vector<std::string>{c.critical} : std::vector<std::string>{});
    }
}

// No module reads the database's version (the versions file names none and no module applies): the
// build properties' "buildversion" tells whether the build is current.
TEST_F(MigrationManagerTest, WithoutADatabaseVersionTheBuildPropertiesDecide) {
    const std::vector<std::string> databasesBefore = MigrationDatabases();
    struct Case {
        const char* buildVersion;
        int code;
        const char* message;  // a critical log line holding it, or none
    };
    // The versions file says TEST_DATA 3.0, where the chain already ends, so neither a12 nor a23
    // applies. Only "11.0" equals the current TQ_PROJECT_DB version; an older version and a text
    // that does not parse both end as a failure.
    const Case cases[] = {
        {"11.0", PonderelManager::AlreadyCurrent, nullptr},
        {"10.0", PonderelManager::Failed, "No migration module applies"},
        {"not a version", PonderelManager::Failed, "No migration module applies"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buildVersion);
        const std::string source = makePack("noversion", "TEST_DATA 3.0\n", c.buildVersion);
        const std::string destination = (mFolder / "noversion_out.zelvorix").string();
        kxtest::LogCapture log;
        const Outcome outcome = migrate(kModules + "/chain", source, destination);
        EXPECT_EQ(outcome.code, c.code);
        // Success and the destination file follow from the code: AlreadyCurrent still writes a
        // pack, Failed writes none.
        EXPECT_EQ(outcome.success, c.code != PonderelManager::Failed);
        EXPECT_EQ(fs::exists(destination), c.code != PonderelManager::Failed);
        std::string critical;
        for (const std::string& line : log.lines()) {
            // The lines are joined, so the message may stand in any of them and a failing check
            // prints them all.
            if (line.rfind("CRITICAL:", 0) == 0) critical += line + "\n";
        }
        if (c.message != nullptr) {
            EXPECT_NE(critical.find(c.message), std::string::npos) << critical;
        } else {
            EXPECT_EQ(critical, "");
            // Repacked as it is: the versions file and the properties read back by the pack layer.
            kx::kxVariant::kxVariantMapImpl header, info;
            uint32_t version = 0;
            bool accepted = false;
            std::string error;
            const fs::path unpacked = mFolder / "noversion_unpacked";
            ASSERT_TRUE(tq::zelvorix::UnPackBuildFolderUtf8(destination, kPassphrase, unpacked.string(),
                                                            nullptr, header, &info, &version, &accepted,
                                                            error, NeverCancel()))
                << error;
            EXPECT_EQ(readAll(unpacked / "staticfiles/testversions.txt"), "TEST_DATA 3.0\n");
            EXPECT_EQ(header["buildversion"].toString(), c.buildVersion);
            fs::remove_all(unpacked);
        }
        EXPECT_TRUE(LeftMigrationDatabases(databasesBefore).empty());
        // The next row uses the same file names, and a destination that is still there would make
        // its run fail for the wrong reason.
        fs::remove_all(destination);
        fs::remove_all(source);
    }
}
