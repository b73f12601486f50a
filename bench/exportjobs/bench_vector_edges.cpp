// A vector export output with every edge layer on a generated build of 1 M triangles (the scaled
// fixture project of kxScaledBuild.h: 400 source models of 2,500 triangles, one instance each, laid
// out flat), its geometry served by the directory double over HTTP, seen from above at 4096 x 4096
// pixels, against the same output with only the identifier layers (a shot with identifiers, their
// changes as the edge buffer) and against the raster output of the same view (a shot with identifiers
// and its PNG). Each path: the kernel's shot and what the job does with it (vectorisation, or the PNG
// driver). Rounds alternate; medians. Target: every edge layer at most 3 x the identifier layers.
// Usage: benchVectorEdges [--build=DIR] [--rounds=N] [--size=N].
// Exits 1 when a path fails, 3 on a missed target (kxBenchTargets.h).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KernelSession.h"
#include "jobrenderer/vectorexport/VectorizeBuffers.h"
#include "kxBenchTargets.h"
#include "kxPNGDriver.h"
#include "kxScaledBuild.h"
#include "kxSceneGraph/kxImageOptions.h"
#include "kxSceneGraph/kxResourceController.h"
#include "kxSystem/kxIoDeviceMemoryChunkAndSwapBuffer.h"
#include "kxTestPeer.h"
#include "rendering/glcontext/HeadlessGLContext.h"

namespace {

// Times three ways of exporting one top view of a generated build and turns the medians into
// ratios. main prepares the build, the directory double that serves its geometry and the GL
// context, then opens a kernel session on the build's job cache and the double's address. The
// paths take turns on that one kernel, so whatever it keeps loaded carries over from shot to shot.
// The helpers before main supply the layer settings and the edge buffer that the identifier path
// computes on the CPU.
const Wm4::ColorRGBA kWhite(1.0f, 1.0f, 1.0f, 1.0f);

using Clock = std::chrono::steady_clock;

// The steady clock never steps back, so a change of the system time cannot distort a measurement.
// The result keeps fractions of a millisecond.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The comparison includes the equals sign, so --size=512 yields 512 while --sizes=512 is passed
// over. The first match wins. An argument with nothing after the sign returns an empty string, not
// the fallback.
std::string argument(int argc, char** argv, const std::string& name, const std::string& fallback) {
    for (int i = 1; i < argc; ++i) {
        const std::string text = argv[i];
        if (text.compare(0, name.size() + 1, name + "=") == 0) return text.substr(name.size() + 1);
    }
    return fallback;
}

// The identifier changes (to the right or top neighbour) as an edge buffer of the id bit only.
kx::kxPointer<kx::kxImage> idChanges(const kx::kxImage& ids) {
    const int width = ids.GetWidth(), height = ids.GetHeight();
    kx::kxPointer<kx::kxImage> edges(new kx::kxImage(kx::kxImage::IT_RGBA8888, width, height));
    // A null result ends the caller's && chain before the buffer is dereferenced.
    if (!edges->AllocateData()) return nullptr;
    // Identifiers take three bytes per pixel, lowest byte first: the bytes 1, 2, 0 give 1 + 2 *
    // 256 = 513.
    auto idAt = [](const unsigned char* p) { return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16); };
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = ids.GetRow(uint64_t(y));
        // Row 0 has no row above it; the null pointer makes the test below skip that neighbour.
        const unsigned char* above = y > 0 ? ids.GetRow(uint64_t(y - 1)) : nullptr;
        unsigned char* out = edges->GetRow(uint64_t(y));
        for (int x = 0; x < width; ++x, out += 4) {
            const uint32_t id = idAt(row + x * 3);
            // One side of a border is marked, which keeps the line one pixel wide. In a row with
            // the ids 5 5 9 9, x = 1 differs from its right neighbour and is marked, x = 2 is not.
            // The last column has no right neighbour to compare with.
            const bool change = (x + 1 < width && idAt(row + (x + 1) * 3) != id) ||
                                (above != nullptr && idAt(above + x * 3) != id);
            out[0] = out[1] = 0;
            // The identifier layer picks its edges by EdgeBitId, so this value has to stay in step
            // with that bit.
            out[2] = change ? 32 : 0;
            out[3] = 255;
        }
    }
    return edges;
}

