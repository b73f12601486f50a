// The fixture build's first picture at factor 2 in 2 x 2 tiles through the streaming G-buffer
// passes (its source models loaded by the loader client from the directory double serving the
// fixture's directory state): the joined identifier image,
// tile borders dropped, against one pass at the full supersampled size, the ids checked against the
// build's own geometry ids and against its geometry boxes projected on the CPU, and the BRDF-lit
// picture against its golden image.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../StreamingPassFixture.h"
#include "../TiledScreenshot.h"
#include "gravik/kxJson2Variant.h"
#include "kxRealBuild.h"
#include "kxSceneGraph/kxResourceController.h"
#include "kxSystem/kxDirUtils.h"
#include "kxTestPeer.h"
#include "rendering/glcontext/testsupport/GoldenImage.h"
#include "streaming/cache/zqDMUInfo.h"
#include "streaming/loader/zqLoaderRequest.h"
#include "streaming/loader/zqResourceRequestClient.h"

namespace {

constexpr int kWidth = 520, kHeight = 520;

// A box's screen rectangle in pixels (rows bottom-up); inFront when every corner is before the eye.
struct Rect {
    double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
    bool inFront = true;
    bool contains(int x, int y, double slack) const {
        return x + 0.5 >= x0 - slack && x + 0.5 <= x1 + slack && y + 0.5 >= y0 - slack &&
               y + 0.5 <= y1 + slack;
    }
    bool meets(const Rect& o) const {
        return !o.inFront || !(x1 < o.x0 || o.x1 < x0 || y1 < o.y0 || o.y1 < y0);
    }
};

Rect Project(const kx::kxCamera& camera, const float* box, int width, int height) {
    const Wm4::Matrix4<float>& m = camera.getViewProjectionMatrix();
    Rect rect;
    for (int corner = 0; corner < 8; ++corner) {
        const double p[4] = {box[(corner & 1) ? 3 : 0], box[(corner & 2) ? 4 : 1], box[(corner & 4) ? 5 : 2],
                             1.0};
        double clip[4] = {0, 0, 0, 0};
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) clip[j] += p[i] * double(m(i, j));
        if (clip[3] <= 1e-6) {
            rect.inFront = false;
            continue;
        }
        const double x = (clip[0] / clip[3] * 0.5 + 0.5) * width,
                     y = (clip[1] / clip[3] * 0.5 + 0.5) * height;
        rect.x0 = std::min(rect.x0, x);
        rect.x1 = std::max(rect.x1, x);
        rect.y0 = std::min(rect.y0, y);
        rect.y1 = std::max(rect.y1, y);
    }
    if (!rect.inFront) rect = Rect{-1e30, -1e30, 1e30, 1e30, false};
    return rect;
}

int IdAt(const std::vector<unsigned char>& image, int width, int x, int y) {
    const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
    return image[i] + 256 * image[i + 1] + 65536 * image[i + 2];
}

