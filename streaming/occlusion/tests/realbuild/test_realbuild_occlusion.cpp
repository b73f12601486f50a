// The occlusion manager streaming the fixture build with the camera inside it: the pipeline G-buffer ->
// low- and high-definition fills -> occlusion results, opaque, ghost and download passes on the
// headless context, the loader client reading the manager's sets and loading over the directory
// double. Checked against the build's own files read by small Python readers (the visiblers file and
// the geometric database): the loader loads only source models of visiblers the manager reported
// visible, fewer than the build's total; every visibler whose box the test finds unoccluded by its
// own depth test of the read-back G-buffer depth is in the manager's set. Then the modes (validated
// 3, a camera move back to 1), the revalidation after new geometry and forced visibility.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../OcclusionStreaming.h"
#include "gravik/kxJson2Variant.h"
#include "kxRealBuild.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxTestPeer.h"
#include "skimwaveCore/zqVisiblerManager.h"
#include "streaming/cache/zqDMUInfo.h"
#include "streaming/geometry/zqVisualStateUpdater.h"
#include "streaming/loader/zqLowDefModelBuilder.h"
#include "streaming/passes/tests/StreamingPassFixture.h"

namespace {

namespace fs = std::filesystem;
constexpr int kSize = 256;

struct NeverCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};

// What the Python readers say of the build's files.
struct BuildFiles {
    std::vector<std::vector<float>> boxes;          // per visibler: minimum, maximum
    std::vector<std::vector<uint32_t>> geometries;  // per visibler
    std::map<uint32_t, uint32_t> sourceModelOf;     // geometry id -> source model
    std::set<uint32_t> sourceModels;                // those with instances

    std::set<uint32_t> sourceModelsOf(const std::set<uint32_t>& visiblers) const {
        std::set<uint32_t> out;
        for (uint32_t v : visiblers) {
            if (v >= geometries.size()) continue;
            for (uint32_t g : geometries[v]) {
                const auto found = sourceModelOf.find(g);
                if (found != sourceModelOf.end()) out.insert(found->second);
            }
        }
        return out;
    }
};

std::vector<uint32_t> IdList(const std::string& text) {
    std::vector<uint32_t> ids;
    std::stringstream in(text);
    std::string id;
    while (std::getline(in, id, ',')) {
        if (!id.empty()) ids.push_back(uint32_t(std::stoul(id)));
    }
    return ids;
}

bool ReadBuildFiles(const std::string& jobCache, BuildFiles& out) {
    std::istringstream visiblers(kxtest::shellOutput(std::string(KX_PYTHON3) + " '" + KX_VISIBLERS_PEER +
                                                     "' '" + jobCache + "/visiblers.bin'"));
    std::string tag, ids;
    uint32_t index = 0;
    std::vector<float> box(6);
    while (visiblers >> tag >> index >> box[0] >> box[1] >> box[2] >> box[3] >> box[4] >> box[5]) {
        std::getline(visiblers, ids);
        if (tag != "v" || index != out.boxes.size()) return false;
        out.boxes.push_back(box);
        out.geometries.push_back(IdList(ids.size() > 1 ? ids.substr(1) : ""));
    }
    std::istringstream models(
        kxtest::shellOutput(std::string(KX_PYTHON3) + " '" + KX_GEOMETRIC_DB_PEER + "' '" + jobCache + "'"));
    std::string line;
    while (std::getline(models, line)) {
        std::istringstream fields(line);
        std::string kind, bytes, triangles, size, instances;
        uint32_t model = 0;
        if (!(fields >> kind) || kind != "sm") continue;
        fields >> model >> bytes >> triangles >> size >> instances;
        out.sourceModels.insert(model);
        for (uint32_t g : IdList(instances)) out.sourceModelOf[g] = model;
    }
    return !out.boxes.empty() && !out.sourceModels.empty();
}

// The build's visiblers against the depth image (rows bottom-up, window depths 0 to 1), for those
// whose boxes lie wholly in front of the camera: unoccluded when, inside the box's screen rectangle
// shrunk by a pixel, some depth lies behind the box's nearest corner; occluded when the rectangle,
// grown by a pixel, lies in the picture and every depth in it is before that corner.
struct DepthTest {
    std::set<uint32_t> unoccluded, occluded;
};

