// The build database script step and the version detection of the 4.0-to-4.1 module, on a scratch
// database of the test cluster; expectations read back with plain SQL, file headers appended here
// and ".br" files made by the brotli command-line tool.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kxPgDatabase/kxPostgreConnectionPool.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "migration/from40to41/MigrationFerrygate.h"
#include "migration/from40to41/MigrationResources.h"

namespace fs = std::filesystem;
using tq::migration::MigrationContext;
using tq::migration::MigrationParameters;
using tq::migration::Version;
using tq::migration::VersionDescriptor;
using tq::migration::ferrygate::MigrationFerrygate;

namespace {

// Little-endian by construction, so the headers don't depend on the host: u32(0x80000000) gives 00
// 00 00 80.
std::string u32(uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

// Binary mode keeps the bytes exact for comparison. A file that can't be opened reads as an empty
// string.
std::string readBack(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gives each test its own database, build folder and context. The tests pass the context to the
// code under test and look at the result through a separate connection, the one db owns.
class FerrygateDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.create("ferrygate"));
        parameters.connectionParameters = kxtest::ClusterConnectionParameters();
        parameters.connectionParameters.dbname = db.name();
        parameters.buildFolder = db.folder() + "/build";
        fs::create_directories(parameters.buildFolder);
        // The context only points at the two members, so a test may still change parameters after
        // this and the module sees the change.
        context.connectionPool = &pool;
        context.parameters = &parameters;
        // The script step finds its SQL text through this registration; without it the step
        // returns false, as ScriptFailsWithoutTableOrResource shows.
        tq::migration::ferrygate::registerMigrationResources();
    }
    void TearDown() override {
        // Pairs with the registration in SetUp, so a test that unregisters on its own has to
        // register again before it ends.
        tq::migration::ferrygate::unregisterMigrationResources();
        // PostgreSQL won't drop a database that still has sessions, so pooled connections are
        // closed before db is destroyed.
        pool.closeIdle();
    }

    // The build-properties table as the builder makes it: a default on id, jsondata NOT NULL.
    void createProperties(const std::vector<std::string>& documents) {
        // CREATE SCHEMA fails if the schema exists, so a test that calls this repeatedly must drop
        // it first. The new sequence numbers the rows from 1 in the order of documents.
        ASSERT_TRUE(
            db.connection().execute("CREATE SCHEMA \"Skimwave\"; CREATE SEQUENCE \"Skimwave\".props_id;"
                                    "CREATE TABLE \"Skimwave\".\"BuildProperties\" (id integer DEFAULT "
                                    "nextval('\"Skimwave\".props_id'), "
                                    "jsondata json NOT NULL)"))
            << db.connection().getErrorText();
        // An empty list leaves a table without rows, which is a case of its own for the script.
        for (const std::string& document : documents) {
            std::string literal;
            // The literal comes back with its quotes, so it is joined into the statement without
            // adding more.
            ASSERT_TRUE(db.connection().escapeLiteral(document, literal));
            ASSERT_TRUE(db.connection().execute(
                "INSERT INTO \"Skimwave\".\"BuildProperties\" (jsondata) VALUES (" + literal + ")"));
        }
    }
    // Rows (id, jsondata as jsonb text) and the column facts the script changes.
    std::string state() {
        std::string out;
        // The cast to jsonb gives one fixed spelling: keys are ordered by length first, then by
        // bytes, whatever order the document had. Ordering by id keeps the text comparable between
        // calls.
        for (const auto& row :
             db.query("SELECT id, jsondata::jsonb::text FROM \"Skimwave\".\"BuildProperties\" "
                      "ORDER BY id")) {
            out += (row[0] ? *row[0] : "null") + " " + (row[1] ? *row[1] : "null") + "\n";
        }
        // A dropped default is NULL in information_schema and shows as '-', so the value can be
        // dereferenced below and the change is visible in the text.
        for (const auto& row : db.query(
                 "SELECT column_name, coalesce(column_default, '-'), is_nullable FROM "
                 "information_schema.columns "
                 "WHERE table_schema = 'Skimwave' AND table_name = 'BuildProperties' ORDER BY column_name")) {
            out += *row[0] + " " + *row[1] + " " + *row[2] + "\n";
        }
        return out;
    }

    // Declared before the pool, so it is destroyed after it.
    kxtest::ScratchDatabase db;
    kx::pg::kxPostgreConnectionPool pool;
    MigrationParameters parameters;
    MigrationContext context;
};

