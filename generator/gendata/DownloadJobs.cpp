// The download run: one job per batch on the build's concurrent pool. Jobs take a per-job result
// from the back of the free list (or make one), fill it with their batch and put it back, so a
// result serves many batches and the list ends with as many results as jobs ran at once. A failed
// batch flags its result and cancels the run.

#include <mutex>

#include "base/kxLogObject.h"
#include "generator/gendata/GenerationBlobDataProcessor.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxLog.h"

namespace tq::server {

namespace {

using ResultList = std::list<std::unique_ptr<GenerationDataThreadProcessingResult>>;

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
    // One batch per take, so that a cancellation leaves the queued batches unrun.
    return kx::concurrent::Map(batches, DownloadJob(processor, lock, results), 1, context.getConcurrentPool(),
                               context.getProgressUpdater());
}

}  // namespace tq::server
