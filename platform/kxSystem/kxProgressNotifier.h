#pragma once
// Progress notifiers: weighted step groups reporting a completion ratio, and the cancellation they
// carry (an internal flag, a shared flag of the owner, and the enclosing operation's interface).
//
// Progress model: a notifier holds a stack of step groups. A group splits the share of its enclosing
// step into weighted steps; the current step counts units up to its maximum. The overall progress
// (0..1) is reported to onProgressChanged. Not thread-safe except shouldCancel/cancel, which may be
// called from any thread.

#include <utility>
#include <vector>

#include "base/kxCancelInterface.h"

namespace kx {

class kxProgressNotifierGroupCloser;

class kxProgressNotifierInterface : public kxCancelInterface {
public:
    // Opens a group of steps with the given weights inside the current step; the group's first step
    // counts maxProgress units. A closer, when given, ends the group when it is destroyed.
    virtual void beginStepGroupWeights(const std::vector<double>& weights, double maxProgress,
                                       kxProgressNotifierGroupCloser* closer) = 0;
    virtual void endStepGroup() = 0;
    virtual void changeCurrentStep(int step) = 0;
    virtual void setCurrentStepMaxProgress(double maxProgress) = 0;
    virtual void setCurrentStepProgress(double progress) = 0;
    virtual void incrementCurrentStepProgress(double increment) = 0;
    // (units done, units) of the current step; (0, 0) outside any group, and from a notifier that
    // keeps no step progress of its own.
    virtual std::pair<double, double> getCurrentStepProgress() const { return {0.0, 0.0}; }

    // One step of weight 1 counting count units.
    static void beginStepGroup(kxProgressNotifierInterface& notifier, double count) {
        notifier.beginStepGroupWeights({1.0}, count, nullptr);
    }
};

class kxProgressNotifierBase : public kxProgressNotifierInterface {
public:
    kxProgressNotifierBase() = default;
    kxProgressNotifierBase(const kxProgressNotifierBase&) = delete;
    kxProgressNotifierBase& operator=(const kxProgressNotifierBase&) = delete;

    // Internal flag, then shared flag, then the parent: the first that says stop answers.
    bool shouldCancel() const override {
        if (impl::loadCancelFlag(&mInternalCancelFlag)) {
            return true;
        }
        if (impl::loadCancelFlag(mSharedCancelFlag)) {
            return true;
        }
        return mParent != nullptr && mParent->shouldCancel();
    }
    void cancel() override { setInternalCancelFlag(true); }
    virtual void setInternalCancelFlag(bool value) { impl::storeCancelFlag(&mInternalCancelFlag, value); }

    // flag must outlive the notifier; null restores the default (never set) flag.
    void setSharedCancelFlag(const bool* flag) { mSharedCancelFlag = flag != nullptr ? flag : &sNeverSet; }
    void setParentCancelInterface(const kxCancelInterfaceReadOnly* parent) { mParent = parent; }

    void beginStepGroupWeights(const std::vector<double>& weights, double maxProgress,
                               kxProgressNotifierGroupCloser* closer) override;
    void endStepGroup() override;
    void changeCurrentStep(int step) override;
    void setCurrentStepMaxProgress(double maxProgress) override;
    void setCurrentStepProgress(double progress) override;
    void incrementCurrentStepProgress(double increment) override;
    std::pair<double, double> getCurrentStepProgress() const override;

    // Overall completion in [0, 1].
    double getProgress() const { return mProgress; }
    // Clears the groups, the progress and the internal cancel flag.
    void resetNotifier();

protected:
    // Called whenever the overall progress changes.
    virtual void onProgressChanged(double /*progress*/) {}

private:
    struct StepGroup {
        std::vector<double> weights;  // normalised step weights
        double start = 0.0;           // overall progress where the group begins
        double share = 1.0;           // part of the overall progress the group covers
        int step = 0;                 // current step index
        double stepStart = 0.0;       // overall progress where the current step begins
        double max = 1.0;             // units of the current step
        double value = 0.0;           // units done in the current step
    };
    void update();

    static constexpr bool sNeverSet = false;
    bool mInternalCancelFlag = false;                    // set by cancel()
    const bool* mSharedCancelFlag = &sNeverSet;          // the owner's stop flag, never null
    const kxCancelInterfaceReadOnly* mParent = nullptr;  // the enclosing operation, may be null
    std::vector<StepGroup> mGroups;                      // open groups, innermost last
    double mProgress = 0.0;                              // last reported overall progress
};

// A notifier that carries cancellation only.
class kxProgressNotifierCancelSupportOnly : public kxProgressNotifierBase {};

// Ends the step group it was handed to when it goes out of scope.
class kxProgressNotifierGroupCloser {
public:
    kxProgressNotifierGroupCloser() = default;
    kxProgressNotifierGroupCloser(const kxProgressNotifierGroupCloser&) = delete;
    kxProgressNotifierGroupCloser& operator=(const kxProgressNotifierGroupCloser&) = delete;
    ~kxProgressNotifierGroupCloser() {
        if (mNotifier != nullptr) {
            mNotifier->endStepGroup();
        }
    }
    void attach(kxProgressNotifierInterface* notifier) { mNotifier = notifier; }

private:
    kxProgressNotifierInterface* mNotifier = nullptr;
};

}  // namespace kx
