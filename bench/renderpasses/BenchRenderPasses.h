#pragma once
// What the modes of benchRenderPasses share: the GL renderer on the headless context, the options,
// and the timing helpers. A mode returns 0 when its run succeeded and met its target, kExitFailed when
// it failed, kExitMissed when it missed its target.

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "kxBenchTargets.h"
#include "kxSceneGraph/kxEngineInterface.h"

namespace kxbench {

struct Options {
    int rounds = 7;       // each round times every variant once, alternating their order
    double limit = 1.05;  // largest accepted ratio of a mode against its bare reference
    // Largest accepted time of the deferred passes after the fill (light visibility, BRDF, edge
    // highlight, ambient occlusion) against the fill: four screen-space passes over its pixels.
    double deferredLimit = 4.0;
};

class IdleEngine : public kx::kxEngineInterface {};

// Processor seconds of the whole process (the rasteriser's threads included): steadier than the
// wall clock on a shared machine.
inline double ProcessSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

// One call of frame up to its glFinish: wall seconds, and processor seconds in cpu.
inline double TimeFrame(const std::function<void()>& frame, double* cpu = nullptr) {
    const double cpuStart = ProcessSeconds();
    const auto start = std::chrono::steady_clock::now();
    frame();
    glFinish();
    if (cpu != nullptr) *cpu = ProcessSeconds() - cpuStart;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

// Medians of rounds of a against b, the first one of each round alternating.
struct Medians {
    double wallA = 0, wallB = 0, cpuA = 0, cpuB = 0;
};
inline Medians Alternate(int rounds, const std::function<void()>& a, const std::function<void()>& b) {
    std::vector<double> wallA, wallB, cpuA, cpuB;
    double cpu = 0.0;
    auto timeA = [&]() {
        wallA.push_back(TimeFrame(a, &cpu));
        cpuA.push_back(cpu);
    };
    auto timeB = [&]() {
        wallB.push_back(TimeFrame(b, &cpu));
        cpuB.push_back(cpu);
    };
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            timeA();
            timeB();
        } else {
            timeB();
            timeA();
        }
    }
    return Medians{Median(wallA), Median(wallB), Median(cpuA), Median(cpuB)};
}

// The modes, one file each (bench_<mode>.cpp), listed in kModes of bench_renderpasses.cpp. A mode
// times its variant against its bare reference with Alternate.
// Missed when the processor-time ratio passes options.limit.
int RunInstanced(const Options& options);
// The deferred chain at 1024 x 1024 with 16 point lights: time per pass against the G-buffer fill;
// missed when the passes after the fill take more than options.deferredLimit fills.
int RunDeferred(const Options& options);

}  // namespace kxbench
