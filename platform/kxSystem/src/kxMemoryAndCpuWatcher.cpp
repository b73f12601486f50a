#include "kxSystem/kxMemoryAndCpuWatcher.h"

#include <sys/resource.h>

#include <fstream>
#include <mutex>
#include <string>

#include "kxSystem/kxAsciiTableBuilder.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"

namespace kx {

struct MemoryAndCpuWatcher::State {
    std::mutex mutex;               // guards every field below
    bool watching = false;          // stamps are recorded
    int64_t samplePeriodMs = 250;   // time between two measures of the sampler
    bool keepMonitor = false;       // monitor samples are recorded
    int64_t monitorPeriodMs = 0;    // one monitor sample per period; 0: one per measure
    int64_t maxMonitorSamples = 0;  // 0: no limit
    int64_t startMs = 0;            // when watching started
    Fence span;                     // the open span (its label is empty)
    int64_t spanStartMs = 0;        // when the open span began
    double lastCpuSeconds = 0.0;    // CPU time at the previous measure
    int64_t lastMeasureMs = 0;      // time of the previous measure
    Sample monitor;                 // the open monitor sample
    bool monitorOpen = false;       // monitor holds at least one measure
    int64_t monitorStartMs = 0;     // when the open monitor sample began
    RamUsageData data;              // what was collected
};

class MemoryAndCpuWatcher::Sampler : public kxThread {
public:
    Sampler(MemoryAndCpuWatcher& owner, int64_t periodMs) : mOwner(owner), mPeriodMs(periodMs) {}
    ~Sampler() override { stop(); }

    void stop() {
        {
            kxMutexLocker lock(mMutex);
            mStop = true;
            mWake.wakeAll();
        }
        waitThread();
    }

protected:
    void run() override {
        kxMutexLocker lock(mMutex);
        while (!mStop) {
            mWake.wait(mMutex, mPeriodMs);
            if (mStop) break;
            Measure measure;
            if (MeasureProcess(measure)) {
                mOwner.record(measure, kxSystemUtils::GetMSecElapsedSinceEpoch(), nullptr);
            }
        }
    }

private:
    MemoryAndCpuWatcher& mOwner;
    const int64_t mPeriodMs;
    kxMutex mMutex;         // guards mStop
    kxWaitCondition mWake;  // stop requests
    bool mStop = false;     // the owner stops the sampler
};

MemoryAndCpuWatcher::MemoryAndCpuWatcher() : mState(std::make_unique<State>()) {}

MemoryAndCpuWatcher::~MemoryAndCpuWatcher() { stopWatching(); }

bool MemoryAndCpuWatcher::MeasureProcess(Measure& measure) {
    std::ifstream status("/proc/self/status");
    if (!status) {
        return false;
    }
    bool rss = false;
    std::string line;
    while (std::getline(status, line)) {
        // "VmRSS:    123456 kB"
        const bool isRss = line.rfind("VmRSS:", 0) == 0;
        const bool isPeak = line.rfind("VmHWM:", 0) == 0;
        if (!isRss && !isPeak) continue;
        const int64_t kb = std::strtoll(line.c_str() + 6, nullptr, 10);
        (isRss ? measure.ramCurrent : measure.ramPeak) = kb * 1024;
        rss = rss || isRss;
    }
    struct rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) == 0) {
        measure.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return rss;
}

bool MemoryAndCpuWatcher::startWatching(int64_t samplePeriodMs, int keepMonitor, int64_t monitorPeriodMs,
                                        int64_t maxMonitorSamples) {
    kxMutexLocker control(mControlMutex);
    if (mSampler) {
        return false;
    }
    Measure first;
    const bool measured = MeasureProcess(first);
    const int64_t now = kxSystemUtils::GetMSecElapsedSinceEpoch();
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        State& s = *mState;
        s.samplePeriodMs = samplePeriodMs < 1 ? 1 : samplePeriodMs;
        s.keepMonitor = keepMonitor != 0;
        s.monitorPeriodMs = monitorPeriodMs < 0 ? 0 : monitorPeriodMs;
        s.maxMonitorSamples = maxMonitorSamples < 0 ? 0 : maxMonitorSamples;
        s.startMs = now;
        s.span = Fence();
        s.spanStartMs = now;
        s.lastCpuSeconds = measured ? first.cpuSeconds : 0.0;
        s.lastMeasureMs = now;
        s.monitorOpen = false;
        s.data = RamUsageData();
        s.watching = true;
    }
    mSampler = std::make_unique<Sampler>(*this, mState->samplePeriodMs);
    if (!mSampler->startThread("kxWatcher")) {
        mSampler.reset();
        std::lock_guard<std::mutex> lock(mState->mutex);
        mState->watching = false;
        return false;
    }
    return true;
}

