#include <gtest/gtest.h>

#include <string>

#include "generator/build/CpuAndRamReport.h"
#include "kxSystem/kxSystemUtils.h"

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;

const kx::kxVariant* at(const Map& m, const char* path) { return m.findPath(path, '/'); }

TEST(CpuAndRamReport, NothingCollected) {
    kx::MemoryAndCpuWatcher watcher;
    Map statistics;
    tq::server::addCpuAndRamStatistics(statistics, watcher, 6);
    EXPECT_EQ(*at(statistics, "CPU&RAM/allocated cpu core"), kx::kxVariant(int64_t(6)));
    EXPECT_EQ(*at(statistics, "CPU&RAM/system RAM (B)"),
              kx::kxVariant(static_cast<int64_t>(kx::kxSystemUtils::GetRamQuantityInBytes())));
    EXPECT_TRUE(at(statistics, "CPU&RAM/monitor")->toList()->empty());
    EXPECT_TRUE(at(statistics, "CPU&RAM/fences")->toList()->empty());
}

TEST(CpuAndRamReport, SamplesAndFencesAreCopied) {
    kx::MemoryAndCpuWatcher watcher;
    ASSERT_TRUE(watcher.startWatching(1000000, 1, 0, 0));
    watcher.stampReference("first");
    watcher.stampReference("second");
    Map statistics;
    statistics["CPU&RAM"] = kx::kxVariant(Map());
    statistics["CPU&RAM"].editMap()->emplace("allocated cpu core", kx::kxVariant(int64_t(99)));
    statistics["CPU&RAM"].editMap()->emplace("monitor", kx::kxVariant("not a list"));
    tq::server::addCpuAndRamStatistics(statistics, watcher, 6);
    EXPECT_EQ(*at(statistics, "CPU&RAM/allocated cpu core"), kx::kxVariant(int64_t(99)));  // kept
    const auto& monitor = *at(statistics, "CPU&RAM/monitor")->toList();
    ASSERT_EQ(monitor.size(), 2u);
    for (const char* key : {"ts (ms)", "RAM peak (B)", "RAM current (B)", "CPU peak (%)"}) {
        EXPECT_EQ(monitor[0].toMap()->count(key), 1u) << key;
    }
    const auto& fences = *at(statistics, "CPU&RAM/fences")->toList();
    ASSERT_EQ(fences.size(), 2u);
    const Map& first = *fences[0].toMap();
    EXPECT_EQ(first.at("label"), kx::kxVariant("first"));
    EXPECT_GT(first.at("current RAM (B)").toInteger(), 0);
    EXPECT_EQ(first.at("RAM (B)").toMap()->at("entry_count"), kx::kxVariant(int64_t(1)));
    EXPECT_EQ(first.at("CPU (%)").toMap()->count("entry_count"), 1u);
    EXPECT_EQ(fences[1].toMap()->at("label"), kx::kxVariant("second"));

    // A second report appends to the lists.
    watcher.stampReference("third");
    tq::server::addCpuAndRamStatistics(statistics, watcher, 6);
    EXPECT_EQ(at(statistics, "CPU&RAM/fences")->toList()->size(), 3u);
}

}  // namespace
