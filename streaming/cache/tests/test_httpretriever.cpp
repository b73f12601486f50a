// HTTP retriever against the directory double: download, memory and disk hits, a new run on the
// saved index, failures and their report, stopping slow transfers, a second master on the folder,
// answers too large to hold, compressed bombs and undecodable answers, trickling peers.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "CacheTestFolder.h"
#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/testsupport/ChildRun.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxTestPeer.h"
#include "skimwaveCore/tests/ZqszBombs.h"
#include "streaming/cache/GeometricDataRetrieverHttpImplementation.h"

namespace {

using zqLoader::GeometricDataRetrieverHttpImplementation;
using zqLoader::GeometricDataRetrieverInterface;
using Bytes = std::vector<uint8_t>;

const std::string kPool = "gp1";
const std::string kProject = "prj1";

// Keys of ids 1 to 3 and their URL-safe unpadded Base64 forms (worked out by hand).
struct Model {
    Bytes key;
    const char* base64;
    const char* hex;
};
const Model kModels[] = {{{0x0A, 0xFF}, "Cv8", "0aff"},
                         {{0xFB, 0xFF, 0xBF}, "-_-_", "fbffbf"},
                         {{0x00, 0x01, 0x02, 0x03, 0x04}, "AAECAwQ", "0001020304"}};

// A compressed scene object file of a node with one mesh of count triangles.
Bytes sceneBytes(int count) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    kx::kxPointer<kx::kxNode> root(new kx::kxNode());
    root->AttachChild(new kx::kxTriMesh(new kx::kxVertexBuffer(layout, 3 * count),
                                        new kx::kxIndexBuffer(3 * count, kx::kxIndexBuffer::IBT_32BIT)));
    std::vector<char> bytes;
    kx::kxIoDeviceByteContainer<std::vector<char>> device(bytes);
    zq::GeometryDriverHelper helper;
    EXPECT_TRUE(helper.saveData(device, kx::kxPointer<kx::kxObject>(root.get()), nullptr, true));
    return Bytes(bytes.begin(), bytes.end());
}

struct NoCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};

class HttpRetrieverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.isRunning()) << peer.startError();
        std::vector<kx::kxByteArrayLowFootprint> ids(1);
        for (int id = 1; id <= 3; ++id) {
            const Model& model = kModels[id - 1];
            ids.emplace_back(model.key.data(), static_cast<uint32_t>(model.key.size()));
            store(id, sceneBytes(id * 50));
        }
        keys = std::make_shared<zq::SourceModelInfoCache>(std::move(ids));
        cacheFolder = folder.path() + "/cache";
    }
    std::string poolFile(int id) const {
        return peer.stateDir() + "/geometrypool/" + kPool + "/sourcemodels/" + kModels[id - 1].base64 +
               "/sourcemodeldata.bin";
    }
    void store(int id, const Bytes& bytes) const {
        kx::kxDirUtils::MkpathUtf8(kx::kxDirUtils::ExtractFolder(poolFile(id)));
        ASSERT_TRUE(kxtest::writeBytes(poolFile(id), bytes));
    }
    std::string diskFile(int id) const {
        return cacheFolder + "/" + kProject + "/" + kModels[id - 1].hex + ".brreb";
    }
    zq::zqDMUInfo descriptor(const std::string& baseFolder, const std::string& url = std::string()) const {
        kx::kxVariant::kxVariantMapImpl map;
        map["buildid"] = kx::kxVariant("b1");
        map["projectid"] = kx::kxVariant(kProject);
        map["geometrypoolid"] = kx::kxVariant(kPool);
        map["normalformat"] = kx::kxVariant("float");
        zq::zqBuildProperties properties;
        properties.initFromMap(map);
        return zq::zqDMUInfo(zq::zqDMUInfo::HttpBackend,
                             kx::http::HttpUrl(url.empty() ? peer.baseUrl() + "/directory" : url), "",
                             properties, "", baseFolder, "rights", true);
    }
    std::unique_ptr<GeometricDataRetrieverHttpImplementation> master(bool persist = true,
                                                                     const std::string& base = "-") {
        auto retriever = std::make_unique<GeometricDataRetrieverHttpImplementation>();
        zqLoader::GeometricDataRetrieverSettings settings;
        settings.maxDiskSize = 1 << 20;
        settings.maxMemorySize = 1 << 20;
        EXPECT_TRUE(
            retriever->onNewDMU(keys, descriptor(base == "-" ? cacheFolder : base), settings, persist));
        return retriever;
    }
    // A retriever without cache on the double, for the pool id pool; null when it does not start.
    std::unique_ptr<GeometricDataRetrieverHttpImplementation> onPool(const std::string& pool) {
        kx::kxVariant::kxVariantMapImpl map;
        map["projectid"] = kx::kxVariant(kProject);
        map["geometrypoolid"] = kx::kxVariant(pool);
        zq::zqBuildProperties properties;
        properties.initFromMap(map);
        auto retriever = std::make_unique<GeometricDataRetrieverHttpImplementation>();
        if (!retriever->onNewDMU(
                keys,
                zq::zqDMUInfo(zq::zqDMUInfo::HttpBackend, kx::http::HttpUrl(peer.baseUrl() + "/directory"),
                              "", properties, "", "", "", false),
                zqLoader::GeometricDataRetrieverSettings(), false))
            retriever.reset();
        return retriever;
    }
    size_t sourceModelGets() const {
        size_t count = 0;
        for (const std::string& line : peer.requestLog()) {
            if (line.find("/sourcemodel/") != std::string::npos) ++count;
        }
        return count;
    }
    int fetch(GeometricDataRetrieverInterface& retriever, int id, Bytes* bytes = nullptr) {
        GeometricDataRetrieverInterface::tBuffers buffers;
        kx::kxPointer<kx::kxSpatial> spatial;
        const int result =
            retriever.getGeometricData(id, buffers, &spatial, zq::NormalFormatInvalid, noCancel);
        if (result == 0) {
            EXPECT_NE(nullptr, kx::DynamicCast<kx::kxNode>(spatial.get()));
        }
        if (bytes != nullptr) *bytes = buffers.data;
        return result;
    }
    zqLoader::GeometricDataRetrieverWorkerStats stats(GeometricDataRetrieverHttpImplementation& retriever) {
        zqLoader::GeometricDataRetrieverStats all;
        retriever.getCurrentStats(all);
        return all.workerStats;
    }

    kxtest::TestPeer peer{"directory/directory_double.py"};
    kxtest::TempFolder folder;
    std::string cacheFolder;
    std::shared_ptr<zq::SourceModelInfoCache> keys;
    NoCancel noCancel;
};

// The WARNING and CRITICAL lines other than the cache's note of a first run without index file.
std::vector<std::string> reports(const kxtest::LogCapture& log) {
    std::vector<std::string> lines;
    for (const std::string& line : log.lines()) {
        if (line.find("Fail to open (for load)") == std::string::npos) lines.push_back(line);
    }
    return lines;
}

bool sameFile(const std::string& a, const std::string& b) {
    return kxtest::shellOutput("cmp '" + a + "' '" + b + "' && echo same") == "same\n";
}

TEST_F(HttpRetrieverTest, DownloadThenMemoryThenDiskInANewRun) {
    {
        auto retriever = master();
        Bytes bytes;
        ASSERT_EQ(0, fetch(*retriever, 1, &bytes));
        EXPECT_EQ(kxtest::readBytes(poolFile(1)), bytes);
        EXPECT_TRUE(sameFile(diskFile(1), poolFile(1)));
        EXPECT_EQ(1u, stats(*retriever).networkCount);
        EXPECT_EQ(bytes.size(), stats(*retriever).networkBytes);
        ASSERT_EQ(0, fetch(*retriever, 1));
        EXPECT_EQ(1u, stats(*retriever).memoryCount);
        EXPECT_EQ(1u, sourceModelGets());
        EXPECT_TRUE(retriever->debugEnsureValidity());
        EXPECT_EQ(cacheFolder, retriever->getOutRepositoryUtf8());
    }
    // A new run on the saved index reads the disk copy.
    auto retriever = master();
    Bytes bytes;
    ASSERT_EQ(0, fetch(*retriever, 1, &bytes));
    EXPECT_EQ(kxtest::readBytes(poolFile(1)), bytes);
    const auto counters = stats(*retriever);
    EXPECT_EQ(1u, counters.diskCount);
    EXPECT_EQ(bytes.size(), counters.diskBytes);
    EXPECT_EQ(0u, counters.networkCount);
    EXPECT_EQ(1u, sourceModelGets());
    // The request was a GET of the pool's path with the key in URL-safe Base64.
    const std::vector<std::string> log = peer.requestLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_NE(std::string::npos, log[0].find("/directory/api/geometrypool/gp1/sourcemodel/Cv8"));
    EXPECT_NE(std::string::npos, log[0].find("\"accept-encoding\": [\"identity\"]"));
}

