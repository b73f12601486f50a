// The renderer kernel's raster shot of a generated build larger than its memory budget: the scaled
// fixture project (kxScaledBuild.h of integration/realbuild; 8,000 source models of 2,500 triangles, 20 M
// triangles, one instance each, laid out flat in 5 x 80 groups of 20) built by the tool once (--build=DIR
// keeps and reuses the folder), its geometry served by the directory double over HTTP as a job fetches it, a
// 4096 x 4096 shot at supersampling 2 with identifiers seen from above, as the raster export asks it
// (7 loading threads, no disk cache, the swap files in a scratch folder). Each run is a child process
// of its own (LP_NUM_THREADS 8), in this order: the least job memory limit the kernel keeps (the one
// its refusal of 1 MB names, and 4 MB more), which gives budgets near their floors (about 40 MiB of
// GPU geometry, an eighth of the build's), then one of 64 GiB (512 MiB of GPU geometry, which holds
// the whole build). Figures per run: the shot's time, the process's peak resident memory (VmHWM) and
// its resident memory before the shot, the geometry's largest GPU bytes during the shot. The second
// run then shoots one tile of the middle of the view and, once every source model it needs is drawn,
// times 20 pairs of frames (either first in turn, the request engine paused): the kernel's G-buffer
// frame redrawing them all (fill, depth mixing, occlusion tests and their read-back) against bare GL
// draws of the same vertex arrays with the fill's program into the same G-buffer (bench/gldraw's
// method: the median of the pairs' ratios). Then a job's shot at 4000 x 3000 under a memory limit of
// 512 MiB, of a 16 M-triangle build (6,400 source models) and of a build of one source model (both
// in DIR/sixteen and DIR/onepart): their peaks' difference is what the build costs beyond the budget.
// Targets: peak memory small / whole <= 0.25, time small / whole <= 1.5, frame / bare <= 1.2, the
// identifier images of both runs equal, peak of the 16 M build - peak of the one-part build <= 256 MiB.
// Usage: benchStreamedScreenshot [--build=DIR] [--size=N] [--triangles=N] [--models=N].
// Exits 1 when a run fails, 3 on a missed target (kxBenchTargets.h).
#include <GL/glew.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "KernelSession.h"
#include "jobrenderer/kernel/ScreenshotPipeline.h"
#include "jobrenderer/kernel/ScreenshotTileContext.h"
#include "kxBenchTargets.h"
#include "kxScaledBuild.h"
#include "kxSceneGraph/kxResourceController.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxTestPeer.h"
#include "rendering/glcontext/HeadlessGLContext.h"
#include "rendering/gpu/kxGPUTextureBuffer.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLEngine.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/loader/zqResourceRequestClient.h"
#include "streaming/passes/zqScreenshotFrustumSplitter.h"
#include "streaming/passes/zqScreenshotStateBuffer.h"

namespace {

// The shots' background: the checker ground plane (the colour unused), opaque.
const Wm4::ColorRGBA kChecker(1.0f, 1.0f, 1.0f, 1.0f);

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A field of /proc/self/status in kB ("VmHWM", "VmRSS"); 0 when absent.
uint64_t statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::strtoull(line.c_str() + length + 1, nullptr, 10);
    }
    return 0;
}

struct Figures {
    double initMs = 0, shotMs = 0, frameRatio = 0, kernelFrameMs = 0, bareFrameMs = 0;
    uint64_t peakKb = 0, beforeShotKb = 0, gpuPeakBytes = 0, gpuBuildBytes = 0, drawnTriangles = 0,
             limitMB = 0;
    size_t tiles = 0;
};

