// zelvorix migrate as a user runs it, over the migration core's test plug-ins (configured as the
// "migration"/"pluginfolder" setting) and the test cluster. Crafted packs and scripts end within
// their bounds, and a migration stopped by SIGTERM leaves no database, working copy or destination.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "LauncherFixture.h"
#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"
#include "migrationCore/testsupport/MigrationDatabases.h"
#include "migrationCore/testsupport/MigrationTestPack.h"

namespace fs = std::filesystem;

namespace {

using kxtest::contains;
using kxtest::readFile;
using kxtest::Result;
using kxtest::writeFile;

// Both words are unusual enough to be searched for in output and logs, so a match there means that
// a secret was printed.
const std::string kPass = "saffron-lantern-41";
const std::string kDbPassword = "pg-s3cret-word";

// Brotli of the bytes produce appends (false: no more), block by block.
template <class Produce>
std::string brotli(int quality, Produce produce) {
    // The checks below are EXPECT, not ASSERT, because GoogleTest's ASSERT macros return without a
    // value and this function returns a string. A failed step marks the test and the helper still
    // returns.
    std::string packed;
    kx::kxIoDeviceByteContainer<std::string> sink(packed, true);
    auto compressor =
        kx::kxIoDeviceCompressFactory::CreateCompressor(kx::kxIoDeviceDelegable::Brotli, quality, 0);
    EXPECT_TRUE(compressor->beginDelegation(&sink, kx::kxIoDevice::Write));
    std::string block;
    // produce gets an empty block at each call and may append or assign. The false that ends the
    // loop comes without data, because a block filled in that call would not be written.
    while (produce(block)) {
        EXPECT_EQ(block.size(), compressor->writeBytes(block.data(), block.size()));
        block.clear();
    }
    // The end is checked before packed is returned, since a Brotli encoder may hold input back
    // until it is told to finish.
    EXPECT_TRUE(compressor->endDelegation()) << compressor->getDeviceErrorMsg();
    return packed;
}

// Lowest byte first whatever the host's byte order: 10 becomes 0A 00 00 00.
void appendU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// "metadata.docs" (format 4, database 10.0) of two documents.
std::string metadataDocs() {
    // A record is the id's length, the id, one byte, eight zero bytes, the JSON's length and the
    // JSON. For doc-1 that is 4 + 5 + 1 + 8 + 4 + 17 = 39 bytes, so both records and the closing
    // zero word take 82.
    std::string records;
    for (const std::string id : {"doc-1", "doc-2"}) {
        const std::string json = "{\"name\": \"" + id + "\"}";
        appendU32(records, uint32_t(id.size()));
        records += id;
        records.push_back(char(3));
        records += std::string(8, '\0');
        appendU32(records, uint32_t(json.size()));
        records += json;
    }
    // A zero stands where the id length of a next record would be, and closes the list.
    appendU32(records, 0);
    std::string file;
    // The three header words stay outside the Brotli stream: only records is compressed, and it is
    // appended after them.
    for (uint32_t word : {4u, 10u, 0u}) appendU32(file, word);
    bool given = false;
    return file + brotli(5, [&](std::string& block) {
               if (given) return false;
               block = records;
               // The assignment is also the returned value: the first call yields true with all
               // the records, the second finds given set and ends the stream.
               return given = true;
           });
}

// A "data.pg" of comment lines only that inflates to `bytes`.
std::string commentBomb(uint64_t bytes) {
    // Whole lines of 51 bytes are added until 1 MiB is reached, which gives 20561 lines or 1048611
    // bytes. As the block ends on a line break, each next block starts a new comment line.
    std::string lines;
    while (lines.size() < (1u << 20)) lines += "-- a comment line of the dump, over and over again\n";
    uint64_t given = 0;
    return brotli(5, [&](std::string& block) {
        if (given >= bytes) return false;
        // The last block is cut so that the total is exactly bytes. For 1 GiB that is 1023 full
        // blocks and one of 1012771 bytes, whose last 13 bytes still begin with the two dashes.
        // Only one block is held at a time, so the test itself never holds the inflated dump.
        block.assign(lines, 0, size_t(std::min<uint64_t>(lines.size(), bytes - given)));
        given += block.size();
        return true;
    });
}

// Gives each test a source pack, an empty working folder and a database URL below the launcher
// fixture's root. The tests choose a plug-in folder first, then run the command and compare what
// is left on disk.
class ZelvorixMigrate : public kxtest::Launcher {
protected:
    void SetUp() override {
        // The base set-up comes first because the paths below are built on root.
        Launcher::SetUp();
        tmp = root + "/tmpfolder";
        fs::create_directories(tmp);
        source = root + "/old.zelvorix";
        kxtest::WriteMigrationTestPack(source, "TEST_DATA 1.0\nTQ_PROJECT_DB 10.0\n", kPass);
        // Kept so that a test can show that a migration left its source byte for byte as it was. A
        // test that writes another source and wants this check has to read the bytes again.
        sourceBytes = readFile(source);
        const kx::pg::kxPostgreConnectionParameters cluster = kxtest::ClusterConnectionParameters();
        // User, host and port are those of the test cluster, while the password is the word the
        // tests look for in output and logs.
        url = "pg://" + cluster.user + ":" + kDbPassword + "@" + cluster.host + ":" +
              std::to_string(cluster.port);
    }
    // Writes the whole user configuration, so a later call in the same test switches to another
    // plug-in folder for the runs that follow.
    void usePlugins(const std::string& folder) {
        fs::create_directories(fs::path(userConf).parent_path());
        writeFile(userConf, "{\"migration\": {\"pluginfolder\": \"" + std::string(KX_MIGRATION_TEST_MODULES) +
                                "/" + folder + "\"}}");
    }
    Result migrate(const std::string& destination, std::vector<std::string> extra = {}) {
        // The order is positional: source, its password, destination, database URL, working
        // folder. Options such as --script come after these.
        std::vector<std::string> args{"zelvorix", "migrate", source, kPass, destination, url, tmp};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }
    // fs::is_empty throws when the path does not exist, so this check also needs the command to
    // leave the working folder itself in place.
    bool tmpIsEmpty() const { return fs::is_empty(tmp); }

