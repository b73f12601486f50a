// Source-model build benchmark, three measures:
//   - many parts: a generated model of P parts (default 2,000 tori of T = 1,000 triangles each, 2
//     million triangles), one source model per part, built into ".brreb" and ".zorvoblob" files by
//     the builder pool with 1 and 8 threads. Prints per run the time, the input triangles per second,
//     the ratio of the 8-thread rate to the 1-thread one, the output bytes (".brreb" plus
//     ".zorvoblob") per triangle and the build's stage times summed over the models; target: 1 M
//     triangles/s per thread. Also the library calls the build cannot do without, timed alone on its
//     data, and the rate of the rest of the build (the 1-thread time less theirs).
//   - one large mesh: one torus of L triangles (default 1,000,000) as one source model, with 1 and 8
//     threads: both times and their ratio; target: at least 4 x faster on 8 threads.
//   - a mesh file: a binary STL of S triangles (default 4,000,000, a wavy grid), its whole conversion
//     (loadStructureFile, then the source-model build of its models on 8 threads) against Assimp's
//     load of the same file (aiImportFile with the flags the mesh driver uses); target: at most 1.5 x.
//     Also the build's CPU time over 8 threads against the time the target leaves it after the loading.
//     Then the hull input's deduplication of the grid's vertices against a plain memcmp sort.
// Exits 3 when a target is missed, non-zero when a source model fails or is empty.
//
//     benchSourceModelBuild [parts] [triangles per part, a multiple of 50] [work folder]
//                           [large-mesh triangles] [STL triangles] (0 skips a measure)

#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <brotli/encode.h>
#include <libqhullcpp/Qhull.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "base/kxPointDeduplication.h"
#include "generator/psconverter/records/ConversionJob.h"
#include "generator/psconverter/sourcemodel/PsConverterOutsourcedBuilder.h"
#include "generator/psconverter/sourcemodel/SourceModelStages.h"
#include "generator/psconverter/sourcemodel/StructureFileLoading.h"
#include "kxBenchTargets.h"
#include "kxBenchTorus.h"
#include "kxCompress/kxCompressBuffer.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxSceneGraph/kxMaterialState.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLog.h"
#include "skimwaveCore/zqNormalFormat.h"