DepthTest TestAgainstDepth(const BuildFiles& files, const kx::kxCamera& camera,
                           const std::vector<float>& depths, int size) {
    const Wm4::Matrix4<float>& m = camera.getViewProjectionMatrix();
    DepthTest out;
    for (uint32_t v = 0; v < files.boxes.size(); ++v) {
        const std::vector<float>& box = files.boxes[v];
        double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30, nearest = 1e30;
        bool inFront = true;
        for (int corner = 0; corner < 8 && inFront; ++corner) {
            const double p[4] = {box[(corner & 1) ? 3 : 0], box[(corner & 2) ? 4 : 1],
                                 box[(corner & 4) ? 5 : 2], 1.0};
            double clip[4] = {0, 0, 0, 0};
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) clip[j] += p[i] * double(m(i, j));
            if (clip[3] <= 1e-6 || clip[2] < -clip[3]) {
                inFront = false;
                continue;
            }
            const double x = (clip[0] / clip[3] * 0.5 + 0.5) * size,
                         y = (clip[1] / clip[3] * 0.5 + 0.5) * size;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            nearest = std::min(nearest, clip[2] / clip[3] * 0.5 + 0.5);
        }
        if (!inFront) continue;
        auto depth = [&](int x, int y) { return depths[size_t(y) * size_t(size) + size_t(x)]; };
        const int ix0 = std::max(0, int(std::ceil(x0)) + 1),
                  ix1 = std::min(size - 1, int(std::floor(x1)) - 1);
        const int iy0 = std::max(0, int(std::ceil(y0)) + 1),
                  iy1 = std::min(size - 1, int(std::floor(y1)) - 1);
        bool seen = false;
        for (int y = iy0; y <= iy1 && !seen; ++y) {
            for (int x = ix0; x <= ix1 && !seen; ++x) seen = depth(x, y) > nearest + 1e-4;
        }
        if (seen) out.unoccluded.insert(v);
        const int ox0 = int(std::floor(x0)) - 1, ox1 = int(std::ceil(x1)) + 1;
        const int oy0 = int(std::floor(y0)) - 1, oy1 = int(std::ceil(y1)) + 1;
        if (ox0 < 0 || oy0 < 0 || ox1 >= size || oy1 >= size) continue;
        bool hidden = true;
        for (int y = oy0; y <= oy1 && hidden; ++y) {
            for (int x = ox0; x <= ox1 && hidden; ++x) hidden = depth(x, y) < nearest - 1e-4;
        }
        if (hidden) out.occluded.insert(v);
    }
    return out;
}

std::set<uint32_t> Indexes(const zqLoader::Visibility& set) {
    std::set<uint32_t> out;
    for (const zqLoader::VisibilityInfo& item : set.items) out.insert(item.visiblerIndex);
    return out;
}

class RealBuildOcclusion : public zqtest::StreamingPassTest {
protected:
    void SetUp() override {
        zqtest::StreamingPassTest::SetUp();
        if (HasFatalFailure()) return;
        build = kxtest::realbuild::info();
        ASSERT_TRUE(build.loaded) << "the real-build fixture did not run";
        const std::string jobCache = kxtest::realbuild::jobCacheFolder();
        ASSERT_TRUE(ReadBuildFiles(jobCache, files)) << "the Python readers gave nothing";
        ASSERT_TRUE(db.loadGeometricDbCache(jobCache)) << db.getLastError();
        std::string text, error;
        kx::kxVariant config;
        ASSERT_TRUE(kx::kxDirUtils::ReadFileUtf8(jobCache + "/confandstaticinfo.json", text, error));
        ASSERT_TRUE(kx::json::Json2Variant::LoadFromString(text, config, error)) << error;
        const kx::kxVariant* map = config.isMap() ? config.toMap()->findPath("buildproperties") : nullptr;
        ASSERT_TRUE(map != nullptr && map->isMap());
        kx::kxVariant::kxVariantMapImpl values = *map->toMap();
        values["projectid"] = kx::kxVariant(build.project);
        values["geometrypoolid"] = kx::kxVariant(build.pool);
        values["buildid"] = kx::kxVariant(build.build);
        properties.initFromMap(values);

        peer.reset(new kxtest::TestPeer("directory/directory_double.py"));
        ASSERT_TRUE(peer->isRunning()) << peer->startError();
        ASSERT_TRUE(kxtest::realbuild::copyDirectoryState(peer->stateDir()));
        const zq::zqDMUInfo dmu(zq::zqDMUInfo::HttpBackend, kx::http::HttpUrl(peer->baseUrl() + "/directory"),
                                "", properties, "", peer->stateDir() + "/loadercache", build.rights, false);

        // The job renderer's order: table, geometry manager with the static low-definition model,
        // visiblers, then the loader client on the occlusion manager.
        table->initializeVisualStateTable(int(db.getMaxGeometryId()));
        zq::zqLowDefModelBuilder builder(db, properties);
        kx::kxPointer<kx::kxNode> lowDef;
        ASSERT_TRUE(
            builder.buildLowDefGemetricModelUtf8(jobCache + "/ld_static.bin", lowDef, 0, NeverCancel()))
            << builder.getLastError();
        ASSERT_TRUE(manager->setDMU(db, dmu, lowDef));
        // The validator's queries test the depth locked under the manager's name: the G-buffer's.
        occlusion.reset(new tq::OcclusionManager(true, "GBUFFER_DEPTH"));
        occlusion->setApplication(engine.get(), manager.get(), &visiblers);
        ASSERT_TRUE(visiblers.loadVisiblersUtf8(jobCache + "/visiblers.bin", true, &error)) << error;
        ASSERT_EQ(occlusion->getVisiblersCount(), files.boxes.size());
        occlusion->setOcclusionQueriesEnabled(true);
        occlusion->enableOQActiveWaitMode(true);
        client.reset(
            new zqLoader::ResourceRequestClient(manager.get(), &visiblers, occlusion.get(), nullptr, false));
        client->setLoadDynamicLowDef(false);
        client->onVisiblerUpdate();
        zqLoader::GeometricDataRetrieverSettings settings;
        settings.maxDiskSize = uint64_t(1) << 30;
        settings.maxMemorySize = uint64_t(1) << 28;
        client->setDMU(dmu, settings, &db);
        client->setLoadingPolicy(0);
        client->setLoadingParameters(uint64_t(1) << 40, uint64_t(1) << 40, 0.0f, 0.01f, 0);
        streaming.reset(
            new zqtest::OcclusionStreaming(*engine, *manager, *table, *occlusion, kSize, kSize, false));
        ASSERT_TRUE(zqtest::CameraInsideBuild(db, inside, 1.0f));
        float whole[6];
        ASSERT_TRUE(zqtest::BuildBox(db, whole));
        for (int a = 0; a < 3; ++a) {
            ASSERT_GT(inside.getLocation()[a], whole[a]);
            ASSERT_LT(inside.getLocation()[a], whole[3 + a]);
        }
        streaming->setCamera(inside);
    }
    void TearDown() override {
        streaming.reset();
        client.reset();
        occlusion.reset();
        zqtest::StreamingPassTest::TearDown();
        peer.reset();
    }

