// streamingLoaderSample <directory URL> <pool id> <project id> <directory state folder>
//                       <geometric database folder> <work folder>
// Streams the first build the directory double stored into a headless GL context through the
// streaming loader, as the job renderer sets it up: visual state table, geometry manager, one loader
// client with loading policy 1 and the HTTP retriever (cache in <work folder>/cache), every geometry
// forced to load, the request engine's own threads. The build's visiblers and properties come from
// the state folder, its geometric database from the given folder (the "<name>.bin" files). Prints the
// source models loaded with their GPU bytes and triangles, then the loader's statistics CSV
// (<work folder>/loader.csv). Exits 1 on any failure, with its reason.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gravik/kxJson2Variant.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxRendererInterface.h"
#include "kxSceneGraph/kxResourceController.h"
#include "kxSystem/kxDirUtils.h"
#include "rendering/glcontext/HeadlessGLContext.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxGPURequests.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/geometry/zqVisualStateUpdater.h"
#include "streaming/loader/zqResourceRequestClient.h"
#include "streaming/loader/zqStatisticCollector.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The reason goes to stderr, which keeps stdout for the results, and the return value of 1 lets
// main write "return failWith(...)" as its exit code.
int failWith(const std::string& text) {
    std::fprintf(stderr, "streamingLoaderSample: %s\n", text.c_str());
    return 1;
}

// Adds nothing to the interface: it exists because the visual state table and mainthread_update
// both need an engine object. It has to outlive the table, hence its place ahead of the inner
// block in main.
struct HeadlessEngine : kx::kxEngineInterface {};

// Every visibler of the list, seen by the opaque test from a camera that holds the whole build.
class WholeBuildView : public zqLoader::VisibilityProducer {
public:
    // Places the eye three radii in front of the box centre, looking down -z. For a box from 0 to
    // 10 on each axis the radius is 10, the centre (5, 5, 5) and the eye (5, 5, 35), so the box
    // lies at depths 25 to 35, well inside the near and far planes at 0.1 and 100.
    WholeBuildView(const zq::zqGeometricDbCache& db, uint32_t visiblerCount) {
        float lo[3], hi[3];
        db.getGeometryBounds(lo, hi);
        // The radius is the longest edge of the box, not half of it. Starting at 1 keeps the near
        // and far planes apart (0.01 and 10) even when the bounds collapse to a point.
        float radius = 1.0f;
        for (int a = 0; a < 3; ++a) radius = std::max(radius, hi[a] - lo[a]);
        const Wm4::Vector3<float> centre((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2);
        set.camera.setFrame(centre + Wm4::Vector3<float>(0, 0, 3 * radius), Wm4::Vector3<float>(0, 0, -1),
                            Wm4::Vector3<float>(0, 1, 0));
        set.camera.setPerspective(90.0f, 1.0f, 0.01f * radius, 10 * radius);
        set.viewportWidth = set.viewportHeight = 512;
        // Items are the indices 0 to visiblerCount - 1, so the count must come from the same
        // visibler list that the client is given.
        for (uint32_t v = 0; v < visiblerCount; ++v) set.items.push_back({v, zqLoader::VTF_OPAQUE});
        // Differs from the Stamp(0) with which main fills its progress query.
        set.stamp = 1;
    }
    // True from construction until the first setVisibilityInfosConsumed and false from then on:
    // the set is fixed, so there is a single change to report.
    bool visibilityHasChanged() const override { return changed; }
    const zqLoader::Visibility& getVisibilityInfos() const override { return set; }
    void setVisibilityInfosConsumed() const override { changed = false; }

private:
    zqLoader::Visibility set;
    // Mutable because the interface declares the consuming call const.
    mutable bool changed = true;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(
            stderr,
            "usage: streamingLoaderSample <directory URL> <pool id> <project id> <directory state folder> "
            "<geometric database folder> <work folder>\n");
        // Wrong usage exits with 2, which a calling script can tell from the 1 of a failed run.
        return 2;
    }
    const std::string url = argv[1], pool = argv[2], project = argv[3], state = argv[4], dbFolder = argv[5],
                      work = argv[6];
    std::vector<std::string> builds;
    std::error_code ec;
    // With an error code the iterator does not throw: a folder that cannot be opened yields no
    // entries and ends in the "no build" message below. Iteration order is unspecified, so with
    // several builds front() is whichever one the file system lists first.
    for (const auto& entry : fs::directory_iterator(state + "/builds", ec))
        builds.push_back(entry.path().string());
    if (builds.empty()) return failWith("no build in " + state + "/builds");
    fs::create_directories(work + "/cache", ec);

