// Geometric data cache: budgets and least-recently-used eviction, read locks, the request steps and a
// long seeded run checked against the files on disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "CacheTestFolder.h"
#include "kxSystem/kxHex.h"
#include "streaming/cache/GeometricDataCache.h"

namespace {

using zqLoader::GeometricDataCache;
using Bytes = std::vector<uint8_t>;

const std::string kProject = "proj";

Bytes blob(size_t size, uint8_t fill) { return Bytes(size, fill); }

// The path the cache is expected to use for an id of makeKeys, worked out independently of the
// cache. Id 300 is 0x012C, low byte first: "a02c01.brreb".
std::string dataFile(const std::string& repository, int id, uint8_t tag = 0xA0,
                     const std::string& project = kProject) {
    const uint8_t key[3] = {tag, static_cast<uint8_t>(id & 0xff), static_cast<uint8_t>(id >> 8)};
    return repository + "/" + project + "/" + kx::hex::encode(key, 3) + ".brreb";
}

// One download as the retriever does it: look-up, write the temporary file, hand the bytes over.
void download(GeometricDataCache& cache, int id, const Bytes& bytes) {
    Bytes data;
    bool inMemory = false;
    bool onDisk = false;
    std::string path;
    uint64_t size = 0;
    cache.processData();
    // An ASSERT leaves only this helper; the calling test goes on with a fatal failure recorded.
    // The id must be known and in neither cache, since the path is a temporary file to write only
    // in that case.
    ASSERT_TRUE(cache.hasDataUtf8Impl(id, data, inMemory, onDisk, path, size, true));
    ASSERT_FALSE(inMemory || onDisk);
    const bool written = !path.empty() && kxtest::writeBytes(path, bytes);
    cache.addToCacheUtf8(id, written, bytes, path);
}

// The answers of one hasDataUtf8Impl call. The path is the data file when onDisk is set, and the
// temporary file for a download when the id is known but cached nowhere.
struct Lookup {
    bool known = false;
    bool inMemory = false;
    bool onDisk = false;
    std::string path;
    Bytes data;
};

// An answer with onDisk set holds a read lock on the file, whatever markUsed is. The caller must
// give it back with removeRead or addMemoryAndDiskData.
Lookup lookup(GeometricDataCache& cache, int id, bool markUsed) {
    Lookup result;
    uint64_t size = 0;
    result.known =
        cache.hasDataUtf8Impl(id, result.data, result.inMemory, result.onDisk, result.path, size, markUsed);
    return result;
}

// googletest builds a new fixture for each test, so each starts on its own empty folder. The
// folder is a member and outlives the caches the tests create as locals.
class CacheTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder.path().empty()); }
    std::unique_ptr<GeometricDataCache> make(uint64_t disk, uint64_t memory, size_t count = 10) {
        auto cache = std::make_unique<GeometricDataCache>(folder.path(), disk, memory, false);
        // EXPECT rather than ASSERT, because an ASSERT returns without a value and this method has
        // to return the cache.
        EXPECT_TRUE(cache->setDMUInfosUtf8(kProject, *kxtest::makeKeys(count)));
        return cache;
    }
    kxtest::TempFolder folder;
};

TEST_F(CacheTest, ConstructorBudgetsHoldThroughTheFirstProcessData) {
    auto cache = make(3000, 3000);
    download(*cache, 1, blob(1000, 1));
    download(*cache, 2, blob(1000, 2));
    // Two blobs of 1000 fit both budgets of 3000, so this processData must neither evict anything
    // nor replace the constructor's budgets.
    cache->processData();
    EXPECT_EQ(3000u, cache->getMaxDiskSize());
    EXPECT_EQ(3000u, cache->getMaxMemorySize());
    EXPECT_EQ(2000u, cache->getCurrentDiskSize());
    EXPECT_EQ(2000u, cache->getCurrentMemorySize());
    // A budget of 0 asked for empties the cache at the next processData.
    cache->setMaxDiskSize(0);
    cache->setMaxMemorySize(0);
    cache->processData();
    EXPECT_EQ(0u, cache->getCurrentDiskSize());
    EXPECT_EQ(0u, cache->getCurrentMemorySize());
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(dataFile(folder.path(), 1)));
    EXPECT_TRUE(cache->debugEnsureValidity());
}