    bool settle(std::vector<int>* modes = nullptr) { return streaming->settle(*client, 60, modes); }
    bool upToDate() const {
        zqLoader::RequestContentProcessedVisibilityInfo info{kx::Stamp(0)};
        bool current = false;
        client->getLastProcessedInfo(info, current);
        return current;
    }
    std::set<uint32_t> drawable() const {
        std::set<uint32_t> ids;
        for (uint32_t id = 1; id < manager->getSourceModelCount(); ++id) {
            const zq::zqGeometryManager::SourceModelGeometry* record = manager->getSourceModel(int(id));
            if (record != nullptr &&
                record->status == zq::zqGeometryManager::SourceModelGeometry::ST_DRAWABLE)
                ids.insert(id);
        }
        return ids;
    }
    size_t jobQueries() const {
        size_t executed = 0, opaque = 0, ghost = 0;
        occlusion->getOcclusionQueryStats(false, executed, opaque, ghost);
        return executed;
    }

    kxtest::realbuild::Info build;
    BuildFiles files;
    zq::zqGeometricDbCache db;
    zq::zqBuildProperties properties;
    zq::VisiblerManager visiblers;
    std::unique_ptr<kxtest::TestPeer> peer;
    std::unique_ptr<tq::OcclusionManager> occlusion;
    std::unique_ptr<zqLoader::ResourceRequestClient> client;
    std::unique_ptr<zqtest::OcclusionStreaming> streaming;
    kx::kxCamera inside;
};