    // Declared at function level because the client receives its address; it must stay alive until
    // the inner block has ended.
    zq::zqGeometricDbCache db;
    if (!db.loadGeometricDbCache(dbFolder)) return failWith(db.getLastError());
    std::string text, error;
    kx::kxVariant stored;
    // The conditions run left to right and stop at the first failure, so an unreadable file is not
    // parsed, and toMap below is reached only when the JSON root is a map.
    if (!kx::kxDirUtils::ReadFileUtf8(builds.front() + "/buildproperties.json", text, error) ||
        !kx::json::Json2Variant::LoadFromString(text, stored, error) || !stored.isMap())
        return failWith("Fail to read the build properties: " + error);
    // Works on a copy of the stored properties, in which the two ids from the command line replace
    // or complete the stored values before the build properties are filled from it.
    kx::kxVariant::kxVariantMapImpl map = *stored.toMap();
    map["projectid"] = kx::kxVariant(project);
    map["geometrypoolid"] = kx::kxVariant(pool);
    zq::zqBuildProperties properties;
    properties.initFromMap(map);
    zq::VisiblerManager visiblers;
    if (!visiblers.loadVisiblersUtf8(builds.front() + "/staticfiles/visiblers.bin.br", true, &error))
        return failWith(error);

    // The last argument of 0 keeps a value already present in the environment, so a caller can
    // override these defaults. They must be set before the context is created, since Mesa reads
    // them while it starts up.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    tq::solvers::HeadlessGLContext context;
    if (!context.initialize(64, 64, false)) return failWith("no headless GL context");
    tq::solvers::pinGLDrivers();
    kx::registerIndexBufferGPURequestBuilders();
    kx::registerVertexBufferGPURequestBuilders();
    kx::kxStatisticsCollector statistics;
    kx::kxGLRenderer renderer(&statistics);
    // Registers a pointer to a local object in a global place; it is cleared again after
    // finalizeHardwareRenderer, before the renderer goes out of scope.
    kx::kxRendererInterface::SetHardwareRenderer(&renderer);
    renderer.initializeHardwareRenderer();

