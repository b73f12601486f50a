// Conversion pass benchmark: F generated OBJ files (default 200 tori of 2,000 triangles, each its own
// job) converted by one pass of worker processes (this program is also the worker) and uploaded to
// the directory double, with 1, 2 and 8 workers of one thread each, three rounds of the three. Prints
// per pass the wall time, the jobs per second and the load average, then the medians and the 8:1
// ratio of the medians. Exits non-zero when a pass fails or a result is missing on the double.
// Its peer, in the same rounds: the reader alone (the Assimp load a worker's conversion starts with,
// same post-processing) over the same files in 1 process, then in 8 processes side by side each over
// an eighth of them: the reader's 8:1 ratio, and the pass's relative to it, as figures. A last figure
// estimates the pass's ratio from the reader's: the reader's share of a one-worker pass at the
// reader's 8:1 ratio, all the rest (start-up included) as if it ran 8 times faster. The reader's OBJ
// importer builds a line cache of 16 MiB for every file whatever its size (Assimp::IOStreamBuffer,
// written twice: zeroed, then filled with newlines): the same buffers built once per file, in 1 process
// and in 8 side by side, give the memory traffic that more processes do not shorten, and the bound it
// sets on the 8:1 ratio: a one-worker pass over that traffic's time in 8 processes plus the rest of the
// one-worker pass 8 times faster. Each round also runs passes over the first 8 files (of more) with 1 and 8
// workers: what a pass pays once whatever its length (the workers' start, their first jobs, the last
// upload); the pass's 8:1 ratio without it is that of the two passes less their short ones.
//
//     benchConversionPass [files] [triangles per file] [work folder]

#include <assimp/IOStreamBuffer.h>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "generator/psconverter/driver/ConversionLoop.h"
#include "generator/psconverter/records/ConversionJob.h"
#include "generator/psconverter/worker/WorkerProcess.h"
#include "kxBenchTargets.h"
#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxTestPeer.h"

namespace {

namespace ipc = tq::server::structure::ipc;
constexpr double kPi = 3.14159265358979;

// A torus of about triangles triangles, radii varying with index, as OBJ text.
void writeTorus(const std::string& path, int index, int triangles) {
    const int u = 20, v = std::max(triangles / (2 * u), 3);
    const double big = 10.0 + index % 7, small = 2.0 + index % 3;
    std::ofstream out(path);
    for (int i = 0; i < u; ++i) {
        for (int j = 0; j < v; ++j) {
            const double a = 2 * kPi * i / u, b = 2 * kPi * j / v;
            out << "v " << (big + small * std::cos(a)) * std::cos(b) << ' '
                << (big + small * std::cos(a)) * std::sin(b) << ' ' << small * std::sin(a) << '\n';
        }
    }
    for (int i = 0; i < u; ++i) {
        for (int j = 0; j < v; ++j) {
            const int p = i * v + j + 1, q = ((i + 1) % u) * v + j + 1;
            const int p2 = i * v + (j + 1) % v + 1, q2 = ((i + 1) % u) * v + (j + 1) % v + 1;
            out << "f " << p << ' ' << q << ' ' << q2 << "\nf " << p << ' ' << q2 << ' ' << p2 << '\n';
        }
    }
}

// The mesh driver's load of each file of [first, last): a new importer each, the driver's
// post-processing and primitive filter. False when a file does not load.
bool readFiles(const std::vector<std::string>& paths, size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
        Assimp::Importer importer;
        importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
        const aiScene* scene =
            importer.ReadFile(paths[i], aiProcess_Triangulate | aiProcess_SortByPType | aiProcess_GenNormals);
        if (scene == nullptr || scene->mRootNode == nullptr) return false;
    }
    return true;
}

// The OBJ importer's line cache built for each file of [first, last), as the importer builds it
// before reading one.
bool buildLineCaches(size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
        Assimp::IOStreamBuffer<char> cache;
        asm volatile("" : : "r"(&cache) : "memory");  // the buffer's writes stay
    }
    return true;
}