TEST_F(RealBuildOcclusion, LoadsOnlyUnoccludedVisiblersValidatesAndRevalidates) {
    kxtest::LogCapture log;
    std::vector<int> modes;
    ASSERT_TRUE(settle(&modes)) << "the streaming did not settle";
    ASSERT_GE(modes.size(), 2u);
    EXPECT_EQ(modes.front(), 1);
    EXPECT_EQ(modes.back(), 3);
    EXPECT_EQ(occlusion->getCurrentVisiblilitySource(), 3);

    // The set: what the manager validated, what the build's files say it stands for.
    const std::set<uint32_t> visible = Indexes(occlusion->getVisibilityInfos());
    const std::set<uint32_t> loaded = drawable();
    const std::set<uint32_t> allowed = files.sourceModelsOf(visible);
    ASSERT_FALSE(loaded.empty());
    for (uint32_t model : loaded) EXPECT_EQ(allowed.count(model), 1u) << "source model " << model;
    EXPECT_LT(loaded.size(), files.sourceModels.size());
    EXPECT_LT(visible.size(), files.boxes.size());
    const std::vector<float> depths = zqtest::ReadDepth(streaming->depth());
    ASSERT_EQ(depths.size(), size_t(kSize) * kSize);
    const DepthTest byDepth = TestAgainstDepth(files, inside, depths, kSize);
    EXPECT_FALSE(byDepth.unoccluded.empty());
    EXPECT_FALSE(byDepth.occluded.empty());
    for (uint32_t v : byDepth.unoccluded) EXPECT_EQ(visible.count(v), 1u) << "unoccluded visibler " << v;
    for (uint32_t v : byDepth.occluded) EXPECT_EQ(visible.count(v), 0u) << "occluded visibler " << v;
    RecordProperty("sourceModelsLoaded",
                   std::to_string(loaded.size()) + " of " + std::to_string(files.sourceModels.size()));
    RecordProperty("visiblers", std::to_string(visible.size()) + " visible, " +
                                    std::to_string(byDepth.unoccluded.size()) + " unoccluded and " +
                                    std::to_string(byDepth.occluded.size()) +
                                    " occluded by the depth test, of " + std::to_string(files.boxes.size()));

    // A camera move goes back to the automatic mode; the validation comes back after it.
    kx::kxCamera turned;
    turned.setFrame(inside.getLocation(), inside.getViewDirection() * -1.0f, inside.getUpVector());
    float frustum[6];
    inside.GetFrustum(frustum);
    turned.setFrustum(frustum, true);
    streaming->setCamera(turned);
    ASSERT_TRUE(streaming->frame());
    EXPECT_EQ(occlusion->getVisibilityMode(), 1);
    streaming->setCamera(inside);
    ASSERT_TRUE(settle());

    // New geometry reported by the geometry manager: the next frame records the set for
    // revalidation, the one after pushes it again (its job counters start over), the one after
    // that reads its queries. Without new geometry nothing is pushed.
    const size_t validated = jobQueries();
    ASSERT_GT(validated, 0u);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(streaming->frame());
    EXPECT_EQ(jobQueries(), validated);
    manager->setIncrementalHDRenderingAndResyncHideLowDefState(false);
    ASSERT_TRUE(streaming->frame());
    EXPECT_EQ(jobQueries(), validated);
    ASSERT_TRUE(streaming->frame());
    EXPECT_EQ(jobQueries(), 0u);
    ASSERT_TRUE(streaming->frame());
    EXPECT_GT(jobQueries(), 0u);
    EXPECT_EQ(occlusion->getVisibilityMode(), 3);
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.rfind("CRITICAL", 0), std::string::npos) << line;
}

TEST_F(RealBuildOcclusion, ForcedVisibilityLoadsOnlyTheForcedVisiblers) {
    ASSERT_GT(files.boxes.size(), 5u) << "the fixture build has too few visiblers";
    ASSERT_TRUE(settle());
    const std::set<uint32_t> before = drawable();
    occlusion->DEBUG_forceVisibility({5, 2});
    EXPECT_FALSE(occlusion->visibilityHasChanged());
    EXPECT_EQ(occlusion->getVisibilityMode(), 0);
    EXPECT_EQ(occlusion->getCurrentVisiblilitySource(), 0);
    std::vector<uint32_t> items;
    for (const zqLoader::VisibilityInfo& item : occlusion->getVisibilityInfos().items) {
        items.push_back(item.visiblerIndex);
        EXPECT_EQ(item.flags, 0u);
    }
    EXPECT_EQ(items, (std::vector<uint32_t>{5, 2}));
    // Frames keep the forced set; a state change makes the loader read it again.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(streaming->frame());
    EXPECT_EQ(occlusion->getVisibilityMode(), 0);
    const std::set<uint32_t> forced = files.sourceModelsOf({5, 2});
    int hidden = -1;
    for (uint32_t v = 0; v < files.boxes.size() && hidden < 0; ++v) {
        if (v == 5 || v == 2) continue;
        for (uint32_t g : files.geometries[v]) {
            if (forced.count(files.sourceModelOf[g]) == 0) hidden = int(g);
        }
    }
    ASSERT_GE(hidden, 0);
    zq::VisualStateUpdater updater(*table);
    updater.setVisibilityState({hidden}, 1, 0, 0);
    auto onlyForced = [&] {
        const std::set<uint32_t> now = drawable();
        return std::all_of(now.begin(), now.end(), [&](uint32_t model) { return forced.count(model) != 0; });
    };
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    while (!onlyForced() && Clock::now() - start < std::chrono::seconds(20)) {
        ASSERT_TRUE(streaming->frame());
        streaming->loaderStep(*client);
    }
    EXPECT_EQ(occlusion->getVisibilityMode(), 0);
    // What the manager's own set had loaded outside the forced visiblers is unloaded.
    EXPECT_TRUE(
        std::any_of(before.begin(), before.end(), [&](uint32_t model) { return forced.count(model) == 0; }));
    for (uint32_t model : drawable()) EXPECT_EQ(forced.count(model), 1u) << "source model " << model;
    EXPECT_FALSE(drawable().empty());
    occlusion->DEBUG_forceVisibility({});
    EXPECT_EQ(occlusion->getVisibilityMode(), 1);
    ASSERT_TRUE(settle());
}

}  // namespace
