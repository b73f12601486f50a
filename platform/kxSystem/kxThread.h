#pragma once
// Threads, mutexes and wait conditions of the base system layer (over the C++ standard library).
//
// kxMutex is a plain (non-recursive) mutex; kxWaitCondition waits on a kxMutex the caller holds.
// Time-outs are in milliseconds; 2147483647 ms or more means "no time limit".

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace kx {

class kxMutex {
public:
    kxMutex() = default;
    kxMutex(const kxMutex&) = delete;
    kxMutex& operator=(const kxMutex&) = delete;

    void lock() { mMutex.lock(); }
    void unlock() { mMutex.unlock(); }
    bool tryLock() { return mMutex.try_lock(); }
    // BasicLockable spelling, so std::lock_guard / std::unique_lock work on a kxMutex.
    bool try_lock() { return mMutex.try_lock(); }

    std::mutex& native() { return mMutex; }

private:
    std::mutex mMutex;
};

// Locks a kxMutex for the scope.
class kxMutexLocker {
public:
    explicit kxMutexLocker(kxMutex& mutex) : mMutex(mutex) { mMutex.lock(); }
    kxMutexLocker(const kxMutexLocker&) = delete;
    kxMutexLocker& operator=(const kxMutexLocker&) = delete;
    ~kxMutexLocker() { mMutex.unlock(); }

private:
    kxMutex& mMutex;
};

class kxWaitCondition {
public:
    static constexpr int64_t kNoTimeLimit = 2147483647;

    kxWaitCondition() = default;
    kxWaitCondition(const kxWaitCondition&) = delete;
    kxWaitCondition& operator=(const kxWaitCondition&) = delete;

    // Releases mutex (held by the caller), waits for a wake-up or the time-out, and locks it again.
    // True when woken, false on time-out. Spurious wake-ups are possible: callers re-check their
    // predicate.
    bool wait(kxMutex& mutex, int64_t timeoutMs = kNoTimeLimit);
    void wakeOne() { mCondition.notify_one(); }
    void wakeAll() { mCondition.notify_all(); }

private:
    std::condition_variable mCondition;
};

// A thread running the virtual run(). Derived classes call waitThread in their own destructor: run()
// must not outlive the members it uses. Start, wait and the destructor are called by the owner's
// thread only.
class kxThread {
public:
    kxThread() = default;
    kxThread(const kxThread&) = delete;
    kxThread& operator=(const kxThread&) = delete;
    // Joins a thread still running (a programmer error in the derived class, but never a crash).
    virtual ~kxThread();

    // Starts run() on a new thread, named name (first 15 bytes) when given. False when the thread is
    // already started and not yet waited for, or when the system refuses a new thread.
    bool startThread(const char* name = nullptr);
    // Waits up to timeoutMs for run() to return. True when the thread has ended (or was never
    // started); the thread is then joined and may be started again.
    bool waitThread(int64_t timeoutMs = kxWaitCondition::kNoTimeLimit);
    bool isRunning() const;

    // Text identifying the calling thread: its kernel thread id in decimal. The reference stays valid
    // for the lifetime of the calling thread and is only ever read by that thread.
    static const std::string& CurrentThreadId();

protected:
    // The thread's body. An exception leaving it is logged (CRITICAL) and ends the thread.
    virtual void run() = 0;

private:
    void threadMain();

    std::thread mThread;             // joinable from start until waited
    mutable std::mutex mStateMutex;  // guards mFinished
    std::condition_variable mFinishedCondition;
    bool mFinished = false;  // run() has returned
};

}  // namespace kx
