// streamingOcclusionSample <directory URL> <pool id> <project id> <directory state folder>
//                          <work folder> <output folder>
// Streams the first build the directory double stored with the visibility of the occlusion manager,
// the camera inside the build: the pipeline G-buffer -> low- and high-definition fills -> occlusion
// results, opaque, ghost and download passes on the headless context, occlusion queries validating
// the hierarchical-Z sets, the loader client (loading policy 0, HTTP retriever, cache in <output
// folder>/cache) reading the manager's sets, its hooks run on this thread. The build's geometric
// database and baked low-definition model come from <work folder> (written by
// streamingLowDefSample), its visiblers and properties from the state folder. Runs frames until the
// manager's set is validated and loaded, prints "source models loaded N of M" (M the build's source
// models with instances), then writes the lit image with the visibler debug overlay of the visible
// visiblers as <output folder>/visiblers_debug.png and prints its path. Exits 1 on any failure, with
// its reason.
#include <GL/glew.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../OcclusionStreaming.h"
#include "gravik/kxJson2Variant.h"
#include "kxImgDrivers.h"
#include "kxSceneGraph/kxIoManager.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "rendering/glcontext/HeadlessGLContext.h"
#include "rendering/kxCubeTextureRequests.h"
#include "rendering/kxGPURequests.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/zqVisiblerManager.h"
#include "streaming/cache/zqDMUInfo.h"

namespace {

namespace fs = std::filesystem;
constexpr int kSize = 512;

int fail(const std::string& text) {
    std::fprintf(stderr, "streamingOcclusionSample: %s\n", text.c_str());
    return 1;
}

bool savePng(const std::string& path, const std::vector<unsigned char>& pixels, int width, int height) {
    kx::kxImage image(kx::kxImage::IT_RGBA8888, width, height);
    if (!image.AllocateData() || pixels.size() != image.GetByteSize()) return false;
    for (int row = 0; row < height; ++row) {
        std::copy(pixels.begin() + long(row) * width * 4, pixels.begin() + long(row + 1) * width * 4,
                  image.GetRow(uint64_t(height - 1 - row)));
    }
    return kx::kxIoManager::msInstance->imageIOManager.saveImage(image, path, nullptr,
                                                                 kx::SaveImageOptions());
}

int stream(kx::kxOpenGLEngine& engine, const zq::zqGeometricDbCache& db, const zq::zqDMUInfo& dmu,
           kx::kxPointer<kx::kxNode> lowDef, zq::VisiblerManager& visiblers, const std::string& environment,
           const std::string& output) {
    const auto start = std::chrono::steady_clock::now();
    zq::zqVisualStateTable table(engine);
    table.initializeVisualStateTable(int(db.getMaxGeometryId()));
    zq::zqGeometryManager manager(table, 0);
    if (!manager.setDMU(db, dmu, lowDef)) return fail("the geometry manager refused the build");
    // The validator's queries test the depth locked under the manager's name: the G-buffer's.
    tq::OcclusionManager occlusion(true, "GBUFFER_DEPTH");
    occlusion.setApplication(&engine, &manager, &visiblers);
    occlusion.recomputeVisiblers();
    occlusion.setOcclusionQueriesEnabled(true);
    occlusion.enableOQActiveWaitMode(true);
    zqLoader::ResourceRequestClient client(&manager, &visiblers, &occlusion, nullptr, false);
    client.setLoadDynamicLowDef(false);
    client.onVisiblerUpdate();
    zqLoader::GeometricDataRetrieverSettings settings;
    settings.maxDiskSize = uint64_t(1) << 30;
    settings.maxMemorySize = uint64_t(1) << 28;
    client.setDMU(dmu, settings, &db);
    client.setLoadingPolicy(0);
    client.setLoadingParameters(uint64_t(1) << 40, uint64_t(1) << 40, 0.0f, 0.01f, 0);

    zqtest::OcclusionStreaming streaming(engine, manager, table, occlusion, kSize, kSize, true, environment,
                                         KX_RENDERING_SHADER_CATALOG);
    kx::kxCamera inside;
    if (!zqtest::CameraInsideBuild(db, inside, 1.0f)) return fail("no camera place inside the build");
    streaming.setCamera(inside);
    std::vector<int> modes;
    if (!streaming.settle(client, 90, &modes)) return fail("the streaming did not settle in 90 s");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    size_t loaded = 0, total = 0;
    for (zq::zqGeometricDbCache::SrcModelWithInstancesIterator it(db); it.isNext(); ++it) {
        ++total;
        const zq::zqGeometryManager::SourceModelGeometry* record =
            manager.getSourceModel(int(it.getSourceModelBuildId()));
        loaded +=
            record != nullptr && record->status == zq::zqGeometryManager::SourceModelGeometry::ST_DRAWABLE;
    }
    std::string sequence;
    for (int mode : modes) sequence += (sequence.empty() ? "" : " -> ") + std::to_string(mode);
    std::printf("source models loaded %zu of %zu\n", loaded, total);
    std::printf("%zu of %zu visiblers visible from inside the build, modes %s, %zu frames in %.2f s\n",
                occlusion.getCurrentVisiblerCount(), occlusion.getVisiblersCount(), sequence.c_str(),
                streaming.getFrameCount(), seconds);

    // The visible visiblers over the lit image.
    zq::zqVisiblersRenderingPass* overlay = streaming.getVisiblersPass();
    overlay->updateVisiblers(*visiblers.getCurrentVisiblers());
    overlay->updateVisibleSet(occlusion.getVisibilityInfos());
    if (!streaming.frame()) return fail("the debug frame failed");
    const std::string path = output + "/visiblers_debug.png";
    if (!savePng(path, streaming.debugImage(), kSize, kSize)) return fail("Fail to write " + path);
    std::printf("%s\n", path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(
            stderr,
            "usage: streamingOcclusionSample <directory URL> <pool id> <project id> <directory state "
            "folder> <work folder> <output folder>\n");
        return 2;
    }
    const std::string url = argv[1], pool = argv[2], project = argv[3], state = argv[4], work = argv[5],
                      output = argv[6];
    std::vector<std::string> builds;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(state + "/builds", ec))
        builds.push_back(entry.path().string());
    if (builds.empty()) return fail("no build in " + state + "/builds");
    fs::create_directories(output + "/cache", ec);