// Bare GL draws of the fill pass's program, vertex arrays and buffers into its G-buffer: every instance
// set of the drawable source models, one glDrawElementsInstanced each, as the fill draws them.
void bareFrame(const zq::zqGeometryManager& geometry, tq::solvers::FillGBufferHighDefPass& fill,
               const zq::zqVisualStateTable& table, const kx::kxCamera& camera, uint64_t& triangles) {
    kx::kxShader* program = fill.getShaderHighDef(true, false, false, false, false);
    kx::kxShaderMgr* shaders = kx::kxGLRenderer::GetShaderManager();
    if (program == nullptr || shaders == nullptr) return;
    kx::FrameBufferObject* target = fill.getGBufferTarget();
    target->beginCapture(false, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    shaders->use(program);
    program->activate();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glUniformMatrix4fv(program->getUniformLocation("ViewMatrix"), 1, GL_FALSE,
                       static_cast<const float*>(camera.getViewMatrix()));
    glUniformMatrix4fv(program->getUniformLocation("ProjMatrix"), 1, GL_FALSE,
                       static_cast<const float*>(camera.getProjectionMatrix()));
    const kx::kxGPUTextureBuffer& states = table.getGPUBuffer();
    glUniform2f(program->getUniformLocation("VSTSize"), float(states.getGPUTexWidth()),
                float(states.getGPUTexHeight()));
    kx::kxShader::BindOnly(0, GL_TEXTURE_2D, int(states.getGPUTexId()));
    glUniform1i(program->getUniformLocation("VSTSampler"), 0);
    triangles = 0;
    for (const zq::zqGeometryManager::SourceModelGeometry* record :
         geometry.getDrawableSourceModelGeometries()) {
        for (const zq::zqGeometryManager::InstanceSet* set :
             {record->directInstances.get(), record->mirroredInstances.get()}) {
            if (set == nullptr || set->instances.getCount() == 0 || !record->indexBuffer ||
                set->vertexArrays[zq::zqGeometryManager::InstanceSet::TRIANGLES] == 0)
                continue;
            const GLsizei indices = record->indexBuffer->GetIndexQuantity();
            glBindVertexArray(set->vertexArrays[zq::zqGeometryManager::InstanceSet::TRIANGLES]);
            glDrawElementsInstanced(GL_TRIANGLES, indices,
                                    record->indexBuffer->GetIndexType() == kx::kxIndexBuffer::IBT_16BIT
                                        ? GL_UNSIGNED_SHORT
                                        : GL_UNSIGNED_INT,
                                    nullptr, GLsizei(set->instances.getCount()));
            triangles += uint64_t(indices / 3) * set->instances.getCount();
        }
    }
    glBindVertexArray(0);
    kx::kxShader::release();
    shaders->forgetCurrent();
    target->endCapture();
}

// Polls the geometry manager's GPU bytes whenever the shot asks whether to cancel (every step and
// every wait of a step); with timeFrames, once the opaque geometry step's tile is wholly drawn, times
// the pairs of frames.
class ShotProgress : public kx::kxProgressNotifierBase {
public:
    explicit ShotProgress(tq::solvers::tqRendererKernel& kernel) : mKernel(kernel) {}
    bool shouldCancel() const override {
        const_cast<ShotProgress*>(this)->sample();
        return kx::kxProgressNotifierBase::shouldCancel();
    }
    void sample() {
        const zq::zqGeometryManager* geometry = mKernel.getGeometryManager();
        if (geometry != nullptr) peak = std::max(peak, geometry->getSourceModelMemoryConsumption());
        tq::solvers::ScreenshotTileContext* tile = mKernel.getTileContext();
        if (!timeFrames || timed || tile == nullptr ||
            tile->getCurrentStep() != tq::solvers::OPAQUE_GEOMETRY_STEP ||
            tile->getStateBuffer().getRasterizationStatus() != zq::ScreenshotStateBuffer::RS_Complete ||
            geometry == nullptr || geometry->getDrawableSourceModelGeometries().empty())
            return;
        timed = true;
        timePairs(*tile);
    }
    void timePairs(tq::solvers::ScreenshotTileContext& tile) {
        kx::kxOpenGLEngine& engine = *mKernel.getEngine();
        zq::zqGeometryManager& geometry = *mKernel.getGeometryManager();
        tq::solvers::FillGBufferHighDefPass& fill = *mKernel.getPipelineConfiguration()->getOpaqueFillPass();
        // Nothing arrives or leaves while the frames are timed.
        mKernel.getResourceController()->pause();
        std::vector<double> kernelTimes, bareTimes, ratios;
        for (int pair = 0; pair <= 20; ++pair) {
            double times[2] = {0.0, 0.0};
            for (int order = 0; order < 2; ++order) {
                const int path = (order + pair) % 2;
                glFinish();
                const Clock::time_point start = Clock::now();
                if (path == 0) {
                    geometry.resetDrawSourceModelOnlyOnceFlags();
                    engine.requestRedraw();
                    engine.updateEngine();
                } else {
                    bareFrame(geometry, fill, *mKernel.getVisualStateTable(), tile.getTileCamera(),
                              drawnTriangles);
                }
                glFinish();
                times[path] = msSince(start);
            }
            if (pair == 0) continue;  // both paths warmed up
            kernelTimes.push_back(times[0]);
            bareTimes.push_back(times[1]);
            ratios.push_back(times[0] / std::max(times[1], 1e-6));
        }
        mKernel.getResourceController()->resume();
        frameRatio = kxbench::median(ratios);
        kernelFrameMs = kxbench::median(kernelTimes);
        bareFrameMs = kxbench::median(bareTimes);
    }
    uint64_t peak = 0;
    bool timeFrames = false;
    bool timed = false;
    double frameRatio = 0, kernelFrameMs = 0, bareFrameMs = 0;
    uint64_t drawnTriangles = 0;

private:
    tq::solvers::tqRendererKernel& mKernel;
};

// The GPU bytes of every source model of the build, as the loader estimates them in format 2.
uint64_t buildGeometryBytes(const zq::zqGeometricDbCache& db) {
    uint64_t bytes = 0;
    for (uint32_t s = 1; s <= db.getMaxSourceModelId(); ++s) {
        const auto model = db.getSourceModel(s);
        bytes += zqLoader::estimateSourceModelGpuBytes(2, 0, model.vertexCount, model.indexCount);
    }
    return bytes;
}

// The least limit the kernel keeps for this shot, as its refusal of 1 MB names it; 0 when none is named.
uint64_t leastLimit(tq::solvers::tqRendererKernel& kernel, const zq::zqGeometricDbCache& db, int width,
                    int height, const std::string& swap, kx::kxProgressNotifierBase& progress) {
    kxtest::LogCapture log;
    kx::kxCamera camera;
    tqsample::aimFromAbove(db, 1.02f, camera);
    kx::kxPointer<kx::kxImage> color, ids;
    if (kernel.renderScreenshot(camera, uint32_t(width), uint32_t(height), 2, true, kChecker, false, false, 0,
                                swap, 1, 0, color, &ids, nullptr, nullptr, progress, nullptr, -1.0f, 1.0f))
        return 0;
    const std::string key = "the screenshot needs at least ";
    for (const std::string& line : log.lines()) {
        const size_t at = line.find(key);
        if (at != std::string::npos) return std::strtoull(line.c_str() + at + key.size(), nullptr, 10);
    }
    return 0;
}

// maxMemoryMB 0: the least limit the kernel keeps, and 4 MB more.
bool runShot(const kxtest::ScaledBuild& build, int width, int height, uint64_t maxMemoryMB, bool timeFrames,
             const std::string& idFile, Figures& figures) {
    const int size = std::max(width, height);
    kxtest::TestPeer peer("directory/directory_double.py");
    if (!peer.isRunning()) {
        std::fprintf(stderr, "benchStreamedScreenshot: the directory double did not start: %s\n",
                     peer.startError().c_str());
        return false;
    }
    const std::string pool = peer.stateDir() + "/geometrypool/" + buildtest::kPool;
    std::filesystem::create_directories(pool);
    std::filesystem::create_directory_symlink(build.doublePool, pool + "/sourcemodels");
    const std::string swap = peer.stateDir() + "/swap";
    std::filesystem::create_directories(swap);
    tq::solvers::HeadlessGLContext context;
    context.setContextOptions(tq::solvers::GLCV_None, false);
    if (!context.initialize(64, 64, false)) {
        std::fprintf(stderr, "benchStreamedScreenshot: no headless context\n");
        return false;
    }
    std::string error;
    kx::kxVariant::kxVariantMapImpl properties;
    tqsample::KernelSession session;
    const Clock::time_point start = Clock::now();
    if (!tqsample::readBuildProperties(build.jobCache + "/confandstaticinfo.json", "buildproperties",
                                       properties, error)) {
        std::fprintf(stderr, "benchStreamedScreenshot: %s\n", error.c_str());
        return false;
    }
    properties["projectid"] = kx::kxVariant(buildtest::kProject);
    if (!session.open(peer.baseUrl() + "/directory", properties, build.jobCache, "",
                      peer.stateDir() + "/cache", error)) {
        std::fprintf(stderr, "benchStreamedScreenshot: %s\n", error.c_str());
        return false;
    }
    figures.initMs = msSince(start);
    // As the solver sets it: the job's CPU count (LP_NUM_THREADS) minus one.
    session.kernel->getResourceController()->setLoadingThreadCount(7);
    figures.gpuBuildBytes = buildGeometryBytes(session.db);
    kx::kxCamera camera;
    tqsample::aimFromAbove(session.db, 1.02f, camera);
    {
        zq::zqScreenshotFrustumSplitter splitter;
        float aspect = 0.0f;
        splitter.createJobs(width, height, zq::zqScreenshotFrustumSplitter::SSAA_2X, camera, false,
                            kx::kxCamera::CFP_VERTICAL, aspect);
        figures.tiles = splitter.getJobsCount();
    }
    ShotProgress progress(*session.kernel);
    if (maxMemoryMB == 0) {
        const uint64_t least = leastLimit(*session.kernel, session.db, width, height, swap, progress);
        if (least == 0) {
            std::fprintf(stderr, "benchStreamedScreenshot: a limit of 1 MB was not refused\n");
            return false;
        }
        maxMemoryMB = least + 4;
    }
    figures.limitMB = maxMemoryMB;
    figures.beforeShotKb = statusKb("VmRSS");
    progress.sample();
    kx::kxPointer<kx::kxImage> color, ids;
    zq::ScreenshotStateBuffer states;
    states.resize(session.db.getMaxGeometryId() + 1);
    const Clock::time_point shot = Clock::now();
    if (!session.kernel->renderScreenshot(camera, uint32_t(width), uint32_t(height), 2, true, kChecker, false,
                                          false, 0, swap, maxMemoryMB, 0, color, &ids, nullptr, nullptr,
                                          progress, &states, -1.0f, 1.0f) ||
        !ids) {
        std::fprintf(stderr, "benchStreamedScreenshot: the shot failed\n");
        return false;
    }
    figures.shotMs = msSince(shot);
    progress.sample();
    figures.gpuPeakBytes = progress.peak;
    figures.peakKb = statusKb("VmHWM");
    {
        std::ofstream out(idFile, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(ids->GetData()), std::streamsize(ids->GetByteSize()));
        if (!out) return false;
    }
    if (!timeFrames) return true;
    // One tile of the middle of the view: its frames against bare draws of the same buffers.
    int edge = 1024;
    kx::kxCamera middle;
    tqsample::aimFromAbove(session.db, 1.02f, middle);
    float frustum[6];
    middle.GetFrustum(frustum);
    for (;; edge -= 8) {
        zq::zqScreenshotFrustumSplitter splitter;
        float aspect = 0.0f;
        splitter.createJobs(edge, edge, zq::zqScreenshotFrustumSplitter::SSAA_2X, middle, false,
                            kx::kxCamera::CFP_VERTICAL, aspect);
        if (splitter.getJobsCount() == 1 || edge <= 64) break;
    }
    // The same pixel scale as the full shot.
    const float scale = float(edge) / float(size);
    const float narrowed[6] = {frustum[0] * scale, frustum[1] * scale, frustum[2] * scale,
                               frustum[3] * scale, frustum[4],         frustum[5]};
    middle.setFrustum(narrowed, true);
    progress.timeFrames = true;
    kx::kxPointer<kx::kxImage> tileColor;
    if (!session.kernel->renderScreenshot(middle, uint32_t(edge), uint32_t(edge), 2, true, kChecker, false,
                                          false, 0, swap, maxMemoryMB, 0, tileColor, nullptr, nullptr,
                                          nullptr, progress, nullptr, -1.0f, 1.0f) ||
        !progress.timed) {
        std::fprintf(stderr, "benchStreamedScreenshot: the one-tile shot failed\n");
        return false;
    }
    figures.frameRatio = progress.frameRatio;
    figures.kernelFrameMs = progress.kernelFrameMs;
    figures.bareFrameMs = progress.bareFrameMs;
    figures.drawnTriangles = progress.drawnTriangles;
    return true;
}

bool runChild(const std::string& buildRoot, const buildtest::ScaledProject& shape, int width, int height,
              uint64_t maxMemoryMB, bool timeFrames, const std::string& idFile, Figures& figures) {
    char path[] = "/tmp/benchstreamedXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    close(fd);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "LP_NUM_THREADS=", 15) != 0) env.emplace_back(*e);
    }
    env.push_back("LP_NUM_THREADS=8");
    env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> args = {"benchStreamedScreenshot",
                                     "--child=" + std::string(path),
                                     "--build=" + buildRoot,
                                     "--width=" + std::to_string(width),
                                     "--height=" + std::to_string(height),
                                     "--memory=" + std::to_string(maxMemoryMB),
                                     "--ids=" + idFile,
                                     "--models=" + std::to_string(shape.models),
                                     "--triangles=" + std::to_string(shape.triangles),
                                     std::string("--frames=") + (timeFrames ? "1" : "0")};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(path);
    const bool read =
        bool(in >> figures.initMs >> figures.shotMs >> figures.peakKb >> figures.beforeShotKb >>
             figures.gpuPeakBytes >> figures.gpuBuildBytes >> figures.tiles >> figures.frameRatio >>
             figures.kernelFrameMs >> figures.bareFrameMs >> figures.drawnTriangles >> figures.limitMB);
    unlink(path);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && read;
}