    std::string tmp, source, sourceBytes, url;
};

}  // namespace

// Three runs build on each other: a full migration, a refused repeat onto the same destination,
// and a migration of the result itself.
TEST_F(ZelvorixMigrate, MigratesAndLogsBesideTheDestinationWithoutSecrets) {
    usePlugins("chain");
    const std::string destination = root + "/new.zelvorix";
    Result r = migrate(destination);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "Migration log will be available in " + destination + ".log"))
        << r.out;
    const std::string log = readFile(destination + ".log");
    // Both plug-ins have to appear, which shows that the migration went through the two steps and
    // did not stop after the first.
    EXPECT_TRUE(contains(log, "Migrating with a12.mmp")) << log;
    EXPECT_TRUE(contains(log, "Migrating with a23.mmp")) << log;
    // The two passwords were given on the command line, one of them inside the URL, so an echoed
    // argument would show up here.
    for (const std::string& secret : {kPass, kDbPassword}) {
        EXPECT_FALSE(contains(log, secret));
        EXPECT_FALSE(contains(r.out + r.err, secret));
    }
    EXPECT_TRUE(fs::exists(destination));
    EXPECT_EQ(readFile(source), sourceBytes);
    EXPECT_TRUE(tmpIsEmpty());
    // An existing file proves little, so the new pack is also put through the launcher's own
    // integrity check.
    r = run({"zelvorix", "checkintegrity", destination});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    // A second migration onto it is refused before anything is written: the log and the pack stay
    // those of the first.
    const std::string packBytes = readFile(destination);
    r = migrate(destination);
    EXPECT_EQ(r.exitCode, 249) << r.out << r.err;
    // Nothing on standard output: the refusal is found on standard error alone, and no log is
    // announced.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(
        contains(r.err, "CRITICAL Fail to migrate: the destination " + destination + " exists already\n"))
        << r.err;
    EXPECT_EQ(readFile(destination + ".log"), log);
    EXPECT_EQ(readFile(destination), packBytes);
    EXPECT_TRUE(tmpIsEmpty());

    // The result is current: migrated again it exits 0 too, from a second working folder.
    Result again = run({"zelvorix", "migrate", destination, kPass, root + "/again.zelvorix", url, tmp});
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    // The log is what tells this run from a real migration, since both exit with 0.
    EXPECT_TRUE(contains(readFile(root + "/again.zelvorix.log"), "The build is current already"));
    EXPECT_TRUE(tmpIsEmpty());
}

