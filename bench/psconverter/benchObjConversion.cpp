// Conversion of one large OBJ assembly by one worker against Assimp's load of the same file: a
// generated OBJ of T triangles (default 1,000,000) in P parts (default 2,000 tori, each an "o" object
// of its own, faces with global indices), converted by one worker of N threads (default 4) exactly as
// a worker process converts a job (decode, load, post-load, product structure, source models streamed
// out, conversion information), against aiImportFile with the mesh driver's post-processing. Each
// side runs in a child process of its own, three rounds of peer then conversion (the file in the page
// cache for both); per side the medians of the wall time, of the cores used (the child's CPU time over
// its wall time) and of its peak resident memory (the child's maximum resident set, per triangle).
// Targets: conversion / aiImportFile at most 1.2, cores used at least 0.9 x N, peak memory at most
// 100 bytes per triangle. Exits 1 when a side fails, 3 when a target is missed.
//
//     benchObjConversion [triangles] [parts] [threads] [rounds] [work folder]

#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "generator/psconverter/records/ConversionJob.h"
#include "generator/psconverter/records/JobPayloads.h"
#include "generator/psconverter/worker/StructureFileConverterWorker.h"
#include "kxBenchTargets.h"
#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxSystem/kxLog.h"

namespace {

namespace ipc = tq::server::structure::ipc;

constexpr double kPi = 3.14159265358979;
constexpr double kTargetRatio = 1.2;          // conversion / aiImportFile, at most
constexpr double kTargetBusy = 0.9;           // cores used / threads, at least
constexpr double kTargetBytesPerTri = 100.0;  // peak resident bytes per triangle, at most

// P tori of 2 x 25 x v triangles each (v = T / 50P), on a grid, as OBJ text; the triangle count.
uint64_t writeAssembly(const std::string& path, uint64_t triangles, uint32_t parts) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) return 0;
    std::vector<char> buffer(1 << 20);
    std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
    const int u = 25;
    const int v = int(std::max<uint64_t>(triangles / (uint64_t(2 * u) * parts), 3));
    uint64_t base = 1, written = 0;
    for (uint32_t p = 0; p < parts; ++p) {
        const double major = 20.0 + (p % 7) * 3.0, minor = 4.0 + (p % 5);
        const double x0 = (p % 50) * 80.0, y0 = ((p / 50) % 40) * 80.0, z0 = (p / 2000) * 80.0;
        std::fprintf(out, "o part%u\n", p);
        for (int i = 0; i < u; ++i) {
            for (int j = 0; j < v; ++j) {
                const double b = 2 * kPi * i / u, a = 2 * kPi * j / v;
                std::fprintf(out, "v %.4f %.4f %.4f\n", x0 + (major + minor * std::cos(b)) * std::cos(a),
                             y0 + (major + minor * std::cos(b)) * std::sin(a), z0 + minor * std::sin(b));
            }
        }
        for (int i = 0; i < u; ++i) {
            for (int j = 0; j < v; ++j) {
                const uint64_t p0 = base + uint64_t(i * v + j), q = base + uint64_t(((i + 1) % u) * v + j);
                const uint64_t p2 = base + uint64_t(i * v + (j + 1) % v);
                const uint64_t q2 = base + uint64_t(((i + 1) % u) * v + (j + 1) % v);
                std::fprintf(out, "f %llu %llu %llu\nf %llu %llu %llu\n", (unsigned long long)p0,
                             (unsigned long long)q, (unsigned long long)q2, (unsigned long long)p0,
                             (unsigned long long)q2, (unsigned long long)p2);
            }
        }
        base += uint64_t(u * v);
        written += uint64_t(2 * u * v);
    }
    const bool ok = std::fclose(out) == 0;
    return ok ? written : 0;
}

struct Side {
    bool ok = false;
    double seconds = 0.0;     // the work's wall time, measured in the child
    double cpuSeconds = 0.0;  // the child's user and system time
    double peakBytes = 0.0;   // the child's maximum resident set
};

// work() in a child process: its wall time (sent back through a pipe), its CPU time and its peak
// resident memory.
Side inChild(const std::function<bool()>& work) {
    Side side;
    int channel[2];
    if (::pipe(channel) != 0) return side;
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = work();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const ssize_t sent = ::write(channel[1], &seconds, sizeof seconds);
        std::fflush(stdout);
        ::_exit(ok && sent == ssize_t(sizeof seconds) ? 0 : 1);
    }
    ::close(channel[1]);
    if (child < 0) {
        ::close(channel[0]);
        return side;
    }
    double seconds = 0.0;
    const bool got = ::read(channel[0], &seconds, sizeof seconds) == ssize_t(sizeof seconds);
    ::close(channel[0]);
    int status = 0;
    rusage usage{};
    side.ok =
        ::wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && got;
    side.seconds = seconds;
    side.cpuSeconds = double(usage.ru_utime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec) +
                      double(usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_stime.tv_usec);
    side.peakBytes = 1024.0 * double(usage.ru_maxrss);
    return side;
}

