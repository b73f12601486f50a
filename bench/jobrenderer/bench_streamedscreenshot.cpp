// The renderer kernel's raster shot of a generated build larger than its memory budget: the scaled
// fixture project (kxScaledBuild.h of integration/realbuild; 8,000 source models of 2,500 triangles, 20 M
// triangles, one instance each, laid out flat in 5 x 80 groups of 20) built by the tool once (--build=DIR
// keeps and reuses the folder), its geometry served by the directory double over HTTP as a job fetches it, a
// 4096 x 4096 shot at supersampling 2 with identifiers seen from above, as the raster export asks it
// (7 loading threads, no disk cache, the swap files in a scratch folder). Each run is a child process
// of its own (LP_NUM_THREADS 8 unless said), in this order: the least job memory limit the kernel keeps
// (the one its refusal of 1 MB names), which gives budgets near their floors (about 40 MiB of GPU
// geometry, an eighth of the build's), then one of 64 GiB (512 MiB of GPU geometry, which holds the
// whole build). Figures per run: the shot's time, the process's peak resident memory (VmHWM) and its
// resident memory before the shot, the geometry's largest GPU bytes during the shot. The second run
// then shoots one tile of the middle of the view and, once every source model it needs is drawn,
// times 20 pairs of frames (either first in turn, the request engine paused): the kernel's G-buffer
// frame redrawing them all (fill, depth mixing, occlusion tests and their read-back) against bare GL
// draws of the same vertex arrays with the fill's program into the same G-buffer (bench/gldraw's
// method: the median of the pairs' ratios).
//
// Then a job's shot at 4000 x 3000 with identifiers of a 16 M-triangle build (160 source models of
// 100,000 triangles, DIR/sixteen) and of a build of one source model (DIR/onepart), as a job of one CPU
// renders it by default (supersampling 1, LP_NUM_THREADS 1, one loading thread, its PNG files written
// afterwards as the raster solver writes them): the 16 M build under 512 MiB and under 4096 MiB (the
// same picture, colour and identifiers), the one-part build under 512 MiB (the peaks' difference is what
// the build costs beyond the budget), and the 16 M build under the least limit its refusal names.
//
// Last, the renderer's share of a shot as measured against the kernel's estimate of it, each shot
// under its least limit in a child of its own, as the job above: the fixture build (the real-build
// fixture, made by its CTest setup when missing) seen from above and in the export jobs' tests' view
// (kxRealBuildView.h), and the 16 M build from above, at 1024 x 768 and 4000 x 3000, supersampling 1 and
// 2, plain, with identifiers and with vectorisation data. Measured share: the peak resident memory of
// the shot and the encoding (VmHWM, reset before the shot) less what was resident before it and less
// the loader's budgets as used (the geometry's largest GPU bytes and the memory cache's largest bytes);
// the estimate is the one the kernel's refusal of 1 MB names. Printed per case: in use, estimate,
// measured share, least limit, peak, and the least limit less the peak (spare).
//
// Targets: peak memory small / whole <= 0.25, time small / whole <= 1.5, frame / bare <= 1.2, the
// identifier images of both 4096 runs equal; the 16 M build's 512 MiB run within 512 MiB, its picture
// that of the 4096 MiB run; peak of the 16 M build - peak of the one-part build <= 256 MiB; the 20 M
// and the 16 M builds' shots under their least limits within them, the 16 M build's within 64 MiB of
// it; every shot of the table within its least limit.
// Usage: benchStreamedScreenshot [--build=DIR] [--size=N] [--triangles=N] [--models=N]
//                                [--runs=twenty,sixteen,shares] (the parts to run, all by default).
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
#include <map>
#include <string>
#include <vector>

#include "KernelSession.h"
#include "jobrenderer/kernel/ScreenshotMemoryBudget.h"
#include "jobrenderer/kernel/ScreenshotPipeline.h"
#include "jobrenderer/kernel/ScreenshotTileContext.h"
#include "kxBenchTargets.h"
#include "kxRealBuild.h"
#include "kxRealBuildView.h"
#include "kxScaledBuild.h"
#include "kxSceneGraph/kxIoManager.h"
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

// The kernel's resident peak starts again from the resident memory of now.
bool resetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return bool(out);
}

