/*
 * Ends the process with a chosen exit code once its memory exceeds a limit. The constructor starts
 * one thread that samples about every 250 ms; the destructor sets mQuit under mMutex, wakes that
 * thread and joins it. With a limit of zero or less there is no thread.
 */
#include "kxSystem/kxMemoryWatchDog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxMemoryAndCpuWatcher.h"

namespace kx {

MemoryWatchDog::MemoryWatchDog(const std::string& name, int64_t limitMb, int exitCode)
    : mName(name), mLimitBytes(limitMb > 0 ? limitMb << 20 : 0), mExitCode(exitCode) {
    if (mLimitBytes > 0) mThread = std::thread([this] { run(); });
}

MemoryWatchDog::~MemoryWatchDog() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mQuit = true;
    }
    mWake.notify_all();
    if (mThread.joinable()) mThread.join();
}

void MemoryWatchDog::run() {
    std::unique_lock<std::mutex> lock(mMutex);
    while (!mQuit) {
        mWake.wait_for(lock, std::chrono::milliseconds(250));
        if (mQuit) break;
        MemoryAndCpuWatcher::Measure measure;
        if (!MemoryAndCpuWatcher::MeasureProcess(measure) || measure.ramCurrent <= mLimitBytes) continue;
        KX_LOG_CRITICAL(nullptr) << "Memory watchdog " << mName << ": resident memory "
                                 << (measure.ramCurrent >> 20) << " MiB above the limit of "
                                 << (mLimitBytes >> 20) << " MiB, ending the process";
        // _Exit runs no atexit handlers or static destructors, so buffered output is written out
        // by hand first.
        std::fflush(nullptr);
        std::_Exit(mExitCode);
    }
}

}  // namespace kx
