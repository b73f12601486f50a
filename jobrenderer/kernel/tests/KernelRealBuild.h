#pragma once
// The renderer kernel's tests on the fixture build: a kernel initialised for the build, its geometry
// from the directory double serving the fixture's directory state, every geometry on a light grey
// material, and a camera that sees every geometry box (zqtest::FrameBuild).
//
// Needs the CTest fixture "realbuild", KX_JOBRENDERER_CATALOG_DIR and a GL context.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gravik/kxJson2Variant.h"
#include "jobrenderer/kernel/tqRendererKernel.h"
#include "jobrenderer/materials/MaterialManager.h"
#include "jobrenderer/resources/GLRendererResources.h"
#include "kxImgDrivers.h"
#include "kxRealBuild.h"
#include "kxSceneGraph/kxMaterialState.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxTestPeer.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "rendering/kxCubeTextureRequests.h"
#include "rendering/kxGPURequests.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "streaming/cache/zqDMUInfo.h"
#include "streaming/passes/tests/TiledScreenshot.h"

namespace kerneltest {

struct Progress : kx::kxProgressNotifierBase {};

// RGB or RGB-identifier rows, top row first, as RGBA8 bottom row first.
inline std::vector<unsigned char> BottomUpRGBA(const kx::kxImage& image) {
    const int w = image.GetWidth(), h = image.GetHeight();
    std::vector<unsigned char> out(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = image.GetRow(uint64_t(h - 1 - y));
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c)
                out[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)] = row[x * 3 + c];
            out[(size_t(y) * size_t(w) + size_t(x)) * 4 + 3] = 255;
        }
    }
    return out;
}