namespace {

namespace ipc = tq::server::structure::ipc;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A torus of 2 x u x v triangles (v = triangles / 2u) around its own axis, placed on a grid; radii
// and proportions change from part to part.
kx::kxPointer<kx::kxNode> makePart(uint32_t index, uint32_t triangles, int u = 25) {
    const int v = int(std::max<uint32_t>(triangles / uint32_t(2 * u), 3));
    const float major = 20.0f + float(index % 7) * 3.0f, minor = 4.0f + float(index % 5);
    const float x0 = float(index % 50) * 80.0f, y0 = float((index / 50) % 40) * 80.0f,
                z0 = float(index / 2000) * 80.0f;
    return kxbench::torusPart(index, u, v, [&](int, int, float a, float b) {
        return Wm4::Vector3<float>(x0 + (major + minor * std::cos(b)) * std::cos(a),
                                   y0 + (major + minor * std::cos(b)) * std::sin(a),
                                   z0 + minor * std::sin(b));
    });
}

// The library calls that a part's build cannot do without, timed alone on the calling thread over
// the build's own data: qhull's joggled hull ("QJ") of the part's distinct points, brotli at quality
// 5 over the uncompressed blob, deflate at level 1 over the plain source-model data. Their sum bounds
// the rate of a build on one thread.
struct LibraryCalls {
    double hull = 0.0, brotli = 0.0, deflate = 0.0;  // seconds
    uint64_t hdStored = 0, hdOneCall = 0;            // ".brreb" bytes: stored, and with one zlib call
    bool ok = true;
    double total() const { return hull + brotli + deflate; }
};

struct Run {
    double seconds = 0.0;
    double cpuSeconds = 0.0;  // of the whole process
    uint64_t hdBytes = 0;     // ".brreb" files
    uint64_t blobBytes = 0;   // ".zorvoblob" files
    bool ok = false;
    LibraryCalls library;                    // measured when asked for
    std::map<std::string, int64_t> stageMs;  // the builds' own stage timings, summed over jobs
};

// "stage a (ms) 12, stage b (ms) 3" ... on one line.
std::string stageLine(const std::map<std::string, int64_t>& stages) {
    std::string line;
    for (const auto& stage : stages) {
        if (!line.empty()) line += ", ";
        line += stage.first.substr(0, stage.first.size() - 5) + " " + std::to_string(stage.second);
    }
    return line;
}

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

// The uncompressed bytes of a brotli stream, through the project's decompressor; empty when it
// does not decode.
std::string unbrotli(const std::string& packed) {
    std::string plain;
    std::unique_ptr<kx::kxIoDeviceDelegable> decompressor = kx::kxIoDeviceCompressFactory::CreateDeCompressor(
        kx::kxIoDeviceDelegable::Brotli, 0, uint64_t(1) << 32);
    kx::kxIoDeviceByteContainerReadOnly source(packed.data(), packed.size());
    kx::kxIoDeviceByteContainer<std::string> sink(plain);
    if (!decompressor->beginDelegation(&source, kx::kxIoDevice::Read) ||
        !decompressor->writeBackToDevice(sink) || !decompressor->endDelegation()) {
        plain.clear();
    }
    return plain;
}

// Times the library calls of a build: the hulls of the jobs' point sets (taken before the build,
// which releases the scenes), then the compressions of its outputs in folder.
LibraryCalls timeLibraryCalls(const std::vector<std::vector<std::array<double, 3>>>& hullInputs,
                              const std::string& folder) {
    LibraryCalls calls;
    for (const std::vector<std::array<double, 3>>& points : hullInputs) {
        if (points.size() <= 3) continue;
        const Clock::time_point start = Clock::now();
        orgQhull::Qhull qhull;
        qhull.runQhull("", 3, int(points.size()), points.front().data(), "QJ");
        calls.hull += seconds(start);
        calls.ok = calls.ok && qhull.vertexCount() > 0;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string stored, readError;
        calls.ok = kx::kxDirUtils::ReadFileUtf8(entry.path().string(), stored, readError) && calls.ok;
        if (entry.path().extension() == ".zorvoblob") {
            const std::string plain = unbrotli(stored);
            std::vector<uint8_t> packed(BrotliEncoderMaxCompressedSize(plain.size()));
            size_t size = packed.size();
            const Clock::time_point start = Clock::now();
            calls.ok = BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                             packed.data()) == BROTLI_TRUE &&
                       !plain.empty() && calls.ok;
            calls.brotli += seconds(start);
        } else if (entry.path().extension() == ".brreb" && stored.size() > 12) {
            // "ZQSZ", version, plain size, then one zlib stream.
            uint32_t plainSize = 0;
            std::memcpy(&plainSize, stored.data() + 8, 4);
            std::string plain, error;
            calls.ok = kx::compress::inflateBuffer(kx::compress::ZlibFormat::Zlib, stored.data() + 12,
                                                   stored.size() - 12, plain, error, plainSize) &&
                       calls.ok;
            std::vector<Bytef> packed(compressBound(plain.size()));
            uLongf packedLength = packed.size();
            const Clock::time_point start = Clock::now();
            calls.ok = compress2(packed.data(), &packedLength, reinterpret_cast<const Bytef*>(plain.data()),
                                 plain.size(), 1) == Z_OK &&
                       calls.ok;
            calls.deflate += seconds(start);
            calls.hdStored += stored.size();
            calls.hdOneCall += 12 + packedLength;
        }
    }
    return calls;
}