// With everyLayer the result holds six edge layers and the objects layer, seven in all; without it
// the identifier layer and the objects layer remain. The other settings are shared, so the two
// timings differ by the edge layers and not by tolerances or resolution.
tq::solvers::VectorizationParameters parameters(bool everyLayer) {
    tq::solvers::VectorizationParameters p;
    p.dpi = 300;
    p.extractAreas = true;
    p.areaLayerName = "areas";
    p.edgeParameters.approximationEpsilon = 1.42f;
    p.edgeParameters.minContourLength = 2.0f;
    const std::pair<const char*, uint32_t> kinds[] = {{"id", tq::solvers::EdgeBitId},
                                                      {"crease", tq::solvers::EdgeBitCrease},
                                                      {"patch", tq::solvers::EdgeBitPatchBorder},
                                                      {"silhouette", tq::solvers::EdgeBitSilhouette},
                                                      {"normal", tq::solvers::EdgeBitNormal},
                                                      {"depth", tq::solvers::EdgeBitDepth}};
    for (const auto& kind : kinds) {
        if (!everyLayer && kind.second != tq::solvers::EdgeBitId) continue;
        tq::solvers::EdgeLayerParameters layer;
        layer.name = kind.first;
        layer.edgeMask = kind.second;
        p.edgeLayers.push_back(layer);
    }
    // Added in both cases, so the cost of the object areas sits on both sides of the ratio. No
    // edge mask is set here; the layer keeps its default.
    tq::solvers::EdgeLayerParameters objects;
    objects.name = "objects";
    objects.withObjectAreas = true;
    p.edgeLayers.push_back(objects);
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, so such an argument ends up at the minimum of
    // 256. The same guard keeps the rounds at 1 or more, without which there would be no times to
    // take a median of.
    const int size = std::max(256, std::atoi(argument(argc, argv, "--size", "4096").c_str()));
    const int rounds = std::max(1, std::atoi(argument(argc, argv, "--rounds", "3").c_str()));
    std::string buildRoot = argument(argc, argv, "--build", "");
    buildtest::ScaledProject shape;
    shape.models = 400;
    shape.triangles = 1000000;
    shape.copies = 1;
    shape.groupColumns = 5;
    if (buildRoot.empty()) {
        // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/kxbenchvectoredgesXXXXXX";
        if (::mkdtemp(pattern) == nullptr) return 1;
        buildRoot = pattern;
    }
    std::filesystem::create_directories(buildRoot);
    kxtest::ScaledBuild build;
    std::string error;
    if (!kxtest::makeScaledBuild(shape, 100000, buildRoot, build, error)) {
        std::fprintf(stderr, "benchVectorEdges: %s\n", error.c_str());
        return 1;
    }
    std::printf("generated build: %u source models, %.1f M triangles, %s\n", shape.models,
                double(shape.triangles) / 1e6, build.buildSeconds > 0 ? "built" : "reused");
    // Flushed so that the line shows before the long part starts, even when the output goes to a
    // pipe or a file.
    std::fflush(stdout);
    kxtest::TestPeer peer("directory/directory_double.py");
    if (!peer.isRunning()) {
        std::fprintf(stderr, "benchVectorEdges: the directory double did not start\n");
        return 1;
    }
    const std::string pool = peer.stateDir() + "/geometrypool/" + buildtest::kPool;
    std::filesystem::create_directories(pool);
    // The link puts the build's models in the double's pool without copying them. Its parent
    // folder has to exist first, hence the call above.
    std::filesystem::create_directory_symlink(build.doublePool, pool + "/sourcemodels");
    const std::string swap = peer.stateDir() + "/swap";
    std::filesystem::create_directories(swap);
    tq::solvers::HeadlessGLContext context;
    context.setContextOptions(tq::solvers::GLCV_None, false);
    if (!context.initialize(64, 64, false)) return 1;
    int status = 0;
    std::vector<double> full, idOnly, raster;
    {
        kx::kxVariant::kxVariantMapImpl properties;
        // The session lives in this inner block so that it is destroyed before context.release()
        // below, while the GL context still exists.
        tqsample::KernelSession session;
        if (!tqsample::readBuildProperties(build.jobCache + "/confandstaticinfo.json", "buildproperties",
                                           properties, error)) {
            std::fprintf(stderr, "benchVectorEdges: %s\n", error.c_str());
            return 1;
        }
        // Set after the file is read, so it replaces any project id found there, and before open,
        // which receives the map.
        properties["projectid"] = kx::kxVariant(buildtest::kProject);
        if (!session.open(peer.baseUrl() + "/directory", properties, build.jobCache, "",
                          peer.stateDir() + "/cache", error)) {
            std::fprintf(stderr, "benchVectorEdges: %s\n", error.c_str());
            return 1;
        }
        tq::solvers::tqRendererKernel& kernel = *session.kernel;
        kernel.getResourceController()->setLoadingThreadCount(3);
        const tq::solvers::VectorizationParameters every = parameters(true), ids = parameters(false);
        kx::kxProgressNotifierCancelSupportOnly progress;
        for (int r = 0; r < rounds && status == 0; ++r) {
            for (int path = 0; path < 3 && status == 0; ++path) {
                // Each round starts one path later: 0 1 2, then 1 2 0, then 2 0 1. Over three
                // rounds each path runs once in each position, so none always gains or suffers
                // from what ran before it.
                const int which = (path + r) % 3;
                kx::kxCamera camera;
                tqsample::aimFromAbove(session.db, 1.02f, camera);
                // Fresh pointers for each run, so no path can pass its checks with an image left
                // by the one before.
                kx::kxPointer<kx::kxImage> color, idImage, edges;
                // Started after the camera is aimed, so aiming is not counted.
                const Clock::time_point start = Clock::now();
                bool done = false;
                if (which == 0) {
                    std::shared_ptr<kx::svg::Node> group;
                    // The chain stops at the first failure, so the images are tested before they
                    // are dereferenced. The kernel delivers the edge buffer itself here, through
                    // the edges argument.
                    done = kernel.renderScreenshot(
                               camera, uint32_t(size), uint32_t(size), 1, false, kWhite, false, false, 2,
                               swap, tq::solvers::tqRendererKernel::kDefaultMemoryLimitMB, 0, color, &idImage,
                               &edges, nullptr, progress, nullptr, -1.0f, 2.0f) &&
                           idImage && edges && tq::solvers::vectorizeBuffers(*idImage, *edges, every, group);
                } else if (which == 1) {
                    std::shared_ptr<kx::svg::Node> group;
                    // The kernel gets no edge pointer here; idChanges derives the buffer from the
                    // identifiers. That CPU pass lies inside the timed span and counts towards
                    // this path.
                    done = kernel.renderScreenshot(
                               camera, uint32_t(size), uint32_t(size), 1, false, kWhite, false, false, 0,
                               swap, tq::solvers::tqRendererKernel::kDefaultMemoryLimitMB, 0, color, &idImage,
                               nullptr, nullptr, progress, nullptr, -1.0f, 2.0f) &&
                           idImage && (edges = idChanges(*idImage)) &&
                           tq::solvers::vectorizeBuffers(*idImage, *edges, ids, group);
                } else {
                    // A new device for each run, so a PNG is not appended to the previous one.
                    kx::kxIoDeviceMemoryChunkAndSwapBuffer device("/tmp", 1 << 20, 1 << 22,
                                                                  uint64_t(1) << 30);
                    done =
                        kernel.renderScreenshot(
                            camera, uint32_t(size), uint32_t(size), 1, false, kWhite, false, false, 0, swap,
                            tq::solvers::tqRendererKernel::kDefaultMemoryLimitMB, 0, color, &idImage, nullptr,
                            nullptr, progress, nullptr, -1.0f, 1.0f) &&
                        color &&
                        kx::kxPNGDriver().saveImage(*color, device, "png", nullptr, kx::SaveImageOptions());
                }
                // Read after the branch has closed, so destroying the vector node tree or the PNG
                // device is included, while freeing the images is not.
                const double ms = msSince(start);
                // The status ends both loops. The time of the failed run is still stored, but main
                // returns before any median is taken.
                if (!done) {
                    std::fprintf(stderr, "benchVectorEdges: path %d failed\n", which);
                    status = 1;
                }
                (which == 0 ? full : which == 1 ? idOnly : raster).push_back(ms);
            }
        }
        // Called while the session and the GL context are both still alive.
        kernel.releaseResources();
    }
    context.release();
    if (status != 0) return status;
    const double f = kxbench::median(full), i = kxbench::median(idOnly), r = kxbench::median(raster);
    std::printf(
        "vector output %dx%d, every edge layer %.0f ms, identifier layers %.0f ms, raster output %.0f ms\n",
        size, size, f, i, r);
    kxbench::Targets targets;
    // A ratio of medians: 900 ms against 350 ms is 2.57 and meets the limit, 1200 ms against 350
    // ms is 3.43 and misses it. The raster ratio below is passed on without a limit.
    targets.atMost("every edge layer / identifier layers", f / i, 3.0);
    targets.report("every edge layer / raster output", f / r);
    return targets.exitCode(0);
}