inline uint32_t IdAt(const kx::kxImage& ids, int x, int y) {
    const unsigned char* p = ids.GetRow(uint64_t(y)) + x * 3;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

class KernelRealBuild : public ::testing::Test {
protected:
    void SetUp() override {
        KX_REQUIRE_GL();
        kx::registerIndexBufferGPURequestBuilders();
        kx::registerVertexBufferGPURequestBuilders();
        kx::registerTextureGPURequestBuilders();
        kx::registerCubeTextureGPURequestBuilders();
        kx::initializeKxImgDrivers();
        tq::solvers::registerGLRendererResources();
        // A resources folder holding the two catalogs.
        resources = mTmp.path();
        ASSERT_TRUE(kx::kxDirUtils::MkpathUtf8(resources + "/shaders_catalog"));
        for (const std::string& name : tq::solvers::getShaderCatalogNames()) {
            std::ifstream in(std::string(KX_JOBRENDERER_CATALOG_DIR) + "/" + name, std::ios::binary);
            std::ofstream out(resources + "/shaders_catalog/" + name, std::ios::binary);
            out << in.rdbuf();
            ASSERT_TRUE(out.good()) << name;
        }
        previousResources = tq::solvers::getResourcesFolder();
        tq::solvers::setResourcesFolder(resources);

        const kxtest::realbuild::Info build = kxtest::realbuild::info();
        ASSERT_TRUE(build.loaded) << "the real-build fixture did not run";
        ASSERT_TRUE(db.loadGeometricDbCache(kxtest::realbuild::jobCacheFolder())) << db.getLastError();
        kx::kxVariant config;
        std::string error, text;
        ASSERT_TRUE(kx::kxDirUtils::ReadFileUtf8(
            kxtest::realbuild::jobCacheFolder() + "/confandstaticinfo.json", text, error));
        ASSERT_TRUE(kx::json::Json2Variant::LoadFromString(text, config, error)) << error;
        const kx::kxVariant* map = config.isMap() ? config.toMap()->findPath("buildproperties") : nullptr;
        ASSERT_TRUE(map != nullptr && map->isMap());
        zq::zqBuildProperties properties;
        properties.initFromMap(*map->toMap());
        peer.reset(new kxtest::TestPeer("directory/directory_double.py"));
        ASSERT_TRUE(peer->isRunning()) << peer->startError();
        ASSERT_TRUE(kxtest::realbuild::copyDirectoryState(peer->stateDir()));
        dmu.reset(new zq::zqDMUInfo(zq::zqDMUInfo::HttpBackend,
                                    kx::http::HttpUrl(peer->baseUrl() + "/directory"), "", properties, "",
                                    peer->stateDir() + "/loadercache", build.rights, true));

        materials.reset(new tq::solvers::MaterialManager(true));
        // Light grey for every geometry, as the solver gives them their materials. The indices the
        // build's own vertex materials name are never set: they read as the default material.
        kx::kxPointer<kx::kxMaterialState> grey(new kx::kxMaterialState(Wm4::ColorRGB(0.8f, 0.8f, 0.8f)));
        ASSERT_EQ(materials->instanciateMaterial(grey.get(), nullptr, "grey", 0), 1u);
        materials->initializeMaterialStateTable(db.getMaxGeometryId() + 1);
        for (uint32_t id = 1; id <= db.getMaxGeometryId(); ++id) materials->setMaterialIndex(int(id), 1);
        kernel.reset(new tq::solvers::tqRendererKernel(materials.get()));
        kernel->setStaticLowDefFile(kxtest::realbuild::jobCacheFolder() + "/ld_static.bin");
        NeverCancel never;
        ASSERT_TRUE(kernel->initialize(*dmu, db, never));
        // The tiles' candidates come from the build's visiblers.
        ASSERT_TRUE(kernel->loadVisiblers(kxtest::realbuild::jobCacheFolder() + "/visiblers.bin", true));
        kernel->setNoProgressLimitMs(10000);
        // A plain black ground: the blend leaves the lit image as it is.
        kernel->setBackground(false, Wm4::ColorRGBA(0.0f, 0.0f, 0.0f, 1.0f));
        zqtest::FrameBuild(db, camera, 4.0f / 3.0f);
    }
    void TearDown() override {
        kernel.reset();
        dmu.reset();
        materials.reset();
        peer.reset();
        tq::solvers::setResourcesFolder(previousResources);
        tq::solvers::unregisterGLRendererResources();
        kx::terminateKxImgDrivers();
    }

    struct NeverCancel : kx::kxCancelInterfaceReadOnly {
        bool shouldCancel() const override { return false; }
    };

    bool shoot(const kx::kxCamera& view, int width, int height, int ssaa, kx::kxPointer<kx::kxImage>& color,
               kx::kxPointer<kx::kxImage>* ids) {
        Progress progress;
        tq::solvers::ScreenshotImages images;
        images.color = &color;
        images.id = ids;
        return kernel->renderScreenshot(view, width, height, ssaa, progress, images);
    }

    // The six CAD boxes, the STEP file's instances: the geometries whose boxes lie around the origin.
    std::set<uint32_t> cadBoxes() const {
        std::set<uint32_t> boxes;
        for (uint32_t i = 0; i < db.getInstanceCount(); ++i) {
            const uint32_t geometry = db.getGeometryIdOfInstance(i);
            const float* box = db.getGeometryBox(geometry);
            if (box != nullptr && box[0] > -120.0f && box[1] > -230.0f && box[2] > -1.0f && box[3] < 120.0f &&
                box[4] < 130.0f && box[5] < 50.0f)
                boxes.insert(geometry);
        }
        return boxes;
    }

    kxtest::TempFolder mTmp{"kxkernelres"};
    std::string resources, previousResources;
    zq::zqGeometricDbCache db;
    std::unique_ptr<zq::zqDMUInfo> dmu;
    std::unique_ptr<kxtest::TestPeer> peer;
    std::unique_ptr<tq::solvers::MaterialManager> materials;
    std::unique_ptr<tq::solvers::tqRendererKernel> kernel;
    kx::kxCamera camera;
};

}  // namespace kerneltest
