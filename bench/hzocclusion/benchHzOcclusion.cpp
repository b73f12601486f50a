// 100,000 boxes per frame, half of them behind a wall: one hierarchical-Z test frame (pyramid,
// points, read-back of the previous frame) against one frame of occlusion queries of the same boxes
// against the same depth (results of the previous frame collected), rounds alternating, medians.
// Goal: hierarchical Z at most the queries' processor time. Exits 1 when a run delivers no results or
// the two disagree on a box the queries see, 3 when the goal is missed.
#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchRenderPasses.h"
#include "kxBenchTargets.h"
#include "kxSceneGraph/kxCamera.h"
#include "rendering/glcontext/HeadlessGLContext.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxGPURequests.h"
#include "rendering/kxOpenGLEngine.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/passes/occlusion/kxHBZOcclusion.h"
#include "rendering/passes/occlusion/kxOcclusionQueryObject.h"
#include "rendering/passes/occlusion/kxOcclusionTestData.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace {

// Must stay equal to the 400 x 250 grid laid out in main, whose row and column arithmetic relies
// on it.
constexpr uint32_t kBoxes = 100000;
constexpr int kSize = 256;
const char* const kDepthName = "benchHzDepth";

// One description serves the wall's depth attachment, the lookup of that texture by name and the
// start of the query tests, so the three cannot drift apart.
kx::FBOColorDescriptor depthDescriptor() {
    return kx::FBOColorDescriptor(kx::TM_Dynamic, true, kx::TextureInternalFormat(GL_DEPTH_COMPONENT24),
                                  kx::TextureExternalFormat(GL_DEPTH_COMPONENT),
                                  kx::TextureType(GL_UNSIGNED_BYTE), kx::TextureMagFilter(GL_NEAREST),
                                  kx::TextureMinFilter(GL_NEAREST), 0);
}