TEST_F(CacheTest, LeastRecentlyUsedGoesFirstUnderAThreeBlobBudget) {
    auto cache = make(3000, 3000);
    for (int id = 1; id <= 3; ++id) download(*cache, id, blob(1000, static_cast<uint8_t>(id)));
    // Using 1 makes 2 the least recently used copy, on disk and in memory.
    EXPECT_TRUE(lookup(*cache, 1, true).inMemory);
    // A fourth blob would make 4000 bytes against a budget of 3000. The order of use is now 2, 3,
    // 1, so dropping 2 alone brings each side back to 3000.
    download(*cache, 4, blob(1000, 4));
    EXPECT_FALSE(lookup(*cache, 2, false).inMemory);
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(dataFile(folder.path(), 2)));
    for (int id : {1, 3, 4}) {
        EXPECT_TRUE(lookup(*cache, id, false).inMemory) << id;
        EXPECT_EQ(blob(1000, static_cast<uint8_t>(id)), kxtest::readBytes(dataFile(folder.path(), id))) << id;
    }
    EXPECT_EQ(3000u, cache->getCurrentDiskSize());
    EXPECT_EQ(3000u, cache->getCurrentMemorySize());
    // A blob above the budget is kept alone.
    download(*cache, 5, blob(5000, 5));
    // 5000 bytes exceed the budget of 3000 even with everything else evicted. The newest blob
    // stays all the same, so the current size can be above the maximum.
    EXPECT_EQ(5000u, cache->getCurrentDiskSize());
    EXPECT_EQ(5000u, cache->getCurrentMemorySize());
    EXPECT_EQ(1u, kxtest::filesEndingIn(folder.path(), ".brreb").size());
    EXPECT_TRUE(cache->debugEnsureValidity());
}

TEST_F(CacheTest, AReadLockedFileOutlivesEvictionUntilTheLastReaderReleases) {
    auto cache = make(1000, 1000);
    download(*cache, 1, blob(1000, 1));
    // With a memory copy the look-ups below would be answered from memory, and there would be no
    // readers on the file.
    cache->setMaxMemorySize(0);
    cache->processData();  // only the disk copy stays
    const Lookup first = lookup(*cache, 1, true);
    // A second look-up takes a second lock on the same file, so two releases are needed.
    const Lookup second = lookup(*cache, 1, false);
    ASSERT_TRUE(first.onDisk && second.onDisk);
    EXPECT_EQ(first.path, dataFile(folder.path(), 1));
    download(*cache, 2, blob(1000, 2));  // evicts 1 from disk while two readers hold it
    EXPECT_TRUE(kx::kxDirUtils::FileExistsUtf8(first.path));
    // The entry is gone although the file still exists: deletion waits for the readers, but new
    // look-ups no longer see the copy. This look-up therefore takes no third lock.
    EXPECT_FALSE(lookup(*cache, 1, false).onDisk);
    cache->removeRead(1);
    EXPECT_TRUE(kx::kxDirUtils::FileExistsUtf8(first.path));
    // Passing false reports an unsuccessful read. The call still releases the second and last
    // lock, and that release deletes the evicted file.
    EXPECT_FALSE(cache->addMemoryAndDiskData(1, false, blob(1000, 1)));
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(first.path));
    EXPECT_TRUE(cache->debugEnsureValidity());
}

TEST_F(CacheTest, ADownloadWhileReadLockedIsDiscarded) {
    auto cache = make(10000, 10000);
    download(*cache, 1, blob(100, 1));
    // Leaves only the disk copy, so the look-up below becomes a reader of the file.
    cache->setMaxMemorySize(0);
    cache->processData();
    const Lookup reader = lookup(*cache, 1, true);
    ASSERT_TRUE(reader.onDisk);
    std::string tmp;
    ASSERT_TRUE(cache->getCacheTmpFileUtf8(1, tmp));
    ASSERT_TRUE(kxtest::writeBytes(tmp, blob(200, 9)));
    // True although the new bytes are dropped: a file under a reader must not change, so the
    // existing copy of 100 bytes wins over the 200 offered. The temporary file is removed either
    // way.
    EXPECT_TRUE(cache->addToDiskCacheUtf8(1, true, 200, tmp));
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(tmp));
    EXPECT_EQ(blob(100, 1), kxtest::readBytes(reader.path));
    // The release must not delete the file, because the discarded download did not evict the old
    // copy.
    cache->removeRead(1);
    EXPECT_TRUE(kx::kxDirUtils::FileExistsUtf8(reader.path));
    EXPECT_TRUE(cache->debugEnsureValidity());
}

