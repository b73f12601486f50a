#include "jobrenderer/kernel/ScreenshotMemoryBudget.h"

#include <algorithm>
#include <string>

#include "kxSystem/kxStringUtils.h"

namespace tq {
namespace solvers {

namespace {

constexpr uint64_t kFloor = 32;
constexpr uint64_t kGraphicsCap = 512;
// What a shot of 1024 x 1024 tiles holds on the software renderer whatever the build: the render
// targets (87 MiB), the rasteriser's binned draws of a dense tile (72 MiB), the compiled programs
// (36 MiB) and the allocator's slack around them.
constexpr uint64_t kFixedGraphicsMB = 212;
// The final buffers' swap devices keep this much in memory.
constexpr uint64_t kSwapMemoryMB = 16;

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Graphics, margin and cache of a rest, the floors applied.
void splitRest(ScreenshotMemoryBudget& budget) {
    const double rest = double(budget.rest);
    budget.graphics = std::clamp<uint64_t>(uint64_t(0.55 * rest), kFloor, kGraphicsCap);
    budget.margin = std::max<uint64_t>(uint64_t(0.02 * rest), kFloor);
    budget.cache = budget.graphics + budget.margin < budget.rest
                       ? budget.rest - (budget.graphics + budget.margin)
                       : kFloor;
}

// Below it the floors give the graphics budget and the cache more than the rest; from it on they fit.
uint64_t leastRestMB() {
    static const uint64_t least = [] {
        uint64_t fits = 0;
        for (uint64_t rest = 4 * kFloor; rest > 0; --rest) {
            ScreenshotMemoryBudget budget;
            budget.rest = rest;
            splitRest(budget);
            if (budget.graphics + budget.cache > rest) break;
            fits = rest;
        }
        return fits;
    }();
    return least;
}

std::string humanizeMiB(uint64_t mebibytes) {
    return kx::kxStringUtils::humanizeNumberGeneric<double>(double(mebibytes) * 1048576.0, 3, 1, true, true,
                                                            false);
}

}  // namespace

uint64_t estimateScreenshotMemoryMB(const ScreenshotOverhead& overhead) {
    const uint64_t threads = overhead.loadingThreads == 0 ? 0
                             : overhead.perThreadMB > UINT64_MAX / overhead.loadingThreads
                                 ? UINT64_MAX
                                 : overhead.perThreadMB * overhead.loadingThreads;
    uint64_t total = saturatingAdd(overhead.instancesMB, overhead.sceneMB);
    total = saturatingAdd(total, kFixedGraphicsMB);
    total = saturatingAdd(total, overhead.finalBuffersMB);
    return saturatingAdd(total, threads);
}

uint64_t loadingThreadMemoryMB(uint64_t largestSourceModelGpuBytes) {
    const uint64_t bytes =
        largestSourceModelGpuBytes > UINT64_MAX / 4 ? UINT64_MAX : 4 * largestSourceModelGpuBytes;
    return std::clamp<uint64_t>((bytes >> 20) + ((bytes & 0xFFFFF) != 0 ? 1 : 0), 1, 16);
}

uint64_t screenshotFinalBuffersMB(uint32_t width, uint32_t height, bool withAlpha, bool withIds,
                                  bool withVectorizationData) {
    const uint64_t perPixel = (withAlpha ? 4u : 3u) + (withIds ? 3u : 0u) + (withVectorizationData ? 8u : 0u);
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * perPixel;  // at most 2^64 / 2^3
    return kSwapMemoryMB + (bytes >> 20) + ((bytes & 0xFFFFF) != 0 ? 1 : 0);
}

uint64_t leastScreenshotMemoryMB(uint64_t usedMB, uint64_t estimateMB) {
    return saturatingAdd(saturatingAdd(usedMB, estimateMB), leastRestMB());
}

std::string formatScreenshotMemoryRefusal(uint64_t maxMemoryMB, uint64_t usedMB, uint64_t estimateMB) {
    return "The job's memory limit ('maxmemorymb', " + std::to_string(maxMemoryMB) +
           " MB) cannot be kept: the screenshot needs at least " +
           std::to_string(leastScreenshotMemoryMB(usedMB, estimateMB)) + " MB (" + std::to_string(usedMB) +
           " MB in use, " + std::to_string(estimateMB) + " MB for the renderer and " +
           std::to_string(leastRestMB()) + " MB for the smallest geometry and cache budgets)";
}

uint64_t screenshotUsedMemoryMB(uint64_t usedBytes, uint64_t memoryCacheBytes) {
    return (usedBytes - std::min(usedBytes, memoryCacheBytes)) >> 20;
}

ScreenshotMemoryBudget computeScreenshotMemoryBudget(uint64_t maxMemoryMB, uint64_t usedMB,
                                                     uint64_t estimateMB) {
    ScreenshotMemoryBudget budget;
    const int64_t signedLimit = int64_t(std::min<uint64_t>(maxMemoryMB, INT64_MAX));
    const int64_t signedUsed = int64_t(std::min<uint64_t>(usedMB, INT64_MAX));
    budget.available = signedLimit - signedUsed > 256 ? uint64_t(signedLimit - signedUsed) : 256;
    budget.estimate = estimateMB;
    if (budget.available >= budget.estimate) {
        budget.rest = std::max<uint64_t>(budget.available - budget.estimate, kFloor);
        splitRest(budget);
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
