// The version detection of the 3.3-to-4.0 module on a scratch database of the test cluster: its
// BuildProperties table made by plain SQL, file headers appended here, compressed files made by the
// tools (Python's zlib, brotli).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kxPgDatabase/kxPostgreConnectionPool.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"
#include "migration/from33to40/MigrationFerrylock.h"

namespace fs = std::filesystem;
using namespace tq::migration;
using tq::migration::ferrylock::MigrationFerrylock;

namespace {

std::string u32(uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// bytes through a tool: "zlib" (Python) or "brotli".
void writeTool(const fs::path& path, const std::string& bytes, const std::string& tool) {
    const std::string plain = path.string() + ".plain";
    writeFile(plain, bytes);
    const std::string command =
        tool == "brotli"
            ? "brotli -f -o '" + path.string() + "' '" + plain + "'"
            : "python3 -c \"import sys,zlib; sys.stdout.buffer.write(zlib.compress(open(sys.argv[1],"
              "'rb').read()))\" '" +
                  plain + "' > '" + path.string() + "'";
    ASSERT_EQ(0, std::system(command.c_str()));
    fs::remove(plain);
}

std::string describe(const VersionDescriptor& versions) {
    std::string out;
    for (const Version& v : versions) out += v.describe() + "\n";
    return out;
}

class FerrylockDetectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.create("ferrylock"));
        parameters.connectionParameters = kxtest::ClusterConnectionParameters();
        parameters.connectionParameters.dbname = db.name();
        parameters.buildFolder = db.folder() + "/build";
        fs::create_directories(parameters.buildFolder);
        context.connectionPool = &pool;
        context.parameters = &parameters;
    }
    void TearDown() override { pool.closeIdle(); }

    void createProperties(const std::vector<std::string>& documents) {
        ASSERT_TRUE(
            db.connection().execute("CREATE SCHEMA \"Skimwave\"; CREATE TABLE "
                                    "\"Skimwave\".\"BuildProperties\" (id serial, jsondata json)"))
            << db.connection().getErrorText();
        for (const std::string& document : documents) {
            std::string literal;
            ASSERT_TRUE(db.connection().escapeLiteral(document, literal));
            ASSERT_TRUE(db.connection().execute(
                "INSERT INTO \"Skimwave\".\"BuildProperties\" (jsondata) VALUES (" + literal + ")"));
        }
    }
    fs::path file(const std::string& name) const { return fs::path(parameters.buildFolder) / name; }

    kxtest::ScratchDatabase db;
    kx::pg::kxPostgreConnectionPool pool;
    MigrationParameters parameters;
    MigrationContext context;
    MigrationFerrylock module;
};

TEST_F(FerrylockDetectionTest, A33Build) {
    createProperties({"{\"buildversion\": \"9.1\", \"compressionlevel\": \"Zip\"}"});
    writeFile(file("data.cdb"), u32(3) + u32(0) + u32(9) + u32(1));
    writeTool(file("visiblers_3.vis.compressed"), u32(3) + u32(0) + u32(0), "zlib");
    writeFile(file("high_0.bin"), u32(3) + u32(0));
    VersionDescriptor detected;
    ASSERT_TRUE(module.detectCurrentVersions(1, context, detected));
    EXPECT_EQ(
        "TQ_PROJECT_DB 9.1\nTQ_METADATA_DOC_PACK_FILE_VERSION 3.0\nTQ_SOURCE_MODEL_AND_DOC_ID_FILE_VERSION "
        "0.0\n"
        "ZQ_FILE_PACK_VERSION 3.0\nZQ_VISIBLERS_FILE_VERSION 3.0\n",
        describe(detected));
}