TEST_F(CacheTest, UnknownIdsAndEmptyDataChangeNothing) {
    auto cache = make(10000, 10000, 4);
    // With a count of 4 the valid ids are 1 to 3, so 4 is the first one past the end.
    for (int id : {0, -1, 4, 1000}) {
        const Lookup result = lookup(*cache, id, true);
        EXPECT_FALSE(result.known) << id;
        kx::kxByteArrayLowFootprint key;
        EXPECT_FALSE(cache->getSourceModelInfo(id, key));
        // Starts non-empty to show that a refused call clears the output path.
        std::string tmp = "x";
        EXPECT_FALSE(cache->getCacheTmpFileUtf8(id, tmp));
        EXPECT_TRUE(tmp.empty());
        // Neither call has a result to check; the sizes of 0 and the validity check at the end
        // show that they changed nothing.
        cache->removeFromCache(id);
        cache->addToCacheUtf8(id, false, blob(10, 1), "");
    }
    // An empty download is neither a disk nor a memory copy.
    download(*cache, 1, Bytes());
    EXPECT_EQ(0u, cache->getCurrentDiskSize());
    EXPECT_EQ(0u, cache->getCurrentMemorySize());
    // The empty temporary file written by download must have been removed as well.
    EXPECT_TRUE(kxtest::filesEndingIn(folder.path(), ".tmp").empty());
    EXPECT_TRUE(cache->debugEnsureValidity());
}

TEST_F(CacheTest, ChecksFindATruncatedFileAndEmptyingKeepsReaders) {
    // The index is kept on disk here, as the second half of the test opens the same folder with a
    // new cache.
    auto cache = std::make_unique<GeometricDataCache>(folder.path(), 10000, 10000, true);
    ASSERT_TRUE(cache->setDMUInfosUtf8(kProject, *kxtest::makeKeys(10)));
    download(*cache, 1, blob(100, 1));
    download(*cache, 2, blob(100, 2));
    bool onDisk = false;
    bool inMemory = false;
    Bytes data;
    std::string path;
    // Written this run: verified, the file is not opened again.
    ASSERT_TRUE(cache->isInDiskCacheUtf8(1, onDisk, inMemory, data, path));
    EXPECT_TRUE(onDisk);
    // Ends the first run, so that file 2 can be cut from 100 to 50 bytes while no cache has the
    // folder open.
    cache.reset();
    // A new run checks the file loaded from the index on its first call.
    kxtest::writeBytes(dataFile(folder.path(), 2), blob(50, 2));
    GeometricDataCache again(folder.path(), 10000, 10000, true);
    ASSERT_TRUE(again.setDMUInfosUtf8(kProject, *kxtest::makeKeys(10)));
    // Binding takes the sizes from the index without looking at the files, so the shortened one
    // still counts for 100 bytes.
    EXPECT_EQ(200u, again.getCurrentDiskSize());
    ASSERT_TRUE(again.isInDiskCacheUtf8(2, onDisk, inMemory, data, path));
    // The id is known, so the call succeeds, but the size on disk contradicts the index. The entry
    // is dropped and its indexed 100 bytes are subtracted, which leaves 100.
    EXPECT_FALSE(onDisk);
    EXPECT_FALSE(path.empty());
    EXPECT_EQ(100u, again.getCurrentDiskSize());
    // Emptying with a reader on 1: its file stays until the reader releases it.
    const Lookup reader = lookup(again, 1, true);
    ASSERT_TRUE(reader.onDisk);
    EXPECT_TRUE(again.emptyDiskCache());
    EXPECT_TRUE(kx::kxDirUtils::FileExistsUtf8(reader.path));
    again.removeRead(1);
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(reader.path));
    EXPECT_TRUE(again.emptyDiskCache());
    EXPECT_EQ(0u, again.getCurrentDiskSize());
    EXPECT_TRUE(again.debugEnsureValidity());
}