TEST_F(HttpRetrieverTest, SlavesShareTheCacheAndTheirCountersSurviveThem) {
    auto retriever = master();
    {
        std::unique_ptr<GeometricDataRetrieverInterface> slave(retriever->instanciateSlave());
        ASSERT_EQ(0, fetch(*slave, 2));
        ASSERT_EQ(0, fetch(*slave, 3));
        GeometricDataRetrieverHttpImplementation* typed =
            static_cast<GeometricDataRetrieverHttpImplementation*>(slave.get());
        zqLoader::GeometricDataRetrieverWorkerStats own;
        typed->aggregateUsageStatistics(own);
        EXPECT_EQ(0u, own.networkCount);  // a slave aggregates nothing
        EXPECT_EQ(2u, stats(*retriever).networkCount);
    }
    ASSERT_EQ(0, fetch(*retriever, 2));
    const auto counters = stats(*retriever);
    EXPECT_EQ(2u, counters.networkCount);
    EXPECT_EQ(1u, counters.memoryCount);
    zqLoader::GeometricDataRetrieverStats all;
    retriever->getCurrentStats(all);
    EXPECT_EQ(2u, all.diskSourceModelCount);
    EXPECT_EQ(2u, all.memorySourceModelCount);
    EXPECT_EQ(all.diskSourceModelBytes, all.currentDiskSize);
}

TEST_F(HttpRetrieverTest, WithoutCacheUseExistingCopiesButAddNothing) {
    auto retriever = master();
    GeometricDataRetrieverInterface::tBuffers buffers;
    ASSERT_EQ(0, retriever->getGeometricDataNoCache(1, buffers, nullptr, zq::NormalFormatInvalid, noCancel));
    EXPECT_EQ(kxtest::readBytes(poolFile(1)), buffers.data);
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(diskFile(1)));
    EXPECT_EQ(0u, retriever->getCurrentDiskSize());
    ASSERT_EQ(0, fetch(*retriever, 2));  // cached
    ASSERT_EQ(0, retriever->getGeometricDataNoCache(2, buffers, nullptr, zq::NormalFormatInvalid, noCancel));
    const auto counters = stats(*retriever);
    EXPECT_EQ(2u, counters.networkCount);
    EXPECT_EQ(1u, counters.memoryCount);
    EXPECT_EQ(2u, sourceModelGets());
    EXPECT_TRUE(kxtest::filesEndingIn(cacheFolder, ".tmp").empty());
    EXPECT_TRUE(retriever->debugEnsureValidity());
}

TEST_F(HttpRetrieverTest, UnknownIdsFetchNothing) {
    auto cached = master();
    auto uncached = master(false, "");
    EXPECT_EQ("", uncached->getOutRepositoryUtf8());
    for (int id : {0, -1, 4, 1000}) {
        EXPECT_EQ(2, fetch(*cached, id)) << id;
        EXPECT_EQ(2, fetch(*uncached, id)) << id;
    }
    GeometricDataRetrieverHttpImplementation unbound;
    EXPECT_EQ(2, fetch(unbound, 1));
    EXPECT_EQ(0u, sourceModelGets());
    // A pool id that is no path segment of its own is not requested.
    for (const char* pool : {"..", ".", ""}) {
        auto hostile = onPool(pool);
        ASSERT_TRUE(hostile);
        EXPECT_EQ(3, fetch(*hostile, 1)) << pool;
    }
    EXPECT_EQ(0u, peer.requestLog().size());
    EXPECT_EQ(0, fetch(*uncached, 1));
    EXPECT_EQ(0, fetch(*uncached, 1));
    EXPECT_EQ(2u, sourceModelGets());
}