// Builds the jobs' source models on pool into folder (emptied first and after); with timeLibrary
// set, the library calls of the build are then timed on its outputs.
Run buildJobs(std::vector<zq::PsConverterOutsourcedBuilder::Job>& jobs, kx::ConcurrentPool& pool,
              const std::string& folder, const zq::GeometrySettings& settings, bool timeLibrary = false) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const double tessellation[4] = {0.0, 0.5, 0.0, 15.0};
    std::vector<std::vector<std::array<double, 3>>> hullInputs;
    if (timeLibrary) {
        uint64_t gathered = 0;
        for (zq::PsConverterOutsourcedBuilder::Job& job : jobs) {
            hullInputs.push_back(zq::hullInputPoints(*job.node, gathered));
        }
    }
    MutexCounter budget(0);  // every output goes to its file
    zq::PsConverterOutsourcedBuilder prototype(folder, false, settings.normalformat, ipc::UnitMm,
                                               tessellation, true, &budget, settings.maxobjsize);
    Run run;
    const Clock::time_point start = Clock::now();
    const double cpuStart = processCpuSeconds();
    run.ok = zq::buildSourceModels(jobs, prototype, &pool, nullptr);
    run.seconds = seconds(start);
    run.cpuSeconds = processCpuSeconds() - cpuStart;
    for (const zq::PsConverterOutsourcedBuilder::Job& job : jobs) {
        const SourceModelResult& one = *job.result;
        if (!job.done || !one.succeeded() || one.empty) {
            std::fprintf(stderr, "source model %s: %s%s\n", job.id.c_str(), one.error.c_str(),
                         one.empty ? one.message.c_str() : "");
            run.ok = false;
            continue;
        }
        run.hdBytes += one.blobInfo.hdWrittenBytes;
        run.blobBytes += one.blobInfo.blobWrittenBytes;
        for (const auto& entry : one.statistics) {
            const std::string& key = entry.first;
            if (key.size() > 5 && key.compare(key.size() - 5, 5, " (ms)") == 0 && entry.second.isInteger()) {
                run.stageMs[key] += entry.second.toInteger();
            }
        }
    }
    if (timeLibrary && run.ok) {
        run.library = timeLibraryCalls(hullInputs, folder);
        run.ok = run.library.ok;
    }
    std::filesystem::remove_all(folder);
    return run;
}

// Job id of number p: Base64 (character set 3) of 16 bytes.
std::string jobId(uint32_t p) {
    unsigned char key[16] = {};
    for (int k = 0; k < 4; ++k) key[k] = uint8_t(p >> (8 * k));
    return kx::base64Encode(key, sizeof key, kx::Base64CharSet::UrlSafeUnpadded);
}

Run build(uint32_t parts, uint32_t triangles, int threads, const std::string& folder,
          const zq::GeometrySettings& settings, int u = 25, bool timeLibrary = false) {
    std::list<SourceModelResult> results(parts);
    std::vector<zq::PsConverterOutsourcedBuilder::Job> jobs(parts);
    auto result = results.begin();
    for (uint32_t p = 0; p < parts; ++p) {
        jobs[p].id = jobId(p);
        jobs[p].node = makePart(p, triangles, u).get();
        jobs[p].settings = &settings;
        jobs[p].result = result++;
    }
    kx::ConcurrentPool pool(threads);
    return buildJobs(jobs, pool, folder, settings, timeLibrary);
}

// The wavy grid's vertex (i, j).
void gridVertex(int i, int j, float* p) {
    p[0] = float(i) * 0.1f;
    p[1] = float(j) * 0.1f;
    p[2] = std::sin(float(i) * 0.05f) * std::cos(float(j) * 0.05f);
}

// A wavy grid of n x n quads (2 n^2 triangles) as a binary STL file.
bool writeStl(const std::string& path, int n) {
    std::ofstream out(path, std::ios::binary);
    char header[80] = "grid";
    out.write(header, 80);
    const uint32_t count = uint32_t(2 * n * n);
    out.write(reinterpret_cast<const char*>(&count), 4);
    char record[50] = {};
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            float a[3], b[3], c[3], d[3];
            gridVertex(i, j, a), gridVertex(i + 1, j, b), gridVertex(i, j + 1, c),
                gridVertex(i + 1, j + 1, d);
            const float* triangles[2][3] = {{a, b, d}, {a, d, c}};
            for (const auto& t : triangles) {
                for (int v = 0; v < 3; ++v) std::memcpy(record + 12 + 12 * v, t[v], 12);
                out.write(record, 50);
            }
        }
    }
    return out.good();
}