// Wall seconds of work(first, last) over [0, count) in processes forked side by side, each over its
// share; ok is false when a process fails.
template <class Work>
double forkedPass(size_t count, int processes, const Work& work, bool& ok) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const size_t first = count * size_t(p) / size_t(processes);
        const size_t last = count * size_t(p + 1) / size_t(processes);
        const pid_t child = ::fork();
        if (child == 0) ::_exit(work(first, last) ? 0 : 1);
        if (child < 0) {
            ok = false;
            break;
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ok = ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "psconverter" && std::string(argv[2]) == "worker") {
        kx::kxLog::createInstance(false);
        kx::initializeKxMeshDrivers();
        const int code = tq::psconverter::Worker(argv[3], std::stoul(argv[4]), argv[5]);
        kx::terminateKxMeshDrivers();
        return code;
    }
    const int files = argc > 1 ? std::atoi(argv[1]) : 200;
    const int triangles = argc > 2 ? std::atoi(argv[2]) : 2000;
    const kxtest::TempFolder scratch("benchConversionPass");
    const std::string work = argc > 3 ? argv[3] : scratch.path();
    std::filesystem::create_directories(work + "/models");
    for (int i = 0; i < files; ++i) writeTorus(work + "/models/m" + std::to_string(i) + ".obj", i, triangles);
    kx::kxLog::createInstance(false)->setMinimumLevel(std::getenv("BENCH_VERBOSE") ? kx::kxLogInfo
                                                                                   : kx::kxLogWarning);
    const std::string program = std::filesystem::canonical("/proc/self/exe").string();

    // The double stands for a directory server on another machine: its state goes to memory when it
    // can, so that its file writes (a dozen per stored result, on one thread) do not hold the passes
    // back.
    const char* memoryFolder = "/dev/shm";
    kxtest::TestPeer directory("directory/directory_double.py", {},
                               access(memoryFolder, W_OK | X_OK) == 0 ? memoryFolder : "/tmp");
    if (!directory.isRunning()) {
        std::fprintf(stderr, "directory double: %s\n", directory.startError().c_str());
        return 1;
    }
    kx::http::HttpUrl url(directory.baseUrl() + "/directory");
    kx::http::HttpConnectionPool connections;
    bool ok = true;
    std::printf("%d files of %d triangles\n", files, triangles);
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i) paths.push_back(work + "/models/m" + std::to_string(i) + ".obj");
    const int counts[] = {1, 2, 8};
    const int readerCounts[] = {1, 8};
    const int shortCounts[] = {1, 8};
    std::vector<double> times[3], readerTimes[2], cacheTimes[2], shortTimes[2];
    const auto readShare = [&paths](size_t first, size_t last) { return readFiles(paths, first, last); };
    // One pass of workers over the first count files, its jobs named after the round; its wall seconds.
    const auto runPass = [&](int round, int workers, int count) {
        const bool whole = count == files;
        const std::string name =
            "r" + std::to_string(round) + (whole ? "" : "s") + "w" + std::to_string(workers);
        const std::string runFolder = work + "/" + name;
        std::filesystem::create_directories(runFolder);
        auto jobs = std::make_shared<std::list<ipc::Job>>();
        for (int i = 0; i < count; ++i) {
            ipc::Job job;
            job.uniqueId = name + "m" + std::to_string(i);
            job.convResultDescriptor = job.uniqueId;
            job.file = paths[size_t(i)];
            job.tempFolder = runFolder;
            job.convResult = runFolder + "/results/" + job.uniqueId + ".json";
            job.outputUnit = ipc::UnitMm;
            job.geometryLevel = 1;
            job.jobResultBufferSize = 64 << 20;
            ipc::readGeometrySettingsDefault(job.geometrySettings);
            jobs->push_back(job);
        }
        const tq::psconverter::JobSource source = [jobs](uint64_t wanted, std::list<ipc::Job>& out) {
            while (wanted-- > 0 && !jobs->empty()) out.splice(out.end(), *jobs, jobs->begin());
            return true;
        };
        const auto start = std::chrono::steady_clock::now();
        const int code =
            tq::psconverter::runConversionLoop(program, source, nullptr, uint64_t(2048) << 20, 0,
                                               uint64_t(workers), 1, connections, url, "gp", nullptr);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        int stored = 0;
        for (int i = 0; i < count; ++i) {
            stored += directory
                              .readStateFile("geometrypool/gp/convresults/" + name + "m" + std::to_string(i) +
                                             "/convresult.bin")
                              .empty()
                          ? 0
                          : 1;
        }
        double load = 0.0;
        ::getloadavg(&load, 1);
        std::printf("round %d, %d worker(s)%s: %.2f s, %.1f jobs/s, exit %d, %d/%d stored, load %.1f\n",
                    round, workers, whole ? "" : (", " + std::to_string(count) + " files").c_str(), seconds,
                    count / seconds, code, stored, count, load);
        ok = ok && code == 0 && stored == count;
        return seconds;
    };
    // A pass of as many files as the largest pass has workers: its start, its first jobs and its last
    // upload, which every pass pays once whatever its length.
    const int shortFiles = 8;  // run when the passes hold more files
    for (int round = 1; round <= 3; ++round) {
        for (int c = 0; c < 2; ++c) {
            bool read = true;
            const double seconds = forkedPass(paths.size(), readerCounts[c], readShare, read);
            double load = 0.0;
            ::getloadavg(&load, 1);
            std::printf("round %d, reader in %d process(es): %.2f s, %.1f files/s, %s, load %.1f\n", round,
                        readerCounts[c], seconds, files / seconds, read ? "ok" : "FAILED", load);
            ok = ok && read;
            readerTimes[c].push_back(seconds);
            bool built = true;
            cacheTimes[c].push_back(forkedPass(paths.size(), readerCounts[c], buildLineCaches, built));
            std::printf("round %d, the reader's line caches in %d process(es): %.3f s, %s\n", round,
                        readerCounts[c], cacheTimes[c].back(), built ? "ok" : "FAILED");
            ok = ok && built;
        }
        for (int c = 0; c < 3; ++c) times[c].push_back(runPass(round, counts[c], files));
        if (files > shortFiles) {
            for (int c = 0; c < 2; ++c) shortTimes[c].push_back(runPass(round, shortCounts[c], shortFiles));
        }
    }
    double median[3];
    for (int c = 0; c < 3; ++c) {
        median[c] = kxbench::median(times[c]);
        std::printf("%d worker(s): median %.2f s, %.1f jobs/s\n", counts[c], median[c], files / median[c]);
    }
    double readerMedian[2], cacheMedian[2], shortMedian[2] = {};
    for (int c = 0; c < 2; ++c) {
        if (files > shortFiles) {
            shortMedian[c] = kxbench::median(shortTimes[c]);
            std::printf("%d worker(s), %d files: median %.3f s\n", shortCounts[c], shortFiles,
                        shortMedian[c]);
        }
        readerMedian[c] = kxbench::median(readerTimes[c]);
        cacheMedian[c] = kxbench::median(cacheTimes[c]);
        std::printf("the reader's line caches in %d process(es): median %.3f s\n", readerCounts[c],
                    cacheMedian[c]);
        std::printf("reader in %d process(es): median %.2f s, %.1f files/s\n", readerCounts[c],
                    readerMedian[c], files / readerMedian[c]);
    }
    const double ratio = median[2] > 0 ? median[0] / median[2] : 0.0;
    const double readerRatio = readerMedian[1] > 0 ? readerMedian[0] / readerMedian[1] : 0.0;
    const double ownWork = std::max(median[0] - readerMedian[0], 0.0);
    const double estimateTime = (readerRatio > 0 ? readerMedian[0] / readerRatio : 0.0) + ownWork / 8.0;
    const double estimate = estimateTime > 0 ? median[0] / estimateTime : 0.0;
    const double boundTime = cacheMedian[1] + std::max(median[0] - cacheMedian[0], 0.0) / 8.0;
    const double bound = boundTime > 0 ? median[0] / boundTime : 0.0;
    std::printf("8:1 ratio %.2f, the reader's %.2f (cores: %ld)\n", ratio, readerRatio,
                ::sysconf(_SC_NPROCESSORS_ONLN));
    std::filesystem::remove_all(work);
    kxbench::Targets targets;
    targets.atLeast("8 workers / 1 worker, jobs per second", ratio, 6.0);
    targets.report("reader: 8 processes / 1 process, files per second", readerRatio);
    targets.report("8:1 ratio of the pass / the reader's", readerRatio > 0 ? ratio / readerRatio : 0.0);
    targets.report("8:1 estimate: the reader's part at its ratio, the rest 8 x", estimate);
    targets.report("8:1 ratio of the pass / that estimate", estimate > 0 ? ratio / estimate : 0.0);
    targets.report("reader's line caches: 8 processes / 1 process, files per second",
                   cacheMedian[1] > 0 ? cacheMedian[0] / cacheMedian[1] : 0.0);
    targets.report("8:1 bound: the line caches' time in 8 processes, the rest 8 x", bound);
    targets.report("8:1 ratio of the pass / that bound", bound > 0 ? ratio / bound : 0.0);
    // The passes less the short ones: the jobs beyond the first ones, without what a pass pays once.
    if (files > shortFiles) {
        const double beyond[2] = {median[0] - shortMedian[0], median[2] - shortMedian[1]};
        targets.report("8:1 ratio beyond a pass of the first 8 files",
                       beyond[1] > 0 ? beyond[0] / beyond[1] : 0.0);
        targets.report("8 workers: a pass of 8 files / the pass",
                       median[2] > 0 ? shortMedian[1] / median[2] : 0.0);
    }
    return targets.exitCode(ok ? 0 : 1);
}
