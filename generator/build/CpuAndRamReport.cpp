#include "generator/build/CpuAndRamReport.h"

#include "kxSystem/kxSystemUtils.h"

namespace tq::server {

void addCpuAndRamStatistics(kx::kxVariant::kxVariantMapImpl& statistics, kx::MemoryAndCpuWatcher& watcher,
                            int16_t workerCount) {
    using Map = kx::kxVariant::kxVariantMapImpl;
    using List = kx::kxVariant::kxVariantListImpl;
    kx::MemoryAndCpuWatcher::RamUsageData usage = watcher.extractResult();

    statistics.editAsTypePath<int64_t>("CPU&RAM/allocated cpu core", static_cast<int64_t>(workerCount), '/');
    statistics.editAsTypePath<int64_t>("CPU&RAM/system RAM (B)",
                                       static_cast<int64_t>(kx::kxSystemUtils::GetRamQuantityInBytes()), '/');

    List& monitor = statistics.editAsTypePath<List>("CPU&RAM/monitor", List(), '/');
    monitor.reserve(monitor.size() + usage.samples.size());
    for (const kx::MemoryAndCpuWatcher::Sample& sample : usage.samples) {
        Map entry;
        entry["ts (ms)"] = kx::kxVariant(sample.timeStampMs);
        entry["RAM peak (B)"] = kx::kxVariant(sample.ramPeak);
        entry["RAM current (B)"] = kx::kxVariant(sample.ramCurrent);
        entry["CPU peak (%)"] = kx::kxVariant(sample.cpuPeak);
        monitor.emplace_back(std::move(entry));
    }

    List& fences = statistics.editAsTypePath<List>("CPU&RAM/fences", List(), '/');
    fences.reserve(fences.size() + usage.fences.size());
    for (kx::MemoryAndCpuWatcher::Fence& fence : usage.fences) {
        Map entry;
        entry["ts (ms)"] = kx::kxVariant(fence.timeStampMs);
        fence.cpuStatistics.toVariant(entry.editAsType<Map>("CPU (%)", Map()), 10);
        fence.ramStatistics.toVariant(entry.editAsType<Map>("RAM (B)", Map()), 10);
        entry["label"] = kx::kxVariant(fence.label);
        entry["current RAM (B)"] = kx::kxVariant(fence.currentRam);
        fences.emplace_back(std::move(entry));
    }
}

}  // namespace tq::server