void MemoryAndCpuWatcher::stopWatching() {
    kxMutexLocker control(mControlMutex);
    if (!mSampler) {
        return;
    }
    mSampler->stop();
    mSampler.reset();
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->watching = false;
}

bool MemoryAndCpuWatcher::isWatching() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->watching;
}

void MemoryAndCpuWatcher::stampReference(const std::string& label) {
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        if (!mState->watching) {
            return;
        }
    }
    Measure measure;
    MeasureProcess(measure);
    record(measure, kxSystemUtils::GetMSecElapsedSinceEpoch(), &label);
}

void MemoryAndCpuWatcher::record(const Measure& measure, int64_t nowMs, const std::string* label) {
    std::lock_guard<std::mutex> lock(mState->mutex);
    State& s = *mState;
    if (!s.watching) {
        return;
    }
    s.span.ramStatistics.add64(measure.ramCurrent);
    s.span.ramPeakStatistics.add64(measure.ramPeak);
    bool hasCpu = false;
    double cpu = 0.0;
    if (nowMs > s.lastMeasureMs) {
        cpu =
            (measure.cpuSeconds - s.lastCpuSeconds) * 100000.0 / static_cast<double>(nowMs - s.lastMeasureMs);
        if (cpu < 0.0) cpu = 0.0;
        hasCpu = true;
        s.span.cpuStatistics.add(cpu);
        s.lastCpuSeconds = measure.cpuSeconds;
        s.lastMeasureMs = nowMs;
    }

    if (s.keepMonitor) {
        if (!s.monitorOpen) {
            s.monitor = Sample{nowMs, measure.ramCurrent, measure.ramCurrent, cpu};
            s.monitorOpen = true;
            s.monitorStartMs = nowMs;
        } else {
            if (measure.ramCurrent > s.monitor.ramPeak) s.monitor.ramPeak = measure.ramCurrent;
            if (hasCpu && cpu > s.monitor.cpuPeak) s.monitor.cpuPeak = cpu;
            s.monitor.ramCurrent = measure.ramCurrent;
        }
        if (nowMs - s.monitorStartMs >= s.monitorPeriodMs) {
            if (s.maxMonitorSamples == 0 ||
                static_cast<int64_t>(s.data.samples.size()) < s.maxMonitorSamples) {
                s.monitor.timeStampMs = nowMs;
                s.data.samples.push_back(s.monitor);
            }
            s.monitorOpen = false;
        }
    }

    if (label != nullptr) {
        Fence fence = std::move(s.span);
        fence.label = *label;
        fence.timeStampMs = nowMs;
        fence.currentRam = measure.ramCurrent;
        s.data.fences.push_back(std::move(fence));
        s.span = Fence();
        s.spanStartMs = nowMs;
    }
}

MemoryAndCpuWatcher::RamUsageData MemoryAndCpuWatcher::extractResult() {
    std::lock_guard<std::mutex> lock(mState->mutex);
    RamUsageData result = std::move(mState->data);
    mState->data = RamUsageData();
    return result;
}

std::string MemoryAndCpuWatcher::getUsageAsAsciiTable() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    const State& s = *mState;
    if (s.data.fences.empty()) {
        return std::string();
    }
    const auto bytes = [](double value) {
        return kxStringUtils::humanizeNumberGeneric<double>(value, 3, 1, true, true, false) + "B";
    };
    const auto percent = [](double value) {
        return kxStringUtils::humanizeNumberGeneric<double>(value, 3, 1, false, false, false) + "%";
    };
    AsciiTableBuilder table("Memory and CPU usage");
    table << "label"
          << "at"
          << "duration"
          << "RAM"
          << "RAM avg"
          << "RAM max"
          << "CPU avg"
          << "CPU max" << AsciiTableBuilder::EndOfRow;
    int64_t previous = s.startMs;
    for (const Fence& fence : s.data.fences) {
        const auto& ram = fence.ramStatistics;
        const auto& cpu = fence.cpuStatistics;
        const double ramAvg = ram.getCount() == 0 ? 0.0 : static_cast<double>(ram.getSum()) / ram.getCount();
        const double cpuAvg = cpu.getCount() == 0 ? 0.0 : cpu.getSum() / static_cast<double>(cpu.getCount());
        table << fence.label << kxStringUtils::humanizeDuration(fence.timeStampMs - s.startMs, 1, false)
              << kxStringUtils::humanizeDuration(fence.timeStampMs - previous, 1, false)
              << bytes(static_cast<double>(fence.currentRam)) << bytes(ramAvg)
              << bytes(ram.getCount() == 0 ? 0.0 : static_cast<double>(ram.getMax())) << percent(cpuAvg)
              << percent(cpu.getCount() == 0 ? 0.0 : cpu.getMax()) << AsciiTableBuilder::EndOfRow;
        previous = fence.timeStampMs;
    }
    return table.toString();
}

}  // namespace kx
