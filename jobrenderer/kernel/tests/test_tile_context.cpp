// The tile context's check of the loader's last processed visibility against the current tile: the
// loader's flag only for a visibility newer than the tile's request, the instances it culled marked
// so in the state buffer (ids past the buffer ignored), and a camera other than the tile's logged as
// a consistency error without changing the answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "jobrenderer/kernel/ScreenshotTileContext.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "streaming/geometry/zqRequestContentProcessedVisibilityInfo.h"
#include "streaming/passes/zqScreenshotStateBuffer.h"

namespace {

// Matches a fragment anywhere in a line, so a test need not know what the log puts before or after
// the text.
bool hasLine(const kxtest::LogCapture& log, const std::string& text) {
    return std::any_of(log.lines().begin(), log.lines().end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// Gives each test a context at stamp 5 whose tile camera equals the fixture's camera. A test then
// picks a visibility stamp around 5 and either clones the same camera or sets another.
class TileContextCheck : public ::testing::Test {
protected:
    void SetUp() override {
        camera.setFrame(Wm4::Vector3<float>(0, 0, 10), Wm4::Vector3<float>(0, 0, -1),
                        Wm4::Vector3<float>(0, 1, 0));
        camera.setPerspective(40.0f, 1.0f, 1.0f, 20.0f);
        context.reset(new tq::solvers::ScreenshotTileContext(nullptr, nullptr, camera, 64, 64, 1, false,
                                                             false, false, "", 1u << 20, 0));
        // Eight slots hold ids 0 to 7, which puts id 100 of the later test past the end.
        ASSERT_TRUE(context->getStateBuffer().resize(8));
        context->tileStamp = kx::Stamp(5);
        kx::kxRttiInterface* target = &context->editTileCamera();
        camera.Clone(target);
    }
    uint8_t stateOf(uint32_t id) const { return context->getStateBuffer().begin()[id]; }

    kx::kxCamera camera;
    std::unique_ptr<tq::solvers::ScreenshotTileContext> context;
};

TEST_F(TileContextCheck, AnOlderVisibilityAnswersZeroAndMarksNothing) {
    // A stamp equal to the tile's 5 already counts as old: the comparison is strict, so 6 is the
    // first stamp that answers the flag.
    zqLoader::RequestContentProcessedVisibilityInfo info(kx::Stamp(5));
    kx::kxRttiInterface* target = &info.camera;
    camera.Clone(target);
    // Both ids lie inside the buffer, so their states staying 0 comes from the stamp and not from
    // the range check.
    info.culledInstanceIds = {2, 3};
    kxtest::LogCapture log;
    EXPECT_EQ(context->checkLoaderVisibility(info, true), 0);
    EXPECT_EQ(stateOf(2), 0);
    EXPECT_EQ(stateOf(3), 0);
    EXPECT_FALSE(hasLine(log, "CRITICAL:"));
}

TEST_F(TileContextCheck, ANewerVisibilityAnswersTheFlagAndMarksItsCulledInstances) {
    zqLoader::RequestContentProcessedVisibilityInfo info(kx::Stamp(6));
    kx::kxRttiInterface* target = &info.camera;
    camera.Clone(target);
    info.culledInstanceIds = {2, 3, 100};
    kxtest::LogCapture log;
    // With a newer stamp the answer is the flag itself, hence 0 for false here and 1 for true on
    // the next line.
    EXPECT_EQ(context->checkLoaderVisibility(info, false), 0);
    EXPECT_EQ(context->checkLoaderVisibility(info, true), 1);
    EXPECT_EQ(stateOf(2), zq::ScreenshotStateBuffer::IS_Culled);
    EXPECT_EQ(stateOf(3), zq::ScreenshotStateBuffer::IS_Culled);
    // Id 1 is in range but not in the culled list, which shows that only listed ids are marked.
    EXPECT_EQ(stateOf(1), 0);
    EXPECT_FALSE(hasLine(log, "CRITICAL:"));
}

TEST_F(TileContextCheck, AnotherCameraIsAConsistencyErrorThatKeepsTheFlag) {
    zqLoader::RequestContentProcessedVisibilityInfo info(kx::Stamp(7));
    // Only the eye differs, x = 1 instead of 0. The view axes and the perspective equal the
    // tile's, so the position alone has to trigger the error.
    info.camera.setFrame(Wm4::Vector3<float>(1, 0, 10), Wm4::Vector3<float>(0, 0, -1),
                         Wm4::Vector3<float>(0, 1, 0));
    info.camera.setPerspective(40.0f, 1.0f, 1.0f, 20.0f);
    info.culledInstanceIds = {4};
    kxtest::LogCapture log;
    EXPECT_EQ(context->checkLoaderVisibility(info, true), 1);
    EXPECT_TRUE(
        hasLine(log,
                "CRITICAL:Screenshot consistency error ! Renderer received a tile declared to be up to "
                "date by the loader, but the camera is not consistent"));
    // The culled ids of the mismatching visibility are still taken over; the error changes neither
    // the marks nor the answer.
    EXPECT_EQ(stateOf(4), zq::ScreenshotStateBuffer::IS_Culled);
}

}  // namespace