std::string argument(int argc, char** argv, const char* name, const std::string& fallback) {
    const size_t length = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=') return argv[i] + length + 1;
    }
    return fallback;
}

void print(const char* label, const Figures& f) {
    std::printf(
        "  %s: shot %.0f ms (%zu tiles; initialisation %.0f ms), peak resident %.0f MiB (%.0f MiB before the "
        "shot), largest GPU geometry %.1f MiB of the build's %.1f MiB\n",
        label, f.shotMs, f.tiles, f.initMs, double(f.peakKb) / 1024.0, double(f.beforeShotKb) / 1024.0,
        double(f.gpuPeakBytes) / 1048576.0, double(f.gpuBuildBytes) / 1048576.0);
}

bool sameBytes(const std::string& a, const std::string& b, uint64_t& differing, uint64_t& total) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p((std::istreambuf_iterator<char>(x)), std::istreambuf_iterator<char>());
    std::vector<char> q((std::istreambuf_iterator<char>(y)), std::istreambuf_iterator<char>());
    total = p.size() / 3;
    differing = 0;
    if (p.size() != q.size() || p.empty()) return false;
    for (size_t i = 0; i + 2 < p.size(); i += 3)
        differing += p[i] != q[i] || p[i + 1] != q[i + 1] || p[i + 2] != q[i + 2] ? 1 : 0;
    return differing == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int size = std::max(1024, std::atoi(argument(argc, argv, "--size", "4096").c_str()));
    const std::string child = argument(argc, argv, "--child", "");
    std::string buildRoot = argument(argc, argv, "--build", "");
    buildtest::ScaledProject shape;
    shape.models = uint32_t(std::max(1, std::atoi(argument(argc, argv, "--models", "8000").c_str())));
    shape.triangles = std::stoull(argument(argc, argv, "--triangles", "20000000"));
    shape.copies = 1;
    shape.groupColumns = 5;
    const int64_t lowDefTriangles = 100000;
    if (!child.empty()) {
        kxtest::ScaledBuild build;
        std::string error;
        if (!kxtest::makeScaledBuild(shape, lowDefTriangles, buildRoot, build, error)) {
            std::fprintf(stderr, "benchStreamedScreenshot: %s\n", error.c_str());
            return 1;
        }
        Figures f;
        const int width = std::atoi(argument(argc, argv, "--width", std::to_string(size)).c_str());
        const int height = std::atoi(argument(argc, argv, "--height", std::to_string(size)).c_str());
        if (!runShot(build, width, height, std::stoull(argument(argc, argv, "--memory", "0")),
                     argument(argc, argv, "--frames", "0") == "1", argument(argc, argv, "--ids", ""), f))
            return 1;
        std::ofstream out(child);
        out << f.initMs << " " << f.shotMs << " " << f.peakKb << " " << f.beforeShotKb << " "
            << f.gpuPeakBytes << " " << f.gpuBuildBytes << " " << f.tiles << " " << f.frameRatio << " "
            << f.kernelFrameMs << " " << f.bareFrameMs << " " << f.drawnTriangles << " " << f.limitMB << "\n";
        return out ? 0 : 1;
    }
    const bool keep = !buildRoot.empty();
    if (!keep) {
        char pattern[] = "/tmp/kxbenchstreamedXXXXXX";
        if (::mkdtemp(pattern) == nullptr) return 1;
        buildRoot = pattern;
    }
    std::filesystem::create_directories(buildRoot);
    kxtest::ScaledBuild build;
    std::string error;
    if (!kxtest::makeScaledBuild(shape, lowDefTriangles, buildRoot, build, error)) {
        std::fprintf(stderr, "benchStreamedScreenshot: %s\n", error.c_str());
        return 1;
    }
    std::printf("generated build: %u source models, %.1f M triangles, %s in %.0f s\n", shape.models,
                double(shape.triangles) / 1e6, build.buildSeconds > 0 ? "built" : "reused",
                build.buildSeconds);
    std::fflush(stdout);
    Figures small, whole;
    const std::string smallIds = buildRoot + "/ids_small.bin", wholeIds = buildRoot + "/ids_whole.bin";
    if (!runChild(buildRoot, shape, size, size, 0, false, smallIds, small) ||
        !runChild(buildRoot, shape, size, size, 65536, true, wholeIds, whole)) {
        std::fprintf(stderr, "benchStreamedScreenshot: a run failed\n");
        return 1;
    }
    std::printf("%d x %d at supersampling 2, identifiers:\n", size, size);
    const std::string smallLabel = "memory limit " + std::to_string(small.limitMB) + " MB (the least)";
    print(smallLabel.c_str(), small);
    print("memory limit 64 GiB (GPU budget 512 MiB)", whole);
    std::printf(
        "  one middle tile, %llu triangles resident: kernel G-buffer frame %.1f ms, bare draws %.1f ms\n",
        static_cast<unsigned long long>(whole.drawnTriangles), whole.kernelFrameMs, whole.bareFrameMs);
    uint64_t differing = 0, pixels = 0;
    const bool equal = sameBytes(smallIds, wholeIds, differing, pixels);
    std::printf("  identifier images: %llu of %llu pixels differ\n",
                static_cast<unsigned long long>(differing), static_cast<unsigned long long>(pixels));
    // A job's 4000 x 3000 under 512 MiB: a 16 M-triangle build against one of a single source model.
    buildtest::ScaledProject sixteen = shape, onePart = shape;
    sixteen.models = 6400;
    sixteen.triangles = 16000000;
    onePart.models = 1;
    onePart.triangles = 2500;
    Figures large, single;
    kxtest::ScaledBuild sixteenBuild, onePartBuild;
    const std::string sixteenRoot = buildRoot + "/sixteen", onePartRoot = buildRoot + "/onepart";
    std::filesystem::create_directories(sixteenRoot);
    std::filesystem::create_directories(onePartRoot);
    if (!kxtest::makeScaledBuild(sixteen, lowDefTriangles, sixteenRoot, sixteenBuild, error) ||
        !kxtest::makeScaledBuild(onePart, lowDefTriangles, onePartRoot, onePartBuild, error)) {
        std::fprintf(stderr, "benchStreamedScreenshot: %s\n", error.c_str());
        return 1;
    }
    if (!runChild(sixteenRoot, sixteen, 4000, 3000, 512, false, sixteenRoot + "/ids.bin", large) ||
        !runChild(onePartRoot, onePart, 4000, 3000, 512, false, onePartRoot + "/ids.bin", single)) {
        std::fprintf(stderr, "benchStreamedScreenshot: a 512 MiB run failed\n");
        return 1;
    }
    std::printf("4000 x 3000 at supersampling 2, identifiers, memory limit 512 MiB:\n");
    print("16 M triangles, 6,400 source models", large);
    print("one source model of 2,500 triangles", single);
    kxbench::Targets targets;
    targets.atMost("peak resident memory, small / whole budget", double(small.peakKb) / double(whole.peakKb),
                   0.25);
    targets.atMost("shot time, small / whole budget", small.shotMs / whole.shotMs, 1.5);
    targets.atMost("tile frame / bare GL draws (median of pairs)", whole.frameRatio, 1.2);
    targets.atMost("identifier pixels differing between the budgets",
                   double(equal ? 0 : std::max<uint64_t>(differing, 1)), 0.0);
    targets.atMost("peak resident memory under 512 MiB, 16 M-triangle build - one-part build (MiB)",
                   (double(large.peakKb) - double(single.peakKb)) / 1024.0, 256.0);
    targets.report("peak resident memory under 512 MiB, 16 M-triangle build / limit",
                   double(large.peakKb) / (512.0 * 1024.0));
    targets.report("peak resident memory under 512 MiB, one-part build / limit",
                   double(single.peakKb) / (512.0 * 1024.0));
    targets.report("peak resident memory, small run / its limit",
                   double(small.peakKb) / (double(small.limitMB) * 1024.0));
    targets.report("GPU geometry peak, small budget (MiB)", double(small.gpuPeakBytes) / 1048576.0);
    targets.report("GPU geometry peak, whole budget (MiB)", double(whole.gpuPeakBytes) / 1048576.0);
    targets.report("peak resident memory above the start, small / whole",
                   double(small.peakKb - small.beforeShotKb) /
                       double(std::max<uint64_t>(1, whole.peakKb - whole.beforeShotKb)));
    if (!keep) std::filesystem::remove_all(buildRoot);
    return targets.exitCode(0);
}