// First a plug-in that fails during the migration, then a table of arguments and scripts run with
// working plug-ins.
TEST_F(ZelvorixMigrate, FailuresExit249OrRefuseEarly) {
    usePlugins("failing");
    const std::string destination = root + "/new.zelvorix";
    Result r = migrate(destination);
    EXPECT_EQ(r.exitCode, 249) << r.out << r.err;
    // A failed migration leaves its log for the user but no pack at the destination.
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_TRUE(contains(readFile(destination + ".log"), "Fail to migrate with failing.mmp"));
    EXPECT_EQ(readFile(source), sourceBytes);
    EXPECT_TRUE(tmpIsEmpty());

    // Back to the working plug-ins, so that a failure in the table below comes from the arguments
    // or the script of its row.
    usePlugins("chain");
    // message is looked for in what the command prints, not in its log, because two of the rows
    // end before a log exists.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    // Never created. The space in the name also checks that the path comes back whole in the
    // message.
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
        // All rows share one destination. An old pack would be refused as existing, and the log
        // left by the third row would satisfy the log check of the fourth. fs::remove just returns
        // false when there is nothing to remove.
        fs::remove(root + "/a.zelvorix");
        fs::remove(root + "/a.zelvorix.log");
        Result result = run(c.args);
        EXPECT_EQ(result.exitCode, c.code) << result.out << result.err;
        EXPECT_TRUE(contains(result.out + result.err, c.message)) << result.out << result.err;
        EXPECT_FALSE(contains(result.out + result.err, kDbPassword));
        // A log is expected only once the arguments were accepted: none for the URL row,
        // recognised by its message, nor for the missing script with 236, but one for the two rows
        // whose script file could be opened.
        EXPECT_EQ(fs::exists(root + "/a.zelvorix.log"),
                  c.code != 236 && c.message.find("postgresurl") == std::string::npos);
        EXPECT_EQ(fs::exists(root + "/a.zelvorix"), c.code == 0);
        EXPECT_TRUE(tmpIsEmpty());
    }
}

// Each crafted pack or script through the command: its exit, its message in the log, the program's
// peak memory over that of a plain run of the pack (an identity script), its wall clock, and nothing
// left behind.
TEST_F(ZelvorixMigrate, CraftedPacksAndScriptsEndWithinTheirBounds) {
    // A harmless run gives the memory baseline first, then each row is measured against it.
    usePlugins("chain");
    const std::string docs = metadataDocs();
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;  // of the pack, besides the test pack's own
        std::string script;                        // none when empty
        int code;
        std::string message;  // in the log
        double seconds;       // most wall clock
        uint64_t growthMb;    // most peak memory of the program over the plain run's
    };
    // The subject holds no b, so the match must fail, but only after trying the ways to share 40
    // letters among 40 starred items, about 10^23 from the first position alone. It all happens
    // inside one C call, where no Lua instructions are counted.
    const std::string backtracking = "string.find(('a'):rep(40), ('a*'):rep(40) .. 'b')";
    // The dump inflates to 16 times the 64 MiB limit. The pcall row catches the budget error and
    // loops on, so raising it once would not end the script. The print row asks for 200 MiB over
    // two documents and still succeeds with its output cut. The subtables take some 40 small
    // tables in memory but 2^40 leaves when written out, so that result has to be stopped while it
    // grows.
    const Case cases[] = {
        {"data.pg inflating to 1 GiB of comment lines",
         {{"staticfiles/data.pg", commentBomb(uint64_t(1) << 30)}},
         "",
         249,
         "Fail to restore the dump: Fail to decompress: more than 67108864 bytes",
         20,
         64},
        {"pcall swallowing the budget",
         {{"staticfiles/metadata.docs", docs}},
         "return function(d) while true do pcall(function() while true do end end) end end",
         249,
         "Fail to run the migration script on document doc-1: instruction budget of 100000000 exceeded",
         20,
         64},
        {"backtracking pattern",
         {{"staticfiles/metadata.docs", docs}},
         "return function(d) " + backtracking + " return d end",
         249,
         "on document doc-1: the call took longer than 10000 ms",
         30,
         64},
        {"finalizer that loops",
         {{"staticfiles/metadata.docs", docs}},
         "setmetatable({}, {__gc = function() while true do end end}) return function(d) return d end",
         249,
         "Fail to load the migration script: script:1: a metatable with __gc is refused",
         20,
         64},
        {"100 prints of 1 MiB per document",
         {{"staticfiles/metadata.docs", docs}},
         "local mib = ('p'):rep(1 << 20) return function(d) for i = 1, 100 do print(mib) end return d end",
         0,
         "script print doc-1: (further output dropped: the script printed its limit)",
         20,
         64},
        {"shared subtables 40 levels deep",
         {{"staticfiles/metadata.docs", docs}},
         "return function(d) local t = {'x'} for i = 1, 40 do t = {t, t} end d.t = t return d end",
         249,
         "on document doc-1: the result is longer than 67108864 bytes",
         30,
         300},
    };
    const std::string destination = root + "/crafted_out.zelvorix";
    // The pack of files, migrated with script (none when empty) into destination.
    const auto migrateCrafted = [&](const std::map<std::string, std::string>& files,
                                    const std::string& script, double seconds, Result& r) {
        // Points the fixture's source at the crafted pack, which is written anew for each row.
        source = root + "/crafted.zelvorix";
        fs::remove(source);
        kxtest::WriteMigrationTestPack(source, "TEST_DATA 1.0\nTQ_PROJECT_DB 10.0\n", kPass, "10.0", files);
        // An existing destination would be refused, and an old log could already hold the message
        // that the next row looks for.
        fs::remove(destination);
        fs::remove(destination + ".log");
        std::vector<std::string> args{"zelvorix", "migrate", source, kPass, destination, url, tmp};
        // Without a script the option is left out altogether, since an empty script file is a case
        // of its own.
        if (!script.empty()) {
            writeFile(root + "/crafted.lua", script);
            args.insert(args.end(), {"--script", root + "/crafted.lua"});
        }
        return runMeasured(args, seconds, r);
    };
    Result plainRun;
    const kxtest::ChildRun plain = migrateCrafted({{"staticfiles/metadata.docs", docs}},
                                                  "return function(d) return d end", 60, plainRun);
    // ASSERT, because the peak memory of a failed run would be no baseline for the rows.
    ASSERT_EQ(plainRun.exitCode, 0) << plainRun.out << plainRun.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken right before the run, so that only databases which appeared since then count as
        // left behind.
        const std::vector<std::string> before = kxtest::MigrationDatabases();
        Result r;
        // The run may take three times its bound before it is killed. One that is merely slow, say
        // 25 s against 20, still ends by itself and fails on the time check with its exit code and
        // log at hand.
        const kxtest::ChildRun child = migrateCrafted(c.files, c.script, 3 * c.seconds, r);
        EXPECT_FALSE(child.killed);
        EXPECT_EQ(r.exitCode, c.code) << r.out.substr(0, 2000) << r.err.substr(0, 2000);
        const std::string log = readFile(destination + ".log");
        EXPECT_TRUE(contains(log, c.message)) << log.substr(0, 4000);
        EXPECT_LT(child.seconds, c.seconds);
        // The shift turns MiB into KiB: 64 allows 65536 KiB above the plain run.
        EXPECT_LT(child.peakKb, plain.peakKb + (c.growthMb << 10));
        // Standard output and the log carry no more than the print allowance.
        EXPECT_LT(r.out.size() + r.err.size(), 4u << 20);
        EXPECT_LT(log.size(), 4u << 20);
        EXPECT_EQ(fs::exists(destination), c.code == 0);
        EXPECT_TRUE(tmpIsEmpty());
        EXPECT_TRUE(kxtest::LeftMigrationDatabases(before).empty());
    }
}