// A wall at z = 0 over x, y in -1 .. 1 into a depth texture locked under kDepthName.
bool drawWall(kx::kxShaderMgr* shaders, const kx::kxCamera& camera) {
    // The target ends with this function, but main still asks for its depth texture by name
    // afterwards; the lock name set below is what that lookup relies on.
    kx::kxPointer<kx::FrameBufferObject> target(new kx::FrameBufferObject(false));
    kx::FBODescriptor description(kSize, kSize, kx::TT_Texture2D);
    description.editColorDescriptors().push_back(
        kx::FBOColorDescriptor(kx::TM_Dynamic, true, kx::TextureInternalFormat(GL_RGBA8),
                               kx::TextureExternalFormat(GL_RGBA), kx::TextureType(GL_UNSIGNED_BYTE),
                               kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0));
    kx::FBOColorDescriptor depth = depthDescriptor();
    // Set on the local copy only; the shared description stays without a lock name.
    depth.lockName = kDepthName;
    description.setDepthDescriptor(depth);
    target->setDescriptor(description);
    // The wall is a thin box, z from -0.05 to 0.05, drawn with the same kind of geometry as a
    // tested box.
    kx::kxHBZ_AABB wall;
    wall.center[0] = wall.center[1] = wall.center[2] = 0.0f;
    wall.halfExtent[0] = wall.halfExtent[1] = 1.0f;
    wall.halfExtent[2] = 0.05f;
    kx::BakedAABB_VBO baked({&wall});
    kx::kxShader* program = shaders->get("OcclusionQuery");
    // Leaves before beginCapture, so a missing program does not leave a capture open.
    if (program == nullptr) return false;
    target->beginCapture(true, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // GL writes no depth while the depth test is off, so without this the wall would leave the
    // depth texture at its cleared value.
    glEnable(GL_DEPTH_TEST);
    shaders->use(program);
    program->activate();
    // glUniform acts on the program in use, hence after the program has been made current.
    glUniformMatrix4fv(program->getUniformLocation("uModelViewProjMatrix"), 1, GL_FALSE,
                       static_cast<const float*>(camera.getViewProjectionMatrix()));
    baked.enableVBuffer(kx::kxGLRenderer::GetGLRenderer());
    baked.renderAABB(0);
    baked.disableVBuffer(kx::kxGLRenderer::GetGLRenderer());
    // The program is released through kxShader and not through the manager, so the manager is told
    // to forget its current program as well.
    kx::kxShader::release();
    shaders->forgetCurrent();
    glDisable(GL_DEPTH_TEST);
    target->endCapture();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    kxbench::Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            // The 9 is the length of "--rounds=". At least one round is run: both --rounds=0 and a
            // value that is not a number give 1.
            options.rounds = std::max(1, std::atoi(argv[i] + 9));
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("benchHzOcclusion [--rounds=N]: %u boxes per frame, hierarchical Z against queries\n",
                        kBoxes);
            return 0;
        }
    }
    // Set before the context is created, because the driver reads it on loading; a value already
    // in the environment is kept.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    tq::solvers::HeadlessGLContext gl;
    gl.setContextOptions(tq::solvers::GLCV_None, false);
    if (!gl.initialize(kSize, kSize, false)) {
        std::fprintf(stderr, "no headless GL context\n");
        return 1;
    }
    kx::registerIndexBufferGPURequestBuilders();
    kx::registerVertexBufferGPURequestBuilders();
    kx::registerTextureGPURequestBuilders();
    std::unique_ptr<kx::kxOpenGLEngine> engine(new kx::kxOpenGLEngine(false));
    if (!engine->initializeEngine()) {
        std::fprintf(stderr, "engine initialisation failed\n");
        return 1;
    }
    // The path is joined to the file name as plain text, so it has to end with a separator.
    const std::string catalog = KX_RENDERING_SHADER_CATALOG;
    engine->setAndParseShaderCatalog(catalog + "catalog.json", catalog);
    kx::kxShaderMgr* shaders = kx::kxGLRenderer::GetShaderManager();
    kx::TextureManager* textures = kx::kxGLRenderer::GetTextureManager();
    kx::kxCamera camera;
    // The camera sits at z = 5 looking towards -z: the front boxes are 4 away, the wall 5 and the
    // rear boxes 6.
    camera.setFrame(Wm4::Vector3<float>(0, 0, 5), Wm4::Vector3<float>(0, 0, -1),
                    Wm4::Vector3<float>(0, 1, 0));
    camera.setPerspective(60.0f, 1.0f, 0.1f, 100.0f);
    int status = 0;
    kxbench::Targets targets;
    {
        // The inner block makes the views, the tests and the context go before the renderer is
        // finalised and the engine deleted below.
        kx::kxOpenGLPassRenderingContext context(*engine);
        context.shaderManager = shaders;
        context.textureManager = textures;
        context.camera = &camera;
        context.viewportSize = Wm4::Vector2<int>(kSize, kSize);
        context.contextSize = Wm4::Vector2<int>(kSize, kSize);
        textures->setCurrentContextSize(Wm4::Vector2<int>(kSize, kSize));
        if (!drawWall(shaders, camera)) {
            std::fprintf(stderr, "no program \"OcclusionQuery\"\n");
            return 1;
        }
        kx::TextureDescriptor described;
        depthDescriptor().copyToTextureDescriptor(described);
        // The copied description carries no size from depthDescriptor, so it is given the size the
        // wall was drawn with.
        described.width = described.height = kSize;
        const kx::TextureReference depth = textures->tryRequestNamedTexture(kDepthName, described);
        if (!depth.isValid()) {
            std::fprintf(stderr, "no wall depth\n");
            return 1;
        }

        // 400 x 250 boxes over x in -2 .. 2, y in -1.25 .. 1.25, alternately in front of and behind
        // the wall.
        std::vector<kx::kxHBZ_AABB> boxes(kBoxes);
        // Both views are built on this one list, so the two methods test the same boxes. It takes
        // the addresses of the elements of boxes, which is therefore sized up front and must not
        // be resized.
        kx::kxTestData data;
        for (uint32_t i = 0; i < kBoxes; ++i) {
            kx::kxHBZ_AABB& b = boxes[i];
            // Centres are 0.01 apart, starting at x = -1.995 and y = -1.245. The half extent of
            // 0.012 is larger than that step, so neighbours overlap.
            b.center[0] = -2.0f + 4.0f * (float(i % 400) + 0.5f) / 400.0f;
            b.center[1] = -1.25f + 2.5f * (float(i / 400) + 0.5f) / 250.0f;
            // A row has an even 400 boxes, so whole columns alternate between front and rear. Not
            // every rear box is covered: the one at x = 1.995 projects to 1.995 * 4.95 / 6 = 1.65
            // on the wall's front face, past its edge at 1.
            b.center[2] = (i % 2) == 0 ? 1.0f : -1.0f;
            b.halfExtent[0] = b.halfExtent[1] = b.halfExtent[2] = 0.012f;
            data.editStaticBoxes(true).push_back(&b);
        }
        kx::kxHBZTestData hzView(data, 256);
        kx::kxOcclusionQueriesTestData queryView(data);
        kx::kxHBZOcclusion hbz;
        hbz.registerHBZTestData(&hzView);
        kx::kxOcclusionQueryObject queries(1, kDepthName);
        // The queries take their boxes as a range of indexes, here simply all of them in order,
        // and their results carry an index back.
        std::vector<uint32_t> indexes(kBoxes);
        for (uint32_t i = 0; i < kBoxes; ++i) indexes[i] = i;

        std::vector<uint8_t> hzVisible;
        // Results are collected before new tests begin, so they belong to an earlier frame. While
        // there are none, bytes stays null and hzVisible keeps what it had, which is empty at
        // first.
        auto hzFrame = [&]() {
            const uint8_t* bytes = nullptr;
            uint32_t count = 0, perItem = 0;
            hbz.getResult(bytes, count, perItem, nullptr, nullptr);
            if (bytes != nullptr) {
                hzVisible.assign(count, 0);
                // Items lie perItem bytes apart, and the first byte of each decides. Storing 0 or
                // 1 lets the entries be summed as a count later; size_t keeps the product from
                // wrapping at 32 bits.
                for (uint32_t i = 0; i < count; ++i) hzVisible[i] = bytes[size_t(i) * perItem] != 0;
            }
            hbz.beginTests(&context);
            hbz.testVisibility(255, 0, &hzView, depth, &context);
            hbz.endTest(&context);
            data.markChangesAsConsumed();  // the boxes stay: nothing to write again
        };
        std::vector<int32_t> queryResults;
        uint64_t stamp = 0;
        auto queryFrame = [&]() {
            queries.beginTests(&context, depthDescriptor());
            queries.testVisibility(&context, queryView, indexes.cbegin(), indexes.cend(), 0);
            queries.endTest(&context, kx::Stamp(++stamp));
            const std::vector<kx::kxOcclusionQueryObject::Result>& results =
                queries.getResult(nullptr, nullptr);
            // -1 marks a box without a result this time. The comparison below asks for a value
            // above 0, so such a box counts as not seen, just like one with no samples.
            queryResults.assign(kBoxes, -1);
            for (const kx::kxOcclusionQueryObject::Result& r : results) {
                if (r.index < kBoxes) queryResults[size_t(r.index)] = r.result;
            }
        };
        // Warm up: the first hierarchical-Z frames are dropped (registration), the buffers upload.
        for (int i = 0; i < 3; ++i) {
            hzFrame();
            queryFrame();
            // Finishes the warm-up's pending GL work, so it does not run into the first timed
            // round.
            glFinish();
        }
        // The order of the arguments fixes the names: A is hierarchical Z, B the queries.
        const kxbench::Medians m = kxbench::Alternate(options.rounds, hzFrame, queryFrame);
        size_t hzCount = 0, queryCount = 0, missed = 0;
        // With an incomplete result set the loop does not run at all and the counts stay 0; the
        // size check further down turns that into a failure.
        for (uint32_t i = 0; i < kBoxes && hzVisible.size() == kBoxes; ++i) {
            hzCount += hzVisible[i];
            const bool seen = queryResults[i] > 0;
            queryCount += seen;
            // Counts one direction only: hierarchical Z may keep a box that the queries find
            // hidden, but must not hide one they see.
            if (seen && hzVisible[i] == 0) ++missed;
        }
        std::printf("benchHzOcclusion: %u boxes, %d rounds, viewport %dx%d\n", kBoxes, options.rounds, kSize,
                    kSize);
        std::printf("  hierarchical Z   wall %8.3f ms  cpu %8.3f ms  visible %zu\n", m.wallA * 1e3,
                    m.cpuA * 1e3, hzCount);
        std::printf("  occlusion queries wall %8.3f ms  cpu %8.3f ms  visible %zu\n", m.wallB * 1e3,
                    m.cpuB * 1e3, queryCount);
        std::printf("  ratio hierarchical Z / queries: wall %.4f  cpu %.4f\n", m.wallA / m.wallB,
                    m.cpuA / m.cpuB);
        // Only processor time is held to the goal; the wall times are just printed.
        targets.atMost("hierarchical Z / queries (processor time)", m.cpuA / m.cpuB, 1.0);
        // Checked before missed, which is also 0 when there was nothing to compare.
        if (hzVisible.size() != kBoxes) {
            std::fprintf(stderr, "no hierarchical-Z results\n");
            status = kxbench::kExitFailed;
        } else if (missed != 0) {
            std::fprintf(stderr, "%zu boxes seen by the queries are hidden for hierarchical Z\n", missed);
            status = kxbench::kExitFailed;
        }
        // Both views are unregistered while they and the two test objects still exist.
        hbz.unregisterHBZTestData(&hzView);
        queries.unregisterTestData(queryView);
    }
    // The renderer is reached through the engine, so it is finalised before the engine goes; gl
    // was declared earlier and outlives both.
    engine->getRenderer()->finalizeHardwareRenderer();
    engine.reset();
    return targets.exitCode(status);
}
