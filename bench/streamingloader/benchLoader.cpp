// benchLoader [rounds = 3] [triangles = 4000000] [instances = 100000] [models = 2000]
// The streaming loader on the scaled fixture project, built in the program as the whole-build
// benchmark builds it ("perlanth generator build" against the document index and the directory
// double), its database restored into a throw-away PostgreSQL cluster for the geometric database:
//   visibility  one visibility processing of the build (every visibler visible, every geometry
//               visible, loading policy 0, no budget limit): the ranking and the request building
//               (its emission's instance sets) on a pool of 8 threads against a pool of 1; the
//               ratio of the totals;
//   streaming   every source model streamed from a local pool into GPU buffers by the request
//               engine (8 workers, policy 1, every geometry forced to load), against reading the
//               same files and uploading buffers of the same sizes with bare GL on the same context
//               (the loader keeps no CPU copy once uploaded); the ratio of the loader's time to that
//               limit.
// Rounds alternate the two sides of each pair; figures are medians. Goals: visibility on 8 threads at
// least as fast as on 1, streaming at most 1.3 of the limit. Exits 1 when a step fails or a round
// does not load every source model, 3 when a goal is missed.

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gravik/kxJson2Variant.h"
#include "kxBenchTargets.h"
#include "kxScaledBuild.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxRendererInterface.h"
#include "kxSceneGraph/kxResourceController.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxGPURequests.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "streaming/cache/GeometricDataRetrieverPoolImplementation.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/geometry/zqVisualStateUpdater.h"
#include "streaming/loader/zqResourceRequestClient.h"
#include "streaming/loader/zqVisibilityProcessing.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

int fail(const std::string& text) {
    std::fprintf(stderr, "benchLoader: %s\n", text.c_str());
    return 1;
}

struct CpuEngine : kx::kxEngineInterface {};

// What the benchmark's loaders share: the build, its visiblers, a camera on the whole build.
struct Build {
    zq::zqGeometricDbCache db;
    zq::zqBuildProperties properties;
    zq::VisiblerManager visiblers;
    std::string repository, cache;
    kx::kxCamera camera;

    zq::zqDMUInfo dmu() const {
        return zq::zqDMUInfo(zq::zqDMUInfo::LocalGeometryPool, kx::http::HttpUrl(), "", properties,
                             repository, cache, "", false);
    }
    void aimCamera() {
        float lo[3], hi[3];
        db.getGeometryBounds(lo, hi);
        float radius = 1.0f;
        for (int a = 0; a < 3; ++a) radius = std::max(radius, hi[a] - lo[a]);
        const Wm4::Vector3<float> centre((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2);
        camera.setFrame(centre + Wm4::Vector3<float>(0, 0, 3 * radius), Wm4::Vector3<float>(0, 0, -1),
                        Wm4::Vector3<float>(0, 1, 0));
        camera.setPerspective(90.0f, 1.0f, 0.01f * radius, 10 * radius);
    }
};

class AllVisible : public zqLoader::VisibilityProducer {
public:
    bool visibilityHasChanged() const override { return changed; }
    const zqLoader::Visibility& getVisibilityInfos() const override { return set; }
    void setVisibilityInfosConsumed() const override { changed = false; }
    zqLoader::Visibility set;
    mutable bool changed = false;
};

// One loader on the build: visual state table, geometry manager, client with the build taken.
struct Loader {
    Loader(Build& build, uint32_t policy, uint8_t state) : table(engine) {
        table.initializeVisualStateTable(int(build.db.getMaxGeometryId()));
        zq::VisualStateUpdater updater(table);
        if (state == 16) {
            for (uint32_t g = 1; g <= build.db.getMaxGeometryId(); ++g)
                updater.setSkimwaveForceLoadFlag(int(g), true);
        }
        manager = std::make_unique<zq::zqGeometryManager>(table, 0);
        manager->allocateSourceModels(build.db.getMaxSourceModelId(),
                                      build.db.getMaxInstanceCountPerSourceModel());
        for (uint32_t v = 0; v < build.visiblers.getCurrentVisiblers()->size(); ++v)
            producer.set.items.push_back({v, zqLoader::VTF_OPAQUE});
        kx::kxRttiInterface* target = &producer.set.camera;
        build.camera.Clone(target);
        producer.set.viewportWidth = producer.set.viewportHeight = 1024;
        producer.set.stamp = 1;
        producer.changed = true;
        client = std::make_unique<zqLoader::ResourceRequestClient>(manager.get(), &build.visiblers, &producer,
                                                                   nullptr, false);
        client->setLoadDynamicLowDef(false);
        client->onVisiblerUpdate();
        client->setDMU(build.dmu(), zqLoader::GeometricDataRetrieverSettings(), &build.db);
        client->setLoadingPolicy(policy);
        client->setLoadingParameters(uint64_t(1) << 50, uint64_t(1) << 50, 0.0f, 0.5f, 0);
        bool available = false, moving = false;
        client->schedulingthread_getClientStatus(available, moving);
        copyStates(true);
    }
    ~Loader() { client.reset(); }
    // The visual states to the loader, as the table's change callback hands them: when they changed
    // (or always with force).
    void copyStates(bool force) {
        bool changed = false;
        table.updateTable(changed);
        if (force || changed) client->getBWList().updateFromVisualState(table, 0xFF);
    }

