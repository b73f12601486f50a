// The renderer kernel on generated builds (kxScaledBuild.h: the scaled fixture project built by the
// tool, its geometry served by the directory double), each source model a double cone of unit height
// whose equator, a ring of radius 0.5, lies in the plane z = 0.5, the models 2 apart on a grid seen
// from above:
//   - a build three times the screenshot's smallest GPU budget, shot with the least job memory limit
//     (named by the refusal of a smaller one) and with one
//     that holds it all: the identifier images equal, the colours within rounding, the GPU geometry
//     never past the small budget and one source model, the budget lines and the tile traces
//     logged, the final buffers spilling into the given swap folder; every identifier where the
//     equators' projection, reckoned here on the CPU, says it must be;
//   - its corner cones seen from above at a slant: the lit colours, pixel by pixel inside each cone,
//     as light_peer.py reckons them from the source models' own triangles and normals, each cone's
//     shade varying with its normal;
//   - a build of one source model larger than that budget: the shot fails naming the job's memory
//     limit, and the next shot, with a larger limit, renders.
//   - a limit below the least: refused, naming the least, which is taken.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KernelSession.h"
#include "jobrenderer/kernel/ScreenshotTileContext.h"
#include "kxLightPeer.h"
#include "kxScaledBuild.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxTestPeer.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/loader/zqResourceRequestClient.h"
#include "streaming/passes/zqScreenshotStateBuffer.h"

namespace {

// The shots' background: the checker ground plane (the colour unused), opaque.
const Wm4::ColorRGBA kChecker(1.0f, 1.0f, 1.0f, 1.0f);

// The generated build of that shape, made once for every test process that asks for it.
const kxtest::ScaledBuild& generatedBuild(const std::string& name, uint32_t models, uint64_t triangles,
                                          uint32_t columns, std::string& error) {
    static std::map<std::string, kxtest::ScaledBuild> builds;
    auto found = builds.find(name);
    if (found != builds.end()) return found->second;
    buildtest::ScaledProject shape;
    shape.models = models;
    shape.copies = 1;
    shape.triangles = triangles;
    shape.groupColumns = columns;
    kxtest::ScaledBuild& build = builds[name];
    if (!kxtest::makeScaledBuild(shape, 20000, kxtest::scaledBuildFolder(name), build, error))
        build.jobCache.clear();
    return build;
}

// Samples the geometry manager's GPU bytes at every cancellation check of a shot (each step and each
// wait of a step), and the swap files open in the swap folder.
class Sampling : public kx::kxProgressNotifierBase {
public:
    Sampling(tq::solvers::tqRendererKernel& kernel, const std::string& swapFolder)
        : mKernel(kernel), mSwap(swapFolder) {}
    bool shouldCancel() const override {
        if (const zq::zqGeometryManager* geometry = mKernel.getGeometryManager())
            peak = std::max(peak, geometry->getSourceModelMemoryConsumption());
        // The swap files are unlinked once open: the process's descriptors name them.
        std::error_code ec;
        if (!mSwap.empty())
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
                const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
                if (!ec && target.rfind(mSwap + "/swap", 0) == 0) swapFiles.insert(target);
            }
        return kx::kxProgressNotifierBase::shouldCancel();
    }
    mutable uint64_t peak = 0;
    mutable std::set<std::filesystem::path> swapFiles;

private:
    tq::solvers::tqRendererKernel& mKernel;
    std::string mSwap;
};

class KernelGenerated : public ::testing::Test {
protected:
    void open(const kxtest::ScaledBuild& build) {
        peer.reset(new kxtest::TestPeer("directory/directory_double.py"));
        ASSERT_TRUE(peer->isRunning()) << peer->startError();
        const std::string pool = peer->stateDir() + "/geometrypool/" + buildtest::kPool;
        std::filesystem::create_directories(pool);
        std::filesystem::create_directory_symlink(build.doublePool, pool + "/sourcemodels");
        std::string error;
        kx::kxVariant::kxVariantMapImpl properties;
        ASSERT_TRUE(tqsample::readBuildProperties(build.jobCache + "/confandstaticinfo.json",
                                                  "buildproperties", properties, error))
            << error;
        properties["projectid"] = kx::kxVariant(buildtest::kProject);
        ASSERT_TRUE(session.open(peer->baseUrl() + "/directory", properties, build.jobCache, "",
                                 peer->stateDir() + "/cache", error))
            << error;
        session.kernel->setNoProgressLimitMs(60000);
    }