class RealBuildScreenshot : public zqtest::StreamingPassTest {
protected:
    void SetUp() override {
        zqtest::StreamingPassTest::SetUp();
        if (HasFatalFailure()) return;
        build = kxtest::realbuild::info();
        ASSERT_TRUE(build.loaded) << "the real-build fixture did not run";
        ASSERT_TRUE(db.loadGeometricDbCache(kxtest::realbuild::jobCacheFolder())) << db.getLastError();
        kx::kxVariant config;
        std::string error, text;
        ASSERT_TRUE(kx::kxDirUtils::ReadFileUtf8(
            kxtest::realbuild::jobCacheFolder() + "/confandstaticinfo.json", text, error));
        ASSERT_TRUE(kx::json::Json2Variant::LoadFromString(text, config, error)) << error;
        const kx::kxVariant* map = config.isMap() ? config.toMap()->findPath("buildproperties") : nullptr;
        ASSERT_TRUE(map != nullptr && map->isMap());
        properties.initFromMap(*map->toMap());
        // Through the loader client: the fixture's directory state served by the directory double,
        // every source model wanted and every instance visible, the requests run in order here.
        peer.reset(new kxtest::TestPeer("directory/directory_double.py"));
        ASSERT_TRUE(peer->isRunning()) << peer->startError();
        ASSERT_TRUE(kxtest::realbuild::copyDirectoryState(peer->stateDir()));
        const zq::zqDMUInfo dmu(zq::zqDMUInfo::HttpBackend, kx::http::HttpUrl(peer->baseUrl() + "/directory"),
                                "", properties, "", peer->stateDir() + "/loadercache", build.rights, true);
        zqLoader::GeometricDataRetrieverSettings settings;
        settings.maxDiskSize = uint64_t(1) << 28;
        settings.maxMemorySize = uint64_t(1) << 26;
        table->initializeVisualStateTable(int(db.getMaxGeometryId()));
        manager->setBuildProperties(properties);
        ASSERT_TRUE(
            manager->allocateSourceModels(db.getMaxSourceModelId(), db.getMaxInstanceCountPerSourceModel()));
        client.reset(new zqLoader::ResourceRequestClient(manager.get(), nullptr, nullptr, nullptr, false));
        client->setLoadDynamicLowDef(false);
        client->setDMU(dmu, settings, &db);
        bool data = false, moving = false;
        client->schedulingthread_getClientStatus(data, moving);
        zqLoader::ResourceRequestClient_WorkingThreadContext& context = client->getWorkingContext();
        ASSERT_TRUE(context.initialised);
        for (zq::zqGeometricDbCache::SrcModelWithInstancesIterator it(db); it.isNext(); ++it) {
            context.wantedSourceModels[it.getSourceModelBuildId()] = 1;
            for (uint32_t geometry : it.getInstances()) {
                context.visibleGeometries[geometry] = 1;
                ++instances;
            }
        }
        std::vector<kx::kxRequestInterface*> requests;
        zqLoader::emitRequests(requests, *client, manager.get(), context.wantedSourceModels,
                               context.visibleGeometries, context.rankings, context.sourceModelInfos,
                               context.geometryLoadInfos, context.retriever, context.dbCache, 1,
                               context.normalFormat, context.geometryFormat, context.featureFormat);
        ASSERT_GT(requests.size(), 1u);
        kx::kxRC_WorkingThreadContext worker(0);
        for (kx::kxRequestInterface* request : requests) {
            request->execute(&worker);
            EXPECT_TRUE(request->mainthread_execute());
            delete request;
        }
        uint32_t loaded = 0, models = 0;
        for (zq::zqGeometricDbCache::SrcModelWithInstancesIterator it(db); it.isNext(); ++it) {
            ++models;
            const zq::zqGeometryManager::SourceModelGeometry* record =
                manager->getSourceModel(int(it.getSourceModelBuildId()));
            loaded +=
                record != nullptr && record->indexBuffer != nullptr && record->loadingError == 0 ? 1 : 0;
        }
        EXPECT_EQ(loaded, models) << "source models loaded";
        table->updateController(nullptr);
    }
    void TearDown() override {
        client.reset();
        zqtest::StreamingPassTest::TearDown();
        peer.reset();
    }

    kxtest::realbuild::Info build;
    zq::zqGeometricDbCache db;
    zq::zqBuildProperties properties;
    std::unique_ptr<kxtest::TestPeer> peer;
    std::unique_ptr<zqLoader::ResourceRequestClient> client;
    uint32_t instances = 0;
};

