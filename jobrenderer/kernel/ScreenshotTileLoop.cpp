/*
 * Walks the tile jobs of a screenshot in order and then fetches the finished images.
 * runScreenshotTiles opens a progress group with one unit per tile, pushes the texture context and
 * calls runTile for each job, which prepares the tile, runs steps 0 to 6 and reads the result
 * back. Instance states flow from the steps into tileStates, which is cleared per tile, and from
 * there into accumulatedStates. waitForScreenshotStep stands apart from that loop: it is the
 * polling wait a step can use while work is pending.
 */
#include "jobrenderer/kernel/ScreenshotTileLoop.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxSystemUtils.h"
#include "streaming/passes/zqScreenshotFrustumSplitter.h"
#include "streaming/passes/zqScreenshotStateBuffer.h"

namespace tq {
namespace solvers {

// Neighbours in this order touch each other. For 3 rows of 3 columns it gives row 2 with columns
// 0, 1, 2, then row 1 with 2, 1, 0, then row 0 with 0, 1, 2. Two jobs at the same place compare
// false both ways, as a sort requires.
bool compareTileJobs(const zq::zqScreenshotJob& a, const zq::zqScreenshotJob& b) {
    if (a.row != b.row) {
        return a.row > b.row;
    }
    return a.row % 2 == 0 ? a.column < b.column : a.column > b.column;
}

// The index is the number runTile passes to changeCurrentStep: 0 to 6 for the steps and 7 for the
// read-back. A step added there needs an entry here.
const std::vector<double>& screenshotTileStepWeights() {
    static const std::vector<double> weights = {0.05, 0.55, 0.01, 0.05, 0.25, 0.01, 0.01, 0.1};
    return weights;
}

bool waitForScreenshotStep(const std::string& stepName, const ScreenshotWaitProbe& probe,
                           const kx::kxCancelInterfaceReadOnly& cancel, int64_t noProgressLimitMs,
                           int64_t pauseMs) {
    using Clock = std::chrono::steady_clock;
    // Taken before the first update, so progress made by that update already counts.
    uint64_t mark = probe.progressMark();
    Clock::time_point lastProgress = Clock::now();
    for (;;) {
        // Cancellation is tested first, so a cancelled wait runs no further update.
        if (cancel.shouldCancel() || !probe.update()) {
            return false;
        }
        // Tested before the idle time, so a step that completes in a long update is a success and
        // not reported as stuck.
        if (probe.done()) {
            return true;
        }
        const uint64_t now = probe.progressMark();
        if (now != mark) {
            mark = now;
            lastProgress = Clock::now();
        } else {
            // Idle time runs from the last change of the mark, not from the start, so a slow step
            // may take any total time while it keeps advancing. A limit of 0 fails in the first
            // round that leaves the mark unchanged.
            const int64_t idle =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastProgress).count();
            if (idle >= noProgressLimitMs) {
                KX_LOG_CRITICAL(nullptr) << stepName << " made no progress for " << idle << " ms, aborting";
                return false;
            }
        }
        // With a pause of 0 the loop goes straight into the next update without sleeping.
        if (pauseMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
    }
}

namespace {

// Pops the texture-manager context pushed for the screenshot, whichever way the loop ends.
class TextureContextScope {
public:
    // The size 0 x 0 is provisional; runTile sets the render size of each job before its steps
    // run.
    explicit TextureContextScope(ScreenshotTileSteps& steps) : mSteps(steps) {
        mSteps.pushTextureContext(0, 0);
    }
    ~TextureContextScope() { mSteps.popTextureContext(); }
    TextureContextScope(const TextureContextScope&) = delete;
    TextureContextScope& operator=(const TextureContextScope&) = delete;

private:
    ScreenshotTileSteps& mSteps;
};

bool runTile(ScreenshotTileSteps& steps, const zq::zqScreenshotJob& job, kx::kxProgressNotifierBase& progress,
             zq::ScreenshotStateBuffer* tileStates) {
    steps.prepareTile(job);
    steps.setTextureContextSize(job.renderWidth, job.renderHeight);
    if (tileStates != nullptr) {
        tileStates->clearStates();
    }
    // Checked before the progress group is opened, so this exit has no group to end; the exits
    // after it do.
    if (progress.shouldCancel()) {
        return false;
    }
    progress.beginStepGroupWeights(screenshotTileStepWeights(), 1.0, nullptr);
    for (int step = 0; step <= 6; ++step) {
        // A newly opened group already stands at step 0, so the change is announced from step 1
        // on.
        if (step != 0) {
            progress.changeCurrentStep(step);
        }
        if (!steps.runScreenshotStep(step, progress)) {
            progress.endStepGroup();
            return false;
        }
        // Both collections come before the read-back, which receives the same buffer and may mark
        // further ids in it.
        if ((step == 1 || step == 4) && tileStates != nullptr) {
            steps.accumulateStates(*tileStates);
        }
    }
    progress.changeCurrentStep(7);
    // The result is held back so that the group is ended on failure too.
    const bool readBack = steps.readBackTile(tileStates);
    progress.endStepGroup();
    return readBack;
}

}  // namespace

bool runScreenshotTiles(ScreenshotTileSteps& steps, kx::kxProgressNotifierBase& progress,
                        zq::ScreenshotStateBuffer* tileStates, zq::ScreenshotStateBuffer* accumulatedStates,
                        const ScreenshotImages& images) {
    if (images.color == nullptr) {
        return false;
    }
    // The statistics need both state buffers: own ones stand in for those not given.
    std::unique_ptr<ScreenshotTileStatistics> statistics;
    std::unique_ptr<zq::ScreenshotStateBuffer> ownTileStates, ownAccumulated;
    if (kx::kxLog::IsInstanceEnabled(kx::kxLogTrace)) {
        statistics.reset(new ScreenshotTileStatistics());
        // The larger given buffer sets the size: with no tileStates and an accumulatedStates of
        // 500 entries, the own tile buffer gets 500.
        const uint32_t size =
            std::max<uint32_t>({1u, tileStates != nullptr ? tileStates->getSize() : 0u,
                                accumulatedStates != nullptr ? accumulatedStates->getSize() : 0u});
        if (tileStates == nullptr) {
            ownTileStates.reset(new zq::ScreenshotStateBuffer());
            ownTileStates->resize(size);
            // Replacing the parameter makes runTile collect states even for a caller who gave no
            // buffer.
            tileStates = ownTileStates.get();
        }
        if (accumulatedStates == nullptr) {
            ownAccumulated.reset(new zq::ScreenshotStateBuffer());
            ownAccumulated->resize(tileStates->getSize());
            accumulatedStates = ownAccumulated.get();
        }
    }
    kx::kxProgressNotifierGroupCloser closer;
    progress.beginStepGroupWeights(std::vector<double>(steps.jobCount(), 1.0), 1.0, &closer);
    const int64_t screenshotStart = kx::kxSystemUtils::GetTimeBaseMs();
    {
        // The enclosing block pops the context before the final buffers are fetched, and also on
        // the return inside the loop.
        TextureContextScope context(steps);
        int tile = 0;
        for (const zq::zqScreenshotJob* job = steps.nextJob(); job != nullptr;
             job = steps.nextJob(), ++tile) {
            const int64_t tileStart = kx::kxSystemUtils::GetTimeBaseMs();
            if (tile != 0) {
                progress.changeCurrentStep(tile);
            }
            // The flag is asked even after a successful tile, because it can be set without a step
            // returning false.
            if (!runTile(steps, *job, progress, tileStates) || steps.hasError()) {
                return false;
            }
            // Reached only by a tile that succeeded, so a failed one adds nothing to the
            // accumulated states.
            if (tileStates != nullptr && accumulatedStates != nullptr) {
                tileStates->accumulate(*accumulatedStates);
            }
            // Logging may have been switched off since the start, hence the second test. A
            // non-null statistics also guarantees both state buffers, which makes the dereference
            // below valid.
            if (statistics && kx::kxLog::IsInstanceEnabled(kx::kxLogTrace)) {
                ScreenshotTileFigures figures;
                steps.statisticsFigures(figures, *tileStates, false);
                figures.durationMs = double(kx::kxSystemUtils::GetTimeBaseMs() - tileStart);
                KX_LOG_TRACE("screenshot")
                    << "Tile " << uint64_t(statistics->table().getRowCount()) << " finished in "
                    << int64_t(figures.durationMs) << " milliseconds";
                statistics->addTile(figures);
            }
        }
        if (statistics && kx::kxLog::IsInstanceEnabled(kx::kxLogTrace)) {
            ScreenshotTileFigures total;
            steps.statisticsFigures(total, *accumulatedStates, true);
            total.durationMs = double(kx::kxSystemUtils::GetTimeBaseMs() - screenshotStart);
            statistics->addTotal(total);
            KX_LOG_TRACE("screenshot") << "\n" << statistics->toString();
        }
    }
    // Every requested buffer first, the caller's images only once all are there.
    kx::kxPointer<kx::kxImage> fetched[4];
    // The index is cast to ScreenshotBufferKind, so this order has to follow the enumerators.
    kx::kxPointer<kx::kxImage>* targets[4] = {images.color, images.id, images.vectorization, images.depth};
    for (int kind = 0; kind < 4; ++kind) {
        if (targets[kind] != nullptr && !steps.getFinalBuffer(fetched[kind], ScreenshotBufferKind(kind))) {
            return false;
        }
    }
    if (steps.hasError()) {
        return false;
    }
    for (int kind = 0; kind < 4; ++kind) {
        if (targets[kind] != nullptr) {
            *targets[kind] = fetched[kind];
        }
    }
    return true;
}

}  // namespace solvers
}  // namespace tq
