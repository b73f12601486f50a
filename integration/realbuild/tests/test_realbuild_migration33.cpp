// The real build's 3.3 form (written by migrationFixturePack from the fixture's build and pool:
// "data.cdb", the old pack "high_0.bin", a 9.1 "data.pg", file version 2) through "zelvorix migrate"
// over the 3.3-to-4.0 plug-in. The fixture's database is not a 9.1 schema: the run fails with 249 at
// the database step, leaving the source as it was, no destination and no database behind. The pack's
// "ld.zqgeom" is checked against the build's static low-definition model read directly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LauncherFixture.h"
#include "base/kxIoDeviceByteContainer.h"
#include "from33to40/LowDefMigration.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"
#include "kxRealBuild.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "migrationCore/testsupport/MigrationTestPack.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/SourceModelPsMetadata.h"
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

    // Writes the 3.3 pack of the real build (fixture options extra) to source.
    void writePack(const std::string& extra, const std::string& source) {
        const std::string state = kxtest::realbuild::directoryState();
        const std::string command = "'" KX_MIGRATION_FIXTURE_PACK "' build33 '" + state + "/builds/" +
                                    build.build + "/staticfiles' '" + state + "/geometrypool/" + build.pool +
                                    "/sourcemodels' '" + state + "/docstore/" + build.project + ".json' '" +
                                    root + "/pass' '" + source + "' " + extra + " > '" + root +
                                    "/fixture.log' 2>&1";
        ASSERT_EQ(0, std::system(command.c_str())) << readFile(root + "/fixture.log");
    }
    void expectFailedRun(const std::string& extra, const std::string& expected);

    kxtest::realbuild::Info build;
    std::string tmp, url, psql;
};

}  // namespace

// A failed run of the tool on the 3.3 form (fixture options extra): 249, the source as it was, no
// destination, no database left; the log names the failing step by its line expected.
void RealBuildMigration33::expectFailedRun(const std::string& extra, const std::string& expected) {
    const std::string source = root + "/build33.zelvorix", destination = root + "/build40.zelvorix";
    writePack(extra, source);
    if (HasFatalFailure()) return;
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

namespace {

struct ModelCounts {
    std::vector<std::string> names;
    std::vector<int> vertices, triangles;
};

ModelCounts countsOf(kx::kxNode& root) {
    ModelCounts counts;
    for (int i = 0; i < root.GetQuantity(); ++i) {
        kx::kxNode* node = kx::DynamicCast<kx::kxNode>(root.GetChild(i));
        if (node == nullptr) continue;
        std::vector<kx::kxTriMesh*> meshes;
        kx::kxMeshUtils::GetMeshes(meshes, node, false);
        int vertices = 0, triangles = 0;
        for (kx::kxTriMesh* mesh : meshes) {
            vertices += mesh->getVBuffer() != nullptr ? mesh->getVBuffer()->GetVertexQuantity() : 0;
            triangles += mesh->GetTriangleQuantity();
        }
        counts.names.push_back(node->GetName());
        counts.vertices.push_back(vertices);
        counts.triangles.push_back(triangles);
    }
    return counts;
}

}  // namespace

TEST_F(RealBuildMigration33, WritesTheStaticLowDefinitionModelAsVersion3) {
    // The pack's "ld.zqgeom" (under zip) read by the plug-in's reader holds the source models, vertices
    // and triangles of the real build's "ld_static.bin.br" read by the scene object file reader.
    zq::RegisterStreamingCoreFactories();
    const std::string source = root + "/build33.zelvorix", folder = root + "/unpacked";
    writePack("", source);
    if (HasFatalFailure()) return;
    kx::kxVariant::kxVariantMapImpl header, info;
    uint32_t version = 0;
    bool accepted = false;
    std::string error;
    kx::kxProgressNotifierCancelSupportOnly never;
    ASSERT_TRUE(tq::zelvorix::UnPackBuildFolderUtf8(source, kPass, folder, nullptr, header, &info, &version,
                                                    &accepted, error, never))
        << error;
    EXPECT_FALSE(fs::exists(folder + "/staticfiles/ld_static.bin.br"));

    const std::string zipped = readFile(folder + "/staticfiles/ld.zqgeom");
    ASSERT_FALSE(zipped.empty());
    std::string plain;
    {
        auto decompressor = kx::kxIoDeviceCompressFactory::CreateDeCompressor(258, 1048576, UINT64_MAX);
        kx::kxIoDeviceByteContainerReadOnly input(zipped.data(), zipped.size());
        ASSERT_TRUE(decompressor && decompressor->beginDelegation(&input, kx::kxIoDevice::Read));
        char block[65536];
        for (size_t n; (n = decompressor->readBytes(block, sizeof block)) > 0;) plain.append(block, n);
        EXPECT_TRUE(decompressor->endDelegation()) << decompressor->getDeviceErrorMsg();
    }
    kx::kxIoDeviceByteContainerReadOnly device(plain.data(), plain.size());
    kx::kxPointer<kx::kxNode> migrated;
    ASSERT_TRUE(tq::migration::ferrylock::GeometryFormatDriver().readGeometryStream(device, nullptr, migrated,
                                                                                    &error))
        << error;

    kx::kxPointer<kx::kxObject> object;
    const std::string staticPath =
        kxtest::realbuild::directoryState() + "/builds/" + build.build + "/staticfiles/ld_static.bin.br";
    ASSERT_TRUE(zq::GeometryDriverHelper::loadData(staticPath, object, nullptr, true, &error)) << error;
    kx::kxNode* original = kx::DynamicCast<kx::kxNode>(object.get());
    ASSERT_NE(nullptr, original);
    const ModelCounts want = countsOf(*original);
    ASSERT_FALSE(want.names.empty()) << "the real build has a static low-definition model";
    if (!migrated) migrated = new kx::kxNode();
    const ModelCounts got = countsOf(*migrated);
    EXPECT_EQ(want.names, got.names);
    EXPECT_EQ(want.vertices, got.vertices);
    EXPECT_EQ(want.triangles, got.triangles);
}