    zq::zqGeometricDbCache db;
    if (!db.loadGeometricDbCache(work + "/jobcache")) return fail(db.getLastError());
    std::string text, error;
    kx::kxVariant stored;
    if (!kx::kxDirUtils::ReadFileUtf8(builds.front() + "/buildproperties.json", text, error) ||
        !kx::json::Json2Variant::LoadFromString(text, stored, error) || !stored.isMap())
        return fail("Fail to read the build properties: " + error);
    kx::kxVariant::kxVariantMapImpl map = *stored.toMap();
    map["projectid"] = kx::kxVariant(project);
    map["geometrypoolid"] = kx::kxVariant(pool);
    zq::zqBuildProperties properties;
    properties.initFromMap(map);
    zq::VisiblerManager visiblers;
    if (!visiblers.loadVisiblersUtf8(builds.front() + "/staticfiles/visiblers.bin.br", true, &error))
        return fail(error);
    kx::kxPointer<kx::kxObject> loaded;
    const std::string baked = work + "/ld_static_baked.bin";
    if (!zq::GeometryDriverHelper::loadData(baked, loaded, nullptr, false, &error))
        return fail("Fail to read " + baked + ": " + error);
    kx::kxPointer<kx::kxNode> lowDef(kx::DynamicCast<kx::kxNode>(loaded.get()));
    if (!lowDef) return fail(baked + " holds no node");
    const zq::zqDMUInfo dmu(zq::zqDMUInfo::HttpBackend, kx::http::HttpUrl(url), "", properties, "",
                            output + "/cache", "", false);

    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    tq::solvers::HeadlessGLContext context;
    context.setContextOptions(tq::solvers::GLCV_None, false);
    if (!context.initialize(64, 64, false)) return fail("no headless GL context");
    tq::solvers::pinGLDrivers();
    kx::registerIndexBufferGPURequestBuilders();
    kx::registerVertexBufferGPURequestBuilders();
    kx::registerTextureGPURequestBuilders();
    kx::registerCubeTextureGPURequestBuilders();
    kx::initializeKxImgDrivers();
    const kxtest::TempFolder environment("zq_occlusion_sample");
    const std::string& folder = environment.path();
    if (!kxtest::WriteEnvironmentMap(folder)) return fail("no environment map");
    int status = 0;
    {
        kx::kxOpenGLEngine engine(false);
        if (!engine.initializeEngine()) return fail("engine initialisation failed");
        engine.setAndParseShaderCatalog(std::string(KX_RENDERING_SHADER_CATALOG) + "catalog.json",
                                        KX_RENDERING_SHADER_CATALOG);
        kx::kxShaderMgr* shaders = kx::kxGLRenderer::GetShaderManager();
        shaders->setShaderFolder(ZQ_STREAMING_SHADER_CATALOG);
        if (!shaders->parseAndAnalyzeCatalogFile(std::string(ZQ_STREAMING_SHADER_CATALOG) + "catalog.json"))
            return fail("the streaming shader catalog does not build");
        status = stream(engine, db, dmu, lowDef, visiblers, folder, output);
        engine.getRenderer()->finalizeHardwareRenderer();
    }
    kx::terminateKxImgDrivers();
    return status;
}
