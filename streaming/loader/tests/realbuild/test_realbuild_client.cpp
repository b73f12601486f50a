// The loader client on the real build: its build initialisation against the geometric database
// files read by a small Python reader, then LOADs of a few source models fetched over HTTP from the
// directory double serving the fixture's pool, installed with the database's index counts; the
// retriever and its cache folder across a format change and a second hand-over of the build.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gravik/kxJson2Variant.h"
#include "kxRealBuild.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxResourceController.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxTestPeer.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/loader/zqLoaderRequest.h"
#include "streaming/loader/zqResourceRequestClient.h"

namespace {

struct CpuEngine : kx::kxEngineInterface {};

struct Expected {
    uint32_t gpuBytes = 0;
    uint32_t triangles = 0;
    double size = 0;
    std::vector<uint32_t> instances;
};

// The Python reader's tables of the fixture's database (geometry format 2, no features), with its
// largest source-model and geometry ids when asked.
std::map<uint32_t, Expected> readExpectedTables(const std::string& dbFolder,
                                                uint32_t* maxSourceModel = nullptr,
                                                uint32_t* maxGeometry = nullptr) {
    std::istringstream lines(
        kxtest::shellOutput(std::string(KX_PYTHON3) + " '" + KX_LOADER_DB_PEER + "' '" + dbFolder + "'"));
    std::map<uint32_t, Expected> expected;
    for (std::string word; lines >> word;) {
        if (word == "max") {
            uint32_t sourceModel = 0, geometry = 0;
            lines >> sourceModel >> geometry;
            if (maxSourceModel) *maxSourceModel = sourceModel;
            if (maxGeometry) *maxGeometry = geometry;
        } else if (word == "sm") {
            uint32_t id = 0;
            std::string ids;
            Expected e;
            lines >> id >> e.gpuBytes >> e.triangles >> e.size >> ids;
            std::istringstream list(ids);
            for (std::string g; std::getline(list, g, ',');) e.instances.push_back(uint32_t(std::stoul(g)));
            expected[id] = e;
        }
    }
    return expected;
}

TEST(RealBuildClient, InitialisationFollowsTheDatabaseAndLoadsStreamOverHttp) {
    const kxtest::realbuild::Info build = kxtest::realbuild::info();
    ASSERT_TRUE(build.loaded) << "the real-build fixture did not run";
    const std::string dbFolder = kxtest::realbuild::jobCacheFolder();
    zq::zqGeometricDbCache db;
    ASSERT_TRUE(db.loadGeometricDbCache(dbFolder)) << db.getLastError();

    uint32_t maxSourceModel = 0, maxGeometry = 0;
    std::map<uint32_t, Expected> expected = readExpectedTables(dbFolder, &maxSourceModel, &maxGeometry);
    ASSERT_GT(expected.size(), 3u);

    kxtest::TestPeer peer("directory/directory_double.py");
    ASSERT_TRUE(peer.isRunning()) << peer.startError();
    ASSERT_TRUE(kxtest::realbuild::copyDirectoryState(peer.stateDir()));
    const std::string cache = peer.stateDir() + "/loadercache";
    // The build's own properties (its normal format among them), as the job receives them.
    kx::kxVariant config;
    std::string error, text;
    ASSERT_TRUE(kx::kxDirUtils::ReadFileUtf8(dbFolder + "/confandstaticinfo.json", text, error)) << error;
    ASSERT_TRUE(kx::json::Json2Variant::LoadFromString(text, config, error)) << error;
    ASSERT_TRUE(config.isMap());
    const kx::kxVariant* map = config.toMap()->findPath("buildproperties");
    ASSERT_TRUE(map != nullptr && map->isMap());
    zq::zqBuildProperties properties;
    properties.initFromMap(*map->toMap());
    const zq::zqDMUInfo dmu(zq::zqDMUInfo::HttpBackend, kx::http::HttpUrl(peer.baseUrl() + "/directory"), "",
                            properties, "", cache, build.rights, true);
    zqLoader::GeometricDataRetrieverSettings settings;
    settings.maxDiskSize = uint64_t(1) << 28;
    settings.maxMemorySize = uint64_t(1) << 26;

    CpuEngine engine;
    zq::zqVisualStateTable table(engine);
    zq::zqGeometryManager manager(table, 2);
    ASSERT_TRUE(
        manager.allocateSourceModels(db.getMaxSourceModelId(), db.getMaxInstanceCountPerSourceModel()));
    zqLoader::ResourceRequestClient client(&manager, nullptr, nullptr, nullptr, false);
    client.setLoadDynamicLowDef(false);
    client.setDMU(dmu, settings, &db);
    bool data = false, moving = false;
    client.schedulingthread_getClientStatus(data, moving);
    EXPECT_TRUE(data);
    zqLoader::ResourceRequestClient_WorkingThreadContext& context = client.getWorkingContext();
    ASSERT_TRUE(context.initialised);
    ASSERT_NE(context.retriever, nullptr);
    ASSERT_EQ(context.sourceModelInfos.size(), size_t(maxSourceModel) + 1);
    ASSERT_EQ(context.geometryLoadInfos.size(), size_t(maxGeometry) + 1);
    for (const auto& [id, e] : expected) {
        SCOPED_TRACE(id);
        const zq::SourceModelInfo& info = context.sourceModelInfos[id];
        EXPECT_EQ(info.gpuBytes, e.gpuBytes);
        EXPECT_EQ(info.triangleCount, e.triangles);
        EXPECT_NEAR(info.size, e.size, 1e-5 * std::max(1.0, e.size));
        EXPECT_EQ(info.instances, e.instances);
        for (uint32_t g : e.instances) EXPECT_EQ(context.geometryLoadInfos[g].sourceModelIndex, int32_t(id));
    }

    // The first instance of the first three source models: three LOADs over HTTP.
    std::vector<uint32_t> wanted;
    for (const auto& [id, e] : expected) {
        if (wanted.size() == 3) break;
        wanted.push_back(id);
        context.visibleGeometries[e.instances.front()] = 1;
        context.wantedSourceModels[id] = 1;
    }
    std::vector<kx::kxRequestInterface*> out;
    zqLoader::emitRequests(out, client, &manager, context.wantedSourceModels, context.visibleGeometries,
                           context.rankings, context.sourceModelInfos, context.geometryLoadInfos,
                           context.retriever, context.dbCache, 1, context.normalFormat, 2, 0);
    ASSERT_EQ(out.size(), 4u);  // the batch, three LOADs
    kx::kxRC_WorkingThreadContext worker(0);
    for (kx::kxRequestInterface* request : out) {
        request->execute(&worker);
        EXPECT_TRUE(request->mainthread_execute());
        delete request;
    }
    for (uint32_t id : wanted) {
        SCOPED_TRACE(id);
        const zq::zqGeometryManager::SourceModelGeometry* record = manager.getSourceModel(int(id));
        ASSERT_NE(record, nullptr);
        ASSERT_NE(record->indexBuffer, nullptr);
        EXPECT_EQ(uint32_t(record->indexBuffer->GetIndexQuantity()), 3 * expected[id].triangles);
        EXPECT_EQ(record->loadingError, 0);
    }
    zqLoader::GeometricDataRetrieverSettings read;
    zqLoader::GeometricDataRetrieverStats stats;
    client.getDataRetrieverSettingsUnsafe(read, stats);
    EXPECT_EQ(stats.workerStats.networkCount, 3u);
}

// The loader client over the directory double serving the fixture's pool, with a cache folder of
// its own, its geometry manager at format 0 as the renderer kernel makes it; the hooks are stepped
// by hand and the LOADs run on one worker context kept between them, as a loading thread keeps it.
class HttpLoaderClient : public ::testing::Test {
protected:
    void SetUp() override {
        const kxtest::realbuild::Info build = kxtest::realbuild::info();
        ASSERT_TRUE(build.loaded) << "the real-build fixture did not run";
        const std::string dbFolder = kxtest::realbuild::jobCacheFolder();
        ASSERT_TRUE(db.loadGeometricDbCache(dbFolder)) << db.getLastError();
        expected = readExpectedTables(dbFolder);
        ASSERT_GT(expected.size(), 2u);
        for (const auto& [id, e] : expected) {
            if (models.size() < 2) models.push_back(id);
        }
        ASSERT_TRUE(peer.isRunning()) << peer.startError();
        ASSERT_TRUE(kxtest::realbuild::copyDirectoryState(peer.stateDir()));
        cacheFolder = peer.stateDir() + "/loadercache";
        kx::kxVariant config;
        std::string error, text;
        ASSERT_TRUE(kx::kxDirUtils::ReadFileUtf8(dbFolder + "/confandstaticinfo.json", text, error)) << error;
        ASSERT_TRUE(kx::json::Json2Variant::LoadFromString(text, config, error)) << error;
        const kx::kxVariant* map = config.isMap() ? config.toMap()->findPath("buildproperties") : nullptr;
        ASSERT_TRUE(map != nullptr && map->isMap());
        zq::zqBuildProperties properties;
        properties.initFromMap(*map->toMap());
        dmu.reset(new zq::zqDMUInfo(zq::zqDMUInfo::HttpBackend,
                                    kx::http::HttpUrl(peer.baseUrl() + "/directory"), "", properties, "",
                                    cacheFolder, build.rights, true));
        settings.maxDiskSize = uint64_t(1) << 28;
        settings.maxMemorySize = uint64_t(1) << 26;
        ASSERT_TRUE(
            manager.allocateSourceModels(db.getMaxSourceModelId(), db.getMaxInstanceCountPerSourceModel()));
        client.setLoadDynamicLowDef(false);
    }