TEST_F(HttpRetrieverTest, PoolIdWithASeparatorIsOneEncodedSegment) {
    auto retriever = onPool("a/b");
    ASSERT_TRUE(retriever);
    fetch(*retriever, 1);
    const std::vector<std::string> log = peer.requestLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_NE(std::string::npos, log[0].find("\"/directory/api/geometrypool/a%2Fb/sourcemodel/Cv8\""))
        << log[0];
}

TEST_F(HttpRetrieverTest, FailedDownloadsReportWithoutCredentials) {
    kxtest::LogCapture log;
    auto retriever = std::make_unique<GeometricDataRetrieverHttpImplementation>();
    zqLoader::GeometricDataRetrieverSettings settings;
    settings.maxDiskSize = settings.maxMemorySize = 1 << 20;
    const std::string url = "http://reader:s3cr3t-pw@127.0.0.1:" + std::to_string(peer.port()) + "/directory";
    ASSERT_TRUE(retriever->onNewDMU(keys, descriptor(cacheFolder, url), settings, false));
    kx::kxDirUtils::RemoveFileUtf8(poolFile(1));
    Bytes bytes;
    EXPECT_EQ(3, fetch(*retriever, 1, &bytes));
    EXPECT_TRUE(bytes.empty());
    ASSERT_EQ(1u, reports(log).size());
    const std::string report = reports(log)[0];
    EXPECT_EQ(
        0u, report.find("WARNING:Error while retrieving file 1\n\thttp return code :404\n\tresponse size :"));
    EXPECT_NE(std::string::npos,
              report.find("\n\t response :{\"error\":\"unknown source model\",\"status\":404}"))
        << report;
    EXPECT_EQ(std::string::npos, report.find("s3cr3t-pw")) << report;

    log.clear();
    peer.setFaults(R"([{"path": "sourcemodel", "status": 500, "times": 1}])");
    EXPECT_EQ(3, fetch(*retriever, 2));
    ASSERT_EQ(1u, reports(log).size());
    EXPECT_NE(std::string::npos, reports(log)[0].find("http return code :500"));
    EXPECT_EQ(std::string::npos, reports(log)[0].find("response :{"));
    EXPECT_EQ(0, fetch(*retriever, 2));  // the fault applied once

    log.clear();
    store(3, Bytes());
    EXPECT_EQ(3, fetch(*retriever, 3));
    EXPECT_TRUE(reports(log).empty());
    EXPECT_TRUE(kxtest::filesEndingIn(cacheFolder, ".tmp").empty());
    EXPECT_TRUE(retriever->debugEnsureValidity());
}

TEST_F(HttpRetrieverTest, ACorruptDiskCopyIsFetchedAgain) {
    master().reset();
    {
        auto retriever = master();
        ASSERT_EQ(0, fetch(*retriever, 2));
    }
    // Same length, other bytes: the read succeeds, the decoding does not.
    const size_t size = kxtest::readBytes(diskFile(2)).size();
    ASSERT_TRUE(kxtest::writeBytes(diskFile(2), Bytes(size, 0x5A)));
    auto retriever = master();
    ASSERT_EQ(0, fetch(*retriever, 2));
    const auto counters = stats(*retriever);
    EXPECT_EQ(1u, counters.diskCount);
    EXPECT_EQ(1u, counters.networkCount);
    EXPECT_TRUE(sameFile(diskFile(2), poolFile(2)));
    // A disk copy of the wrong length is not read at all.
    retriever.reset();
    ASSERT_TRUE(kxtest::writeBytes(diskFile(2), Bytes(3, 1)));
    retriever = master();
    ASSERT_EQ(0, fetch(*retriever, 2));
    EXPECT_EQ(0u, stats(*retriever).diskCount);
    EXPECT_TRUE(sameFile(diskFile(2), poolFile(2)));
    EXPECT_TRUE(retriever->debugEnsureValidity());
}

