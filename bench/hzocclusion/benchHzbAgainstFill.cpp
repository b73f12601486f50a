// One streamed frame through the engine: G-buffer, high-definition fill of 100,000 instances of a
// square, then the occlusion manager's hierarchical-Z frame (results, opaque test, download) on
// 100,000 visibler boxes, one per instance. Each part is timed inside the same frame (GPU finished
// at the marks); medians over the rounds and the ratio hierarchical Z / fill, goal at most 1 (the
// test costs no more than the fill it can save). Exits 1 when the occlusion manager publishes no set,
// 3 when the goal is missed.
#include <GL/glew.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchRenderPasses.h"
#include "kxBenchTargets.h"
#include "kxSceneGraph/kxScene.h"
#include "rendering/glcontext/HeadlessGLContext.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxGPURequests.h"
#include "rendering/kxOpenGLEngine.h"
#include "rendering/shaders/kxShaderMgr.h"
#include "skimwaveCore/zqVisiblerManager.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/occlusion/tqOcclusionManager.h"
#include "streaming/occlusion/tqOcclusionPasses.h"
#include "streaming/passes/tqCreateGBufferPass.h"
#include "streaming/passes/zqFillGBufferHighDefPass.h"

namespace {

// The instance loop derives column and row from one index with i % kSide and i / kSide. Model,
// table, boxes and printed figures use kCount, so they stay in step when kSide changes.
constexpr int kSide = 316;  // 316 x 316 = 99,856 instances and boxes
constexpr int kCount = kSide * kSide;
constexpr int kSize = 512;

using Clock = std::chrono::steady_clock;

// Declares what the streaming passes read from the pipeline.
class GlobalsPass : public kx::kxOpenGLPass {
public:
    explicit GlobalsPass(tq::OcclusionManager* manager) : kx::kxOpenGLPass("globals"), occlusion(manager) {}
    // Nothing is drawn here: the pass contributes through the variables it declares while the
    // pipeline is compiled.
    void run() override {}
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override {
        // The first two variables are handed over as addresses of this pass's own members and the
        // third as the manager pointer, so pass and manager have to live as long as the pipeline
        // reads them.
        kx::kxPipeline::DeclareOutputVariable("WithVectorizationData", "bool*", &vectorization, context);
        kx::kxPipeline::DeclareOutputVariable("NewTile", "bool", &newTile, context);
        kx::kxPipeline::DeclareOutputVariable("OcclusionManager", tq::OcclusionManager::kTypeText, occlusion,
                                              context);
    }
    bool vectorization = false;
    bool newTile = true;
    tq::OcclusionManager* occlusion;
};

// Finishes the GPU's work and records the time.
class MarkPass : public kx::kxOpenGLPass {
public:
    explicit MarkPass(Clock::time_point& slot) : kx::kxOpenGLPass("mark"), at(slot) {}
    void run() override {
        // Blocks until the GL commands issued so far are complete. Without it the clock would
        // record their submission, and work of one part would be charged to the next.
        glFinish();
        at = Clock::now();
    }
    // Refers to an element of the marks array in main, overwritten in each frame, so the array has
    // to outlive the pass.
    Clock::time_point& at;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 9;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            // The 9 is the length of the prefix. atoi gives 0 for text that is not a number, so
            // --rounds=abc and --rounds=-4 both become one round.
            rounds = std::max(1, std::atoi(argv[i] + 9));
        } else {
            std::printf(
                "benchHzbAgainstFill [--rounds=N]: the hierarchical-Z frame of %d boxes against the "
                "high-definition fill of the same frame\n",
                kCount);
            return 0;
        }
    }
    // Set before the context is created, so that Mesa can still see it. The final 0 keeps a value
    // already present in the environment.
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
    // Declared after the context and therefore destroyed before it, while GL calls are still
    // possible.
    std::unique_ptr<kx::kxOpenGLEngine> engine(new kx::kxOpenGLEngine(false));
    if (!engine->initializeEngine()) {
        std::fprintf(stderr, "engine initialisation failed\n");
        return 1;
    }
    // File names are appended to both strings without a separator, so the macros have to end in
    // one.
    const std::string catalog = KX_RENDERING_SHADER_CATALOG, streaming = ZQ_STREAMING_SHADER_CATALOG;
    engine->setAndParseShaderCatalog(catalog + "catalog.json", catalog);
    kx::kxShaderMgr* shaders = kx::kxGLRenderer::GetShaderManager();
    shaders->setShaderFolder(streaming);
    if (!shaders->parseAndAnalyzeCatalogFile(streaming + "catalog.json")) {
        std::fprintf(stderr, "no streaming catalog\n");
        return 1;
    }
    int status = 0;
    kxbench::Targets targets;
    {
        // The table, the geometry and the managers live in this block so that they are gone before
        // finalizeHardwareRenderer runs at the end of main.
        zq::zqVisualStateTable table(*engine);
        // Instance ids run from 1 to kCount, so index kCount has to exist, and no instance uses
        // entry 0.
        table.initializeVisualStateTable(kCount + 1);
        zq::zqGeometryManager geometry(table, 0);
        if (!geometry.allocateSourceModels(1, kCount)) {
            std::fprintf(stderr, "source models not allocated\n");
            return 1;
        }
        // A square of half size 0.4 facing +z, material 9; instances on a grid over -1 .. 1.
        kx::kxAttributes layout;
        layout.SetPositionChannels(3);
        layout.SetNormalChannels(3);
        layout.SetTCoordChannels(0, 1);
        kx::kxPointer<kx::kxVertexBuffer> vb = new kx::kxVertexBuffer(layout, 4);
        // Counter-clockwise as seen from +z, which makes the triangles 0 1 2 and 0 2 3 face the
        // same way as the normals.
        const float corners[4][2] = {{-0.4f, -0.4f}, {0.4f, -0.4f}, {0.4f, 0.4f}, {-0.4f, 0.4f}};
        for (int v = 0; v < 4; ++v) {
            vb->Position3(v) = Wm4::Vector3<float>(corners[v][0], corners[v][1], 0.0f);
            vb->Normal3(v) = Wm4::Vector3<float>(0, 0, 1);
            const float material = 9.0f;
            // The material travels in the one-channel texture coordinate. Its place is the vertex
            // number times the vertex size plus the channel's offset, so vertex 2 is written two
            // vertex sizes after vertex 0.
            std::memcpy(vb->GetData() + size_t(v) * layout.GetVertexSize() + layout.GetTCoordOffset(0),
                        &material, 4);
        }
        kx::kxPointer<kx::kxIndexBuffer> ib = new kx::kxIndexBuffer(6, kx::kxIndexBuffer::IBT_32BIT);
        const uint32_t triangles[6] = {0, 1, 2, 0, 2, 3};
        std::memcpy(ib->GetRawData(), triangles, sizeof(triangles));
        engine->getRenderer()->loadGPUData(vb.get(), true);
        engine->getRenderer()->loadGPUData(ib.get(), true);
        geometry.setSourceModelGeometry(1, vb.get(), ib.get(), nullptr, nullptr, zq::CullNone, false);
        // A cell is 2 / 316, about 0.00633 wide. The unscaled square is 0.8 wide, so it covers 80
        // percent of the cell's width and neighbours do not touch.
        const float step = 2.0f / kSide, scale = step;
        std::vector<Wm4::Matrix4<float>> matrices;
        std::vector<int> ids;
        std::vector<Wm4::Sphere3<float>> spheres;
        std::vector<kxBBox> boxes;
        zqVisibler::zqVisiblerIdTranslator translator;
        for (int i = 0; i < kCount; ++i) {
            // These are cell centres: i = 0 gives x = y = -0.99684, and i = 317 falls in column 1
            // of row 1, one step further in both directions.
            const float x = -1.0f + (float(i % kSide) + 0.5f) * step,
                        y = -1.0f + (float(i / kSide) + 0.5f) * step;
            // The argument true asks for a zero matrix, so the whole diagonal has to be filled in,
            // element (3, 3) included. The translation goes into row 3.
            Wm4::Matrix4<float> m(true);
            m(0, 0) = m(1, 1) = m(2, 2) = scale;
            m(3, 3) = 1.0f;
            m(3, 0) = x;
            m(3, 1) = y;
            matrices.push_back(m);
            ids.push_back(i + 1);
            // The corners lie 0.4 * sqrt(2) = 0.566 from the centre before scaling, so a radius of
            // 0.6 encloses them.
            spheres.emplace_back(Wm4::Vector3<float>(x, y, 0.0f), 0.6f * scale);
            const float h = 0.4f * scale;
            boxes.push_back(kxBBox(x - h, y - h, -0.01f, x + h, y + h, 0.01f));
            // The offset is taken before the two values are appended, because it marks where this
            // box's entry begins: box 2 starts at 4 and holds 1 and 3.
            translator.editOffsets().push_back(uint32_t(translator.editGeomIdsLists().size()));
            translator.editGeomIdsLists().push_back(1);
            translator.editGeomIdsLists().push_back(uint32_t(i + 1));
        }
        auto direct = std::make_unique<zq::zqGeometryManager::InstancesOfSourceModel>(matrices, ids, spheres);
        std::unique_ptr<zq::zqGeometryManager::InstancesOfSourceModel> mirrored;
        geometry.setSourceModelGeometryInstances(1, direct, mirrored);

        zq::VisiblerManager visiblers;
        tq::OcclusionManager occlusion(true, "benchOcclusion");
        occlusion.setApplication(engine.get(), &geometry, &visiblers);
        if (!visiblers.setVisiblers(boxes, translator)) {
            std::fprintf(stderr, "visiblers refused\n");
            return 1;
        }

        kx::kxPointer<kx::kxScene> scene = new kx::kxScene();
        kx::kxPointer<kx::kxCameraNode> cameraNode = new kx::kxCameraNode(new kx::kxCamera());
        cameraNode->getCamera()->setFrame(Wm4::Vector3<float>(0, 0, 10), Wm4::Vector3<float>(0, 0, -1),
                                          Wm4::Vector3<float>(0, 1, 0));
        cameraNode->getCamera()->setOrthographic(1.0f, 1.0f, 1.0f, 20.0f);
        engine->setScene(scene.get());
        engine->setCameraNode(cameraNode.get());
        kx::kxPipeline* pipeline = engine->newPipeline();
        engine->resizeContext(Wm4::Vector2<int>(kSize, kSize));
        engine->setViewport(Wm4::Vector2<int>(0, 0), Wm4::Vector2<int>(kSize, kSize));
        // marks[0] to marks[1] brackets the fill, marks[1] to marks[2] the three occlusion passes.
        // The G-buffer pass comes before marks[0] and counts for neither.
        Clock::time_point marks[3];
        pipeline->addPass(new GlobalsPass(&occlusion));
        tq::CreateGBufferPass* gbuffer = new tq::CreateGBufferPass("gbuffer");
        kx::GBufferFormat format;
        format.depthFormat = kx::TextureInternalFormat(GL_DEPTH24_STENCIL8);
        format.depthMode = kx::TM_Static;
        format.precision = 0;
        format.componentCount = 4;
        format.channels = {{kx::TM_Static, "GBUFFER_NORMAL_3_MAT_1"},
                           {kx::TM_Static, "GBUFFER_OBJID_3_MAT_1"}};
        format.depthName = "GBUFFER_DEPTH";
        gbuffer->setFormat(format);
        gbuffer->setClear(true);
        pipeline->addPass(gbuffer);
        pipeline->addPass(new MarkPass(marks[0]));
        pipeline->addPass(new zq::zqFillGBufferHighDefPass("fill", geometry, table,
                                                           zq::zqFillGBufferHighDefPass::Mode::GBuffer));
        pipeline->addPass(new MarkPass(marks[1]));
        pipeline->addPass(new tq::OcclusionResultsPass("occlusionResults"));
        pipeline->addPass(new tq::OcclusionOpaquePass("occlusionOpaque"));
        pipeline->addPass(new tq::OcclusionDownloadPass("occlusionDownload"));
        pipeline->addPass(new MarkPass(marks[2]));

        std::vector<double> fill, hzb;
        // Two extra frames run first and are dropped below, so the medians still rest on the
        // requested number of rounds.
        for (int round = 0; round < rounds + 2; ++round) {
            // Both controllers run ahead of the frame, so their CPU time lies outside the marks,
            // and GPU work they may issue is finished by the glFinish of marks[0].
            table.updateController(nullptr);
            geometry.updateController(engine->getPassContext());
            if (!engine->updateEngine()) {
                std::fprintf(stderr, "frame %d not drawn\n", round);
                return 1;
            }
            if (round < 2) continue;  // pipeline compilation, first read-back
            fill.push_back(std::chrono::duration<double>(marks[1] - marks[0]).count());
            hzb.push_back(std::chrono::duration<double>(marks[2] - marks[1]).count());
        }
        const double f = kxbench::Median(fill), h = kxbench::Median(hzb);
        std::printf("benchHzbAgainstFill: %d instances and boxes, %d rounds, viewport %dx%d\n", kCount,
                    rounds, kSize, kSize);
        std::printf("  high-definition fill   %8.3f ms\n", f * 1e3);
        std::printf("  hierarchical-Z frame   %8.3f ms  visible %zu of %zu\n", h * 1e3,
                    occlusion.getCurrentVisiblerCount(), occlusion.getVisiblersCount());
        std::printf("  ratio hierarchical Z / fill: %.4f\n", f > 0 ? h / f : 0.0);
        // A fill time of zero yields the ratio 0, which would meet the goal; the test of f further
        // down turns that case into a failure. Being written as a negation, it catches NaN as
        // well.
        targets.atMost("hierarchical Z / fill", f > 0 ? h / f : 0.0, 1.0);
        if (occlusion.getCurrentVisiblerCount() == 0) {
            std::fprintf(stderr, "the occlusion manager published no set\n");
            status = kxbench::kExitFailed;
        }
        if (!(f > 0)) status = kxbench::kExitFailed;
        // The passes refer to marks, geometry, table and occlusion, which end with this block,
        // while the engine lives on. The pipeline is therefore detached while they still exist.
        engine->setPipeline(nullptr);
    }
    engine->getRenderer()->finalizeHardwareRenderer();
    return targets.exitCode(status);
}