TEST_F(RealBuildScreenshot, TilesJoinIntoTheWholePictureAndTheLitImageMatchesItsGolden) {
    zqtest::TiledScreenshot screenshot(*engine, *manager, *table, kxtest::EnvironmentFolder(),
                                       KX_RENDERING_SHADER_CATALOG);
    kx::kxCamera camera;
    zqtest::FrameBuild(db, camera, float(kWidth) / kHeight);
    zqtest::ScreenshotImages tiled, whole;
    std::string error;
    ASSERT_TRUE(
        screenshot.render(camera, kWidth, kHeight, zq::zqScreenshotFrustumSplitter::SSAA_2X, tiled, error))
        << error;
    EXPECT_EQ(tiled.tiles, 4u);
    EXPECT_LE(tiled.framesMost, 2);
    ASSERT_TRUE(screenshot.renderWhole(camera, tiled.width, tiled.height, whole, error)) << error;
    ASSERT_EQ(whole.ids.size(), tiled.ids.size());

    // Every id is the background or a geometry of the build; most of the build is in the picture.
    std::set<int> seen;
    int differing = 0, offEdges = 0;
    for (int y = 0; y < tiled.height; ++y) {
        for (int x = 0; x < tiled.width; ++x) {
            const int a = IdAt(tiled.ids, tiled.width, x, y), b = IdAt(whole.ids, whole.width, x, y);
            seen.insert(a);
            if (a == b) continue;
            ++differing;
            // A difference lies where the whole picture changes id (a triangle edge on a silhouette).
            bool edge = false;
            for (int dy = -1; dy <= 1 && !edge; ++dy) {
                for (int dx = -1; dx <= 1 && !edge; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= whole.width || ny >= whole.height) continue;
                    edge = IdAt(whole.ids, whole.width, nx, ny) != b;
                }
            }
            offEdges += edge ? 0 : 1;
        }
    }
    const double share = double(differing) / (double(tiled.width) * tiled.height);
    EXPECT_LE(share, 0.001) << differing << " pixels differ";
    EXPECT_EQ(offEdges, 0);
    seen.erase(0);
    int outside = 0;
    for (int id : seen) outside += db.getGeometry(uint32_t(id)) == nullptr ? 1 : 0;
    EXPECT_EQ(outside, 0);

    // Against the boxes projected on the CPU: an id is only seen inside its box's rectangle, and an
    // instance whose rectangle is wholly in the picture, at least 3 x 3 pixels and meets no other
    // instance's rectangle (nothing can hide it) is seen.
    std::map<int, Rect> rects;
    for (uint32_t i = 0; i < db.getInstanceCount(); ++i) {
        const uint32_t geometry = db.getGeometryIdOfInstance(i);
        if (const float* box = db.getGeometryBox(geometry))
            rects[int(geometry)] = Project(camera, box, tiled.width, tiled.height);
    }
    int misplaced = 0;
    for (int y = 0; y < tiled.height; ++y) {
        for (int x = 0; x < tiled.width; ++x) {
            const int id = IdAt(tiled.ids, tiled.width, x, y);
            if (id == 0) continue;
            const auto found = rects.find(id);
            misplaced += found == rects.end() || !found->second.contains(x, y, 2.0) ? 1 : 0;
        }
    }
    EXPECT_EQ(misplaced, 0);
    int alone = 0, aloneSeen = 0;
    for (const auto& [id, rect] : rects) {
        if (!rect.inFront || rect.x0 < 0 || rect.y0 < 0 || rect.x1 >= tiled.width ||
            rect.y1 >= tiled.height || rect.x1 - rect.x0 < 3 || rect.y1 - rect.y0 < 3)
            continue;
        bool meets = false;
        for (const auto& [other, otherRect] : rects) meets = meets || (other != id && rect.meets(otherRect));
        if (meets) continue;
        ++alone;
        aloneSeen += seen.count(id) != 0 ? 1 : 0;
    }
    EXPECT_GT(alone, 0);
    EXPECT_EQ(aloneSeen, alone);

    // The lit picture, downscaled as the screenshot delivers it.
    const std::vector<unsigned char> lit = zqtest::Downscale(tiled.lit, tiled.width, tiled.height, 2);
    EXPECT_TRUE(kxtest::CompareWithGolden(std::string(ZQ_PASSES_GOLDEN) + "/realbuild_lit.png", lit, kWidth,
                                          kHeight));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
