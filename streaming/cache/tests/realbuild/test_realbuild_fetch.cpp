// The HTTP retriever on the real build: every source model of the build's geometric database
// fetched from a double serving the fixture's pool, bytes equal to the pool's files (found through
// Python's own Base64 of their keys), each decoded into a node with meshes, then again from the disk
// cache.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "../CacheTestFolder.h"
#include "kxRealBuild.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/kxHex.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxTestPeer.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "streaming/cache/GeometricDataRetrieverHttpImplementation.h"

namespace {

using zqLoader::GeometricDataRetrieverHttpImplementation;
using zqLoader::GeometricDataRetrieverInterface;

// Never cancels, so a non-zero result in this test comes from the fetch or the decoding and not
// from an interruption.
struct NoCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};

// Lower-case hex of each pool folder's key -> its folder, decoded by Python.
std::map<std::string, std::string> poolFoldersByHexKey(const std::string& sourceModels,
                                                       const std::string& scratch) {
    const std::string script = scratch + "/keys.py";
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before Python starts. The padding restores what the folder names leave out: a name of
    // 22 characters gets -22 % 4 = 2 signs, one of 43 gets 1, one of 44 none.
    std::ofstream(script) << "import base64, os, sys\n"
                             "root = sys.argv[1]\n"
                             "for name in sorted(os.listdir(root)):\n"
                             "    key = base64.urlsafe_b64decode(name + '=' * (-len(name) % 4))\n"
                             "    print(key.hex(), os.path.join(root, name))\n";
    std::istringstream lines(
        kxtest::shellOutput(std::string(KX_PYTHON3) + " '" + script + "' '" + sourceModels + "'"));
    std::map<std::string, std::string> folders;
    // Extraction splits on whitespace, so the pool's path must contain none; otherwise the pairs
    // of key and folder would shift.
    std::string hex, folder;
    while (lines >> hex >> folder) folders[hex] = folder;
    return folders;
}

TEST(RealBuildFetch, EverySourceModelOfTheBuildDownloadedThenFromDisk) {
    const kxtest::realbuild::Info build = kxtest::realbuild::info();
    ASSERT_TRUE(build.loaded) << "the real-build fixture did not run";
    zq::zqGeometricDbCache db;
    ASSERT_TRUE(db.loadGeometricDbCache(kxtest::realbuild::jobCacheFolder())) << db.getLastError();
    const auto keys = db.getSourceModelInfoCache();
    // Entry 0 is no source model, so a count of 1 would leave nothing to fetch and the test would
    // pass without testing anything.
    ASSERT_TRUE(keys && keys->getCount() > 1);

    kxtest::TestPeer peer("directory/directory_double.py");
    ASSERT_TRUE(peer.isRunning()) << peer.startError();
    ASSERT_TRUE(kxtest::realbuild::copyDirectoryState(peer.stateDir()));
    kxtest::TempFolder cache;
    // The script goes into the cache's own temporary folder and is removed with it. The map is
    // built from the copy inside the peer's state folder, the same files the peer serves.
    const auto folders =
        poolFoldersByHexKey(peer.stateDir() + "/geometrypool/" + build.pool + "/sourcemodels", cache.path());
    // A Python call that fails or prints nothing ends the test here, instead of as one unmatched
    // key per model later.
    ASSERT_FALSE(folders.empty());

    kx::kxVariant::kxVariantMapImpl map;
    map["buildid"] = kx::kxVariant(build.build);
    map["projectid"] = kx::kxVariant(build.project);
    map["geometrypoolid"] = kx::kxVariant(build.pool);
    zq::zqBuildProperties properties;
    properties.initFromMap(map);
    const zq::zqDMUInfo dmu(zq::zqDMUInfo::HttpBackend, kx::http::HttpUrl(peer.baseUrl() + "/directory"), "",
                            properties, "", cache.path(), build.rights, true);
    zqLoader::GeometricDataRetrieverSettings settings;
    // 1 GiB each for disk and memory. The disk budget has to hold the whole build, since an
    // eviction in the first pass would force a download in the second.
    settings.maxDiskSize = uint64_t(1) << 30;
    settings.maxMemorySize = uint64_t(1) << 30;
    const size_t count = keys->getCount();
    for (int pass = 0; pass < 2; ++pass) {
        // Each pass builds its own master, and the former one is destroyed at the end of its
        // iteration. The second pass therefore starts with nothing in memory and has to answer
        // from the files the first one left.
        GeometricDataRetrieverHttpImplementation master;
        ASSERT_TRUE(master.onNewDMU(keys, dmu, settings, true));
        std::vector<std::unique_ptr<GeometricDataRetrieverInterface>> slaves;
        // Declared after the slaves and so destroyed before them. A future from std::async waits
        // for its thread in its destructor, so even an early exit leaves no thread using a deleted
        // slave.
        std::vector<std::future<int>> failures;
        for (int s = 0; s < 4; ++s) {
            slaves.emplace_back(master.instanciateSlave());
            // The thread holds its slave itself: the vector moves its elements as it grows.
            GeometricDataRetrieverInterface* slave = slaves.back().get();
            // s and slave are captured by value because both change or end with the loop
            // iteration; the tables captured by reference are only read while the threads run.
            failures.push_back(std::async(std::launch::async, [&, s, slave]() {
                NoCancel cancel;
                GeometricDataRetrieverInterface::tBuffers buffers;
                int failed = 0;
                // The four threads take disjoint strides: s = 0 fetches 1, 5, 9 and s = 3 fetches
                // 4, 8, 12. Each id is requested once per pass, which the counters below rely on.
                for (size_t id = 1 + size_t(s); id < count; id += 4) {
                    kx::kxPointer<kx::kxSpatial> scene;
                    const int result =
                        slave->getGeometricData(int(id), buffers, &scene, zq::NormalFormatInvalid, cancel);
                    const kx::kxByteArrayLowFootprint& key = keys->getSourceModelIds()[id];
                    // Keys are matched through their hexadecimal form, so the retriever's own
                    // Base64 code plays no part in finding the expected file.
                    auto folder = folders.find(kx::hex::encode(key.constRawData(), key.size()));
                    std::vector<kx::kxTriMesh*> meshes;
                    kx::kxMeshUtils::GetMeshes(meshes, scene.get(), false);
                    if (result != 0 || folder == folders.end() ||
                        buffers.data != kxtest::readBytes(folder->second + "/sourcemodeldata.bin") ||
                        kx::DynamicCast<kx::kxNode>(scene.get()) == nullptr || meshes.empty()) {
                        ++failed;
                    }
                }
                return failed;
            }));
        }
        // get() waits for the thread, so after this loop no worker is running and the slaves can
        // be destroyed.
        for (auto& failed : failures) EXPECT_EQ(0, failed.get()) << "pass " << pass;
        slaves.clear();
        zqLoader::GeometricDataRetrieverStats stats;
        master.getCurrentStats(stats);
        // With 101 entries both passes expect 100: one download per model in the first, one disk
        // read per model in the second. A model fetched twice or served from the wrong place
        // changes the count.
        EXPECT_EQ(count - 1, pass == 0 ? stats.workerStats.networkCount : stats.workerStats.diskCount);
        EXPECT_EQ(count - 1, stats.diskSourceModelCount);
        EXPECT_TRUE(master.debugEnsureValidity());
    }
}

}  // namespace
