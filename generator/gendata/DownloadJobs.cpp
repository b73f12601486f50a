// The download run: one job per batch on the build's concurrent pool. Jobs take a per-job result
// from the back of the free list (or make one), fill it with their batch and put it back, so a
// result serves many batches and the list ends with as many results as jobs ran at once. A failed
// batch flags its result and stops the run, without cancelling the build: a failure is not a
// cancellation.

#include <mutex>
#include <utility>
#include <vector>

#include "generator/gendata/GenerationBlobDataProcessor.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"

namespace tq::server {

namespace {

using ResultList = std::list<std::unique_ptr<GenerationDataThreadProcessingResult>>;

// The run's notifier: progress goes to the build's notifier, which is also asked whether to cancel;
// cancel() stops this run only.
class RunNotifier : public kx::kxProgressNotifierInterface {
public:
    explicit RunNotifier(kx::kxProgressNotifierInterface* build) : mBuild(build) {}

    bool shouldCancel() const override {
        return kx::impl::loadCancelFlag(&mStopped) || (mBuild != nullptr && mBuild->shouldCancel());
    }
    void cancel() override { kx::impl::storeCancelFlag(&mStopped, true); }

    void beginStepGroupWeights(const std::vector<double>& weights, double maxProgress,
                               kx::kxProgressNotifierGroupCloser* closer) override {
        if (mBuild != nullptr) mBuild->beginStepGroupWeights(weights, maxProgress, closer);
    }
    void endStepGroup() override {
        if (mBuild != nullptr) mBuild->endStepGroup();
    }
    void changeCurrentStep(int step) override {
        if (mBuild != nullptr) mBuild->changeCurrentStep(step);
    }
    void setCurrentStepMaxProgress(double maxProgress) override {
        if (mBuild != nullptr) mBuild->setCurrentStepMaxProgress(maxProgress);
    }
    void setCurrentStepProgress(double progress) override {
        if (mBuild != nullptr) mBuild->setCurrentStepProgress(progress);
    }
    void incrementCurrentStepProgress(double increment) override {
        if (mBuild != nullptr) mBuild->incrementCurrentStepProgress(increment);
    }
    std::pair<double, double> getCurrentStepProgress() const override {
        return mBuild != nullptr ? mBuild->getCurrentStepProgress() : std::pair<double, double>(0.0, 0.0);
    }

private:
    kx::kxProgressNotifierInterface* mBuild;  // may be null
    bool mStopped = false;                    // a batch failed
};

class DownloadJob {
public:
    DownloadJob(GenerationBlobDataProcessor& processor, std::mutex& lock, ResultList& freeResults)
        : mProcessor(&processor), mLock(&lock), mFreeResults(&freeResults) {}

    void operator()(const GenerationBlobDataProcessor::Batch& batch,
                    kx::kxProgressNotifierInterface& notifier) const {
        std::unique_ptr<GenerationDataThreadProcessingResult> result;
        {
            std::lock_guard<std::mutex> guard(*mLock);
            if (mFreeResults->empty()) {
                result = std::make_unique<GenerationDataThreadProcessingResult>();
            } else {
                result = std::move(mFreeResults->back());
                mFreeResults->pop_back();
            }
        }
        const bool done = mProcessor->downloadGenerationDataDistributed(batch, *result, notifier);
        result->failed = done ? 0 : 1;
        if (!done) {
            KX_LOG_CRITICAL(nullptr) << "Cancel generation due to error during generation data retrieval";
            notifier.cancel();
        }
        std::lock_guard<std::mutex> guard(*mLock);
        mFreeResults->push_back(std::move(result));
    }

private:
    GenerationBlobDataProcessor* mProcessor;
    std::mutex* mLock;         // guards *mFreeResults
    ResultList* mFreeResults;  // results no job holds
};

}  // namespace

bool runGenerationDataJobs(GenerationBlobDataProcessor& processor,
                           const std::vector<GenerationBlobDataProcessor::Batch>& batches,
                           ResultList& results) {
    std::mutex lock;
    GenerationUtils& context = processor.getContext();
    // One batch per take, so that a stop leaves the queued batches unrun.
    RunNotifier notifier(context.getProgressUpdater());
    return kx::concurrent::Map(batches, DownloadJob(processor, lock, results), 1, context.getConcurrentPool(),
                               &notifier);
}

}  // namespace tq::server
