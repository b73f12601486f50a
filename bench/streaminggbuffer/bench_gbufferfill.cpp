// The high-definition G-buffer fill at 1024 x 1024: 100 source models of 100 triangles, 100 instances
// each (10,000 instances, 1 M triangles), through the fill pass with hardware instancing and instance
// by instance, each against bare GL draws of the same programs, buffers and vertex arrays into the
// same G-buffer (instanced: one glDrawElementsInstanced per set; per instance: the uniforms and one
// glDrawElements per instance). Rounds alternate; medians of wall and processor time per frame.
// Usage: benchGBufferFill [--rounds=N] [--limit=R]. Exits non-zero when a run fails or the
// instanced processor-time ratio passes the limit (default 1.1).
#include <GL/glew.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../renderpasses/BenchRenderPasses.h"
#include "rendering/glcontext/HeadlessGLContext.h"
#include "rendering/gpu/kxGPUTextureBuffer.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxGPURequests.h"
#include "rendering/kxOpenGLEngine.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/passes/tqCreateGBufferPass.h"
#include "streaming/passes/zqFillGBufferHighDefPass.h"

namespace {

constexpr int kSize = 1024;
constexpr int kModels = 100;
constexpr int kInstancesPerModel = 100;
constexpr int kTriangles = 100;

// A fan of kTriangles triangles in the unit disc, facing +z.
void MakeModel(int model, kx::kxGLRenderer& renderer, kx::kxPointer<kx::kxVertexBuffer>& vb,
               kx::kxPointer<kx::kxIndexBuffer>& ib) {
    // Each vertex holds a position, a normal and a one-channel texture coordinate in unit 0, which
    // carries the material number instead of a texture position.
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    layout.SetTCoordChannels(0, 1);
    // Vertex 0 is the centre and vertices 1 to 100 lie on the rim, hence one vertex more than
    // there are triangles.
    vb = new kx::kxVertexBuffer(layout, kTriangles + 1);
    vb->Position3(0) = Wm4::Vector3<float>(0, 0, 0);
    for (int v = 0; v <= kTriangles; ++v) {
        if (v > 0) {
            // The rim starts at angle 0 with v = 1. For v = 26 the angle is 2 pi * 25 / 100, a
            // quarter turn, which gives (0, 1).
            const double angle = 2.0 * M_PI * double(v - 1) / kTriangles;
            vb->Position3(v) = Wm4::Vector3<float>(float(std::cos(angle)), float(std::sin(angle)), 0.0f);
        }
        vb->Normal3(v) = Wm4::Vector3<float>(0, 0, 1);
        // The whole model shares one material from 0 to 6: model 1 gets 1, model 7 gets 0, model
        // 100 gets 2.
        const float material = float(model % 7);
        // Copies the float's 4 bytes to the start of vertex v plus the coordinate's offset within
        // the layout, so this line follows if channels are added above.
        std::memcpy(vb->GetData() + size_t(v) * layout.GetVertexSize() + layout.GetTCoordOffset(0), &material,
                    4);
    }
    ib = new kx::kxIndexBuffer(3 * kTriangles, kx::kxIndexBuffer::IBT_32BIT);
    for (int t = 0; t < kTriangles; ++t) {
        ib->GetData()[3 * t] = 0;
        ib->GetData()[3 * t + 1] = uint32_t(1 + t);
        // The modulo closes the fan: t = 0 gives 0, 1, 2 and t = 99 gives 0, 100, 1. The order is
        // counter-clockwise seen from +z, where the camera stands.
        ib->GetData()[3 * t + 2] = uint32_t(1 + (t + 1) % kTriangles);
    }
    renderer.loadGPUData(vb.get(), true);
    renderer.loadGPUData(ib.get(), true);
}

// Bare draws of the fill pass's program, vertex arrays and buffers into the G-buffer.
class BarePass : public kx::kxOpenGLPass {
public:
    BarePass(zq::zqGeometryManager& manager, zq::zqFillGBufferHighDefPass& fill)
        : kx::kxOpenGLPass("bare"), geometry(manager), pass(fill) {}
    // Has to match the manager's hardware instancing setting, or the two sides of a round would
    // draw by different paths. main switches both together.
    bool instanced = true;
    void run() override {
        kx::kxShader* program = pass.getShaderHighDef(instanced, false, false, false, false);
        // Leaves before beginCapture, so a capture is never begun without its endCapture.
        if (program == nullptr) return;
        kx::FrameBufferObject* target = pass.getGBufferTarget();
        // The discs keep the same depth from frame to frame, so against uncleared depth the
        // GL_LESS test below would reject their fragments.
        target->beginCapture(false, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        kx::kxShaderMgr* shaders = getCurrentContext()->shaderManager;
        shaders->use(program);
        program->activate();
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        const kx::kxCamera& camera = *getCurrentContext()->camera;
        // View and projection are the same for all instances and are set once per frame. GL_FALSE
        // passes the matrices in their stored order, without a transpose.
        glUniformMatrix4fv(program->getUniformLocation("ViewMatrix"), 1, GL_FALSE,
                           static_cast<const float*>(camera.getViewMatrix()));
        glUniformMatrix4fv(program->getUniformLocation("ProjMatrix"), 1, GL_FALSE,
                           static_cast<const float*>(camera.getProjectionMatrix()));
        // Looked up once per frame, outside the loops. Only the per-instance branch uses these two
        // locations.
        const GLint matrices = program->getUniformLocation("InstanceModelMatrices");
        const GLint ids = program->getUniformLocation("InstanceModelIds");
        kx::kxGLRenderer* renderer = kx::kxGLRenderer::GetGLRenderer();
        for (zq::zqGeometryManager::SourceModelGeometry* record :
             geometry.getDrawableSourceModelGeometries()) {
            zq::zqGeometryManager::InstanceSet* set = record->directInstances.get();
            const GLsizei indices = record->indexBuffer->GetIndexQuantity();
            if (instanced) {
                // The fill pass builds these vertex arrays, so a "pass" frame has to run before
                // the first "bare" one. The vertex array also holds the index buffer binding, so
                // the null pointer in the draw means offset 0 in that buffer.
                glBindVertexArray(set->vertexArrays[zq::zqGeometryManager::InstanceSet::TRIANGLES]);
                // One call draws 300 indices for 100 instances, 10,000 triangles, so a frame takes
                // 100 such calls.
                glDrawElementsInstanced(GL_TRIANGLES, indices, GL_UNSIGNED_INT, nullptr,
                                        GLsizei(set->instances.getCount()));
                continue;
            }
            // Buffers are bound once per model and stay bound for all its instances. Only the
            // matrix and the id change between draws, which makes 10,000 draw calls per frame.
            renderer->enableVBuffer(record->vertexBuffer.get());
            renderer->enableIBuffer(record->indexBuffer.get());
            for (uint32_t i = 0; i < set->instances.getCount(); ++i) {
                glUniformMatrix4fv(matrices, 1, GL_FALSE,
                                   static_cast<const float*>(set->instances.getMatrices()[i]));
                // The id goes through a float uniform. Floats hold integers exactly up to 2^24,
                // far above the largest id here, 10,000.
                glUniform1f(ids, float(set->instances.getIds()[i]));
                glDrawElements(GL_TRIANGLES, indices, GL_UNSIGNED_INT, nullptr);
            }
            renderer->disableVBuffer(record->vertexBuffer.get());
            renderer->disableIBuffer();
        }
        // The instanced branch leaves the last set's vertex array bound. Unbinding it keeps later
        // index buffer bindings from changing that array.
        glBindVertexArray(0);
        kx::kxShader::release();
        shaders->forgetCurrent();
        target->endCapture();
    }

private:
    // Both are references to objects that main owns, so this pass must not run once the manager is
    // destroyed.
    zq::zqGeometryManager& geometry;
    zq::zqFillGBufferHighDefPass& pass;
};

}  // namespace

int main(int argc, char** argv) {
    kxbench::Options options;
    options.limit = 1.1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            // Text that is not a number parses as 0 and is raised to 1, so at least one round
            // runs.
            options.rounds = std::max(1, std::atoi(argv[i] + 9));
        } else if (std::strncmp(argv[i], "--limit=", 8) == 0) {
            // Text that is not a number parses as 0, a limit that any positive ratio exceeds.
            options.limit = std::atof(argv[i] + 8);
        } else {
            std::printf("benchGBufferFill [--rounds=N] [--limit=R]\n");
            // Asking for help succeeds; any other unknown argument ends the run with 1.
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 1;
        }
    }
    // The last argument 0 keeps a value already set in the environment. The call comes before the
    // context is created so that the driver can see it.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    tq::solvers::HeadlessGLContext context;
    context.setContextOptions(tq::solvers::GLCV_None, false);
    if (!context.initialize(64, 64, false)) {
        std::fprintf(stderr, "no headless GL context\n");
        return 1;
    }
    kx::registerIndexBufferGPURequestBuilders();
    kx::registerVertexBufferGPURequestBuilders();
    kx::registerTextureGPURequestBuilders();
    int status = 0;
    {
        // The engine lives in an inner block, so it is destroyed while the GL context declared
        // outside still exists.
        kx::kxOpenGLEngine engine(false);
        engine.initializeEngine();
        engine.setAndParseShaderCatalog(std::string(KX_RENDERING_SHADER_CATALOG) + "catalog.json",
                                        KX_RENDERING_SHADER_CATALOG);
        kx::kxShaderMgr* shaders = kx::kxGLRenderer::GetShaderManager();
        shaders->setShaderFolder(ZQ_STREAMING_SHADER_CATALOG);
        if (!shaders->parseAndAnalyzeCatalogFile(std::string(ZQ_STREAMING_SHADER_CATALOG) + "catalog.json")) {
            std::fprintf(stderr, "the streaming catalog does not build\n");
            return 1;
        }
        zq::zqVisualStateTable table(engine);
        // One more than the largest id handed out below, 10,000, as ids start at 1.
        table.initializeVisualStateTable(kModels * kInstancesPerModel + 1);
        std::unique_ptr<zq::zqGeometryManager> manager(new zq::zqGeometryManager(table, 0));
        manager->allocateSourceModels(kModels, kInstancesPerModel);
        for (int m = 1; m <= kModels; ++m) {
            kx::kxPointer<kx::kxVertexBuffer> vb;
            kx::kxPointer<kx::kxIndexBuffer> ib;
            MakeModel(m, *engine.getRenderer(), vb, ib);
            manager->setSourceModelGeometry(m, vb.get(), ib.get(), nullptr, nullptr, zq::CullNone, false);
            std::vector<Wm4::Matrix4<float>> matrices;
            std::vector<int> ids;
            std::vector<Wm4::Sphere3<float>> spheres;
            for (int i = 0; i < kInstancesPerModel; ++i) {
                const int index = (m - 1) * kInstancesPerModel + i;  // 0 .. 9999 on a 100 x 100 grid
                // Gives cell centres 0.02 apart. Index 250 is column 50, row 2: x = -1 + 50.5 *
                // 0.02 = 0.01 and y = -1 + 2.5 * 0.02 = -0.95. Each model fills one row. The grid
                // width 100 is written out here, so changing the model or instance counts needs a
                // change here too, or rows may run past y = 1.
                const float x = -1.0f + (float(index % 100) + 0.5f) * 0.02f,
                            y = -1.0f + (float(index / 100) + 0.5f) * 0.02f;
                Wm4::Matrix4<float> placement(true);
                // The unit disc shrinks to radius 0.009 in a cell of half-width 0.01, so
                // neighbours never overlap and the drawing order does not affect the image.
                placement(0, 0) = placement(1, 1) = placement(2, 2) = 0.009f;
                placement(3, 3) = 1.0f;
                // The translation sits in the last row, the row-vector convention.
                placement(3, 0) = x;
                placement(3, 1) = y;
                matrices.push_back(placement);
                // Ids are unique across all models, from 1 to 10,000.
                ids.push_back(index + 1);
                // The bounding radius 0.01 encloses the disc of radius 0.009 with a small margin.
                spheres.emplace_back(Wm4::Vector3<float>(x, y, 0), 0.01f);
            }
            std::unique_ptr<zq::zqGeometryManager::InstancesOfSourceModel> direct(
                new zq::zqGeometryManager::InstancesOfSourceModel(matrices, ids, spheres));
            std::unique_ptr<zq::zqGeometryManager::InstancesOfSourceModel> none;
            manager->setSourceModelGeometryInstances(m, direct, none);
        }
        kx::kxPointer<kx::kxScene> scene(new kx::kxScene());
        kx::kxPointer<kx::kxCameraNode> camera(new kx::kxCameraNode(new kx::kxCamera()));
        // The camera stands at z = 10 and looks down -z at the discs' front faces. They lie at
        // distance 10, within the depth range 1 to 20 set next.
        camera->getCamera()->setFrame(Wm4::Vector3<float>(0, 0, 10), Wm4::Vector3<float>(0, 0, -1),
                                      Wm4::Vector3<float>(0, 1, 0));
        camera->getCamera()->setOrthographic(1.0f, 1.0f, 1.0f, 20.0f);
        engine.setScene(scene.get());
        engine.setCameraNode(camera.get());
        kx::kxPipeline* pipeline = engine.newPipeline();
        engine.resizeContext(Wm4::Vector2<int>(kSize, kSize));
        engine.setViewport(Wm4::Vector2<int>(0, 0), Wm4::Vector2<int>(kSize, kSize));
        auto* gbuffer = new tq::CreateGBufferPass("gbuffer");
        kx::GBufferFormat format;
        format.channels = {{kx::TM_Static, "GBUFFER_NORMAL_3_MAT_1"},
                           {kx::TM_Static, "GBUFFER_OBJID_3_MAT_1"}};
        format.depthMode = kx::TM_Static;
        format.depthName = "GBUFFER_DEPTH";
        gbuffer->setFormat(format);
        gbuffer->setClear(true);
        pipeline->addPass(gbuffer);
        auto* fill = new zq::zqFillGBufferHighDefPass("fill", *manager, table,
                                                      zq::zqFillGBufferHighDefPass::Mode::GBuffer);
        pipeline->addPass(fill);
        auto* bare = new BarePass(*manager, *fill);
        pipeline->addPass(bare);
        // The two configurations share the G-buffer pass and differ only in the pass that draws,
        // so the shared cost counts on both sides of the ratio.
        pipeline->setConfiguration("pass", {"gbuffer", "fill"});
        pipeline->setConfiguration("bare", {"gbuffer", "bare"});
        table.updateController(nullptr);

        const char* const names[2] = {"instanced", "per instance"};
        for (int path = 0; path < 2 && status == 0; ++path) {
            const bool instancing = path == 0;
            manager->setHardwareInstancingEnabled(instancing);
            bare->instanced = instancing;
            auto frame = [&](const char* configuration) {
                pipeline->activateConfiguration(configuration, true);
                engine.updateEngine();
            };
            frame("pass");  // builds the vertex arrays and the variant
            frame("bare");
            // Checks the counters of the fill pass before anything is timed: 10,000 instances and
            // 1,000,000 triangles. If some were left out, the pass would do less work than the
            // bare draws and the ratio would mean nothing.
            if (fill->getDrawnInstances() != uint32_t(kModels * kInstancesPerModel) ||
                fill->getDrawnTriangles() != uint32_t(kModels * kInstancesPerModel * kTriangles)) {
                std::fprintf(stderr, "%s: %u instances and %u triangles drawn\n", names[path],
                             fill->getDrawnInstances(), fill->getDrawnTriangles());
                status = 1;
                break;
            }
            // Side A is the fill pass and side B the bare draws, so a ratio above 1 is the
            // overhead of the pass.
            const kxbench::Medians m = kxbench::Alternate(
                options.rounds, [&] { frame("pass"); }, [&] { frame("bare"); });
            // A zero bare time gives ratio 0 instead of a division by zero.
            const double ratio = m.cpuB > 0 ? m.cpuA / m.cpuB : 0.0;
            std::printf(
                "%-12s pass %8.2f ms wall %8.2f ms cpu | bare %8.2f ms wall %8.2f ms cpu | ratio %.3f (wall "
                "%.3f)\n",
                names[path], 1e3 * m.wallA, 1e3 * m.cpuA, 1e3 * m.wallB, 1e3 * m.cpuB, ratio,
                m.wallB > 0 ? m.wallA / m.wallB : 0.0);
            // Only the instanced path is held to the limit; the per-instance ratio is just
            // printed. With the default limit, 5.5 ms against 4.8 ms gives 1.146 and fails, while
            // a ratio equal to the limit passes.
            if (instancing && ratio > options.limit) {
                std::fprintf(stderr, "instanced ratio %.3f passes the limit %.2f\n", ratio, options.limit);
                status = 1;
            }
        }
        // The manager was built on the table and goes first, while the table, the renderer and the
        // context still exist. Both drawing passes refer to it, so no frame may run after this.
        manager.reset();
        table.clearVisualStateTable();
        engine.getRenderer()->finalizeHardwareRenderer();
    }
    return status;
}
