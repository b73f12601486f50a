// Source-model build benchmark: a generated model of P parts (default 2,000 tori of T = 1,000
// triangles each, 2 million triangles), one source model per part, built into ".brreb" and
// ".zorvoblob" files by the builder pool with 1 and 8 threads. Prints per run the time, the input
// triangles per second, the ratio of the 8-thread rate to the 1-thread one and the output bytes
// (".brreb" plus ".zorvoblob") per triangle. Exits non-zero when a source model fails or is empty.
//
//     benchSourceModelBuild [parts] [triangles per part, even] [work folder]

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "generator/psconverter/records/ConversionJob.h"
#include "generator/psconverter/sourcemodel/PsConverterOutsourcedBuilder.h"
#include "kxBenchTargets.h"
#include "kxSceneGraph/kxMaterialState.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxLog.h"
#include "skimwaveCore/zqNormalFormat.h"

namespace {

namespace ipc = tq::server::structure::ipc;

constexpr float kPi = 3.14159265f;

// A torus of 2 x u x v triangles (u = 25, v = triangles / 50) around its own axis, placed on a grid;
// radii and proportions change from part to part.
kx::kxPointer<kx::kxNode> makePart(uint32_t index, uint32_t triangles) {
    const int u = 25, v = int(std::max<uint32_t>(triangles / 50, 3));
    const float major = 20.0f + float(index % 7) * 3.0f, minor = 4.0f + float(index % 5);
    const float x0 = float(index % 50) * 80.0f, y0 = float((index / 50) % 40) * 80.0f,
                z0 = float(index / 2000) * 80.0f;
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    kx::kxPointer<kx::kxVertexBuffer> vb(new kx::kxVertexBuffer(layout, u * v));
    for (int i = 0; i < u; ++i) {
        const float a = 2.0f * kPi * float(i) / float(u);
        for (int j = 0; j < v; ++j) {
            const float b = 2.0f * kPi * float(j) / float(v);
            const Wm4::Vector3<float> n(std::cos(a) * std::cos(b), std::sin(a) * std::cos(b), std::sin(b));
            vb->Normal3(i * v + j) = n;
            vb->Position3(i * v + j) = Wm4::Vector3<float>(x0 + (major + minor * std::cos(b)) * std::cos(a),
                                                           y0 + (major + minor * std::cos(b)) * std::sin(a),
                                                           z0 + minor * std::sin(b));
        }
    }
    kx::kxPointer<kx::kxIndexBuffer> ib(new kx::kxIndexBuffer(6 * u * v));
    uint32_t* out = ib->GetData();
    for (int i = 0; i < u; ++i) {
        for (int j = 0; j < v; ++j) {
            const uint32_t a = uint32_t(i * v + j), b = uint32_t(((i + 1) % u) * v + j),
                           c = uint32_t(((i + 1) % u) * v + (j + 1) % v), d = uint32_t(i * v + (j + 1) % v);
            *out++ = a, *out++ = b, *out++ = c;
            *out++ = a, *out++ = c, *out++ = d;
        }
    }
    kx::kxPointer<kx::kxTriMesh> mesh(new kx::kxTriMesh(vb.get(), ib.get()));
    mesh->SetName("part" + std::to_string(index));
    mesh->setMaterialState(new kx::kxMaterialState(Wm4::ColorRGB(0.2f * float(index % 5), 0.5f, 0.7f)));
    kx::kxPointer<kx::kxNode> node(new kx::kxNode());
    node->AttachChild(mesh.get());
    return node;
}

struct Run {
    double seconds = 0.0;
    double cpuSeconds = 0.0;  // of the whole process
    uint64_t hdBytes = 0;     // ".brreb" files
    uint64_t blobBytes = 0;   // ".zorvoblob" files
    bool ok = false;
};

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

Run build(uint32_t parts, uint32_t triangles, int threads, const std::string& folder,
          const zq::GeometrySettings& settings) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::list<SourceModelResult> results(parts);
    std::vector<zq::PsConverterOutsourcedBuilder::Job> jobs(parts);
    auto result = results.begin();
    for (uint32_t p = 0; p < parts; ++p) {
        unsigned char key[16] = {};
        for (int k = 0; k < 4; ++k) key[k] = uint8_t(p >> (8 * k));
        jobs[p].id = kx::base64Encode(key, sizeof key, kx::Base64CharSet::UrlSafeUnpadded);
        jobs[p].node = makePart(p, triangles).get();
        jobs[p].settings = &settings;
        jobs[p].result = result++;
    }
    const double tessellation[4] = {0.0, 0.5, 0.0, 15.0};
    MutexCounter budget(0);  // every output goes to its file
    zq::PsConverterOutsourcedBuilder prototype(folder, false, settings.normalformat, ipc::UnitMm,
                                               tessellation, true, &budget, settings.maxobjsize);
    kx::ConcurrentPool pool(threads);
    Run run;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
    run.ok = zq::buildSourceModels(jobs, prototype, &pool, nullptr);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    }
    std::filesystem::remove_all(folder);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t parts = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 2000;
    const uint32_t triangles = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 1000;
    const std::string work = argc > 3 ? argv[3] : std::filesystem::temp_directory_path().string();
    if (parts == 0 || triangles < 150 || triangles % 50 != 0) {
        std::fprintf(stderr,
                     "usage: benchSourceModelBuild [parts] [triangles per part, a multiple of 50] "
                     "[work folder]\n");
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
    const uint64_t total = uint64_t(parts) * triangles;
    std::printf("%u source models of %u triangles (%llu triangles), outputs in %s\n", parts, triangles,
                static_cast<unsigned long long>(total), work.c_str());
    std::printf("%-8s %9s %12s %7s %10s %14s %8s %8s\n", "threads", "time (s)", "triangles/s", "ratio",
                "cores used", "bytes/triangle", ".brreb", ".zorvoblob");
    double single = 0.0;
    bool ok = true;
    kxbench::Targets targets;
    for (int threads : {1, 8}) {
        const Run run = build(parts, triangles, threads, folder, settings);
        ok = ok && run.ok;
        const double rate = double(total) / run.seconds;
        if (threads == 1) single = rate;
        std::printf("%-8d %9.2f %12.0f %6.2fx %10.2f %14.2f %8.2f %8.2f\n", threads, run.seconds, rate,
                    rate / single, run.cpuSeconds / run.seconds,
                    double(run.hdBytes + run.blobBytes) / double(total), double(run.hdBytes) / double(total),
                    double(run.blobBytes) / double(total));
        targets.atLeast(std::to_string(threads) + " thread(s): M triangles/s per thread",
                        rate / threads * 1e-6, 1.0);
    }
    std::printf(
        "anchor: 8 to 12 output bytes per triangle; cores used = process CPU time / wall time "
        "(below the thread count when the machine is shared)\n");
    return targets.exitCode(ok ? 0 : 1);
}
