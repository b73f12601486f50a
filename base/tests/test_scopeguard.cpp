#include <gtest/gtest.h>

#include "base/kxScopeGuard.h"

namespace {

// Leaves the guarded scope by the path named: 0 falls off the end, 1 returns early, 2 dismisses.
int leave(int path, int& runs) {
    kx::kxScopeGuard count([&runs] { ++runs; });
    if (path == 1) return 1;
    if (path == 2) count.dismiss();
    return 0;
}

TEST(ScopeGuard, RunsOnceOnEveryExitUnlessDismissed) {
    const struct {
        int path;
        int runs;
    } cases[] = {{0, 1}, {1, 1}, {2, 0}};
    for (const auto& c : cases) {
        int runs = 0;
        leave(c.path, runs);
        EXPECT_EQ(runs, c.runs) << c.path;
    }
}

}  // namespace
