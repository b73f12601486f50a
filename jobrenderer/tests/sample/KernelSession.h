#pragma once
// The renderer kernel on one build, as the kernel's sample program and benchmark set it up: the
// plug-in's shader sources registered, a scratch resources folder holding the two catalogs, light
// grey for every geometry, the kernel initialised on the build (its geometry streamed from the
// geometry pool behind a directory URL), its low-definition model and visiblers from the folder of
// its geometric database. The caller owns the current GL context; open() and the destructor run
// on its thread.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "gravik/kxJson2Variant.h"
#include "jobrenderer/kernel/tqRendererKernel.h"
#include "jobrenderer/materials/MaterialManager.h"
#include "jobrenderer/resources/GLRendererResources.h"
#include "kxImgDrivers.h"
#include "kxSceneGraph/kxCamera.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "rendering/kxCubeTextureRequests.h"
#include "rendering/kxGPURequests.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "streaming/cache/zqDMUInfo.h"

#if !defined(KX_JOBRENDERER_CATALOG_DIR)
#error "KX_JOBRENDERER_CATALOG_DIR must name the folder of the plug-in's shader catalogs"
#endif

namespace tqsample {

struct NeverCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};

struct SilentProgress : kx::kxProgressNotifierBase {};

// The "buildproperties" map of a JSON file (the whole file when path names no such entry).
inline bool readBuildProperties(const std::string& path, const std::string& entry,
                                kx::kxVariant::kxVariantMapImpl& out, std::string& error) {
    std::string text;
    kx::kxVariant value;
    if (!kx::kxDirUtils::ReadFileUtf8(path, text, error) ||
        !kx::json::Json2Variant::LoadFromString(text, value, error))
        return false;
    const kx::kxVariant* map = &value;
    if (!entry.empty() && value.isMap()) map = value.toMap()->findPath(entry.c_str());
    if (map == nullptr || !map->isMap()) {
        error = path + " holds no build properties";
        return false;
    }
    out = *map->toMap();
    return true;
}

// Looks down z at the middle of the build's geometry boxes: a 40-degree view that holds them all,
// widened by margin (1.02 for 2 %).
inline void aimFromAbove(const zq::zqGeometricDbCache& db, float margin, kx::kxCamera& camera) {
    float lo[3], hi[3];
    db.getGeometryBounds(lo, hi);
    const float half = 0.5f * std::max(hi[0] - lo[0], hi[1] - lo[1]) * margin;
    const float distance = half / std::tan(20.0f * float(M_PI) / 180.0f);
    const Wm4::Vector3<float> centre((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, hi[2]);
    camera.setFrame(centre + Wm4::Vector3<float>(0, 0, distance), Wm4::Vector3<float>(0, 0, -1),
                    Wm4::Vector3<float>(0, 1, 0));
    camera.setPerspective(40.0f, 1.0f, 0.5f * distance, 2.0f * distance);
}

class KernelSession {
public:
    KernelSession() = default;
    KernelSession(const KernelSession&) = delete;
    KernelSession& operator=(const KernelSession&) = delete;
    ~KernelSession() {
        kernel.reset();
        materials.reset();
        if (registered) {
            tq::solvers::unregisterGLRendererResources();
            kx::terminateKxImgDrivers();
        }
    }

    // False with the reason in error.
    bool open(const std::string& directoryUrl, const kx::kxVariant::kxVariantMapImpl& buildProperties,
              const std::string& dbFolder, const std::string& rights, const std::string& cacheFolder,
              std::string& error) {
        kx::registerIndexBufferGPURequestBuilders();
        kx::registerVertexBufferGPURequestBuilders();
        kx::registerTextureGPURequestBuilders();
        kx::registerCubeTextureGPURequestBuilders();
        kx::initializeKxImgDrivers();
        tq::solvers::registerGLRendererResources();
        registered = true;
        scratch.reset(new kxtest::TempFolder("kxkernelsession"));
        resources = scratch->path();
        if (!kx::kxDirUtils::MkpathUtf8(resources + "/shaders_catalog"))
            return fail(error, "no catalog folder");
        for (const std::string& name : tq::solvers::getShaderCatalogNames()) {
            std::ifstream in(std::string(KX_JOBRENDERER_CATALOG_DIR) + "/" + name, std::ios::binary);
            std::ofstream out(resources + "/shaders_catalog/" + name, std::ios::binary);
            out << in.rdbuf();
            if (!in || !out) return fail(error, "Fail to copy the shader catalog " + name);
        }
        tq::solvers::setResourcesFolder(resources);
        if (!db.loadGeometricDbCache(dbFolder)) return fail(error, db.getLastError());
        zq::zqBuildProperties properties;
        properties.initFromMap(buildProperties);
        const zq::zqDMUInfo dmu(zq::zqDMUInfo::HttpBackend, kx::http::HttpUrl(directoryUrl), "", properties,
                                "", cacheFolder, rights, true);
        materials.reset(new tq::solvers::MaterialManager(true));
        kx::kxPointer<kx::kxMaterialState> grey(new kx::kxMaterialState(Wm4::ColorRGB(0.8f, 0.8f, 0.8f)));
        if (materials->instanciateMaterial(grey.get(), nullptr, "grey", 0) != 1)
            return fail(error, "the material manager refused a material");
        materials->initializeMaterialStateTable(db.getMaxGeometryId() + 1);
        for (uint32_t id = 1; id <= db.getMaxGeometryId(); ++id) materials->setMaterialIndex(int(id), 1);
        kernel.reset(new tq::solvers::tqRendererKernel(materials.get()));
        // The build's static low-definition model and visiblers (brotli streams).
        kernel->setStaticLowDefFile(lowDefFile.empty() ? dbFolder + "/ld_static.bin" : lowDefFile);
        NeverCancel never;
        if (!kernel->initialize(dmu, db, never)) return fail(error, "the kernel did not take the build");
        if (!kernel->loadVisiblers(visiblersFile.empty() ? dbFolder + "/visiblers.bin" : visiblersFile, true))
            return fail(error, "the kernel did not load the build's visiblers");
        kernel->setNoProgressLimitMs(20000);
        return true;
    }

    // A width x height shot at factor ssaa; ids may be null.
    bool shoot(const kx::kxCamera& camera, int width, int height, int ssaa, kx::kxPointer<kx::kxImage>& color,
               kx::kxPointer<kx::kxImage>* ids) {
        SilentProgress progress;
        tq::solvers::ScreenshotImages images;
        images.color = &color;
        images.id = ids;
        return kernel->renderScreenshot(camera, width, height, ssaa, progress, images);
    }

    // Set before open; empty: "ld_static.bin" and "visiblers.bin" of the database folder, as a job's
    // cache folder holds them.
    std::string lowDefFile, visiblersFile;
    zq::zqGeometricDbCache db;
    std::unique_ptr<tq::solvers::MaterialManager> materials;
    std::unique_ptr<tq::solvers::tqRendererKernel> kernel;

private:
    static bool fail(std::string& error, const std::string& text) {
        error = text;
        return false;
    }
    std::unique_ptr<kxtest::TempFolder> scratch;
    std::string resources;
    bool registered = false;
};

}  // namespace tqsample