// One run's figures, carried from the child as "name value" lines.
struct Figures {
    std::map<std::string, double> values;
    double& operator[](const std::string& name) { return values[name]; }
    double at(const std::string& name) const {
        const auto found = values.find(name);
        return found == values.end() ? 0.0 : found->second;
    }
    bool write(const std::string& path) const {
        std::ofstream out(path, std::ios::trunc);
        for (const auto& entry : values) out << entry.first << " " << entry.second << "\n";
        return bool(out);
    }
    bool read(const std::string& path) {
        std::ifstream in(path);
        std::string name;
        double value = 0;
        while (in >> name >> value) values[name] = value;
        return !values.empty();
    }
};

// What one child shoots.
struct Shot {
    std::string build;  // a scaled build's folder, or "fixture" for the real-build fixture
    buildtest::ScaledProject shape;
    int width = 0, height = 0, cpus = 8, supersampling = 2;
    bool ids = true, vectorization = false, frames = false, encode = false;
    bool perspective = false;  // the middle view of kxRealBuildView.h, not from above
    uint64_t memoryMB = 0;     // 0: the least the kernel names
    std::string images;        // the final images' bytes are written here (empty: not written)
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

// Polls the geometry manager's GPU bytes and the memory cache's bytes whenever the shot asks whether
// to cancel (every step and every wait of a step); with timeFrames, once the opaque geometry step's
// tile is wholly drawn, times the pairs of frames.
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
        if (zqLoader::ResourceRequestClient* client = mKernel.getLoaderClient()) {
            zqLoader::GeometricDataRetrieverSettings settings;
            zqLoader::GeometricDataRetrieverStats retriever;
            client->getDataRetrieverSettingsUnsafe(settings, retriever);
            cachePeak = std::max(cachePeak, retriever.memorySourceModelBytes);
        }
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
    uint64_t peak = 0, cachePeak = 0;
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

// The figures a refusal names: "needs at least L MB (U MB in use, E MB for the renderer and R MB ...".
struct Refusal {
    uint64_t least = 0, used = 0, estimate = 0;
};

bool parseRefusal(const std::string& line, Refusal& refusal) {
    const std::string key = "the screenshot needs at least ";
    const size_t at = line.find(key);
    if (at == std::string::npos) return false;
    unsigned long long least = 0, used = 0, estimate = 0;
    if (std::sscanf(line.c_str() + at + key.size(), "%llu MB (%llu MB in use, %llu MB for the renderer",
                    &least, &used, &estimate) != 3)
        return false;
    refusal.least = least;
    refusal.used = used;
    refusal.estimate = estimate;
    return true;
}

bool renderShot(tq::solvers::tqRendererKernel& kernel, kx::kxCamera& camera, const Shot& shot,
                uint64_t memoryMB, const std::string& swap, kx::kxProgressNotifierBase& progress,
                zq::ScreenshotStateBuffer* states, kx::kxPointer<kx::kxImage>& color,
                kx::kxPointer<kx::kxImage>& ids, kx::kxPointer<kx::kxImage>& vectorization,
                kx::kxPointer<kx::kxImage>& depth) {
    return kernel.renderScreenshot(camera, uint32_t(shot.width), uint32_t(shot.height),
                                   uint32_t(shot.supersampling), true, kChecker, false, false, 0, swap,
                                   memoryMB, 0, color, shot.ids ? &ids : nullptr,
                                   shot.vectorization ? &vectorization : nullptr,
                                   shot.vectorization ? &depth : nullptr, progress, states, -1.0f, 1.0f);
}

// The limit the kernel refuses for this shot, as its refusal of 1 MB names it; false when none is named.
bool refusalOf(tq::solvers::tqRendererKernel& kernel, const zq::zqGeometricDbCache& db, const Shot& shot,
               const std::string& swap, kx::kxProgressNotifierBase& progress, Refusal& refusal) {
    kxtest::LogCapture log;
    kx::kxCamera camera;
    tqsample::aimFromAbove(db, 1.02f, camera);
    kx::kxPointer<kx::kxImage> color, ids, vectorization, depth;
    if (renderShot(kernel, camera, shot, 1, swap, progress, nullptr, color, ids, vectorization, depth))
        return false;
    for (const std::string& line : log.lines()) {
        if (parseRefusal(line, refusal)) return true;
    }
    return false;
}

bool writeImages(const std::string& path, const std::vector<const kx::kxImage*>& images) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const kx::kxImage* image : images) {
        if (image != nullptr)
            out.write(reinterpret_cast<const char*>(image->GetData()), std::streamsize(image->GetByteSize()));
    }
    return bool(out);
}

