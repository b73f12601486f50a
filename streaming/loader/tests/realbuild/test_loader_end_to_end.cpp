// The loader end to end on the real build: the build's visiblers all visible, source models fetched
// from a local pool or the HTTP double, converted, uploaded to the GL context and installed in the
// geometry manager, checked against the build's geometric database. The engine hooks are
// single-stepped on the test's thread in the engine's order (retrieval, status, build, then per
// request update, worker step, main-thread step), and once run by the request engine's own threads.
// Bad build files (a visibler index past the list, a source model past the tables, a truncated
// dynamic low-definition file) are skipped with one line each.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gravik/kxJson2Variant.h"
#include "kxRealBuild.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxRendererInterface.h"
#include "kxSceneGraph/kxResourceController.h"
#include "kxSceneGraph/kxStamp.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxHex.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxTestPeer.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxGPURequests.h"
#include "skimwaveCore/zqDynamicLowDef.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "streaming/cache/GeometricDataRetrieverPoolImplementation.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/geometry/zqVisualStateUpdater.h"
#include "streaming/loader/zqLoaderRequest.h"
#include "streaming/loader/zqResourceRequestClient.h"
#include "streaming/loader/zqStatisticCollector.h"

namespace {

namespace fs = std::filesystem;
using zqLoader::Request;
using zqLoader::ResourceRequestClient;

// Drives a ResourceRequestClient through whole streaming rounds against a copied job cache. The
// fixture loads the database and visiblers, brings up the renderer, state table and geometry
// manager, and picks one instance per source model. A test then creates the client, hands it a
// build, publishes a visibility set, marks instances for forced loading and calls the round
// helper, which carries the table's state to the client and runs the requests to completion.
// Results are read back from the manager's lists, the client's working context and the captured
// log. The build has to be handed over before a round can emit loads.
struct CpuEngine : kx::kxEngineInterface {};

// Publishes one visibility set: every visibler of the list, found by the opaque test.
class AllVisible : public zqLoader::VisibilityProducer {
public:
    // Rebuilds the set from scratch on each call. extraIndex adds one entry after the regular
    // ones, and 0 means none, so index 0 can't be requested as the extra. With visiblerCount 10
    // and extraIndex 15 the set holds 0 to 9 and then 15, which is past the list. There is no lock
    // here, so the tests publish before they start engine threads.
    void publish(uint32_t visiblerCount, const kx::kxCamera& camera, uint32_t width, uint32_t height,
                 uint32_t extraIndex = 0) {
        set.items.clear();
        for (uint32_t v = 0; v < visiblerCount; ++v) set.items.push_back({v, zqLoader::VTF_OPAQUE});
        if (extraIndex != 0) set.items.push_back({extraIndex, zqLoader::VTF_OPAQUE});
        // Clone is given its destination through a base-class pointer, so the camera is copied
        // into the set and the caller's camera can change afterwards.
        kx::kxRttiInterface* target = &set.camera;
        camera.Clone(target);
        set.viewportWidth = width;
        set.viewportHeight = height;
        // Stamps only grow: the first set gets 1, the next 2. A new publish is therefore
        // distinguishable from the previous one even when its contents are the same.
        set.stamp = ++lastStamp;
        changed = true;
    }
    bool visibilityHasChanged() const override { return changed; }
    const zqLoader::Visibility& getVisibilityInfos() const override { return set; }
    void setVisibilityInfosConsumed() const override { changed = false; }

