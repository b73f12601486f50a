// Render-pass timings on the headless context. Modes, each against its bare-GL reference in the
// same run, rounds alternating and medians reported:
//   instanced   100,000 instances of a 100-triangle mesh through the instanced batch context
//   deferred    the deferred chain at 1024 x 1024 with 16 point lights, each pass against the G-buffer
//               fill of the same frame, the passes after the fill together at most --deferred-limit
//               fills (default 4)
// Usage: benchRenderPasses [mode|all] [--rounds=N] [--limit=R] [--deferred-limit=R]. Exits 1 when a
// run fails, 3 when a ratio passes its limit (the instanced default 1.05).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "BenchRenderPasses.h"
#include "rendering/glcontext/HeadlessGLContext.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxGPURequests.h"

namespace {

struct Mode {
    const char* name;
    int (*run)(const kxbench::Options&);
};

// Modes in the order "all" runs them; a mode of another file is added to this list.
const Mode kModes[] = {
    {"instanced", &kxbench::RunInstanced},
    {"deferred", &kxbench::RunDeferred},
};

}  // namespace

int main(int argc, char** argv) {
    kxbench::Options options;
    std::string mode = "all";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            options.rounds = std::max(1, std::atoi(argv[i] + 9));
        } else if (std::strncmp(argv[i], "--limit=", 8) == 0) {
            options.limit = std::atof(argv[i] + 8);
        } else if (std::strncmp(argv[i], "--deferred-limit=", 17) == 0) {
            options.deferredLimit = std::atof(argv[i] + 17);
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("benchRenderPasses [mode|all] [--rounds=N] [--limit=R] [--deferred-limit=R]; modes:");
            for (const Mode& m : kModes) std::printf(" %s", m.name);
            std::printf("\n");
            return 0;
        } else {
            mode = argv[i];
        }
    }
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
    std::unique_ptr<kx::kxGLRenderer> renderer(new kx::kxGLRenderer(nullptr));
    kx::kxRendererInterface::SetHardwareRenderer(renderer.get());
    renderer->initializeHardwareRenderer();
    int status = 0;
    bool ran = false;
    for (const Mode& m : kModes) {
        if (mode == "all" || mode == m.name) {
            ran = true;
            const int result = m.run(options);
            if (result != 0 && status != kxbench::kExitFailed) status = result;
        }
    }
    renderer->finalizeHardwareRenderer();
    kx::kxRendererInterface::SetHardwareRenderer(nullptr);
    if (!ran) {
        std::fprintf(stderr, "unknown mode \"%s\" (--help lists them)\n", mode.c_str());
        return kxbench::kExitUsage;
    }
    return status;
}
