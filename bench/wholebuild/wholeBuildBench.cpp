// A whole build of a generated project, end to end as a user runs it: "perlanth generator build" on a
// job file against the tool's document index and the directory double, once per worker count. The
// project has one leaf per source model, in groups of 20 under one assembly that the root holds
// <copies> times; the job asks a static low-definition model of <low-def> triangles. Each source
// model is a torus whose surface is roughened by a fixed pseudo-random noise (its positions do not
// compress away), built into its files by the source-model build the conversion runs (on every core)
// and stored in the double's geometry pool the way the conversion stores them. The models are built
// by a child process of this program (which keeps only the files), so that the builds it starts
// inherit no memory. Per run it prints the wall time, the build process's own peak resident memory
// (its high-water mark after it started), the bytes the build stored on the directory per source
// triangle and the build's own durations table (the fences of its CPU and RAM watcher, from the
// statistics it uploaded), then the rate as a ratio of the goal: 40 million triangles in two minutes
// on 8 cores. The pool's bytes per triangle are printed too.
//
// Targets: the static low-definition model holds triangles (its step has work); the visiblers step
// takes at most 10 % of each build; with the most workers it runs at least 1.5 times as fast as with
// the fewest, and the whole build at least 4 times.
//
//     wholeBuildBench [instances = 100000] [models = 2000] [triangles = 20000000]
//                     [low-def = 5000000] [workers... = 1 8]
//
// KX_JOBS, when set, caps the worker counts and the threads of the source-model build (the machine
// may be shared). KX_WHOLEBUILD_PEER, when set, names another perlanth program (another version)
// that builds the same job before each run: its visiblers step is printed beside the run's, and the
// two visiblers files must be the same with one worker. KX_WHOLEBUILD_PROGRAM replaces the perlanth
// program of this tree. KX_BENCH_KEEP keeps the bench's folder.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "generator/build/tests/FixtureProject.h"
#include "generator/psconverter/records/ConversionJob.h"
#include "generator/psconverter/sourcemodel/PsConverterOutsourcedBuilder.h"
#include "gravik/kxJson2Variant.h"
#include "kxBenchTargets.h"
#include "kxBenchTorus.h"
#include "kxSceneGraph/kxMaterialState.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxLog.h"
#include "kxTestPeer.h"

namespace {

namespace fs = std::filesystem;

constexpr double kGoalTriangles = 40e6;
constexpr double kGoalSeconds = 120.0;
const std::string kApiKey = "bench-key";

struct Run {
    int exitCode = -1;
    double seconds = 0.0;
    long peakKiB = 0;    // the child's own peak resident memory (its VmHWM while it ran)
    long rusageKiB = 0;  // its maxrss from wait4, which counts what it inherited through fork
};

// The high-water mark of the resident memory of process pid, in KiB; 0 when unknown.
long highWaterKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// Runs program with args in folder root/work and HOME root/home, its output to log; stdin holds
// input. The child's own peak is read from its status while it runs (after exec its address space is
// its own), every 20 ms.
Run runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& root,
               const std::string& input, const std::string& log) {
    const std::string inPath = root + "/stdin";
    std::ofstream(inPath, std::ios::binary | std::ios::trunc) << input;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir((root + "/work").c_str()) != 0) _exit(120);
        ::setenv("HOME", (root + "/home").c_str(), 1);
        const int in = ::open(inPath.c_str(), O_RDONLY);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0) _exit(121);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<std::string> copies{program};
        copies.insert(copies.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : copies) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        _exit(122);
    }
    Run run;
    if (pid < 0) return run;
    int status = 0;
    rusage usage{};
    // The exec replaces the forked image within the first polls; only marks taken after it count.
    bool execd = false;
    for (;;) {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (done < 0) return run;
        if (!execd) {
            char target[4096];
            const ssize_t n =
                ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof(target) - 1);
            execd = n > 0 && std::string(target, size_t(n)) == fs::canonical(program).string();
        }
        if (execd) run.peakKiB = std::max(run.peakKiB, highWaterKiB(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.rusageKiB = usage.ru_maxrss;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

Run runTool(const std::vector<std::string>& args, const std::string& root, const std::string& input,
            const std::string& log) {
    const char* program = std::getenv("KX_WHOLEBUILD_PROGRAM");
    return runProgram(program != nullptr && *program != '\0' ? program : KX_PERLANTH_PROGRAM, args, root,
                      input, log);
}

std::set<std::string> buildFolders(const std::string& stateDir) {
    std::set<std::string> folders;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(stateDir + "/builds", error)) {
        folders.insert(entry.path().string());
    }
    return folders;
}

uint64_t folderBytes(const std::string& folder) {
    uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) bytes += entry.file_size();
    }
    return bytes;
}

