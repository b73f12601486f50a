// Life cycle of the geometric data cache: construction and destruction, the index file "cache.dat"
// and the binding to the source models of a build.

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "kxSystem/kxDataStream.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"
#include "streaming/cache/GeometricDataCachePrivate.h"

namespace zqLoader {

namespace {

constexpr char kMagic[4] = {'S', 'K', 'W', 'L'};
// loadCache refuses a file with another number, so a change of the record layout needs a new value
// here.
constexpr uint32_t kVersion = 2;
// Smallest encodings: a string is its u32 length; a record is size, time, key length, folder.
constexpr uint64_t kMinStringBytes = 4;
// Comes to 20 bytes, the size of a record with an empty key; loadCache divides by it to limit the
// record count.
constexpr uint64_t kMinRecordBytes = 4 + 8 + 4 + 4;

std::string indexPath(const std::string& repository) { return repository + "/cache.dat"; }

// Bytes between the position of file and its end.
uint64_t bytesLeft(kx::kxIoDeviceFileStream& file) {
    // The position is restored afterwards because loadCache goes on reading from there. A failed
    // seek gives 0, which makes the counts checked against it look too large.
    const int64_t position = file.getCurrentPos();
    if (!file.seek(0, kx::kxIoDeviceRandomAccess::FromEnd)) return 0;
    const int64_t end = file.getCurrentPos();
    file.seek(position, kx::kxIoDeviceRandomAccess::FromBegin);
    return end > position ? static_cast<uint64_t>(end - position) : 0;
}

}  // namespace

bool GeometricDataCache::IsProjectFolderName(const std::string& projectId) {
    return kx::kxDirUtils::IsSafeName(projectId);
}

GeometricDataCache::GeometricDataCache(const std::string& repository, uint64_t maxDiskSize,
                                       uint64_t maxMemorySize, bool persistIndex)
    : d(new GeometricDataCachePrivate(repository, maxDiskSize, maxMemorySize, persistIndex)) {
    // The result is not looked at: a failed load leaves an empty index or the records read before
    // the failure, and currentDiskSize matches either.
    if (persistIndex) loadCache();
}

GeometricDataCache::~GeometricDataCache() {
    // Saving comes first, as it reads the index and the folder names that are cleared below.
    if (d->persistIndex) saveCache();
    d->releaseBinding();
    d->diskIndex.clear();
    d->folderNames.clear();
    delete d;
}

// Writes to a temporary file and renames it at the end, so a failed write leaves the former index
// in place.
bool GeometricDataCache::saveCache() const {
    const std::string path = indexPath(d->repository);
    const std::string tmpPath = path + ".tmp";
    kx::kxIoDeviceFileStream file;
    if (!file.open(tmpPath, kx::kxIoDevice::Write, true)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open (for save) " << path;
        return false;
    }
    kx::kxDataStream stream(file, kx::kxDataStream::LittleEndian);
    stream.writeRawData(kMagic, sizeof(kMagic));
    stream << kVersion;
    // Only the folders some record uses, renumbered densely in folderNames order.
    std::vector<uint32_t> newIndex(d->folderNames.size(), UINT32_MAX);
    // First pass: a folder in use is marked 0, the others keep UINT32_MAX.
    for (const CacheRecord* record : d->diskIndex) {
        if (record->folderIndex() < newIndex.size()) newIndex[record->folderIndex()] = 0;
    }
    uint32_t used = 0;
    // Second pass: marks become consecutive numbers. With three folders of which the first and
    // third are used, 0, MAX, 0 becomes 0, MAX, 1 and two names are written.
    for (uint32_t& index : newIndex) {
        if (index == 0) index = used++;
    }
    stream << used;
    for (size_t i = 0; i < d->folderNames.size(); ++i) {
        if (newIndex[i] != UINT32_MAX) stream << d->folderNames[i];
    }
    stream << static_cast<uint32_t>(d->diskIndex.size());
    for (const CacheRecord* record : d->diskIndex) {
        stream << record->size;
        // The file holds absolute times, since baseTime belongs to this run. A base of 1000 and a
        // last access of -30 are stored as 970.
        stream << static_cast<uint64_t>(d->baseTime + static_cast<int64_t>(record->lastAccess));
        stream << std::string(reinterpret_cast<const char*>(record->keyBytes()), record->keyLength());
        const uint32_t folder = record->folderIndex();
        stream << (folder < newIndex.size() ? newIndex[folder] : 0u);
    }
    const bool written = stream.good() && !file.hasDeviceError();
    // close is the first operand so that it runs even after a failed write, before the temporary
    // file is removed.
    if (!file.close() || !written) {
        kx::kxDirUtils::RemoveFileUtf8(tmpPath);
        return false;
    }
    std::string error;
    if (!kx::kxDirUtils::RenameFileUtf8(tmpPath, path, error)) {
        KX_LOG_CRITICAL(nullptr) << error;
        kx::kxDirUtils::RemoveFileUtf8(tmpPath);
        return false;
    }
    return true;
}

// False does not mean an empty cache: records accepted before the failure stay in the index and in
// the total.
bool GeometricDataCache::loadCache() {
    d->currentDiskSize = 0;
    const std::string path = indexPath(d->repository);
    kx::kxIoDeviceFileStream file;
    if (!file.open(path, kx::kxIoDevice::Read, true)) {
        // A cold cache has no index yet: that is no alarm, an index that cannot be read is.
        if (!kx::kxDirUtils::FileExistsUtf8(path) && !kx::kxDirUtils::DirExistsUtf8(path)) {
            KX_LOG_INFO(nullptr) << "Fail to open (for load) " << path;
        } else {
            KX_LOG_CRITICAL(nullptr) << "Fail to open (for load) " << path;
        }
        return false;
    }
    kx::kxDataStream stream(file, kx::kxDataStream::LittleEndian);
    char magic[4] = {};
    uint32_t version = 0;
    stream.readRawData(magic, sizeof(magic));
    stream >> version;
    if (!stream.good() || std::memcmp(magic, kMagic, sizeof(magic)) != 0 || version != kVersion) {
        KX_LOG_CRITICAL(nullptr) << "Invalid file header " << path;
        return false;
    }
    try {
        uint32_t folderCount = 0;
        stream >> folderCount;
        // Checked before the vector is allocated: with 100 bytes left at most 25 names can follow,
        // so a damaged count cannot ask for a huge allocation.
        if (!stream.good() || folderCount > bytesLeft(file) / kMinStringBytes) {
            KX_LOG_CRITICAL(nullptr) << "Invalid folder count in " << path;
            return false;
        }
        std::vector<std::string> names(folderCount);
        for (std::string& name : names) {
            stream >> name;
            if (!stream.good()) return false;
            // The names become directories below the repository, so one unacceptable name rejects
            // the file. folderNames is assigned only after the whole list has passed.
            if (!IsProjectFolderName(name)) {
                KX_LOG_CRITICAL(nullptr) << "Invalid folder name in " << path;
                return false;
            }
        }
        d->folderNames = std::move(names);
        uint32_t recordCount = 0;
        stream >> recordCount;
        if (!stream.good()) return false;
        // A count beyond what the file can hold: the whole records present are kept.
        const uint64_t fitting = bytesLeft(file) / kMinRecordBytes;
        // With 60 bytes left at most 3 records fit: a count of 5 is cut to 3, those are loaded,
        // and the method still returns false.
        const bool countFits = recordCount <= fitting;
        if (!countFits) {
            KX_LOG_CRITICAL(nullptr) << "Invalid record count in " << path;
            recordCount = static_cast<uint32_t>(fitting);
        }
        d->diskIndex.reserve(recordCount);
        for (uint32_t i = 0; i < recordCount; ++i) {
            uint32_t size = 0;
            uint64_t lastAccess = 0;
            std::string key;
            uint32_t folder = 0;
            stream >> size >> lastAccess >> key >> folder;
            if (!stream.good()) return false;
            // The folder must index the names just read, and size 0 stands for data without a
            // copy, which has no place in the disk index.
            if (folder >= d->folderNames.size() || size == 0) {
                KX_LOG_CRITICAL(nullptr) << "Invalid record " << i << " in " << path;
                return false;
            }
            CacheRecord probe{size, 0, nullptr, folder};
            probe.key = key.size() < 256
                            ? d->makeKey(reinterpret_cast<const uint8_t*>(key.data()), key.size())
                            : nullptr;
            // A second record of the same data would have two owners of one file: skipped.
            if (d->findInIndex(probe) != d->diskIndex.end()) continue;
            // Goes through insertInIndex because findInIndex relies on the sorted order, also for
            // the next records of this loop.
            d->insertInIndex(d->newRecord(probe));
            d->currentDiskSize += size;
        }
        return countFits && !file.hasDeviceError() && stream.good();
    } catch (const std::exception&) {
        // Records entered before the exception stay; their sizes were added one by one, so the
        // total still agrees.
        return false;
    }
}

// Binds the source-model ids of a build to the records already on disk. Each id from 1 up gets
// either a matching index record or a record of its own, and index records that no id claims
// become unbound.
bool GeometricDataCache::setDMUInfosUtf8(const std::string& projectId,
                                         const zq::SourceModelInfoCache& sourceModelInfos) {
    d->releaseBinding();
    saveCache();
    // The project id is used as a directory name below the repository, so it is checked before the
    // directory is made.
    if (!IsProjectFolderName(projectId)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to bind the geometric cache: invalid project id \"" << projectId
                                 << "\"";
        return false;
    }
    if (!kx::kxDirUtils::MkpathUtf8(d->repository + "/" + projectId)) return false;
    const int32_t now = d->now();
    uint32_t folder = 0;
    auto known = std::find(d->folderNames.begin(), d->folderNames.end(), projectId);
    const bool newProject = known == d->folderNames.end();
    if (newProject) {
        folder = static_cast<uint32_t>(d->folderNames.size());
        d->folderNames.push_back(projectId);
    } else {
        folder = static_cast<uint32_t>(known - d->folderNames.begin());
    }
    const std::vector<kx::kxByteArrayLowFootprint>& ids = sourceModelInfos.getSourceModelIds();
    // Entries are addressed by source-model id; slot 0 exists but is never bound.
    d->entries.resize(ids.size());
    std::vector<std::pair<int32_t, int32_t>> matched;  // (lastAccess, id)
    std::unordered_set<const CacheRecord*> taken;
    for (size_t id = 1; id < ids.size(); ++id) {
        CacheEntry& entry = d->entries[id];
        const KeyString* key = d->makeKey(ids[id].constRawData(), ids[id].size());
        CacheRecord probe{0, now, key, folder};
        // A folder that was just added cannot occur in any record, so the search is skipped. Keys
        // over 255 bytes are skipped too: makeKey gives null for them, and a null key does not
        // tell one model from another.
        auto found = newProject || ids[id].size() > 255 ? d->diskIndex.end() : d->findInIndex(probe);
        // If two ids carry the same key, the first one takes the record and the second gets its
        // own, so a disk record has one owner.
        if (found != d->diskIndex.end() && taken.count(*found) == 0) {
            // The index record has its own key, so the one made for the probe is handed back while
            // it is still the latest piece of the pool.
            if (key != nullptr) d->keyPool.releaseLast(const_cast<KeyString*>(key));
            entry.indexRecord = *found;
            entry.setFlag(CacheEntry::kOnDisk, true);
            matched.emplace_back((*found)->lastAccess, static_cast<int32_t>(id));
            taken.insert(*found);
        } else {
            // Here the new record keeps pointing to the probe's key, so the key stays in the pool.
            entry.ownRecord = d->newRecord(probe);
        }
    }
    for (CacheRecord* record : d->diskIndex) {
        if (taken.count(record) == 0) d->unboundRecords.push_back(record);
    }
    // With id 2 last used at 50 and id 7 at 90, the order is 7, 2; the reverse walk below touches
    // 2 and then 7, which leaves 7 in front.
    std::sort(matched.begin(), matched.end(),
              [](const std::pair<int32_t, int32_t>& a, const std::pair<int32_t, int32_t>& b) {
                  return a.first > b.first;
              });
    // touch puts an id in front: the least recently used goes first so the most recent ends in front.
    for (auto it = matched.rbegin(); it != matched.rend(); ++it) d->diskUseOrder.touch(it->second);
    // Most recent first, so back() is the record unused for longest.
    std::sort(d->unboundRecords.begin(), d->unboundRecords.end(),
              [](const CacheRecord* a, const CacheRecord* b) { return a->lastAccess > b->lastAccess; });
    return true;
}

}  // namespace zqLoader