TEST_F(FerrygateDatabaseTest, ScriptBringsEveryRowTo11AndRelaxesTheColumns) {
    // Two rows with different extra keys, nested values and a JSON null show that the update
    // touches buildversion alone.
    createProperties({"{\"buildversion\": \"10.0\", \"projectid\": \"prj_7\", \"n\": [1, 2]}",
                      "{\"buildversion\": \"10.0\", \"other\": {\"k\": null}}"});
    kxtest::LogCapture log;
    ASSERT_TRUE(MigrationFerrygate::runBuildDatabaseScript(context));
    EXPECT_TRUE(log.lines().empty());
    // "n" precedes "projectid" and "buildversion" because jsonb sorts shorter keys first. "id -
    // YES" means that the default is gone and the column accepts null.
    EXPECT_EQ(
        "1 {\"n\": [1, 2], \"projectid\": \"prj_7\", \"buildversion\": \"11.0\"}\n"
        "2 {\"other\": {\"k\": null}, \"buildversion\": \"11.0\"}\n"
        "id - YES\n"
        "jsondata - YES\n",
        state());
    // A second run finds 11.0 and changes nothing.
    const std::string after = state();
    // The rows now hold 11.0, which is no valid input, so running the step twice is refused
    // instead of being treated as done.
    EXPECT_FALSE(MigrationFerrygate::runBuildDatabaseScript(context));
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_NE(std::string::npos, log.lines()[0].find("Invalid input version")) << log.lines()[0];
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(0u, log.lines()[0].rfind("CRITICAL:ERROR:  Invalid input version", 0)) << log.lines()[0];
    EXPECT_EQ(std::string::npos, log.lines()[0].find("UPDATE")) << "the script text is not logged";
    EXPECT_EQ(after, state());
}