TEST_F(CacheTest, OtherProjectsFilesAreEvictedFirst) {
    {
        // The inner scope ends this cache before the next one opens the same folder, and its kept
        // index tells the next one about these files.
        GeometricDataCache cache(folder.path(), 10000, 10000, true);
        ASSERT_TRUE(cache.setDMUInfosUtf8("other", *kxtest::makeKeys(4, 0xB0)));
        download(cache, 1, blob(1000, 1));
        download(cache, 2, blob(1000, 2));
    }
    GeometricDataCache cache(folder.path(), 3000, 10000, true);
    ASSERT_TRUE(cache.setDMUInfosUtf8(kProject, *kxtest::makeKeys(10)));
    // The other project's 2000 bytes count against the budget of this run as well.
    EXPECT_EQ(2000u, cache.getCurrentDiskSize());
    download(cache, 1, blob(1000, 1));
    download(cache, 2, blob(1000, 2));
    // The first download brings the total to 3000, which fits; the second would make 4000, so one
    // old file has to go. The test asks only that one of the two is gone, not which.
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(dataFile(folder.path(), 1, 0xB0, "other")) &&
                 kx::kxDirUtils::FileExistsUtf8(dataFile(folder.path(), 2, 0xB0, "other")));
    EXPECT_TRUE(kx::kxDirUtils::FileExistsUtf8(dataFile(folder.path(), 1)));
    EXPECT_TRUE(kx::kxDirUtils::FileExistsUtf8(dataFile(folder.path(), 2)));
    EXPECT_EQ(3000u, cache.getCurrentDiskSize());
    EXPECT_TRUE(cache.debugEnsureValidity());
}

TEST_F(CacheTest, HostileProjectIdsFailTheBinding) {
    GeometricDataCache cache(folder.path(), 10000, 10000, false);
    // The NUL case passes its length, as a plain literal would end at the NUL and become the valid
    // name "p".
    for (const std::string& id : {std::string(""), std::string("../kxcache-escape"), std::string("a/b"),
                                  std::string("a\\b"), std::string(".."), std::string("."),
                                  std::string("p\0q", 3), std::string("p\nq"), std::string("p\x7f")}) {
        EXPECT_FALSE(cache.setDMUInfosUtf8(id, *kxtest::makeKeys(4))) << id;
        // After a refused binding no id is known, so no path can be formed from the bad name.
        EXPECT_FALSE(lookup(cache, 1, true).known);
    }
    EXPECT_FALSE(kx::kxDirUtils::DirExistsUtf8(folder.path() + "/../kxcache-escape"));
    // Dots inside a name are accepted: "a..b" is one folder name and does not lead to a parent
    // folder.
    for (const std::string& id : {std::string("p.q"), std::string("a..b")}) {
        EXPECT_TRUE(cache.setDMUInfosUtf8(id, *kxtest::makeKeys(4))) << id;
        EXPECT_TRUE(kx::kxDirUtils::DirExistsUtf8(folder.path() + "/" + id)) << id;
    }
}

