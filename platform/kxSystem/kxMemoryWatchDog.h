#pragma once
// Guards a resident-memory limit while it lives: a thread measures the process every 250 ms and,
// once the resident memory passes the limit, logs a CRITICAL line naming the guard and ends the
// process at once with the exit code it was given. A limit of 0 guards nothing. Destroying the
// guard stops its thread.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace kx {

class MemoryWatchDog {
public:
    MemoryWatchDog(const std::string& name, int64_t limitMb, int exitCode);
    ~MemoryWatchDog();
    MemoryWatchDog(const MemoryWatchDog&) = delete;
    MemoryWatchDog& operator=(const MemoryWatchDog&) = delete;

private:
    void run();

    const std::string mName;        // named in the CRITICAL line
    const int64_t mLimitBytes;      // resident limit, 0: none
    const int mExitCode;            // the process ends with it
    std::mutex mMutex;              // guards mQuit
    std::condition_variable mWake;  // wakes the thread to quit
    bool mQuit = false;             // the guard is being destroyed
    std::thread mThread;            // last member: starts once the others are set
};

}  // namespace kx
