#pragma once
// Polls a condition of a test until it holds or the time is up (for states other processes or
// threads reach: never a timing measurement).

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace kxtest {

// True once done() is true; polls every pollMs for at most timeoutMs, then asks one last time.
inline bool waitFor(const std::function<bool()>& done, int64_t timeoutMs, int64_t pollMs = 50) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return done();
}

}  // namespace kxtest
