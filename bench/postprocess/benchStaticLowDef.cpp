// Static low-definition benchmark: M source models of about T triangles each (two-material grid
// plates, stored as ".brreb" in the generator cache, with ".weights" steps of 25 % each), brought to a
// budget of B triangles by the whole static low-definition stage with 1 and 8 workers. The limit is
// meshoptimizer's simplifier run directly on the same meshes (positions only) to the triangle counts
// the stage reached, on 1 and 8 threads, back to back with the stage, three rounds. Prints times,
// input triangles per second, the cores used (process CPU time / wall time: below the thread count
// when the machine is shared or the workers wait) and the ratios of the medians.
// Exits non-zero when a run fails, leaves a model out or exceeds the budget.
//
//     benchStaticLowDef [models] [triangles per model] [budget]

#include <meshoptimizer.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MeshFixtures.h"
#include "base/kxIoDeviceByteContainer.h"
#include "generator/context/BackendParametersParser.h"
#include "generator/context/GenerationCache.h"
#include "generator/context/GenerationUtils.h"
#include "generator/gendata/GenerationDataDownload.h"
#include "generator/postprocess/StaticLowDef.h"
#include "kxBenchTargets.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/zqGeometryPoolManager.h"

namespace {

using namespace tq::server;
using namespace tq::server::instancegraph;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of the whole process.
double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// One model's simplification input for meshoptimizer: positions of both materials, merged indices.
struct PlainMesh {
    std::vector<float> positions;
    std::vector<uint32_t> indices;
};

PlainMesh plainMesh(const kx::kxNode& node) {
    PlainMesh mesh;
    for (int c = 0; c < node.GetQuantity(); ++c) {
        const kx::kxTriMesh* part = kx::DynamicCast<kx::kxTriMesh>(node.GetChild(c));
        const uint32_t base = uint32_t(mesh.positions.size() / 3);
        const kx::kxVertexBuffer* vertices = part->getVBuffer();
        for (int v = 0; v < vertices->GetVertexQuantity(); ++v) {
            const Wm4::Vector3<float>& p = vertices->Position3(v);
            mesh.positions.insert(mesh.positions.end(), {p[0], p[1], p[2]});
        }
        const kx::kxIndexBuffer* indices = part->getIBuffer();
        for (int i = 0; i < indices->GetIndexQuantity(); ++i)
            mesh.indices.push_back(base + indices->GetData()[i]);
    }
    return mesh;
}

// meshoptimizer on every mesh to its target, threads at a time; total triangles kept.
uint64_t runLimit(const std::vector<PlainMesh>& meshes, const std::vector<uint32_t>& targets, int threads) {
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> kept{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&]() {
            std::vector<uint32_t> out;
            for (size_t m = next++; m < meshes.size(); m = next++) {
                const PlainMesh& mesh = meshes[m];
                out.resize(mesh.indices.size());
                const size_t count = meshopt_simplify(out.data(), mesh.indices.data(), mesh.indices.size(),
                                                      mesh.positions.data(), mesh.positions.size() / 3, 12,
                                                      size_t(targets[m]) * 3, FLT_MAX, 0, nullptr);
                kept += count / 3;
            }
        });
    }
    for (std::thread& thread : pool) thread.join();
    return kept;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t models = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 1000;
    const uint32_t wanted = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 10000;
    const int32_t budget = argc > 3 ? int32_t(std::strtol(argv[3], nullptr, 10)) : 1000000;
    int grid = 1;
    while (4 * (grid + 1) * (grid + 1) <= int(wanted))
        ++grid;  // 4 g^2 triangles: two materials of g x g quads
    const uint32_t triangles = uint32_t(4 * grid * grid);
    const uint32_t vertices = uint32_t(2 * (grid + 1) * (grid + 1));
    kx::kxLog::createInstance(false);
    kx::kxLog::msInstance->setEchoToConsole(false);
    kx::kxLog::msInstance->setEnabled(kx::kxLogInfo, false);

    const kxtest::TempFolder scratch("kxbenchld");
    const std::string& work = scratch.path();
    BackendParametersParser parser;
    parser.baseWorkingFolder = kx::kxDirUtils::JoinPath(work, "build");
    parser.generatorCacheFolder = kx::kxDirUtils::JoinPath(work, "cache");
    parser.buildParameters.lowDefTriangleCount = budget;
    uint32_t existing = 0;
    zq::zqGeometryPoolManager::EnsureDataSubFolderExists(parser.generatorCacheFolder, existing, true);

    // The stored data and the weights, written once: every model is the same plate shifted, its
    // steps weighted a little differently so that the sort spreads the budget.
    std::string data;
    kx::kxPointer<kx::kxNode> plate = postprocesstest::gridPlate(grid, 1);
    {
        kx::kxIoDeviceByteContainer<std::string> sink(data);
        if (!zq::GeometryDriverHelper::saveData(sink, *plate)) return 1;
    }
    const PlainMesh plain = plainMesh(*plate);
    std::vector<std::string> ids;
    std::vector<std::string> weights;
    std::vector<uint32_t> weightCounts;
    for (uint32_t m = 0; m < models; ++m) {
        const unsigned char key[3] = {uint8_t(m >> 8), uint8_t(m), 0x3C};
        ids.push_back(kx::base64Encode(key, 3, kx::Base64CharSet::UrlSafeUnpadded));
        std::ofstream(generatorCachePath(parser.generatorCacheFolder, ids.back(), ".brreb"), std::ios::binary)
            << data;
        std::vector<zq::SimplificationWeight> applied;  // in the order they apply: weights decreasing
        uint32_t left = triangles;
        const float scale = 1.0f + float(m % 7) * 0.15f;
        for (int s = 0; left > 0; ++s) {  // 25 % per step, the last step takes what is left
            const uint32_t reduction = left <= 8 ? left : left / 4;
            applied.push_back({-scale * float(1 << std::min(s, 20)), reduction});
            left -= reduction;
        }
        weightCounts.push_back(uint32_t(applied.size()));
        weights.push_back(postprocesstest::weightsFileBytes(
            triangles, vertices, std::vector<zq::SimplificationWeight>(applied.rbegin(), applied.rend())));
    }

    std::printf("static low definition: %u source models of %u triangles (%u vertices), budget %d\n", models,
                triangles, vertices, budget);
    std::printf("%-34s %10s %14s %10s %10s\n", "run", "time (s)", "in trl/s", "kept trl", "cores used");
    bool ok = true;
    std::vector<uint32_t> targets(models, 0);
    // One stage run with the given workers; fills targets with the triangle counts reached.
    const auto runStage = [&](int workers) -> double {
        parser.workerCount = int16_t(workers);
        GenerationUtils utils(parser);
        for (uint32_t m = 0; m < models; ++m) {
            std::ofstream(
                kx::kxDirUtils::JoinPath(utils.getTempFolder(), sourceModelIdToHex(ids[m]) + ".weights"),
                std::ios::binary)
                << weights[m];
        }
        kx::MemoryAndCpuWatcher watcher;
        kx::kxVariant::kxVariantMapImpl statistics;
        GenerationCache cache(watcher, statistics);
        InstanceTreeNode root;
        cache.instanceTreeRoot = &root;
        cache.geometrySourceModels.assign(models + 1, 0);
        for (uint32_t m = 0; m < models; ++m) {
            uint8_t* pooled = cache.sourceModelIdPool.allocate(ids[m].size() + 2);
            pooled[0] = uint8_t(ids[m].size());
            std::copy(ids[m].begin(), ids[m].end(), pooled + 1);
            pooled[ids[m].size() + 1] = 0;
            tSourceModelInfo* model = cache.sourceModelPool.newElement();
            model->id = pooled;
            model->buildId = int32_t(m + 1);
            model->flags = 1 | 2;
            model->weightCount = weightCounts[m];
            model->indexCount = 3 * triangles;
            model->vertexCount = vertices;
            model->highDefFileSize = model->highDefRawSize = uint32_t(data.size());
            model->geometryInstanceCount = 1;
            model->geometryInstances = cache.geometryInstancePool.allocate(1);
            model->geometryInstances[0].geometryInstanceId = m + 1;
            model->geometryInstances[0].transformationType = 0;
            cache.sourceModels.push_back(model);
            cache.geometrySourceModels[m + 1] = int32_t(m + 1);
        }
        std::vector<int> kept;
        kx::kxPointer<kx::kxNode> result;
        PostProcessThreadResult jobs;
        const Clock::time_point start = Clock::now();
        const double cpuStart = processCpuSeconds();
        const bool built = postProcessBuildStaticLD(cache, utils, 0, kept, result, statistics, jobs);
        const double elapsed = seconds(start);
        const double cores = (processCpuSeconds() - cpuStart) / elapsed;
        uint64_t out = 0;
        if (built && result) {
            for (int c = 0; c < result->GetQuantity(); ++c) {
                const kx::kxNode* model = kx::DynamicCast<kx::kxNode>(result->GetChild(c));
                uint32_t count = 0;
                for (int k = 0; k < model->GetQuantity(); ++k)
                    count +=
                        uint32_t(kx::DynamicCast<kx::kxTriMesh>(model->GetChild(k))->GetTriangleQuantity());
                out += count;
                const uint32_t buildId = uint32_t(std::strtoul(model->GetName().c_str(), nullptr, 10));
                if (buildId >= 1 && buildId <= models) targets[buildId - 1] = count;
            }
        }
        if (!built || kept.size() != models || out > uint64_t(budget)) {
            std::printf("run with %d workers failed: built %d, %zu models kept, %llu triangles\n", workers,
                        built, kept.size(), static_cast<unsigned long long>(out));
            ok = false;
        }
        char label[64];
        std::snprintf(label, sizeof label, "stage, %d worker%s", workers, workers > 1 ? "s" : "");
        std::printf("%-34s %10.3f %14.0f %10llu %10.2f\n", label, elapsed,
                    double(models) * triangles / elapsed, static_cast<unsigned long long>(out), cores);
        kx::kxDirUtils::ClearFolderUtf8(parser.baseWorkingFolder, true, nullptr, nullptr);
        return elapsed;
    };

    // Stage and limit back to back, three rounds; the medians are compared.
    const std::vector<PlainMesh> meshes(models, plain);
    std::map<int, std::vector<double>> stageTimes, limitTimes;
    for (int round = 0; round < 3; ++round) {
        for (int workers : {1, 8}) {
            stageTimes[workers].push_back(runStage(workers));
            const Clock::time_point start = Clock::now();
            const double cpuStart = processCpuSeconds();
            const uint64_t kept = runLimit(meshes, targets, workers);
            const double elapsed = seconds(start);
            const double cores = (processCpuSeconds() - cpuStart) / elapsed;
            limitTimes[workers].push_back(elapsed);
            char label[64];
            std::snprintf(label, sizeof label, "meshoptimizer direct, %d thread%s", workers,
                          workers > 1 ? "s" : "");
            std::printf("%-34s %10.3f %14.0f %10llu %10.2f\n", label, elapsed,
                        double(models) * triangles / elapsed, static_cast<unsigned long long>(kept), cores);
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    kxbench::Targets goals;
    for (int workers : {1, 8}) {
        const double stage = median(stageTimes[workers]), limit = median(limitTimes[workers]);
        std::printf("medians with %d: stage %.3f s, meshoptimizer %.3f s\n", workers, stage, limit);
        goals.atMost("stage / meshoptimizer, " + std::to_string(workers) + " worker(s)", stage / limit, 1.2);
    }
    goals.report("stage 8 workers / 1 worker", median(stageTimes[8]) / median(stageTimes[1]));
    return goals.exitCode(ok ? 0 : 1);
}
