// Budgets, look-ups and the moves of downloads and reads into the cache; the records and names of
// the private part.

#include <algorithm>
#include <cstring>
#include <new>

#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxHex.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxSystemUtils.h"
#include "streaming/cache/GeometricDataCachePrivate.h"

namespace zqLoader {

// The folder is only stored here: nothing is created or read. The in-force and the requested
// budgets are kept apart so that a setter can run without evicting; processData compares the two.
GeometricDataCachePrivate::GeometricDataCachePrivate(const std::string& folder, uint64_t maxDisk,
                                                     uint64_t maxMemory, bool persist)
    : repository(folder),
      // The requested budgets start at the given ones: a first processData keeps them in force.
      requestedMaxDiskSize(maxDisk),
      maxDiskSize(maxDisk),
      requestedMaxMemorySize(maxMemory),
      maxMemorySize(maxMemory),
      persistIndex(persist) {
    // Access times are held as seconds since this moment, which lets them fit in 32 bits; now()
    // does the subtraction.
    baseTime = static_cast<uint64_t>(kx::kxSystemUtils::GetSecElapsedSinceEpoch());
}

// The sort order of diskIndex: folder index, then records without a key, then key length, then key
// bytes. Length comes before content, so the one-byte key FF sorts ahead of the two-byte key 01
// 02. These fields must not change while a record is in the index, or the binary searches would
// miss it.
bool GeometricDataCachePrivate::recordLess(const CacheRecord* a, const CacheRecord* b) {
    if (a->folderIndex() != b->folderIndex()) return a->folderIndex() < b->folderIndex();
    if ((a->key == nullptr) != (b->key == nullptr)) return a->key == nullptr;
    // Two keyless records of one folder are equal, so neither is less; returning true here would
    // break the strict ordering that the searches rely on.
    if (a->key == nullptr) return false;
    if (a->keyLength() != b->keyLength()) return a->keyLength() < b->keyLength();
    return std::memcmp(a->keyBytes(), b->keyBytes(), a->keyLength()) < 0;
}

// Equality is derived from the ordering, so it looks at folder and key alone; records that differ
// in size, access time or verified state still describe the same data.
bool GeometricDataCachePrivate::sameData(const CacheRecord* a, const CacheRecord* b) {
    return !recordLess(a, b) && !recordLess(b, a);
}

// Lays a key out as one length byte, the bytes and a closing zero: AA BB CC becomes 03 AA BB CC
// 00, five bytes from the pool. 255 is the largest length the first byte can hold; an empty or
// longer key gives nullptr, which recordLess treats as a record without key.
const KeyString* GeometricDataCachePrivate::makeKey(const uint8_t* bytes, size_t length) {
    if (length == 0 || length > 255) return nullptr;
    KeyString* key = keyPool.allocate(length + 2);
    key[0] = static_cast<uint8_t>(length);
    std::memcpy(key + 1, bytes, length);
    key[length + 1] = 0;
    return key;
}

CacheRecord* GeometricDataCachePrivate::newRecord(const CacheRecord& copy) {
    CacheRecord* record = recordPool.allocate(1);
    *record = copy;
    return record;
}

// The lower bound is just the first record not less than the probe, so it may be a neighbour with
// another key; the equality test turns that case into end().
std::vector<CacheRecord*>::iterator GeometricDataCachePrivate::findInIndex(const CacheRecord& probe) {
    auto it = std::lower_bound(diskIndex.begin(), diskIndex.end(), &probe, recordLess);
    if (it != diskIndex.end() && sameData(*it, &probe)) return it;
    return diskIndex.end();
}

// Inserts at the sorted position. Iterators into diskIndex taken before the call are invalid
// afterwards.
void GeometricDataCachePrivate::insertInIndex(CacheRecord* record) {
    diskIndex.insert(std::lower_bound(diskIndex.begin(), diskIndex.end(), record, recordLess), record);
}

void GeometricDataCachePrivate::removeFromIndex(const CacheRecord* record) {
    // The record itself, never another one describing the same data.
    auto range = std::equal_range(diskIndex.begin(), diskIndex.end(), record, recordLess);
    // Equal records sit next to each other, so the scan covers that range alone and compares
    // addresses. The erased pointer is the index's only; the record itself stays readable.
    for (auto it = range.first; it != range.second; ++it) {
        if (*it == record) {
            diskIndex.erase(it);
            return;
        }
    }
}

// A folder index beyond folderNames yields an empty name instead of an out-of-range read.
std::string GeometricDataCachePrivate::subFolder(const CacheRecord& record) const {
    const uint32_t folder = record.folderIndex();
    return repository + "/" + (folder < folderNames.size() ? folderNames[folder] : std::string());
}

// The path depends on folder and key only, never on size or flags. A copied record therefore names
// the same file, which is what lets removeRead find the file after the entry has left the index.
std::string GeometricDataCachePrivate::dataFile(const CacheRecord& record) const {
    std::string path = subFolder(record) + "/";
    kx::hex::append(record.keyBytes(), record.keyLength(), path);
    return path + zq::zqMirror::sUtf8HighResMirrorFileExt;
}

// Raises the counter on each call, so successive names differ even for one id. The name lies in
// the data file's own folder, so the later rename stays within one directory. No file is created
// here.
std::string GeometricDataCachePrivate::newTmpFile(const CacheRecord& record) {
    ++tmpFileCounter;
    return kx::kxDirUtils::JoinPath(subFolder(record), std::to_string(tmpFileCounter) + ".tmp");
}

// Seconds since baseTime: with a base of 1000, a clock at 1075 gives 75. The cast through 32 bits
// keeps small steps backwards meaningful, a clock at 990 giving -10.
int32_t GeometricDataCachePrivate::now() const {
    const uint64_t seconds = static_cast<uint64_t>(kx::kxSystemUtils::GetSecElapsedSinceEpoch());
    return static_cast<int32_t>(static_cast<uint32_t>(seconds - baseTime));
}

// Turns an entry with a disk copy into one without: it continues on a private copy of its index
// record. Requires indexRecord to be set. The disk total, the use order and the file are left to
// the caller, who must read the path and the size beforehand, since indexRecord is null on return.
void GeometricDataCachePrivate::dropDiskCopy(CacheEntry& entry) {
    CacheRecord* indexed = entry.indexRecord;
    entry.ownRecord = newRecord(*indexed);
    removeFromIndex(indexed);
    entry.indexRecord = nullptr;
    entry.setFlag(CacheEntry::kOnDisk, false);
    // One size field serves both copies, so it is kept for a memory copy that remains and becomes
    // 0 when no copy is left.
    if (!entry.inMemory()) entry.ownRecord->size = 0;
}

void GeometricDataCachePrivate::deleteDataFile(const std::string& path) {
    if (!kx::kxDirUtils::FileExistsUtf8(path)) {
        KX_LOG_DEBUG(nullptr) << "Trying to remove file " << path << " but file was already removed";
        return;
    }
    kx::kxDirUtils::RemoveFileUtf8(path);
}

// True only for the release that ends the last lock. With two readers the count goes 2 to 1
// (false), then 1 to 0 (true, entry erased). An id without a lock gives false, so a surplus
// release changes nothing.
bool GeometricDataCachePrivate::releaseReadLock(int32_t id) {
    auto it = readLocks.find(id);
    if (it == readLocks.end()) return false;
    if (--it->second > 0) return false;
    readLocks.erase(it);
    return true;
}

// Forgets everything tied to the bound build. Swapping with an empty vector also returns the
// capacity, which clear() would keep. diskIndex and currentDiskSize stay, as they describe files
// and not the binding.
void GeometricDataCachePrivate::releaseBinding() {
    std::vector<CacheEntry>().swap(entries);
    readLocks.clear();
    memoryUseOrder.clear();
    diskUseOrder.clear();
    std::vector<CacheRecord*>().swap(unboundRecords);
    currentMemorySize = 0;
}

// ---- Budgets ----

const std::string& GeometricDataCache::getOutRepositoryUtf8() const { return d->repository; }
void GeometricDataCache::setMaxDiskSize(uint64_t bytes) { d->requestedMaxDiskSize = bytes; }
void GeometricDataCache::setMaxMemorySize(uint64_t bytes) { d->requestedMaxMemorySize = bytes; }
uint64_t GeometricDataCache::getMaxDiskSize() const { return d->maxDiskSize; }
uint64_t GeometricDataCache::getMaxMemorySize() const { return d->maxMemorySize; }
uint64_t GeometricDataCache::getCurrentDiskSize() const { return d->currentDiskSize; }
uint64_t GeometricDataCache::getCurrentMemorySize() const { return d->currentMemorySize; }

void GeometricDataCache::processData() {
    // Nothing is evicted when a budget is raised: the total already fits and the check returns
    // with it unchanged.
    if (d->requestedMaxDiskSize != d->maxDiskSize) {
        d->maxDiskSize = d->requestedMaxDiskSize;
        checkDiskSize(0);
    }
    if (d->requestedMaxMemorySize != d->maxMemorySize) {
        d->maxMemorySize = d->requestedMaxMemorySize;
        checkInMemorySize(0);
    }
}

void GeometricDataCache::checkInMemorySize(uint64_t extra) {
    uint64_t total = d->currentMemorySize + extra;
    // Evicts from the back of the use order until the total fits. With a budget of 100, 90 bytes
    // held and 30 requested, the total is 120; evicting a 50-byte copy leaves 70 and the loop
    // ends. An empty order also ends it, with the total still above the budget.
    while (d->maxMemorySize < total && !d->memoryUseOrder.empty()) {
        const int32_t id = d->memoryUseOrder.back();
        d->memoryUseOrder.erase(id);
        if (id < 0 || static_cast<size_t>(id) >= d->entries.size()) continue;
        CacheEntry& entry = d->entries[static_cast<size_t>(id)];
        entry.setFlag(CacheEntry::kInMemory, false);
        entry.freeMemory();
        CacheRecord* record = entry.record();
        if (record == nullptr) continue;
        // The size has to be subtracted before the next statement can reset it. The min keeps the
        // unsigned total from wrapping below zero.
        total -= std::min<uint64_t>(total, record->size);
        // With a disk copy left, the size still describes the data file and must survive the
        // memory eviction.
        if (!entry.onDisk()) record->size = 0;
    }
    d->currentMemorySize = total;
}

void GeometricDataCache::checkDiskSize(uint64_t extra) {
    uint64_t total = d->currentDiskSize + extra;
    if (d->maxDiskSize >= total) {
        d->currentDiskSize = total;
        return;
    }
    for (;;) {
        // Records that no entry of the bound build holds go first; the use order is consulted only
        // once they are exhausted.
        if (!d->unboundRecords.empty()) {
            CacheRecord* victim = d->unboundRecords.back();
            d->unboundRecords.pop_back();
            total -= std::min<uint64_t>(total, victim->size);
            GeometricDataCachePrivate::deleteDataFile(d->dataFile(*victim));
            d->removeFromIndex(victim);
        } else if (!d->diskUseOrder.empty()) {
            const int32_t id = d->diskUseOrder.back();
            d->diskUseOrder.erase(id);
            if (d->known(id)) {
                CacheEntry& entry = d->entries[static_cast<size_t>(id)];
                if (entry.onDisk()) {
                    // Path and size are taken before dropDiskCopy, which clears indexRecord.
                    const std::string path = d->dataFile(*entry.indexRecord);
                    total -= std::min<uint64_t>(total, entry.indexRecord->size);
                    d->dropDiskCopy(entry);
                    // A file being read is left in place although the entry has lost its disk copy
                    // and its bytes have left the total; removeRead deletes it with the last lock.
                    if (!d->hasReadLock(id)) GeometricDataCachePrivate::deleteDataFile(path);
                }
            }
        } else {
            break;
        }
        if (d->maxDiskSize >= total) break;
    }
    d->currentDiskSize = total;
}

// ---- Look-ups ----

bool GeometricDataCache::hasDataUtf8Impl(int32_t id, ByteVector& data, bool& inMemory, bool& onDisk,
                                         std::string& path, uint64_t& size, bool markUsed) const {
    if (!d->known(id)) {
        inMemory = false;
        onDisk = false;
        path.clear();
        size = 0;
        data.clear();
        return false;
    }
    CacheEntry& entry = d->entries[static_cast<size_t>(id)];
    CacheRecord* record = entry.record();
    // The size is 0 for an entry with neither copy, so a miss reports 0.
    size = record->size;
    if (entry.inMemory()) {
        data.assign(entry.memoryData, entry.memoryData + record->size);
        inMemory = true;
        if (markUsed) {
            d->memoryUseOrder.touch(id);
            // A memory hit also refreshes the disk copy's rank, so that the file of data served
            // from memory does not age towards eviction. The onDisk and path arguments keep the
            // values passed in.
            if (entry.onDisk()) {
                record->lastAccess = d->now();
                d->diskUseOrder.touch(id);
            }
        }
        return true;
    }
    inMemory = false;
    if (entry.onDisk()) {
        onDisk = true;
        if (markUsed) {
            d->diskUseOrder.touch(id);
            record->lastAccess = d->now();
        }
        path = d->dataFile(*record);
        // The lock is counted even without markUsed. The method is const, yet it changes the state
        // behind d, so it needs the same serialisation as the modifying calls.
        ++d->readLocks[id];
        return true;
    }
    onDisk = false;
    if (markUsed && d->maxDiskSize != 0) path = d->newTmpFile(*record);
    return true;
}

bool GeometricDataCache::getSourceModelInfo(int32_t id, kx::kxByteArrayLowFootprint& key) const {
    if (!d->known(id)) {
        key = kx::kxByteArrayLowFootprint();
        return false;
    }
    const CacheRecord* record = d->entries[static_cast<size_t>(id)].record();
    key = kx::kxByteArrayLowFootprint(record->keyBytes(), static_cast<uint32_t>(record->keyLength()));
    return true;
}

bool GeometricDataCache::getCacheTmpFileUtf8(int32_t id, std::string& path) const {
    if (!d->known(id)) {
        path.clear();
        return false;
    }
    // An empty path is no failure here: the result only tells whether the id is known.
    if (d->maxDiskSize == 0) {
        path.clear();
        return true;
    }
    path = d->newTmpFile(*d->entries[static_cast<size_t>(id)].record());
    return true;
}

void GeometricDataCache::removeRead(int32_t id) {
    if (!d->releaseReadLock(id) || !d->known(id)) return;
    CacheEntry& entry = d->entries[static_cast<size_t>(id)];
    // Its disk copy was dropped while the file was being read: the last reader deletes it.
    if (!entry.onDisk()) GeometricDataCachePrivate::deleteDataFile(d->dataFile(*entry.record()));
}

bool GeometricDataCache::addMemoryAndDiskData(int32_t id, bool dataValid, const ByteVector& data) {
    // The lock is given up first so that each way out, failing ones included, releases it. If this
    // was the last reader of a dropped copy, the file is deleted here and the bytes may still be
    // kept in memory.
    removeRead(id);
    if (!d->known(id) || !dataValid || data.empty()) {
        d->memoryUseOrder.erase(id);
        return false;
    }
    CacheEntry& entry = d->entries[static_cast<size_t>(id)];
    CacheRecord* record = entry.record();
    // The record's size is the disk copy's: bytes of another length are not that copy.
    if (entry.onDisk() && record->size != data.size()) {
        d->memoryUseOrder.erase(id);
        return false;
    }
    bool keepBuffer = false;
    if (entry.inMemory()) {
        // The former copy leaves the total before the new one is reserved, so replacing 300 bytes
        // by 300 evicts nothing on its own account. A buffer of equal length is used again.
        d->currentMemorySize -= std::min<uint64_t>(d->currentMemorySize, record->size);
        entry.setFlag(CacheEntry::kInMemory, false);
        d->memoryUseOrder.erase(id);
        keepBuffer = record->size == data.size();
    }
    if (!keepBuffer) entry.freeMemory();
    try {
        record->size = static_cast<uint32_t>(data.size());
        checkInMemorySize(data.size());
        if (entry.memoryData == nullptr) entry.memoryData = new (std::nothrow) uint8_t[data.size()];
        if (entry.memoryData == nullptr) {
            // checkInMemorySize has already counted the bytes, so a failed allocation has to give
            // them back.
            d->currentMemorySize -= std::min<uint64_t>(d->currentMemorySize, data.size());
            if (!entry.onDisk()) record->size = 0;
            d->memoryUseOrder.erase(id);
            return false;
        }
        if (entry.onDisk()) {
            d->diskUseOrder.touch(id);
            record->lastAccess = d->now();
        }
        entry.setFlag(CacheEntry::kInMemory, true);
        record->setVerified(true);
        std::memcpy(entry.memoryData, data.data(), data.size());
        d->memoryUseOrder.touch(id);
    } catch (...) {
        d->memoryUseOrder.erase(id);
        throw;
    }
    return true;
}

bool GeometricDataCache::addToDiskCacheUtf8(int32_t id, bool fileValid, uint32_t size,
                                            const std::string& tmpPath) {
    if (!d->known(id)) {
        // The temporary file belongs to this method from the call on, so it is removed even when
        // the id means nothing.
        if (!tmpPath.empty()) kx::kxDirUtils::RemoveFileUtf8(tmpPath);
        return false;
    }
    CacheEntry& entry = d->entries[static_cast<size_t>(id)];
    bool result = false;
    try {
        if (!fileValid || size == 0 || tmpPath.empty()) {
            // An empty download is no disk copy either: a data file always holds bytes.
            if (entry.onDisk()) {
                const std::string path = d->dataFile(*entry.indexRecord);
                d->currentDiskSize -= std::min<uint64_t>(d->currentDiskSize, entry.indexRecord->size);
                d->dropDiskCopy(entry);
                if (!d->hasReadLock(id)) GeometricDataCachePrivate::deleteDataFile(path);
            }
            if (!tmpPath.empty()) kx::kxDirUtils::RemoveFileUtf8(tmpPath);
        } else if (d->hasReadLock(id)) {
            // A reader uses the current file: the download is discarded.
            if (entry.onDisk()) {
                entry.indexRecord->lastAccess = d->now();
                d->diskUseOrder.touch(id);
                result = true;
            }
            kx::kxDirUtils::RemoveFileUtf8(tmpPath);
        } else {
            const bool wasOnDisk = entry.onDisk();
            if (wasOnDisk) {
                // The old size leaves the total before the new one is reserved, so the two are not
                // counted together. With a budget of 1000, 900 in use, an old copy of 300 and a
                // download of 400, the total is 600 + 400 = 1000 and nothing is evicted.
                d->currentDiskSize -= std::min<uint64_t>(d->currentDiskSize, entry.indexRecord->size);
                d->diskUseOrder.erase(id);
            }
            checkDiskSize(size);
            // The reservation may have evicted this very entry's former copy.
            const bool stillOnDisk = entry.onDisk();
            std::string error;
            if (kx::kxDirUtils::RenameFileUtf8(tmpPath, d->dataFile(*entry.record()), error)) {
                if (!stillOnDisk) {
                    // The rename has put the new bytes at a path that an existing index record may
                    // already describe. Searching first avoids a second record for the same file.
                    auto found = d->findInIndex(*entry.ownRecord);
                    if (found != d->diskIndex.end()) {
                        entry.indexRecord = *found;
                        // A record of the index that no entry holds is unbound: it is taken back.
                        auto unbound = std::find(d->unboundRecords.begin(), d->unboundRecords.end(), *found);
                        if (unbound != d->unboundRecords.end()) {
                            // The unbound record's file was just replaced, so its old size leaves
                            // the total, the new one having been reserved above. It must also
                            // leave unboundRecords, or a later eviction would delete a file now in
                            // use by this entry.
                            d->currentDiskSize -= std::min<uint64_t>(d->currentDiskSize, (*found)->size);
                            d->unboundRecords.erase(unbound);
                        }
                    } else {
                        entry.indexRecord = d->newRecord(*entry.ownRecord);
                        d->insertInIndex(entry.indexRecord);
                    }
                    entry.ownRecord = nullptr;
                }
                entry.setFlag(CacheEntry::kOnDisk, true);
                entry.indexRecord->setVerified(true);
                entry.indexRecord->size = size;
                entry.indexRecord->lastAccess = d->now();
                d->diskUseOrder.touch(id);
                result = true;
            } else {
                KX_LOG_DEBUG(nullptr) << "Rename Failed !!! " << error;
                // Gives back the bytes that checkDiskSize reserved for the download.
                d->currentDiskSize -= std::min<uint64_t>(d->currentDiskSize, size);
                if (stillOnDisk) d->dropDiskCopy(entry);
                kx::kxDirUtils::RemoveFileUtf8(tmpPath);
            }
        }
    } catch (...) {
        d->diskUseOrder.erase(id);
        throw;
    }
    if (!result) d->diskUseOrder.erase(id);
    return result;
}

void GeometricDataCache::addToCacheUtf8(int32_t id, bool fileValid, const ByteVector& data,
                                        const std::string& tmpPath) {
    // The disk step runs first because it can switch the entry between its own and an index
    // record; record() is therefore fetched only afterwards. Its result is not needed: with a disk
    // budget of 0 the data can still be kept in memory.
    addToDiskCacheUtf8(id, fileValid, static_cast<uint32_t>(data.size()), tmpPath);
    if (!d->known(id) || data.empty()) {
        d->memoryUseOrder.erase(id);
        return;
    }
    CacheEntry& entry = d->entries[static_cast<size_t>(id)];
    CacheRecord* record = entry.record();
    if (entry.onDisk() && record->size != data.size()) {
        // The download was discarded for a file in use that holds other bytes: a memory copy of
        // these would disagree with the record of that file.
        if (!entry.inMemory()) d->memoryUseOrder.erase(id);
        return;
    }
    if (entry.inMemory()) {
        d->currentMemorySize -= std::min<uint64_t>(d->currentMemorySize, record->size);
        entry.setFlag(CacheEntry::kInMemory, false);
        d->memoryUseOrder.erase(id);
    }
    checkInMemorySize(data.size());
    // The length of the former copy is the record's size before this one takes its place.
    const bool reuse = entry.memoryData != nullptr && record->size == data.size();
    if (!reuse) {
        entry.freeMemory();
        entry.memoryData = new (std::nothrow) uint8_t[data.size()];
    }
    record->size = static_cast<uint32_t>(data.size());
    if (entry.memoryData == nullptr) {
        d->currentMemorySize -= std::min<uint64_t>(d->currentMemorySize, data.size());
        if (!entry.onDisk()) record->size = 0;
        return;
    }
    entry.setFlag(CacheEntry::kInMemory, true);
    std::memcpy(entry.memoryData, data.data(), data.size());
    d->memoryUseOrder.touch(id);
}

void GeometricDataCache::removeFromCache(int32_t id) {
    d->diskUseOrder.erase(id);
    d->memoryUseOrder.erase(id);
    if (!d->known(id)) return;
    CacheEntry& entry = d->entries[static_cast<size_t>(id)];
    CacheRecord* record = entry.record();
    const bool wasOnDisk = entry.onDisk();
    const std::string path = d->dataFile(*record);
    if (wasOnDisk) d->currentDiskSize -= std::min<uint64_t>(d->currentDiskSize, record->size);
    if (entry.inMemory()) d->currentMemorySize -= std::min<uint64_t>(d->currentMemorySize, record->size);
    // Clearing the flags also marks the disk copy as gone, the state in which removeRead deletes
    // the file on the last release.
    entry.flags = 0;
    entry.freeMemory();
    if (entry.indexRecord != nullptr) {
        // The entry stays known and needs a record for its key and folder, so it takes a private
        // copy before the index lets go of the shared one.
        entry.ownRecord = d->newRecord(*entry.indexRecord);
        d->removeFromIndex(entry.indexRecord);
        entry.indexRecord = nullptr;
    }
    entry.ownRecord->setVerified(false);
    entry.ownRecord->size = 0;
    if (d->hasReadLock(id)) return;
    if (wasOnDisk) GeometricDataCachePrivate::deleteDataFile(path);
}

}  // namespace zqLoader
