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
    uint64_t estimate = 0;   // see estimateScreenshotMemoryMB
    uint64_t rest = 0;       // available minus estimate, at least 32 (0 when the estimate is larger)
    uint64_t graphics = 0;   // 55 % of the rest, within [32, 512]
    uint64_t margin = 0;     // 2 % of the rest, at least 32
    uint64_t cache = 0;      // what remains, at least 32
};

// What a shot holds besides the loader's two budgets.
struct ScreenshotOverhead {
    uint64_t instancesMB = 0;  // the geometry manager's instance records
    uint64_t sceneMB = 0;      // the loader's tables of the visible set
    uint32_t renderWidth = 0;  // the largest tile as it is rendered (supersampled, with its border)
    uint32_t renderHeight = 0;
    uint64_t finalBytes = 0;  // see screenshotFinalBytes
    bool withVectorizationData = false;
    uint64_t buildGpuBytes = 0;   // the build's geometry on the GPU in the shot's formats
    uint64_t loadingThreads = 0;  // each holds one source model while it fetches and converts it
    uint64_t perThreadMB = 24;    // see loadingThreadMemoryMB
};

// The larger of the shot's two phases, with the instances and the scene, in MiB rounded up,
// saturating. While the tiles are drawn: 80 MiB, then per pixel of the largest rendered tile 126
// bytes (render targets, the rasteriser's binned draws), 21 more with vectorisation data and up to 52
// more for a build that streams (its geometry past 32 MiB, the smallest graphics budget: dense
// tiles), 15 % of the final images, the final buffers' swap share (the final images up to 16 MiB)
// and every loading thread past the first. Once the tiles are done, the final images themselves beside 20
// MiB, 42 bytes per tile pixel (63 more with vectorisation data) and the swap share.
uint64_t estimateScreenshotMemoryMB(const ScreenshotOverhead& overhead);

// What one loading thread holds at most: the download, the decoded meshes and the converted buffers
// of the build's largest source model, eight times its GPU bytes, within [1, 24] MiB.
uint64_t loadingThreadMemoryMB(uint64_t largestSourceModelGpuBytes);

// The final images handed out: colour 3 bytes a pixel (4 with alpha), ids 3, vectorisation data and
// depth 4 each.
uint64_t screenshotFinalBytes(uint32_t width, uint32_t height, bool withAlpha, bool withIds,
                              bool withVectorizationData);

// What the loader's geometry and memory cache can hold of a build whose geometry takes
// buildGpuBytes on the GPU: the geometry and at most twice as much of its downloaded data, in MiB
// rounded up, saturating.
uint64_t screenshotLoaderShareMB(uint64_t buildGpuBytes);

// The smallest limit that holds what is used, the estimate and what the loader may then hold: its
// graphics budget and cache as computeScreenshotMemoryBudget gives them for that limit, at most
// loaderShareMB. Where the estimate and the least rest (69 MiB: below it the floors give the
// graphics budget and the cache more than the rest) pass 256 MiB that is the least rest; below, the
// budget's floor of 256 MiB of available memory gives budgets larger than what the limit leaves, and
// the least makes room for them. Saturating.
uint64_t leastScreenshotMemoryMB(uint64_t usedMB, uint64_t estimateMB, uint64_t loaderShareMB);

// Whether a limit keeps the shot: from the least on, and within the drift below it of what a process
// holds before its shot (a few MiB between two runs of one job), so that the least a refusal names
// renders when it is given back; the estimate's margin covers the drift.
constexpr uint64_t kScreenshotUsedDriftMB = 8;
bool keepsScreenshotMemoryLimit(uint64_t maxMemoryMB, uint64_t leastMB);

// "The job's memory limit ('maxmemorymb', 300 MB) cannot be kept: the screenshot needs at least 512 MB
// (...)" (the CRITICAL line of a refused limit).
std::string formatScreenshotMemoryRefusal(uint64_t maxMemoryMB, uint64_t usedMB, uint64_t estimateMB,
                                          uint64_t loaderShareMB);

// The MiB a shot's budget counts as used: the process's resident bytes less those the retriever's
// memory cache holds, which the budget sizes anew (counted as used, each shot would shrink the cache
// by its own size and fetch again what the last shot read).
uint64_t screenshotUsedMemoryMB(uint64_t usedBytes, uint64_t memoryCacheBytes);

// Gives the heap's free pages back to the system (glibc's malloc_trim; nothing elsewhere): before what
// is used is counted, so that memory the shot would reuse is not counted as used, and between the
// tiles and the final images, so that these do not come on top of what the tiles freed.
void releaseFreeHeapMemory();

// maxMemoryMB and usedMB compare as signed values: a process above its limit gets 256.
ScreenshotMemoryBudget computeScreenshotMemoryBudget(uint64_t maxMemoryMB, uint64_t usedMB,
                                                     uint64_t estimateMB);

// "Taskwell solver estimated memory usage of the DMU to 800MiB. Graphics memory is ..." (the INFO line).
std::string formatScreenshotMemoryBudget(const ScreenshotMemoryBudget& budget);

}  // namespace solvers
}  // namespace tq