    zqLoader::Visibility set;
    kx::Stamp lastStamp = 0;
    // Mutable because the consumer clears it through a const method. It stays true from publish
    // until the set is reported consumed, so one publish is announced until somebody takes it.
    mutable bool changed = false;
};

// One request as the build emitted it, kept by value because the request itself is deleted once it
// has run. Equality lets whole sequences be compared in order.
struct Emitted {
    Request::Type type;
    int32_t id;
    bool operator==(const Emitted& other) const { return type == other.type && id == other.id; }
};
// Lets gtest print a readable pair when two sequences differ.
std::ostream& operator<<(std::ostream& out, const Emitted& e) {
    return out << "(" << e.type << ", " << e.id << ")";
}

// Lower-case hex of each pool folder's key -> its folder, decoded by Python.
std::map<std::string, std::string> poolFoldersByHexKey(const std::string& sourceModels,
                                                       const std::string& scratch) {
    // The folder names are URL-safe Base64 without padding, while the database holds raw key
    // bytes, so hex serves as the common spelling. The script restores the padding from the
    // length: a name of 22 characters gets (-22 % 4) = 2 signs, one of 43 gets 1, one of 24 gets
    // none.
    const std::string script = scratch + "/keys.py";
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before Python opens it.
    std::ofstream(script) << "import base64, os, sys\n"
                             "root = sys.argv[1]\n"
                             "for name in sorted(os.listdir(root)):\n"
                             "    key = base64.urlsafe_b64decode(name + '=' * (-len(name) % 4))\n"
                             "    print(key.hex(), os.path.join(root, name))\n";
    std::istringstream lines(
        kxtest::shellOutput(std::string(KX_PYTHON3) + " '" + script + "' '" + sourceModels + "'"));
    // Each output line is read as two words split at white space, so the pool's path and its
    // folder names must contain no spaces. No output gives an empty map.
    std::map<std::string, std::string> folders;
    std::string hex, folder;
    while (lines >> hex >> folder) folders[hex] = folder;
    return folders;
}

class LoaderEndToEnd : public ::testing::Test {
protected:
    // A failed ASSERT leaves this method early and gtest then skips the test body but still calls
    // TearDown, which is why TearDown copes with members that were never created.
    void SetUp() override {
        build = kxtest::realbuild::info();
        ASSERT_TRUE(build.loaded) << "the real-build fixture did not run";
        ASSERT_NE(kxtest::GLTestContext::get(), nullptr) << "no headless GL context";
        folder = mTmp.path();
        jobCache = folder + "/jobcache";
        // Tests work on their own copy of the job cache, because one of them writes and truncates
        // a file in it and the others must not see that.
        fs::copy(kxtest::realbuild::jobCacheFolder(), jobCache, fs::copy_options::recursive);
        ASSERT_TRUE(db.loadGeometricDbCache(jobCache)) << db.getLastError();
        std::string text, error;
        kx::kxVariant config;
        ASSERT_TRUE(kx::kxDirUtils::ReadFileUtf8(jobCache + "/confandstaticinfo.json", text, error));
        ASSERT_TRUE(kx::json::Json2Variant::LoadFromString(text, config, error)) << error;
        const kx::kxVariant* map = config.isMap() ? config.toMap()->findPath("buildproperties") : nullptr;
        ASSERT_TRUE(map != nullptr && map->isMap());
        // The map is copied so that the three ids can be replaced by the ones the build info
        // reports. makeLocalPool forms its folders from the same project and build ids, so the
        // properties and the paths agree.
        kx::kxVariant::kxVariantMapImpl values = *map->toMap();
        values["projectid"] = kx::kxVariant(build.project);
        values["geometrypoolid"] = kx::kxVariant(build.pool);
        values["buildid"] = kx::kxVariant(build.build);
        properties.initFromMap(values);
        ASSERT_TRUE(visiblers.loadVisiblersUtf8(jobCache + "/visiblers.bin", true, &error)) << error;
        visiblerCount = uint32_t(visiblers.getCurrentVisiblers()->size());
        ASSERT_GT(visiblerCount, 0u);

        kx::registerIndexBufferGPURequestBuilders();
        kx::registerVertexBufferGPURequestBuilders();
        renderer.reset(new kx::kxGLRenderer(&statistics));
        // The renderer is made the global hardware renderer before it is initialised and before
        // the geometry manager exists. TearDown has to clear that global pointer, since the object
        // belongs to this test alone.
        kx::kxRendererInterface::SetHardwareRenderer(renderer.get());
        renderer->initializeHardwareRenderer();
        // The table and the manager are sized from the database's largest ids, not from counts,
        // because both are addressed by id. Another build would need them sized again.
        table.initializeVisualStateTable(int(db.getMaxGeometryId()));
        updater = std::make_unique<zq::VisualStateUpdater>(table);
        manager = std::make_unique<zq::zqGeometryManager>(table, 0);
        ASSERT_TRUE(
            manager->allocateSourceModels(db.getMaxSourceModelId(), db.getMaxInstanceCountPerSourceModel()));
        chooseInstances();
        cameraOnTheWholeBuild();
    }
    // The order matters: the client holds a raw pointer to the manager, so it goes first, and the
    // manager, which holds the uploaded meshes, goes before the renderer is finalised. The global
    // renderer pointer is cleared last, while the renderer object still exists; the object itself
    // is destroyed with the members.
    void TearDown() override {
        client.reset();
        manager.reset();
        if (renderer) renderer->finalizeHardwareRenderer();
        kx::kxRendererInterface::SetHardwareRenderer(nullptr);
    }

