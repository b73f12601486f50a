#pragma once
// Memory budgets of one screenshot, in whole MiB: what the streaming loader may keep on the GPU
// (graphics) and in its memory cache, from the job's limit, what the process already uses and the
// estimate of what the shot holds besides them; and the least limit a shot keeps, below which the
// kernel refuses it.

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

// What a shot holds besides the loader's two budgets, in MiB.
struct ScreenshotOverhead {
    uint64_t instancesMB = 0;     // the geometry manager's instance records
    uint64_t sceneMB = 0;         // the loader's tables of the visible set
    uint64_t loadingThreads = 0;  // each holds one source model while it fetches and converts it
    uint64_t perThreadMB = 16;    // see loadingThreadMemoryMB
    uint64_t finalBuffersMB = 0;  // see screenshotFinalBuffersMB
};

// The tile's render targets, the rasteriser's draw memory and the programs (fixed), the final
// buffers and the loading threads: instancesMB + sceneMB + 212 + finalBuffersMB + perThreadMB x
// loadingThreads, saturating.
uint64_t estimateScreenshotMemoryMB(const ScreenshotOverhead& overhead);

// What one loading thread holds at most: the download, the decoded meshes and the converted buffers
// of the build's largest source model, four times its GPU bytes, within [1, 16] MiB.
uint64_t loadingThreadMemoryMB(uint64_t largestSourceModelGpuBytes);

// The final images handed out (colour 3 bytes a pixel, 4 with alpha; ids 3; vectorisation data and
// depth 4 each) and the 16 MiB the swap devices keep in memory while the tiles are written, rounded up.
uint64_t screenshotFinalBuffersMB(uint32_t width, uint32_t height, bool withAlpha, bool withIds,
                                  bool withVectorizationData);

// The smallest limit whose budgets fit beside what is used and the estimate: usedMB + estimateMB +
// the least rest for which the graphics budget and the cache, as computeScreenshotMemoryBudget
// gives them, are not more than the rest (69 MiB). Saturating.
uint64_t leastScreenshotMemoryMB(uint64_t usedMB, uint64_t estimateMB);

// "The job's memory limit ('maxmemorymb', 300 MB) cannot be kept: the screenshot needs at least 512 MB
// (...)" (the CRITICAL line of a refused limit).
std::string formatScreenshotMemoryRefusal(uint64_t maxMemoryMB, uint64_t usedMB, uint64_t estimateMB);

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
