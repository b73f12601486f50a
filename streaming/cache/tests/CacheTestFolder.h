#pragma once
// Test helpers of the cache tests: keys of a build and the data files found below a folder (the
// temporary folder of kxSystem/testsupport/TempFolder.h).

#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "skimwaveCore/zqSourceModelInfoCache.h"

namespace kxtest {

// count source models (ids 1 .. count - 1) with keys {0xA0, id low, id high} and an empty key at 0.
inline std::shared_ptr<zq::SourceModelInfoCache> makeKeys(size_t count, uint8_t tag = 0xA0) {
    std::vector<kx::kxByteArrayLowFootprint> keys(count);
    for (size_t id = 1; id < count; ++id) {
        const uint8_t bytes[3] = {tag, static_cast<uint8_t>(id & 0xff), static_cast<uint8_t>(id >> 8)};
        keys[id] = kx::kxByteArrayLowFootprint(bytes, sizeof(bytes));
    }
    return std::make_shared<zq::SourceModelInfoCache>(std::move(keys));
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

// Files below folder (recursively) whose names end in suffix.
inline std::vector<std::string> filesEndingIn(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> files;
    std::vector<std::string> found;
    kx::kxDirUtils::GlobFileAndFolderUtf8(folder, &found, nullptr, {}, kx::kxDirUtils::GlobRecursive);
    for (const std::string& file : found) {
        if (file.size() >= suffix.size() &&
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
            files.push_back(file);
    }
    return files;
}

}  // namespace kxtest
