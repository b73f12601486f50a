#pragma once
// The wall time of one migration step, logged at INFO as "Step <name>: <seconds> s" by done (a step
// that fails logs only its failure).

#include <chrono>
#include <cstdio>
#include <string>

#include "kxSystem/kxLogObject.h"

namespace tq::migration {

class StepTimer {
public:
    explicit StepTimer(std::string name) : mName(std::move(name)), mStart(std::chrono::steady_clock::now()) {}
    void done() const {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count());
        KX_LOG_INFO("migration") << "Step " << mName << ": " << seconds << " s";
    }
    StepTimer(const StepTimer&) = delete;
    StepTimer& operator=(const StepTimer&) = delete;

private:
    std::string mName;
    std::chrono::steady_clock::time_point mStart;
};

}  // namespace tq::migration
