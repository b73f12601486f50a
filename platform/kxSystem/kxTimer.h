#pragma once
// Millisecond stopwatch on the monotonic time base of kx::kxSystemUtils::GetTimeBaseMs.

#include <cstdint>
#include <limits>

#include "kxSystem/kxSystemUtils.h"

namespace kx {

class kxTimer {
public:
    static constexpr int64_t kNotStarted = std::numeric_limits<int64_t>::min();

    kxTimer() = default;
    // A timer that starts at once when startNow is true.
    explicit kxTimer(bool startNow) {
        if (startNow) start();
    }

    void start() { mStartTime = kxSystemUtils::GetTimeBaseMs(); }
    // Starts again and answers the milliseconds elapsed before (the largest int64 if not started).
    int64_t restart() {
        const int64_t now = kxSystemUtils::GetTimeBaseMs();
        const int64_t elapsed = elapsedSince(now);
        mStartTime = now;
        return elapsed;
    }
    // Back to the not-started state.
    void reset() { mStartTime = kNotStarted; }
    bool isStarted() const { return mStartTime != kNotStarted; }
    // Milliseconds since start(); the largest int64 when the timer was never started.
    int64_t elapsedMs() const { return elapsedSince(kxSystemUtils::GetTimeBaseMs()); }
    int64_t getStartTime() const { return mStartTime; }

    // Start time in ms of the time base, kNotStarted when not started. Must stay the first field:
    // header code of other libraries reads it there.
    int64_t mStartTime = kNotStarted;

private:
    int64_t elapsedSince(int64_t now) const {
        int64_t elapsed = 0;
        if (mStartTime == kNotStarted || __builtin_sub_overflow(now, mStartTime, &elapsed)) {
            return std::numeric_limits<int64_t>::max();
        }
        return elapsed;
    }
};

}  // namespace kx
