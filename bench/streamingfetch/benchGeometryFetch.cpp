// benchGeometryFetch [rounds]: publishes the 2,000 source models of the scaled fixture project in the
// directory double's pool, then, in each round, fetches every one of them through a master HTTP
// retriever and 8 slaves (one thread each, bytes only; a download is decoded once, before it is
// cached):
//   cold  a fresh cache folder: every model downloaded
//   warm  a new master on that folder (saved index): every model read from the disk cache
//   hot   the same master again: every model served from the memory cache
// and, in the same round, `xargs -P 8 curl` on the same URLs, one curl per slave's share of them
// (the double's plain rate). Prints MiB/s
// of each, medians over the rounds, and the ratios to curl against their goals: cold at least 0.8 of
// curl, warm and hot at least curl. Exits 1 when a fetch fails or a pass does not count one fetch of
// its kind per model, 3 when a goal is missed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "generator/build/tests/FixtureProject.h"
#include "kxBenchTargets.h"
#include "kxSystem/kxDirUtils.h"
#include "kxTestPeer.h"
#include "streaming/cache/GeometricDataRetrieverHttpImplementation.h"

namespace {

using kxbench::median;
using zqLoader::GeometricDataRetrieverHttpImplementation;
using zqLoader::GeometricDataRetrieverInterface;
constexpr int kSlaves = 8;

struct NoCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Setup {
    std::string baseUrl;
    std::shared_ptr<const zq::SourceModelInfoCache> keys;
    zq::zqBuildProperties properties;
};

std::unique_ptr<GeometricDataRetrieverHttpImplementation> bindMaster(const Setup& setup,
                                                                     const std::string& folder) {
    auto master = std::make_unique<GeometricDataRetrieverHttpImplementation>();
    const zq::zqDMUInfo dmu(zq::zqDMUInfo::HttpBackend, kx::http::HttpUrl(setup.baseUrl), "",
                            setup.properties, "", folder, "", false);
    zqLoader::GeometricDataRetrieverSettings settings;
    settings.maxDiskSize = uint64_t(64) << 30;
    settings.maxMemorySize = uint64_t(64) << 30;
    if (!master->onNewDMU(setup.keys, dmu, settings, true)) return nullptr;
    return master;
}

// Every model through the master's 8 slaves; false when a fetch fails.
bool fetchAll(GeometricDataRetrieverHttpImplementation& master, size_t count) {
    std::vector<std::unique_ptr<GeometricDataRetrieverInterface>> slaves;
    for (int s = 0; s < kSlaves; ++s) slaves.emplace_back(master.instanciateSlave());
    std::vector<std::thread> threads;
    std::vector<int> failures(kSlaves, 0);
    for (int s = 0; s < kSlaves; ++s) {
        threads.emplace_back([&, s]() {
            NoCancel cancel;
            GeometricDataRetrieverInterface::tBuffers buffers;
            for (size_t id = 1 + size_t(s); id < count; id += kSlaves) {
                if (slaves[size_t(s)]->getGeometricData(int(id), buffers, nullptr, zq::NormalFormatInvalid,
                                                        cancel) != 0)
                    ++failures[size_t(s)];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int failed : failures) {
        if (failed != 0) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    kxtest::TestPeer peer("directory/directory_double.py");
    if (!peer.isRunning()) {
        std::fprintf(stderr, "benchGeometryFetch: %s\n", peer.startError().c_str());
        return 1;
    }
    const buildtest::ScaledProject shape;
    auto started = std::chrono::steady_clock::now();
    buildtest::publishScaledModels(peer.stateDir(), shape);
    std::vector<kx::kxByteArrayLowFootprint> ids(1);
    uint64_t totalBytes = 0;
    std::string urls;
    const std::string base = peer.baseUrl() + "/directory";
    for (uint32_t i = 0; i < shape.models; ++i) {
        const std::string id = gendatatest::sourceModelId(i);
        const unsigned char key[3] = {static_cast<unsigned char>(i >> 8),
                                      static_cast<unsigned char>(i & 0xFF), 0x5A};
        ids.emplace_back(key, 3);
        std::ifstream file(peer.stateDir() + "/geometrypool/" + buildtest::kPool + "/sourcemodels/" + id +
                               "/sourcemodeldata.bin",
                           std::ios::binary | std::ios::ate);
        totalBytes += uint64_t(file.tellg());
        urls += base + "/api/geometrypool/" + buildtest::kPool + "/sourcemodel/" + id + "\n";
    }
    std::printf("models %u, %.1f MiB in the pool, published in %.1f s\n", shape.models,
                double(totalBytes) / 1048576.0, seconds(started));
    // One curl config per slave ("url" and "output" lines), each curl keeping its connection.
    const std::string listFile = peer.stateDir() + "/curl-configs.txt";
    {
        std::vector<std::ofstream> configs;
        std::ofstream list(listFile);
        for (int s = 0; s < kSlaves; ++s) {
            const std::string path = peer.stateDir() + "/curl" + std::to_string(s) + ".cfg";
            configs.emplace_back(path);
            list << path << "\n";
        }
        size_t line = 0;
        for (size_t start = 0; start < urls.size(); ++line) {
            const size_t end = urls.find('\n', start);
            configs[line % kSlaves] << "url = \"" << urls.substr(start, end - start)
                                    << "\"\noutput = \"/dev/null\"\n";
            start = end + 1;
        }
    }

    Setup setup;
    setup.baseUrl = base;
    setup.keys = std::make_shared<zq::SourceModelInfoCache>(std::move(ids));
    kx::kxVariant::kxVariantMapImpl map;
    map["buildid"] = kx::kxVariant("bench");
    map["projectid"] = kx::kxVariant(buildtest::kProject);
    map["geometrypoolid"] = kx::kxVariant(buildtest::kPool);
    setup.properties.initFromMap(map);
    const size_t count = setup.keys->getSourceModelIds().size();

    std::vector<double> cold, warm, hot, curl;
    const double mib = double(totalBytes) / 1048576.0;
    for (int round = 0; round < rounds; ++round) {
        const std::string folder = peer.stateDir() + "/cache" + std::to_string(round);
        // The plain client first in odd rounds, after the retriever in even ones.
        const auto runCurl = [&]() {
            const auto start = std::chrono::steady_clock::now();
            const std::string command =
                "xargs -P " + std::to_string(kSlaves) + " -n 1 curl -sf -K < '" + listFile + "'";
            if (std::system(command.c_str()) != 0) return false;
            curl.push_back(mib / seconds(start));
            return true;
        };
        if (round % 2 == 1 && !runCurl()) return 1;
        {
            auto master = bindMaster(setup, folder);
            if (!master) return 1;
            auto start = std::chrono::steady_clock::now();
            if (!fetchAll(*master, count)) return 1;
            cold.push_back(mib / seconds(start));
            zqLoader::GeometricDataRetrieverStats stats;
            master->getCurrentStats(stats);
            if (stats.workerStats.networkCount != count - 1) return 1;
        }
        auto master = bindMaster(setup, folder);
        if (!master) return 1;
        auto start = std::chrono::steady_clock::now();
        if (!fetchAll(*master, count)) return 1;
        warm.push_back(mib / seconds(start));
        start = std::chrono::steady_clock::now();
        if (!fetchAll(*master, count)) return 1;
        hot.push_back(mib / seconds(start));
        zqLoader::GeometricDataRetrieverStats stats;
        master->getCurrentStats(stats);
        if (stats.workerStats.diskCount != count - 1 || stats.workerStats.memoryCount != count - 1) return 1;
        master.reset();
        if (round % 2 == 0 && !runCurl()) return 1;
        kx::kxDirUtils::ClearFolderUtf8(folder, true, nullptr, nullptr);
        std::printf("round %d: cold %.0f, warm %.0f, hot %.0f, curl %.0f MiB/s\n", round + 1, cold.back(),
                    warm.back(), hot.back(), curl.back());
    }
    const double plain = median(curl);
    std::printf("median MiB/s over %d rounds (8 slaves, bytes only):\n", rounds);
    std::printf("  cold (download)   %8.0f   %.2f x curl\n", median(cold), median(cold) / plain);
    std::printf("  warm (disk)       %8.0f   %.2f x curl\n", median(warm), median(warm) / plain);
    std::printf("  hot (memory)      %8.0f   %.2f x curl\n", median(hot), median(hot) / plain);
    std::printf("  xargs -P 8 curl   %8.0f   (the double's plain rate)\n", plain);
    kxbench::Targets targets;
    targets.atLeast("cold / curl", median(cold) / plain, 0.8);
    targets.atLeast("warm / curl", median(warm) / plain, 1.0);
    targets.atLeast("hot / curl", median(hot) / plain, 1.0);
    return targets.exitCode();
}
