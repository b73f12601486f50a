// One 4096 x 4096 PNG raster output of the fixture build, through the raster solver's own path
// (shot with identifiers, background composed, PNG to a memory device), against the kernel's
// screenshot without identifiers plus the PNG driver alone, in the same run. Rounds alternate;
// medians. The build's geometry comes from a directory double over the fixture's state.

#include "bench_raster_output.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "gravik/kxJson2Variant.h"
#include "jobrenderer/kernel/tqRendererKernel.h"
#include "jobrenderer/materials/MaterialManager.h"
#include "jobrenderer/resources/GLRendererResources.h"
#include "jobrenderer/solvers/TaskwellSolverRasterExport.h"
#include "kxImgDrivers.h"
#include "kxPNGDriver.h"
#include "kxRealBuild.h"
#include "kxSceneGraph/kxImageOptions.h"
#include "kxSceneGraph/kxIoManager.h"
#include "kxSceneGraph/kxSceneGraph.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceMemoryChunkAndSwapBuffer.h"
#include "kxSystem/kxSystem.h"
#include "kxTestPeer.h"
#include "rendering/glcontext/HeadlessGLContext.h"
#include "rendering/kxRenderingLibrary.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "streaming/cache/zqDMUInfo.h"

namespace {

struct NeverCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool savePng(const kx::kxImage& image) {
    kx::kxIoDeviceMemoryChunkAndSwapBuffer device("/tmp", 1 << 20, 1 << 22, uint64_t(1) << 30);
    return kx::kxPNGDriver().saveImage(image, device, "png", nullptr, kx::SaveImageOptions());
}

}  // namespace

