#include "jobrenderer/kernel/ScreenshotMemoryBudget.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <string>

#include "kxSystem/kxStringUtils.h"

namespace tq {
namespace solvers {

namespace {

constexpr uint64_t kFloor = 32;
constexpr uint64_t kGraphicsCap = 512;
constexpr uint64_t kMiB = 1048576;
// The final buffers' swap devices keep this much in memory (ScreenshotTileContext's budget).
constexpr uint64_t kSwapMemoryBytes = 16 * kMiB;
// The shot's two phases on the software renderer, as measured by bench/jobrenderer's
// benchStreamedScreenshot (its table of the renderer's share against this estimate) on the fixture
// build and generated builds of 0.5 to 16 M triangles, 64 x 48 to 4000 x 3000 at supersampling 1
// and 2: while the tiles are drawn, a base (the variants of the programs the draws compile, the
// occlusion tests' draws) and, per pixel of the largest rendered tile, its render targets and the
// rasteriser's binned draws, more with the vectorisation targets, more again where a build's tiles
// are dense, and a share of the final images (the more tiles, the more the read-back and the swap
// devices keep between them); once they are done, what stays beside the final images.
constexpr uint64_t kDrawBaseBytes = 80 * kMiB;
constexpr double kDrawFinalShare = 0.15;
constexpr double kDrawBytesPerPixel = 126.0;
constexpr double kDrawVectorizationBytesPerPixel = 21.0;
constexpr double kDrawDenseBytesPerPixel = 52.0;
constexpr uint64_t kFinalBaseBytes = 20 * kMiB;
constexpr double kFinalBytesPerPixel = 42.0;
constexpr double kFinalVectorizationBytesPerPixel = 63.0;

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

uint64_t ceilMiB(uint64_t bytes) { return (bytes >> 20) + ((bytes & (kMiB - 1)) != 0 ? 1 : 0); }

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

// What the loader holds at the least limit beside the estimate: the least x (the limit less what is
// used) whose budgets, as computeScreenshotMemoryBudget gives them (its available memory floored at
// 256 MiB), let the loader's geometry and cache, at most loaderShareMB, fit in x beside the estimate.
// Below 256 MiB the floor gives budgets past what the limit leaves, so the least is not always the
// least rest.
uint64_t leastLoaderMB(uint64_t estimateMB, uint64_t loaderShareMB) {
    // From a rest of 256 MiB past the least on, the budgets fit whatever the floor.
    const uint64_t last = saturatingAdd(estimateMB, 256 + leastRestMB());
    for (uint64_t x = estimateMB; x < last; ++x) {
        const ScreenshotMemoryBudget budget = computeScreenshotMemoryBudget(x, 0, estimateMB);
        const uint64_t loader = std::min(loaderShareMB, budget.graphics + budget.cache);
        if (budget.available >= estimateMB && saturatingAdd(estimateMB, loader) <= x) return x - estimateMB;
    }
    return last - estimateMB;
}

std::string humanizeMiB(uint64_t mebibytes) {
    return kx::kxStringUtils::humanizeNumberGeneric<double>(double(mebibytes) * 1048576.0, 3, 1, true, true,
                                                            false);
}

}  // namespace

uint64_t estimateScreenshotMemoryMB(const ScreenshotOverhead& overhead) {
    const double pixels = double(overhead.renderWidth) * double(overhead.renderHeight);
    const double dense = std::min(1.0, double(overhead.buildGpuBytes) / double(kFloor * kMiB));
    const double swap = double(std::min(overhead.finalBytes, kSwapMemoryBytes));
    const double threads = overhead.loadingThreads > 1
                               ? double(overhead.loadingThreads - 1) * double(overhead.perThreadMB) * kMiB
                               : 0.0;
    const double draw = double(kDrawBaseBytes) +
                        pixels * (kDrawBytesPerPixel +
                                  (overhead.withVectorizationData ? kDrawVectorizationBytesPerPixel : 0.0) +
                                  dense * kDrawDenseBytesPerPixel) +
                        kDrawFinalShare * double(overhead.finalBytes) + swap + threads;
    const double final =
        double(kFinalBaseBytes) +
        pixels * (kFinalBytesPerPixel +
                  (overhead.withVectorizationData ? kFinalVectorizationBytesPerPixel : 0.0)) +
        swap + double(overhead.finalBytes);
    const double bytes = std::max(draw, final);
    // Past 2^63 bytes the count saturates.
    const uint64_t shot = bytes >= 9.2e18 ? UINT64_MAX : ceilMiB(uint64_t(bytes));
    return saturatingAdd(saturatingAdd(overhead.instancesMB, overhead.sceneMB), shot);
}

uint64_t loadingThreadMemoryMB(uint64_t largestSourceModelGpuBytes) {
    const uint64_t bytes =
        largestSourceModelGpuBytes > UINT64_MAX / 8 ? UINT64_MAX : 8 * largestSourceModelGpuBytes;
    return std::clamp<uint64_t>(ceilMiB(bytes), 1, 24);
}

uint64_t screenshotFinalBytes(uint32_t width, uint32_t height, bool withAlpha, bool withIds,
                              bool withVectorizationData) {
    const uint64_t perPixel = (withAlpha ? 4u : 3u) + (withIds ? 3u : 0u) + (withVectorizationData ? 8u : 0u);
    return uint64_t(width) * uint64_t(height) * perPixel;  // at most 2^64 / 2^3
}

uint64_t screenshotLoaderShareMB(uint64_t buildGpuBytes) {
    return ceilMiB(buildGpuBytes > UINT64_MAX / 3 ? UINT64_MAX : 3 * buildGpuBytes);
}

uint64_t leastScreenshotMemoryMB(uint64_t usedMB, uint64_t estimateMB, uint64_t loaderShareMB) {
    return saturatingAdd(saturatingAdd(usedMB, estimateMB), leastLoaderMB(estimateMB, loaderShareMB));
}

bool keepsScreenshotMemoryLimit(uint64_t maxMemoryMB, uint64_t leastMB) {
    return saturatingAdd(maxMemoryMB, kScreenshotUsedDriftMB) >= leastMB;
}

std::string formatScreenshotMemoryRefusal(uint64_t maxMemoryMB, uint64_t usedMB, uint64_t estimateMB,
                                          uint64_t loaderShareMB) {
    const uint64_t loader = leastLoaderMB(estimateMB, loaderShareMB);
    const char* what = loader == leastRestMB()   ? "the smallest geometry and cache budgets)"
                       : loader == loaderShareMB ? "the build's geometry and its cache)"
                                                 : "the geometry and cache budgets)";
    return "The job's memory limit ('maxmemorymb', " + std::to_string(maxMemoryMB) +
           " MB) cannot be kept: the screenshot needs at least " +
           std::to_string(leastScreenshotMemoryMB(usedMB, estimateMB, loaderShareMB)) + " MB (" +
           std::to_string(usedMB) + " MB in use, " + std::to_string(estimateMB) +
           " MB for the renderer and " + std::to_string(loader) + " MB for " + what;
}

uint64_t screenshotUsedMemoryMB(uint64_t usedBytes, uint64_t memoryCacheBytes) {
    return (usedBytes - std::min(usedBytes, memoryCacheBytes)) >> 20;
}

void releaseFreeHeapMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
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