    void status() {
        bool data = false, moving = false;
        client.schedulingthread_getClientStatus(data, moving);
    }
    // LOADs of the chosen source models (their first instance shown), worker and main-thread steps.
    void loadModels() {
        zqLoader::ResourceRequestClient_WorkingThreadContext& context = client.getWorkingContext();
        for (uint32_t id : models) {
            context.visibleGeometries[expected[id].instances.front()] = 1;
            context.wantedSourceModels[id] = 1;
        }
        std::vector<kx::kxRequestInterface*> out;
        zqLoader::emitRequests(out, client, &manager, context.wantedSourceModels, context.visibleGeometries,
                               context.rankings, context.sourceModelInfos, context.geometryLoadInfos,
                               context.retriever, context.dbCache, 1, context.normalFormat,
                               context.geometryFormat, context.featureFormat);
        size_t loads = 0;
        for (kx::kxRequestInterface* request : out) {
            const auto* loader = dynamic_cast<zqLoader::Request*>(request);
            loads += loader != nullptr && loader->getType() == zqLoader::Request::LOAD ? 1 : 0;
            request->execute(&worker);
            EXPECT_TRUE(request->mainthread_execute());
            delete request;
        }
        EXPECT_EQ(loads, models.size());
    }
    size_t sourceModelGets() const {
        size_t count = 0;
        for (const std::string& line : peer.requestLog())
            count += line.find("/sourcemodel/") != std::string::npos ? 1 : 0;
        return count;
    }
    zqLoader::GeometricDataRetrieverStats stats() const {
        zqLoader::GeometricDataRetrieverSettings read;
        zqLoader::GeometricDataRetrieverStats current;
        client.getDataRetrieverSettingsUnsafe(read, current);
        return current;
    }
    // Whether some open file description holds the folder's lock, asked of the kernel directly.
    bool cacheLockHeld() const {
        const int fd = ::open((cacheFolder + "/cache.lock").c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return held;
    }

    std::map<uint32_t, Expected> expected;
    std::vector<uint32_t> models;  // the first two source models with instances
    zq::zqGeometricDbCache db;
    kxtest::TestPeer peer{"directory/directory_double.py"};
    std::string cacheFolder;
    std::unique_ptr<zq::zqDMUInfo> dmu;
    zqLoader::GeometricDataRetrieverSettings settings;
    CpuEngine engine;
    zq::zqVisualStateTable table{engine};
    zq::zqGeometryManager manager{table, 0};
    zqLoader::ResourceRequestClient client{&manager, nullptr, nullptr, nullptr, false};
    kx::kxRC_WorkingThreadContext worker{0};
};

// The host sets the geometry and feature formats after the first initialisation read them (a shot
// after an engine update): each change initialises the tables again with it, and the build's
// retriever goes on with its caches, so that the statistics count every fetch and a source model
// fetched before the change comes from memory after it.
TEST_F(HttpLoaderClient, AFormatChangeKeepsTheRetrieverWithItsCaches) {
    client.setDMU(*dmu, settings, &db);
    status();
    zqLoader::ResourceRequestClient_WorkingThreadContext& context = client.getWorkingContext();
    ASSERT_TRUE(context.initialised);
    ASSERT_EQ(context.geometryFormat, 0u);
    const zqLoader::GeometricDataRetrieverInterface* bound = context.retriever.get();
    ASSERT_NE(bound, nullptr);
    EXPECT_TRUE(cacheLockHeld());
    loadModels();
    ASSERT_EQ(sourceModelGets(), models.size());

    manager.setGeometryFormat(2);
    status();
    EXPECT_EQ(context.geometryFormat, 2u);
    EXPECT_EQ(context.retriever.get(), bound);
    for (const auto& [id, e] : expected) EXPECT_EQ(context.sourceModelInfos[id].gpuBytes, e.gpuBytes) << id;
    zqLoader::GeometricDataRetrieverStats read = stats();
    EXPECT_EQ(read.workerStats.networkCount, models.size());
    EXPECT_EQ(read.memorySourceModelCount, models.size());

    // Feature edges: two bytes for each of the 23 channels and 8 more per index.
    manager.setFeatureFormat(1);
    status();
    EXPECT_EQ(context.featureFormat, 1u);
    EXPECT_EQ(context.retriever.get(), bound);
    for (const auto& [id, e] : expected)
        EXPECT_EQ(context.sourceModelInfos[id].gpuBytes, e.gpuBytes + (23 * 2 + 8) * 3 * e.triangles) << id;

    loadModels();
    EXPECT_EQ(sourceModelGets(), models.size()) << "served from the memory cache";
    read = stats();
    EXPECT_EQ(read.workerStats.networkCount, models.size());
    EXPECT_EQ(read.workerStats.memoryCount, models.size());
    EXPECT_TRUE(cacheLockHeld());
}

// A build handed over again replaces the retriever: the client lets the former one go before the
// new one takes the cache folder's lock, so the new one keeps what it fetches in memory and on disk.
TEST_F(HttpLoaderClient, ABuildHandedOverAgainBindsItsCacheFolder) {
    client.setDMU(*dmu, settings, &db);
    status();
    zqLoader::ResourceRequestClient_WorkingThreadContext& context = client.getWorkingContext();
    ASSERT_TRUE(context.initialised);
    const std::weak_ptr<zqLoader::GeometricDataRetrieverInterface> first = context.retriever;
    client.setDMU(*dmu, settings, &db);
    status();
    ASSERT_TRUE(context.initialised);
    EXPECT_TRUE(first.expired());
    ASSERT_NE(context.retriever, nullptr);
    EXPECT_TRUE(cacheLockHeld());
    loadModels();
    EXPECT_EQ(sourceModelGets(), models.size());
    const zqLoader::GeometricDataRetrieverStats read = stats();
    EXPECT_EQ(read.workerStats.networkCount, models.size());
    EXPECT_EQ(read.memorySourceModelCount, models.size());
    EXPECT_EQ(read.diskSourceModelCount, models.size());
}

// The job cache holds the static files as the data session serves them: "ld_dynamic.bin" is the
// build's brotli stream. The build initialisation reads it as such; its record count comes from the
// brotli tool's output (8 header bytes, 69 bytes a record).
TEST(RealBuildClient, DynamicLowDefOfTheJobCacheLoads) {
    const kxtest::realbuild::Info build = kxtest::realbuild::info();
    ASSERT_TRUE(build.loaded) << "the real-build fixture did not run";
    // A copy of the job cache: the initialisation may write beside the files it reads.
    const kxtest::TempFolder tmp("kx-ldcache");
    const std::string& dbFolder = tmp.path();
    ASSERT_EQ(
        std::system(("cp -a '" + kxtest::realbuild::jobCacheFolder() + "/.' '" + dbFolder + "'").c_str()), 0);
    zq::zqGeometricDbCache db;
    ASSERT_TRUE(db.loadGeometricDbCache(dbFolder)) << db.getLastError();
    const std::string plainSize =
        kxtest::shellOutput("brotli -d -c '" + dbFolder + "/ld_dynamic.bin' | wc -c");
    const size_t bytes = size_t(std::stoul(plainSize));
    ASSERT_GT(bytes, 8u);
    ASSERT_EQ((bytes - 8) % 69, 0u);

    kx::kxVariant config;
    std::string error, text;
    ASSERT_TRUE(kx::kxDirUtils::ReadFileUtf8(dbFolder + "/confandstaticinfo.json", text, error)) << error;
    ASSERT_TRUE(kx::json::Json2Variant::LoadFromString(text, config, error)) << error;
    const kx::kxVariant* map = config.toMap()->findPath("buildproperties");
    ASSERT_TRUE(map != nullptr && map->isMap());
    zq::zqBuildProperties properties;
    properties.initFromMap(*map->toMap());
    const zq::zqDMUInfo dmu(zq::zqDMUInfo::LocalGeometryPool, kx::http::HttpUrl(), "", properties, "",
                            dbFolder, "", false);
    CpuEngine engine;
    zq::zqVisualStateTable table(engine);
    zq::zqGeometryManager manager(table, 2);
    ASSERT_TRUE(
        manager.allocateSourceModels(db.getMaxSourceModelId(), db.getMaxInstanceCountPerSourceModel()));
    zqLoader::ResourceRequestClient client(&manager, nullptr, nullptr, nullptr, false);
    client.setLoadDynamicLowDef(true);
    client.setDMU(dmu, zqLoader::GeometricDataRetrieverSettings(), &db);
    bool data = false, moving = false;
    client.schedulingthread_getClientStatus(data, moving);
    zqLoader::ResourceRequestClient_WorkingThreadContext& context = client.getWorkingContext();
    ASSERT_TRUE(context.initialised);
    EXPECT_EQ(context.dynamicLowDefRecords.size(), (bytes - 8) / 69);
}

}  // namespace
