// Maintenance of the geometric data cache: checking a data file, emptying the disk cache, counting
// the copies and the consistency check of the bookkeeping.

#include <algorithm>

#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "streaming/cache/GeometricDataCachePrivate.h"

namespace zqLoader {

namespace {

// Length of a file, -1 when it cannot be opened.
int64_t fileLength(const std::string& path) {
    kx::kxIoDeviceFileStream file;
    // A file that cannot be opened or positioned gives -1, which the caller must rule out before
    // comparing sizes.
    if (!file.open(path, kx::kxIoDevice::Read, false)) return -1;
    if (!file.seek(0, kx::kxIoDeviceRandomAccess::FromEnd)) return -1;
    return file.getCurrentPos();
}

// Takes the values by copy, so sorting leaves the caller's order of use as it was. Equal values
// end up side by side: 3, 1, 3 becomes 1, 3, 3 and the pair of 3s is found.
template <typename T>
bool hasDuplicates(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return std::adjacent_find(values.begin(), values.end()) != values.end();
}

}  // namespace

// Returns true for each known id, even without a copy; the two flags say where the data is. A disk
// hit leaves data and path empty, while the other two cases hand out a new temporary file name.
bool GeometricDataCache::isInDiskCacheUtf8(int32_t id, bool& onDisk, bool& inMemory, ByteVector& data,
                                           std::string& path) {
    if (!d->known(id)) {
        onDisk = false;
        inMemory = false;
        data.clear();
        path.clear();
        return false;
    }
    CacheEntry& entry = d->entries[static_cast<size_t>(id)];
    if (entry.onDisk()) {
        CacheRecord* record = entry.indexRecord;
        // The length check runs once per record and run: the verified bit is set on success and
        // saveCache does not write it, so a reloaded record is checked again.
        if (!record->verified()) {
            const int64_t length = fileLength(d->dataFile(*record));
            // The -1 of a missing file has to be excluded before the cast, which would turn it
            // into 4294967295.
            if (length >= 0 && static_cast<uint32_t>(length) == record->size) {
                record->setVerified(true);
            } else {
                removeFromCache(id);
            }
        }
        // Tested again because the failed check above may have taken the disk copy away; the
        // request then goes on to the memory copy or to a new file.
        if (entry.onDisk()) {
            entry.indexRecord->lastAccess = d->now();
            d->diskUseOrder.touch(id);
            path.clear();
            data.clear();
            onDisk = true;
            inMemory = false;
            return true;
        }
    }
    if (entry.inMemory()) {
        data.assign(entry.memoryData, entry.memoryData + entry.record()->size);
        d->memoryUseOrder.touch(id);
        path = d->newTmpFile(*entry.record());
        onDisk = false;
        inMemory = true;
        return true;
    }
    path = d->newTmpFile(*entry.record());
    onDisk = false;
    inMemory = false;
    return true;
}

bool GeometricDataCache::emptyDiskCache() {
    // Without entries no id refers to a record, so the whole index and the record pool can go at
    // once.
    if (d->entries.empty()) {
        for (CacheRecord* record : d->diskIndex) {
            // The subtraction is capped because the total is unsigned: with 100 left and a record
            // of 150, 100 is taken off and the total stops at 0.
            d->currentDiskSize -= std::min<uint64_t>(d->currentDiskSize, record->size);
            kx::kxDirUtils::RemoveFileUtf8(d->dataFile(*record));
        }
        // The index holds bare pointers into recordPool and must not keep them past the release.
        d->diskIndex.clear();
        d->recordPool.release(nullptr, nullptr, nullptr);
        return true;
    }
    // Works on a copy of the ids, since the loop erases from the list it would otherwise be
    // walking.
    const std::vector<int32_t> ids(d->diskUseOrder.ids().begin(), d->diskUseOrder.ids().end());
    for (int32_t id : ids) {
        if (!d->known(id)) continue;
        CacheEntry& entry = d->entries[static_cast<size_t>(id)];
        if (!entry.onDisk()) continue;
        // The path and the size are taken from the index record before dropDiskCopy detaches it
        // from the entry.
        const std::string path = d->dataFile(*entry.indexRecord);
        d->currentDiskSize -= std::min<uint64_t>(d->currentDiskSize, entry.indexRecord->size);
        d->dropDiskCopy(entry);
        // A file that is being read stays on disk; only its bookkeeping goes.
        if (!d->hasReadLock(id)) kx::kxDirUtils::RemoveFileUtf8(path);
        d->diskUseOrder.erase(id);
    }
    // The remaining index records belong to no id of the current build. The file name is derived
    // from the record, so the file is removed before the record leaves the index.
    while (!d->unboundRecords.empty()) {
        CacheRecord* record = d->unboundRecords.back();
        d->unboundRecords.pop_back();
        d->currentDiskSize -= std::min<uint64_t>(d->currentDiskSize, record->size);
        record->size = 0;
        kx::kxDirUtils::RemoveFileUtf8(d->dataFile(*record));
        d->removeFromIndex(record);
    }
    return d->diskUseOrder.empty();
}

void GeometricDataCache::getCacheSourceModelStatistics(uint64_t& memoryCount, uint64_t& memoryBytes,
                                                       uint64_t& diskCount, uint64_t& diskBytes) const {
    memoryCount = memoryBytes = diskCount = diskBytes = 0;
    // Slot 0 is skipped because ids start at 1. An id with both copies counts twice: 500 bytes add
    // 500 to the memory total and 500 to the disk total.
    for (size_t id = 1; id < d->entries.size(); ++id) {
        const CacheEntry& entry = d->entries[id];
        const uint64_t size = entry.record() != nullptr ? entry.record()->size : 0;
        if (entry.inMemory()) {
            ++memoryCount;
            memoryBytes += size;
        }
        if (entry.onDisk()) {
            ++diskCount;
            diskBytes += size;
        }
    }
}

bool GeometricDataCache::debugEnsureValidity() const {
    const auto inIndex = [this](const CacheRecord* record) {
        return d->findInIndex(*record) != d->diskIndex.end();
    };
    // An index record is either bound to an id or unbound, so 10 records may be 7 ids in use order
    // plus 3 unbound ones.
    if (d->diskIndex.size() != d->unboundRecords.size() + d->diskUseOrder.size()) return false;
    std::vector<int32_t> diskIds;
    for (int32_t id : d->diskUseOrder.ids()) {
        if (id < 0 || static_cast<size_t>(id) >= d->entries.size()) return false;
        const CacheEntry& entry = d->entries[static_cast<size_t>(id)];
        if (!entry.onDisk() || entry.indexRecord == nullptr || !inIndex(entry.indexRecord) ||
            entry.indexRecord->size == 0)
            return false;
        diskIds.push_back(id);
    }
    // A repeated id could hide a missing one, as the counts would still agree.
    if (hasDuplicates(diskIds)) return false;
    for (const CacheRecord* record : d->unboundRecords) {
        if (record == nullptr || !inIndex(record) || record->size == 0) return false;
    }
    if (hasDuplicates(d->unboundRecords)) return false;
    uint64_t diskTotal = 0;
    for (const CacheRecord* record : d->diskIndex) diskTotal += record->size;
    if (diskTotal != d->currentDiskSize) return false;
    size_t onDiskCount = 0;
    size_t inMemoryCount = 0;
    uint64_t memoryTotal = 0;
    for (const CacheEntry& entry : d->entries) {
        const CacheRecord* record = entry.record();
        if (entry.onDisk()) ++onDiskCount;
        if (!entry.inMemory()) {
            if (entry.memoryData != nullptr) return false;
            // An entry without a copy may keep its record, but the size in it must be 0.
            if (!entry.onDisk() && record != nullptr && record->size != 0) return false;
        } else {
            if (entry.memoryData == nullptr || record == nullptr || record->size == 0) return false;
            ++inMemoryCount;
            memoryTotal += record->size;
        }
    }
    // The listed ids are distinct and on disk by now, so equal counts prove that the list and the
    // flagged entries are the same set.
    if (onDiskCount != d->diskUseOrder.size()) return false;
    if (inMemoryCount != d->memoryUseOrder.size() || memoryTotal != d->currentMemorySize) return false;
    std::vector<int32_t> memoryIds(d->memoryUseOrder.ids().begin(), d->memoryUseOrder.ids().end());
    if (hasDuplicates(memoryIds)) return false;
    for (int32_t id : memoryIds) {
        if (id < 0 || static_cast<size_t>(id) >= d->entries.size()) return false;
        if (!d->entries[static_cast<size_t>(id)].inMemory()) return false;
    }
    return true;
}

}  // namespace zqLoader
