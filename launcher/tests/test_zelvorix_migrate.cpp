// zelvorix migrate as a user runs it, over the migration core's test plug-ins (configured as the
// "migration"/"pluginfolder" setting) and the test cluster.
#include <filesystem>
#include <string>
#include <vector>

#include "LauncherFixture.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"
#include "migrationCore/testsupport/MigrationTestPack.h"

namespace fs = std::filesystem;

namespace {

using kxtest::contains;
using kxtest::readFile;
using kxtest::Result;
using kxtest::writeFile;

const std::string kPass = "saffron-lantern-41";
const std::string kDbPassword = "pg-s3cret-word";

class ZelvorixMigrate : public kxtest::Launcher {
protected:
    void SetUp() override {
        Launcher::SetUp();
        tmp = root + "/tmpfolder";
        fs::create_directories(tmp);
        source = root + "/old.zelvorix";
        kxtest::WriteMigrationTestPack(source, "TEST_DATA 1.0\nTQ_PROJECT_DB 10.0\n", kPass);
        sourceBytes = readFile(source);
        const kx::pg::kxPostgreConnectionParameters cluster = kxtest::ClusterConnectionParameters();
        url = "pg://" + cluster.user + ":" + kDbPassword + "@" + cluster.host + ":" +
              std::to_string(cluster.port);
    }
    void usePlugins(const std::string& folder) {
        fs::create_directories(fs::path(userConf).parent_path());
        writeFile(userConf, "{\"migration\": {\"pluginfolder\": \"" + std::string(KX_MIGRATION_TEST_MODULES) +
                                "/" + folder + "\"}}");
    }
    Result migrate(const std::string& destination, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"zelvorix", "migrate", source, kPass, destination, url, tmp};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }
    bool tmpIsEmpty() const { return fs::is_empty(tmp); }

    std::string tmp, source, sourceBytes, url;
};

}  // namespace

TEST_F(ZelvorixMigrate, MigratesAndLogsBesideTheDestinationWithoutSecrets) {
    usePlugins("chain");
    const std::string destination = root + "/new.zelvorix";
    Result r = migrate(destination);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "Migration log will be available in " + destination + ".log"))
        << r.out;
    const std::string log = readFile(destination + ".log");
    EXPECT_TRUE(contains(log, "Migrating with a12.mmp")) << log;
    EXPECT_TRUE(contains(log, "Migrating with a23.mmp")) << log;
    for (const std::string& secret : {kPass, kDbPassword}) {
        EXPECT_FALSE(contains(log, secret));
        EXPECT_FALSE(contains(r.out + r.err, secret));
    }
    EXPECT_TRUE(fs::exists(destination));
    EXPECT_EQ(readFile(source), sourceBytes);
    EXPECT_TRUE(tmpIsEmpty());
    r = run({"zelvorix", "checkintegrity", destination});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    // The result is current: migrated again it exits 0 too, from a second working folder.
    Result again = run({"zelvorix", "migrate", destination, kPass, root + "/again.zelvorix", url, tmp});
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_TRUE(contains(readFile(root + "/again.zelvorix.log"), "The build is current already"));
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(ZelvorixMigrate, FailuresExit249OrRefuseEarly) {
    usePlugins("failing");
    const std::string destination = root + "/new.zelvorix";
    Result r = migrate(destination);
    EXPECT_EQ(r.exitCode, 249) << r.out << r.err;
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_TRUE(contains(readFile(destination + ".log"), "Fail to migrate with failing.mmp"));
    EXPECT_EQ(readFile(source), sourceBytes);
    EXPECT_TRUE(tmpIsEmpty());

    usePlugins("chain");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    const std::string missing = root + "/no such script.lua";
    writeFile(root + "/empty.lua", "");
    writeFile(root + "/identity.lua", "return function(document, id, kind) return document end\n");
    const Case cases[] = {
        {"two database names (the pattern lets the path through as host)",
         {"zelvorix", "migrate", source, kPass, root + "/a.zelvorix",
          "pg://u:" + kDbPassword + "@localhost/a/b:5432", tmp},
         249,
         "Fail to parse postgresurl : the path names more than one database"},
        {"missing script",
         {"zelvorix", "migrate", source, kPass, root + "/a.zelvorix", url, tmp, "--script", missing},
         236,
         "Fail to open script file '" + missing + "'"},
        {"script on a pack without metadata documents",
         {"zelvorix", "migrate", source, kPass, root + "/a.zelvorix", url, tmp, "--script",
          root + "/identity.lua"},
         249,
         "Fail to run the migration script: "},
        {"empty script, the migration runs without one",
         {"zelvorix", "migrate", source, kPass, root + "/a.zelvorix", url, tmp, "--script",
          root + "/empty.lua"},
         0,
         "Script file is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(root + "/a.zelvorix");
        fs::remove(root + "/a.zelvorix.log");
        Result result = run(c.args);
        EXPECT_EQ(result.exitCode, c.code) << result.out << result.err;
        EXPECT_TRUE(contains(result.out + result.err, c.message)) << result.out << result.err;
        EXPECT_FALSE(contains(result.out + result.err, kDbPassword));
        EXPECT_EQ(fs::exists(root + "/a.zelvorix.log"),
                  c.code != 236 && c.message.find("postgresurl") == std::string::npos);
        EXPECT_EQ(fs::exists(root + "/a.zelvorix"), c.code == 0);
        EXPECT_TRUE(tmpIsEmpty());
    }
}
