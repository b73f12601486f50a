// The real build's 3.3 form (written by migrationFixturePack from the fixture's build and pool:
// "data.cdb", the old pack "high_0.bin", a 9.1 "data.pg", file version 2) through "zelvorix migrate"
// over the 3.3-to-4.0 plug-in. The fixture's database is not a 9.1 schema: the run fails with 249 at
// the database step, leaving the source as it was, no destination and no database behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LauncherFixture.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"
#include "kxRealBuild.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "migrationCore/testsupport/MigrationTestPack.h"
#include "zelvorix/tqZelvorix.h"

namespace fs = std::filesystem;

namespace {

using kxtest::readFile;
using kxtest::Result;

const std::string kPass = "amber-quarry-58";

class RealBuildMigration33 : public kxtest::Launcher {
protected:
    void SetUp() override {
        Launcher::SetUp();
        build = kxtest::realbuild::info();
        ASSERT_TRUE(build.loaded) << "the real-build fixture did not run";
        kxtest::writeFile(root + "/pass", kPass + "\n");
        fs::create_directories(fs::path(userConf).parent_path());
        kxtest::writeFile(
            userConf, "{\"migration\": {\"pluginfolder\": \"" + std::string(KX_FERRYLOCK_FOLDER) + "\"}}");
        tmp = root + "/tmpfolder";
        fs::create_directories(tmp);
        const kx::pg::kxPostgreConnectionParameters cluster = kxtest::ClusterConnectionParameters();
        url = "pg://" + cluster.user + ":unused-word@" + cluster.host + ":" + std::to_string(cluster.port);
        psql = "psql -X -h '" + cluster.host + "' -p " + std::to_string(cluster.port) + " -U '" +
               cluster.user + "' -d postgres";
    }
    std::set<std::string> databases() {
        std::istringstream lines(kxtest::shellOutput(psql + " -l -t -A -F '|' 2>/dev/null"));
        std::set<std::string> names;
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.find('|') != std::string::npos)
                names.insert(line.substr(0, line.find('|')));
        }
        return names;
    }

    void expectFailedRun(const std::string& extra, const std::string& expected);

    kxtest::realbuild::Info build;
    std::string tmp, url, psql;
};

}  // namespace

// A failed run of the tool on the 3.3 form (fixture options extra): 249, the source as it was, no
// destination, no database left; the log names the failing step by its line expected.
void RealBuildMigration33::expectFailedRun(const std::string& extra, const std::string& expected) {
    const std::string state = kxtest::realbuild::directoryState();
    const std::string source = root + "/build33.zelvorix", destination = root + "/build40.zelvorix";
    const std::string command =
        "'" KX_MIGRATION_FIXTURE_PACK "' build33 '" + state + "/builds/" + build.build + "/staticfiles' '" +
        state + "/geometrypool/" + build.pool + "/sourcemodels' '" + state + "/docstore/" + build.project +
        ".json' '" + root + "/pass' '" + source + "' " + extra + " > '" + root + "/fixture.log' 2>&1";
    ASSERT_EQ(0, std::system(command.c_str())) << readFile(root + "/fixture.log");
    const std::string sourceBytes = readFile(source);
    const std::set<std::string> before = databases();

    const Result r = run({"zelvorix", "migrate", source, kPass, destination, url, tmp});
    EXPECT_EQ(r.exitCode, 249) << r.out << r.err;
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_EQ(readFile(source), sourceBytes) << "the source pack is never touched";
    EXPECT_TRUE(fs::is_empty(tmp));
    std::vector<std::string> left;
    for (int wait = 0; wait < 240; ++wait) {
        left.clear();
        for (const std::string& name : databases()) {
            if (before.count(name) == 0 && name.rfind("migration_", 0) == 0) left.push_back(name);
        }
        if (left.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_TRUE(left.empty()) << "left behind: " << ::testing::PrintToString(left);
    const std::string log = readFile(destination + ".log");
    EXPECT_NE(log.find(expected), std::string::npos) << log;
}

TEST_F(RealBuildMigration33, StopsAtTheBuildDatabaseWith249) {
    // Steps 1 to 5 run on the working copy; the fixture's data.pg is the current schema relabelled 9.1,
    // without a source-model mirror version: the database step stops before changing the database.
    expectFailedRun("", "Invalid sourcemodelmirrorversion ");
}

TEST_F(RealBuildMigration33, RefusesAVersion2Dump) {
    // Detected (its settings document names the database version 9.1) with the document file at
    // version 2.0, which the plug-in does not accept: no module applies.
    expectFailedRun("--dump-version 2",
                    "No migration module applies (TQ_PROJECT_DB 9.1, TQ_METADATA_DOC_PACK_FILE_VERSION 2.0");
}
