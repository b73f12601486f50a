#include "kxSystem/kxConcurrentPool.h"

#include <chrono>
#include <system_error>

#include "kxSystem/kxSystemUtils.h"

namespace kx {

namespace {

// The pool whose run the calling thread belongs to: set for a pool's own threads and while a caller
// runs a pool's jobs inline.
thread_local const ConcurrentPool* tCurrentPool = nullptr;

void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// How long an idle thread watches for the next run, and a caller for the end of its run, before
// sleeping.
constexpr std::chrono::microseconds kWatch(200);

// Asks done() in a loop until it is true or kWatch has passed; the loop yields the core now and
// then, which a thread of the run may be waiting for.
template <class Done>
void watch(const Done& done) {
    const auto end = std::chrono::steady_clock::now() + kWatch;
    for (unsigned i = 1; !done(); ++i) {
        pause();
        if (i % 64 == 0) {
            if (std::chrono::steady_clock::now() >= end) return;
            std::this_thread::yield();
        }
    }
}

class CurrentPoolScope {
public:
    explicit CurrentPoolScope(const ConcurrentPool* pool) : mPrevious(tCurrentPool) { tCurrentPool = pool; }
    CurrentPoolScope(const CurrentPoolScope&) = delete;
    CurrentPoolScope& operator=(const CurrentPoolScope&) = delete;
    ~CurrentPoolScope() { tCurrentPool = mPrevious; }

private:
    const ConcurrentPool* mPrevious;
};

}  // namespace

namespace concurrentImpl {

void lockBriefly(kxMutex& mutex) {
    for (int i = 1; i <= 8192; ++i) {
        if (mutex.tryLock()) return;
        pause();
        if (i % 256 == 0) std::this_thread::yield();
    }
    mutex.lock();
}

}  // namespace concurrentImpl

ConcurrentPool::ConcurrentPool(int threadCount) : mThreadCount(threadCount < 1 ? 1 : threadCount) {
    if (mThreadCount == 1) {
        return;
    }
    // Threads that watch on a machine with fewer cores would take them from the threads at work.
    mWatch = unsigned(mThreadCount) <= std::thread::hardware_concurrency();
    mSlots.assign(static_cast<size_t>(mThreadCount), nullptr);
    mThreads.reserve(mSlots.size());
    try {
        for (size_t i = 0; i < mSlots.size(); ++i) {
            mThreads.emplace_back(&ConcurrentPool::threadMain, this, i);
        }
    } catch (const std::system_error&) {
    }
    if (mThreads.size() == mSlots.size()) {
        return;
    }
    // Fewer threads than asked: work with those the system gave; one or none means runs on the caller.
    {
        kxMutexLocker lock(mMutex);
        if (mThreads.size() <= 1) {
            mStop = true;
            mStartCondition.wakeAll();
        } else {
            mSlots.resize(mThreads.size());
        }
    }
    if (mStop) {
        for (std::thread& thread : mThreads) thread.join();
        mThreads.clear();
        mSlots.clear();
        mStop = false;
    }
    mThreadCount = mThreads.empty() ? 1 : static_cast<int>(mThreads.size());
}

ConcurrentPool::~ConcurrentPool() {
    {
        kxMutexLocker lock(mMutex);
        mStop = true;
        mStartCondition.wakeAll();
    }
    for (std::thread& thread : mThreads) {
        thread.join();
    }
}

bool ConcurrentPool::isCallingThreadInRun() const { return tCurrentPool == this; }

void ConcurrentPool::threadMain(size_t slot) {
    CurrentPoolScope scope(this);
    mMutex.lock();
    for (;;) {
        if (mWatch && !mStop && mSlots[slot] == nullptr) {
            const uint64_t seen = mRuns.load(std::memory_order_relaxed);
            mMutex.unlock();
            watch([&] { return mRuns.load(std::memory_order_acquire) != seen; });
            concurrentImpl::lockBriefly(mMutex);
        }
        while (!mStop && mSlots[slot] == nullptr) {
            mStartCondition.wait(mMutex);
        }
        SolverBase* solver = mSlots[slot];
        if (solver == nullptr) {
            break;
        }
        solver->processJobs(mMutex, mJobCondition);
        mSlots[slot] = nullptr;
        if (--mWorking == 0) {
            mCompletionCondition.wakeAll();
        }
    }
    mMutex.unlock();
}

void ConcurrentPool::runSolvers(const std::vector<SolverBase*>& solvers, bool inlineRun,
                                ProgressNotifierProxy* proxy) {
    if (inlineRun) {
        // A job of this pool starting a run on it: its own lock and condition, on this thread.
        kxMutex mutex;
        kxWaitCondition condition;
        mutex.lock();
        solvers.front()->processJobs(mutex, condition);
        mutex.unlock();
        return;
    }

    mMutex.lock();
    while (mBusy) {
        mCompletionCondition.wait(mMutex, 100);
    }
    mBusy = true;
    if (mThreads.empty()) {
        CurrentPoolScope scope(this);
        solvers.front()->processJobs(mMutex, mJobCondition);
    } else {
        for (size_t i = 0; i < mSlots.size(); ++i) {
            mSlots[i] = solvers[i];
        }
        mWorking = mSlots.size();
        mRuns.fetch_add(1, std::memory_order_release);
        mStartCondition.wakeAll();
        if (mWatch && proxy == nullptr) {
            mMutex.unlock();
            watch([this] { return mWorking.load(std::memory_order_acquire) == 0; });
            concurrentImpl::lockBriefly(mMutex);
        }
        while (mWorking > 0) {
            if (proxy != nullptr) {
                mCompletionCondition.wait(mMutex, 100);
                // The target's progress callbacks run without the pool's lock.
                mMutex.unlock();
                proxy->updateProxy();
                mMutex.lock();
            } else {
                mCompletionCondition.wait(mMutex);
            }
        }
    }
    mBusy = false;
    mCompletionCondition.wakeAll();
    mMutex.unlock();
}

ConcurrentPool::ProgressNotifierProxy::ProgressNotifierProxy(kxProgressNotifierInterface& target)
    : mTarget(target), mOwner(std::this_thread::get_id()) {}

void ConcurrentPool::ProgressNotifierProxy::beginStepGroupWeights(const std::vector<double>& weights,
                                                                  double maxProgress,
                                                                  kxProgressNotifierGroupCloser* closer) {
    if (onOwnerThread()) {
        updateProxy();
        mTarget.beginStepGroupWeights(weights, maxProgress, closer);
    }
}

void ConcurrentPool::ProgressNotifierProxy::endStepGroup() {
    if (onOwnerThread()) {
        updateProxy();
        mTarget.endStepGroup();
    }
}

void ConcurrentPool::ProgressNotifierProxy::changeCurrentStep(int step) {
    if (onOwnerThread()) {
        updateProxy();
        mTarget.changeCurrentStep(step);
    }
}

void ConcurrentPool::ProgressNotifierProxy::setCurrentStepMaxProgress(double maxProgress) {
    if (onOwnerThread()) {
        updateProxy();
        mTarget.setCurrentStepMaxProgress(maxProgress);
    }
}

void ConcurrentPool::ProgressNotifierProxy::setCurrentStepProgress(double progress) {
    if (onOwnerThread()) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mPendingIncrement = 0.0;
        }
        mTarget.setCurrentStepProgress(progress);
    }
}

void ConcurrentPool::ProgressNotifierProxy::incrementCurrentStepProgress(double increment) {
    std::lock_guard<std::mutex> lock(mMutex);
    mPendingIncrement += increment;
}

void ConcurrentPool::ProgressNotifierProxy::updateProxy() {
    double increment = 0.0;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        increment = mPendingIncrement;
        mPendingIncrement = 0.0;
    }
    if (increment != 0.0) {
        mTarget.incrementCurrentStepProgress(increment);
    }
}

namespace concurrent {

ConcurrentPool* GetConcurrentPool() {
    static ConcurrentPool sPool(kxSystemUtils::GetIdealThreadCount());
    return &sPool;
}

}  // namespace concurrent

}  // namespace kx