// The mesh driver's load of the file, released after.
bool assimpLoad(const std::string& file) {
    const aiScene* scene =
        aiImportFile(file.c_str(), aiProcess_Triangulate | aiProcess_SortByPType | aiProcess_GenNormals);
    const bool ok = scene != nullptr && scene->mNumMeshes > 0;
    aiReleaseImport(scene);
    return ok;
}

// One job of the file through a worker of threads threads, as a worker process runs it; the job's
// timings printed.
bool convert(const std::string& file, const std::string& folder, uint32_t threads) {
    kx::kxLog::createInstance(false)->setMinimumLevel(kx::kxLogWarning);
    kx::initializeKxMeshDrivers();
    ipc::Job job;
    job.uniqueId = "assembly";
    job.convResultDescriptor = job.uniqueId;
    job.file = file;
    job.tempFolder = folder;
    job.convResult = folder + "/assembly.json";
    job.outputUnit = ipc::UnitMm;
    job.geometryLevel = 1;
    job.jobResultBufferSize = 64 << 20;
    ipc::readGeometrySettingsDefault(job.geometrySettings);
    std::vector<char> payload, out;
    bool ok = ipc::encodeJob(job, payload);
    {
        tq::server::structure::StructureFileConverterWorker worker("bench", threads);
        worker.processJob(payload, out);
    }
    ConversionJobResult result;
    ok = ok && ipc::decodeResult(out, result) && result.success && !result.sourceModels.empty();
    std::string line;
    for (const auto& timing : result.timings) {
        if (!timing.second.isInteger()) continue;
        line += (line.empty() ? "" : ", ") + timing.first + " " + std::to_string(timing.second.toInteger());
    }
    std::printf("  conversion: %zu source models, ms: %s\n", result.sourceModels.size(), line.c_str());
    kx::terminateKxMeshDrivers();
    return ok;
}

double loadAverage() {
    double load = 0.0;
    ::getloadavg(&load, 1);
    return load;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t triangles = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const uint32_t parts = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 2000;
    const uint32_t threads = argc > 3 ? uint32_t(std::strtoul(argv[3], nullptr, 10)) : 4;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
    const std::string work = argc > 5 ? argv[5] : std::filesystem::temp_directory_path().string();
    if (triangles < uint64_t(150) * std::max<uint32_t>(parts, 1) || parts == 0 || threads == 0 ||
        rounds < 1) {
        std::fprintf(stderr,
                     "usage: benchObjConversion [triangles, at least 150 per part] [parts] [threads] "
                     "[rounds] [work folder]\n");
        return kxbench::kExitUsage;
    }
    const std::string folder = work + "/benchObjConversion." + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/assembly.obj";
    const uint64_t count = writeAssembly(file, triangles, parts);
    if (count == 0) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return kxbench::kExitFailed;
    }
    std::printf("OBJ of %llu triangles in %u parts (%.0f MB), 1 worker of %u threads\n",
                (unsigned long long)count, parts, double(std::filesystem::file_size(file)) * 1e-6, threads);
    bool ok = true;
    std::vector<double> peerTimes, convertTimes, peerPeaks, convertPeaks, peerCores, convertCores;
    for (int round = 1; round <= rounds && ok; ++round) {
        const Side peer = inChild([&] { return assimpLoad(file); });
        const std::string output = folder + "/out";
        std::filesystem::create_directories(output);
        const Side conversion = inChild([&] { return convert(file, output, threads); });
        std::filesystem::remove_all(output);
        ok = peer.ok && conversion.ok;
        std::printf(
            "round %d: aiImportFile %.2f s (cores %.2f, peak %.0f MiB), conversion %.2f s (cores %.2f, "
            "peak %.0f MiB)%s, load %.1f\n",
            round, peer.seconds, peer.cpuSeconds / peer.seconds, peer.peakBytes / 1048576.0,
            conversion.seconds, conversion.cpuSeconds / conversion.seconds, conversion.peakBytes / 1048576.0,
            ok ? "" : " FAILED", loadAverage());
        peerTimes.push_back(peer.seconds);
        convertTimes.push_back(conversion.seconds);
        peerPeaks.push_back(peer.peakBytes);
        convertPeaks.push_back(conversion.peakBytes);
        peerCores.push_back(peer.cpuSeconds / peer.seconds);
        convertCores.push_back(conversion.cpuSeconds / conversion.seconds);
    }
    std::filesystem::remove_all(folder);
    kxbench::Targets targets;
    if (ok) {
        const double peer = kxbench::median(peerTimes), conversion = kxbench::median(convertTimes);
        const double tri = double(count);
        std::printf("medians: aiImportFile %.2f s, conversion %.2f s\n", peer, conversion);
        targets.atMost("OBJ: conversion / aiImportFile", conversion / peer, kTargetRatio);
        targets.atLeast("OBJ: conversion's cores used / threads", kxbench::median(convertCores) / threads,
                        kTargetBusy);
        targets.atMost("OBJ: conversion's peak bytes per triangle", kxbench::median(convertPeaks) / tri,
                       kTargetBytesPerTri);
        targets.report("OBJ: aiImportFile's cores used", kxbench::median(peerCores));
        targets.report("OBJ: aiImportFile's peak bytes per triangle", kxbench::median(peerPeaks) / tri);
    }
    return targets.exitCode(ok ? 0 : kxbench::kExitFailed);
}
