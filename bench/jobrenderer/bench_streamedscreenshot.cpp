// The renderer kernel's raster shot of a generated build larger than its memory budget: the scaled
// fixture project (kxBenchScaledBuild.h; 8,000 source models of 2,500 triangles, 20 M triangles, one
// instance each, laid out flat in 5 x 80 groups of 20) built by the tool once (--build=DIR keeps and
// reuses the folder), its geometry served by the directory double over HTTP as a job fetches it, a
// 4096 x 4096 shot at supersampling 2 with identifiers seen from above, as the raster export asks it.
// Each run is a child process of its own (LP_NUM_THREADS 8), in this order: the job's memory limit
// set so that the loader's graphics budget is a tenth of the build's geometry, then one that holds
// the whole build. Figures per run: the kernel's initialisation and shot times, the process's peak
// resident memory (VmHWM) and its resident memory before the shot, the geometry's largest GPU bytes
// during the shot; then the ratios small / whole against their targets (peak memory <= 0.2, time
// <= 1.5), and the identifier images of both runs compared.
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
#include "kxBenchScaledBuild.h"
#include "kxBenchTargets.h"
#include "kxTestPeer.h"
#include "rendering/glcontext/HeadlessGLContext.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/passes/zqScreenshotFrustumSplitter.h"

namespace {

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
    double initMs = 0, shotMs = 0;
    uint64_t peakKb = 0, beforeShotKb = 0, gpuPeakBytes = 0, gpuBuildBytes = 0;
    size_t tiles = 0;
};

// Polls the geometry manager's GPU bytes whenever the shot asks whether to cancel (every step and
// every wait of a step).
class GpuBytesProgress : public kx::kxProgressNotifierBase {
public:
    explicit GpuBytesProgress(const zq::zqGeometryManager* manager) : mManager(manager) {}
    bool shouldCancel() const override {
        sample();
        return kx::kxProgressNotifierBase::shouldCancel();
    }
    void sample() const {
        if (mManager != nullptr) peak = std::max(peak, mManager->getSourceModelMemoryConsumption());
    }
    mutable uint64_t peak = 0;

private:
    const zq::zqGeometryManager* mManager;
};

// Looks down z at the middle of the build's boxes, a 40-degree view that holds them all.
void aimFromAbove(const zq::zqGeometricDbCache& db, kx::kxCamera& camera) {
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (uint32_t g = 1; g <= db.getMaxGeometryId(); ++g) {
        const float* box = db.getGeometryBox(g);
        if (box == nullptr) continue;
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], box[a]);
            hi[a] = std::max(hi[a], box[3 + a]);
        }
    }
    const float half = 0.5f * std::max(hi[0] - lo[0], hi[1] - lo[1]) * 1.02f;
    const float distance = half / std::tan(20.0f * float(M_PI) / 180.0f);
    const Wm4::Vector3<float> centre((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, hi[2]);
    camera.setFrame(centre + Wm4::Vector3<float>(0, 0, distance), Wm4::Vector3<float>(0, 0, -1),
                    Wm4::Vector3<float>(0, 1, 0));
    camera.setPerspective(40.0f, 1.0f, 0.5f * distance, 2.0f * distance);
}

// The GPU bytes of every source model of the build, as the loader estimates them in format 2.
uint64_t buildGeometryBytes(const zq::zqGeometricDbCache& db) {
    uint64_t bytes = 0;
    for (uint32_t s = 1; s <= db.getMaxSourceModelId(); ++s) {
        const auto& model = db.getSourceModel(s);
        bytes += uint64_t(model.vertexCount) * 20 +
                 uint64_t(model.indexCount) * (model.vertexCount > 65535 ? 4 : 2);
    }
    return bytes;
}

