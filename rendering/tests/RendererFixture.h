/*
 * Each test gets a fresh renderer, published through kxRendererInterface before it is initialised
 * and withdrawn after it is finalised. The GPU request builders are registered ahead of it, so a
 * test can create load and delete requests straight away. MakeDescriptor supplies texture
 * descriptions for such tests.
 */
#pragma once
// A GL renderer registered and initialised on the shared headless context for one test.

#include <gtest/gtest.h>

#include <memory>

#include "kxSceneGraph/kxRendererInterface.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxGPURequests.h"

namespace kxtest {

class RendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(GLTestContext::get(), nullptr) << "no headless GL context";
        kx::registerIndexBufferGPURequestBuilders();
        kx::registerVertexBufferGPURequestBuilders();
        kx::registerTextureGPURequestBuilders();
        renderer.reset(new kx::kxGLRenderer(&statistics));
        kx::kxRendererInterface::SetHardwareRenderer(renderer.get());
        renderer->initializeHardwareRenderer();
    }
    void TearDown() override {
        // Null when SetUp stopped at the missing GL context; there is nothing to undo then.
        if (renderer) {
            renderer->finalizeHardwareRenderer();
            kx::kxRendererInterface::SetHardwareRenderer(nullptr);
        }
    }
    kx::TextureManager* pool() { return kx::kxGLRenderer::GetTextureManager(); }

    // Declared before the renderer, which is given its address, and so destroyed after it.
    kx::kxStatisticsCollector statistics;
    std::unique_ptr<kx::kxGLRenderer> renderer;
};

// Sizes are in texels. Fields not set here keep the defaults of TextureDescriptor.
inline kx::TextureDescriptor MakeDescriptor(int width, int height, unsigned internal = 0x8058 /* GL_RGBA8 */,
                                            unsigned external = 0x1908 /* GL_RGBA */,
                                            unsigned type = 0x1401 /* GL_UNSIGNED_BYTE */) {
    kx::TextureDescriptor d;
    d.width = width;
    d.height = height;
    d.internalFormat = kx::TextureInternalFormat(internal);
    d.externalFormat = kx::TextureExternalFormat(external);
    d.type = kx::TextureType(type);
    d.magFilter = kx::TextureMagFilter(0x2600);
    d.minFilter = kx::TextureMinFilter(0x2600);
    return d;
}

}  // namespace kxtest
