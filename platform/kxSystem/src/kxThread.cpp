#include "kxSystem/kxThread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <system_error>

#include "kxSystem/kxLogObject.h"

namespace kx {

bool kxWaitCondition::wait(kxMutex& mutex, int64_t timeoutMs) {
    // The caller holds mutex; the lock object only borrows it for the wait.
    std::unique_lock<std::mutex> lock(mutex.native(), std::adopt_lock);
    bool woken = true;
    if (timeoutMs >= kNoTimeLimit) {
        mCondition.wait(lock);
    } else {
        woken = mCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs)) ==
                std::cv_status::no_timeout;
    }
    lock.release();
    return woken;
}

kxThread::~kxThread() {
    if (mThread.joinable()) {
        mThread.join();
    }
}

bool kxThread::startThread(const char* name) {
    if (mThread.joinable()) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mStateMutex);
        mFinished = false;
    }
    try {
        mThread = std::thread(&kxThread::threadMain, this);
    } catch (const std::system_error&) {
        return false;
    }
    if (name != nullptr && *name != '\0') {
        const std::string shortName = std::string(name).substr(0, 15);
        ::pthread_setname_np(mThread.native_handle(), shortName.c_str());
    }
    return true;
}

bool kxThread::waitThread(int64_t timeoutMs) {
    if (!mThread.joinable()) {
        return true;
    }
    {
        std::unique_lock<std::mutex> lock(mStateMutex);
        if (timeoutMs >= kxWaitCondition::kNoTimeLimit) {
            mFinishedCondition.wait(lock, [this] { return mFinished; });
        } else if (!mFinishedCondition.wait_for(lock,
                                                std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                                                [this] { return mFinished; })) {
            return false;
        }
    }
    mThread.join();
    return true;
}

bool kxThread::isRunning() const {
    std::lock_guard<std::mutex> lock(mStateMutex);
    return mThread.joinable() && !mFinished;
}

void kxThread::threadMain() {
    try {
        run();
    } catch (const std::exception& e) {
        KX_LOG_CRITICAL(nullptr) << "Thread ended by an exception: " << e.what();
    } catch (...) {
        KX_LOG_CRITICAL(nullptr) << "Thread ended by an unknown exception";
    }
    std::lock_guard<std::mutex> lock(mStateMutex);
    mFinished = true;
    mFinishedCondition.notify_all();
}

const std::string& kxThread::CurrentThreadId() {
    // Computed once per thread: the kernel id never changes for a running thread.
    thread_local const std::string sId = std::to_string(static_cast<long>(::syscall(SYS_gettid)));
    return sId;
}

}  // namespace kx