// The hull input cleanup's deduplication of the STL grid's (n + 1)^2 vertices (widened to double, in
// row order, each once and then in reverse: as many repeats as points), against the plain sort of the
// same points by memcmp and its unique, three rounds of each back to back; medians in seconds. ok is
// false when the two results differ.
void timePointDeduplication(int n, double& project, double& plain, bool& ok) {
    std::vector<std::array<double, 3>> points;
    points.reserve(size_t(n + 1) * size_t(n + 1) * 2);
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            float p[3];
            gridVertex(i, j, p);
            points.push_back({double(p[0]), double(p[1]), double(p[2])});
        }
    }
    points.insert(points.end(), points.rbegin(), points.rend());
    std::vector<double> projectTimes, plainTimes;
    ok = true;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::array<double, 3>> mine = points, reference = points;
        Clock::time_point start = Clock::now();
        kx::removeDuplicatePoints(mine);
        projectTimes.push_back(seconds(start));
        start = Clock::now();
        const auto byteLess = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
            return std::memcmp(&a, &b, sizeof a) < 0;
        };
        const auto byteEqual = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
            return std::memcmp(&a, &b, sizeof a) == 0;
        };
        std::sort(reference.begin(), reference.end(), byteLess);
        reference.erase(std::unique(reference.begin(), reference.end(), byteEqual), reference.end());
        plainTimes.push_back(seconds(start));
        ok = ok && mine.size() == reference.size() &&
             std::memcmp(mine.data(), reference.data(), mine.size() * sizeof(mine[0])) == 0;
    }
    project = kxbench::median(projectTimes);
    plain = kxbench::median(plainTimes);
}

// The reader's load of the file, as the mesh driver asks for it.
double assimpLoad(const std::string& file, bool& ok) {
    const Clock::time_point start = Clock::now();
    const aiScene* scene =
        aiImportFile(file.c_str(), aiProcess_Triangulate | aiProcess_SortByPType | aiProcess_GenNormals);
    ok = scene != nullptr;
    aiReleaseImport(scene);
    return seconds(start);
}

