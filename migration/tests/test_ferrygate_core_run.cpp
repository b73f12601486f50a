// libFerrygate.mmp loaded by the core's loader detects a 4.0 build and runs on its database: the
// build database step lands, the run stops at the feature migration, the build's files untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "kxPgDatabase/kxPostgreConnectionPool.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"
#include "migrationCore/ModuleLoader.h"

namespace fs = std::filesystem;

namespace {

// Writes the low byte first whatever the host's byte order: u32(10) becomes 0A 00 00 00. The mask
// leaves one byte of each shifted value.
std::string u32(uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}
// The temporary stream closes at the end of the statement, so the bytes are on file before the
// next step reads them. An existing file is replaced.
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FerrygateCoreRun, DetectsAndRunsTheDatabaseStepOfA40Build) {
    kxtest::ScratchDatabase db;
    ASSERT_TRUE(db.create("ferrygate_core"));
    // One row at 10.0, the version the database step accepts as its input.
    ASSERT_TRUE(
        db.connection().execute("CREATE SCHEMA \"Skimwave\"; CREATE TABLE \"Skimwave\".\"BuildProperties\" "
                                "(id serial, jsondata json NOT "
                                "NULL); INSERT INTO \"Skimwave\".\"BuildProperties\" (jsondata) VALUES "
                                "('{\"buildversion\": \"10.0\"}')"));
    const fs::path folder = db.folder() + "/build";
    fs::create_directories(folder);
    writeFile(folder / "high.bin", u32(4));
    // Three header numbers, pack format 4 and then build version 10.0 as major and minor, followed
    // by arbitrary content.
    writeFile(folder / "metadata.docs", u32(4) + u32(10) + u32(0) + "stream");
    // The plain bytes are compressed by the command-line tool and then deleted. Joining both
    // commands with && makes the exit status nonzero if either fails.
    for (const auto& [name, version] :
         {std::pair<std::string, uint32_t>{"visiblers.bin.br", 4}, {"directorybuilddata.bin.br", 1}}) {
        writeFile(folder / (name + ".plain"), u32(version));
        ASSERT_EQ(0, std::system(("brotli -f -o '" + (folder / name).string() + "' '" +
                                  (folder / (name + ".plain")).string() + "' && rm '" +
                                  (folder / (name + ".plain")).string() + "'")
                                     .c_str()));
    }

    // Declared before the module and so destroyed after it, because the module's code lives in the
    // library this loader opened.
    auto loader = std::make_shared<tq::migration::ModuleLoader>();
    std::string error;
    ASSERT_TRUE(loader->loadModule(KX_FERRYGATE_MODULE, error)) << error;
    ASSERT_EQ(1u, loader->editModules().size());
    std::unique_ptr<tq::migration::MigrationModuleInterface> module(
        tq::migration::ModuleLoader::InstanciateMigrationModule(loader->editModules()[0]));
    ASSERT_TRUE(module);

    kx::pg::kxPostgreConnectionPool pool;
    tq::migration::MigrationParameters parameters;
    parameters.connectionParameters = kxtest::ClusterConnectionParameters();
    parameters.connectionParameters.dbname = db.name();
    parameters.buildFolder = folder.string();
    tq::migration::MigrationContext context;
    // The context holds plain pointers, so pool and parameters must outlive each call that uses
    // it.
    context.connectionPool = &pool;
    context.parameters = &parameters;
    tq::migration::VersionDescriptor found;
    ASSERT_TRUE(module->detectCurrentVersions(1, context, found));
    EXPECT_EQ(
        "TQ_PROJECT_DB 10.0, TQ_METADATA_DOC_PACK_FILE_VERSION 4.0, TQ_SOURCE_MODEL_AND_DOC_ID_FILE_VERSION "
        "1.0, "
        "ZQ_FILE_PACK_VERSION 4.0, ZQ_VISIBLERS_FILE_VERSION 4.0",
        found.describe());
    // Every version found is one the module accepts.
    for (const auto& version : found) {
        EXPECT_TRUE(module->getSupportedSourceVersions().containsExactlySameVersion(version))
            << version.describe();
    }

    // Taken before the run, as the reference for the comparison after it.
    const std::string metadata = readFile(folder / "metadata.docs");
    // False is the expected result here: the feature migration fails, yet the row below reads
    // 11.0, so the database step is kept and not rolled back.
    EXPECT_FALSE(module->migrate(1, context));
    const auto rows = db.query("SELECT jsondata->>'buildversion' FROM \"Skimwave\".\"BuildProperties\"");
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("11.0", *rows[0][0]);
    EXPECT_EQ(metadata, readFile(folder / "metadata.docs"));
    EXPECT_FALSE(fs::exists(folder / "metadata.docs.new"));
    // The module goes first, while its library is still loaded. Closing the idle connections then
    // ends their sessions before the scratch database, declared first, is destroyed last.
    module.reset();
    pool.closeIdle();
}

}  // namespace