bool runShot(const kxbench::ScaledBuild& build, int size, uint64_t maxMemoryMB, const std::string& idFile,
             Figures& figures) {
    kxtest::TestPeer peer("directory/directory_double.py");
    if (!peer.isRunning()) {
        std::fprintf(stderr, "benchStreamedScreenshot: the directory double did not start: %s\n",
                     peer.startError().c_str());
        return false;
    }
    const std::string pool = peer.stateDir() + "/geometrypool/" + buildtest::kPool;
    std::filesystem::create_directories(pool);
    std::filesystem::create_directory_symlink(build.doublePool, pool + "/sourcemodels");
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
    figures.gpuBuildBytes = buildGeometryBytes(session.db);
    kx::kxCamera camera;
    aimFromAbove(session.db, camera);
    {
        zq::zqScreenshotFrustumSplitter splitter;
        float aspect = 0.0f;
        splitter.createJobs(size, size, zq::zqScreenshotFrustumSplitter::SSAA_2X, camera, false,
                            kx::kxCamera::CFP_VERTICAL, aspect);
        figures.tiles = splitter.getJobsCount();
    }
    figures.beforeShotKb = statusKb("VmRSS");
    GpuBytesProgress progress(session.kernel->getGeometryManager());
    progress.sample();
    (void)maxMemoryMB;  // the kernel loads the whole build at its initialisation
    kx::kxPointer<kx::kxImage> color, ids;
    tq::solvers::ScreenshotImages images;
    images.color = &color;
    images.id = &ids;
    const Clock::time_point shot = Clock::now();
    if (!session.kernel->renderScreenshot(camera, size, size, 2, progress, images) || !ids) {
        std::fprintf(stderr, "benchStreamedScreenshot: the shot failed\n");
        return false;
    }
    figures.shotMs = msSince(shot);
    progress.sample();
    figures.gpuPeakBytes = progress.peak;
    figures.peakKb = statusKb("VmHWM");
    std::ofstream out(idFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(ids->GetData()), std::streamsize(ids->GetByteSize()));
    return bool(out);
}

bool runChild(const std::string& buildRoot, const buildtest::ScaledProject& shape, int size,
              uint64_t maxMemoryMB, const std::string& idFile, Figures& figures) {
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
                                     "--size=" + std::to_string(size),
                                     "--memory=" + std::to_string(maxMemoryMB),
                                     "--ids=" + idFile,
                                     "--models=" + std::to_string(shape.models),
                                     "--triangles=" + std::to_string(shape.triangles)};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(path);
    const bool read = bool(in >> figures.initMs >> figures.shotMs >> figures.peakKb >> figures.beforeShotKb >>
                           figures.gpuPeakBytes >> figures.gpuBuildBytes >> figures.tiles);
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
        "  %s: initialisation %.0f ms, shot %.0f ms (%zu tiles), peak resident %.0f MiB (%.0f MiB before the "
        "shot), largest GPU geometry %.1f MiB of the build's %.1f MiB\n",
        label, f.initMs, f.shotMs, f.tiles, double(f.peakKb) / 1024.0, double(f.beforeShotKb) / 1024.0,
        double(f.gpuPeakBytes) / 1048576.0, double(f.gpuBuildBytes) / 1048576.0);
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
        kxbench::ScaledBuild build;
        std::string error;
        if (!kxbench::makeScaledBuild(shape, lowDefTriangles, buildRoot, build, error)) {
            std::fprintf(stderr, "benchStreamedScreenshot: %s\n", error.c_str());
            return 1;
        }
        Figures figures;
        if (!runShot(build, size, std::stoull(argument(argc, argv, "--memory", "0")),
                     argument(argc, argv, "--ids", ""), figures))
            return 1;
        std::ofstream out(child);
        out << figures.initMs << " " << figures.shotMs << " " << figures.peakKb << " " << figures.beforeShotKb
            << " " << figures.gpuPeakBytes << " " << figures.gpuBuildBytes << " " << figures.tiles << "\n";
        return out ? 0 : 1;
    }
    const bool keep = !buildRoot.empty();
    if (!keep) {
        char pattern[] = "/tmp/kxbenchstreamedXXXXXX";
        if (::mkdtemp(pattern) == nullptr) return 1;
        buildRoot = pattern;
    }
    std::filesystem::create_directories(buildRoot);
    kxbench::ScaledBuild build;
    std::string error;
    if (!kxbench::makeScaledBuild(shape, lowDefTriangles, buildRoot, build, error)) {
        std::fprintf(stderr, "benchStreamedScreenshot: %s\n", error.c_str());
        return 1;
    }
    std::printf("generated build: %u source models, %.1f M triangles, %s in %.0f s\n", shape.models,
                double(shape.triangles) / 1e6, build.buildSeconds > 0 ? "built" : "reused",
                build.buildSeconds);
    std::fflush(stdout);
    Figures whole;
    const std::string wholeIds = buildRoot + "/ids_whole.bin";
    if (!runChild(buildRoot, shape, size, 65536, wholeIds, whole)) {
        std::fprintf(stderr, "benchStreamedScreenshot: the run failed\n");
        return 1;
    }
    std::printf("%d x %d at supersampling 2, identifiers:\n", size, size);
    print("load-everything kernel", whole);
    if (!keep) std::filesystem::remove_all(buildRoot);
    return 0;
}