    // From above, a 40-degree view of the whole build.
    void fromAbove(kx::kxCamera& camera) const { tqsample::aimFromAbove(session.db, 1.05f, camera); }

    bool shoot(kx::kxCamera& camera, uint32_t size, uint64_t maxMemoryMB, kx::kxPointer<kx::kxImage>& color,
               kx::kxPointer<kx::kxImage>* ids, Sampling& progress, const std::string& swap,
               float minNear = -1.0f) {
        return session.kernel->renderScreenshot(camera, size, size, 1, true, kChecker, false, false, 0, swap,
                                                maxMemoryMB, 0, color, ids, nullptr, nullptr, progress,
                                                nullptr, minNear, 1.0f);
    }

    // The least limit of a shot of size, as the refusal of 1 MB names it ("needs at least N MB").
    uint64_t leastLimit(uint32_t size, const std::string& swap) {
        kxtest::LogCapture log;
        kx::kxPointer<kx::kxImage> color, ids;
        kx::kxCamera camera;
        fromAbove(camera);
        Sampling progress(*session.kernel, "");
        EXPECT_FALSE(shoot(camera, size, 1, color, &ids, progress, swap));
        EXPECT_FALSE(color || ids);
        const std::string refusal =
            "CRITICAL:The job's memory limit ('maxmemorymb', 1 MB) cannot be kept: the "
            "screenshot needs at least ";
        for (const std::string& line : log.lines()) {
            const size_t at = line.find(refusal);
            if (at != std::string::npos)
                return std::strtoull(line.c_str() + at + refusal.size(), nullptr, 10);
        }
        ADD_FAILURE() << "no refusal of 1 MB";
        return 0;
    }

    std::unique_ptr<kxtest::TestPeer> peer;
    tqsample::KernelSession session;
};

// The graphics budget of the budget line ("Graphics memory is allotted 42MB"), in MiB.
uint64_t allottedGraphicsMB(const kxtest::LogCapture& log) {
    const std::string key = "Graphics memory is allotted ";
    for (const std::string& line : log.lines()) {
        const size_t at = line.find(key);
        if (at != std::string::npos) return std::strtoull(line.c_str() + at + key.size(), nullptr, 10);
    }
    return 0;
}