// The child's run: one shot (and, with frames, the one-tile timing), its figures into figures.
bool runShot(const Shot& shot, Figures& figures) {
    const int size = std::max(shot.width, shot.height);
    kxtest::TestPeer peer("directory/directory_double.py");
    if (!peer.isRunning()) {
        std::fprintf(stderr, "benchStreamedScreenshot: the directory double did not start: %s\n",
                     peer.startError().c_str());
        return false;
    }
    std::string jobCache, rights;
    if (shot.build == "fixture") {
        const kxtest::realbuild::Info fixture = kxtest::realbuild::info();
        if (!fixture.loaded || !kxtest::realbuild::copyDirectoryState(peer.stateDir())) {
            std::fprintf(stderr, "benchStreamedScreenshot: the real-build fixture is missing\n");
            return false;
        }
        jobCache = kxtest::realbuild::jobCacheFolder();
        rights = fixture.rights;
    } else {
        kxtest::ScaledBuild build;
        std::string error;
        if (!kxtest::makeScaledBuild(shot.shape, 100000, shot.build, build, error)) {
            std::fprintf(stderr, "benchStreamedScreenshot: %s\n", error.c_str());
            return false;
        }
        const std::string pool = peer.stateDir() + "/geometrypool/" + buildtest::kPool;
        std::filesystem::create_directories(pool);
        std::filesystem::create_directory_symlink(build.doublePool, pool + "/sourcemodels");
        jobCache = build.jobCache;
    }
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
    if (!tqsample::readBuildProperties(jobCache + "/confandstaticinfo.json", "buildproperties", properties,
                                       error)) {
        std::fprintf(stderr, "benchStreamedScreenshot: %s\n", error.c_str());
        return false;
    }
    if (shot.build != "fixture") properties["projectid"] = kx::kxVariant(buildtest::kProject);
    if (!session.open(peer.baseUrl() + "/directory", properties, jobCache, rights, peer.stateDir() + "/cache",
                      error)) {
        std::fprintf(stderr, "benchStreamedScreenshot: %s\n", error.c_str());
        return false;
    }
    figures["initms"] = msSince(start);
    // As the solver sets it: the job's CPU count (LP_NUM_THREADS) minus one, at least one.
    session.kernel->getResourceController()->setLoadingThreadCount(std::max(1, shot.cpus - 1));
    figures["gpubuildbytes"] = double(buildGeometryBytes(session.db));
    kx::kxCamera camera;
    tqsample::aimFromAbove(session.db, 1.02f, camera);
    if (shot.perspective) {
        // The export jobs' tests' view: 40 degrees from the front right, above, on the middle of the build.
        const kxtest::realbuild::View view = kxtest::realbuild::middleView(session.db);
        camera.setFrame(view.location, view.direction, view.up);
        camera.setPerspective(2.0f * view.halfAngle, float(shot.width) / float(shot.height), 1.0f, 1000.0f);
    }
    {
        zq::zqScreenshotFrustumSplitter splitter;
        float aspect = 0.0f;
        splitter.createJobs(shot.width, shot.height,
                            zq::zqScreenshotFrustumSplitter::SSAA(shot.supersampling), camera, false,
                            kx::kxCamera::CFP_VERTICAL, aspect);
        figures["tiles"] = double(splitter.getJobsCount());
    }
    ShotProgress progress(*session.kernel);
    Refusal refusal;
    if (!refusalOf(*session.kernel, session.db, shot, swap, progress, refusal)) {
        std::fprintf(stderr, "benchStreamedScreenshot: a limit of 1 MB was not refused\n");
        return false;
    }
    const uint64_t memoryMB = shot.memoryMB != 0 ? shot.memoryMB : refusal.least;
    figures["leastmb"] = double(refusal.least);
    figures["usedmb"] = double(refusal.used);
    figures["estimatemb"] = double(refusal.estimate);
    figures["limitmb"] = double(memoryMB);
    const tq::solvers::ScreenshotMemoryBudget budget =
        tq::solvers::computeScreenshotMemoryBudget(memoryMB, refusal.used, refusal.estimate);
    figures["graphicsmb"] = double(budget.graphics);
    figures["cachemb"] = double(budget.cache);
    progress.peak = 0;
    progress.cachePeak = 0;
    kx::kxPointer<kx::kxImage> color, ids, vectorization, depth;
    zq::ScreenshotStateBuffer states;
    states.resize(session.db.getMaxGeometryId() + 1);
    if (!resetPeak()) {
        std::fprintf(stderr, "benchStreamedScreenshot: the resident peak cannot be reset\n");
        return false;
    }
    figures["beforeshotkb"] = double(statusKb("VmRSS"));
    progress.sample();
    const Clock::time_point shotStart = Clock::now();
    if (!renderShot(*session.kernel, camera, shot, memoryMB, swap, progress, &states, color, ids,
                    vectorization, depth) ||
        (shot.ids && !ids)) {
        std::fprintf(stderr, "benchStreamedScreenshot: the shot failed\n");
        return false;
    }
    figures["shotms"] = msSince(shotStart);
    progress.sample();
    // The raster solver writes the colour image, drops it, then writes the identifiers.
    if (shot.encode) {
        auto& io = kx::kxIoManager::msInstance->imageIOManager;
        if (!io.saveImage(*color, swap + "/color.png", nullptr, kx::SaveImageOptions()) ||
            (ids && !io.saveImage(*ids, swap + "/ids.png", nullptr, kx::SaveImageOptions()))) {
            std::fprintf(stderr, "benchStreamedScreenshot: the PNG files were not written\n");
            return false;
        }
    }
    figures["gpupeakbytes"] = double(progress.peak);
    figures["cachepeakbytes"] = double(progress.cachePeak);
    figures["peakkb"] = double(statusKb("VmHWM"));
    if (!shot.images.empty() && !writeImages(shot.images, {color.get(), ids.get()})) return false;
    if (!shot.frames) return true;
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
                                          false, 0, swap, memoryMB, 0, tileColor, nullptr, nullptr, nullptr,
                                          progress, nullptr, -1.0f, 1.0f) ||
        !progress.timed) {
        std::fprintf(stderr, "benchStreamedScreenshot: the one-tile shot failed\n");
        return false;
    }
    figures["frameratio"] = progress.frameRatio;
    figures["kernelframems"] = progress.kernelFrameMs;
    figures["bareframems"] = progress.bareFrameMs;
    figures["drawntriangles"] = double(progress.drawnTriangles);
    return true;
}