// SIGTERM while a script call runs in C (a backtracking pattern the count hook never sees): the
// command ends within about a second, drops its database, removes its working copy and says once, at
// WARNING, that the migration was cancelled.
TEST_F(ZelvorixMigrate, SigtermDuringTheScriptLeavesNothing) {
    // The source is a pack with documents, as the script is only called when there are some.
    usePlugins("chain");
    source = root + "/terminated.zelvorix";
    kxtest::WriteMigrationTestPack(source, "TEST_DATA 1.0\nTQ_PROJECT_DB 10.0\n", kPass, "10.0",
                                   {{"staticfiles/metadata.docs", metadataDocs()}});
    sourceBytes = readFile(source);
    writeFile(root + "/stuck.lua",
              "return function(d) string.find(('a'):rep(40), ('a*'):rep(40) .. 'b') return d end\n");
    const std::string destination = root + "/terminated_out.zelvorix";
    const std::vector<std::string> before = kxtest::MigrationDatabases();
    // Started without waiting for it. Its output goes to a file, which the failure messages below
    // read.
    const pid_t pid =
        start({"zelvorix", "migrate", source, kPass, destination, url, tmp, "--script", root + "/stuck.lua"},
              root + "/migrate.out");
    // Signalled once the script step writes its pack.
    ASSERT_TRUE(kxtest::appearsBelow(tmp, "metadata.docs.script"))
        << "the script step was not seen running" << readFile(root + "/migrate.out");
    // The clock starts before the signal is sent, so the time covers the clean-up up to the exit
    // of the process.
    const auto signalled = std::chrono::steady_clock::now();
    const int code = finish(pid, SIGTERM);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    EXPECT_EQ(code, 249) << readFile(root + "/migrate.out");
    // Well under the 10000 ms after which a stuck call is ended anyway, so a pass shows that the
    // signal ended it and not that limit.
    EXPECT_LT(seconds, 2.0);
    // A cancel is no failure: the one line says so, nothing is CRITICAL.
    const std::string log = readFile(destination + ".log");
    // The exit code is 249 for failures too, so only the log tells a cancel from an error.
    EXPECT_TRUE(contains(log, "WARNING  [migration] Migration cancelled")) << log;
    EXPECT_FALSE(contains(log, "CRITICAL")) << log;
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_EQ(readFile(source), sourceBytes);
    EXPECT_TRUE(tmpIsEmpty());
    EXPECT_TRUE(kxtest::LeftMigrationDatabases(before).empty());
}
