#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kxSystem/kxMemoryAndCpuWatcher.h"

namespace {

using kx::MemoryAndCpuWatcher;

// A long sample period keeps the sampler quiet: only the stamps measure.
constexpr int64_t kQuiet = 1000000;

TEST(MemoryAndCpuWatcher, StampsAreIgnoredWhileNotWatching) {
    MemoryAndCpuWatcher watcher;
    watcher.stampReference("before start");
    EXPECT_FALSE(watcher.isWatching());
    const auto result = watcher.extractResult();
    EXPECT_TRUE(result.fences.empty());
    EXPECT_TRUE(result.samples.empty());
    EXPECT_EQ(watcher.getUsageAsAsciiTable(), "");
}

TEST(MemoryAndCpuWatcher, FencesFollowTheStampsAndSeeTheMemory) {
    MemoryAndCpuWatcher watcher;
    ASSERT_TRUE(watcher.startWatching(kQuiet, 0, 0, 0));
    EXPECT_FALSE(watcher.startWatching(kQuiet, 0, 0, 0));
    watcher.stampReference("start");
    std::vector<char> block(64 << 20);
    std::memset(block.data(), 1, block.size());
    watcher.stampReference("64 MiB touched");
    watcher.stopWatching();
    watcher.stampReference("after stop");

    const std::string table = watcher.getUsageAsAsciiTable();
    EXPECT_NE(table.find("Memory and CPU usage"), std::string::npos);
    EXPECT_NE(table.find("64 MiB touched"), std::string::npos);

    const auto result = watcher.extractResult();
    ASSERT_EQ(result.fences.size(), 2u);
    EXPECT_EQ(result.fences[0].label, "start");
    EXPECT_EQ(result.fences[1].label, "64 MiB touched");
    EXPECT_LE(result.fences[0].timeStampMs, result.fences[1].timeStampMs);
    EXPECT_GT(result.fences[0].currentRam, 0);
    EXPECT_GE(result.fences[1].currentRam, result.fences[0].currentRam + (48 << 20));
    for (const auto& fence : result.fences) {
        EXPECT_EQ(fence.ramStatistics.getCount(), 1u);
        EXPECT_GE(fence.ramPeakStatistics.getMax(), fence.currentRam);
    }
    EXPECT_TRUE(result.samples.empty());  // monitor off
    EXPECT_TRUE(watcher.extractResult().fences.empty());
    EXPECT_GT(block[12345], 0);
}

TEST(MemoryAndCpuWatcher, MonitorKeepsAtMostTheGivenSampleCount) {
    MemoryAndCpuWatcher watcher;
    ASSERT_TRUE(watcher.startWatching(kQuiet, 1, 0, 3));
    for (int i = 0; i < 5; ++i) watcher.stampReference("s" + std::to_string(i));
    const auto result = watcher.extractResult();
    EXPECT_EQ(result.fences.size(), 5u);
    ASSERT_EQ(result.samples.size(), 3u);
    for (const auto& sample : result.samples) {
        EXPECT_GT(sample.ramCurrent, 0);
        EXPECT_GE(sample.ramPeak, sample.ramCurrent);
    }
    // A new start forgets the earlier run.
    watcher.stopWatching();
    ASSERT_TRUE(watcher.startWatching(kQuiet, 0, 0, 0));
    EXPECT_TRUE(watcher.extractResult().fences.empty());
}

TEST(MemoryAndCpuWatcher, ConcurrentStampsWhileSampling) {
    MemoryAndCpuWatcher watcher;
    ASSERT_TRUE(watcher.startWatching(1, 1, 0, 0));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&watcher, t] {
            for (int i = 0; i < 25; ++i) watcher.stampReference("t" + std::to_string(t));
        });
    }
    for (auto& thread : threads) thread.join();
    watcher.stopWatching();
    EXPECT_EQ(watcher.extractResult().fences.size(), 100u);
}

}  // namespace
