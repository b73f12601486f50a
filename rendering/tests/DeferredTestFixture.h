#pragma once
// An engine on the shared headless context with the catalog's programs and the tests' fill program,
// the image drivers started and an environment map written once per test program.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DeferredTestSupport.h"
#include "kxImgDrivers.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "rendering/kxCubeTextureRequests.h"
#include "rendering/kxGPURequests.h"
#include "rendering/kxOpenGLEngine.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace kxtest {

inline std::string DeferredCatalogFolder() { return KX_RENDERING_SHADER_CATALOG; }

// One folder per test process, removed at its exit.
inline const std::string& EnvironmentFolder() {
    static const TempFolder folder("kx_envmap");
    return folder.path();
}

class DeferredEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(GLTestContext::get(), nullptr) << "no headless GL context";
        kx::registerIndexBufferGPURequestBuilders();
        kx::registerVertexBufferGPURequestBuilders();
        kx::registerTextureGPURequestBuilders();
        kx::registerCubeTextureGPURequestBuilders();
        kx::initializeKxImgDrivers();
        static const bool written = WriteEnvironmentMap(EnvironmentFolder());
        ASSERT_TRUE(written) << EnvironmentFolder();
        engine.reset(new kx::kxOpenGLEngine(false));
        ASSERT_TRUE(engine->initializeEngine());
        engine->setAndParseShaderCatalog(DeferredCatalogFolder() + "catalog.json", DeferredCatalogFolder());
        // The tests' fill program, named from the catalog folder.
        ASSERT_TRUE(shaders()->parseAndAnalyzeCatalogFile(std::string(KX_RENDERING_TEST_DATA) +
                                                          "/shaders/deferred.json"));
    }
    void TearDown() override {
        if (engine) {
            engine->getRenderer()->finalizeHardwareRenderer();
            engine.reset();
        }
        kx::terminateKxImgDrivers();
    }
    kx::kxShaderMgr* shaders() const { return kx::kxGLRenderer::GetShaderManager(); }
    // Scene, camera and a new pipeline on a size x size viewport.
    kx::kxPipeline* prepare(kx::kxScene* scene, kx::kxCameraNode* camera, int size) {
        engine->setScene(scene);
        engine->setCameraNode(camera);
        kx::kxPipeline* pipeline = engine->newPipeline();
        engine->resizeContext(Wm4::Vector2<int>(size, size));
        engine->setViewport(Wm4::Vector2<int>(0, 0), Wm4::Vector2<int>(size, size));
        return pipeline;
    }

    std::unique_ptr<kx::kxOpenGLEngine> engine;
};

// RGBA floats of level 0 of a 2D texture, rows bottom-up.
inline std::vector<float> ReadTextureFloats(const kx::TextureReference& texture) {
    std::vector<float> texels;
    if (!texture.isValid()) return texels;
    const kx::TextureDescriptor& d = texture.getDescriptor();
    texels.resize(size_t(d.width) * size_t(d.height) * 4);
    glBindTexture(GL_TEXTURE_2D, texture.getTextureId());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texels;
}

// The floats as clamped 8-bit RGBA.
inline std::vector<unsigned char> ToBytes(const std::vector<float>& texels) {
    std::vector<unsigned char> bytes(texels.size());
    for (size_t i = 0; i < texels.size(); ++i) {
        const float v = texels[i] < 0.0f ? 0.0f : (texels[i] > 1.0f ? 1.0f : texels[i]);
        bytes[i] = static_cast<unsigned char>(v * 255.0f + 0.5f);
    }
    return bytes;
}

// Writes RGBA bytes (rows bottom-up) as a PNG with the top row first; false on failure.
inline bool SaveRGBA(const std::string& path, const std::vector<unsigned char>& bytes, int width,
                     int height) {
    kx::kxImage image(kx::kxImage::IT_RGBA8888, width, height);
    if (!image.AllocateData() || bytes.size() != image.GetByteSize() ||
        kx::kxIoManager::msInstance == nullptr) {
        return false;
    }
    for (int row = 0; row < height; ++row) {
        std::copy(bytes.begin() + long(row) * width * 4, bytes.begin() + long(row + 1) * width * 4,
                  image.GetRow(uint64_t(height - 1 - row)));
    }
    return kx::kxIoManager::msInstance->imageIOManager.saveImage(image, path, nullptr,
                                                                 kx::SaveImageOptions());
}

}  // namespace kxtest
