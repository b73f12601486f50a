// The renderer kernel's tiled screenshot on the fixture build (the real-build fixture's files, its
// geometry served by the directory double; the fixture is made by its CTest setup when missing):
// a size x size shot at supersampling 2 (default 4096, colour and ids), every geometry resident, shot
// twice (the first compiles the software renderer's shader variants), then a one-tile shot of a full
// tile's pixels (the largest square that fits one tile) of the same view. Rounds alternate
// LP_NUM_THREADS 8 and 2 in child processes; medians. Figures: shot time at 8 threads against 2
// (target <= 0.4) and time per tile of the multi-tile shot against the one-tile shot (target <= 1.2);
// the calling thread's CPU time during the shot is the part the renderer's threads do not share, and
// with the process's CPU time it gives the thread ratio as it would be with free cores.
// Usage: benchTiledScreenshot [--rounds=N] [--size=N]. Exits 1 when a run fails, 2 on a missed target.
#include <GL/glew.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "KernelSession.h"
#include "kxRealBuild.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxTestPeer.h"
#include "rendering/glcontext/HeadlessGLContext.h"
#include "streaming/passes/tests/TiledScreenshot.h"
#include "streaming/passes/zqScreenshotFrustumSplitter.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the calling thread.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// CPU time of the process, every thread.
double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Figures {
    double firstShot = 0, shot = 0, shotCpu = 0, shotProcessCpu = 0, oneTile = 0;
    size_t tiles = 0;
    int oneTileEdge = 0;
};

size_t tileCount(const kx::kxCamera& camera, int size) {
    zq::zqScreenshotFrustumSplitter splitter;
    float aspect = 0.0f;
    splitter.createJobs(size, size, zq::zqScreenshotFrustumSplitter::SSAA_2X, camera, false,
                        kx::kxCamera::CFP_VERTICAL, aspect);
    return splitter.getJobsCount();
}

bool runShots(int size, Figures& figures) {
    const kxtest::realbuild::Info build = kxtest::realbuild::info();
    if (!build.loaded) {
        std::fprintf(stderr, "benchTiledScreenshot: no real-build fixture in %s\n",
                     kxtest::realbuild::folder().c_str());
        return false;
    }
    kxtest::TestPeer peer("directory/directory_double.py");
    if (!peer.isRunning() || !kxtest::realbuild::copyDirectoryState(peer.stateDir())) {
        std::fprintf(stderr, "benchTiledScreenshot: the directory double did not start: %s\n",
                     peer.startError().c_str());
        return false;
    }
    tq::solvers::HeadlessGLContext context;
    context.setContextOptions(tq::solvers::GLCV_None, false);
    if (!context.initialize(64, 64, false)) {
        std::fprintf(stderr, "benchTiledScreenshot: no headless context\n");
        return false;
    }
    std::string error;
    kx::kxVariant::kxVariantMapImpl properties;
    tqsample::KernelSession session;
    if (!tqsample::readBuildProperties(kxtest::realbuild::jobCacheFolder() + "/confandstaticinfo.json",
                                       "buildproperties", properties, error) ||
        !session.open(peer.baseUrl() + "/directory", properties, kxtest::realbuild::jobCacheFolder(),
                      build.rights, peer.stateDir() + "/loadercache", error)) {
        std::fprintf(stderr, "benchTiledScreenshot: %s\n", error.c_str());
        return false;
    }
    kx::kxCamera camera;
    zqtest::FrameBuild(session.db, camera, 1.0f);
    // The first shot builds the pipeline, and the software renderer compiles its shader variants for
    // the tiles' texture sizes as they come: timed apart, the figures are those of the second.
    kx::kxPointer<kx::kxImage> color, ids;
    Clock::time_point start = Clock::now();
    if (!session.shoot(camera, size, size, 2, color, &ids)) return false;
    figures.firstShot = msSince(start);
    start = Clock::now();
    const double cpuStart = threadCpuMs(), processStart = processCpuMs();
    if (!session.shoot(camera, size, size, 2, color, &ids)) return false;
    figures.shotCpu = threadCpuMs() - cpuStart;
    figures.shotProcessCpu = processCpuMs() - processStart;
    figures.shot = msSince(start);
    figures.tiles = tileCount(camera, size);
    int edge = 1024;
    while (edge > 16 && tileCount(camera, edge) != 1) edge -= 4;
    figures.oneTileEdge = edge;
    start = Clock::now();
    if (!session.shoot(camera, edge, edge, 2, color, &ids)) return false;
    figures.oneTile = msSince(start);
    return figures.tiles > 1;
}

