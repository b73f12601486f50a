#pragma once
// The geometric data cache of one build: per source-model build id an opaque blob (the bytes the
// geometry pool serves), kept as a memory copy and/or a disk copy below the cache folder, within a
// memory and a disk budget in bytes, least recently used copies evicted first; disk files that the
// bound build does not use (other projects, source models no longer in the build) go before any
// file of the build.
//
// Files, below repository (UTF-8):
//   <repository>/cache.dat                       the disk index (below), written at each binding
//                                                and, with persistIndex, at destruction
//   <repository>/<projectId>/<hex key><ext>      a data file: the blob exactly, no header; hex is the
//                                                key in lower-case hex, ext
//                                                zqMirror::sUtf8HighResMirrorFileExt
//   <repository>/<projectId>/<n>.tmp             a download in progress, renamed into place when done
//
// "cache.dat", little-endian (kx::kxDataStream order 0; a string is a u32 byte count, then the
// bytes):
//   offset  size  content
//   0       4     magic "SKWL"
//   4       4     u32 version = 2
//   8       4     u32 folder count F, then F strings: the project ids, file indexes 0 .. F-1
//   ...     4     u32 record count R, then R records in the index's order:
//                   u32 size (bytes of the data file)
//                   u64 last access, seconds since the epoch (not used when loading)
//                   string key (0 to 255 bytes; empty for a record without key)
//                   u32 folder index (< F)
// Loading bounds both counts by the bytes left, refuses a folder index >= F or a folder name that
// is no valid project id, and stops at the first read error, keeping the whole records read before
// it. Saving writes "cache.dat.tmp" and renames it over "cache.dat".
//
// Ids are 32-bit signed source-model build ids; valid ids run from 1 to the number of source
// models of the bound build minus 1, every other id is unknown to every operation.
//
// Calling order of one request (the owner holds its own lock around each step but the reading and
// the download):
//   1. processData; hasDataUtf8Impl (markUsed when the data is to be cached); getSourceModelInfo.
//   2. memory hit: use the bytes.
//   3. disk hit (a read lock is now held): read the file at path; then addMemoryAndDiskData or
//      removeRead. Unusable file: removeFromCache, and getCacheTmpFileUtf8 to download afresh.
//   4. miss: download into path, then addToCacheUtf8.
// Every read lock taken by hasDataUtf8Impl is released by exactly one addMemoryAndDiskData or
// removeRead. The cache takes no lock and starts no thread: the owner serialises every call.

#include <cstdint>
#include <string>
#include <vector>

#include "base/kxByteArrayLowFootprint.h"
#include "streaming/cache/zqStreamingCore.h"

namespace zqLoader {

class GeometricDataCachePrivate;

class GeometricDataCache {
public:
    using ByteVector = std::vector<uint8_t>;

    // repository is taken as given (not created). With persistIndex "cache.dat" is loaded here and
    // saved by the destructor.
    GeometricDataCache(const std::string& repository, uint64_t maxDiskSize, uint64_t maxMemorySize,
                       bool persistIndex);
    virtual ~GeometricDataCache();
    GeometricDataCache(const GeometricDataCache&) = delete;
    GeometricDataCache& operator=(const GeometricDataCache&) = delete;

    // ---- Index file and binding (GeometricDataCacheIndex.cpp) ----
    // False when "cache.dat" cannot be opened, else the result of closing it (and of the rename).
    bool saveCache() const;
    // Reads "cache.dat" into a just-constructed cache; true when the whole file was read.
    bool loadCache();
    // Binds the cache to a build: one entry per source-model id of sourceModelInfos. False, with no
    // id known, when projectId is no valid folder name (empty, or holding "/", "\\", ".." or NUL) or
    // its folder cannot be created.
    bool setDMUInfosUtf8(const std::string& projectId, const zq::SourceModelInfoCache& sourceModelInfos);

    // ---- Budgets and requests (GeometricDataCache.cpp) ----
    const std::string& getOutRepositoryUtf8() const;
    // Requested budgets; they take effect at the next processData. Both start at the constructor's.
    void setMaxDiskSize(uint64_t bytes);
    void setMaxMemorySize(uint64_t bytes);
    uint64_t getMaxDiskSize() const;
    uint64_t getMaxMemorySize() const;
    uint64_t getCurrentDiskSize() const;
    uint64_t getCurrentMemorySize() const;
    // Applies the requested budgets, evicting what exceeds them.
    void processData();
    // Reserve extra bytes in the memory or disk total, evicting least recently used copies; the
    // bytes are counted even when the budget cannot be met.
    void checkInMemorySize(uint64_t extra);
    void checkDiskSize(uint64_t extra);

    // Memory copy: data receives it (inMemory). Disk copy only: path names the data file and a read
    // lock is taken (onDisk). Neither: with markUsed and a disk budget, path receives a new temporary
    // file to download into, else it is left as passed. False for an unknown id.
    bool hasDataUtf8Impl(int32_t id, ByteVector& data, bool& inMemory, bool& onDisk, std::string& path,
                         uint64_t& size, bool markUsed) const;
    bool getSourceModelInfo(int32_t id, kx::kxByteArrayLowFootprint& key) const;
    // A new temporary file for the id ("" with a disk budget of 0).
    bool getCacheTmpFileUtf8(int32_t id, std::string& path) const;
    // Releases one read lock; the last reader of a dropped disk copy deletes its file.
    void removeRead(int32_t id);
    // Releases one read lock and keeps data (read from the data file) as the memory copy.
    bool addMemoryAndDiskData(int32_t id, bool dataValid, const ByteVector& data);
    // Moves the download tmpPath (size bytes, fileValid when complete) into place; tmpPath is renamed
    // or deleted in every case. True when the entry has a disk copy afterwards.
    bool addToDiskCacheUtf8(int32_t id, bool fileValid, uint32_t size, const std::string& tmpPath);
    // addToDiskCacheUtf8 of the download, then data as the memory copy.
    void addToCacheUtf8(int32_t id, bool fileValid, const ByteVector& data, const std::string& tmpPath);
    // Drops both copies (the file stays until the last reader releases it).
    void removeFromCache(int32_t id);

    // ---- Checks (GeometricDataCacheChecks.cpp) ----
    // Checks an entry's data file against its size once per run; a bad file costs both copies.
    bool isInDiskCacheUtf8(int32_t id, bool& onDisk, bool& inMemory, ByteVector& data, std::string& path);
    // Drops every disk copy; true when none of the bound build is left.
    bool emptyDiskCache();
    void getCacheSourceModelStatistics(uint64_t& memoryCount, uint64_t& memoryBytes, uint64_t& diskCount,
                                       uint64_t& diskBytes) const;
    // Whether every invariant of the bookkeeping holds; changes nothing.
    bool debugEnsureValidity() const;
    void debugEnsureNotInCache(int32_t id) { (void)id; }

    // A project id usable as one folder name below the repository (kx::kxDirUtils::IsSafeName).
    static bool IsProjectFolderName(const std::string& projectId);

private:
    GeometricDataCachePrivate* d;
};

}  // namespace zqLoader
