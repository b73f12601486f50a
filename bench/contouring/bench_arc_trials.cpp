// Second-segment arc trials as the polyline joining runs them on a mesh's edges: a one-segment
// circle-mode system grown by an edge that shares its end, then fitCircle; the edge joins when the
// fit holds an arc of at least the joining's smallest angle. Times the full computation on every
// trial against the early refusal (FittingSystem::secondArcSegmentMakesNoArc) followed by the full
// computation where it decides nothing, rounds alternated, and checks that both give the same
// verdicts.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "FittingSystem.h"
#include "kxBenchTargets.h"

namespace {

using V = Wm4::Vector3<float>;

struct Trial {
    V a, b, p0, p1;  // f = (a, b); g's first segment (p0, p1) from the shared end
    bool atFront;
};

// Every pair of edges at each vertex of a jittered, folded triangle grid of the given cell size.
std::vector<Trial> meshTrials(int n, double cell, double far, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    std::vector<V> grid(size_t(n) * size_t(n));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const double x = i + jitter(rng), y = j + jitter(rng);
            const double z = 3.0 * std::sin(0.2 * x) * std::cos(0.15 * y) + 0.1 * jitter(rng);
            grid[size_t(i * n + j)] = V(float(far + x * cell), float(far * 0.5 + y * cell), float(z * cell));
        }
    }
    const int di[] = {1, 0, -1, 0, 1, -1}, dj[] = {0, 1, 0, -1, 1, -1};
    std::vector<Trial> trials;
    for (int i = 1; i + 1 < n; ++i) {
        for (int j = 1; j + 1 < n; ++j) {
            const V& c = grid[size_t(i * n + j)];
            for (int e = 0; e < 6; ++e) {
                for (int h = 0; h < 6; ++h) {
                    if (e == h) continue;
                    const V& pa = grid[size_t((i + di[e]) * n + j + dj[e])];
                    const V& pb = grid[size_t((i + di[h]) * n + j + dj[h])];
                    trials.push_back((e + h) % 2 == 0 ? Trial{c, pa, c, pb, true}
                                                      : Trial{pa, c, c, pb, false});
                }
            }
        }
    }
    return trials;
}

constexpr float kMinArcAngle = 0.3926991f;  // the polyline joining's smallest arc, π/8

bool fullTrial(const ctr::FittingSystem& fit, const Trial& t) {
    ctr::FittingSystem trial = fit;
    trial.addToSystem(t.p0, t.p1, t.atFront, true);
    float angle = 0.0f;
    return trial.fitCircle(&angle) && angle >= kMinArcAngle;
}

// Verdicts of every trial; early: refused trials skip the full computation.
size_t runTrials(const std::vector<Trial>& trials, bool early, std::vector<char>& verdicts,
                 size_t& decidedEarly) {
    size_t passed = 0;
    decidedEarly = 0;
    ctr::FittingSystem fit;
    for (size_t k = 0; k < trials.size(); ++k) {
        const Trial& t = trials[k];
        fit.reset();
        fit.addToSystem(t.a, t.b, false, true);
        bool ok;
        if (early && fit.secondArcSegmentMakesNoArc(t.p0, t.p1, kMinArcAngle)) {
            ok = false;
            ++decidedEarly;
        } else {
            ok = fullTrial(fit, t);
        }
        verdicts[k] = ok;
        passed += ok;
    }
    return passed;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds < 1) {
        std::fprintf(stderr, "Fail to run: rounds >= 1 expected\n");
        return 1;
    }
    std::mt19937_64 rng(1);
    std::vector<Trial> trials;
    for (const double cell : {0.01, 1.0, 100.0}) {
        for (const double far : {0.0, 1e3}) {
            const std::vector<Trial> part = meshTrials(300, cell, far, rng);
            trials.insert(trials.end(), part.begin(), part.end());
        }
    }
    std::vector<char> fullVerdicts(trials.size()), earlyVerdicts(trials.size());
    std::vector<double> fullTimes, earlyTimes;
    size_t decided = 0, unused = 0;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        runTrials(trials, false, fullVerdicts, unused);
        fullTimes.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        start = std::chrono::steady_clock::now();
        runTrials(trials, true, earlyVerdicts, decided);
        earlyTimes.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (earlyVerdicts != fullVerdicts) {
            std::fprintf(stderr, "Fail: the early refusal changed a verdict\n");
            return 1;
        }
    }
    std::sort(fullTimes.begin(), fullTimes.end());
    std::sort(earlyTimes.begin(), earlyTimes.end());
    const double full = fullTimes[fullTimes.size() / 2], early = earlyTimes[earlyTimes.size() / 2];
    std::printf(
        "arc trials: %zu, %.1f %% decided early; median of %d rounds: full %.1f ns, early %.1f ns a trial\n",
        trials.size(), 100.0 * double(decided) / double(trials.size()), rounds,
        full / double(trials.size()) * 1e9, early / double(trials.size()) * 1e9);
    kxbench::Targets targets;
    targets.atMost("arc trials: with early refusal / full", early / full, 0.9);
    return targets.exitCode();
}
