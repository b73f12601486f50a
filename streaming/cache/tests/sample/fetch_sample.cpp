// streamingFetchSample <directory URL> <pool id> <project id> <cache folder> <pool's sourcemodels folder>
// Fetches every source model found in the pool folder (its sub-folders are the ids, URL-safe
// Base64 keys) through the HTTP retriever, a master and 4 slaves, twice: a first run on an empty
// cache folder (downloads), then a new run on the folder's saved index (disk cache). Each time it
// prints the retriever's counters, checks the bytes against the pool's files and decodes them.
// Exits 1 when a fetch fails, the bytes differ or a run does not count one fetch of its kind per model.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kxSystem/kxBase64.h"
#include "kxSystem/kxDirUtils.h"
#include "streaming/cache/GeometricDataRetrieverHttpImplementation.h"

namespace {

using zqLoader::GeometricDataRetrieverHttpImplementation;
using zqLoader::GeometricDataRetrieverInterface;
constexpr int kSlaves = 4;

struct NoCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};

// A file that cannot be opened reads as empty, which fetchAll then counts as a mismatch for any
// model with bytes.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Tally of one slave or of a whole pass. A failed fetch counts only as a failure; mismatches and
// decoded are counted among the successful ones.
struct Run {
    int failures = 0;
    int mismatches = 0;
    int decoded = 0;
};

// Fetches each model once, spread over the slaves. An index into files is the source model id, so
// files must be in the order of the keys the master was bound with, with a placeholder at 0.
Run fetchAll(GeometricDataRetrieverHttpImplementation& master, const std::vector<std::string>& files) {
    std::vector<std::unique_ptr<GeometricDataRetrieverInterface>> slaves;
    // All slaves exist before the first thread starts, so the vector no longer grows while threads
    // index into it.
    for (int s = 0; s < kSlaves; ++s) slaves.emplace_back(master.instanciateSlave());
    // Sized up front, one element per thread. Each thread writes only its own, so no lock is
    // needed.
    std::vector<Run> runs(kSlaves);
    std::vector<std::thread> threads;
    for (int s = 0; s < kSlaves; ++s) {
        threads.emplace_back([&, s]() {
            NoCancel cancel;
            GeometricDataRetrieverInterface::tBuffers buffers;
            // With 9 models the slaves take 1, 5, 9 then 2, 6 then 3, 7 then 4, 8.
            for (size_t id = 1 + size_t(s); id < files.size(); id += kSlaves) {
                kx::kxPointer<kx::kxSpatial> scene;
                const int result = slaves[size_t(s)]->getGeometricData(int(id), buffers, &scene,
                                                                       zq::NormalFormatInvalid, cancel);
                Run& run = runs[size_t(s)];
                if (result != 0) {
                    ++run.failures;
                    std::fprintf(stderr, "source model %zu: result %d\n", id, result);
                    continue;
                }
                if (buffers.data != readFile(files[id])) ++run.mismatches;
                if (scene.get() != nullptr) ++run.decoded;
            }
        });
    }
    // The join must precede both the summing of runs and the return, which destroys the slaves.
    for (std::thread& thread : threads) thread.join();
    Run total;
    for (const Run& run : runs) {
        total.failures += run.failures;
        total.mismatches += run.mismatches;
        total.decoded += run.decoded;
    }
    return total;
}

void print(const char* name, GeometricDataRetrieverHttpImplementation& master, const Run& run) {
    zqLoader::GeometricDataRetrieverStats stats;
    master.getCurrentStats(stats);
    const auto& w = stats.workerStats;
    std::printf(
        "%s: downloads %llu (%llu bytes), disk reads %llu (%llu bytes), memory reads %llu (%llu bytes); "
        "%d decoded, %d failed, %d differing from the pool; cache %llu bytes on disk in %llu files\n",
        name, (unsigned long long)w.networkCount, (unsigned long long)w.networkBytes,
        (unsigned long long)w.diskCount, (unsigned long long)w.diskBytes, (unsigned long long)w.memoryCount,
        (unsigned long long)w.memoryBytes, run.decoded, run.failures, run.mismatches,
        (unsigned long long)stats.currentDiskSize, (unsigned long long)stats.diskSourceModelCount);
}

}  // namespace

