/*
 * Draws stamps from one engine, first on the test's own thread, then on four threads at once. Each
 * thread fills its own vector, which is read only after the joins, so the engine is all they
 * share.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "kxSceneGraph/kxEngineInterface.h"

namespace {

TEST(kxEngineInterface, GenerateStampGivesDistinctIncreasingNonZeroStamps) {
    kx::kxEngineInterface engine;
    const kx::Stamp first = engine.generateStamp();
    EXPECT_NE(first, kx::Stamp(0));
    EXPECT_GT(engine.generateStamp(), first);

    // From several threads at once: every stamp handed out once.
    std::vector<std::vector<kx::Stamp>> perThread(4);
    std::vector<std::thread> threads;
    for (auto& stamps : perThread) {
        threads.emplace_back([&engine, &stamps] {
            for (int i = 0; i < 1000; ++i) stamps.push_back(engine.generateStamp());
        });
    }
    for (auto& t : threads) t.join();
    std::vector<kx::Stamp> all;
    for (const auto& stamps : perThread) {
        EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
        all.insert(all.end(), stamps.begin(), stamps.end());
    }
    std::sort(all.begin(), all.end());
    // Equal stamps are neighbours after the sort, so finding no adjacent pair proves all 4000
    // distinct.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.size(), 4000u);
    EXPECT_GT(all.front(), first);
}

}  // namespace
