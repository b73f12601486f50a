#pragma once
// The control flow of a tiled screenshot, apart from what the tiles draw: tile order, the waits of
// the G-buffer steps with a no-progress limit, and the loop over the tile jobs with its progress
// groups, cancellation, texture-manager context, statistics and final buffers.
//
// The loop fails (false, the caller's images untouched) on cancellation, on a failed step or
// read-back, on a final buffer that cannot be fetched and when the tile error flag is set at the
// end; the texture-manager context it pushes is popped on every path. With trace logging on at its
// start it logs "Tile n finished in <ms> milliseconds" (category "screenshot") after each tile and,
// at the end, the "Statistics per tile" table.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "jobrenderer/kernel/ScreenshotBuffers.h"
#include "jobrenderer/kernel/ScreenshotTileStatistics.h"
#include "kxSystem/kxProgressNotifier.h"

namespace zq {
class ScreenshotStateBuffer;
struct zqScreenshotJob;
}  // namespace zq

namespace tq {
namespace solvers {

// Highest row first; columns ascending on even rows and descending on odd ones.
bool compareTileJobs(const zq::zqScreenshotJob& a, const zq::zqScreenshotJob& b);

// Progress weights of a tile's seven steps and its read-back.
const std::vector<double>& screenshotTileStepWeights();

// One waiting step: update() runs one engine update (false stops the wait as failed), done() says
// the step's work is complete, progressMark() changes whenever the loader or the rasteriser got on.
struct ScreenshotWaitProbe {
    std::function<bool()> update;
    std::function<bool()> done;
    std::function<uint64_t()> progressMark;
};

// Updates until done. False on cancellation, a failed update, or when the progress mark stays the
// same for noProgressLimitMs (CRITICAL "<stepName> made no progress for N ms, aborting").
bool waitForScreenshotStep(const std::string& stepName, const ScreenshotWaitProbe& probe,
                           const kx::kxCancelInterfaceReadOnly& cancel, int64_t noProgressLimitMs,
                           int64_t pauseMs = 1);

// What the loop drives: the tile context's jobs and buffers, the kernel's steps, the texture manager.
class ScreenshotTileSteps {
public:
    virtual ~ScreenshotTileSteps() = default;
    virtual size_t jobCount() const = 0;
    // The next tile job (the first on the first call), null after the last.
    virtual const zq::zqScreenshotJob* nextJob() = 0;
    virtual void prepareTile(const zq::zqScreenshotJob& job) = 0;
    virtual bool runScreenshotStep(int step, kx::kxProgressNotifierBase& progress) = 0;
    // After steps 1 and 4: ORs the tile context's states into tileStates.
    virtual void accumulateStates(zq::ScreenshotStateBuffer& tileStates) = 0;
    virtual bool readBackTile(zq::ScreenshotStateBuffer* finalIdState) = 0;
    virtual bool getFinalBuffer(kx::kxPointer<kx::kxImage>& image, ScreenshotBufferKind kind) = 0;
    virtual bool hasError() const = 0;
    virtual void pushTextureContext(int width, int height) = 0;
    virtual void setTextureContextSize(int width, int height) = 0;
    virtual void popTextureContext() = 0;
    // Asked only for the statistics table: the figures of the tile just read back (total false, its
    // states given) or of the whole screenshot (total true, the accumulated states). durationMs is
    // the loop's.
    virtual void statisticsFigures(ScreenshotTileFigures& figures, const zq::ScreenshotStateBuffer& states,
                                   bool total) {
        (void)figures;
        (void)states;
        (void)total;
    }
};

struct ScreenshotImages {
    kx::kxPointer<kx::kxImage>* color = nullptr;  // required
    kx::kxPointer<kx::kxImage>* id = nullptr;
    kx::kxPointer<kx::kxImage>* vectorization = nullptr;
    kx::kxPointer<kx::kxImage>* depth = nullptr;
};

// tileStates (may be null) is cleared per tile and receives its states; accumulatedStates (may be
// null) the OR over the tiles. With the statistics, buffers of the size of the larger given one
// stand in for those not given (of 1 entry without any).
bool runScreenshotTiles(ScreenshotTileSteps& steps, kx::kxProgressNotifierBase& progress,
                        zq::ScreenshotStateBuffer* tileStates, zq::ScreenshotStateBuffer* accumulatedStates,
                        const ScreenshotImages& images);

}  // namespace solvers
}  // namespace tq
