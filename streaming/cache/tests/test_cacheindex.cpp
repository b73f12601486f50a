// The cache's index file "cache.dat": its bytes read by a Python struct reader, and damaged files
// that load only whole records.

#include <gtest/gtest.h>

#include <sstream>

#include "CacheTestFolder.h"
#include "kxSystem/kxSystemUtils.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "streaming/cache/GeometricDataCache.h"

#ifndef KX_CACHE_TEST_DIR
#error "KX_CACHE_TEST_DIR must name streaming/cache/tests"
#endif

namespace {

using zqLoader::GeometricDataCache;
using Bytes = std::vector<uint8_t>;

void download(GeometricDataCache& cache, int id, size_t size) {
    Bytes data;
    bool inMemory = false;
    bool onDisk = false;
    std::string path;
    uint64_t known = 0;
    cache.processData();
    ASSERT_TRUE(cache.hasDataUtf8Impl(id, data, inMemory, onDisk, path, known, true));
    const Bytes bytes(size, static_cast<uint8_t>(id));
    cache.addToCacheUtf8(id, kxtest::writeBytes(path, bytes), bytes, path);
}

struct Parsed {
    std::vector<std::string> lines;
    std::vector<uint64_t> recordEnds;
    std::vector<uint64_t> recordSizes;
};

Parsed readWithPython(const std::string& path) {
    Parsed parsed;
    std::istringstream out(kxtest::shellOutput(std::string(KX_PYTHON3) + " " + KX_CACHE_TEST_DIR +
                                               "/read_cache_index.py '" + path + "'"));
    std::string line;
    while (std::getline(out, line)) {
        parsed.lines.push_back(line);
        std::istringstream words(line);
        std::string kind, key;
        uint64_t size = 0, time = 0, folder = 0, end = 0;
        if (words >> kind && kind == "record" && words >> size >> time >> key >> folder >> end) {
            parsed.recordSizes.push_back(size);
            parsed.recordEnds.push_back(end);
        }
    }
    return parsed;
}

class CacheIndexTest : public ::testing::Test {
protected:
    std::string indexPath() const { return folder.path() + "/cache.dat"; }
    // Two projects: "beta" (bound first, 2 files), then "alpha" (3 files, one of them without key).
    void writeSample() {
        GeometricDataCache cache(folder.path(), 1 << 20, 1 << 20, true);
        ASSERT_TRUE(cache.setDMUInfosUtf8("beta", *kxtest::makeKeys(3, 0xB0)));
        download(cache, 1, 10);
        download(cache, 2, 20);
        std::vector<kx::kxByteArrayLowFootprint> ids = kxtest::makeKeys(4, 0xA0)->getSourceModelIds();
        ids[3] = kx::kxByteArrayLowFootprint(std::string(300, 'k'));  // too long: no key
        auto keys = std::make_shared<zq::SourceModelInfoCache>(std::move(ids));
        ASSERT_TRUE(cache.setDMUInfosUtf8("alpha", *keys));
        download(cache, 1, 30);
        download(cache, 2, 40);
        download(cache, 3, 50);
    }
    kxtest::TempFolder folder;
};

TEST_F(CacheIndexTest, LayoutReadByAStructReader) {
    const int64_t before = kx::kxSystemUtils::GetSecElapsedSinceEpoch();
    writeSample();
    const Parsed parsed = readWithPython(indexPath());
    ASSERT_GE(parsed.lines.size(), 9u);
    EXPECT_EQ("header SKWL 2", parsed.lines[0]);
    // Folders in binding order; records by folder, the keyless one first, then by key.
    EXPECT_EQ("folder 0 beta", parsed.lines[1]);
    EXPECT_EQ("folder 1 alpha", parsed.lines[2]);
    const char* expected[] = {"record 10 T b00100 0", "record 20 T b00200 0", "record 50 T - 1",
                              "record 30 T a00100 1", "record 40 T a00200 1"};
    for (size_t i = 0; i < 5; ++i) {
        std::istringstream words(parsed.lines[3 + i]);
        std::string kind, key;
        uint64_t size = 0, time = 0, folderIndex = 0;
        words >> kind >> size >> time >> key >> folderIndex;
        std::ostringstream shape;
        shape << kind << " " << size << " T " << key << " " << folderIndex;
        EXPECT_EQ(expected[i], shape.str());
        EXPECT_GE(static_cast<int64_t>(time), before);
        EXPECT_LE(static_cast<int64_t>(time), kx::kxSystemUtils::GetSecElapsedSinceEpoch());
    }
    EXPECT_EQ(0u, parsed.lines[8].rfind("end ", 0)) << parsed.lines[8];
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(indexPath() + ".tmp"));
    // Loaded back: the sizes count, the files are bound again.
    GeometricDataCache reloaded(folder.path(), 1 << 20, 1 << 20, true);
    EXPECT_EQ(150u, reloaded.getCurrentDiskSize());
    EXPECT_FALSE(reloaded.debugEnsureValidity());  // loaded records belong to no binding yet
    ASSERT_TRUE(reloaded.setDMUInfosUtf8("beta", *kxtest::makeKeys(3, 0xB0)));
    uint64_t memoryCount = 0, memoryBytes = 0, diskCount = 0, diskBytes = 0;
    reloaded.getCacheSourceModelStatistics(memoryCount, memoryBytes, diskCount, diskBytes);
    EXPECT_EQ(2u, diskCount);
    EXPECT_EQ(30u, diskBytes);
    EXPECT_TRUE(reloaded.debugEnsureValidity());
}

