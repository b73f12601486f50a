#pragma once
// Memory budgets of one screenshot, in whole MiB: what the streaming loader may keep on the GPU
// (graphics) and in its memory cache, from the job's limit, what the process already uses and the
// estimate of the scene's own needs.

#include <cstdint>
#include <string>

namespace tq {
namespace solvers {

struct ScreenshotMemoryBudget {
    uint64_t available = 0;  // limit minus used, at least 256
    uint64_t estimate = 0;   // instances, scene, fixed overhead, loading threads
    uint64_t rest = 0;       // available minus estimate, at least 32 (0 when the estimate is larger)
    uint64_t graphics = 0;   // 55 % of the rest, within [32, 512]
    uint64_t margin = 0;     // 2 % of the rest, at least 32
    uint64_t cache = 0;      // what remains, at least 32
};

// instancesMB + sceneMB + 176 + 16 x loadingThreads, saturating.
uint64_t estimateScreenshotMemoryMB(uint64_t instancesMB, uint64_t sceneMB, uint64_t loadingThreads);

// The MiB a shot's budget counts as used: the process's resident bytes less those the retriever's
// memory cache holds, which the budget sizes anew (counted as used, each shot would shrink the cache
// by its own size and fetch again what the last shot read).
uint64_t screenshotUsedMemoryMB(uint64_t usedBytes, uint64_t memoryCacheBytes);

// maxMemoryMB and usedMB compare as signed values: a process above its limit gets 256.
ScreenshotMemoryBudget computeScreenshotMemoryBudget(uint64_t maxMemoryMB, uint64_t usedMB,
                                                     uint64_t estimateMB);

// "Taskwell solver estimated memory usage of the DMU to 800MiB. Graphics memory is ..." (the INFO line).
std::string formatScreenshotMemoryBudget(const ScreenshotMemoryBudget& budget);

}  // namespace solvers
}  // namespace tq