TEST_F(HttpRetrieverTest, ASecondMasterOnTheFolderRunsWithoutCache) {
    kxtest::LogCapture log;
    auto first = master();
    auto second = master();
    EXPECT_EQ("", second->getOutRepositoryUtf8());
    EXPECT_EQ(0u, second->getMaxDiskSize());
    ASSERT_EQ(0, fetch(*second, 1));
    ASSERT_EQ(0, fetch(*second, 1));
    EXPECT_EQ(2u, sourceModelGets());
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(diskFile(1)));
    EXPECT_TRUE(reports(log).empty());
    zqLoader::GeometricDataRetrieverStats all;
    second->getCurrentStats(all);
    EXPECT_EQ(0u, all.workerStats.networkCount);  // without a cache every field is 0
    second.reset();
    // Another process on the folder while the first master lives: it downloads, writing nothing.
    const kxtest::ChildRun child = kxtest::runInChild([this]() {
        auto other = master();
        const bool uncached = other->getOutRepositoryUtf8().empty();
        return uncached && fetch(*other, 2) == 0 && !kx::kxDirUtils::FileExistsUtf8(diskFile(2)) ? 0 : 1;
    });
    ASSERT_TRUE(child.ran);
    EXPECT_EQ(0, child.exitCode);
    EXPECT_EQ(3u, sourceModelGets());
    EXPECT_EQ(0, fetch(*first, 2));
    EXPECT_TRUE(kx::kxDirUtils::FileExistsUtf8(diskFile(2)));
}

TEST_F(HttpRetrieverTest, ALockFileLeftBehindIsTakenWithOneWarning) {
    kx::kxDirUtils::MkpathUtf8(cacheFolder);
    ASSERT_TRUE(kxtest::writeBytes(cacheFolder + "/cache.lock", Bytes{'1', '\n'}));
    kxtest::LogCapture log;
    auto retriever = master();
    ASSERT_EQ(1u, reports(log).size());
    EXPECT_EQ("WARNING:Lock file already exists, geometric cache could be corrupted", reports(log)[0]);
    EXPECT_EQ(cacheFolder, retriever->getOutRepositoryUtf8());
    retriever.reset();
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(cacheFolder + "/cache.lock"));
}

TEST_F(HttpRetrieverTest, AnswersTooLargeToHoldAreRefused) {
    kxtest::LogCapture log;
    auto retriever = master();
    // A Content-Length of 4 GiB: refused before anything is reserved.
    peer.setFaults(R"([{"path": "sourcemodel", "length": 4294967296}])");
    GeometricDataRetrieverInterface::tBuffers buffers;
    EXPECT_EQ(3, retriever->getGeometricData(1, buffers, nullptr, zq::NormalFormatInvalid, noCancel));
    EXPECT_LT(buffers.data.capacity(), 1u << 20);
    ASSERT_EQ(1u, reports(log).size());
    EXPECT_NE(std::string::npos, reports(log)[0].find("exceeds"));
    // A chunked body that grows past the maximum.
    retriever->setMaxSourceModelSize(100);
    peer.setFaults(R"([{"path": "sourcemodel", "chunk": 16}])");
    EXPECT_EQ(3, retriever->getGeometricData(2, buffers, nullptr, zq::NormalFormatInvalid, noCancel));
    EXPECT_TRUE(buffers.data.empty());
    peer.clearFaults();
    retriever->setMaxSourceModelSize(UINT64_MAX);
    EXPECT_EQ(0, retriever->getGeometricData(2, buffers, nullptr, zq::NormalFormatInvalid, noCancel));
    EXPECT_EQ(kxtest::readBytes(poolFile(2)), buffers.data);
    EXPECT_TRUE(retriever->debugEnsureValidity());
}