TEST_F(CacheIndexTest, UnusedFoldersAreLeftOutAndAnEmptyIndexHasOnlyItsCounts) {
    {
        GeometricDataCache cache(folder.path(), 1 << 20, 1 << 20, true);
        ASSERT_TRUE(cache.setDMUInfosUtf8("empty", *kxtest::makeKeys(3)));
    }
    const Parsed parsed = readWithPython(indexPath());
    ASSERT_EQ(2u, parsed.lines.size());
    EXPECT_EQ("header SKWL 2", parsed.lines[0]);
    EXPECT_EQ("end 16 16", parsed.lines[1]);
}

// Every truncation of a good file loads exactly the records that end within it.
TEST_F(CacheIndexTest, TruncatedFilesLoadOnlyWholeRecords) {
    writeSample();
    const Bytes good = kxtest::readBytes(indexPath());
    const Parsed parsed = readWithPython(indexPath());
    ASSERT_EQ(5u, parsed.recordEnds.size());
    kxtest::LogCapture log;
    for (size_t length = 0; length < good.size(); ++length) {
        ASSERT_TRUE(kxtest::writeBytes(indexPath(), Bytes(good.begin(), good.begin() + length)));
        GeometricDataCache cache(folder.path(), 1 << 20, 1 << 20, false);
        EXPECT_FALSE(cache.loadCache()) << length;
        uint64_t expected = 0;
        for (size_t i = 0; i < parsed.recordEnds.size(); ++i) {
            if (parsed.recordEnds[i] <= length) expected += parsed.recordSizes[i];
        }
        EXPECT_EQ(expected, cache.getCurrentDiskSize()) << length;
    }
}

void putU32(Bytes& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST_F(CacheIndexTest, DamagedCountsIndexesAndNamesAreRefused) {
    writeSample();
    const Bytes good = kxtest::readBytes(indexPath());
    const Parsed parsed = readWithPython(indexPath());
    ASSERT_EQ(5u, parsed.recordEnds.size());
    // Offsets: header 8, folder count 8..12, "beta" 12..20, "alpha" 20..29, record count 29..33.
    const size_t recordCount = 29;
    struct Case {
        const char* name;
        size_t offset;
        uint32_t value;
        uint64_t expectedSize;  // what loads before the damage
    };
    const Case cases[] = {
        {"huge folder count", 8, 0xFFFFFFFFu, 0},
        {"huge record count", recordCount, 0xFFFFFFFFu, 150},
        {"huge key length", recordCount + 4 + 12, 0x7FFFFFFFu, 0},
        {"folder index past the names", static_cast<size_t>(parsed.recordEnds[1] - 4), 2, 10},
        {"folder index with the top bit", static_cast<size_t>(parsed.recordEnds[0] - 4), 0x80000000u, 0},
        {"version 1", 4, 1, 0},
        {"version 3", 4, 3, 0},
    };
    kxtest::LogCapture log;
    for (const Case& c : cases) {
        Bytes damaged = good;
        putU32(damaged, c.offset, c.value);
        ASSERT_TRUE(kxtest::writeBytes(indexPath(), damaged));
        GeometricDataCache cache(folder.path(), 1 << 20, 1 << 20, false);
        EXPECT_FALSE(cache.loadCache()) << c.name;
        EXPECT_EQ(c.expectedSize, cache.getCurrentDiskSize()) << c.name;
    }
    // A folder name that would lead out of the repository.
    Bytes escaping = good;
    const std::string dots = "../x";
    std::copy(dots.begin(), dots.end(), escaping.begin() + 16);  // "beta" -> "../x"
    ASSERT_TRUE(kxtest::writeBytes(indexPath(), escaping));
    log.clear();
    GeometricDataCache cache(folder.path(), 1 << 20, 1 << 20, true);
    EXPECT_EQ(0u, cache.getCurrentDiskSize());
    ASSERT_FALSE(log.lines().empty());
    EXPECT_NE(std::string::npos, log.lines().back().find("Invalid folder name in " + indexPath()));
    // A missing file (a cold cache: no alarm), one that cannot be read, and a wrong magic.
    kx::kxDirUtils::RemoveFileUtf8(indexPath());
    log.clear();
    GeometricDataCache missing(folder.path(), 1 << 20, 1 << 20, true);
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ("INFO:Fail to open (for load) " + indexPath(), log.lines()[0]);
    ASSERT_TRUE(kx::kxDirUtils::MkpathUtf8(indexPath()));
    log.clear();
    {
        GeometricDataCache unreadable(folder.path(), 1 << 20, 1 << 20, true);
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ("CRITICAL:Fail to open (for load) " + indexPath(), log.lines()[0]);
    }
    ASSERT_TRUE(kx::kxDirUtils::ClearFolderUtf8(indexPath(), true, nullptr, nullptr));
    ASSERT_TRUE(kxtest::writeBytes(indexPath(), Bytes{'S', 'K', 'W', 'X', 2, 0, 0, 0}));
    log.clear();
    GeometricDataCache badMagic(folder.path(), 1 << 20, 1 << 20, true);
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ("CRITICAL:Invalid file header " + indexPath(), log.lines()[0]);
}

}  // namespace
