#include <gtest/gtest.h>

#include <cstdint>

#include "cli/docindex/DocIndexerCommand.h"

namespace {

// The watchdog limit is in megabytes: a fraction of the machine, far above any budget.
TEST(DocIndexerCommand, WatchdogLimitIsInMegabytes) {
    EXPECT_GT(tq::DocIndexerWatchdogLimitMb(), 100u);
    EXPECT_LT(tq::DocIndexerWatchdogLimitMb(), uint64_t(1) << 30);
}

}  // namespace