// Answers that do not decode, among them compressed forms that would inflate to 1 GiB (made with zlib
// itself), fail with result 4 and a WARNING naming the cause, and go into no cache: a second fetch
// downloads them again. Each runs in a child whose peak memory and time are checked.
TEST_F(HttpRetrieverTest, BombsAndUndecodableAnswersAreNeitherHeldNorCached) {
    constexpr uint64_t kMiB = uint64_t(1) << 20;
    const std::string bomb = kxtest::zqszFile(uint32_t(1) << 30, kxtest::zlibZeros(uint64_t(1) << 30, true));
    const std::string smaller = kxtest::zqszFile(uint32_t(16 * kMiB), kxtest::zlibZeros(16 * kMiB, true));
    struct Case {
        const char* name;
        std::string bytes;
        uint64_t maxSourceModelSize;
        bool withScene;
        std::string error;  // the end of the WARNING
    };
    const Case cases[] = {
        {"1 GiB declared", bomb, UINT64_MAX, true,
         "Fail to load data: compressed object of 1073741824 bytes, more than the limit of 268435456"},
        {"past a smaller maximum", smaller, 4 * kMiB, true,
         "Fail to load data: compressed object of 16777216 bytes, more than the limit of 4194304"},
        {"not a scene object", std::string(1000, 'Z'), UINT64_MAX, true,
         "Fail to load data: not a scene object file"},
        {"not a scene object, fetched without a scene", std::string(1000, 'Z'), UINT64_MAX, false,
         "Fail to load data: not a scene object file"},
    };
    for (const Case& c : cases) {
        store(1, Bytes(c.bytes.begin(), c.bytes.end()));
        peer.clearRequestLog();
        const kxtest::ChildRun run = kxtest::runInChild(
            [&] {
                kxtest::LogCapture log;
                auto retriever = master();
                retriever->setMaxSourceModelSize(c.maxSourceModelSize);
                for (int round = 0; round < 2; ++round) {
                    GeometricDataRetrieverInterface::tBuffers buffers;
                    kx::kxPointer<kx::kxSpatial> scene;
                    if (retriever->getGeometricData(1, buffers, c.withScene ? &scene : nullptr,
                                                    zq::NormalFormatInvalid, noCancel) != 4)
                        return 1;
                    if (scene) return 2;
                }
                const std::vector<std::string> lines = reports(log);
                const std::string expected = "WARNING:Error while decoding file 1 (" +
                                             std::to_string(c.bytes.size()) +
                                             " bytes, not cached): " + c.error;
                if (lines.size() != 2 || lines[0] != expected || lines[1] != expected) {
                    for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
                    return 3;
                }
                if (sourceModelGets() != 2) return 4;
                if (!kxtest::filesEndingIn(cacheFolder, ".brreb").empty()) return 5;
                if (!kxtest::filesEndingIn(cacheFolder, ".tmp").empty()) return 6;
                zqLoader::GeometricDataRetrieverStats all;
                retriever->getCurrentStats(all);
                if (all.memorySourceModelCount != 0 || all.diskSourceModelCount != 0) return 7;
                return retriever->debugEnsureValidity() ? 0 : 8;
            },
            60);
        ASSERT_TRUE(run.ran) << c.name;
        EXPECT_EQ(run.exitCode, 0) << c.name;
        EXPECT_LT(run.growthKb(), 48u * 1024) << c.name << ": peak " << run.peakKb << " KiB";
        EXPECT_LT(run.seconds, 20.0) << c.name;
    }
}

