/*
 * Turns nested groups of weighted steps into one overall progress value from 0 to 1. mGroups is a
 * stack in which each group covers the stretch from start to start + share; a nested group gets
 * what is left of its parent's current step, and closing it moves that step on to where the group
 * ended. The setters change the top group and do nothing without one; update() then recomputes the
 * total.
 */
#include "kxSystem/kxProgressNotifier.h"

#include <algorithm>
#include <numeric>

namespace kx {

void kxProgressNotifierBase::beginStepGroupWeights(const std::vector<double>& weights, double maxProgress,
                                                   kxProgressNotifierGroupCloser* closer) {
    StepGroup group;
    if (mGroups.empty()) {
        group.start = mProgress;
        group.share = 1.0 - mProgress;
    } else {
        const StepGroup& parent = mGroups.back();
        const double stepShare = parent.share * parent.weights[static_cast<size_t>(parent.step)];
        const double done = parent.max > 0.0 ? std::min(parent.value / parent.max, 1.0) : 0.0;
        // With parent weights {0.25, 0.75} from 0 to 1, step 1 and value 2 of 4, stepShare is 0.75
        // and done 0.5, so the group starts at 0.625 with a share of 0.375.
        group.start = parent.stepStart + stepShare * done;
        group.share = stepShare * (1.0 - done);
    }
    double total = 0.0;
    for (double w : weights) total += std::max(w, 0.0);
    if (weights.empty() || total <= 0.0) {
        // A single step keeps weights non-empty, which the indexing by step relies on, and avoids
        // a division by zero.
        group.weights = {1.0};
    } else {
        for (double w : weights) group.weights.push_back(std::max(w, 0.0) / total);
    }
    group.stepStart = group.start;
    group.max = maxProgress;
    mGroups.push_back(std::move(group));
    if (closer != nullptr) {
        closer->attach(this);
    }
    update();
}

void kxProgressNotifierBase::endStepGroup() {
    if (mGroups.empty()) {
        return;
    }
    const StepGroup group = mGroups.back();
    mGroups.pop_back();
    const double end = group.start + group.share;
    if (mGroups.empty()) {
        // An outermost group got all that was left, so closing it leads to 1 even if steps were
        // skipped. Later groups then have a share of 0 until resetNotifier().
        mProgress = std::min(end, 1.0);
        onProgressChanged(mProgress);
        return;
    }
    // The enclosing step is counted as done up to where the group ended.
    StepGroup& parent = mGroups.back();
    const double stepShare = parent.share * parent.weights[static_cast<size_t>(parent.step)];
    if (stepShare > 0.0 && parent.max > 0.0) {
        // Converts the end back into the parent's own units: with end 1, stepStart 0.25, stepShare
        // 0.75 and max 4 the value becomes 4.
        parent.value = std::min(parent.max, parent.max * (end - parent.stepStart) / stepShare);
    }
    update();
}

void kxProgressNotifierBase::changeCurrentStep(int step) {
    if (mGroups.empty()) {
        return;
    }
    StepGroup& group = mGroups.back();
    step = std::clamp(step, 0, static_cast<int>(group.weights.size()) - 1);
    group.step = step;
    group.stepStart =
        group.start + group.share * std::accumulate(group.weights.begin(), group.weights.begin() + step, 0.0);
    // Only the value restarts; max carries over to the new step until it is set again.
    group.value = 0.0;
    update();
}

void kxProgressNotifierBase::setCurrentStepMaxProgress(double maxProgress) {
    if (!mGroups.empty()) {
        mGroups.back().max = maxProgress;
        update();
    }
}

void kxProgressNotifierBase::setCurrentStepProgress(double progress) {
    if (!mGroups.empty()) {
        mGroups.back().value = progress;
        update();
    }
}

void kxProgressNotifierBase::incrementCurrentStepProgress(double increment) {
    if (!mGroups.empty()) {
        mGroups.back().value += increment;
        update();
    }
}

std::pair<double, double> kxProgressNotifierBase::getCurrentStepProgress() const {
    if (mGroups.empty()) {
        return {0.0, 0.0};
    }
    return {mGroups.back().value, mGroups.back().max};
}

void kxProgressNotifierBase::resetNotifier() {
    mGroups.clear();
    mProgress = 0.0;
    setInternalCancelFlag(false);
}

// Needs an open group, since back() on an empty vector is undefined; the callers see to that.
void kxProgressNotifierBase::update() {
    const StepGroup& group = mGroups.back();
    const double stepShare = group.share * group.weights[static_cast<size_t>(group.step)];
    const double done = group.max > 0.0 ? std::clamp(group.value / group.max, 0.0, 1.0) : 0.0;
    const double progress = std::clamp(group.stepStart + stepShare * done, 0.0, 1.0);
    // Progress only moves forward.
    if (progress > mProgress) {
        mProgress = progress;
        onProgressChanged(mProgress);
    }
}

}  // namespace kx
