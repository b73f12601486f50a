// The tile loop and the waiting steps over a scripted set of tile steps whose read-back writes
// known pixels into real final buffers: the assembled image, the progress, the faults (failing
// read-back or final buffer, failing step, cancellation, error flag, a loader that never answers)
// with empty images and balanced texture contexts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "jobrenderer/kernel/ScreenshotBuffers.h"
#include "jobrenderer/kernel/ScreenshotTileLoop.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "streaming/passes/zqScreenshotFrustumSplitter.h"
#include "streaming/passes/zqScreenshotStateBuffer.h"

namespace {

using tq::solvers::ScreenshotBufferKind;

// Looks for a fragment, as the waiting time that follows the step name in the logged line varies
// from run to run.
bool hasLine(const kxtest::LogCapture& log, const std::string& text) {
    return std::any_of(log.lines().begin(), log.lines().end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// Counts opened against closed step groups, so a test can see that the loop closes its groups on
// the failure paths too. Both overrides pass the call on to the base, which keeps the real
// progress arithmetic.
struct Notifier : kx::kxProgressNotifierBase {
    int groupsOpen = 0;
    int cancelAfterPrepares = -1;  // cancels once that many tiles were prepared
    void beginStepGroupWeights(const std::vector<double>& weights, double maxProgress,
                               kx::kxProgressNotifierGroupCloser* closer) override {
        ++groupsOpen;
        kx::kxProgressNotifierBase::beginStepGroupWeights(weights, maxProgress, closer);
    }
    void endStepGroup() override {
        --groupsOpen;
        kx::kxProgressNotifierBase::endStepGroup();
    }
};

// A 4 x 2 RGB screenshot in two tiles of 2 x 2 at factor 1; tile t's pixels are (10 t + x, r, 7).
class ScriptedSteps : public tq::solvers::ScreenshotTileSteps {
public:
    explicit ScriptedSteps(Notifier& notifier)
        : mNotifier(notifier), mBuffers(4, 2, false, true, false, "/tmp", 1 << 20) {
        // Tile 0 covers x 0 and 1, tile 1 covers x 2 and 3. The render size of 10 x 10 has nothing
        // to do with the pixels; it only has to show up in the recorded context sizes.
        for (int t = 0; t < 2; ++t) {
            zq::zqScreenshotJob job(uint32_t(t + 1));
            job.tileX = 2 * t;
            job.tileWidth = job.tileHeight = 2;
            job.renderWidth = job.renderHeight = 10;
            job.column = uint16_t(t);
            mJobs.push_back(job);
        }
    }

    size_t jobCount() const override { return mJobs.size(); }
    // The cursor starts at -1 and moves before the lookup, so the first call yields tile 0. It
    // then stays on the current tile for the other methods, and the call after the last tile
    // returns null.
    const zq::zqScreenshotJob* nextJob() override {
        ++mCursor;
        return mCursor < int(mJobs.size()) ? &mJobs[size_t(mCursor)] : nullptr;
    }
    // The count is raised before the comparison: cancelAfterPrepares = 2 cancels while tile 1 is
    // being prepared, before one of its steps has run.
    void prepareTile(const zq::zqScreenshotJob&) override {
        ++prepared;
        if (mNotifier.cancelAfterPrepares == prepared) mNotifier.cancel();
    }
    // Records the step even when it is the one told to fail, so the failing step is part of the
    // count a test expects.
    bool runScreenshotStep(int step, kx::kxProgressNotifierBase&) override {
        steps.push_back(mCursor * 10 + step);
        return !(mCursor == failStepTile && step == failStep);
    }
    // Tile 0 marks instance 1 and tile 1 marks instance 2, given as a range of one id.
    // AssemblesTheTiles finds both in the accumulated buffer, which shows that the loop merges
    // tile after tile.
    void accumulateStates(zq::ScreenshotStateBuffer& tileStates) override {
        const int32_t instance = mCursor + 1;
        tileStates.setInstancesRendered(&instance, &instance + 1, false);
    }
    // A scripted failure sets the buffers' error and returns false before a row is written, so the
    // tile's part of the final image stays unfilled.
    bool readBackTile(zq::ScreenshotStateBuffer* finalIdState) override {
        if (mCursor == failReadBackTile) {
            mBuffers.setError();
            return false;
        }
        tq::solvers::AlignedBuffer rows;
        // Two rows of 8 bytes each: two RGB pixels take 6 bytes and the row is padded to 8, the
        // stride passed on below.
        if (!rows.allocate(2 * 8, 4)) return false;
        for (int r = 0; r < 2; ++r)
            for (int x = 0; x < 2; ++x) {
                uint8_t* p = rows.data() + r * 8 + x * 3;
                p[0] = uint8_t(10 * mCursor + x);
                p[1] = uint8_t(r);
                p[2] = 7;
            }
        tq::solvers::ScreenshotTilePlacement tile;
        tq::solvers::placeTile(mJobs[size_t(mCursor)], 1, tile);
        if (finalIdState != nullptr) mBuffers.markFinalIds(rows, 8, tile, *finalIdState);
        // Raises the error flag apart from the method's own result, for the case where the loop
        // has to look at hasError after the last tile.
        if (errorOnReadBackTile == mCursor) mBuffers.setError();
        // The same pixels go into the colour and the id buffer, so one pattern serves both images.
        return mBuffers.writeTileRows(ScreenshotBufferKind::Color, rows, 8, tile) &&
               mBuffers.writeTileRows(ScreenshotBufferKind::Id, rows, 8, tile);
    }
    bool getFinalBuffer(kx::kxPointer<kx::kxImage>& image, ScreenshotBufferKind kind) override {
        if (kind == failFinalKind) return false;
        return mBuffers.getFinalBuffer(image, kind);
    }
    bool hasError() const override { return mBuffers.hasError(); }
    // Packs a size into one number, width x 1000 + height: 10 x 10 is recorded as 10010 and 0 x 0
    // as 0.
    void pushTextureContext(int width, int height) override {
        ++contextDepth;
        contextSizes.push_back(width * 1000 + height);
    }
    void setTextureContextSize(int width, int height) override {
        contextSizes.push_back(width * 1000 + height);
    }
    void popTextureContext() override { --contextDepth; }

    int prepared = 0;
    int contextDepth = 0;
    std::vector<int> contextSizes;
    std::vector<int> steps;  // 10 x tile + step
    int failStepTile = -1, failStep = -1, failReadBackTile = -1, errorOnReadBackTile = -1;
    // The default must equal no kind the loop asks for, or getFinalBuffer would refuse a buffer in
    // the tests that expect none to fail.
    ScreenshotBufferKind failFinalKind = ScreenshotBufferKind(9);

private:
    Notifier& mNotifier;
    tq::solvers::ScreenshotFinalBuffers mBuffers;
    std::vector<zq::zqScreenshotJob> mJobs;
    int mCursor = -1;
};

TEST(ScreenshotTileLoop, AssemblesTheTiles) {
    Notifier notifier;
    ScriptedSteps steps(notifier);
    zq::ScreenshotStateBuffer tileStates, accumulated;
    // Both state buffers have the same size, with room for the instance ids 1 and 2 that the steps
    // mark.
    ASSERT_TRUE(tileStates.resize(40));
    ASSERT_TRUE(accumulated.resize(40));
    kx::kxPointer<kx::kxImage> color, id;
    tq::solvers::ScreenshotImages images;
    images.color = &color;
    images.id = &id;
    ASSERT_TRUE(tq::solvers::runScreenshotTiles(steps, notifier, &tileStates, &accumulated, images));
    EXPECT_EQ(steps.contextDepth, 0);
    // One context is pushed at size 0 x 0 and then resized for each of the two tiles; a depth of 0
    // afterwards shows that it was popped.
    EXPECT_EQ(steps.contextSizes, (std::vector<int>{0, 10010, 10010}));
    EXPECT_EQ(notifier.groupsOpen, 0);
    EXPECT_NEAR(notifier.getProgress(), 1.0, 1e-9);
    // Seven steps for each of two tiles.
    EXPECT_EQ(steps.steps.size(), 14u);
    ASSERT_NE(color.get(), nullptr);
    ASSERT_NE(id.get(), nullptr);
    // Final row 0 is read-back row 1 of each tile; tile 1 sits at x 2.
    const uint8_t expectedTop[12] = {0, 1, 7, 1, 1, 7, 10, 1, 7, 11, 1, 7};
    EXPECT_EQ(std::memcmp(color->GetRow(0), expectedTop, 12), 0);
    // Byte 7 of the bottom row is the green value of the pixel at x 2, the first of tile 1. It
    // comes from read-back row 0, hence 0, where the top row has 1.
    EXPECT_EQ(color->GetRow(1)[6 + 1], 0);
    // Rendered after steps 1 and 4 (instances 1 and 2), in the final id buffer: 0x070100 etc. are
    // past the buffer, so only the rendered bits.
    EXPECT_EQ(accumulated.begin()[1] & zq::ScreenshotStateBuffer::IS_Rendered,
              zq::ScreenshotStateBuffer::IS_Rendered);
    EXPECT_EQ(accumulated.begin()[2] & zq::ScreenshotStateBuffer::IS_Rendered,
              zq::ScreenshotStateBuffer::IS_Rendered);
}

// One fault per case, and the same outcome in each: false, no image at all, the texture context
// popped and the step groups closed. The number of steps run shows where the loop stopped.
TEST(ScreenshotTileLoop, FaultsLeaveTheImagesEmpty) {
    struct Case {
        const char* name;
        int failStepTile, failStep, failReadBackTile, errorOnReadBackTile, cancelAfterPrepares;
        ScreenshotBufferKind failFinal;
        // Seven per finished tile plus those of the tile that stopped. The failing step 4 of tile
        // 1 gives 7 + 5 = 12, as steps 0 to 4 are recorded; a cancel during the second prepare
        // leaves 7.
        size_t stepsRun;
    };
    const ScreenshotBufferKind none = ScreenshotBufferKind(9);
    const Case cases[] = {
        {"failing last read-back", -1, -1, 1, -1, -1, none, 14},
        {"failing first read-back", -1, -1, 0, -1, -1, none, 7},
        {"error flag set by the last tile", -1, -1, -1, 1, -1, none, 14},
        {"failing step", 1, 4, -1, -1, -1, none, 12},
        {"cancel between tiles", -1, -1, -1, -1, 2, none, 7},
        {"id buffer not fetched", -1, -1, -1, -1, -1, ScreenshotBufferKind::Id, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Notifier notifier;
        notifier.cancelAfterPrepares = c.cancelAfterPrepares;
        ScriptedSteps steps(notifier);
        steps.failStepTile = c.failStepTile;
        steps.failStep = c.failStep;
        steps.failReadBackTile = c.failReadBackTile;
        steps.errorOnReadBackTile = c.errorOnReadBackTile;
        steps.failFinalKind = c.failFinal;
        kx::kxPointer<kx::kxImage> color, id;
        tq::solvers::ScreenshotImages images;
        images.color = &color;
        images.id = &id;
        // Both state buffers are null here, so the loop also has to get by without statistics.
        EXPECT_FALSE(tq::solvers::runScreenshotTiles(steps, notifier, nullptr, nullptr, images));
        // Colour has to be empty even when only the id buffer could not be fetched: the images
        // come all together or not at all.
        EXPECT_EQ(color.get(), nullptr);
        EXPECT_EQ(id.get(), nullptr);
        EXPECT_EQ(steps.contextDepth, 0);
        EXPECT_EQ(notifier.groupsOpen, 0);
        EXPECT_EQ(steps.steps.size(), c.stepsRun);
    }
}

TEST(ScreenshotTileLoop, NoJobs) {
    struct Empty : ScriptedSteps {
        using ScriptedSteps::ScriptedSteps;
        size_t jobCount() const override { return 0; }
        const zq::zqScreenshotJob* nextJob() override { return nullptr; }
    };
    Notifier notifier;
    Empty steps(notifier);
    kx::kxPointer<kx::kxImage> color;
    tq::solvers::ScreenshotImages images;
    images.color = &color;
    // No tile wrote the buffer: it cannot be handed out whole.
    EXPECT_FALSE(tq::solvers::runScreenshotTiles(steps, notifier, nullptr, nullptr, images));
    EXPECT_EQ(steps.contextDepth, 0);
    EXPECT_EQ(notifier.groupsOpen, 0);
    // Without a slot for the colour image the call is refused as well.
    images.color = nullptr;
    EXPECT_FALSE(tq::solvers::runScreenshotTiles(steps, notifier, nullptr, nullptr, images));
}

// Runs one probe through the ways a wait can end. The lambdas are swapped between the calls while
// updates, mark and cancel are shared, so the order of the blocks matters.
TEST(ScreenshotStepWait, NoProgressLimit) {
    kxtest::LogCapture log;
    kx::kxProgressNotifierCancelSupportOnly cancel;
    int updates = 0;
    uint64_t mark = 0;
    bool isDone = false;
    tq::solvers::ScreenshotWaitProbe probe;
    // Counts the calls and returns true on each one, so an update cannot be what ends the first
    // two waits.
    probe.update = [&] { return ++updates > 0; };
    probe.done = [&] { return isDone; };
    probe.progressMark = [&] { return mark; };

    // A loader that never answers: one CRITICAL line and false after the limit.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(tq::solvers::waitForScreenshotStep("OPAQUE_GBUFFER_STEP", probe, cancel, 50));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_GE(elapsed, 50);
    // The upper bound is wide on purpose: it catches a wait that hangs without failing on a slow
    // machine.
    EXPECT_LT(elapsed, 5000);
    EXPECT_TRUE(hasLine(log, "CRITICAL:OPAQUE_GBUFFER_STEP made no progress for "));

    // Progress keeps the wait going past the limit, until done.
    log.clear();
    updates = 0;
    // The mark now grows with each update, so each turn counts as progress.
    probe.progressMark = [&] { return mark = uint64_t(updates); };
    probe.done = [&] { return updates >= 120; };
    EXPECT_TRUE(tq::solvers::waitForScreenshotStep("GHOST_GBUFFER_STEP", probe, cancel, 20));
    // Exactly 120: done is looked at after each update and no further update follows once it is
    // true.
    EXPECT_EQ(updates, 120);
    EXPECT_TRUE(log.lines().empty());

    // Cancellation and a failed update end it without the line.
    probe.done = [&] { return false; };
    probe.progressMark = [&] { return mark; };
    probe.update = [&] { return false; };
    // With a limit of 1000000 ms the time limit cannot be what ends this wait; only the failed
    // update can.
    EXPECT_FALSE(tq::solvers::waitForScreenshotStep("GHOST_GBUFFER_STEP", probe, cancel, 1000000));
    probe.update = [&] { return true; };
    // The cancellation stays set from here on, so this has to be the last wait of the test.
    cancel.cancel();
    EXPECT_FALSE(tq::solvers::waitForScreenshotStep("GHOST_GBUFFER_STEP", probe, cancel, 1000000));
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
