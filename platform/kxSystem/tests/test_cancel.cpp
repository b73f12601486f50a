/*
 * Exercises the ways a cancel request reaches a poller: a plain bool flag, a target that is also
 * cancelled, and a source that is only asked. CountingSource stands at the far end and counts
 * questions, so the tests can prove both the answer and the order in which the parts are
 * consulted. The same order is then checked on a progress notifier with its own flag, a shared
 * flag and a parent. The last test follows progress through weighted and nested step groups.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/kxCancelInterface.h"
#include "kxSystem/kxProgressNotifier.h"

namespace {

// A source that counts how often it is asked.
class CountingSource : public kx::kxCancelInterface {
public:
    explicit CountingSource(bool answer) : mAnswer(answer) {}
    bool shouldCancel() const override {
        ++mAsked;
        return mAnswer;
    }
    void cancel() override { mAnswer = true; }
    // Mutable because shouldCancel() is const. Direct calls from a test count too, not only those
    // made through a proxy.
    mutable int mAsked = 0;
    bool mAnswer;
};

TEST(CancelProxyReadOnly, FlagThenSource) {
    EXPECT_FALSE(kx::kxCancelInterfaceProxyReadOnly().shouldCancel());

    bool flag = false;
    kx::kxCancelInterfaceProxyReadOnly onFlag(&flag);
    EXPECT_FALSE(onFlag.shouldCancel());
    flag = true;
    EXPECT_TRUE(onFlag.shouldCancel());

    CountingSource stop(true);
    flag = false;
    // With the flag lowered the question falls through to the source, hence exactly one ask. The
    // proxy reads the flag by address, so raising it later needs no new proxy.
    kx::kxCancelInterfaceProxyReadOnly both(&flag, &stop);
    EXPECT_TRUE(both.shouldCancel());
    EXPECT_EQ(stop.mAsked, 1);

    // A set flag answers without asking the source.
    flag = true;
    EXPECT_TRUE(both.shouldCancel());
    EXPECT_EQ(stop.mAsked, 1);

    kx::kxCancelInterfaceProxyReadOnly onSource(&stop);
    EXPECT_TRUE(onSource.shouldCancel());
}

TEST(CancelProxy, CancelReachesFlagAndTargetButNotSource) {
    kx::kxCancelInterfaceProxy scope;
    EXPECT_FALSE(scope.shouldCancel());
    scope.cancel();
    EXPECT_TRUE(scope.shouldCancel());

    CountingSource target(false);
    CountingSource source(false);
    kx::kxCancelInterfaceProxy proxy(&target, &source);
    EXPECT_FALSE(proxy.shouldCancel());
    EXPECT_EQ(target.mAsked, 1);
    EXPECT_EQ(source.mAsked, 1);
    proxy.cancel();
    // Only the target was cancelled by the proxy; the source still answers false, so a scope can
    // stop its own work without stopping whoever it listens to.
    EXPECT_TRUE(target.shouldCancel());
    EXPECT_FALSE(source.shouldCancel());

    // Order: own flag, then target, then source.
    kx::kxCancelInterfaceProxy ordered(&target, &source);
    // The direct query above raised this count, so it is cleared before the order is measured. The
    // target is already cancelled and must answer before the source is reached.
    source.mAsked = 0;
    EXPECT_TRUE(ordered.shouldCancel());
    EXPECT_EQ(source.mAsked, 0);
}

TEST(CancelProxy, CreatorSuppliedFlag) {
    bool creatorFlag = false;
    kx::kxCancelInterfaceProxy proxy;
    proxy.setFlag(&creatorFlag);
    EXPECT_FALSE(proxy.shouldCancel());
    creatorFlag = true;
    EXPECT_TRUE(proxy.shouldCancel());

    bool other = false;
    kx::kxCancelInterfaceProxy setter;
    setter.setFlag(&other);
    setter.cancel();
    EXPECT_TRUE(other);
}

TEST(CancelProxy, FlagSetFromAnotherThread) {
    kx::kxCancelInterfaceProxy proxy;
    std::atomic<bool> seen{false};
    std::thread poller([&] {
        while (!proxy.shouldCancel()) std::this_thread::yield();
        seen = true;
    });
    proxy.cancel();
    poller.join();
    EXPECT_TRUE(seen);
}

TEST(ProgressNotifierCancel, InternalSharedThenParent) {
    CountingSource parent(true);
    bool shared = false;
    kx::kxProgressNotifierBase notifier;
    // The notifier keeps the addresses, so both objects are declared before it and outlive it.
    notifier.setSharedCancelFlag(&shared);
    notifier.setParentCancelInterface(&parent);

    EXPECT_TRUE(notifier.shouldCancel());
    EXPECT_EQ(parent.mAsked, 1);

    shared = true;
    EXPECT_TRUE(notifier.shouldCancel());
    EXPECT_EQ(parent.mAsked, 1);

    // Lowering the shared flag leaves the notifier's own flag as the only one that can answer
    // before the parent.
    shared = false;
    notifier.cancel();
    EXPECT_TRUE(notifier.shouldCancel());
    EXPECT_EQ(parent.mAsked, 1);

    kx::kxProgressNotifierCancelSupportOnly quiet;
    EXPECT_FALSE(quiet.shouldCancel());
}

class RecordingNotifier : public kx::kxProgressNotifierBase {
public:
    std::vector<double> reported;

protected:
    void onProgressChanged(double progress) override { reported.push_back(progress); }
};

TEST(ProgressNotifier, WeightedStepsAndNestedGroups) {
    RecordingNotifier notifier;
    {
        kx::kxProgressNotifierGroupCloser closer;
        notifier.beginStepGroupWeights({1, 3}, 2.0, &closer);
        notifier.incrementCurrentStepProgress(1.0);
        // Weights 1 and 3 give the steps shares of 0.25 and 0.75. One of 2.0 units in the first
        // step is 0.5 * 0.25 = 0.125.
        EXPECT_DOUBLE_EQ(notifier.getProgress(), 0.125);
        EXPECT_EQ(notifier.getCurrentStepProgress(), std::make_pair(1.0, 2.0));
        notifier.changeCurrentStep(1);
        EXPECT_DOUBLE_EQ(notifier.getProgress(), 0.25);
        // A nested group of two equal steps inside the second step (share 0.75).
        kx::kxProgressNotifierInterface::beginStepGroup(notifier, 4.0);
        notifier.setCurrentStepProgress(2.0);
        // Half of the nested group is done: 0.25 + 0.75 * 2 / 4 = 0.625. Ending the group
        // completes the step that holds it, which gives 1.0.
        EXPECT_DOUBLE_EQ(notifier.getProgress(), 0.625);
        notifier.endStepGroup();
        EXPECT_DOUBLE_EQ(notifier.getProgress(), 1.0);
    }
    EXPECT_DOUBLE_EQ(notifier.getProgress(), 1.0);
    // Listeners must never see progress move backwards, also across step changes and group ends.
    for (size_t i = 1; i < notifier.reported.size(); ++i) {
        EXPECT_GE(notifier.reported[i], notifier.reported[i - 1]);
    }
    notifier.resetNotifier();
    EXPECT_DOUBLE_EQ(notifier.getProgress(), 0.0);
    EXPECT_EQ(notifier.getCurrentStepProgress(), std::make_pair(0.0, 0.0));
}

}  // namespace
