/*
 * Checks that a console progress view counts steps and can be cancelled through its flag or an
 * optional parent.
 */
#include <gtest/gtest.h>

#include "kxSystem/kxProgressNotifierConsoleView.h"

namespace {

TEST(ProgressNotifierConsoleView, CancelsThroughItsFlagAndOptionalParent) {
    bool flag = false;
    kx::kxProgressNotifierConsoleView alone(&flag, 50, nullptr);
    kx::kxProgressNotifierInterface::beginStepGroup(alone, 4);
    alone.incrementCurrentStepProgress(1);
    EXPECT_DOUBLE_EQ(alone.getProgress(), 0.25);
    EXPECT_FALSE(alone.shouldCancel());
    flag = true;
    EXPECT_TRUE(alone.shouldCancel());

    kx::kxCancelInterfaceProxy parent;
    // With no flag given, the parent is the only outside source that can cancel this view.
    kx::kxProgressNotifierConsoleView child(nullptr, 0, parent);
    EXPECT_FALSE(child.shouldCancel());
    parent.cancel();
    EXPECT_TRUE(child.shouldCancel());
}

}  // namespace
