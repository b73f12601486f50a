// The feature migration of a generated "high.bin" (grid meshes of migrationFixturePack) with 1 and 8
// workers, against a plain copy of the same records through the same step: each record only
// decompressed, loaded, saved and recompressed (brotli 9). Prints triangles per second, the ratio of
// the migration to the copy and the 8:1 speed-up; every figure is the median of the runs. Goal: the
// migration on 8 workers at most 1.1 of the copy. Exits 1 when a run fails, 3 when the goal is missed.
//
//   highBinFeatureBench [geometries] [triangles per geometry] [runs]   (default 2000 10000 3)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "MigrationFixtures.h"
#include "base/kxIoDeviceByteContainer.h"
#include "kxBenchTargets.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSceneGraph/kxFileStreamMeshDriver.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxVariant.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "migration/from40to41/HighDefinitionPackMigration.h"

namespace fs = std::filesystem;
using namespace tq::migration::ferrygate;

namespace {

// The plain copy: the record's scene object file decompressed, loaded, saved and compressed again.
class CopyMigrator : public GeometryRecordMigrator {
public:
    bool migrateRecord(const kx::kxByteArrayLowFootprint&, std::vector<char>& data, uint32_t& rawSize,
                       const kx::kxCancelInterfaceReadOnly*) override {
        std::string packed(data.begin(), data.end()), plain, error;
        if (!kxtest::migration::BrotliDecompress(packed, plain, error)) return false;
        kx::kxIoDeviceByteContainerReadOnly in(plain.data(), plain.size());
        kx::LoadMeshOptions loadOptions;
        loadOptions.loadMetadata = true;
        kx::kxImageCatalog images;
        std::vector<kx::kxPointer<kx::kxObject>> objects;
        if (!mDriver.loadMeshes(objects, in, nullptr, loadOptions, images)) return false;
        std::string saved;
        kx::kxIoDeviceByteContainer<std::string> out(saved);
        kx::SaveMeshOptions saveOptions;
        saveOptions.saveMetadata = true;
        if (!mDriver.saveMeshes(objects, out, nullptr, saveOptions)) return false;
        if (!kxtest::migration::BrotliCompress(saved, 9, packed, error)) return false;
        rawSize = static_cast<uint32_t>(saved.size());
        data.assign(packed.begin(), packed.end());
        return true;
    }

private:
    kx::kxFileStreamMeshDriver mDriver;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t geometries = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 2000;
    const uint32_t triangles = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 10000;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    kx::kxLog::createInstance(false);
    kx::kxLog::msInstance->setEchoToConsole(false);
    kx::kxLog::msInstance->setMinimumLevel(kx::kxLogCritical);

    // The pack, generated on every core.
    const auto genStart = std::chrono::steady_clock::now();
    std::vector<kxtest::migration::PackRecord> records(geometries);
    std::atomic<uint32_t> next{0}, failed{0};
    uint64_t triangleCount = 0;
    {
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
            threads.emplace_back([&]() {
                for (uint32_t i = next++; i < geometries; i = next++) {
                    const kxtest::migration::FixtureModel grid =
                        kxtest::migration::GridModel(i, triangles, zq::NormalFloat);
                    std::string error;
                    if (!kxtest::migration::ModelRecord(*grid.node, grid.key, records[i], error)) ++failed;
                }
            });
        }
        for (std::thread& t : threads) t.join();
    }
    if (failed != 0) {
        std::fprintf(stderr, "highBinFeatureBench: %u records could not be made\n", failed.load());
        return 1;
    }
    const uint32_t n = std::max<uint32_t>(1, uint32_t(std::sqrt(double(triangles) / 2.0)));
    triangleCount = uint64_t(geometries) * 2 * n * n;
    const std::string pack = kxtest::migration::GeometryPackBytes(16, records);
    records.clear();
    const double genSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - genStart).count();

    const kxtest::TempFolder scratch("kx_highbin_bench");
    const fs::path folder = scratch.path();
    fs::create_directories(folder);
    kx::kxVariant::kxVariantMapImpl properties;
    properties["normalformat"] = kx::kxVariant(std::string("xyz32"));
    tq::migration::MigrationParameters parameters;
    parameters.buildFolder = folder.string();
    parameters.buildProperties = &properties;
    tq::migration::MigrationContext context;
    context.parameters = &parameters;

    const GeometryRecordMigratorFactory copy = [](zq::NormalFormat, FeatureMigrationCounters&) {
        return std::unique_ptr<GeometryRecordMigrator>(new CopyMigrator());
    };
    const GeometryRecordMigratorFactory features = FeatureGeometryMigratorFactory();
    // Seconds of one run of the step over the pack with factory and workers; negative on failure.
    auto timeRun = [&](const GeometryRecordMigratorFactory& factory, uint32_t workers) {
        std::ofstream(folder / "high.bin", std::ios::binary).write(pack.data(), std::streamsize(pack.size()));
        parameters.workerCount = workers;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = HighDefinitionPackMigration().migrate(folder.string(), context, factory);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return ok ? seconds : -1.0;
    };

    std::printf(
        "high.bin: %u geometries, %llu triangles, %.1f MiB (generated in %.1f s); medians of %d runs\n",
        geometries, static_cast<unsigned long long>(triangleCount), double(pack.size()) / 1048576.0,
        genSeconds, runs);
    std::printf("%-8s %14s %14s %14s %10s\n", "workers", "migration (s)", "copy (s)", "Mtriangles/s",
                "ratio");
    double migration1 = 0, migration8 = 0, copy8 = 0;
    for (const uint32_t workers : {1u, 8u}) {
        std::vector<double> migrated, copied;
        for (int r = 0; r < runs; ++r) {
            // Both in one run, so that a slower moment of the machine weighs on both.
            const double m = timeRun(features, workers), c = timeRun(copy, workers);
            if (m < 0 || c < 0) {
                std::fprintf(stderr, "highBinFeatureBench: a run failed\n");
                fs::remove_all(folder);
                return 1;
            }
            migrated.push_back(m);
            copied.push_back(c);
        }
        const double m = median(migrated), c = median(copied);
        (workers == 1 ? migration1 : migration8) = m;
        if (workers == 8) copy8 = c;
        std::printf("%-8u %14.2f %14.2f %14.2f %10.2f\n", workers, m, c, double(triangleCount) / m / 1e6,
                    m / c);
    }
    std::printf("8:1 speed-up of the migration: %.2f\n", migration1 / migration8);
    fs::remove_all(folder);
    kxbench::Targets targets;
    targets.atMost("migration / copy, 8 workers", migration8 / copy8, 1.1);
    return targets.exitCode();
}