int rasterHalf(int rounds, const std::string& resourcesFolder) {
    const kxtest::realbuild::Info build = kxtest::realbuild::info();
    if (!build.loaded) {
        std::printf("raster output: skipped, the real-build fixture is missing (%s)\n",
                    kxtest::realbuild::setupCommand("<build folder>").c_str());
        return 0;
    }
    kx::initializeKxSystem(kx::InitTypeLibrary, false);
    kx::initializeKxSceneGraph();
    kx::initializeKxImgDrivers();
    kx::initializeKxRendering();
    tq::solvers::setResourcesFolder(resourcesFolder);
    tq::solvers::registerGLRendererResources();
    zq::zqGeometricDbCache db;
    if (!db.loadGeometricDbCache(kxtest::realbuild::jobCacheFolder())) {
        std::fprintf(stderr, "raster output: %s\n", db.getLastError().c_str());
        return 1;
    }
    std::string text, error;
    kx::kxVariant conf;
    kx::kxDirUtils::ReadFileUtf8(kxtest::realbuild::jobCacheFolder() + "/confandstaticinfo.json", text,
                                 error);
    kx::json::Json2Variant::LoadFromString(text, conf, error);
    const kx::kxVariant* map = conf.isMap() ? conf.toMap()->findPath("buildproperties") : nullptr;
    zq::zqBuildProperties properties;
    if (map != nullptr && map->isMap()) properties.initFromMap(*map->toMap());
    kxtest::TestPeer directory("directory/directory_double.py");
    if (!directory.isRunning() || !kxtest::realbuild::copyDirectoryState(directory.stateDir())) {
        std::fprintf(stderr, "raster output: the directory double did not start\n");
        return 1;
    }
    const zq::zqDMUInfo dmu(zq::zqDMUInfo::HttpBackend, kx::http::HttpUrl(directory.baseUrl() + "/directory"),
                            "", properties, "", directory.stateDir() + "/loadercache", build.rights, true);
    tq::solvers::HeadlessGLContext context;
    context.setContextOptions(0, false);
    if (!context.initialize(16, 16, false)) return 1;
    int status = 0;
    {
        tq::solvers::MaterialManager materials(true);
        materials.initializeMaterialStateTable(int(db.getMaxGeometryId()));
        materials.loadMaterialsFromDbCache(db);
        tq::solvers::tqRendererKernel kernel(&materials);
        NeverCancel never;
        // As the solver sets its kernel up: the static occluders, the visiblers (the depth fit).
        kernel.setStaticLowDefFile(kxtest::realbuild::jobCacheFolder() + "/ld_static.bin");
        if (!kernel.initialize(dmu, db, never)) return 1;
        if (!kernel.loadVisiblers(kxtest::realbuild::jobCacheFolder() + "/visiblers.bin", true)) return 1;
        // The build seen from the front right, above, as the job's camera would give it.
        Wm4::Vector3<float> low(1e30f, 1e30f, 1e30f), high(-1e30f, -1e30f, -1e30f);
        for (uint32_t instance = 0; instance < db.getInstanceCount(); ++instance) {
            const float* box = db.getGeometryBox(db.getGeometryIdOfInstance(instance));
            if (box == nullptr) continue;
            for (int c = 0; c < 3; ++c) {
                low[c] = std::min(low[c], box[c]);
                high[c] = std::max(high[c], box[3 + c]);
            }
        }
        const Wm4::Vector3<float> centre = (low + high) * 0.5f;
        const float radius = std::max(1e-3f, (high - low).Length() * 0.5f);
        Wm4::Vector3<float> away(1.0f, -1.4f, 0.9f);
        away.Normalize();
        tq::solvers::RasterOutputParameters output;
        output.width = output.height = 4096;
        output.format = "png";
        output.checkerBackground = true;
        const float half = std::tan(20.0f * float(M_PI) / 180.0f);
        output.camera.location = centre + away * (radius / std::sin(20.0f * float(M_PI) / 180.0f) * 1.05f);
        output.camera.dVector = away * -1.0f;
        Wm4::Vector3<float> z(0.0f, 0.0f, 1.0f);
        output.camera.uVector = z - output.camera.dVector * output.camera.dVector.Dot(z);
        output.camera.uVector.Normalize();
        output.camera.uMin = output.camera.rMin = -half;
        output.camera.uMax = output.camera.rMax = half;
        kx::kxPointer<kx::kxCamera> camera(new kx::kxCamera());
        tq::solvers::buildCamera(output.camera, *camera);

        std::vector<double> jobTimes, peerTimes;
        for (int r = 0; r < rounds && status == 0; ++r) {
            kx::kxProgressNotifierCancelSupportOnly progress;
            auto start = std::chrono::steady_clock::now();
            kx::kxPointer<kx::kxImage> color, ids;
            tq::solvers::RasterShotResources resources;
            resources.swapFolder = directory.stateDir();
            resources.maxMemoryMB = tq::solvers::tqRendererKernel::kDefaultMemoryLimitMB;
            if (!tq::solvers::renderRasterOutput(kernel, output, resources, progress, color, ids, nullptr) ||
                !savePng(*color)) {
                status = 1;
            }
            color = nullptr;
            jobTimes.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

            start = std::chrono::steady_clock::now();
            kx::kxPointer<kx::kxImage> alone;
            tq::solvers::ScreenshotImages images;
            images.color = &alone;
            if (!kernel.renderScreenshot(*camera, 4096, 4096, 1, progress, images) || !alone ||
                !savePng(*alone)) {
                status = 1;
            }
            peerTimes.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        if (status == 0) {
            const double job = median(jobTimes), peer = median(peerTimes);
            std::printf(
                "raster output 4096x4096 PNG: solver path %.0f ms, renderScreenshot + PNG driver %.0f ms, "
                "ratio %.2f (target 1.1)\n",
                job * 1e3, peer * 1e3, job / peer);
            status = job / peer > 1.1 ? 1 : 0;
        } else {
            std::fprintf(stderr, "raster output: a shot failed\n");
        }
        kernel.releaseResources();
    }
    context.release();
    tq::solvers::unregisterGLRendererResources();
    kx::terminateKxRendering();
    kx::terminateKxImgDrivers();
    kx::terminateKxSceneGraph();
    kx::terminateKxSystem();
    return status;
}
