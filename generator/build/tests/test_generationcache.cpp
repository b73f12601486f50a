#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "generator/context/GenerationCache.h"
#include "kxSystem/kxLog.h"

namespace {

using tq::server::instancegraph::GenerationCache;
using Map = kx::kxVariant::kxVariantMapImpl;

class MemoryLines : public kx::kxLog::Handler {
public:
    void write(const kx::kxLog::LogEntry& entry, bool) override {
        if (entry.mCategory == "memoryinfo") lines.push_back(entry.mMessage);
    }
    std::vector<std::string> lines;
};

constexpr int64_t kQuiet = 1000000;

const std::vector<std::string> kReleaseOrder = {"GeometryInstanceInfo",
                                                "SourceModelId",
                                                "SourceModelInfo",
                                                "InstanceTreeNode",
                                                "MaterialBuildId",
                                                "MdDocId",
                                                "DocInfo",
                                                "GeneratedDocument",
                                                "AnnotationIndexDataDocContent"};

class GenerationCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (kx::kxLog::msInstance == nullptr) kx::kxLog::createInstance(false);
        kx::kxLog::msInstance->setEchoToConsole(false);
        lines = std::make_shared<MemoryLines>();
        kx::kxLog::msInstance->installHandler(lines);
    }
    void TearDown() override {
        kx::kxLog::msInstance->removeHandler(lines.get());
        kx::kxLog::msInstance->setMinimumLevel(kx::kxLogInfo);
    }
    std::shared_ptr<MemoryLines> lines;
};

TEST_F(GenerationCacheTest, BothWavesReportEveryPoolInOrder) {
    kx::kxLog::msInstance->setMinimumLevel(kx::kxLogDebug);
    kx::MemoryAndCpuWatcher watcher;
    ASSERT_TRUE(watcher.startWatching(kQuiet, 0, 0, 0));
    Map statistics;
    {
        GenerationCache cache(watcher, statistics);
        EXPECT_EQ(cache.generatedDocumentsByKind.size(), 9u);
        EXPECT_EQ(cache.retrievedDocumentsByKind.size(), 9u);
        ASSERT_NE(cache.dump, nullptr);
        cache.sourceModels.push_back(cache.sourceModelPool.newElement());
        cache.geometryInstancePool.allocate(3);
        cache.docInfoPool.newElement();
        cache.instanceTreeRoot = cache.instanceTreePool.newElement();
        cache.materials.push_back({{1, 2, 3}, 1});
        // No tag and restriction group context: nothing to delete there.
    }
    std::vector<std::string> stamps;
    for (const auto& fence : watcher.extractResult().fences) stamps.push_back(fence.label);
    EXPECT_EQ(stamps, (std::vector<std::string>{"GenerationCache : releasing memory after post processing",
                                                "GenerationCache : release memory after post processing done",
                                                "GenerationCache : releasing memory",
                                                "GenerationCache : memory released"}));

    ASSERT_EQ(lines->lines.size(), 1u);
    const std::string& table = lines->lines[0];
    EXPECT_EQ(table.rfind("\n", 0), 0u);
    size_t previous = 0;
    for (const std::string& label : kReleaseOrder) {
        const size_t at = table.find("| " + label + " ");
        ASSERT_NE(at, std::string::npos) << label << "\n" << table;
        EXPECT_GT(at, previous) << label;
        previous = at;
    }
    const Map& pools = *statistics.at("paged memory pool").toMap();
    EXPECT_EQ(pools.size(), kReleaseOrder.size());
    EXPECT_EQ(pools.at("GeometryInstanceInfo").toMap()->at("used memory (B)"),
              kx::kxVariant(int64_t(3 * 140)));
    EXPECT_EQ(pools.at("MdDocId").toMap()->at("page count"), kx::kxVariant(int64_t(0)));
}

TEST_F(GenerationCacheTest, FirstWaveOnceAndNoTableWithoutDebug) {
    kx::MemoryAndCpuWatcher watcher;  // not watching: stamps are ignored
    Map statistics;
    {
        GenerationCache cache(watcher, statistics);
        cache.instanceTreeRoot = cache.instanceTreePool.newElement();
        cache.releaseMemoryAfterPostProcessing();
        EXPECT_TRUE(cache.isReleasedAfterPostProcessing());
        EXPECT_EQ(cache.instanceTreeRoot, nullptr);
        EXPECT_TRUE(cache.sourceModels.empty());
        EXPECT_EQ(cache.getMemoryTable().getRowCount(), 2u + 5u);
    }
    EXPECT_TRUE(lines->lines.empty());
    // The destructor did not release the first wave again.
    EXPECT_EQ(statistics.at("paged memory pool").toMap()->size(), kReleaseOrder.size());
    EXPECT_EQ(statistics.at("paged memory pool")
                  .toMap()
                  ->at("InstanceTreeNode")
                  .toMap()
                  ->at("pages")
                  .toList()
                  ->size(),
              1u);
}

}  // namespace