bool runChild(int size, const char* threads, Figures& figures) {
    const kxtest::TempFolder scratch("benchtiled");
    const std::string path = scratch.path("figures");
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "LP_NUM_THREADS=", 15) != 0) env.emplace_back(*e);
    }
    env.push_back(std::string("LP_NUM_THREADS=") + threads);
    env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    env.push_back("MESA_SHADER_CACHE_DISABLE=true");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string program = "benchTiledScreenshot";
    std::string child = "--child=" + std::string(path);
    std::string sizeArgument = "--size=" + std::to_string(size);
    char* argv[] = {&program[0], &child[0], &sizeArgument[0], nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(path);
    const bool read = bool(in >> figures.firstShot >> figures.shot >> figures.shotCpu >>
                           figures.shotProcessCpu >> figures.oneTile >> figures.tiles >> figures.oneTileEdge);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && read;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    int size = 4096;
    const char* childOutput = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::max(1, std::atoi(argv[i] + 9));
        } else if (std::strncmp(argv[i], "--size=", 7) == 0) {
            size = std::max(1024, std::atoi(argv[i] + 7));
        } else if (std::strncmp(argv[i], "--child=", 8) == 0) {
            childOutput = argv[i] + 8;
        } else {
            std::fprintf(stderr, "usage: benchTiledScreenshot [--rounds=N] [--size=N]\n");
            return 1;
        }
    }
    if (childOutput != nullptr) {
        Figures figures;
        if (!runShots(size, figures)) return 1;
        std::ofstream out(childOutput);
        out << figures.firstShot << " " << figures.shot << " " << figures.shotCpu << " "
            << figures.shotProcessCpu << " " << figures.oneTile << " " << figures.tiles << " "
            << figures.oneTileEdge << "\n";
        return out ? 0 : 1;
    }
    if (!kxtest::realbuild::ensureMade(KX_BINARY_DIR)) {
        std::fprintf(stderr, "benchTiledScreenshot: the real-build fixture could not be made\n");
        return 1;
    }
    const char* threads[2] = {"8", "2"};
    std::vector<double> firstShot[2], shot[2], shotCpu[2], shotProcessCpu[2], perTile[2], oneTile[2];
    Figures last;
    for (int round = 0; round < rounds; ++round) {
        for (int t = 0; t < 2; ++t) {
            Figures figures;
            if (!runChild(size, threads[t], figures)) {
                std::fprintf(stderr, "benchTiledScreenshot: the run with LP_NUM_THREADS=%s failed\n",
                             threads[t]);
                return 1;
            }
            last = figures;
            firstShot[t].push_back(figures.firstShot);
            shot[t].push_back(figures.shot);
            shotCpu[t].push_back(figures.shotCpu);
            shotProcessCpu[t].push_back(figures.shotProcessCpu);
            perTile[t].push_back(figures.shot / double(figures.tiles));
            oneTile[t].push_back(figures.oneTile);
        }
    }
    std::printf(
        "fixture build, %d x %d at supersampling 2: %zu tiles; one-tile shot %d x %d; %d rounds (medians)\n",
        size, size, last.tiles, last.oneTileEdge, last.oneTileEdge, rounds);
    for (int t = 0; t < 2; ++t) {
        std::printf(
            "  LP_NUM_THREADS=%s: first shot %.0f ms; shot %.0f ms (CPU: calling thread %.0f ms, process "
            "%.0f "
            "ms), %.1f ms per tile; one-tile shot %.1f ms\n",
            threads[t], median(firstShot[t]), median(shot[t]), median(shotCpu[t]), median(shotProcessCpu[t]),
            median(perTile[t]), median(oneTile[t]));
    }
    const double scaling = median(shot[0]) / median(shot[1]);
    const double overhead = median(perTile[0]) / median(oneTile[0]);
    std::printf("  shot time 8 against 2 threads: %.2f (target <= 0.4)\n", scaling);
    // The same from the 2-thread run's CPU times, as if 8 cores were free: the calling thread's part
    // stays, the rasteriser's part is shared by the threads.
    const double serial = median(shotCpu[1]);
    const double parallel = std::max(0.0, median(shotProcessCpu[1]) - serial);
    std::printf("  the same from CPU times, with free cores: %.2f\n",
                (serial + parallel / 8) / std::max(1.0, serial + parallel / 2));
    std::printf("  per tile against the one-tile shot at 8 threads: %.2f (target <= 1.2)\n", overhead);
    const bool met = scaling <= 0.4 && overhead <= 1.2;
    if (!met) std::printf("  a target is missed\n");
    return met ? 0 : 2;
}
