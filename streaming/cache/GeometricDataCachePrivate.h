#pragma once
// State of GeometricDataCache, shared by its three source files (requests, checks, index file).
// Not a public header.

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "kxSystem/kxPagedMemoryPool.h"
#include "streaming/cache/GeometricDataCache.h"

namespace zqLoader {

// A key string: one length byte (0..255), the bytes, one zero byte; carved from the key pool.
using KeyString = uint8_t;

struct CacheRecord {
    static constexpr uint32_t kVerifiedBit = 0x80000000u;

    uint32_t size;            // bytes of the data; 0 while the data has no copy
    int32_t lastAccess;       // seconds from baseTime to the last use
    const KeyString* key;     // null for a record without key
    uint32_t folderAndFlags;  // low 31 bits: folder index; top bit: verified during this run

    uint32_t folderIndex() const { return folderAndFlags & ~kVerifiedBit; }
    bool verified() const { return (folderAndFlags & kVerifiedBit) != 0; }
    void setVerified(bool on) { folderAndFlags = on ? (folderAndFlags | kVerifiedBit) : folderIndex(); }
    size_t keyLength() const { return key != nullptr ? key[0] : 0; }
    const uint8_t* keyBytes() const { return key != nullptr ? key + 1 : nullptr; }
};

struct CacheEntry {
    static constexpr uint8_t kInMemory = 1;
    static constexpr uint8_t kOnDisk = 2;

    CacheRecord* ownRecord = nullptr;    // while there is no disk copy
    CacheRecord* indexRecord = nullptr;  // the disk index's record while there is a disk copy
    uint8_t* memoryData = nullptr;       // the memory copy, record size bytes (nothrow new[])
    uint8_t flags = 0;

    CacheEntry() = default;
    CacheEntry(const CacheEntry&) = delete;
    CacheEntry& operator=(const CacheEntry&) = delete;
    CacheEntry(CacheEntry&& other) noexcept
        : ownRecord(other.ownRecord),
          indexRecord(other.indexRecord),
          memoryData(other.memoryData),
          flags(other.flags) {
        other.memoryData = nullptr;
    }
    ~CacheEntry() { delete[] memoryData; }

    CacheRecord* record() const { return ownRecord != nullptr ? ownRecord : indexRecord; }
    bool inMemory() const { return (flags & kInMemory) != 0; }
    bool onDisk() const { return (flags & kOnDisk) != 0; }
    void setFlag(uint8_t flag, bool on) { flags = on ? (flags | flag) : (flags & ~flag); }
    void freeMemory() {
        delete[] memoryData;
        memoryData = nullptr;
    }
};

// Ids in order of use, most recent first.
class UseOrderList {
public:
    void touch(int32_t id) {
        erase(id);
        mOrder.push_front(id);
        mNodes[id] = mOrder.begin();
    }
    void erase(int32_t id) {
        auto it = mNodes.find(id);
        if (it == mNodes.end()) return;
        mOrder.erase(it->second);
        mNodes.erase(it);
    }
    bool empty() const { return mOrder.empty(); }
    size_t size() const { return mOrder.size(); }
    int32_t back() const { return mOrder.back(); }
    void clear() {
        mOrder.clear();
        mNodes.clear();
    }
    const std::list<int32_t>& ids() const { return mOrder; }

private:
    std::list<int32_t> mOrder;
    std::map<int32_t, std::list<int32_t>::iterator> mNodes;
};

class GeometricDataCachePrivate {
public:
    static constexpr uint64_t kPoolGrowthBytes = 65536;
    static constexpr uint64_t kPoolFirstPageBytes = 6553;

    GeometricDataCachePrivate(const std::string& folder, uint64_t maxDisk, uint64_t maxMemory, bool persist);

    kx::PagedMemoryPool<KeyString> keyPool{kPoolGrowthBytes, kPoolFirstPageBytes};
    kx::PagedMemoryPool<CacheRecord> recordPool{kPoolGrowthBytes, kPoolFirstPageBytes};
    std::vector<CacheRecord*> diskIndex;  // sorted by recordLess
    std::vector<CacheEntry> entries;      // by source-model id
    std::map<int32_t, uint32_t> readLocks;
    std::string repository;
    UseOrderList memoryUseOrder;
    UseOrderList diskUseOrder;
    std::vector<CacheRecord*> unboundRecords;  // most recently used first
    std::vector<std::string> folderNames;
    uint64_t baseTime = 0;
    uint64_t requestedMaxDiskSize = 0;
    uint64_t maxDiskSize = 0;
    uint64_t currentDiskSize = 0;
    uint64_t requestedMaxMemorySize = 0;
    uint64_t maxMemorySize = 0;
    uint64_t currentMemorySize = 0;
    uint64_t tmpFileCounter = 0;
    bool persistIndex = false;

    // ---- Records and keys ----
    static bool recordLess(const CacheRecord* a, const CacheRecord* b);
    static bool sameData(const CacheRecord* a, const CacheRecord* b);
    // A key string of bytes in the key pool; null for more than 255 bytes or none.
    const KeyString* makeKey(const uint8_t* bytes, size_t length);
    CacheRecord* newRecord(const CacheRecord& copy);
    // Position in diskIndex of the record describing the same data as probe, or diskIndex.end().
    std::vector<CacheRecord*>::iterator findInIndex(const CacheRecord& probe);
    void insertInIndex(CacheRecord* record);
    void removeFromIndex(const CacheRecord* record);

    // ---- Names ----
    std::string subFolder(const CacheRecord& record) const;
    std::string dataFile(const CacheRecord& record) const;
    std::string newTmpFile(const CacheRecord& record);

    // ---- Steps shared by the operations ----
    int32_t now() const;
    bool known(int32_t id) const { return id >= 1 && static_cast<size_t>(id) < entries.size(); }
    bool hasReadLock(int32_t id) const { return readLocks.count(id) != 0; }
    // Drops the entry's disk copy from the bookkeeping (not the total, not the file).
    void dropDiskCopy(CacheEntry& entry);
    // Deletes path, logging a file that was already gone.
    static void deleteDataFile(const std::string& path);
    // Releases one read lock; true when the caller was the last reader.
    bool releaseReadLock(int32_t id);
    void releaseBinding();
};

}  // namespace zqLoader