    HeadlessEngine engine;
    // These results live outside the inner block because they are printed after the manager and
    // the client have been destroyed.
    size_t drawable = 0, errors = 0, expected = 0;
    uint64_t gpuBytes = 0;
    double seconds = 0.0;
    std::vector<std::string> lines;
    {
        // The block bounds the lifetime of everything that uses the renderer. Its locals are
        // destroyed in reverse order, controller first, then client, manager and table, while the
        // GL context and renderer still exist.
        zq::zqVisualStateTable table(engine);
        table.initializeVisualStateTable(int(db.getMaxGeometryId()));
        zq::VisualStateUpdater updater(table);
        // Geometry ids start at 1 and the highest id is included, hence the <= in the loop.
        for (uint32_t g = 1; g <= db.getMaxGeometryId(); ++g) updater.setSkimwaveForceLoadFlag(int(g), true);
        zq::zqGeometryManager manager(table, 0);
        manager.setDrawSourceModelOnlyOnce(true);
        manager.allocateSourceModels(db.getMaxSourceModelId(), db.getMaxInstanceCountPerSourceModel());
        // Counts what the iterator visits instead of taking the highest id, which would be too
        // large if ids have gaps. The wait loop and the exit code both compare against this
        // number.
        for (zq::zqGeometricDbCache::SrcModelWithInstancesIterator it(db); it.isNext(); ++it) ++expected;
        WholeBuildView view(db, uint32_t(visiblers.getCurrentVisiblers()->size()));
        zqLoader::ResourceRequestClientStatisticCollector collector(work);
        // The name given here becomes the file name: the collector writes into the work folder,
        // and main reads loader.csv back from there.
        if (!collector.beginMonitoring("loader", &error)) return failWith(error);
        zqLoader::ResourceRequestClient client(&manager, &visiblers, &view, &collector, false);
        client.setLoadDynamicLowDef(false);
        client.onVisiblerUpdate();
        client.setLoadingPolicy(1);
        zqLoader::GeometricDataRetrieverSettings settings;
        // 1 << 30 is 1 GiB, for the disk and for the memory limit alike.
        settings.maxDiskSize = uint64_t(1) << 30;
        settings.maxMemorySize = uint64_t(1) << 30;
        const zq::zqDMUInfo dmu(zq::zqDMUInfo::HttpBackend, kx::http::HttpUrl(url), "", properties, "",
                                work + "/cache", "", false);
        client.setDMU(dmu, settings, &db);
        // The limits are 2^40 and 2^32; the cast to 64 bits comes before the shift because
        // shifting a 32-bit value that far is undefined.
        client.setLoadingParameters(uint64_t(1) << 40, uint64_t(1) << 32, 0.0f, 0.5f, 0);

        kx::kxResourceController controller;
        const auto start = Clock::now();
        if (!controller.startProcessing({&client}, 4)) return failWith("the request engine did not start");
        const auto deadline = start + std::chrono::minutes(2);
        bool upToDate = false;
        // Each pass refreshes the table first, then hands its state to the client's list, then
        // does the main thread's share of the requests, and only then reads the progress. Reaching
        // the deadline is not reported here: it shows as drawable < expected in the exit code.
        while (Clock::now() < deadline) {
            bool changed = false;
            table.updateTable(changed);
            client.getBWList().updateFromVisualState(table, 0xFF);
            controller.mainthread_update(&engine);
            zqLoader::RequestContentProcessedVisibilityInfo info{kx::Stamp(0)};
            client.getLastProcessedInfo(info, upToDate);
            drawable = manager.getDrawableSourceModelGeometries().size();
            errors = manager.getLoadingErrorSourceModelGeometries().size();
            // Models in error count as finished, so one bad model does not hold the loop until the
            // deadline: with 10 expected, 9 drawable and 1 in error end the wait, and the program
            // then exits with 1. The pending count must also be zero, so that no request is still
            // under way.
            if (upToDate && drawable + errors >= expected && controller.getPendingRequestCount() == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Taken before stopProcessing, so the time to shut the threads down is left out.
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The engine is stopped before the monitoring ends and before the manager's records are
        // read, so its threads no longer work on them.
        controller.stopProcessing();
        if (!collector.endMonitoring(&error)) return failWith(error);
        gpuBytes = manager.getSourceModelMemoryConsumption();
        // Ids run from 1 and the count is an exclusive bound. The lines are built as text now
        // because the records disappear with the manager at the end of the block. Three indices
        // make a triangle, so 30 indices print as 10 triangles.
        for (uint32_t id = 1; id < manager.getSourceModelCount(); ++id) {
            const zq::zqGeometryManager::SourceModelGeometry* record = manager.getSourceModel(int(id));
            if (record == nullptr ||
                record->status != zq::zqGeometryManager::SourceModelGeometry::ST_DRAWABLE)
                continue;
            lines.push_back("source model " + std::to_string(id) + ": " +
                            std::to_string(manager.getSourceModelMemoryConsumption(int(id))) +
                            " B of GPU buffers, " +
                            std::to_string(record->indexBuffer->GetIndexQuantity() / 3) + " triangles");
        }
    }
    renderer.finalizeHardwareRenderer();
    kx::kxRendererInterface::SetHardwareRenderer(nullptr);

    std::printf(
        "%zu of %zu source models loaded through the loader (policy 1, HTTP retriever) into GPU buffers "
        "of %llu bytes in %.2f s, %zu loading errors\n",
        drawable, expected, static_cast<unsigned long long>(gpuBytes), seconds, errors);
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    std::string csv;
    if (!kx::kxDirUtils::ReadFileUtf8(work + "/loader.csv", csv, error)) return failWith(error);
    std::printf("statistics CSV (%s/loader.csv):\n%s", work.c_str(), csv.c_str());
    // Zero needs every expected model drawable and no error, so a timeout gives 1 as well, after
    // the statistics have been printed.
    return drawable == expected && errors == 0 ? 0 : 1;
}