// A fetch's total time is a floor plus its size (announced or received) over a minimum rate: a peer
// trickling 11 B/s, above the low-speed limit of 10 B/s, and one that announces more than it sends
// end by it with result 3; with the defaults (240 s, 64 KiB/s) a slow peer within the floor is kept.
TEST_F(HttpRetrieverTest, TricklingPeersEndByTheirTotalTime) {
    const size_t bytes = kxtest::readBytes(poolFile(1)).size();
    const std::string size = std::to_string(bytes);
    struct Case {
        const char* name;
        std::string faults;
        int32_t floorSec;  // 0: the defaults
        int32_t minRate;
        int result;
        std::string error;  // the end of the WARNING; empty when it succeeds
        double minSeconds, maxSeconds;
    };
    const Case cases[] = {
        {"trickle", R"([{"path": "sourcemodel", "rate": 11}])", 1, 1 << 20, 3,
         " (the transfer passed its total time of 2 s for " + size + " bytes)", 1, 4},
        {"announces more than it sends", R"([{"path": "sourcemodel", "rate": 11, "length": 10000000}])", 1,
         8 << 20, 3, " (the transfer passed its total time of 3 s for 10000000 bytes)", 2, 5},
        {"full speed", "[]", 1, 1 << 20, 0, "", 0, 2},
        {"slow peer with the defaults",
         R"([{"path": "sourcemodel", "rate": )" + std::to_string(std::max<size_t>(11, bytes / 2)) + "}]", 0,
         0, 0, "", 1, 10},
    };
    EXPECT_EQ(GeometricDataRetrieverHttpImplementation::kDefaultFetchTimeFloorSec, 240);
    EXPECT_EQ(GeometricDataRetrieverHttpImplementation::kDefaultFetchMinBytesPerSec, 65536);
    for (const Case& c : cases) {
        peer.setFaults(c.faults);
        kxtest::LogCapture log;
        auto retriever = master(false, "");
        if (c.floorSec != 0) retriever->setFetchTimeLimit(c.floorSec, c.minRate);
        // Slaves take their master's limit.
        std::unique_ptr<GeometricDataRetrieverInterface> slave(retriever->instanciateSlave());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.result, fetch(*slave, 1)) << c.name;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(seconds, c.minSeconds) << c.name;
        EXPECT_LT(seconds, c.maxSeconds) << c.name;
        const std::vector<std::string> lines = reports(log);
        if (c.error.empty()) {
            EXPECT_TRUE(lines.empty()) << c.name << ": " << lines.front();
        } else {
            ASSERT_EQ(1u, lines.size()) << c.name;
            EXPECT_EQ(0u, lines[0].find("WARNING:Error while retrieving file 1\n")) << lines[0];
            EXPECT_EQ(lines[0].size() - c.error.size(), lines[0].rfind(c.error))
                << c.name << ": " << lines[0];
        }
    }
}

TEST_F(HttpRetrieverTest, StopRequestsEndsSlowTransfersOnThreeSlaves) {
    for (int id = 1; id <= 3; ++id) store(id, Bytes(100000, static_cast<uint8_t>(id)));
    peer.setFaults(R"([{"path": "sourcemodel", "rate": 2000}])");
    auto retriever = master();
    std::vector<std::unique_ptr<GeometricDataRetrieverInterface>> slaves;
    std::vector<std::future<int>> results;
    for (int id = 1; id <= 3; ++id) {
        slaves.emplace_back(retriever->instanciateSlave());
        GeometricDataRetrieverInterface* slave = slaves.back().get();
        results.push_back(std::async(std::launch::async, [this, slave, id]() {
            GeometricDataRetrieverInterface::tBuffers buffers;
            return slave->getGeometricData(id, buffers, nullptr, zq::NormalFormatInvalid, noCancel);
        }));
    }
    // Wait until all three transfers run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sourceModelGets() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto stopped = std::chrono::steady_clock::now();
    retriever->stopRequests();
    retriever->waitForRequestsFinished();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
    for (auto& result : results) {
        const int code = result.get();
        EXPECT_TRUE(code == 1 || code == 4) << code;
    }
    EXPECT_TRUE(kxtest::filesEndingIn(cacheFolder, ".brreb").empty());
    EXPECT_TRUE(kxtest::filesEndingIn(cacheFolder, ".tmp").empty());
    // An interrupt between requests has no effect on the next one.
    peer.clearFaults();
    store(1, sceneBytes(50));
    retriever->interrupt();
    GeometricDataRetrieverInterface::tBuffers buffers;
    EXPECT_EQ(0, slaves[0]->getGeometricData(1, buffers, nullptr, zq::NormalFormatInvalid, noCancel));
    EXPECT_EQ(kxtest::readBytes(poolFile(1)), buffers.data);
    slaves.clear();
    EXPECT_TRUE(retriever->debugEnsureValidity());
}

