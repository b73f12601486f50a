#pragma once
// Helpers of the pack-file tests: files, zips (also with names the builder refuses) and packs.

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/kxCancelInterface.h"
#include "kxSystem/kxDirUtils.h"
#include "zelvorix/tqZelvorix.h"

namespace zelvorixtest {

inline std::string readFile(const std::string& path) {
    std::string content, error;
    kx::kxDirUtils::ReadFileUtf8(path, content, error);
    return content;
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::string error;
    ASSERT_TRUE(kx::kxDirUtils::WriteFileAtomicallyUtf8(path, content, 0644, error)) << error;
}

// The time of every entry writeRawZip writes: 2020-01-01 00:00:00 UTC.
constexpr time_t kFixedEntryTime = 1577836800;

// A zip holding the given entries as they are named (libzip directly: no name cleaning).
inline bool writeRawZip(const std::string& path, const std::map<std::string, std::string>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) return false;
    for (const auto& entry : entries) {
        zip_source_t* source = zip_source_buffer(archive, entry.second.data(), entry.second.size(), 0);
        const zip_int64_t index =
            source == nullptr ? -1 : zip_file_add(archive, entry.first.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
        // A fixed time, so that the same entries written twice give the same bytes.
        if (zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), kFixedEntryTime, 0) < 0) {
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0;
}

// A zip written by Python's zipfile (write_zip.py), which keeps entries in the given order and writes
// a name as often as it is given.
inline bool writePythonZip(const std::string& path,
                           const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string command = "python3 '" KX_WRITE_ZIP "' '" + path + "'";
    for (const auto& entry : entries) command += " '" + entry.first + "' '" + entry.second + "'";
    return std::system(command.c_str()) == 0;
}

inline kx::kxVariant::kxVariantMapImpl properties() {
    kx::kxVariant::kxVariantMapImpl map;
    map["buildid"] = kx::kxVariant(std::string("{48577a06-4733-4510-a49a-ce2202134617}"));
    map["projectid"] = kx::kxVariant(std::string("prj"));
    return map;
}

// A pack at path whose clear content is the file contentPath, whatever it holds.
inline void writePackOf(const std::string& contentPath, const std::string& path,
                        const std::string& passphrase, uint32_t version = tq::zelvorix::kCurrentFileVersion) {
    std::string error;
    kx::kxCancelInterfaceProxyReadOnly never;
    ASSERT_TRUE(tq::zelvorix::WritePackFromZipUtf8(contentPath, properties(), {}, passphrase, path, version,
                                                   error, never))
        << error;
}

// A pack of the entries at path.
inline void writePack(const std::string& path, const std::map<std::string, std::string>& entries,
                      const std::string& passphrase, uint32_t version = tq::zelvorix::kCurrentFileVersion) {
    const std::string zipPath = path + ".zip";
    ASSERT_TRUE(writeRawZip(zipPath, entries));
    kx::kxVariant::kxVariantMapImpl info;
    info["filecount"] = kx::kxVariant(static_cast<int64_t>(entries.size()));
    std::string error;
    kx::kxCancelInterfaceProxyReadOnly never;
    ASSERT_TRUE(tq::zelvorix::WritePackFromZipUtf8(zipPath, properties(), info, passphrase, path, version,
                                                   error, never))
        << error;
    ::unlink(zipPath.c_str());
}

}  // namespace zelvorixtest
