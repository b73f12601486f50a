// Mode "deferred": the deferred chain at 1024 x 1024 with 16 point lights (far attenuation, range
// 1) over the plane and sphere of the deferred tests: G-buffer fill, light visibility, BRDF, edge
// highlight and ambient occlusion passes on the engine. GL timestamps between the passes give each pass's GPU
// time; the medians over the rounds are printed beside the bare G-buffer fill of the same frames.
#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../rendering/tests/DeferredTestSupport.h"
#include "BenchRenderPasses.h"
#include "kxImgDrivers.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "rendering/kxCubeTextureRequests.h"
#include "rendering/kxOpenGLEngine.h"
#include "rendering/passes/deferred/kxLightVisibilityPass.h"
#include "rendering/passes/fx/kxEdgeHighlightPass.h"
#include "rendering/passes/fx/kxFXPassSupport.h"
#include "rendering/passes/fx/kxSSAOPass.h"

namespace kxbench {

namespace {

// Edge length in pixels of both the context and the viewport.
constexpr int kSize = 1024;

// Writes a GL timestamp query when it runs; the pipeline holds one between each two passes.
class TimestampPass : public kx::kxOpenGLPass {
public:
    // Creates a GL object, so a context must be current; RunDeferred builds its stamps only after
    // the engine is initialized.
    TimestampPass() : kx::kxOpenGLPass("timestamp") { glGenQueries(1, &query); }
    ~TimestampPass() override { glDeleteQueries(1, &query); }
    // The GPU writes the time once all commands issued before it are complete, so the difference
    // of two stamps covers the passes between them.
    void run() override { glQueryCounter(query, GL_TIMESTAMP); }
    double seconds() const {
        // Asking for the result waits until it is available. The query is reused in every frame,
        // so its value must be read before the next frame overwrites it. GL counts in nanoseconds,
        // hence the factor 1e-9.
        GLuint64 value = 0;
        glGetQueryObjectui64v(query, GL_QUERY_RESULT, &value);
        return double(value) * 1e-9;
    }
    GLuint query = 0;
};

}  // namespace

int RunDeferred(const Options& options) {
    // Remembered because the engine brings its own hardware renderer; the last step puts this one
    // back for whatever runs next in the process.
    kx::kxHardwareRendererInterface* previous = kx::kxRendererInterface::GetHardwareRenderer();
    kx::initializeKxImgDrivers();
    kx::registerCubeTextureGPURequestBuilders();
    const kxtest::TempFolder environment("kx_bench_deferred");
    const std::string& folder = environment.path();
    // The BRDF pass is given this folder, so the map must exist before the passes are built.
    if (!kxtest::WriteEnvironmentMap(folder)) {
        std::fprintf(stderr, "deferred: no environment map\n");
        return 1;
    }
    int status = 0;
    {
        // The inner block destroys the engine and the scene before the image drivers are
        // terminated below.
        kx::kxOpenGLEngine engine(false);
        engine.initializeEngine();
        engine.setAndParseShaderCatalog(std::string(KX_RENDERING_SHADER_CATALOG) + "catalog.json",
                                        KX_RENDERING_SHADER_CATALOG);
        kx::kxGLRenderer::GetShaderManager()->parseAndAnalyzeCatalogFile(std::string(KX_RENDERING_TEST_DATA) +
                                                                         "/shaders/deferred.json");
        kxtest::PlaneAndSphere content;
        for (int i = 0; i < 16; ++i) {
            kx::kxLight* light = content.addLight(new kx::kxLight(kx::kxLight::LT_POINT));
            // Sixteen lights on a 4 x 4 grid with spacing 1, from -1.5 to 1.5 in x and z; i / 4 is
            // an integer division. Light 6 stands at x = -1.5 + 2 = 0.5 and z = -1.5 + 1 = -0.5.
            light->position = Wm4::Vector3<float>(-1.5f + float(i % 4), 0.3f, -1.5f + float(i / 4));
            light->diffuse = Wm4::ColorRGB(0.3f + 0.2f * float(i % 3), 0.5f, 0.9f - 0.2f * float(i % 4));
            light->farAttenuation = 1.0f;
            light->attenuationEnd = 1.0f;
        }
        engine.setScene(content.scene.get());
        engine.setCameraNode(content.cameraNode.get());
        kx::kxPipeline* pipeline = engine.newPipeline();
        std::vector<TimestampPass*> stamps;
        // Appends a stamp to the pipeline and to stamps alike, so an index in the vector matches
        // the position between the passes. Adding or moving a pass shifts the indices used in the
        // rounds.
        auto stamp = [&]() {
            stamps.push_back(new TimestampPass());
            pipeline->addPass(stamps.back());
        };
        kxtest::GBufferFillPass* fill = new kxtest::GBufferFillPass();
        kxtest::TestBRDFPass* brdf = new kxtest::TestBRDFPass(fill, folder, "RECONSTRUCTED_DEPTH");
        stamp();
        pipeline->addPass(fill);
        stamp();
        pipeline->addPass(new kx::kxLightVisibilityPass("lights"));
        stamp();
        pipeline->addPass(brdf);
        stamp();
        // The edge and occlusion passes are kept by pointer because their shaders are checked
        // after the rounds.
        kx::FX::EdgeHighlightPass* edges = new kx::FX::EdgeHighlightPass("edges");
        kx::FX::SSAOPass* occlusion = new kx::FX::SSAOPass("ssao", false);
        pipeline->addPass(edges);
        stamp();
        pipeline->addPass(occlusion);
        stamp();
        engine.resizeContext(Wm4::Vector2<int>(kSize, kSize));
        engine.setViewport(Wm4::Vector2<int>(0, 0), Wm4::Vector2<int>(kSize, kSize));
        // Two frames run untimed, so that work done only in the first frames stays out of the
        // medians.
        for (int warm = 0; warm < 2; ++warm) engine.updateEngine();
        std::vector<double> fillTimes, visibilityTimes, brdfTimes, edgeTimes, occlusionTimes, wallTimes;
        for (int round = 0; round < options.rounds; ++round) {
            // TimeFrame ends with glFinish, so all stamps of this frame are complete when they are
            // read below.
            wallTimes.push_back(TimeFrame([&]() { engine.updateEngine(); }));
            // Pass k lies between stamps k and k + 1: the fill between 0 and 1, the ambient
            // occlusion between 4 and 5.
            fillTimes.push_back(stamps[1]->seconds() - stamps[0]->seconds());
            visibilityTimes.push_back(stamps[2]->seconds() - stamps[1]->seconds());
            brdfTimes.push_back(stamps[3]->seconds() - stamps[2]->seconds());
            edgeTimes.push_back(stamps[4]->seconds() - stamps[3]->seconds());
            occlusionTimes.push_back(stamps[5]->seconds() - stamps[4]->seconds());
        }
        const std::string stats = brdf->getStats();
        // Each pass has its own median, possibly from different rounds, so the figures need not
        // add up to the time of one frame.
        const double fillMs = 1e3 * Median(fillTimes);
        const double visibilityMs = 1e3 * Median(visibilityTimes);
        const double brdfMs = 1e3 * Median(brdfTimes);
        const double edgeMs = 1e3 * Median(edgeTimes);
        const double occlusionMs = 1e3 * Median(occlusionTimes);
        std::printf("deferred: %d x %d, 16 point lights, %d rounds (medians, GL timestamps)\n", kSize, kSize,
                    options.rounds);
        std::printf("  G-buffer fill (bare)   %9.2f ms\n", fillMs);
        std::printf("  light visibility       %9.2f ms  (%.2f x fill)\n", visibilityMs,
                    fillMs > 0 ? visibilityMs / fillMs : 0.0);
        std::printf("  BRDF                   %9.2f ms  (%.2f x fill; positions, ambient, lights)\n", brdfMs,
                    fillMs > 0 ? brdfMs / fillMs : 0.0);
        std::printf("  edge highlight         %9.2f ms  (%.2f x fill)\n", edgeMs,
                    fillMs > 0 ? edgeMs / fillMs : 0.0);
        std::printf("  ambient occlusion      %9.2f ms  (%.2f x fill; occlusion, composition)\n", occlusionMs,
                    fillMs > 0 ? occlusionMs / fillMs : 0.0);
        std::printf("  whole frame (wall)     %9.2f ms; %s\n", 1e3 * Median(wallTimes), stats.c_str());
        // The time of a pass whose program is not usable says nothing about its cost, so the run
        // fails although the figures were printed.
        if (!kx::FX::IsUsable(edges->getShader()) || !kx::FX::IsUsable(occlusion->getOcclusionShader())) {
            std::fprintf(stderr, "deferred: the edge or occlusion program is not usable\n");
            status = 1;
        }
        // Written as "not greater than zero" so that a NaN fails as well as a zero or negative
        // time.
        if (!(fillMs > 0.0) || !(brdfMs > 0.0) || !(edgeMs > 0.0) || !(occlusionMs > 0.0)) status = 1;
        // Done while the engine that owns the renderer still exists.
        engine.getRenderer()->finalizeHardwareRenderer();
    }
    kx::terminateKxImgDrivers();
    kx::kxRendererInterface::SetHardwareRenderer(previous);
    return status;
}

}  // namespace kxbench