TEST_F(FerrylockDetectionTest, AMigratedBuildGivesTheTargets) {
    createProperties({"{\"buildversion\": \"10.0\"}"});
    writeFile(file("metadata.docs"), u32(4) + u32(10) + u32(0));
    writeTool(file("visiblers.bin.br"), u32(4) + u32(0) + u32(0), "brotli");
    writeTool(file("directorybuilddata.bin.br"), u32(1), "brotli");
    writeFile(file("high.bin"), u32(4) + u32(22));
    // Ignored in a 10.0 build: no decompressor of type 0.
    writeTool(file("visiblers_3.vis.compressed"), u32(3), "zlib");
    VersionDescriptor detected;
    ASSERT_TRUE(module.detectCurrentVersions(1, context, detected));
    for (const char* name : {kProjectDbVersion, kMetadataDocPackFileVersion, kSourceModelAndDocIdFileVersion,
                             kFilePackVersion, kVisiblersFileVersion}) {
        EXPECT_EQ(module.getTargetVersions().getVersion(name).describe(),
                  detected.getVersion(name).describe());
    }
    EXPECT_EQ(5u, detected.size());
}

TEST_F(FerrylockDetectionTest, DatabaseRefusals) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        bool result;
    } cases[] = {
        {"9.1 Raw", {"{\"buildversion\": \"9.1\", \"compressionlevel\": \"Raw\"}"}, true},
        {"9.1 Lzma", {"{\"buildversion\": \"9.1\", \"compressionlevel\": \"Lzma\"}"}, true},
        {"9.1 lower case", {"{\"buildversion\": \"9.1\", \"compressionlevel\": \"zip\"}"}, false},
        {"9.1 no level", {"{\"buildversion\": \"9.1\"}"}, false},
        {"9.0", {"{\"buildversion\": \"9.0\", \"compressionlevel\": \"Zip\"}"}, false},
        {"no version", {"{\"compressionlevel\": \"Zip\"}"}, false},
        {"not a version", {"{\"buildversion\": \"nine\", \"compressionlevel\": \"Zip\"}"}, false},
        {"two rows",
         {"{\"buildversion\": \"9.1\", \"compressionlevel\": \"Zip\"}",
          "{\"buildversion\": \"9.1\", \"compressionlevel\": \"Raw\"}"},
         false},
        {"no row", {}, false},
    };
    for (const Case& c : cases) {
        db.connection().execute("DROP SCHEMA IF EXISTS \"Skimwave\" CASCADE");
        createProperties(c.rows);
        VersionDescriptor detected;
        EXPECT_EQ(c.result, module.detectCurrentVersions(1, context, detected)) << c.name;
    }
    // No table at all.
    db.connection().execute("DROP SCHEMA IF EXISTS \"Skimwave\" CASCADE");
    VersionDescriptor detected;
    EXPECT_FALSE(module.detectCurrentVersions(1, context, detected));
    // An unreadable header fails the detection.
    createProperties({"{\"buildversion\": \"9.1\", \"compressionlevel\": \"Zip\"}"});
    writeFile(file("data.cdb"), u32(7));
    EXPECT_FALSE(module.detectCurrentVersions(1, context, detected));
}

TEST_F(FerrylockDetectionTest, BothDocumentHeadersInEitherOrder) {
    createProperties({"{\"buildversion\": \"9.1\", \"compressionlevel\": \"Zip\"}"});
    // Listed in name order: "a_data.cdb" before "b_metadata.docs", then the other way round.
    for (bool cdbFirst : {true, false}) {
        fs::remove_all(parameters.buildFolder);
        fs::create_directories(parameters.buildFolder);
        writeFile(file(cdbFirst ? "a_data.cdb" : "b_data.cdb"), u32(3) + u32(0) + u32(9) + u32(1));
        writeFile(file(cdbFirst ? "b_metadata.docs" : "a_metadata.docs"), u32(4) + u32(10) + u32(0));
        VersionDescriptor detected;
        ASSERT_TRUE(module.detectCurrentVersions(1, context, detected));
        EXPECT_EQ(
            cdbFirst ? "TQ_METADATA_DOC_PACK_FILE_VERSION 3.0" : "TQ_METADATA_DOC_PACK_FILE_VERSION 4.0",
            detected.getVersion(kMetadataDocPackFileVersion).describe());
        EXPECT_EQ("TQ_PROJECT_DB 9.1", detected.getVersion(kProjectDbVersion).describe());
    }
}

}  // namespace