// Exit code 2 is kept for a wrong argument count; an unreadable folder, a failed binding and a
// failed run all give 1.
int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: streamingFetchSample <directory URL> <pool id> <project id> <cache folder> "
                     "<pool's sourcemodels folder>\n");
        return 2;
    }
    std::vector<std::string> names;
    // Only folders are asked for, as each sub-folder of the pool stands for one model.
    if (!kx::kxDirUtils::GlobFileAndFolderUtf8(argv[5], nullptr, &names, {},
                                               kx::kxDirUtils::GlobFolderOnly)) {
        std::fprintf(stderr, "streamingFetchSample: cannot list %s\n", argv[5]);
        return 1;
    }
    // Both vectors start with an unused entry, so the first model found gets id 1. They grow
    // together below, which keeps an id valid for both.
    std::vector<kx::kxByteArrayLowFootprint> keys(1);
    std::vector<std::string> files(1);
    for (const std::string& folder : names) {
        // "pool/abc" gives "abc". Without a slash rfind returns npos, and npos + 1 wraps to 0,
        // which keeps the whole name.
        const std::string id = folder.substr(folder.rfind('/') + 1);
        std::vector<unsigned char> key;
        // A folder whose name is no key, or that has no data file, is skipped without an error and
        // does not enter the expected count.
        if (!kx::base64Decode(id, key, kx::Base64CharSet::UrlSafeUnpadded) || key.empty()) continue;
        if (!kx::kxDirUtils::FileExistsUtf8(folder + "/sourcemodeldata.bin")) continue;
        keys.emplace_back(key.data(), static_cast<uint32_t>(key.size()));
        files.push_back(folder + "/sourcemodeldata.bin");
    }
    // The placeholder keeps files from being empty, so the subtraction cannot wrap.
    const size_t count = files.size() - 1;
    kx::kxVariant::kxVariantMapImpl map;
    map["buildid"] = kx::kxVariant("demo");
    map["projectid"] = kx::kxVariant(argv[3]);
    map["geometrypoolid"] = kx::kxVariant(argv[2]);
    zq::zqBuildProperties properties;
    properties.initFromMap(map);
    const zq::zqDMUInfo dmu(zq::zqDMUInfo::HttpBackend, kx::http::HttpUrl(argv[1]), "", properties, "",
                            argv[4], "", false);
    const auto sourceModels = std::make_shared<zq::SourceModelInfoCache>(std::move(keys));
    zqLoader::GeometricDataRetrieverSettings settings;
    // The disk budget of 1 GiB must hold the whole pool, or the second run would download again.
    // Memory gets 256 MiB.
    settings.maxDiskSize = uint64_t(1) << 30;
    settings.maxMemorySize = uint64_t(256) << 20;
    std::printf("%zu source models in the pool\n", count);
    bool ok = true;
    const char* names2[2] = {"first run (cold)", "second run (disk cache)"};
    for (int pass = 0; pass < 2; ++pass) {
        // A new master for each pass drops what the former one held in memory, so the second run
        // has to read the disk cache.
        GeometricDataRetrieverHttpImplementation master;
        if (!master.onNewDMU(sourceModels, dmu, settings, true)) return 1;
        const Run run = fetchAll(master, files);
        print(names2[pass], master, run);
        zqLoader::GeometricDataRetrieverStats stats;
        master.getCurrentStats(stats);
        // The first pass expects only downloads. A cache folder that already holds some of these
        // models lowers networkCount below count, and the program exits with 1.
        const uint64_t expected = pass == 0 ? stats.workerStats.networkCount : stats.workerStats.diskCount;
        // One bad pass keeps ok false for good, and the short circuit then skips the validity
        // check.
        ok = ok && run.failures == 0 && run.mismatches == 0 && expected == count &&
             master.debugEnsureValidity();
    }
    // An empty pool also exits with 1, since nothing was tested.
    return ok && count > 0 ? 0 : 1;
}
