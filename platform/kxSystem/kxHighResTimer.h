#pragma once
// Nanosecond stopwatch on std::chrono::steady_clock (kxTimer is the millisecond one).

#include <chrono>
#include <cstdint>

namespace kx {

class kxHighResTimer {
public:
    kxHighResTimer() = default;
    explicit kxHighResTimer(bool startNow) {
        if (startNow) start();
    }

    void start() {
        mStart = std::chrono::steady_clock::now();
        mStarted = true;
    }
    void reset() { mStarted = false; }
    bool isStarted() const { return mStarted; }
    // Time since start(); 0 when never started.
    int64_t elapsedNs() const {
        if (!mStarted) return 0;
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - mStart)
            .count();
    }
    double elapsedUs() const { return double(elapsedNs()) / 1e3; }
    double elapsedMs() const { return double(elapsedNs()) / 1e6; }
    // Starts again and answers the nanoseconds elapsed before (0 when not started).
    int64_t restart() {
        const auto now = std::chrono::steady_clock::now();
        const int64_t elapsed =
            mStarted ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - mStart).count() : 0;
        mStart = now;
        mStarted = true;
        return elapsed;
    }

private:
    std::chrono::steady_clock::time_point mStart;
    bool mStarted = false;  // start() or restart() called since construction or reset()
};

}  // namespace kx
