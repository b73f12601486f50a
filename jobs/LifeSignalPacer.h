#pragma once
// When the life-signal thread posts an update: more than 30 s after the last attempt in any case
// (a keep-alive repeating what was sent last), and more than 10 s after it when the message or the
// progress changed or the last attempt failed. The pacer holds the thread's local state and takes the
// time as an argument, so that its cadence can be driven by any clock.

#include <cstdint>
#include <string>

namespace tq {

class LifeSignalPacer {
public:
    static constexpr int64_t kKeepAliveMs = 30000;
    static constexpr int64_t kChangeDelayMs = 10000;
    static constexpr int64_t kWaitMs = 5000;

    LifeSignalPacer(int64_t nowMs, bool force) : mLastPostMs(nowMs), mForce(force) {}

    // One decision with the current message and progress: true to post mMessage/mProgress now.
    bool decide(int64_t nowMs, const std::string& message, uint32_t progress);
    // After a post attempt: failed marks the next change-driven decision as forced.
    void posted(int64_t nowMs, bool failed);

    const std::string& lastMessage() const { return mMessage; }
    uint32_t lastProgress() const { return mProgress; }

private:
    int64_t mLastPostMs;     // time of the last attempt (or of the start)
    std::string mMessage;    // last message sent
    uint32_t mProgress = 0;  // last progress sent
    bool mForce;             // post at the next change-driven decision
};

}  // namespace tq
