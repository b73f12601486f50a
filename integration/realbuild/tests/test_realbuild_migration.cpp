// The real build packed as the tool's current pack: its database script restored in-process and
// dumped back holds psql's rows, and "zelvorix migrate" over the 4.0-to-4.1 plug-in finds it current
// and repacks the same files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "LauncherFixture.h"
#include "kxCompress/kxIoDeviceDelegable.h"
#include "kxPgDatabase/kxPostgreDump.h"
#include "kxPgDatabase/kxPostgreRestore.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"
#include "kxRealBuild.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "migrationCore/testsupport/MigrationTestPack.h"
#include "zelvorix/tqZelvorix.h"

namespace fs = std::filesystem;

namespace {

using kxtest::contains;
using kxtest::readFile;
using kxtest::Result;

const std::string kPass = "quartz-meadow-17";

// The files the build uploaded (its "staticfiles" folder).
std::string uploadedFolder(const kxtest::realbuild::Info& build) {
    return kxtest::realbuild::directoryState() + "/builds/" + build.build + "/staticfiles";
}

// Relative path to bytes of every file under folder.
std::map<std::string, std::string> filesUnder(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = readFile(entry.path());
    }
    return files;
}

class RealBuildMigration : public kxtest::Launcher {
protected:
    void SetUp() override {
        Launcher::SetUp();
        build = kxtest::realbuild::info();
        ASSERT_TRUE(build.loaded) << "the real-build fixture did not run";
        ASSERT_TRUE(fs::is_regular_file(uploadedFolder(build) + "/data.pg")) << uploadedFolder(build);
    }

    // The build's files as a file version 4 pack, as the tool packs a current build.
    std::string pack() {
        const fs::path content = root + "/content";
        fs::create_directories(content);
        fs::copy(uploadedFolder(build), content / "staticfiles", fs::copy_options::recursive);
        kx::kxVariant::kxVariantMapImpl header, info;
        header["buildid"] = kx::kxVariant(build.build);
        header["buildversion"] = kx::kxVariant(std::string("11.0"));
        const std::string path = root + "/build.zelvorix";
        std::string error;
        EXPECT_TRUE(tq::zelvorix::WritePackFromFolderUtf8(content.string(), header, info, kPass, path, 4, error,
                                                          kxtest::NeverCancel()))
            << error;
        return path;
    }

    kxtest::realbuild::Info build;
};

}  // namespace

TEST_F(RealBuildMigration, DatabaseScriptRestoredInProcessAndDumpedBackHoldsPsqlsRows) {
    const std::string script = uploadedFolder(build) + "/data.pg";
    kxtest::ScratchDatabase peer, ours, again;
    ASSERT_TRUE(peer.create("realbuild_psql"));
    ASSERT_TRUE(ours.create("realbuild_ours"));
    ASSERT_TRUE(again.create("realbuild_again"));
    ASSERT_TRUE(peer.restoreBrotli(script)) << readFile(peer.folder() + "/psql.log");
    const std::string expected = peer.tableContents();
    ASSERT_FALSE(expected.empty());

    std::string error;
    {
        kx::kxIoDeviceFileStream file(script, kx::kxIoDevice::Read, false);
        ASSERT_TRUE(kx::pg::RestoreDumpScript(file, kx::kxIoDeviceDelegable::Brotli, uint64_t(1) << 32,
                                              ours.connection(), nullptr, error))
            << error;
    }
    EXPECT_EQ(ours.tableContents(), expected);

    const std::string back = ours.folder() + "/back.pg";
    {
        kx::kxIoDeviceFileStream file(back, kx::kxIoDevice::Write, true);
        kx::pg::kxPostgreDump writer;
        ASSERT_TRUE(writer.dumpFromMemoryBegin(kx::kxIoDeviceDelegable::Brotli, 5, &file));
        ASSERT_TRUE(kx::pg::DumpDatabase(ours.connection(), writer, nullptr, error)) << error;
        ASSERT_TRUE(writer.dumpFromMemoryEnd()) << writer.getErrorText();
        ASSERT_TRUE(file.close());
    }
    ASSERT_TRUE(again.restoreBrotli(back)) << readFile(again.folder() + "/psql.log");
    EXPECT_EQ(again.tableContents(), expected);
}

TEST_F(RealBuildMigration, MigrateFindsTheBuildCurrentAndRepacksTheSameFiles) {
    const std::string source = pack();
    const std::string sourceBytes = readFile(source);
    fs::create_directories(fs::path(userConf).parent_path());
    kxtest::writeFile(userConf, "{\"migration\": {\"pluginfolder\": \"" + std::string(KX_FERRYGATE_FOLDER) + "\"}}");
    const kx::pg::kxPostgreConnectionParameters cluster = kxtest::ClusterConnectionParameters();
    const std::string url = "pg://" + cluster.user + ":unused-word@" + cluster.host + ":" + std::to_string(cluster.port);
    const std::string tmp = root + "/tmpfolder", destination = root + "/migrated.zelvorix";
    fs::create_directories(tmp);

    Result r = run({"zelvorix", "migrate", source, kPass, destination, url, tmp});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string log = readFile(destination + ".log");
    EXPECT_TRUE(contains(log, "The build is current already")) << log;
    EXPECT_EQ(readFile(source), sourceBytes);
    EXPECT_TRUE(fs::is_empty(tmp));
    r = run({"zelvorix", "checkintegrity", destination});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    // Unpacked by the pack layer: the uploaded files as they were, the database script dumped anew
    // and restored by psql to the rows of the uploaded one.
    kx::kxVariant::kxVariantMapImpl header, info;
    uint32_t version = 0;
    bool accepted = false;
    std::string error;
    const fs::path unpacked = root + "/unpacked";
    ASSERT_TRUE(tq::zelvorix::UnPackBuildFolderUtf8(destination, kPass, unpacked.string(), nullptr, header, &info,
                                                    &version, &accepted, error, kxtest::NeverCancel()))
        << error;
    EXPECT_EQ(version, 4u);
    EXPECT_EQ(header["buildid"].toString(), build.build);
    std::map<std::string, std::string> expected = filesUnder(uploadedFolder(build));
    std::map<std::string, std::string> repacked = filesUnder(unpacked / "staticfiles");
    ASSERT_EQ(repacked.count("data.pg"), 1u);
    expected.erase("data.pg");
    repacked.erase("data.pg");
    EXPECT_EQ(repacked.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
        EXPECT_TRUE(repacked.count(name) == 1 && repacked[name] == bytes) << name;
    }

    kxtest::ScratchDatabase uploaded, migrated;
    ASSERT_TRUE(uploaded.create("realbuild_uploaded"));
    ASSERT_TRUE(migrated.create("realbuild_migrated"));
    ASSERT_TRUE(uploaded.restoreBrotli(uploadedFolder(build) + "/data.pg"))
        << readFile(uploaded.folder() + "/psql.log");
    ASSERT_TRUE(migrated.restoreBrotli((unpacked / "staticfiles/data.pg").string()))
        << readFile(migrated.folder() + "/psql.log");
    EXPECT_EQ(migrated.tableContents(), uploaded.tableContents());
}
