#pragma once
// Background sampler of the process's memory and CPU use, with labelled fences.
//
// While watching, a thread measures the process every sample period: resident memory (current and
// the peak the kernel recorded) and CPU use since the previous measure (percent of one core, so up
// to 100 x cores). Every measure goes into the statistics of the current span; stampReference closes
// the span into a fence carrying its label. With the monitor on, one monitor sample per monitor
// period keeps the span's peaks (RAM peak, CPU peak) and the last current RAM.
//
// Threads: every operation may be called from any thread; stampReference is cheap and does nothing
// while the watcher is not running.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kxSystem/kxNumericStatistics.h"
#include "kxSystem/kxThread.h"

namespace kx {

class MemoryAndCpuWatcher {
public:
    struct Sample {
        int64_t timeStampMs = 0;  // ms since the epoch
        int64_t ramPeak = 0;      // bytes: highest resident memory over the monitor period
        int64_t ramCurrent = 0;   // bytes: resident memory at the sample
        double cpuPeak = 0.0;     // percent of one core: highest CPU use over the monitor period
    };

    struct Fence {
        std::string label;                                // the stamp's label
        int64_t timeStampMs = 0;                          // ms since the epoch, at the stamp
        int64_t currentRam = 0;                           // bytes resident at the stamp
        NumericStatistics<int64_t> ramStatistics{1};      // resident bytes measured over the span
        NumericStatistics<double> cpuStatistics{1};       // CPU percent measured over the span
        NumericStatistics<int64_t> ramPeakStatistics{1};  // the kernel's resident peak over the span
    };

    struct RamUsageData {
        std::vector<Sample> samples;  // monitor samples, in time order
        std::vector<Fence> fences;    // in stamp order
    };

    // What one measure of the process gives.
    struct Measure {
        int64_t ramCurrent = 0;   // bytes resident (VmRSS)
        int64_t ramPeak = 0;      // bytes, the kernel's resident peak (VmHWM)
        double cpuSeconds = 0.0;  // user + system CPU time of the process so far
    };

    MemoryAndCpuWatcher();
    MemoryAndCpuWatcher(const MemoryAndCpuWatcher&) = delete;
    MemoryAndCpuWatcher& operator=(const MemoryAndCpuWatcher&) = delete;
    ~MemoryAndCpuWatcher();

    // Starts the sampler. samplePeriodMs: time between measures (at least 1). keepMonitor: non-zero
    // records monitor samples, one per monitorPeriodMs (0: one per measure), at most
    // maxMonitorSamples of them (0: no limit). Clears what an earlier run collected. False when
    // already watching or when the thread cannot start.
    bool startWatching(int64_t samplePeriodMs, int keepMonitor, int64_t monitorPeriodMs,
                       int64_t maxMonitorSamples);
    // Stops the sampler and waits for it; the collected data stays until extractResult.
    void stopWatching();
    bool isWatching() const;

    // Measures now and closes the current span into a fence named label.
    void stampReference(const std::string& label);

    // Hands over everything collected so far and starts afresh (the watcher keeps running).
    RamUsageData extractResult();

    // The fences as a text table: label, time since the start, duration of the span, RAM at the
    // stamp, RAM avg / max and CPU avg / max over the span. "" when there is no fence.
    std::string getUsageAsAsciiTable() const;

    // One measure of the calling process; false when /proc cannot be read.
    static bool MeasureProcess(Measure& measure);

private:
    class Sampler;
    struct State;

    // Adds one measure to the current span (and the monitor); with label, closes the span.
    void record(const Measure& measure, int64_t nowMs, const std::string* label);

    std::unique_ptr<State> mState;      // collected data and settings, under its own mutex
    std::unique_ptr<Sampler> mSampler;  // the running sampler thread, or null
    kxMutex mControlMutex;              // serialises start and stop
};

}  // namespace kx