// The whole conversion of file: loading and walking, then every source model built on threads.
double convertFile(const std::string& file, int threads, const std::string& folder,
                   const zq::GeometrySettings& settings, bool& ok, double& buildSeconds, double& buildCpu,
                   LibraryCalls& library, std::map<std::string, int64_t>& stageMs) {
    namespace structure = tq::server::structure;
    const Clock::time_point start = Clock::now();
    ipc::Job job;
    job.file = file;
    job.tempFolder = folder;
    job.outputUnit = ipc::UnitMm;
    job.geometryLevel = structure::GeometryLevelGeometry;
    job.computeaabb = true;
    job.extractmetadata = true;
    ipc::readGeometrySettingsDefault(job.geometrySettings);
    std::string rootId;
    structure::PsPartMap parts;
    structure::SourceModelMap models;
    std::list<std::string> warnings, errors;
    Wm4::Box3<float> box;
    uint32_t unit = 0;
    kx::kxVariant::kxVariantMapImpl timings;
    kx::kxCtMeshDriver::TesselationParameters tessellation;
    kx::ConcurrentPool pool(threads);
    ok = structure::loadStructureFile(job, "bench", rootId, parts, models, warnings, errors, box, unit,
                                      timings, tessellation, &pool, nullptr, nullptr) &&
         errors.empty();
    if (!ok) {
        std::fprintf(stderr, "loadStructureFile %s: %s\n", file.c_str(),
                     errors.empty() ? "" : errors.front().c_str());
        return seconds(start);
    }
    std::list<SourceModelResult> results(models.size());
    std::vector<zq::PsConverterOutsourcedBuilder::Job> jobs(models.size());
    auto result = results.begin();
    size_t k = 0;
    for (const auto& model : models) {
        kx::kxPointer<kx::kxNode> group(new kx::kxNode());
        for (const auto& object : model.second.objects) {
            if (auto* spatial = dynamic_cast<kx::kxSpatial*>(object.get())) group->AttachChild(spatial);
        }
        jobs[k].id = jobId(uint32_t(k));
        jobs[k].node = group.get();
        jobs[k].settings = &settings;
        jobs[k].result = result++;
        ++k;
    }
    models.clear();
    const Clock::time_point buildStart = Clock::now();
    const Run run = buildJobs(jobs, pool, folder + "/build", settings, true);
    library = run.library;
    stageMs = run.stageMs;
    // Without the time taken to time the library calls.
    const double elapsed = seconds(start) - (seconds(buildStart) - run.seconds);
    buildSeconds = run.seconds;
    buildCpu = run.cpuSeconds;
    ok = run.ok && !jobs.empty();
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t parts = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 2000;
    const uint32_t triangles = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 1000;
    const std::string work = argc > 3 ? argv[3] : std::filesystem::temp_directory_path().string();
    const uint32_t largeTriangles = argc > 4 ? uint32_t(std::strtoul(argv[4], nullptr, 10)) : 1000000;
    const uint32_t stlTriangles = argc > 5 ? uint32_t(std::strtoul(argv[5], nullptr, 10)) : 4000000;
    if ((parts != 0 && (triangles < 150 || triangles % 50 != 0)) ||
        (largeTriangles != 0 && largeTriangles < 100000)) {
        std::fprintf(stderr,
                     "usage: benchSourceModelBuild [parts] [triangles per part, a multiple of 50] "
                     "[work folder] [large-mesh triangles, 0 or at least 100000] [STL triangles]\n");
        return 2;
    }
    kx::kxLog::createInstance(false);
    kx::kxLog::msInstance->setMinimumLevel(kx::kxLogWarning);
    kx::kxVariant::kxVariantMapImpl defaults;
    zq::GeometrySettings settings;
    // The job file's defaults, as a job without geometry settings gets them (the calls' results say
    // whether a default was added, not whether reading worked).
    (void)ipc::readGeometrySettingsDefault(defaults);
    (void)ipc::readGeometrySettings(defaults, &settings, ipc::UnitMm);
    // About 20 voxels along a part's largest side, as a job sized for its model would ask.
    settings.visibilityvoxelizationstep = settings.dynamiclowdefvoxelizationstep = 3.0f;
    settings.maxvoxelcount = 20000000;
    settings.maxobjsize = 1.0e7f;
    const std::string folder = work + "/benchSourceModelBuild." + std::to_string(getpid());
    bool ok = true;
    kxbench::Targets targets;
    if (parts != 0) {
        const uint64_t total = uint64_t(parts) * triangles;
        std::printf("%u source models of %u triangles (%llu triangles), outputs in %s\n", parts, triangles,
                    static_cast<unsigned long long>(total), work.c_str());
        std::printf("%-8s %9s %12s %7s %10s %14s %8s %8s\n", "threads", "time (s)", "triangles/s", "ratio",
                    "cores used", "bytes/triangle", ".brreb", ".zorvoblob");
        double single = 0.0;
        LibraryCalls library;
        for (int threads : {1, 8}) {
            const Run run = build(parts, triangles, threads, folder, settings, 25, threads == 1);
            if (threads == 1) library = run.library;
            ok = ok && run.ok;
            const double rate = double(total) / run.seconds;
            if (threads == 1) single = rate;
            std::printf("%-8d %9.2f %12.0f %6.2fx %10.2f %14.2f %8.2f %8.2f\n", threads, run.seconds, rate,
                        rate / single, run.cpuSeconds / run.seconds,
                        double(run.hdBytes + run.blobBytes) / double(total),
                        double(run.hdBytes) / double(total), double(run.blobBytes) / double(total));
            std::printf("stages in ms, summed over the models: %s\n", stageLine(run.stageMs).c_str());
            targets.atLeast(std::to_string(threads) + " thread(s): M triangles/s per thread",
                            rate / threads * 1e-6, 1.0);
        }
        std::printf(
            "anchor: 8 to 12 output bytes per triangle; cores used = process CPU time / wall time "
            "(below the thread count when the machine is shared)\n");
        std::printf(
            "library calls alone, 1 thread: qhull QJ %.2f s, brotli 5 %.2f s, deflate 1 %.2f s; together "
            "%.2f s, %.3f M triangles/s\n",
            library.hull, library.brotli, library.deflate, library.total(),
            double(total) / library.total() * 1e-6);
        targets.report("1 thread: library calls' time / build time",
                       library.total() * single / double(total));
        // What the build's own code reaches once the library calls' time is taken out.
        const double ownSeconds = double(total) / single - library.total();
        if (ownSeconds > 0.0) {
            targets.report("1 thread: M triangles/s of the rest of the build",
                           double(total) / ownSeconds * 1e-6);
        }
    }
    if (largeTriangles != 0) {
        // One torus of 500 x (L / 1000) quads, about as large as a part above.
        const Run one = build(1, largeTriangles, 1, folder, settings, 500);
        const Run eight = build(1, largeTriangles, 8, folder, settings, 500, true);
        ok = ok && one.ok && eight.ok;
        std::printf(
            "one mesh of %u triangles: 1 thread %.2f s (%.2f M triangles/s), 8 threads %.2f s "
            "(cores used %.2f)\n",
            largeTriangles, one.seconds, double(largeTriangles) / one.seconds * 1e-6, eight.seconds,
            eight.cpuSeconds / eight.seconds);
        std::printf("stages in ms, 1 thread: %s\nstages in ms, 8 threads: %s\n",
                    stageLine(one.stageMs).c_str(), stageLine(eight.stageMs).c_str());
        std::printf(
            "library calls alone, 1 thread: qhull QJ %.2f s (the hull runs beside the save and the "
            "voxels), brotli 5 %.2f s, deflate 1 %.2f s\n",
            eight.library.hull, eight.library.brotli, eight.library.deflate);
        targets.atLeast("one mesh: time on 1 thread / on 8 threads", one.seconds / eight.seconds, 4.0);
        targets.report("one mesh: qhull QJ alone / time on 8 threads", eight.library.hull / eight.seconds);
    }
    if (stlTriangles != 0) {
        kx::initializeKxMeshDrivers();
        std::filesystem::create_directories(folder);
        const std::string stl = folder + "/grid.stl";
        const int n = std::max(1, int(std::sqrt(double(stlTriangles) / 2.0)));
        if (!writeStl(stl, n)) {
            std::fprintf(stderr, "cannot write %s\n", stl.c_str());
            return 2;
        }
        // Three rounds of the reader then the conversion (both read a file the page cache already
        // holds): the median of the reader's loads, and the conversion's round of median time.
        struct Round {
            double load = 0.0, convert = 0.0, buildSeconds = 0.0, buildCpu = 0.0;
            LibraryCalls library;
            std::map<std::string, int64_t> stageMs;
        };
        std::vector<Round> rounds(3);
        std::vector<double> loads;
        for (Round& round : rounds) {
            bool readOk = false, convertOk = false;
            round.load = assimpLoad(stl, readOk);
            round.convert = convertFile(stl, 8, folder, settings, convertOk, round.buildSeconds,
                                        round.buildCpu, round.library, round.stageMs);
            ok = ok && readOk && convertOk;
            loads.push_back(round.load);
        }
        std::sort(rounds.begin(), rounds.end(),
                  [](const Round& a, const Round& b) { return a.convert < b.convert; });
        const Round& middle = rounds[rounds.size() / 2];
        const double load = kxbench::median(loads), convert = middle.convert;
        const double buildSeconds = middle.buildSeconds, buildCpu = middle.buildCpu;
        const LibraryCalls& library = middle.library;
        const std::map<std::string, int64_t>& stageMs = middle.stageMs;
        std::printf(
            "binary STL of %d triangles: aiImportFile %.2f s, whole conversion on 8 threads %.2f s "
            "(source-model build %.2f s, %.2f s of CPU)\n",
            2 * n * n, load, convert, buildSeconds, buildCpu);
        std::printf("stages in ms: %s\n", stageLine(stageMs).c_str());
        std::printf("library calls alone, 1 thread: qhull QJ %.2f s, brotli 5 %.2f s, deflate 1 %.2f s\n",
                    library.hull, library.brotli, library.deflate);
        std::printf(
            ".brreb bytes: %llu stored, %llu with one zlib call (%+.3f %%)\n",
            static_cast<unsigned long long>(library.hdStored),
            static_cast<unsigned long long>(library.hdOneCall),
            100.0 * (double(library.hdStored) / double(std::max<uint64_t>(library.hdOneCall, 1)) - 1.0));
        targets.atMost("STL: whole conversion / aiImportFile", convert / load, 1.5);
        targets.report("STL: library calls' time / aiImportFile", library.total() / load);
        // A stage's seconds, 0 when the build did not time it.
        const auto stage = [&stageMs](const char* name) {
            const auto found = stageMs.find(std::string(name) + " (ms)");
            return found != stageMs.end() ? 1e-3 * double(found->second) : 0.0;
        };
        // The conversion's loading (the file read in slices on its threads, then walked) and the
        // features stage run one after the other on the critical path; the save's deflate runs on the
        // build's threads, the voxels and the hull beside the features.
        const double outside = convert - buildSeconds;
        const double featureSeconds = stage("3- features processing");
        targets.report("STL: conversion's loading / aiImportFile", outside / load);
        targets.report("STL: (loading + features stage) / aiImportFile", (outside + featureSeconds) / load);
        // The floor with a features stage of no cost: the loading, the stages before the branches,
        // then the longest of the voxels, the hull and the conversion with the save.
        const double before =
            stage("0- contour extraction") + stage("1- mesh cleanup") + stage("2- material extraction");
        const double voxels = stage("6-a connexity computation") + stage("6-b visibility voxel computation") +
                              stage("6-c ld voxel computation") + stage("6-d bake and merge");
        const double hull = stage("7-a convex hull input cleanup") + stage("7-b convex hull");
        const double saved = stage("4- mesh conversion") + stage("5- save source model");
        targets.report("STL: floor without the features stage / aiImportFile",
                       (outside + before + std::max({voxels, hull, saved})) / load);
        // The build's CPU time spread evenly over 8 threads, against the time the target leaves it
        // after the loading: above 1, no scheduling of the same work on 8 threads meets the target.
        const double room = 1.5 * load - outside;
        targets.report("STL: build's CPU / 8 threads / time the target leaves it",
                       room > 0.0 ? buildCpu / 8.0 / room : HUGE_VAL);
        double dedup = 0.0, plainDedup = 0.0;
        bool dedupOk = false;
        timePointDeduplication(n, dedup, plainDedup, dedupOk);
        ok = ok && dedupOk;
        std::printf(
            "STL grid's %d vertices twice: removeDuplicatePoints %.3f s, memcmp sort and unique %.3f s%s\n",
            (n + 1) * (n + 1), dedup, plainDedup, dedupOk ? "" : " (results DIFFER)");
        targets.report("STL grid points: removeDuplicatePoints / memcmp sort", dedup / plainDedup);
        kx::terminateKxMeshDrivers();
        std::filesystem::remove_all(folder);
    }
    return targets.exitCode(ok ? 0 : 1);
}