    // The first instance of each source model, in source-model order.
    void chooseInstances() {
        for (zq::zqGeometricDbCache::SrcModelWithInstancesIterator it(db); it.isNext(); ++it) {
            if (!it.getInstances().empty()) {
                instanceOf[it.getSourceModelBuildId()] = it.getInstances().front();
                firstInstances.push_back(it.getInstances().front());
            }
        }
    }
    // Returns 0 for a geometry the database doesn't know. The helpers number source models from 1,
    // so 0 never appears among the drawable ones.
    uint32_t sourceModelOf(uint32_t geometryId) const {
        const auto* record = db.getGeometry(geometryId);
        return record != nullptr ? record->sourceModelBuildId : 0;
    }
    // A perspective camera that holds the box of every geometry.
    void cameraOnTheWholeBuild() {
        float lo[3], hi[3];
        db.getGeometryBounds(lo, hi);
        // Despite its name this is the longest side of the box, raised to at least 1 so that a
        // flat or tiny build still gets a usable near plane. For a box from (0, 0, 0) to (2, 3, 4)
        // it is 4: the eye stands at (1, 1.5, 14) looking down z, the box lies at depths 10 to 14,
        // and the near and far planes are at 0.04 and 40.
        float radius = 0.0f;
        for (int a = 0; a < 3; ++a) radius = std::max(radius, hi[a] - lo[a]);
        radius = std::max(radius, 1.0f);
        const Wm4::Vector3<float> centre((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2);
        camera.setFrame(centre + Wm4::Vector3<float>(0, 0, 3 * radius), Wm4::Vector3<float>(0, 0, -1),
                        Wm4::Vector3<float>(0, 1, 0));
        camera.setPerspective(90.0f, 1.0f, 0.01f * radius, 10 * radius);
    }

    // A local pool of the build's source models in the pool retriever's layout: the files under
    // <folder>/pool/sourcemodels/<project>/data, the build repository <folder>/pool/builds/<build>.
    std::string makeLocalPool() {
        const std::string scratch = folder + "/scratch";
        fs::create_directories(scratch);
        const auto folders = poolFoldersByHexKey(
            kxtest::realbuild::directoryState() + "/geometrypool/" + build.pool + "/sourcemodels", scratch);
        const std::string data = folder + "/pool/sourcemodels/" + build.project + "/data";
        // Ids start at 1 and may have gaps, so null and empty keys are passed over. A key with no
        // folder in the pool is left out as well, and its model then has no file in the local
        // pool.
        const auto keys = db.getSourceModelInfoCache();
        for (uint32_t id = 1; id < keys->getCount(); ++id) {
            const kx::kxByteArrayLowFootprint* key = keys->getSourceModelId(id);
            if (key == nullptr || key->isEmpty()) continue;
            const auto found = folders.find(kx::hex::encode(key->constRawData(), key->size()));
            if (found == folders.end()) continue;
            const std::string path =
                zqLoader::GeometricDataRetrieverPoolImplementation::SourceModelFilePath(data, *key);
            // SourceModelFilePath decides the place below the data folder, so its parent folders
            // are created as needed. Overwriting is allowed because a test may hand over a local
            // build twice, and the second call copies the same files again.
            fs::create_directories(fs::path(path).parent_path());
            fs::copy_file(found->second + "/sourcemodeldata.bin", path, fs::copy_options::overwrite_existing);
        }
        const std::string repository = folder + "/pool/builds/" + build.build;
        fs::create_directories(repository);
        return repository;
    }
    // Calling this also fills the pool on disk, so the files are in place before the client can
    // ask for them.
    zq::zqDMUInfo localDmu(const std::string& cacheFolder) {
        return zq::zqDMUInfo(zq::zqDMUInfo::LocalGeometryPool, kx::http::HttpUrl(), "", properties,
                             makeLocalPool(), cacheFolder, "", false);
    }
    // The local repository path is empty here, and the build's rights are passed along for the
    // HTTP backend.
    zq::zqDMUInfo httpDmu(const kxtest::TestPeer& peer, const std::string& cacheFolder) {
        return zq::zqDMUInfo(zq::zqDMUInfo::HttpBackend, kx::http::HttpUrl(peer.baseUrl() + "/directory"), "",
                             properties, "", cacheFolder, build.rights, false);
    }

    // Assigning the new client would build it before destroying the old one, so a test that
    // replaces its client resets it first. The collector is optional and must outlive the client's
    // use of it.
    void makeClient(zqLoader::ResourceRequestClientStatisticCollector* collector = nullptr) {
        client =
            std::make_unique<ResourceRequestClient>(manager.get(), &visiblers, &producer, collector, false);
        // Off by default so that rounds emit no dynamic geometry. A test that wants it must switch
        // it on between this call and handOver, because handOver already makes the client take the
        // build.
        client->setLoadDynamicLowDef(false);
        // The visiblers were loaded before the client registered its callback.
        client->onVisiblerUpdate();
    }
    // Gives the client a build together with its policy and limits, then makes one status call.
    // The default budget of 2^40 bytes is far above what a test build needs, so only a test that
    // passes or sets a smaller one meets the limit. Disk and memory caches get 2^30 bytes each.
    void handOver(const zq::zqDMUInfo& dmu, uint32_t policy, uint64_t budget = uint64_t(1) << 40,
                  float minProjectedSize = 0.5f) {
        zqLoader::GeometricDataRetrieverSettings settings;
        settings.maxDiskSize = uint64_t(1) << 30;
        settings.maxMemorySize = uint64_t(1) << 30;
        client->setDMU(dmu, settings, &db);
        client->setLoadingPolicy(policy);
        client->setLoadingParameters(uint64_t(1) << 40, budget, 0.0f, minProjectedSize, 0);
        // The engine's next status call takes the build.
        bool available = false, moving = false;
        // The two flags are only there because the call wants them; the call is made for its
        // effect on the client.
        client->schedulingthread_getClientStatus(available, moving);
    }
    // What the main thread does each frame: the table's changes, then the loader's copy of them.
    void copyStates() {
        // The table has to take in the updater's pending changes first, otherwise the client's
        // copy would lag one round behind the flags a test has just set.
        bool changed = false;
        table.updateTable(changed);
        client->getBWList().updateFromVisualState(table, 0xFF);
    }
    void forceLoad(const std::vector<uint32_t>& ids) {
        // Clearing first makes each call replace the forced set instead of adding to it, which is
        // how a test gets earlier models unloaded. The flags reach the client at the next
        // copyStates.
        updater->clearSkimwaveForceLoadFlagForAll();
        for (uint32_t id : ids) updater->setSkimwaveForceLoadFlag(int(id), true);
    }

    // One round in the engine's order; the requests built are drained one by one. Returns what the
    // build emitted.
    std::vector<Emitted> step() {
        // States are copied before the retrieval, so the build that follows sees the latest force
        // flags and the latest published set in the same round.
        copyStates();
        std::this_thread::sleep_for(std::chrono::milliseconds(210));  // the retrieval's throttle
        client->mainthread_retrieveData(&engine);
        bool available = false, moving = false;
        client->schedulingthread_getClientStatus(available, moving);
        std::vector<kx::kxRequestInterface*> built;
        client->schedulingthread_buildRequests(built);
        std::vector<Emitted> emitted;
        for (kx::kxRequestInterface* request : built) {
            auto* r = dynamic_cast<Request*>(request);
            // Type and id are noted before the request runs, as it is deleted at the end of this
            // loop pass.
            emitted.push_back({r->getType(), r->getId()});
            client->schedulingthread_updateRequest(r);
            r->execute(&worker);
            // mainthread_execute may need several calls and returns true once it is done. A
            // request that never finishes would hang the test here.
            while (!r->mainthread_execute()) {
            }
            // Passing through onFinished before the delete completes the request's life cycle. The
            // round owns the requests it was given, so nothing else frees them. Since each one is
            // finished before the next begins, an unload early in the list has taken effect before
            // the later loads run.
            r->onFinished(false);
            delete r;
        }
        return emitted;
    }
    // Turns the manager's list of records into ids by looking up each id's record in it. The
    // result is ascending and free of duplicates whatever the list's order, so it can be compared
    // directly with a vector from sorted().
    std::vector<uint32_t> drawable() const {
        std::vector<uint32_t> ids;
        const auto& models = manager->getDrawableSourceModelGeometries();
        for (uint32_t id = 1; id < manager->getSourceModelCount(); ++id) {
            const auto* record = manager->getSourceModel(int(id));
            if (std::find(models.begin(), models.end(), record) != models.end()) ids.push_back(id);
        }
        return ids;
    }
    // The same lookup on the manager's list of models that failed to load.
    std::vector<uint32_t> loadingErrors() const {
        std::vector<uint32_t> ids;
        const auto& models = manager->getLoadingErrorSourceModelGeometries();
        for (uint32_t id = 1; id < manager->getSourceModelCount(); ++id) {
            const auto* record = manager->getSourceModel(int(id));
            if (std::find(models.begin(), models.end(), record) != models.end()) ids.push_back(id);
        }
        return ids;
    }
    // Every drawable model holds the database's triangle count.
    void expectDatabaseTriangles() const {
        // A fatal ASSERT in here only leaves this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test too. With nothing drawable the loop checks
        // nothing, so tests compare the drawable ids separately.
        for (uint32_t id : drawable()) {
            const auto* record = manager->getSourceModel(int(id));
            ASSERT_TRUE(record->indexBuffer);
            EXPECT_EQ(uint32_t(record->indexBuffer->GetIndexQuantity()) / 3,
                      db.getSourceModel(id).indexCount / 3)
                << "source model " << id;
            EXPECT_EQ(uint32_t(record->vertexBuffer->GetVertexQuantity()), db.getSourceModel(id).vertexCount);
        }
    }
    // The stamp 0 is just a starting value, below the first published stamp of 1. The answer is
    // the flag the client fills in, and it stays false if the client leaves it alone.
    bool upToDate() const {
        zqLoader::RequestContentProcessedVisibilityInfo info{kx::Stamp(0)};
        bool current = false;
        client->getLastProcessedInfo(info, current);
        return current;
    }
    // Also drops duplicates, since several geometries can share one source model while the manager
    // lists that model once.
    static std::vector<uint32_t> sorted(std::vector<uint32_t> ids) {
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        return ids;
    }

    kxtest::realbuild::Info build;
    kxtest::TempFolder mTmp{"loadere2e"};
    std::string folder, jobCache;
    zq::zqGeometricDbCache db;
    zq::zqBuildProperties properties;
    zq::VisiblerManager visiblers;
    uint32_t visiblerCount = 0;
    kx::kxStatisticsCollector statistics;
    std::unique_ptr<kx::kxGLRenderer> renderer;
    // Declared before the table, which is constructed from it; members are built in declaration
    // order.
    CpuEngine engine;
    zq::zqVisualStateTable table{engine};
    std::unique_ptr<zq::VisualStateUpdater> updater;
    std::unique_ptr<zq::zqGeometryManager> manager;
    AllVisible producer;
    // Declared after the manager, the visiblers and the producer whose addresses it is given, so
    // even without TearDown it would be destroyed before them.
    std::unique_ptr<ResourceRequestClient> client;
    kx::kxRC_WorkingThreadContext worker{0};
    kx::kxCamera camera;
    std::map<uint32_t, uint32_t> instanceOf;  // source model -> its first instance
    std::vector<uint32_t> firstInstances;
};

TEST_F(LoaderEndToEnd, PolicyOneForceLoadsThenSwapsFromTheLocalPool) {
    ASSERT_GE(firstInstances.size(), 5u) << "the fixture build has too few source models";
    kxtest::LogCapture log;
    zqLoader::ResourceRequestClientStatisticCollector collector(folder);
    makeClient(&collector);
    // Monitoring starts before the build is handed over, so that the first round's requests are
    // counted.
    ASSERT_TRUE(collector.beginMonitoring("endtoend"));
    handOver(localDmu(jobCache), 1);
    producer.publish(visiblerCount, camera, 64, 64);
    const std::vector<uint32_t> first(firstInstances.begin(), firstInstances.begin() + 3);
    forceLoad(first);
    std::vector<Emitted> emitted = step();
    std::vector<uint32_t> firstModels;
    for (uint32_t g : first) firstModels.push_back(sourceModelOf(g));
    firstModels = sorted(firstModels);
    // The expected order is part of the check: initialisation first, one matrix batch, the loads
    // in ascending source-model order, and the processed visibility last, after the work it
    // reports on.
    std::vector<Emitted> expected = {{Request::LOADER_INITIALIZED, 0}, {Request::MATRIX_UPDATE_BATCH, 0}};
    for (uint32_t s : firstModels) expected.push_back({Request::LOAD, int32_t(s)});
    expected.push_back({Request::PROCESSED_VISIBILITY, 0});
    EXPECT_EQ(emitted, expected);
    EXPECT_EQ(drawable(), firstModels);
    EXPECT_TRUE(loadingErrors().empty());
    ASSERT_NO_FATAL_FAILURE(expectDatabaseTriangles());
    EXPECT_TRUE(upToDate());
    // Each forced instance is what the manager shows of its source model.
    for (uint32_t g : first) {
        // Exactly one instance is expected per model, so other instances of the same model must
        // stay hidden even though the visibility set contains the whole list.
        bool hasVertices = false;
        std::vector<int> ids;
        manager->debugGetSourceModelInfo(int(sourceModelOf(g)), hasVertices, ids);
        EXPECT_TRUE(hasVertices);
        EXPECT_EQ(ids, std::vector<int>{int(g)});
    }

    // Two others: the second build unloads the first three, one batch, then the two loads.
    const std::vector<uint32_t> second(firstInstances.begin() + 3, firstInstances.begin() + 5);
    // The flags alone don't announce a new visibility set. The publish that follows does, with the
    // same visiblers but a higher stamp.
    forceLoad(second);
    producer.publish(visiblerCount, camera, 64, 64);
    emitted = step();
    std::vector<uint32_t> secondModels;
    for (uint32_t g : second) secondModels.push_back(sourceModelOf(g));
    secondModels = sorted(secondModels);
    expected.clear();
    // Unloads are expected ahead of the batch and the loads. No LOADER_INITIALIZED appears this
    // time, because the build is unchanged.
    for (uint32_t s : firstModels) expected.push_back({Request::UNLOAD, int32_t(s)});
    expected.push_back({Request::MATRIX_UPDATE_BATCH, 0});
    for (uint32_t s : secondModels) expected.push_back({Request::LOAD, int32_t(s)});
    expected.push_back({Request::PROCESSED_VISIBILITY, 0});
    EXPECT_EQ(emitted, expected);
    EXPECT_EQ(drawable(), secondModels);
    ASSERT_NO_FATAL_FAILURE(expectDatabaseTriangles());
    EXPECT_TRUE(upToDate());

    // The statistics of both builds, byte for byte, and as Python's csv module reads them.
    ASSERT_TRUE(collector.endMonitoring());
    std::map<uint32_t, std::array<int, 3>> counts;
    // The columns are loads, unloads and matrix updates. Each of the two rounds emitted one matrix
    // batch, and those count under id 0. If the first round loaded models 1 to 3 and the second 4
    // and 5, the rows read 0;0;0;2, then 1;1;1;0 up to 3;1;1;0, then 4;1;0;0 and 5;1;0;0.
    counts[0][2] = 2;
    for (uint32_t s : firstModels) ++counts[s][0], ++counts[s][1];
    for (uint32_t s : secondModels) ++counts[s][0];
    const uint32_t largest = counts.rbegin()->first;
    std::string csv = "id;load;unload;matrix update\n", peer = "id,load,unload,matrix update\n";
    for (uint32_t id = 0; id <= largest; ++id) {
        // Ids between the counted ones still get a row of zeros. Testing with count first avoids
        // inserting entries into the map while it is being read.
        const auto c = counts.count(id) != 0 ? counts[id] : std::array<int, 3>{0, 0, 0};
        csv += std::to_string(id) + ";" + std::to_string(c[0]) + ";" + std::to_string(c[1]) + ";" +
               std::to_string(c[2]) + "\n";
        peer += std::to_string(id) + "," + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," +
                std::to_string(c[2]) + "\n";
    }
    std::string written, error;
    ASSERT_TRUE(kx::kxDirUtils::ReadFileUtf8(folder + "/endtoend.csv", written, error)) << error;
    EXPECT_EQ(written, csv);
    EXPECT_EQ(kxtest::shellOutput(std::string(KX_PYTHON3) + " '" + KX_STATS_CSV_PEER + "' '" + folder +
                                  "/endtoend.csv'"),
              peer);
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.rfind("CRITICAL", 0), std::string::npos) << line;
}

TEST_F(LoaderEndToEnd, PolicyZeroStaysWithinABudgetOfTwoSourceModels) {
    makeClient();
    // The build is first handed over with a huge budget, because the estimates can only be read
    // once the client has taken it. The real budget is set afterwards.
    handOver(localDmu(jobCache), 0, uint64_t(1) << 40, 0.001f);
    // The two largest estimates of the build make the budget.
    ASSERT_NE(client->getDataRetriever(true), nullptr);
    std::vector<uint64_t> estimates;
    for (const zq::SourceModelInfo& info : client->getWorkingContext().sourceModelInfos) {
        if (info.gpuBytes != 0) estimates.push_back(info.gpuBytes);
    }
    // With three or more non-zero estimates the two largest can't cover the whole build. Estimates
    // of 50, 30 and 20 give a budget of 80 against a total of 100, so the loader has to report
    // that it ran out.
    ASSERT_GE(estimates.size(), 3u);
    // Sorting through reverse iterators puts the largest first.
    std::sort(estimates.rbegin(), estimates.rend());
    const uint64_t budget = estimates[0] + estimates[1];
    client->setLoadingParameters(uint64_t(1) << 40, budget, 0.0f, 0.001f, 0);
    producer.publish(visiblerCount, camera, 64, 64);
    step();
    EXPECT_TRUE(client->isOutOfBudget());
    // Without this an empty result would satisfy the budget check below.
    EXPECT_FALSE(drawable().empty());
    uint64_t estimated = 0;
    // Sums the same estimates the budget was made from, not measured GPU memory, so both sides of
    // the comparison use one unit.
    for (uint32_t s : drawable()) estimated += client->getWorkingContext().sourceModelInfos[s].gpuBytes;
    EXPECT_LE(estimated, budget);
    EXPECT_TRUE(upToDate());
}

TEST_F(LoaderEndToEnd, TwoToOneViewportThresholds) {
    makeClient();
    handOver(localDmu(jobCache), 0);
    producer.publish(visiblerCount, camera, 200, 100);
    step();
    const auto& context = client->getWorkingContext();
    float frustum[6];
    camera.GetFrustum(frustum);
    // Horizontal extent over the width, vertical over the height.
    const double dx = double(frustum[1] - frustum[0]) / 200.0, dy = double(frustum[3] - frustum[2]) / 100.0;
    // Worked through with frustum extents of 2n both ways and frustum[4] equal to n: dx is 0.01n,
    // dy is 0.02n and the footprint is about 0.02236n. The near distance cancels, so a model of
    // size 2 gets a reach of 2 / (0.02236 * 0.5), about 178.9, and a squared threshold of about
    // 32000. Using the width for both directions would give a footprint of 0.0141n instead.
    const double footprint = std::sqrt(dx * dx + dy * dy);
    size_t checked = 0;
    for (uint32_t g = 1; g < context.geometryLoadInfos.size(); ++g) {
        const int32_t s = context.geometryLoadInfos[g].sourceModelIndex;
        // Geometries without a source model have no size to derive a threshold from.
        if (s <= 0) continue;
        const double size = context.sourceModelInfos[size_t(s)].size;
        // The 0.5 is handOver's default minimum projected size and must change with it. The stored
        // threshold is a squared distance, so reach is squared below, with a tolerance of one part
        // in a thousand.
        const double reach = std::max(size * frustum[4] / (footprint * 0.5), 0.0);
        EXPECT_NEAR(context.geometryLoadInfos[g].distanceThreshold, reach * reach, 1e-3 * reach * reach) << g;
        ++checked;
    }
    // Guards against a pass in which the loop skipped everything.
    EXPECT_GT(checked, 0u);
}

TEST_F(LoaderEndToEnd, HttpPoolAnswering500GivesLoadingErrorsTheOthersLoad) {
    kxtest::TestPeer peer("directory/directory_double.py");
    ASSERT_TRUE(peer.isRunning()) << peer.startError();
    // The double serves the build from this state folder, so it is filled before the client sends
    // its first request.
    ASSERT_TRUE(kxtest::realbuild::copyDirectoryState(peer.stateDir()));
    ASSERT_GE(firstInstances.size(), 3u);
    const std::vector<uint32_t> forced(firstInstances.begin(), firstInstances.begin() + 3);
    // The first forced model's key, as the double's path names it (URL-safe Base64 without padding).
    const uint32_t failing = sourceModelOf(forced.front());
    const kx::kxByteArrayLowFootprint* key = db.getSourceModelInfoCache()->getSourceModelId(failing);
    ASSERT_NE(key, nullptr);
    const std::string hex = kx::hex::encode(key->constRawData(), key->size());
    // Printed with an empty end, because a trailing newline would land inside the JSON path below
    // and the fault would no longer match.
    const std::string name =
        kxtest::shellOutput(std::string(KX_PYTHON3) +
                            " -c 'import base64,sys; print(base64.urlsafe_b64encode("
                            "bytes.fromhex(sys.argv[1])).decode().rstrip(\"=\"), end=\"\")' " +
                            hex);
    // The fault is set before the build is handed over, so the model's first fetch already meets
    // it.
    peer.setFaults("[{\"path\": \"sourcemodel/" + name + "\", \"status\": 500}]");
    makeClient();
    handOver(httpDmu(peer, folder + "/httpcache"), 1);
    producer.publish(visiblerCount, camera, 64, 64);
    forceLoad(forced);
    step();
    std::vector<uint32_t> others;
    for (uint32_t g : forced) {
        if (sourceModelOf(g) != failing) others.push_back(sourceModelOf(g));
    }
    EXPECT_EQ(loadingErrors(), std::vector<uint32_t>{failing});
    EXPECT_EQ(drawable(), sorted(others));
    ASSERT_NO_FATAL_FAILURE(expectDatabaseTriangles());
    // A failed model still counts as processed: the round completes and the visibility is current
    // although one model is in the error list.
    EXPECT_TRUE(upToDate());
}

TEST_F(LoaderEndToEnd, ASecondBuildStreams) {
    kxtest::TestPeer peer("directory/directory_double.py");
    ASSERT_TRUE(peer.isRunning()) << peer.startError();
    ASSERT_TRUE(kxtest::realbuild::copyDirectoryState(peer.stateDir()));
    ASSERT_GE(firstInstances.size(), 3u);
    makeClient();
    handOver(localDmu(jobCache), 1);
    producer.publish(visiblerCount, camera, 64, 64);
    forceLoad({firstInstances[0], firstInstances[1]});
    step();
    // Compares sizes through sorted() because the count should be that of distinct source models.
    // It proves the first build really streamed before it is replaced.
    ASSERT_EQ(drawable().size(),
              sorted({sourceModelOf(firstInstances[0]), sourceModelOf(firstInstances[1])}).size());
    // The same build again, now over HTTP: initialised afresh (the geometry manager bound to it
    // again, as the job renderer does per build), its requests stream.
    manager->clear();
    ASSERT_TRUE(
        manager->allocateSourceModels(db.getMaxSourceModelId(), db.getMaxInstanceCountPerSourceModel()));
    handOver(httpDmu(peer, folder + "/httpcache"), 1);
    forceLoad({firstInstances[2]});
    producer.publish(visiblerCount, camera, 64, 64);
    const std::vector<Emitted> emitted = step();
    ASSERT_FALSE(emitted.empty());
    // The extra parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(emitted.front(), (Emitted{Request::LOADER_INITIALIZED, 0}));
    EXPECT_NE(std::find(emitted.begin(), emitted.end(),
                        Emitted{Request::LOAD, int32_t(sourceModelOf(firstInstances[2]))}),
              emitted.end());
    // Allows up to three more rounds for the remaining model to settle. Each one publishes again,
    // since the previous round may have consumed the set. The loop stops as soon as the drawable
    // list is right, and the checks below decide the result.
    for (int round = 0; round < 3 && drawable() != std::vector<uint32_t>{sourceModelOf(firstInstances[2])};
         ++round) {
        producer.publish(visiblerCount, camera, 64, 64);
        step();
    }
    EXPECT_EQ(drawable(), std::vector<uint32_t>{sourceModelOf(firstInstances[2])});
    EXPECT_TRUE(upToDate());
}

TEST_F(LoaderEndToEnd, BadBuildFilesAreSkippedWithOneLineEach) {
    // Dynamic records: one past the source-model tables, one real; then a truncated file.
    std::vector<zq::DynamicLowDef::ClientConnexityData> records;
    zq::DynamicLowDef::Box box;
    box.extents[0] = box.extents[1] = box.extents[2] = 1.0f;
    // The two records differ in their last flag, which also selects the uploader checked below.
    // The out-of-range one is the only record with true, so skipping it must leave the true
    // uploader without geometry.
    records.emplace_back(box, int32_t(db.getMaxSourceModelId() + 40), 0, true);
    records.emplace_back(box, int32_t(sourceModelOf(firstInstances.front())), 0, false);
    std::string error;
    ASSERT_TRUE(zq::DynamicLowDef::FileStreaming::SaveDynamicLowDefUtf8(jobCache + "/ld_dynamic.bin", records,
                                                                        true, &error))
        << error;
    kxtest::LogCapture log;
    makeClient();
    // Has to come before handOver, and the records must already be on disk, because the file
    // belongs to the build that handOver makes the client take.
    client->setLoadDynamicLowDef(true);
    handOver(localDmu(jobCache), 1);
    // Comes after handOver, which sets the last of these parameters to 0 and would overwrite this
    // value.
    client->setLoadingParameters(uint64_t(1) << 40, uint64_t(1) << 40, 0.0f, 0.5f, 1000000);
    // Valid indices end at visiblerCount - 1, so the extra entry lies past the list and should
    // cost one log line and nothing else.
    producer.publish(visiblerCount, camera, 64, 64, visiblerCount + 5);
    forceLoad({firstInstances.front()});
    const std::vector<Emitted> emitted = step();
    EXPECT_NE(std::find(emitted.begin(), emitted.end(), Emitted{Request::DYNAMIC_GEOMETRY_UPDATE, 0}),
              emitted.end());
    EXPECT_EQ(drawable(), std::vector<uint32_t>{sourceModelOf(firstInstances.front())});
    // Holds the log by reference and counts when called, so after the log is cleared the same
    // helper sees only the later lines.
    auto linesWith = [&log](const std::string& text) {
        return std::count_if(log.lines().begin(), log.lines().end(), [&text](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    };
    EXPECT_EQ(linesWith("visibler index"), 1);
    EXPECT_EQ(linesWith("source model " + std::to_string(db.getMaxSourceModelId() + 40) + " is out of range"),
              1);
    // The dynamic model of the real record reached the manager: one box per instance of its source
    // model (the database's instance list), uploaded over the next frames.
    const kx::kxGeometry* boxes = manager->getDynamicLowDefUploader(false).getGeometry();
    ASSERT_NE(boxes, nullptr);
    size_t instances = 0;
    for (zq::zqGeometricDbCache::SrcModelWithInstancesIterator it(db); it.isNext(); ++it) {
        if (it.getSourceModelBuildId() == sourceModelOf(firstInstances.front()))
            instances = it.getInstances().size();
    }
    // A box is 12 triangles of 3 indices, so a source model with 3 instances gives 108 indices.
    EXPECT_EQ(size_t(boxes->getIBuffer()->GetIndexQuantity()), 36 * instances);
    EXPECT_EQ(manager->getDynamicLowDefUploader(true).getGeometry(), nullptr);

    // A truncated file: the build is not initialised, one line, nothing loads.
    std::string bytes;
    ASSERT_TRUE(kx::kxDirUtils::ReadFileUtf8(jobCache + "/ld_dynamic.bin", bytes, error));
    // Half the bytes are written back in binary mode, so no newline conversion alters them. The
    // temporary stream closes the file before the next client reads it.
    std::ofstream(jobCache + "/ld_dynamic.bin", std::ios::binary | std::ios::trunc)
        << bytes.substr(0, bytes.size() / 2);
    // Drops the lines of the first half, so the count below belongs to the truncated file alone.
    log.clear();
    client.reset();
    makeClient();
    client->setLoadDynamicLowDef(true);
    handOver(localDmu(jobCache), 1);
    producer.publish(visiblerCount, camera, 64, 64);
    step();
    EXPECT_EQ(linesWith("Error while loading dynamic lowdef data"), 1);
    EXPECT_FALSE(client->getWorkingContext().initialised);
}

TEST_F(LoaderEndToEnd, TheRequestEngineDrivesTheHooksOnItsThreads) {
    ASSERT_GE(firstInstances.size(), 3u);
    makeClient();
    handOver(localDmu(jobCache), 1);
    const std::vector<uint32_t> forced(firstInstances.begin(), firstInstances.begin() + 3);
    forceLoad(forced);
    producer.publish(visiblerCount, camera, 64, 64);
    kx::kxResourceController controller;
    // From here on the hooks run on the controller's threads, so forcing and publishing were done
    // above, before there was anyone to race with.
    ASSERT_TRUE(controller.startProcessing({client.get()}, 2));
    std::vector<uint32_t> expected;
    for (uint32_t g : forced) expected.push_back(sourceModelOf(g));
    expected = sorted(expected);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Three conditions have to hold together: the right models can be drawable while requests are
    // still pending or the visibility isn't yet reported as processed. The deadline keeps a
    // stalled loader from hanging the test; it then fails on the checks below.
    while (std::chrono::steady_clock::now() < deadline &&
           !(drawable() == expected && upToDate() && controller.getPendingRequestCount() == 0)) {
        // The test's thread plays the engine's main thread. It has to keep calling these two,
        // because requests need main-thread steps to finish and the workers can't do them.
        copyStates();
        controller.mainthread_update(&engine);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The threads are stopped before the results are checked, so the lists no longer change, and
    // before TearDown destroys the client the controller was given.
    controller.stopProcessing();
    EXPECT_EQ(drawable(), expected);
    EXPECT_TRUE(upToDate());
    ASSERT_NO_FATAL_FAILURE(expectDatabaseTriangles());
}

}  // namespace