bool runChild(const Shot& shot, Figures& figures) {
    char path[] = "/tmp/benchstreamedXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    close(fd);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "LP_NUM_THREADS=", 15) != 0) env.emplace_back(*e);
    }
    env.push_back("LP_NUM_THREADS=" + std::to_string(shot.cpus));
    env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> args = {"benchStreamedScreenshot",
                                     "--child=" + std::string(path),
                                     "--build=" + shot.build,
                                     "--width=" + std::to_string(shot.width),
                                     "--height=" + std::to_string(shot.height),
                                     "--memory=" + std::to_string(shot.memoryMB),
                                     "--cpus=" + std::to_string(shot.cpus),
                                     "--supersampling=" + std::to_string(shot.supersampling),
                                     "--images=" + shot.images,
                                     "--models=" + std::to_string(shot.shape.models),
                                     "--triangles=" + std::to_string(shot.shape.triangles),
                                     std::string("--ids=") + (shot.ids ? "1" : "0"),
                                     std::string("--vectorization=") + (shot.vectorization ? "1" : "0"),
                                     std::string("--encode=") + (shot.encode ? "1" : "0"),
                                     std::string("--view=") + (shot.perspective ? "perspective" : "plan"),
                                     std::string("--frames=") + (shot.frames ? "1" : "0")};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    const bool read = figures.read(path);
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

double mib(double kb) { return kb / 1024.0; }