// The script is all or nothing: one row that isn't at 10.0 is enough to refuse the table, and a
// refused table keeps its rows, defaults and null constraints.
TEST_F(FerrygateDatabaseTest, ScriptRefusesTablesNotWhollyAt10) {
    struct Case {
        const char* name;
        std::vector<std::string> documents;
    };
    // The mixed pairs put the bad row once second and once first, so a check of a single row would
    // not pass both. A JSON null and a missing key both count as not 10.0, as does 10.1.
    const Case cases[] = {
        {"empty table", {}},
        {"row without the key", {"{\"projectid\": \"p\"}"}},
        {"first row at 10.0, a later one not",
         {"{\"buildversion\": \"10.0\"}", "{\"buildversion\": \"9.1\"}"}},
        {"first row without the key", {"{\"x\": 1}", "{\"buildversion\": \"10.0\"}"}},
        {"null version", {"{\"buildversion\": null}"}},
        {"10.1", {"{\"buildversion\": \"10.1\"}"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cascading also removes the sequence, so ids start at 1 again and createProperties can
        // create the schema anew.
        db.connection().execute("DROP SCHEMA IF EXISTS \"Skimwave\" CASCADE");
        createProperties(c.documents);
        const std::string before = state();
        // A new capture for each case keeps the count of one line free of earlier messages.
        kxtest::LogCapture log;
        EXPECT_FALSE(MigrationFerrygate::runBuildDatabaseScript(context));
        ASSERT_EQ(1u, log.lines().size());
        EXPECT_NE(std::string::npos, log.lines()[0].find("Invalid input version")) << log.lines()[0];
        EXPECT_EQ(before, state());
    }
}

TEST_F(FerrygateDatabaseTest, ScriptFailsWithoutTableOrResource) {
    kxtest::LogCapture log;
    // No schema exists yet, so the SQL itself fails and the database's error names the table.
    EXPECT_FALSE(MigrationFerrygate::runBuildDatabaseScript(context));
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_NE(std::string::npos, log.lines()[0].find("BuildProperties")) << log.lines()[0];
    // Cleared so that the emptiness check below covers only the run without a resource.
    log.clear();
    createProperties({"{\"buildversion\": \"10.0\"}"});
    tq::migration::ferrygate::unregisterMigrationResources();
    // A missing resource fails without a log line, unlike an SQL error. The return value is the
    // only sign.
    EXPECT_FALSE(MigrationFerrygate::runBuildDatabaseScript(context));
    EXPECT_TRUE(log.lines().empty());
    // Restores what TearDown expects to unregister.
    tq::migration::ferrygate::registerMigrationResources();
    // Keeps the first line of state(), the one row, with its newline; the row is still at 10.0.
    EXPECT_EQ("1 {\"buildversion\": \"10.0\"}\n", state().substr(0, state().find('\n') + 1));
}

// Adds a build folder in which each kind of file that detection needs is present once and holds a
// valid version.
class FerrygateDetectionTest : public FerrygateDatabaseTest {
protected:
    void SetUp() override {
        // Must come first: it creates the folder that writeBase fills.
        FerrygateDatabaseTest::SetUp();
        writeBase();
    }
    void writeBase() {
        // The trailing "rest" shows that detection needs only the leading number of the unpacked
        // data.
        writeBrotli("visiblers.bin.br", u32(4) + "rest");
        writeBrotli("directorybuilddata.bin.br", u32(1));
        put("high.bin", u32(4) + "geometry");
        put("metadata.docs", u32(4) + u32(10) + u32(0));
    }
    void put(const std::string& name, const std::string& bytes) { writeFile(folder() / name, bytes); }
    // Tests rewrite the base files again and again, so -f is needed to let brotli overwrite its
    // earlier output. The plain copy is removed in the same command and never stays in the folder.
    void writeBrotli(const std::string& name, const std::string& plain) {
        put(name + ".plain", plain);
        ASSERT_EQ(0, std::system(("brotli -f -o '" + (folder() / name).string() + "' '" +
                                  (folder() / (name + ".plain")).string() + "' && rm '" +
                                  (folder() / (name + ".plain")).string() + "'")
                                     .c_str()));
    }
    fs::path folder() const { return parameters.buildFolder; }
    // "name major.minor" of the detected versions, sorted by the descriptor's order.
    std::string detect(bool* ok = nullptr) {
        // A new module and descriptor for each call, so versions found earlier can't leak into the
        // next result.
        MigrationFerrygate module;
        VersionDescriptor found;
        const bool result = module.detectCurrentVersions(1, context, found);
        if (ok != nullptr) *ok = result;
        std::string out;
        for (const Version& v : found) out += v.getName() + " " + v.toSignedVersionString() + "\n";
        return out;
    }
};

TEST_F(FerrygateDetectionTest, VersionsOfTheBuildFolder) {
    const std::string all10 =
        "TQ_PROJECT_DB 10.0\nTQ_METADATA_DOC_PACK_FILE_VERSION 4.0\nTQ_SOURCE_MODEL_AND_DOC_ID_FILE_VERSION "
        "1.0\n"
        "ZQ_FILE_PACK_VERSION 4.0\nZQ_VISIBLERS_FILE_VERSION 4.0\n";
    struct Case {
        const char* name;
        const char* database;                                    // buildversion
        std::vector<std::pair<std::string, std::string>> files;  // written over the base folder
        bool ok;
        std::string expected;
    };
    // Replaces the first line and keeps the rest from its newline on. withDb(all10, "9.1") starts
    // with "TQ_PROJECT_DB 9.1"; this works because that entry sorts first.
    auto withDb = [](const std::string& text, const std::string& version) {
        return "TQ_PROJECT_DB " + version + text.substr(text.find('\n'));
    };
    // The project version expected is the lower of the database's and the metadata header's: 10.0
    // with 11.0 gives 10.0, 10.0 with 9.1 gives 9.1. A two-byte high.bin is read from the bytes it
    // has, 05 01, as 5 + 256 = 261. With both high.bin (4) and high_2.bin (3) present, the former
    // decides. A metadata format of 3 fails detection, as does 0x80000000, which is beyond the
    // signed 32-bit maximum of 2147483647.
    const Case cases[] = {
        {"4.0 build", "10.0", {}, true, all10},
        {"migrated build",
         "11.0",
         {{"metadata.docs", u32(4) + u32(11) + u32(0)}},
         true,
         withDb(all10, "11.0")},
        {"header 11.0, database 10.0", "10.0", {{"metadata.docs", u32(4) + u32(11) + u32(0)}}, true, all10},
        {"header 9.1 wins",
         "10.0",
         {{"metadata.docs", u32(4) + u32(9) + u32(1)}},
         true,
         withDb(all10, "9.1")},
        {"leftovers passed over",
         "10.0",
         {{"high.bin.old", u32(3)}, {"high.bin.new", u32(3)}, {"metadata.docs.new", u32(5)}},
         true,
         all10},
        {"two-byte high.bin",
         "10.0",
         {{"high.bin", std::string("\x05\x01", 2)}},
         true,
         "TQ_PROJECT_DB 10.0\nTQ_METADATA_DOC_PACK_FILE_VERSION 4.0\nTQ_SOURCE_MODEL_AND_DOC_ID_FILE_VERSION "
         "1.0\nZQ_FILE_PACK_VERSION 261.0\nZQ_VISIBLERS_FILE_VERSION 4.0\n"},
        {"first listed pack decides", "10.0", {{"high_2.bin", u32(3)}}, true, all10},
        {"metadata format 3", "10.0", {{"metadata.docs", u32(3) + u32(10) + u32(0)}}, false, ""},
        {"header number out of range",
         "10.0",
         {{"metadata.docs", u32(4) + u32(10) + u32(0x80000000u)}},
         false,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db.connection().execute("DROP SCHEMA IF EXISTS \"Skimwave\" CASCADE");
        createProperties({std::string("{\"buildversion\": \"") + c.database + "\"}"});
        // Restores the base files that the previous case replaced and removed; the case's own
        // files must be written after it to take effect.
        writeBase();
        for (const auto& file : c.files) put(file.first, file.second);
        bool ok = false;
        const std::string found = detect(&ok);
        EXPECT_EQ(c.ok, ok);
        // For a failing case only the return value counts, so any text found is not compared.
        if (c.ok) {
            EXPECT_EQ(c.expected, found);
        }
        // Takes away extra files such as high_2.bin, which writeBase would not overwrite and the
        // next case would see.
        for (const auto& file : c.files) fs::remove(folder() / file.first);
    }
}

TEST_F(FerrygateDetectionTest, MissingKindsOrDatabaseFail) {
    createProperties({"{\"buildversion\": \"10.0\"}"});
    bool ok = true;
    detect(&ok);
    // Proves that the untouched folder passes, so each failure below comes from the one file
    // changed.
    EXPECT_TRUE(ok);
    struct Case {
        const char* name;
        std::string removed;
        std::string added;
    };
    // Each entry takes one file away and may put another in its place. The last one puts raw bytes
    // under the same name, so the file exists but doesn't unpack.
    const Case cases[] = {
        {"no geometry pack", "high.bin", "other.bin"},
        {"a low_ pack suffices", "high.bin", "low_1.bin"},
        {"no visiblers", "visiblers.bin.br", ""},
        {"no directory build data", "directorybuilddata.bin.br", ""},
        {"no metadata pack", "metadata.docs", ""},
        {"visiblers not brotli", "visiblers.bin.br", "visiblers.bin.br"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Renaming keeps the original bytes for later. The ".saved" name doesn't count as a pack,
        // or the case without a geometry pack would succeed.
        const fs::path saved = folder() / (c.removed + ".saved");
        fs::rename(folder() / c.removed, saved);
        if (!c.added.empty()) put(c.added, u32(4));
        detect(&ok);
        EXPECT_EQ(std::string(c.name) == "a low_ pack suffices", ok);
        // Removed before the rename because in the last case both use the same name.
        if (!c.added.empty()) fs::remove(folder() / c.added);
        fs::rename(saved, folder() / c.removed);
    }
    MigrationFerrygate module;
    VersionDescriptor found;
    // Only step 1 is accepted; the indexes on either side fail and leave the descriptor empty.
    EXPECT_FALSE(module.detectCurrentVersions(0, context, found));
    EXPECT_FALSE(module.detectCurrentVersions(2, context, found));
    EXPECT_TRUE(found.empty());
    // No valid build version.
    db.connection().execute("UPDATE \"Skimwave\".\"BuildProperties\" SET jsondata = '{\"x\": 1}'");
    // The metadata header still says 10.0, so a valid header doesn't make up for a database
    // without a build version.
    detect(&ok);
    EXPECT_FALSE(ok);
    db.connection().execute("DROP SCHEMA \"Skimwave\" CASCADE");
    detect(&ok);
    EXPECT_FALSE(ok);
}

TEST_F(FerrygateDetectionTest, StepDriverStopsAtAFailingFeatureMigration) {
    createProperties({"{\"buildversion\": \"10.0\"}"});
    const std::string metadata = readBack(folder() / "metadata.docs");
    const std::string high = readBack(folder() / "high.bin");
    MigrationFerrygate module;
    kxtest::LogCapture log;
    // Steps 0 and 2 are refused before the database is touched. They log nothing either, since the
    // loop below accepts only the geometry message and this capture is already running.
    EXPECT_FALSE(module.migrate(0, context));
    EXPECT_FALSE(module.migrate(2, context));
    EXPECT_NE(std::string::npos, state().find("10.0"));
    // Step 1 runs and is not undone; the feature migration fails on a geometry pack cut inside its
    // first key (workers that had started may each say so), so the pack's files stay as they were
    // and nothing is called 4.1.
    EXPECT_FALSE(module.migrate(1, context));
    EXPECT_NE(std::string::npos, state().find("\"buildversion\": \"11.0\""));
    ASSERT_FALSE(log.lines().empty());
    // The number of lines may vary with the workers, so the test fixes their text and not their
    // count.
    for (const std::string& line : log.lines()) EXPECT_EQ("CRITICAL:Fail to read geometry header", line);
    // Unchanged bytes and no ".new" file show that the failed run neither replaced the metadata
    // pack nor left a partial one behind.
    EXPECT_EQ(metadata, readBack(folder() / "metadata.docs"));
    EXPECT_EQ(high, readBack(folder() / "high.bin"));
    EXPECT_FALSE(fs::exists(folder() / "metadata.docs.new"));
}

}  // namespace