struct Fence {
    std::string label;
    double step = 0.0;  // seconds since the fence before
};

// The build's durations table, from the statistics it uploaded (statisticsJson): each fence of its
// CPU and RAM watcher with the time since the first one, the time since the one before and the
// resident memory then; the fences go to fences. lowDefTriangles: "LD static.count.instantiated
// trl.Out", the triangles placed in the static low-definition model.
std::string durationsTable(const std::string& statisticsJson, std::vector<Fence>& fences,
                           int64_t& lowDefTriangles) {
    kx::kxVariant statistics;
    std::string error;
    if (!kx::json::Json2Variant::LoadFromFile(statisticsJson, statistics, error) || !statistics.isMap()) {
        return "  (no statistics: " + error + ")\n";
    }
    const kx::kxVariant* lowDef = statistics.toMap()->findPath("LD static/count/instantiated trl/Out");
    lowDefTriangles = lowDef != nullptr ? lowDef->toInteger() : 0;
    const kx::kxVariant* list = statistics.toMap()->findPath("CPU&RAM/fences");
    if (list == nullptr || list->toList() == nullptr) return "  (no fences in the statistics)\n";
    std::string table =
        "  durations                                                          at (s)  step (s)  RAM (MiB)\n";
    int64_t first = -1, previous = -1;
    for (const kx::kxVariant& fence : *list->toList()) {
        const kx::kxVariant::kxVariantMapImpl* entry = fence.toMap();
        if (entry == nullptr) continue;
        const kx::kxVariant* label = entry->findPath("label");
        const kx::kxVariant* ts = entry->findPath("ts (ms)");
        const kx::kxVariant* ram = entry->findPath("current RAM (B)");
        const int64_t at = ts != nullptr ? ts->toInteger() : 0;
        if (first < 0) first = previous = at;
        const std::string name = label != nullptr ? label->toString() : "?";
        fences.push_back({name, (at - previous) / 1000.0});
        char line[256];
        std::snprintf(line, sizeof(line), "  %-64s %8.2f %9.2f %10.1f\n", name.c_str(), (at - first) / 1000.0,
                      (at - previous) / 1000.0, ram != nullptr ? ram->toInteger() / 1048576.0 : 0.0);
        table += line;
        previous = at;
    }
    return table;
}