// TLS verification stays on: a self-signed peer is refused until the URL's policies name its
// certificate.
TEST(HttpRetrieverConnection, TlsPeersAreVerified) {
    kxtest::TempFolder folder;
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        folder.path() + "/key.pem' -out '" + folder.path() + "/cert.pem' 2>/dev/null";
    ASSERT_EQ(0, std::system(command.c_str())) << "openssl could not make a certificate";
    kxtest::TestPeer peer("directory/directory_double.py", {"--tls-cert", folder.path() + "/cert.pem",
                                                            "--tls-key", folder.path() + "/key.pem"});
    ASSERT_TRUE(peer.isRunning()) << peer.startError();
    const std::string model = peer.stateDir() + "/geometrypool/gp1/sourcemodels/Cv8/sourcemodeldata.bin";
    kx::kxDirUtils::MkpathUtf8(kx::kxDirUtils::ExtractFolder(model));
    ASSERT_TRUE(kxtest::writeBytes(model, Bytes{1, 2, 3}));
    std::vector<kx::kxByteArrayLowFootprint> ids(1);
    ids.emplace_back(kModels[0].key.data(), static_cast<uint32_t>(kModels[0].key.size()));
    const auto keys = std::make_shared<zq::SourceModelInfoCache>(std::move(ids));
    kx::kxVariant::kxVariantMapImpl map;
    map["projectid"] = kx::kxVariant(kProject);
    map["geometrypoolid"] = kx::kxVariant(kPool);
    zq::zqBuildProperties properties;
    properties.initFromMap(map);
    kx::http::HttpUrl url("https://127.0.0.1:" + std::to_string(peer.port()) + "/directory");
    NoCancel cancel;
    kxtest::LogCapture log;
    for (bool trusted : {false, true}) {
        if (trusted) url.editPolicies().caBundlePath = folder.path() + "/cert.pem";
        GeometricDataRetrieverHttpImplementation retriever;
        const zq::zqDMUInfo dmu(zq::zqDMUInfo::HttpBackend, url, "", properties, "", "", "", false);
        ASSERT_TRUE(retriever.onNewDMU(keys, dmu, zqLoader::GeometricDataRetrieverSettings(), false));
        GeometricDataRetrieverInterface::tBuffers buffers;
        EXPECT_EQ(trusted ? 0 : 3,
                  retriever.getGeometricData(1, buffers, nullptr, zq::NormalFormatInvalid, cancel));
        EXPECT_EQ(trusted ? Bytes({1, 2, 3}) : Bytes(), buffers.data);
    }
}

TEST(HttpRetrieverConnection, ContentFilesHoldExactlyTheBytes) {
    kxtest::TempFolder folder;
    const std::string path = folder.path() + "/c.bin";
    kxtest::LogCapture log;
    EXPECT_FALSE(GeometricDataRetrieverHttpImplementation::updateAndWriteContentUtf8("", Bytes()));
    EXPECT_TRUE(GeometricDataRetrieverHttpImplementation::updateAndWriteContentUtf8(path, Bytes(10, 1)));
    EXPECT_TRUE(GeometricDataRetrieverHttpImplementation::updateAndWriteContentUtf8(path, Bytes(4, 2)));
    EXPECT_EQ(Bytes(4, 2), kxtest::readBytes(path));
    Bytes buffer{9};
    EXPECT_FALSE(GeometricDataRetrieverHttpImplementation::readContentUtf8(path, 0, buffer));
    EXPECT_FALSE(GeometricDataRetrieverHttpImplementation::readContentUtf8(path, 5, buffer));
    EXPECT_FALSE(GeometricDataRetrieverHttpImplementation::readContentUtf8(path, 3, buffer));
    EXPECT_EQ(Bytes{9}, buffer);
    EXPECT_TRUE(GeometricDataRetrieverHttpImplementation::readContentUtf8(path, 4, buffer));
    EXPECT_EQ(Bytes(4, 2), buffer);
}

}  // namespace