uint32_t IdAt(const kx::kxImage& ids, int x, int y) {
    const unsigned char* p = ids.GetRow(uint64_t(y)) + x * 3;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

bool hasLine(const kxtest::LogCapture& log, const std::string& text) {
    return std::any_of(log.lines().begin(), log.lines().end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

TEST_F(KernelGenerated, ABuildThreeTimesTheBudgetRendersAsWithABudgetThatHoldsIt) {
    KX_REQUIRE_GL();
    std::string error;
    // 2,000 cones of 3,000 triangles: 6 M triangles, about 96 MB of GPU geometry.
    const kxtest::ScaledBuild& build = generatedBuild("cones2000", 2000, 6000000, 5, error);
    ASSERT_FALSE(build.jobCache.empty()) << error;
    ASSERT_NO_FATAL_FAILURE(open(build));
    const zq::zqGeometricDbCache& db = session.db;
    uint64_t total = 0, largest = 0;
    for (uint32_t s = 1; s <= db.getMaxSourceModelId(); ++s) {
        const zq::zqGeometricDbCache::SourceModelRecord record = db.getSourceModel(s);
        const uint64_t bytes =
            zqLoader::estimateSourceModelGpuBytes(2, 0, record.vertexCount, record.indexCount);
        total += bytes;
        largest = std::max(largest, bytes);
    }
    ASSERT_GT(total, uint64_t(2 * 44) << 20);
    session.kernel->getResourceController()->setLoadingThreadCount(4);
    const std::string swap = peer->stateDir() + "/swap";
    std::filesystem::create_directories(swap);
    const uint32_t size = 2048;

    // The least job limit (a few MiB over it, for what the refusal itself left in use): budgets near
    // their floors. Trace logging on: the tile lines and the table.
    const uint64_t least = leastLimit(size, swap);
    ASSERT_GT(least, 0u);
    kx::kxPointer<kx::kxImage> color, ids;
    kx::kxCamera small;
    fromAbove(small);
    Sampling smallProgress(*session.kernel, swap);
    uint64_t smallBudget = 0;
    {
        kxtest::LogCapture log;
        kx::kxLog::msInstance->setMinimumLevel(kx::kxLogTrace);
        ASSERT_TRUE(shoot(small, size, least + 4, color, &ids, smallProgress, swap));
        kx::kxLog::msInstance->setMinimumLevel(kx::kxLogInfo);
        EXPECT_TRUE(hasLine(log, "INFO:Taskwell solver estimated memory usage of the DMU to "));
        smallBudget = allottedGraphicsMB(log) << 20;
        EXPECT_GE(smallBudget, uint64_t(32) << 20);
        EXPECT_LE(smallBudget, uint64_t(44) << 20);
        EXPECT_TRUE(hasLine(log, "TRACE:Tile 2 finished in "))
            << "the first tile row after the two header rows";
        EXPECT_TRUE(hasLine(log, "Statistics per tile"));
        for (const std::string& line : log.lines())
            EXPECT_EQ(line.find("CRITICAL:"), std::string::npos) << line;
    }
    ASSERT_TRUE(color && ids);
    // The loader kept to the budget, taking at most one source model past it.
    EXPECT_GT(smallProgress.peak, 0u);
    EXPECT_LE(smallProgress.peak, smallBudget + largest);
    // The final buffers (12 MiB each) spilled out of their 8 MiB shares into the swap folder.
    EXPECT_FALSE(smallProgress.swapFiles.empty());

    // A job limit of 64 GiB: 512 MiB of GPU geometry, room for the whole build.
    kx::kxPointer<kx::kxImage> wholeColor, wholeIds;
    kx::kxCamera whole;
    fromAbove(whole);
    Sampling wholeProgress(*session.kernel, "");
    {
        kxtest::LogCapture log;
        ASSERT_TRUE(shoot(whole, size, 65536, wholeColor, &wholeIds, wholeProgress, swap));
        EXPECT_TRUE(hasLine(log, "B. Graphics memory is allotted 512MB"));
    }
    ASSERT_TRUE(wholeColor && wholeIds);
    EXPECT_GT(wholeProgress.peak, 0u);

    // The same picture.
    uint64_t idsOff = 0, covered = 0;
    int worst = 0;
    for (int y = 0; y < int(size); ++y) {
        const unsigned char* a = color->GetRow(uint64_t(y));
        const unsigned char* b = wholeColor->GetRow(uint64_t(y));
        for (int x = 0; x < int(size); ++x) {
            idsOff += IdAt(*ids, x, y) != IdAt(*wholeIds, x, y) ? 1 : 0;
            covered += IdAt(*ids, x, y) != 0 ? 1 : 0;
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(a[3 * x + c]) - int(b[3 * x + c])));
        }
    }
    EXPECT_EQ(idsOff, 0u);
    EXPECT_LE(worst, 1);
    EXPECT_GT(covered, uint64_t(size) * size / 40);

    // The reckoning: each pixel's ray meets the plane z = 0.5 of the equators; within 0.48 of a
    // cone's axis its identifier is that cone's, beyond 0.52 of every axis none. The cones' axes by
    // grid cell (2 apart, the first at 0.5).
    std::map<std::pair<long, long>, uint32_t> cones;
    for (uint32_t g = 1; g <= db.getMaxGeometryId(); ++g) {
        const float* box = db.getGeometryBox(g);
        if (box == nullptr) continue;
        const float cx = (box[0] + box[3]) * 0.5f, cy = (box[1] + box[4]) * 0.5f;
        cones[{std::lround((cx - 0.5f) / 2.0f), std::lround((cy - 0.5f) / 2.0f)}] = g;
    }
    float frustum[6];
    small.GetFrustum(frustum);
    const Wm4::Vector3<float>& eye = small.getLocation();
    uint64_t checked = 0, wrong = 0;
    for (int y = 0; y < int(size); y += 3) {
        for (int x = 0; x < int(size); x += 3) {
            const float r = frustum[0] + (float(x) + 0.5f) / float(size) * (frustum[1] - frustum[0]);
            const float u = frustum[3] - (float(y) + 0.5f) / float(size) * (frustum[3] - frustum[2]);
            const Wm4::Vector3<float> ray =
                small.getViewDirection() * frustum[4] + small.getRightVector() * r + small.getUpVector() * u;
            const float t = (0.5f - eye[2]) / ray[2];
            const float px = eye[0] + t * ray[0], py = eye[1] + t * ray[1];
            const long i = std::lround((px - 0.5f) / 2.0f), j = std::lround((py - 0.5f) / 2.0f);
            const auto cone = cones.find({i, j});
            const float dx = px - (2.0f * float(i) + 0.5f), dy = py - (2.0f * float(j) + 0.5f);
            const float distance = std::sqrt(dx * dx + dy * dy);
            uint32_t expected = 0;
            if (cone != cones.end() && distance < 0.48f) {
                expected = cone->second;
            } else if (cone != cones.end() && distance <= 0.52f) {
                continue;  // the rim: either
            }
            ++checked;
            wrong += IdAt(*ids, x, y) != expected ? 1 : 0;
        }
    }
    EXPECT_GT(checked, uint64_t(size / 3) * (size / 3) / 2);
    EXPECT_EQ(wrong, 0u) << wrong << " of " << checked << " pixels against the reckoning";
}

TEST_F(KernelGenerated, CurvedPartsAreLitByTheirNormalsAsTheCpuReckonsThem) {
    KX_REQUIRE_GL();
    std::string error;
    const kxtest::ScaledBuild& build = generatedBuild("cones2000", 2000, 6000000, 5, error);
    ASSERT_FALSE(build.jobCache.empty()) << error;
    ASSERT_NO_FATAL_FAILURE(open(build));
    // The corner cone (centre (0.5, 0.5, 0.5)) from above the grid, looking out of it at a slant:
    // nothing of the grid behind it, its neighbours at the frame's edges.
    const Wm4::Vector3<float> target(0.5f, 0.5f, 0.5f);
    Wm4::Vector3<float> d(-1.0f, -1.0f, -1.5f);
    d.Normalize();
    Wm4::Vector3<float> up = Wm4::Vector3<float>(0.0f, 0.0f, 1.0f) - d * d[2];
    up.Normalize();
    const float distance = 12.0f;
    constexpr int kSize = 256;
    kx::kxCamera shot;
    shot.setFrame(target - d * distance, d, up);
    shot.setPerspective(12.0f, 1.0f, distance - 4.0f, distance + 4.0f);
    // The reckoning's geometries: every cone within 5 of the corner.
    kxtest::scenepeer::Scene scene = kxtest::scenepeer::sceneOf(shot, kSize, kSize);
    std::set<uint32_t> around;
    uint32_t corner = 0;
    for (uint32_t g = 1; g <= session.db.getMaxGeometryId(); ++g) {
        const float* box = session.db.getGeometryBox(g);
        if (box == nullptr) continue;
        const float cx = (box[0] + box[3]) * 0.5f, cy = (box[1] + box[4]) * 0.5f;
        if (cx < 5.0f && cy < 5.0f) around.insert(g);
        if (std::fabs(cx - target[0]) < 0.01f && std::fabs(cy - target[1]) < 0.01f) corner = g;
    }
    ASSERT_NE(corner, 0u);
    ASSERT_GE(around.size(), 4u);
    scene.geometries.assign(around.begin(), around.end());
    const std::vector<kxtest::lightpeer::Pixel> lit =
        kxtest::lightpeer::reckon(scene, {0.8f, 0.8f, 0.8f}, build.jobCache, build.doublePool);
    ASSERT_EQ(lit.size(), size_t(kSize) * kSize);

    kx::kxPointer<kx::kxImage> color, ids;
    Sampling progress(*session.kernel, "");
    ASSERT_TRUE(shoot(shot, kSize, 65536, color, &ids, progress, peer->stateDir(), 2.0f));
    ASSERT_TRUE(color && ids);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const uint32_t id = IdAt(*ids, x, y);
            ASSERT_TRUE(id == 0 || around.count(id) == 1) << id << " drawn outside the reckoned cones";
        }
    const kxtest::lightpeer::Comparison c = kxtest::lightpeer::compare(
        *color, [&](int x, int y) { return IdAt(*ids, x, y); }, lit, kSize, kSize, 2);
    EXPECT_GT(c.inside, uint64_t(kSize) * kSize / 10);
    EXPECT_LE(double(c.off), 0.002 * double(c.inside))
        << c.off << " of " << c.inside << ", worst " << c.worst;
    // The corner cone's shade spans its normals' range: from its dark equator to its lit pole.
    const auto range = c.ranges.find(corner);
    ASSERT_NE(range, c.ranges.end());
    EXPECT_GT(range->second.reckonedHigh - range->second.reckonedLow, 0.2f);
    EXPECT_NEAR(range->second.renderedLow, range->second.reckonedLow * 255.0f, 2.5f);
    EXPECT_NEAR(range->second.renderedHigh, range->second.reckonedHigh * 255.0f, 2.5f);
}

