/*
 * SetUp builds the engine first and then a pass rendering context that refers to that engine, to
 * the fixture's own camera and to the static shader and texture managers of kxGLRenderer. TearDown
 * undoes this from the context back to the engine. wallDepth draws through the same camera and
 * shader manager, so it needs a SetUp that ran to its end, and it leaves its depth under a lock
 * name for the pass under test. The context, the viewport and the wall's target share one square
 * size, so depth texels and viewport pixels match one to one.
 */
#pragma once
// Occlusion tests: an engine on the shared headless context with the rendering catalog's programs, a camera
// looking down -z from (0, 0, 5) and a pass rendering context of size x size on them; wallDepth draws a wall
// at z = 0 (x, y in -1..1) into a depth texture locked under a name.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxGPURequests.h"
#include "rendering/kxOpenGLEngine.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/passes/occlusion/kxOcclusionTestData.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace kxtest {

class OcclusionScene : public ::testing::Test {
protected:
    static constexpr int kSize = 64;
    void SetUp() override {
        // A failed assertion leaves SetUp at once and the test body is skipped, but TearDown still
        // runs.
        ASSERT_NE(GLTestContext::get(), nullptr) << "no headless GL context";
        kx::registerIndexBufferGPURequestBuilders();
        kx::registerVertexBufferGPURequestBuilders();
        kx::registerTextureGPURequestBuilders();
        engine.reset(new kx::kxOpenGLEngine(false));
        ASSERT_TRUE(engine->initializeEngine());
        const std::string catalog = KX_RENDERING_SHADER_CATALOG;
        engine->setAndParseShaderCatalog(catalog + "catalog.json", catalog);
        camera.setFrame(Wm4::Vector3<float>(0, 0, 5), Wm4::Vector3<float>(0, 0, -1),
                        Wm4::Vector3<float>(0, 1, 0));
        // With a half angle of 30 degrees the view reaches 5 * tan(30) = 2.89 units from the axis
        // at z = 0, so a wall of half width 1 covers about 0.35 of each half of the picture, some
        // 11 of 32 pixels.
        camera.setPerspective(60.0f, 1.0f, 0.1f, 100.0f);
        context.reset(new kx::kxOpenGLPassRenderingContext(*engine));
        context->shaderManager = shaders();
        context->textureManager = textures();
        context->camera = &camera;
        context->viewportSize = Wm4::Vector2<int>(kSize, kSize);
        context->contextSize = Wm4::Vector2<int>(kSize, kSize);
        textures()->setCurrentContextSize(Wm4::Vector2<int>(kSize, kSize));
    }
    void TearDown() override {
        // The context refers to *engine, so it goes before the engine does.
        context.reset();
        // Null when SetUp stopped at the missing GL context.
        if (engine) {
            engine->getRenderer()->finalizeHardwareRenderer();
            engine.reset();
        }
    }
    kx::kxShaderMgr* shaders() const { return kx::kxGLRenderer::GetShaderManager(); }
    kx::TextureManager* textures() const { return kx::kxGLRenderer::GetTextureManager(); }

    // Returned by value, so wallDepth can set the lock name on its own copy. Nearest filtering
    // gives back stored depths instead of blends of wall and background at the edges.
    static kx::FBOColorDescriptor depthDescriptor() {
        return kx::FBOColorDescriptor(kx::TM_Dynamic, true, kx::TextureInternalFormat(GL_DEPTH_COMPONENT24),
                                      kx::TextureExternalFormat(GL_DEPTH_COMPONENT),
                                      kx::TextureType(GL_UNSIGNED_BYTE), kx::TextureMagFilter(GL_NEAREST),
                                      kx::TextureMinFilter(GL_NEAREST), 0);
    }
    // h is half the edge: box(0, 0, 0, 1) spans -1..1 on each axis.
    static kx::kxHBZ_AABB box(float x, float y, float z, float h) {
        kx::kxHBZ_AABB b;
        b.center[0] = x, b.center[1] = y, b.center[2] = z;
        b.halfExtent[0] = b.halfExtent[1] = b.halfExtent[2] = h;
        return b;
    }
    void wallDepth(const std::string& name) {
        kx::kxPointer<kx::FrameBufferObject> target(new kx::FrameBufferObject(false));
        kx::FBODescriptor description(kSize, kSize, kx::TT_Texture2D);
        description.editColorDescriptors().push_back(
            kx::FBOColorDescriptor(kx::TM_Dynamic, true, kx::TextureInternalFormat(GL_RGBA8),
                                   kx::TextureExternalFormat(GL_RGBA), kx::TextureType(GL_UNSIGNED_BYTE),
                                   kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0));
        kx::FBOColorDescriptor depth = depthDescriptor();
        depth.lockName = name;
        description.setDepthDescriptor(depth);
        target->setDescriptor(description);
        kx::kxHBZ_AABB wall = box(0, 0, 0, 1);
        // Thin but not flat: the front face lies at z = 0.05, 4.95 units from the camera.
        wall.halfExtent[2] = 0.05f;
        kx::BakedAABB_VBO baked({&wall});
        kx::kxShader* program = shaders()->get("OcclusionQuery");
        // Returns from wallDepth alone; the calling test goes on unless it checks for the failure.
        ASSERT_NE(program, nullptr);
        target->beginCapture(true, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // GL writes no depth while the depth test is off, so without this the texture would hold
        // nothing but the cleared value.
        glEnable(GL_DEPTH_TEST);
        shaders()->use(program);
        program->activate();
        // glUniform acts on the program in use, hence after activate(). The box is given in world
        // space, so view-projection is the whole transform.
        glUniformMatrix4fv(program->getUniformLocation("uModelViewProjMatrix"), 1, GL_FALSE,
                           static_cast<const float*>(camera.getViewProjectionMatrix()));
        baked.enableVBuffer(kx::kxGLRenderer::GetGLRenderer());
        baked.renderAABB(0);
        baked.disableVBuffer(kx::kxGLRenderer::GetGLRenderer());
        kx::kxShader::release();
        shaders()->forgetCurrent();
        // Back to GL's initial state, so the code under test does not inherit the depth test.
        glDisable(GL_DEPTH_TEST);
        target->endCapture();
    }

    // Members are destroyed from the last to the first, so the context goes before the camera and
    // the engine it points to.
    std::unique_ptr<kx::kxOpenGLEngine> engine;
    kx::kxCamera camera;
    std::unique_ptr<kx::kxOpenGLPassRenderingContext> context;
};

}  // namespace kxtest