// The bytes of the first file named name under folder; empty when there is none.
std::string fileUnder(const std::string& folder, const std::string& name) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file() && it->path().filename() == name) {
            std::ifstream in(it->path(), std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return std::string();
}

int jobsCap() {
    const char* jobs = std::getenv("KX_JOBS");
    const int cap = jobs != nullptr ? std::atoi(jobs) : 0;
    return cap > 0 ? cap : 0;
}

namespace ipc = tq::server::structure::ipc;

// A pseudo-random value in [0, 1) of three integers.
float noise(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return float(h >> 8) / 16777216.0f;
}

// Model index: a torus of 50 x v triangles (u = 25 around its axis, v = triangles / 50 around its
// tube) inside the unit box, its tube radius roughened by up to 8 % at every vertex.
kx::kxPointer<kx::kxNode> roughTorus(uint32_t index, uint32_t triangles) {
    const int u = 25, v = int(std::max<uint32_t>(triangles / 50, 3));
    const float major = 0.3f + 0.01f * float(index % 7), minor = 0.1f + 0.01f * float(index % 5);
    return kxbench::torusPart(index, u, v, [&](int i, int j, float a, float b) {
        const float r = minor * (1.0f + 0.08f * (noise(index, uint32_t(i), uint32_t(j)) - 0.5f));
        return Wm4::Vector3<float>(0.5f + (major + r * std::cos(b)) * std::cos(a),
                                   0.5f + (major + r * std::cos(b)) * std::sin(a), 0.5f + r * std::sin(b));
    });
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct BuiltModels {
    bool ok = false;
    uint64_t triangles = 0;
    uint64_t storedBytes = 0;  // generation data and high-definition files of the pool
    double seconds = 0.0;
};

// Builds the shape's source models (rough tori) with threads pool threads in work and stores each in
// pool kPool of the double (state folder stateDir): "generationdata.bin" the blob file,
// "sourcemodeldata.bin" the high-definition file, their sizes before compression in "info.json" and
// "meta.json".
BuiltModels publishBuiltModels(const std::string& stateDir, const buildtest::ScaledProject& shape,
                               const std::string& work, int threads) {
    BuiltModels built;
    const auto start = std::chrono::steady_clock::now();
    kx::kxVariant::kxVariantMapImpl defaults;
    zq::GeometrySettings settings;
    // The job file's defaults, as a job without geometry settings gets them.
    (void)ipc::readGeometrySettingsDefault(defaults);
    (void)ipc::readGeometrySettings(defaults, &settings, ipc::UnitMm);
    // About 20 voxels along a model's side, as a job sized for its model would ask.
    settings.visibilityvoxelizationstep = settings.dynamiclowdefvoxelizationstep = 0.05f;
    settings.maxvoxelcount = 20000000;
    settings.maxobjsize = 1.0e7f;
    // Models about one unit across take part in the static low-definition model, as parts of a
    // project's size do with the defaults; every one of them (the voxel fill ratio of a torus would
    // give it to the dynamic model alone).
    settings.minobjsizeforstaticlowdef = 0.5f;
    settings.minheuristictoprioritizedynamiclowdef = 2.0f;
    const std::string folder = work + "/sourcemodels";
    fs::create_directories(folder);
    std::list<SourceModelResult> results(shape.models);
    std::vector<zq::PsConverterOutsourcedBuilder::Job> jobs(shape.models);
    auto result = results.begin();
    for (uint32_t i = 0; i < shape.models; ++i) {
        jobs[i].id = gendatatest::sourceModelId(i);
        jobs[i].node = roughTorus(i, shape.trianglesOf(i)).get();
        jobs[i].settings = &settings;
        jobs[i].result = result++;
        built.triangles += 50ull * std::max<uint32_t>(shape.trianglesOf(i) / 50, 3);
    }
    const double tessellation[4] = {0.0, 0.5, 0.0, 15.0};
    MutexCounter budget(0);  // every output goes to its file
    zq::PsConverterOutsourcedBuilder prototype(folder, false, settings.normalformat, ipc::UnitMm,
                                               tessellation, true, &budget, settings.maxobjsize);
    kx::ConcurrentPool pool(threads);
    built.ok = zq::buildSourceModels(jobs, prototype, &pool, nullptr);
    for (const zq::PsConverterOutsourcedBuilder::Job& job : jobs) {
        const SourceModelResult& one = *job.result;
        if (!job.done || !one.succeeded() || one.empty) {
            std::fprintf(stderr, "source model %s: %s%s\n", job.id.c_str(), one.error.c_str(),
                         one.empty ? one.message.c_str() : "");
            built.ok = false;
            continue;
        }
        const std::string target = stateDir + "/geometrypool/" + buildtest::kPool + "/sourcemodels/" + job.id;
        const std::string blob = readBytes(one.blobPath);
        const std::string highDef = readBytes(one.hdPath);
        const zq::SourceModelBlobInfo& info = one.blobInfo;
        gendatatest::writeFile(target + "/generationdata.bin", blob);
        gendatatest::writeFile(target + "/sourcemodeldata.bin", highDef);
        gendatatest::writeFile(target + "/info.json",
                               "{\"uncompressedsize\":" + std::to_string(info.blobRawBytes) + "}");
        gendatatest::writeFile(target + "/meta.json",
                               "{\"uncompressedsize\":" + std::to_string(info.blobRawBytes) +
                                   ",\"datauncompressedsize\":" + std::to_string(info.hdRawBytes) + "}");
        built.storedBytes += blob.size() + highDef.size();
    }
    std::error_code error;
    fs::remove_all(folder, error);
    built.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return built;
}

}  // namespace

// The child's part: builds and stores the models (argv: --publish stateDir models triangles copies
// threads work resultFile) and writes "ok triangles storedBytes seconds" to resultFile.
int publishMain(char** argv) {
    buildtest::ScaledProject shape;
    const std::string stateDir = argv[2];
    shape.models = static_cast<uint32_t>(std::stoul(argv[3]));
    shape.triangles = std::stoull(argv[4]);
    shape.copies = static_cast<uint32_t>(std::stoul(argv[5]));
    const int threads = std::atoi(argv[6]);
    kx::kxLog::createInstance(false);
    kx::kxLog::msInstance->setMinimumLevel(kx::kxLogWarning);
    const BuiltModels built = publishBuiltModels(stateDir, shape, argv[7], threads);
    std::ofstream(argv[8], std::ios::trunc) << (built.ok ? 1 : 0) << " " << built.triangles << " "
                                            << built.storedBytes << " " << built.seconds << "\n";
    return built.ok ? 0 : kxbench::kExitFailed;
}

int main(int argc, char** argv) {
    if (argc == 9 && std::string(argv[1]) == "--publish") return publishMain(argv);
    const uint64_t instances = argc > 1 ? std::stoull(argv[1]) : 100000;
    buildtest::ScaledProject shape;
    shape.models = argc > 2 ? static_cast<uint32_t>(std::stoul(argv[2])) : 2000;
    shape.triangles = argc > 3 ? std::stoull(argv[3]) : 20000000;
    if (shape.models == 0 || instances < shape.models) {
        std::fprintf(stderr, "need at least one model and one instance per model\n");
        return kxbench::kExitUsage;
    }
    shape.copies = static_cast<uint32_t>(instances / shape.models);
    std::vector<int> workerCounts;
    const int64_t lowDefTriangles = argc > 4 ? std::stoll(argv[4]) : 5000000;
    for (int i = 5; i < argc; ++i) workerCounts.push_back(std::atoi(argv[i]));
    if (workerCounts.empty()) workerCounts = {1, 8};
    const int cap = jobsCap();

    char pattern[] = "/tmp/kxwholebuildXXXXXX";
    if (::mkdtemp(pattern) == nullptr) return kxbench::kExitFailed;
    const std::string root = pattern;
    ::mkdir((root + "/home").c_str(), 0700);
    ::mkdir((root + "/work").c_str(), 0700);
    ::setenv("PERLANTH_CIPHER_KEY_FILE", (root + "/home/.vorlane-perlanth-cli/cipher.key").c_str(), 1);
    ::setenv("PERLANTH_NATIVE_TOKEN_KEY", std::string(48, 'z').c_str(), 1);

    bool ok = true;
    kxbench::Targets targets;
    std::map<int, double> wallTimes;      // by worker count
    std::map<int, double> visiblerTimes;  // the "Visiblers generated" step, by worker count
    {
        kxtest::TestPeer directory("directory/directory_double.py", {"--api-key", kApiKey});
        if (!directory.isRunning()) {
            std::fprintf(stderr, "directory double: %s\n", directory.startError().c_str());
            return kxbench::kExitFailed;
        }
        kx::kxLog::createInstance(false);
        kx::kxLog::msInstance->setMinimumLevel(kx::kxLogWarning);
        const int buildThreads =
            cap > 0 ? cap : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        BuiltModels built;
        {
            const std::string result = root + "/published";
            const Run publish = runProgram(fs::canonical("/proc/self/exe").string(),
                                           {"--publish", directory.stateDir(), std::to_string(shape.models),
                                            std::to_string(shape.triangles), std::to_string(shape.copies),
                                            std::to_string(buildThreads), root, result},
                                           root, "", root + "/publish.log");
            int published = 0;
            std::ifstream(result) >> published >> built.triangles >> built.storedBytes >> built.seconds;
            built.ok = publish.exitCode == 0 && published == 1;
            std::printf("source-model build: peak memory %.1f MiB (a process of its own)\n",
                        publish.peakKiB / 1024.0);
        }
        if (!built.ok) {
            std::fprintf(stderr, "the source-model build failed, see %s/publish.log\n", root.c_str());
            return kxbench::kExitFailed;
        }
        const uint64_t triangles = built.triangles;
        std::printf(
            "project: %llu part instances, %u source models, %.2f M triangles, low-def budget %lld; pool "
            "%.1f MiB, of which %.1f MiB of source-model files, %.2f bytes per triangle (built on %d "
            "threads in %.1f s)\n",
            static_cast<unsigned long long>(shape.instances()), shape.models, triangles / 1e6,
            static_cast<long long>(lowDefTriangles),
            folderBytes(directory.stateDir() + "/geometrypool") / 1048576.0, built.storedBytes / 1048576.0,
            double(built.storedBytes) / double(triangles), buildThreads, built.seconds);
        targets.report("pool: source-model bytes per triangle",
                       double(built.storedBytes) / double(triangles));
        retrievaltest::DocIndexServer index(buildtest::scaledProjectDocuments(shape));
        if (!index.ready()) {
            std::fprintf(stderr, "document index: %s\n", index.loadError().c_str());
            return kxbench::kExitFailed;
        }
        const std::string setupLog = root + "/setup.log";
        if (runTool({"directory", "registerapikey", "nick", directory.baseUrl() + "/directory", "-"}, root,
                    kApiKey + "\n", setupLog)
                    .exitCode != 0 ||
            runTool({"generator", "canbuild", buildtest::kProject, "nick", "--ifmissingcreatewithname",
                     "Benchmark"},
                    root, "", setupLog)
                    .exitCode != 0) {
            std::fprintf(stderr, "setup failed, see %s\n", setupLog.c_str());
            return kxbench::kExitFailed;
        }
        const double goalRate = kGoalTriangles / kGoalSeconds;
        const char* peer = std::getenv("KX_WHOLEBUILD_PEER");
        for (int requested : workerCounts) {
            const int workers = cap > 0 ? std::min(requested, cap) : requested;
            // The peer's build of the same job first: its visiblers step and file.
            double peerVisiblers = -1.0;
            std::string peerFile;
            if (peer != nullptr && *peer != '\0') {
                const std::string peerFolder = root + "/peer" + std::to_string(workers);
                std::ofstream(root + "/work/job.json", std::ios::binary | std::ios::trunc)
                    << buildtest::jobFile(peerFolder, buildtest::JobOptions{true, workers, lowDefTriangles});
                const std::set<std::string> peerBefore = buildFolders(directory.stateDir());
                const Run peerRun = runProgram(
                    peer, {"generator", "build", "job.json", index.indexUrl().toDisplayableUrl(), "nick"},
                    root, "", root + "/peer" + std::to_string(workers) + ".out");
                std::vector<Fence> peerFences;
                int64_t unused = 0;
                for (const std::string& build : buildFolders(directory.stateDir())) {
                    if (peerBefore.count(build) == 0)
                        durationsTable(build + "/generationstats/generation_statistics_json", peerFences,
                                       unused);
                }
                for (const Fence& fence : peerFences) {
                    if (fence.label == "Visiblers generated") peerVisiblers = fence.step;
                }
                peerFile = fileUnder(peerFolder, "visiblers.bin.br");
                std::printf(
                    "\n%d worker(s), peer %s: exit %d, wall %.2f s, peak memory %.1f MiB, visiblers step "
                    "%.2f s\n",
                    workers, peer, peerRun.exitCode, peerRun.seconds, peerRun.peakKiB / 1024.0,
                    peerVisiblers);
                std::error_code error;
                fs::remove_all(peerFolder, error);
            }
            const std::string folder = root + "/build" + std::to_string(workers);
            std::ofstream(root + "/work/job.json", std::ios::binary | std::ios::trunc)
                << buildtest::jobFile(folder, buildtest::JobOptions{true, workers, lowDefTriangles});
            const std::set<std::string> before = buildFolders(directory.stateDir());
            const size_t requestsBefore = directory.requestLog().size();
            const std::string log = root + "/build" + std::to_string(workers) + ".out";
            const Run run =
                runTool({"generator", "build", "job.json", index.indexUrl().toDisplayableUrl(), "nick"}, root,
                        "", log);
            std::printf(
                "\n%d worker(s)%s: exit %d, wall %.2f s, build peak memory %.1f MiB (wait4 maxrss %.1f MiB, "
                "with what fork passed on; this process now %.1f MiB)\n",
                workers, workers != requested ? " (capped by KX_JOBS)" : "", run.exitCode, run.seconds,
                run.peakKiB / 1024.0, run.rusageKiB / 1024.0, highWaterKiB(::getpid()) / 1024.0);
            if (run.exitCode != 0) {
                std::printf("  build failed, its output is in %s\n", log.c_str());
                ok = false;
                continue;
            }
            uint64_t stored = 0;
            std::string durations;
            std::vector<Fence> fences;
            int64_t lowDefOut = 0;
            for (const std::string& build : buildFolders(directory.stateDir())) {
                if (before.count(build) != 0) continue;
                stored += folderBytes(build);
                durations +=
                    durationsTable(build + "/generationstats/generation_statistics_json", fences, lowDefOut);
                for (const auto& entry : fs::recursive_directory_iterator(build)) {
                    if (entry.is_regular_file() && entry.file_size() > (uint64_t(1) << 20)) {
                        std::printf("  stored %-40s %10.1f MiB\n", entry.path().filename().c_str(),
                                    entry.file_size() / 1048576.0);
                    }
                }
            }
            // The directory's requests of the run by route, the generation data and high-definition
            // downloads apart.
            std::map<std::string, int> routes;
            const std::vector<std::string> requests = directory.requestLog();
            for (size_t i = requestsBefore; i < requests.size(); ++i) {
                const std::string& line = requests[i];
                const size_t m = line.find("\"method\": \"");
                const size_t p = line.find("\"path\": \"");
                if (m == std::string::npos || p == std::string::npos) continue;
                std::string path = line.substr(p + 9, line.find('"', p + 9) - p - 9);
                const std::string query =
                    path.find('?') != std::string::npos ? path.substr(path.find('?')) : "";
                path = path.substr(0, path.find('?'));
                std::string route = line.substr(m + 11, line.find('"', m + 11) - m - 11) + " " +
                                    path.substr(path.rfind('/') + 1);
                if (query.find("sourcemodeldata=data") != std::string::npos) route += " (high definition)";
                ++routes[route];
            }
            std::string routeText;
            for (const auto& route : routes)
                routeText += " " + route.first + " x" + std::to_string(route.second) + ",";
            std::printf("  directory requests:%s\n", routeText.c_str());
            const double rate = triangles / run.seconds;
            wallTimes[workers] = run.seconds;
            targets.report(std::to_string(workers) + " worker(s): stored bytes per triangle",
                           double(stored) / double(triangles));
            targets.report(std::to_string(workers) + " worker(s): rate / goal", rate / goalRate);
            std::printf("  stored %.1f MiB, %.2f bytes per source triangle\n", stored / 1048576.0,
                        double(stored) / double(triangles));
            std::printf(
                "  %.2f M triangles/s, %.0f part instances/s; goal %.2f M triangles/s: ratio %.3f "
                "(40 M triangles would take %.0f s)\n",
                rate / 1e6, shape.instances() / run.seconds, goalRate / 1e6, rate / goalRate,
                kGoalTriangles / rate);
            std::printf("%s", durations.c_str());
            double visiblers = -1.0, staticLowDef = -1.0;
            for (const Fence& fence : fences) {
                if (fence.label == "Visiblers generated") visiblers = fence.step;
                if (fence.label == "Simplify 3D data => Static LD") staticLowDef = fence.step;
            }
            const std::string name = std::to_string(workers) + " worker(s): ";
            targets.report(name + "static LD step (s)", staticLowDef);
            targets.atLeast(name + "static LD instantiated triangles", double(lowDefOut), 1.0);
            if (visiblers < 0.0) {
                std::printf("  no \"Visiblers generated\" fence\n");
                ok = false;
            } else {
                visiblerTimes[workers] = visiblers;
                targets.report(name + "visiblers step (s)", visiblers);
                targets.atMost(name + "visiblers step / build", visiblers / run.seconds, 0.10);
            }
            if (peerVisiblers > 0.0 && visiblers >= 0.0) {
                targets.report(name + "visiblers step / peer's", visiblers / peerVisiblers);
                const std::string file = fileUnder(folder, "visiblers.bin.br");
                const bool same = !file.empty() && file == peerFile;
                // With several workers the visibler input comes in the order the downloads end, which
                // may change the hierarchy where centres tie: only one worker's files must match.
                std::printf("  visiblers file: %zu bytes, %s the peer's%s\n", file.size(),
                            same ? "the same as" : "DIFFERENT from",
                            workers > 1 ? " (input order of several workers)" : "");
                if (!same && workers == 1) ok = false;
            }
            std::error_code error;
            fs::remove_all(folder, error);
        }
    }
    if (wallTimes.size() >= 2) {
        // The fewest workers against the most.
        const double speedup = wallTimes.begin()->second / wallTimes.rbegin()->second;
        targets.atLeast(std::to_string(wallTimes.rbegin()->first) + " workers against " +
                            std::to_string(wallTimes.begin()->first) + ": speed-up",
                        speedup, 4.0);
    }
    if (visiblerTimes.size() >= 2) {
        const double speedup = visiblerTimes.begin()->second / std::max(visiblerTimes.rbegin()->second, 1e-3);
        targets.atLeast(std::to_string(visiblerTimes.rbegin()->first) + " workers against " +
                            std::to_string(visiblerTimes.begin()->first) + ": visiblers speed-up",
                        speedup, 1.5);
    }
    std::error_code error;
    if (ok && std::getenv("KX_BENCH_KEEP") == nullptr) fs::remove_all(root, error);
    return targets.exitCode(ok ? 0 : kxbench::kExitFailed);
}