// Random requests, reads, removals, budget changes and rebindings; after each step the bookkeeping
// holds, and after releasing every reader the data files on disk are exactly the indexed ones.
TEST_F(CacheTest, SeededOperationsKeepTheBookkeepingAndTheFiles) {
    // The standard fixes the sequence of mt19937 for a seed, so a failing step number can be
    // reproduced.
    std::mt19937 random(47);
    const size_t count = 40;
    auto keys = kxtest::makeKeys(count);
    auto cache = std::make_unique<GeometricDataCache>(folder.path(), 20000, 15000, true);
    ASSERT_TRUE(cache->setDMUInfosUtf8(kProject, *keys));
    std::map<int, int> readers;  // id -> read locks held by the test
    // Captures the cache pointer by reference, so it acts on the current cache even after a step
    // has replaced it.
    const auto releaseAll = [&]() {
        for (auto& reader : readers) {
            for (; reader.second > 0; --reader.second) cache->removeRead(reader.first);
        }
    };
    for (int step = 0; step < 10000; ++step) {
        // Gives -1 to 40. Valid ids are 1 to 39, so -1, 0 and 40 cover unknown ids on both sides.
        const int id = static_cast<int>(random() % (count + 2)) - 1;  // some unknown ids too
        const int op = static_cast<int>(random() % 100);
        const size_t size = 1 + random() % 3000;
        cache->processData();
        if (op < 50) {
            // Values of op from 45 to 49 look up without marking the copy as used, which leaves
            // the eviction order alone.
            Lookup found = lookup(*cache, id, op < 45);
            // A disk hit holds a read lock, and each branch settles it in its own way: kept in
            // readers for a later step, released together with the bytes read, or released alone.
            if (found.onDisk) {
                Bytes bytes = kxtest::readBytes(found.path);
                if (op % 3 == 0) {
                    ++readers[id];  // held for a while
                } else if (op % 3 == 1) {
                    cache->addMemoryAndDiskData(id, !bytes.empty(), bytes);
                } else {
                    cache->removeRead(id);
                }
            } else if (found.known && !found.inMemory) {
                const bool written = !found.path.empty() && kxtest::writeBytes(found.path, blob(size, 7));
                // When op is a multiple of 7 the write is reported as failed although the
                // temporary file exists. The cache then has to clean it up, which the last check
                // of the test confirms.
                cache->addToCacheUtf8(id, written && op % 7 != 0, blob(size, 7), found.path);
            }
        } else if (op < 60) {
            cache->removeFromCache(id);
        } else if (op < 70) {
            auto reader = readers.find(id);
            // Releases only locks the test itself holds; entries that have dropped to 0 stay in
            // the map and are skipped.
            if (reader != readers.end() && reader->second > 0) {
                --reader->second;
                cache->removeRead(id);
            }
        } else if (op < 75) {
            cache->setMaxDiskSize(random() % 40000);
        } else if (op < 80) {
            cache->setMaxMemorySize(random() % 30000);
        } else if (op < 82) {
            bool onDisk = false;
            bool inMemory = false;
            Bytes data;
            std::string path;
            cache->isInDiskCacheUtf8(id, onDisk, inMemory, data, path);
        } else if (op < 83) {
            releaseAll();
            cache->emptyDiskCache();
        } else if (op < 84) {
            // Locks belong to the cache that granted them, so they are given back before it is
            // rebound or destroyed.
            releaseAll();
            readers.clear();
            if (random() % 2 == 0) {
                // A new run on the saved index (one cache per folder at a time).
                cache.reset();
                // The old cache is reset beforehand because make_unique runs before the
                // assignment; otherwise two caches would be open on the folder at once.
                cache = std::make_unique<GeometricDataCache>(folder.path(), 20000, 15000, true);
            }
            ASSERT_TRUE(cache->setDMUInfosUtf8(kProject, *keys));
        }
        // ASSERT stops at the first step that breaks the bookkeeping, before later steps can hide
        // the cause.
        ASSERT_TRUE(cache->debugEnsureValidity()) << "step " << step;
    }
    // An evicted file stays on disk while a reader holds it, so files and index can agree only
    // once all locks are released.
    releaseAll();
    uint64_t memoryCount = 0, memoryBytes = 0, diskCount = 0, diskBytes = 0;
    cache->getCacheSourceModelStatistics(memoryCount, memoryBytes, diskCount, diskBytes);
    const std::vector<std::string> files = kxtest::filesEndingIn(folder.path(), ".brreb");
    uint64_t fileBytes = 0;
    for (const std::string& file : files) {
        // Reads the id back from the name: in "a01b00.brreb" the two digits 10 from the end are
        // "1b" and those 8 from the end are "00", so the id is 27.
        const int id = std::stoi(file.substr(file.size() - 10, 2), nullptr, 16) |
                       (std::stoi(file.substr(file.size() - 8, 2), nullptr, 16) << 8);
        bool onDisk = false;
        bool inMemory = false;
        Bytes data;
        std::string path;
        EXPECT_TRUE(cache->isInDiskCacheUtf8(id, onDisk, inMemory, data, path));
        EXPECT_TRUE(onDisk) << file;
        fileBytes += kxtest::readBytes(file).size();
    }
    // Every file found is indexed, and the counts are equal, so no indexed copy lacks its file.
    // The equal byte sums do the same for the sizes.
    EXPECT_EQ(diskCount, files.size());
    EXPECT_EQ(diskBytes, fileBytes);
    EXPECT_EQ(cache->getCurrentDiskSize(), fileBytes);
    EXPECT_TRUE(kxtest::filesEndingIn(folder.path(), ".tmp").empty());
}

}  // namespace
