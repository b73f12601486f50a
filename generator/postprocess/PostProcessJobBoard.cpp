// The fetched source models of the running post-process jobs. Jobs hold tens of source models, so the
// last jobs of a run would leave most workers idle while a few finish alone; workers that are out of
// jobs take those jobs' remaining source models one at a time instead.

#include <algorithm>
#include <chrono>

#include "generator/postprocess/StaticLowDef.h"

namespace tq::server {

void PostProcessJobBoard::enter() {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mEntered;
    ++mFetching;
}

void PostProcessJobBoard::post(const std::shared_ptr<PostedJob>& job) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        --mFetching;
        if (job && job->next < job->pieces.size()) mJobs.push_back(job);
    }
    mChanged.notify_all();
}

bool PostProcessJobBoard::takeOwn(const std::shared_ptr<PostedJob>& job, Piece& piece) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (job->next < job->pieces.size()) {
        piece = job->pieces[job->next++];
        return true;
    }
    mJobs.erase(std::remove(mJobs.begin(), mJobs.end(), job), mJobs.end());
    return false;
}

bool PostProcessJobBoard::allEntered() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntered >= mJobCount;
}

std::shared_ptr<PostProcessJobBoard::PostedJob> PostProcessJobBoard::takeAny(
    Piece& piece, const kx::kxCancelInterface& cancel) {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        if (cancel.shouldCancel()) return nullptr;
        std::shared_ptr<PostedJob>* best = nullptr;
        for (std::shared_ptr<PostedJob>& job : mJobs) {
            const size_t left = job->pieces.size() - job->next;
            if (left > 0 && (best == nullptr || left > (*best)->pieces.size() - (*best)->next)) best = &job;
        }
        if (best != nullptr) {
            piece = (*best)->pieces[(*best)->next++];
            return *best;
        }
        if (mFetching == 0) return nullptr;
        // A cancellation does not notify: look again now and then.
        mChanged.wait_for(lock, std::chrono::milliseconds(20));
    }
}

std::vector<char> PostProcessJobBoard::takeBuffer() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mBuffers.empty()) return {};
    std::vector<char> buffer = std::move(mBuffers.back());
    mBuffers.pop_back();
    return buffer;
}

void PostProcessJobBoard::release(std::shared_ptr<PostedJob>& job) {
    std::lock_guard<std::mutex> lock(mMutex);
    job.reset();
}

void PostProcessJobBoard::giveBack(const std::shared_ptr<PostedJob>& job) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Once every job has started none would be taken again: the storage goes with the job.
    if (job.use_count() == 1 && mEntered < mJobCount) mBuffers.push_back(std::move(job->data.buffer));
}

}  // namespace tq::server