    CpuEngine engine;
    zq::zqVisualStateTable table;
    std::unique_ptr<zq::zqGeometryManager> manager;
    AllVisible producer;
    std::unique_ptr<zqLoader::ResourceRequestClient> client;
};

// One visibility processing on pool: seconds of the ranking and of the request building.
std::pair<double, double> processOnce(Loader& loader, kx::ConcurrentPool& pool) {
    auto& context = loader.client->getWorkingContext();
    for (zq::SourceModelInfo& info : context.sourceModelInfos) info.flag = 0;
    for (zqLoader::GeometryLoadInfo& info : context.geometryLoadInfos) info.flag = 0;
    std::vector<kx::kxRequestInterface*> requests;
    const auto start = Clock::now();
    zqLoader::rankVisiblers(context, &pool);
    const double ranking = seconds(start);
    const auto building = Clock::now();
    context.processVisibilityRequests(*loader.client, requests, &pool);
    const double built = seconds(building);
    for (kx::kxRequestInterface* request : requests) delete request;
    return {ranking, built};
}

// The loader streams every source model; seconds, and whether all became drawable.
double streamOnce(Build& build, size_t models, bool& complete, uint64_t& gpuBytes,
                  std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>* buffers) {
    Loader loader(build, 1, 16);
    kx::kxResourceController controller;
    const auto start = Clock::now();
    controller.startProcessing({loader.client.get()}, 8);
    const auto deadline = start + std::chrono::minutes(10);
    for (;;) {
        loader.copyStates(false);
        controller.mainthread_update(&loader.engine);
        if (loader.manager->getDrawableSourceModelGeometries().size() +
                    loader.manager->getLoadingErrorSourceModelGeometries().size() >=
                models ||
            Clock::now() > deadline)
            break;
    }
    glFinish();
    const double elapsed = seconds(start);
    controller.stopProcessing();
    complete = loader.manager->getDrawableSourceModelGeometries().size() == models;
    if (!complete) {
        std::fprintf(stderr, "benchLoader: %zu drawable, %zu loading errors after %.1f s\n",
                     loader.manager->getDrawableSourceModelGeometries().size(),
                     loader.manager->getLoadingErrorSourceModelGeometries().size(), elapsed);
    }
    gpuBytes = loader.manager->getSourceModelMemoryConsumption();
    if (buffers != nullptr) {
        // The uploads dropped the CPU copies: buffers of the same sizes.
        for (const auto* record : loader.manager->getDrawableSourceModelGeometries()) {
            buffers->emplace_back(std::vector<uint8_t>(record->vertexBuffer->GetDataSize(), 0x3C),
                                  std::vector<uint8_t>(record->indexBuffer->GetDataSize(), 0x01));
        }
    }
    return elapsed;
}

// The limit: the same files read and the same buffers uploaded with bare GL.
double bareOnce(const std::vector<std::string>& files,
                const std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>& buffers) {
    const auto start = Clock::now();
    std::vector<char> bytes;
    for (const std::string& path : files) {
        std::ifstream file(path, std::ios::binary | std::ios::ate);
        bytes.resize(size_t(file.tellg()));
        file.seekg(0);
        file.read(bytes.data(), std::streamsize(bytes.size()));
    }
    std::vector<GLuint> names(2 * buffers.size());
    glGenBuffers(GLsizei(names.size()), names.data());
    for (size_t i = 0; i < buffers.size(); ++i) {
        glBindBuffer(GL_ARRAY_BUFFER, names[2 * i]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(buffers[i].first.size()), buffers[i].first.data(),
                     GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, names[2 * i + 1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(buffers[i].second.size()), buffers[i].second.data(),
                     GL_STATIC_DRAW);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glFinish();
    const double elapsed = seconds(start);
    glDeleteBuffers(GLsizei(names.size()), names.data());
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    buildtest::ScaledProject shape;
    shape.triangles = argc > 2 ? std::stoull(argv[2]) : 4000000;
    const uint64_t instances = argc > 3 ? std::stoull(argv[3]) : 100000;
    shape.models = argc > 4 ? uint32_t(std::stoul(argv[4])) : 2000;
    if (shape.models == 0 || instances < shape.models) return fail("need at least one instance per model");
    shape.copies = uint32_t(instances / shape.models);

    const kxtest::TempFolder scratch("kxbenchloader");
    const std::string& root = scratch.path();

    Build build;
    kxtest::ScaledBuild made;
    std::string error;
    if (!kxtest::makeScaledBuild(shape, 100000, root, made, error)) return fail(error);
    std::printf("project: %llu instances, %u source models, %.1f M triangles, built in %.1f s\n",
                static_cast<unsigned long long>(shape.instances()), shape.models,
                double(shape.triangles) / 1e6, made.buildSeconds);
    build.cache = made.jobCache;
    if (!build.db.loadGeometricDbCache(build.cache)) return fail(build.db.getLastError());
    if (!build.visiblers.loadVisiblersUtf8(build.cache + "/visiblers.bin", true, &error)) return fail(error);
    {
        std::string text;
        kx::kxVariant properties;
        if (!kx::kxDirUtils::ReadFileUtf8(made.buildPropertiesFile, text, error) ||
            !kx::json::Json2Variant::LoadFromString(text, properties, error) || !properties.isMap())
            return fail("Fail to read the build properties: " + error);
        kx::kxVariant::kxVariantMapImpl map = *properties.toMap();
        map["projectid"] = kx::kxVariant(buildtest::kProject);
        build.properties.initFromMap(map);
    }
    build.aimCamera();

    // The local pool in the pool retriever's layout (hard links to the double's files).
    build.repository = root + "/pool/builds/bench";
    fs::create_directories(build.repository);
    std::vector<std::string> files;
    const auto keys = build.db.getSourceModelInfoCache();
    for (uint32_t id = 1; id < keys->getCount(); ++id) {
        const kx::kxByteArrayLowFootprint* key = keys->getSourceModelId(id);
        if (key == nullptr || key->isEmpty()) continue;
        const std::string from =
            made.doublePool + "/" +
            kx::base64Encode(key->constRawData(), key->size(), kx::Base64CharSet::UrlSafeUnpadded) +
            "/sourcemodeldata.bin";
        const std::string to = zqLoader::GeometricDataRetrieverPoolImplementation::SourceModelFilePath(
            root + "/pool/sourcemodels/" + buildtest::kProject + "/data", *key);
        fs::create_directories(fs::path(to).parent_path());
        std::error_code ec;
        fs::create_hard_link(from, to, ec);
        if (ec) return fail(from + ": " + ec.message());
        files.push_back(to);
    }
    const size_t models = files.size();
    std::printf("geometric database: %u geometries, %zu source models; %u visiblers\n",
                build.db.getGeometryCount(), models, unsigned(build.visiblers.getCurrentVisiblers()->size()));

    if (kxtest::GLTestContext::get() == nullptr) return fail("no headless GL context");
    kx::registerIndexBufferGPURequestBuilders();
    kx::registerVertexBufferGPURequestBuilders();
    kx::kxStatisticsCollector statistics;
    kx::kxGLRenderer renderer(&statistics);
    kx::kxRendererInterface::SetHardwareRenderer(&renderer);
    renderer.initializeHardwareRenderer();

    kxbench::Targets targets;
    // Visibility processing, 8 threads against 1.
    {
        Loader loader(build, 0, 32);
        auto& context = loader.client->getWorkingContext();
        context.visibility = loader.producer.set;
        kx::ConcurrentPool one(1), eight(8);
        std::vector<double> rank1, rank8, build1, build8;
        for (int round = 0; round < rounds; ++round) {
            const auto a = processOnce(loader, one);
            const auto b = processOnce(loader, eight);
            rank1.push_back(a.first);
            build1.push_back(a.second);
            rank8.push_back(b.first);
            build8.push_back(b.second);
        }
        const double total1 = median(rank1) + median(build1), total8 = median(rank8) + median(build8);
        std::printf(
            "visibility processing of %zu visibility items: ranking %.2f ms on 1 thread, %.2f ms on 8 "
            "(ratio %.2f); request building %.2f ms; whole processing %.2f ms against %.2f ms, ratio %.2f\n",
            context.visibility.items.size(), 1e3 * median(rank1), 1e3 * median(rank8),
            median(rank1) / std::max(median(rank8), 1e-9), 1e3 * median(build8), 1e3 * total1, 1e3 * total8,
            total1 / std::max(total8, 1e-9));
        targets.atLeast("visibility processing, 1 thread / 8 threads", total1 / std::max(total8, 1e-9), 1.0);
    }

    // Streaming against the bare limit.
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> buffers;
    bool complete = false;
    uint64_t gpuBytes = 0;
    streamOnce(build, models, complete, gpuBytes, &buffers);
    if (!complete)
        return fail("the loader did not load every source model (" + std::to_string(models) + " expected)");
    std::vector<double> loaderTimes, bareTimes;
    for (int round = 0; round < rounds; ++round) {
        loaderTimes.push_back(streamOnce(build, models, complete, gpuBytes, nullptr));
        if (!complete) return fail("a round did not load every source model");
        bareTimes.push_back(bareOnce(files, buffers));
    }
    uint64_t fileBytes = 0;
    for (const std::string& path : files) fileBytes += uint64_t(fs::file_size(path));
    std::printf(
        "streaming %zu source models (%.1f MiB of files, %.1f MiB of GPU buffers): loader %.3f s "
        "(%.1f MiB/s of buffers), bare read and upload %.3f s; ratio to the limit %.2f\n",
        models, double(fileBytes) / 1048576.0, double(gpuBytes) / 1048576.0, median(loaderTimes),
        double(gpuBytes) / 1048576.0 / std::max(median(loaderTimes), 1e-9), median(bareTimes),
        median(loaderTimes) / std::max(median(bareTimes), 1e-9));

    targets.atMost("streaming, loader / bare read and upload",
                   median(loaderTimes) / std::max(median(bareTimes), 1e-9), 1.3);
    renderer.finalizeHardwareRenderer();
    kx::kxRendererInterface::SetHardwareRenderer(nullptr);
    return targets.exitCode();
}