TEST_F(KernelGenerated, ABudgetTooSmallForOneGeometryFailsAndTheNextShotRenders) {
    KX_REQUIRE_GL();
    std::string error;
    // One cone of 2.5 M triangles: 40 MB of GPU geometry, past the smallest budget.
    const kxtest::ScaledBuild& build = generatedBuild("onecone", 1, 2500000, 1, error);
    ASSERT_FALSE(build.jobCache.empty()) << error;
    ASSERT_NO_FATAL_FAILURE(open(build));
    const std::string swap = peer->stateDir();
    kx::kxPointer<kx::kxImage> color, ids;
    kx::kxCamera camera;
    fromAbove(camera);
    Sampling progress(*session.kernel, "");
    // A shot of 1024 x 1024 pixels: its least limit leaves the smallest graphics budget (a smaller
    // shot's least gives the budgets of 256 MiB available, which hold the cone).
    const uint64_t least = leastLimit(1024, swap);
    ASSERT_GT(least, 0u);
    {
        kxtest::LogCapture log;
        EXPECT_FALSE(shoot(camera, 1024, least, color, &ids, progress, swap));
        EXPECT_TRUE(hasLine(log, "CRITICAL:The job's memory limit ('maxmemorymb', " + std::to_string(least) +
                                     " MB) leaves a graphics budget of "))
            << (log.lines().empty() ? std::string() : log.lines().back());
        EXPECT_TRUE(hasLine(log, ", smaller than the build's largest geometry ("))
            << (log.lines().empty() ? std::string() : log.lines().back());
    }
    EXPECT_FALSE(color || ids);
    // The camera stands about 1.4 from the cone: a near plane within it.
    fromAbove(camera);
    ASSERT_TRUE(shoot(camera, 256, 65536, color, &ids, progress, swap, 0.1f));
    ASSERT_TRUE(ids);
    EXPECT_EQ(IdAt(*ids, 128, 128), session.db.getMaxGeometryId()) << "the one cone in the middle";
}

}  // namespace
