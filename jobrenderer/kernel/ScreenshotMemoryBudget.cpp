#include "jobrenderer/kernel/ScreenshotMemoryBudget.h"

#include <algorithm>

#include "kxSystem/kxStringUtils.h"

namespace tq {
namespace solvers {

namespace {

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::string humanizeMiB(uint64_t mebibytes) {
    return kx::kxStringUtils::humanizeNumberGeneric<double>(double(mebibytes) * 1048576.0, 3, 1, true, true,
                                                            false);
}

}  // namespace

uint64_t estimateScreenshotMemoryMB(uint64_t instancesMB, uint64_t sceneMB, uint64_t loadingThreads) {
    const uint64_t threads = loadingThreads > UINT64_MAX / 16 ? UINT64_MAX : 16 * loadingThreads;
    return saturatingAdd(saturatingAdd(saturatingAdd(instancesMB, sceneMB), 176), threads);
}

uint64_t screenshotUsedMemoryMB(uint64_t usedBytes, uint64_t memoryCacheBytes) {
    return (usedBytes - std::min(usedBytes, memoryCacheBytes)) >> 20;
}

ScreenshotMemoryBudget computeScreenshotMemoryBudget(uint64_t maxMemoryMB, uint64_t usedMB,
                                                     uint64_t estimateMB) {
    constexpr uint64_t kFloor = 32;
    constexpr uint64_t kGraphicsCap = 512;
    ScreenshotMemoryBudget budget;
    const int64_t signedLimit = int64_t(std::min<uint64_t>(maxMemoryMB, INT64_MAX));
    const int64_t signedUsed = int64_t(std::min<uint64_t>(usedMB, INT64_MAX));
    budget.available = signedLimit - signedUsed > 256 ? uint64_t(signedLimit - signedUsed) : 256;
    budget.estimate = estimateMB;
    if (budget.available >= budget.estimate) {
        budget.rest = std::max<uint64_t>(budget.available - budget.estimate, kFloor);
        const double rest = double(budget.rest);
        budget.graphics = std::clamp<uint64_t>(uint64_t(0.55 * rest), kFloor, kGraphicsCap);
        budget.margin = std::max<uint64_t>(uint64_t(0.02 * rest), kFloor);
        budget.cache = budget.graphics + budget.margin < budget.rest
                           ? budget.rest - (budget.graphics + budget.margin)
                           : kFloor;
    } else {
        budget.graphics = kFloor;
        budget.cache = kFloor;
    }
    return budget;
}

std::string formatScreenshotMemoryBudget(const ScreenshotMemoryBudget& budget) {
    return "Taskwell solver estimated memory usage of the DMU to " + humanizeMiB(budget.estimate) +
           "B. Graphics memory is allotted " + humanizeMiB(budget.graphics) +
           "B and memory cache is allotted " + humanizeMiB(budget.cache) + "B";
}

}  // namespace solvers
}  // namespace tq