void print(const char* label, const Figures& f) {
    std::printf(
        "  %s: limit %.0f MB, shot %.0f ms (%.0f tiles; initialisation %.0f ms), peak resident %.0f MiB "
        "(%.0f MiB "
        "before the shot), largest GPU geometry %.1f MiB of the build's %.1f MiB\n",
        label, f.at("limitmb"), f.at("shotms"), f.at("tiles"), f.at("initms"), mib(f.at("peakkb")),
        mib(f.at("beforeshotkb")), f.at("gpupeakbytes") / 1048576.0, f.at("gpubuildbytes") / 1048576.0);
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

// The renderer's share as measured: the peak less what was resident before and the budgets as used.
double measuredShareMiB(const Figures& f) {
    return mib(f.at("peakkb") - f.at("beforeshotkb")) -
           (f.at("gpupeakbytes") + f.at("cachepeakbytes")) / 1048576.0;
}

// A shot under its least limit keeps it, within 64 MiB.
void leastLimitHolds(kxbench::Targets& targets, const std::string& label, const Figures& f) {
    targets.atMost(label + ": peak - least limit (MiB)", mib(f.at("peakkb")) - f.at("limitmb"), 0.0);
    targets.atMost(label + ": least limit - peak (MiB)", f.at("limitmb") - mib(f.at("peakkb")), 64.0);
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
        Shot shot;
        shot.build = buildRoot;
        shot.shape = shape;
        shot.width = std::atoi(argument(argc, argv, "--width", std::to_string(size)).c_str());
        shot.height = std::atoi(argument(argc, argv, "--height", std::to_string(size)).c_str());
        shot.cpus = std::max(1, std::atoi(argument(argc, argv, "--cpus", "8").c_str()));
        shot.supersampling = std::max(1, std::atoi(argument(argc, argv, "--supersampling", "2").c_str()));
        shot.memoryMB = std::stoull(argument(argc, argv, "--memory", "0"));
        shot.ids = argument(argc, argv, "--ids", "1") == "1";
        shot.vectorization = argument(argc, argv, "--vectorization", "0") == "1";
        shot.encode = argument(argc, argv, "--encode", "0") == "1";
        shot.perspective = argument(argc, argv, "--view", "plan") == "perspective";
        shot.frames = argument(argc, argv, "--frames", "0") == "1";
        shot.images = argument(argc, argv, "--images", "");
        Figures f;
        if (!runShot(shot, f)) return 1;
        return f.write(child) ? 0 : 1;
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
    const std::string runs = "," + argument(argc, argv, "--runs", "twenty,sixteen,shares") + ",";
    const auto wanted = [&](const char* part) {
        return runs.find("," + std::string(part) + ",") != std::string::npos;
    };
    kxbench::Targets targets;
    uint64_t differing = 0, pixels = 0;
    if (wanted("twenty")) {
        Figures small, whole;
        Shot twenty;
        twenty.build = buildRoot;
        twenty.shape = shape;
        twenty.width = twenty.height = size;
        twenty.images = buildRoot + "/ids_small.bin";
        Shot twentyWhole = twenty;
        twentyWhole.memoryMB = 65536;
        twentyWhole.frames = true;
        twentyWhole.images = buildRoot + "/ids_whole.bin";
        if (!runChild(twenty, small) || !runChild(twentyWhole, whole)) {
            std::fprintf(stderr, "benchStreamedScreenshot: a run failed\n");
            return 1;
        }
        std::printf("%d x %d at supersampling 2, identifiers:\n", size, size);
        print("the least memory limit", small);
        print("memory limit 64 GiB (GPU budget 512 MiB)", whole);
        std::printf(
            "  one middle tile, %.0f triangles resident: kernel G-buffer frame %.1f ms, bare draws %.1f ms\n",
            whole.at("drawntriangles"), whole.at("kernelframems"), whole.at("bareframems"));
        const bool equal = sameBytes(twenty.images, twentyWhole.images, differing, pixels);
        std::printf("  identifier images: %llu of %llu pixels differ\n",
                    static_cast<unsigned long long>(differing), static_cast<unsigned long long>(pixels));
        std::fflush(stdout);
        targets.atMost("peak resident memory, small / whole budget", small.at("peakkb") / whole.at("peakkb"),
                       0.25);
        targets.atMost("shot time, small / whole budget", small.at("shotms") / whole.at("shotms"), 1.5);
        targets.atMost("tile frame / bare GL draws (median of pairs)", whole.at("frameratio"), 1.2);
        targets.atMost("identifier pixels differing between the budgets",
                       double(equal ? 0 : std::max<uint64_t>(differing, 1)), 0.0);
        // Its 8,000 small parts: the estimate is wide for such a build (see the table below).
        targets.atMost("20 M build at its least limit: peak - least limit (MiB)",
                       mib(small.at("peakkb")) - small.at("limitmb"), 0.0);
        targets.report("20 M build at its least limit: least limit - peak (MiB)",
                       small.at("limitmb") - mib(small.at("peakkb")));
        targets.report("GPU geometry peak, small budget (MiB)", small.at("gpupeakbytes") / 1048576.0);
        targets.report("GPU geometry peak, whole budget (MiB)", whole.at("gpupeakbytes") / 1048576.0);
        targets.report("peak resident memory above the start, small / whole",
                       (small.at("peakkb") - small.at("beforeshotkb")) /
                           std::max(1.0, whole.at("peakkb") - whole.at("beforeshotkb")));
    }

    // A job's 4000 x 3000 with identifiers on one CPU: the 16 M-triangle build of 160 parts, and a
    // build of one source model.
    buildtest::ScaledProject sixteen = shape, onePart = shape;
    sixteen.models = 160;
    sixteen.triangles = 16000000;
    sixteen.groupColumns = 2;
    onePart.models = 1;
    onePart.triangles = 2500;
    kxtest::ScaledBuild sixteenBuild, onePartBuild;
    const std::string sixteenRoot = buildRoot + "/sixteen", onePartRoot = buildRoot + "/onepart";
    std::filesystem::create_directories(sixteenRoot);
    std::filesystem::create_directories(onePartRoot);
    if (!kxtest::makeScaledBuild(sixteen, lowDefTriangles, sixteenRoot, sixteenBuild, error) ||
        !kxtest::makeScaledBuild(onePart, lowDefTriangles, onePartRoot, onePartBuild, error)) {
        std::fprintf(stderr, "benchStreamedScreenshot: %s\n", error.c_str());
        return 1;
    }
    Shot job;
    job.build = sixteenRoot;
    job.shape = sixteen;
    job.width = 4000;
    job.height = 3000;
    job.cpus = 1;
    job.supersampling = 1;
    job.encode = true;
    if (wanted("sixteen")) {
        Shot at512 = job, at4096 = job, atLeast = job, single = job;
        at512.memoryMB = 512;
        at512.images = sixteenRoot + "/images_512.bin";
        at4096.memoryMB = 4096;
        at4096.images = sixteenRoot + "/images_4096.bin";
        single.build = onePartRoot;
        single.shape = onePart;
        single.memoryMB = 512;
        Figures large, larger, least, one;
        if (!runChild(at512, large) || !runChild(at4096, larger) || !runChild(single, one) ||
            !runChild(atLeast, least)) {
            std::fprintf(stderr, "benchStreamedScreenshot: a 4000 x 3000 run failed\n");
            return 1;
        }
        std::printf("4000 x 3000 at supersampling 1, identifiers, one CPU:\n");
        print("16 M triangles, 160 source models, 512 MiB", large);
        print("16 M triangles, 160 source models, 4096 MiB", larger);
        print("16 M triangles, 160 source models, the least limit", least);
        print("one source model of 2,500 triangles, 512 MiB", one);
        const bool samePicture = sameBytes(at512.images, at4096.images, differing, pixels);
        std::printf("  colour and identifier images, 512 against 4096 MiB: %llu of %llu pixels differ\n",
                    static_cast<unsigned long long>(differing), static_cast<unsigned long long>(pixels));
        std::fflush(stdout);
        targets.atMost("16 M build under 512 MiB: peak / limit", mib(large.at("peakkb")) / 512.0, 1.0);
        targets.atMost("16 M build, pixels differing between 512 and 4096 MiB",
                       double(samePicture ? 0 : std::max<uint64_t>(differing, 1)), 0.0);
        targets.atMost("peak resident memory under 512 MiB, 16 M-triangle build - one-part build (MiB)",
                       mib(large.at("peakkb") - one.at("peakkb")), 256.0);
        leastLimitHolds(targets, "16 M build at its least limit", least);
        targets.report("16 M build: least limit (MB)", least.at("limitmb"));
        targets.report("16 M build: peak at the least limit (MiB)", mib(least.at("peakkb")));
        targets.report("16 M build: peak at the least limit / least limit",
                       mib(least.at("peakkb")) / least.at("limitmb"));
        targets.report("peak resident memory under 512 MiB, one-part build / limit",
                       mib(one.at("peakkb")) / 512.0);
    }
    if (!wanted("shares")) {
        if (!keep) std::filesystem::remove_all(buildRoot);
        return targets.exitCode(0);
    }

    // The renderer's share, measured against the estimate.
    struct Case {
        const char* build;
        bool perspective;
        int width, height, supersampling;
        bool ids, vectorization;
    };
    std::vector<Case> cases;
    const bool withFixture = kxtest::realbuild::ensureMade(KX_BINARY_DIR);
    const std::pair<const char*, bool> views[] = {{"fixture", false}, {"fixture", true}, {"sixteen", false}};
    for (const auto& view : views) {
        if (std::strcmp(view.first, "fixture") == 0 && !withFixture) continue;
        for (const auto& extent : {std::make_pair(1024, 768), std::make_pair(4000, 3000)}) {
            for (int supersampling : {1, 2}) {
                cases.push_back(
                    {view.first, view.second, extent.first, extent.second, supersampling, false, false});
                cases.push_back(
                    {view.first, view.second, extent.first, extent.second, supersampling, true, false});
                cases.push_back(
                    {view.first, view.second, extent.first, extent.second, supersampling, true, true});
            }
        }
    }
    if (!withFixture) std::printf("the real-build fixture is missing: its cases are left out\n");
    std::printf("renderer share of a shot at its least limit (MiB; one CPU, PNG files written):\n");
    std::printf("  %-8s %-11s %11s %2s %-14s %7s %9s %9s %7s %7s %7s\n", "build", "view", "size", "ss",
                "images", "in use", "estimate", "measured", "least", "peak", "spare");
    double widest = 0.0, tightest = 1e9;
    for (const Case& c : cases) {
        Shot s = job;
        if (std::strcmp(c.build, "fixture") == 0) s.build = "fixture";
        s.perspective = c.perspective;
        s.width = c.width;
        s.height = c.height;
        s.supersampling = c.supersampling;
        s.ids = c.ids;
        s.vectorization = c.vectorization;
        Figures f;
        if (!runChild(s, f)) {
            std::fprintf(stderr, "benchStreamedScreenshot: the %s %d x %d run failed\n", c.build, c.width,
                         c.height);
            return 1;
        }
        const char* images = c.vectorization ? "vectorisation" : c.ids ? "identifiers" : "colour";
        const double share = measuredShareMiB(f), spare = f.at("limitmb") - mib(f.at("peakkb"));
        std::printf("  %-8s %-11s %5d x %4d %2d %-14s %7.0f %9.0f %9.1f %7.0f %7.1f %7.1f\n", c.build,
                    c.perspective ? "perspective" : "plan", c.width, c.height, c.supersampling, images,
                    f.at("usedmb"), f.at("estimatemb"), share, f.at("limitmb"), mib(f.at("peakkb")), spare);
        std::fflush(stdout);
        const std::string label = std::string(c.build) + (c.perspective ? " perspective " : " plan ") +
                                  std::to_string(c.width) + " x " + std::to_string(c.height) + " at " +
                                  std::to_string(c.supersampling) + " " + images;
        targets.atMost(label + ": peak - least limit (MiB)", -spare, 0.0);
        widest = std::max(widest, spare);
        tightest = std::min(tightest, spare);
    }
    targets.report("least limit - peak, the tightest case (MiB)", tightest);
    targets.report("least limit - peak, the widest case (MiB)", widest);
    if (!keep) std::filesystem::remove_all(buildRoot);
    return targets.exitCode(0);
}
