// Figures of a benchmark run against their targets: each check prints its figure, its target and
// whether it holds, and a missed target makes the program's exit code non-zero. Figures without a
// target are printed the same way and never fail the run. A run that failed exits kExitFailed, a
// run whose figures miss a target kExitMissed.
//
//     kxbench::Targets targets;
//     targets.atMost("hidden lines / peer", ratio, 1.0);
//     targets.report("stored bytes per triangle", bytes);
//     return targets.exitCode(failed ? kxbench::kExitFailed : 0);
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace kxbench {

// Exit codes of a benchmark program: a step failed or a result is wrong; the arguments are wrong;
// the run succeeded and a target is missed.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitMissed = 3;

// The median of values (the upper middle one of an even count); 0 for none.
inline double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

class Targets {
public:
    // The figure must not exceed limit.
    bool atMost(const std::string& name, double value, double limit) {
        return check(name, value, value <= limit, "at most", limit);
    }
    // The figure must reach limit.
    bool atLeast(const std::string& name, double value, double limit) {
        return check(name, value, value >= limit, "at least", limit);
    }
    // A figure without target.
    void report(const std::string& name, double value) {
        std::printf("figure  %-48s %10.3f\n", name.c_str(), value);
        std::fflush(stdout);
    }
    bool missed() const { return !misses_.empty(); }
    const std::vector<std::string>& misses() const { return misses_; }
    // 0 when every target held and failure is 0; failure (a run that failed) wins, else kExitMissed.
    int exitCode(int failure = 0) const {
        if (!misses_.empty()) {
            std::fprintf(stderr, "%zu target(s) missed:", misses_.size());
            for (const std::string& miss : misses_) std::fprintf(stderr, " %s;", miss.c_str());
            std::fprintf(stderr, "\n");
        }
        if (failure != 0) return failure;
        return misses_.empty() ? 0 : kExitMissed;
    }

private:
    bool check(const std::string& name, double value, bool holds, const char* relation, double limit) {
        std::printf("target  %-48s %10.3f (%s %.3f) %s\n", name.c_str(), value, relation, limit,
                    holds ? "met" : "MISSED");
        std::fflush(stdout);
        if (!holds) misses_.push_back(name);
        return holds;
    }

    std::vector<std::string> misses_;
};

}  // namespace kxbench
