// Drives zqLoader::GeometricDataCache::loadCache over arbitrary bytes as "cache.dat", then binds the
// loaded index to a small build and checks the bookkeeping: counts, folder indexes and keys of the
// file all reach the cache. Deletions never leave the scratch folder (eviction runs with a budget 0).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "streaming/cache/GeometricDataCache.h"

namespace {

// One scratch folder per process, removed at exit.
const std::string& scratchFolder() {
    static const std::string& path = kxtest::ProgramTempFolder("cache_index_fuzz");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& folder = scratchFolder();
    if (folder.empty()) return 0;
    const std::string path = folder + "/cache.dat";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    std::fclose(file);
    if (!written) return 0;
    zqLoader::GeometricDataCache cache(folder, 0, 0, false);
    (void)cache.loadCache();
    std::vector<kx::kxByteArrayLowFootprint> keys(4);
    for (size_t id = 1; id < keys.size(); ++id) {
        const uint8_t key[2] = {static_cast<uint8_t>(id), 0};
        keys[id] = kx::kxByteArrayLowFootprint(key, sizeof(key));
    }
    if (cache.setDMUInfosUtf8("p", zq::SourceModelInfoCache(std::move(keys)))) {
        if (!cache.debugEnsureValidity()) std::abort();
        cache.processData();
        cache.checkDiskSize(0);  // a trim: with a budget of 0 every file goes
        if (!cache.debugEnsureValidity()) std::abort();
    }
    return 0;
}
