// Screenshot tiles (sizes, borders, sub-frusta, order, refused factors) and the per-instance state
// buffer (status forms, ratio, sanity, accumulation, statistics against a geometric database).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxScene.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "streaming/passes/zqScreenshotFrustumSplitter.h"
#include "streaming/passes/zqScreenshotStateBuffer.h"

namespace {

using zq::zqScreenshotFrustumSplitter;
using zq::zqScreenshotJob;
using Splitter = zqScreenshotFrustumSplitter;

// One off-centre camera for the whole program (cameras are not copied).
const kx::kxCamera& offCentreCamera() {
    // The lambda runs once, on the first call, and the camera is kept until the program ends, so
    // the returned reference stays valid in all tests.
    static kx::kxCamera* camera = [] {
        kx::kxCamera* made = new kx::kxCamera();
        // Order: right minimum and maximum, up minimum and maximum, near, far. No side mirrors
        // another, so a swapped or negated bound changes the expected sub-frusta.
        const float frustum[6] = {-0.3f, 0.5f, -0.2f, 0.25f, 0.5f, 80.0f};
        made->setFrustum(frustum, true);
        return made;
    }();
    return *camera;
}

// Every supersampled pixel covered by exactly one tile proper, render areas in bounds.
void expectExactCover(const Splitter& splitter, int32_t sw, int32_t sh) {
    // One counter per supersampled pixel, stored row by row. The largest case, 2000 x 2000 at
    // factor 3, needs 36 million counters.
    std::vector<int> cover(size_t(sw) * size_t(sh), 0);
    for (const zqScreenshotJob& job : splitter.getJobs()) {
        EXPECT_LE(job.renderWidth, 1024);
        EXPECT_LE(job.renderHeight, 1024);
        // Render sizes are rounded up to multiples of 16. A tile 128 wide with a border of 44 on
        // both sides needs 216 pixels and gets 224.
        EXPECT_EQ(job.renderWidth % 16, 0);
        EXPECT_EQ(job.renderHeight % 16, 0);
        // The render area starts one border before the tile, so it is negative at the image's low
        // edges: a tile at 0 with border 44 starts at -44.
        EXPECT_EQ(job.renderX, job.tileX - splitter.getTileBorder());
        EXPECT_EQ(job.renderY, job.tileY - splitter.getTileBorder());
        for (int32_t y = job.tileY; y < job.tileY + job.tileHeight; ++y)
            for (int32_t x = job.tileX; x < job.tileX + job.tileWidth; ++x)
                ++cover[size_t(y) * size_t(sw) + size_t(x)];
    }
    // Wrong pixels are summed into one check, which gives a single failure message where a check
    // per pixel could give millions.
    size_t wrong = 0;
    for (int c : cover) wrong += c != 1;
    EXPECT_EQ(wrong, 0u);
}

TEST(ScreenshotSplitter, TilesOfTheScreenshot) {
    struct Case {
        int32_t w, h;
        Splitter::SSAA s;
        size_t jobs;
        int32_t border, tile;
        // Zero means that the smallest render sizes are not checked for this case.
        int32_t lastRenderW, lastRenderH;
    };
    // The border is 22 pixels per factor, and a full tile is what remains of 1024 after two
    // borders: 1024 - 88 = 936 at factor 2. At factor 3 that leaves 892, and the tile is 891, the
    // largest multiple of 3 within it. The image is then 6000 wide, which takes 7 tiles each way
    // and 49 jobs.
    const Case cases[] = {
        {1000, 600, Splitter::SSAA_2X, 6, 44, 936, 224, 352},  // 3 x 2, last column 128, last row 264
        {100, 50, Splitter::SSAA_2X, 1, 44, 200, 288, 192},
        {980, 980, Splitter::SSAA_1X, 1, 22, 980, 1024, 1024},
        {2000, 2000, Splitter::SSAA_3X, 49, 66, 891, 0, 0},
        {700, 300, Splitter::SSAA_4X, 8, 88, 848, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "@" + std::to_string(int(c.s)));
        Splitter splitter;
        float aspect = 0.0f;
        ASSERT_TRUE(splitter.createJobs(c.w, c.h, c.s, offCentreCamera(), false, kx::kxCamera::CFP_HORIZONTAL,
                                        aspect));
        // With the constant field of view switched off, the output value is the aspect ratio of
        // the requested image.
        EXPECT_FLOAT_EQ(aspect, float(c.w) / float(c.h));
        ASSERT_EQ(splitter.getJobsCount(), c.jobs);
        EXPECT_EQ(splitter.getTileBorder(), c.border);
        EXPECT_EQ(splitter.getJobs().front().tileWidth, c.tile);
        if (c.lastRenderW != 0) {
            // The minimum over all jobs finds the cut-off column and row. The last job in the list
            // would not do, since the serpentine order of a 3 x 2 split ends at column 0 with a
            // full-width tile.
            int32_t narrowest = 1 << 30, lowest = 1 << 30;
            for (const zqScreenshotJob& job : splitter.getJobs()) {
                narrowest = std::min(narrowest, job.renderWidth);
                lowest = std::min(lowest, job.renderHeight);
            }
            EXPECT_EQ(narrowest, c.lastRenderW);
            EXPECT_EQ(lowest, c.lastRenderH);
        }
        expectExactCover(splitter, int32_t(c.s) * c.w, int32_t(c.s) * c.h);
    }
}

TEST(ScreenshotSplitter, SubFrustaOrderAndCursor) {
    Splitter splitter;
    // Before any split there is no job to hand out, and asking for one is harmless.
    EXPECT_EQ(splitter.nextJob(), nullptr);
    float aspect = 0.0f;
    const kx::kxCamera& camera = offCentreCamera();
    ASSERT_TRUE(splitter.createJobs(1000, 600, Splitter::SSAA_2X, camera, false, kx::kxCamera::CFP_HORIZONTAL,
                                    aspect));
    EXPECT_EQ(splitter.getMaxTileWidth(), 1024);
    EXPECT_EQ(splitter.getMaxTileHeight(), 1024);
    // Serpentine: row 0 columns 0, 1, 2; row 1 columns 2, 1, 0.
    const int expected[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {1, 1}, {1, 0}};
    float frustum[6];
    camera.GetFrustum(frustum);
    for (int i = 0; i < 6; ++i) {
        const zqScreenshotJob* job = splitter.nextJob();
        ASSERT_NE(job, nullptr);
        EXPECT_TRUE(job->isValid());
        // The index names the job just returned, so it is 0 after the first call.
        EXPECT_EQ(splitter.getCurrentJobIndex(), i);
        EXPECT_EQ(job->row, expected[i][0]);
        EXPECT_EQ(job->column, expected[i][1]);
        // The sub-frustum spans the render area in the camera's units per supersampled pixel.
        const double dx = (double(frustum[1]) - frustum[0]) / 2000.0;
        // The divisors are the supersampled size, 2 x 1000 and 2 x 600. Horizontally a pixel is
        // 0.8 / 2000 = 0.0004 units, so the first tile, which starts at pixel -44, has rMin = -0.3
        // - 0.0176 = -0.3176, outside the camera's own frustum.
        const double dy = (double(frustum[3]) - frustum[2]) / 1200.0;
        EXPECT_NEAR(job->rMin, frustum[0] + job->renderX * dx, 1e-5);
        EXPECT_NEAR(job->rMax - job->rMin, job->renderWidth * dx, 1e-5);
        EXPECT_NEAR(job->uMin, frustum[2] + job->renderY * dy, 1e-5);
        EXPECT_NEAR(job->uMax - job->uMin, job->renderHeight * dy, 1e-5);
        // Near and far are passed through unchanged, hence the exact comparison.
        EXPECT_EQ(job->dMin, 0.5f);
        EXPECT_EQ(job->dMax, 80.0f);
    }
    EXPECT_EQ(splitter.nextJob(), nullptr);
    EXPECT_EQ(splitter.nextJob(), nullptr);
    // The cursor keeps counting past the end: the sixth job left it at 5, and the two calls that
    // returned null moved it to 7.
    EXPECT_EQ(splitter.getCurrentJobIndex(), 7);
    // Job numbers continue across splits.
    uint32_t highest = 0;
    // Takes the maximum so that the check does not depend on where in the list the highest number
    // sits.
    for (const zqScreenshotJob& job : splitter.getJobs()) highest = std::max(highest, job.index);
    ASSERT_TRUE(
        splitter.createJobs(100, 50, Splitter::SSAA_2X, camera, false, kx::kxCamera::CFP_HORIZONTAL, aspect));
    EXPECT_EQ(splitter.getJobs().front().index, highest + 1);
    // A job built from a number alone has no areas yet and must not count as valid.
    EXPECT_FALSE(zqScreenshotJob(5).isValid());
}

// With the constant field of view switched on, the output value is the vertical field of view
// after the aspect change, not the aspect ratio. The expected camera repeats the change by hand
// with 200 / 100 = 2.
TEST(ScreenshotSplitter, ConstantFieldOfView) {
    Splitter splitter;
    kx::kxCamera camera;
    camera.setPerspective(60.0f, 1.0f, 0.1f, 100.0f);
    float fov = 0.0f;
    ASSERT_TRUE(
        splitter.createJobs(200, 100, Splitter::SSAA_1X, camera, true, kx::kxCamera::CFP_HORIZONTAL, fov));
    kx::kxCamera expected;
    expected.setPerspective(60.0f, 1.0f, 0.1f, 100.0f);
    expected.setAspectRatio(2.0f, kx::kxCamera::CFP_HORIZONTAL);
    EXPECT_FLOAT_EQ(fov, expected.getVerticalFieldOfView());
    float frustum[6];
    expected.GetFrustum(frustum);
    const zqScreenshotJob& job = splitter.getJobs().front();
    // The whole image fits in one tile at factor 1, so the 200 supersampled pixels span the full
    // width of the adjusted frustum.
    EXPECT_NEAR(job.rMin, frustum[0] + job.renderX * (frustum[1] - frustum[0]) / 200.0f, 1e-5);
    // The stored camera keeps the four values read before the aspect change.
    EXPECT_NEAR(splitter.getCamera().getAspectRatio(), 1.0f, 1e-5);
}

// Splits with one camera, then checks that the engine's tile camera takes over that camera's frame
// and frustum. The source has a frame and perspective unlike a newly made camera, so a reset that
// did nothing would be noticed.
TEST(ScreenshotSplitter, OriginalCameraBackOnTheEngine) {
    Splitter splitter;
    kx::kxCamera source;
    source.setFrame(Wm4::Vector3<float>(1, 2, 3), Wm4::Vector3<float>(0, -1, 0),
                    Wm4::Vector3<float>(0, 0, 1));
    source.setPerspective(40.0f, 1.5f, 0.2f, 50.0f);
    float aspect = 0.0f;
    ASSERT_TRUE(splitter.createJobs(300, 200, Splitter::SSAA_2X, source, false, kx::kxCamera::CFP_HORIZONTAL,
                                    aspect));
    kx::kxEngineInterface engine;
    kx::kxPointer<kx::kxCamera> tileCamera(new kx::kxCamera());
    engine.setCameraNode(new kx::kxCameraNode(tileCamera.get()));
    splitter.resetOriginalCamera(engine);
    // The frame is compared strictly, without tolerance, so it has to be carried over and not
    // recomputed.
    EXPECT_TRUE(tileCamera->isCameraFrameStrictlyEqual(source));
    float four[4], expected[4];
    tileCamera->GetFrustum4(four);
    source.GetFrustum4(expected);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(four[i], expected[i]);
    kx::kxEngineInterface bare;  // no camera node: nothing happens
    splitter.resetOriginalCamera(bare);
}

TEST(ScreenshotSplitter, RefusedFactorsAndSizes) {
    kxtest::LogCapture log;
    struct Case {
        int32_t w, h, s;
        bool accepted;
    };
    // Factor 22 is the last that fits: its border is 484, which leaves 1024 - 968 = 56 pixels for
    // a tile. At 23 the borders leave 12, less than one pixel of the final image. The two large
    // sizes just overflow a signed 32-bit product: 1073741824 x 2 is 2^31, and 715827883 x 3 is
    // 2^31 + 1.
    const Case cases[] = {{100, 100, 0, false},
                          {100, 100, 23, false},
                          {100, 100, 40, false},
                          {100, 100, -2, false},
                          {100, 100, 22, true},
                          {0x7FFFFFFF / 2 + 1, 10, 2, false},
                          {10, 0x7FFFFFFF / 3 + 1, 3, false},
                          {0, 100, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "@" + std::to_string(c.s));
        Splitter splitter;
        float aspect = 0.0f;
        log.clear();
        EXPECT_EQ(splitter.createJobs(c.w, c.h, Splitter::SSAA(c.s), offCentreCamera(), false,
                                      kx::kxCamera::CFP_HORIZONTAL, aspect),
                  c.accepted);
        // A refusal leaves the job list empty and logs exactly one line.
        if (!c.accepted) {
            EXPECT_EQ(splitter.getJobsCount(), 0u);
            EXPECT_EQ(log.lines().size(), 1u);
        }
        if (c.accepted && c.w > 0) {
            ASSERT_GE(splitter.getJobsCount(), 1u);
            expectExactCover(splitter, c.s * c.w, c.s * c.h);
        }
        // Zero width is not an error: the split succeeds with no jobs and nextJob() returns null
        // at once.
        if (c.w == 0) {
            EXPECT_EQ(splitter.getJobsCount(), 0u);
        }
        EXPECT_EQ(splitter.nextJob() == nullptr, splitter.getJobsCount() == 0);
    }
}

using zq::ScreenshotStateBuffer;

// Builds a buffer through its public setter, one instance at a time. The range is half open, so
// the address of the index and the one after it cover exactly that instance.
ScreenshotStateBuffer withStates(const std::vector<uint8_t>& states) {
    ScreenshotStateBuffer buffer;
    buffer.resize(uint32_t(states.size()));
    for (size_t i = 0; i < states.size(); ++i) {
        const int32_t index = int32_t(i);
        buffer.setFlagsOnInstances(&index, &index + 1, states[i]);
    }
    return buffer;
}

TEST(ScreenshotStateBuffer, StatusForms) {
    kxtest::LogCapture log;
    struct Case {
        std::vector<uint8_t> states;
        int status;
        double ratio;
        int statusWithoutRatio;
    };
    // Status 1 is finished, 0 pending and 2 a loading error, marked by bit 16. The ratios fit
    // instances with bit 1 or 2 over those with bit 1, 2 or 4: in {4, 5, 2} the first is pending
    // and the other two are done, which gives 2/3. Bits 8 and 32 alone leave nothing to wait for,
    // so the status is 1 with ratio 0. An error sets the ratio to -1.
    const Case cases[] = {
        {{}, 1, 0.0, 1},
        {{8, 32, 40}, 1, 0.0, 1},
        {{4, 5, 2}, 0, 2.0 / 3.0, 0},
        {{4 | 2, 1 | 8}, 1, 1.0, 1},
        {{4, 1, 16}, 2, -1.0, 2},  // a pending instance before the error: both forms find the error
        {{16, 4}, 2, -1.0, 2},
        {{1, 2, 8 | 16}, 2, -1.0, 2},
    };
    for (const Case& c : cases) {
        ScreenshotStateBuffer buffer;
        buffer.resize(uint32_t(c.states.size()));
        for (size_t i = 0; i < c.states.size(); ++i) {
            const int32_t index = int32_t(i);
            buffer.setFlagsOnInstances(&index, &index + 1, c.states[i]);
        }
        // A value no case expects, so a ratio that was not written would show.
        double ratio = 5.0;
        EXPECT_EQ(buffer.getRasterizationStatus(ratio), c.status);
        EXPECT_DOUBLE_EQ(ratio, c.ratio);
        EXPECT_EQ(buffer.getRasterizationStatus(), c.statusWithoutRatio);
    }
}

// Walks one buffer of six instances through the setters in sequence; each block depends on the
// bytes the one before it left behind.
TEST(ScreenshotStateBuffer, UpdatesSanityAndAccumulation) {
    kxtest::LogCapture log;
    ScreenshotStateBuffer buffer;
    ASSERT_TRUE(buffer.resize(6));
    EXPECT_TRUE(buffer.sanityCheck());
    const int32_t errorIndex = 5;
    buffer.setInstancesRendered(&errorIndex, &errorIndex, true);  // empty range: the line, no byte
    EXPECT_EQ(log.lines(), std::vector<std::string>{"CRITICAL:Got a loading error"});
    buffer.setInstancesRendered(&errorIndex, &errorIndex + 1, true);
    // Starts as true so that the call has to clear it: an instance whose loading failed is not
    // asked for again.
    bool needs = true;
    buffer.setInstanceVisible(5, needs);
    EXPECT_FALSE(needs);
    // Instance 4 has only bit 8, so it is neither rendered, culled nor failed, and making it
    // visible must ask for it to be loaded.
    const int32_t only8 = 4;
    buffer.setFlagsOnInstances(&only8, &only8 + 1, 8);
    buffer.setInstanceVisible(4, needs);
    EXPECT_TRUE(needs);
    const std::vector<int32_t> drawn = {0, 1};
    buffer.setInstancesRendered(drawn.data(), drawn.data() + drawn.size(), false);
    buffer.setInstanceVisible(0, needs);
    EXPECT_FALSE(needs);
    buffer.setInstanceVisibleInFinalIdBuffer(0);
    const std::vector<int32_t> culled = {3};
    buffer.setInstancesCulled(culled.data(), culled.data() + 1);
    // One byte per instance. setInstanceVisible() adds 4 and 8, rendering adds 1, culling 2, a
    // loading error 16 and the final id buffer 32. Instance 2 was never touched and is still 0.
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.end()),
              (std::vector<uint8_t>{1 | 4 | 8 | 32, 1, 0, 2, 4 | 8, 4 | 8 | 16}));
    EXPECT_FALSE(buffer.sanityCheck());  // instance 4 visible, not culled, not rendered
    // Only bit 4 is dropped, so what was rendered, culled, failed or visible earlier survives into
    // the next update: instance 0 goes from 45 to 41.
    buffer.beginVisibilityUpdate();
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.end()),
              (std::vector<uint8_t>{1 | 8 | 32, 1, 0, 2, 8, 8 | 16}));
    EXPECT_FALSE(buffer.sanityCheck());  // bit 32 outside the visible-in-update instances

    // Out-of-range indices are skipped with one line per call.
    log.clear();
    // Index 6 is the first one past the end of six instances. The valid 2 comes last, to show that
    // the bad entries before it do not end the call.
    const std::vector<int32_t> outside = {-1, 6, 1 << 30, 2};
    buffer.setInstancesCulled(outside.data(), outside.data() + outside.size());
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(buffer.begin()[2], 2);
    buffer.setInstanceVisible(-3, needs);
    // An index outside the buffer must not ask for a load either.
    EXPECT_FALSE(needs);
    buffer.setInstanceVisibleInFinalIdBuffer(99);
    EXPECT_EQ(log.lines().size(), 3u);

    ScreenshotStateBuffer whole = withStates({64, 0, 0, 0, 0, 0});
    // The argument is the target: this buffer's bits are OR-ed into it. Bit 64, set only in the
    // target, therefore survives.
    buffer.accumulate(whole);
    EXPECT_EQ(std::vector<uint8_t>(whole.begin(), whole.end()),
              (std::vector<uint8_t>{64 | 1 | 8 | 32, 1, 2, 2, 8, 8 | 16}));
    ScreenshotStateBuffer other = withStates({1, 2});
    // The sizes differ, 6 against 2, and the target keeps its bytes.
    buffer.accumulate(other);
    EXPECT_EQ(std::vector<uint8_t>(other.begin(), other.end()), (std::vector<uint8_t>{1, 2}));
    buffer.clearStates();
    for (const uint8_t* s = buffer.begin(); s != buffer.end(); ++s) EXPECT_EQ(*s, 0);
}

// Counter values straight from the table of bits, one record per case.
ScreenshotStateBuffer::Statistics expectedFor(const std::vector<uint8_t>& states) {
    ScreenshotStateBuffer::Statistics s;
    for (uint8_t b : states) {
        // has() wants all the given bits and lacks() wants none of them: for 4 | 8, has(1 | 8) is
        // false and lacks(1 | 2) is true. Each result is added as 0 or 1.
        auto has = [b](int bits) { return (b & bits) == bits; };
        auto lacks = [b](int bits) { return (b & bits) == 0; };
        s.inFinalIdBufferCount += has(32);
        s.visibleCount += has(8);
        // A culled instance no longer counts as visible in the update, so 2 | 4 adds to the culled
        // counter but not to this one.
        s.visibleInUpdateCount += has(4) && lacks(2);
        s.renderedCount += has(1);
        s.renderedVisibleCount += has(1 | 8);
        s.renderedVisibleOutOfUpdateCount += has(1 | 8) && lacks(4);
        s.culledCount += has(2);
        // Differs from pendingCount by bit 4: a plain 8 is counted here, while 4 | 8 is counted as
        // pending.
        s.visibleOutOfUpdatePendingCount += has(8) && lacks(1 | 2 | 4);
        s.pendingCount += has(4) && lacks(1 | 2);
    }
    return s;
}

// Compares field by field, so that a failure names the counter that is off.
void expectEqual(const ScreenshotStateBuffer::Statistics& a, const ScreenshotStateBuffer::Statistics& b) {
    EXPECT_EQ(a.inFinalIdBufferCount, b.inFinalIdBufferCount);
    EXPECT_EQ(a.visibleCount, b.visibleCount);
    EXPECT_EQ(a.visibleInUpdateCount, b.visibleInUpdateCount);
    EXPECT_EQ(a.renderedCount, b.renderedCount);
    EXPECT_EQ(a.renderedVisibleCount, b.renderedVisibleCount);
    EXPECT_EQ(a.renderedVisibleOutOfUpdateCount, b.renderedVisibleOutOfUpdateCount);
    EXPECT_EQ(a.culledCount, b.culledCount);
    EXPECT_EQ(a.visibleOutOfUpdatePendingCount, b.visibleOutOfUpdatePendingCount);
    EXPECT_EQ(a.pendingCount, b.pendingCount);
}

TEST(ScreenshotStateBuffer, Statistics) {
    kxtest::LogCapture log;
    {
        ScreenshotStateBuffer::Statistics s;
        s.updateWithState(4 | 8);
        expectEqual(s, expectedFor({4 | 8}));
        // Visible, visible in update and pending are one each.
        EXPECT_EQ(s.visibleCount + s.visibleInUpdateCount + s.pendingCount, 3u);
        ScreenshotStateBuffer::Statistics r;
        r.updateWithState(1 | 8);
        EXPECT_EQ(
            r.visibleCount + r.renderedCount + r.renderedVisibleCount + r.renderedVisibleOutOfUpdateCount,
            4u);
        EXPECT_EQ(r.pendingCount + r.culledCount + r.inFinalIdBufferCount, 0u);
    }
    // The mix separates the counters: four instances are visible, two rendered, two culled, and
    // only the first is pending. Bytes 16 and 0 add to none of them.
    const std::vector<uint8_t> states = {4 | 8, 1 | 8, 2 | 4, 8, 1 | 4 | 8 | 32, 16, 0, 2};
    ScreenshotStateBuffer buffer = withStates(states);
    ScreenshotStateBuffer::Statistics perInstance;
    // Without a geometry record and database only the per-instance counters are asked for.
    buffer.getStatistics(perInstance, nullptr, nullptr);
    expectEqual(perInstance, expectedFor(states));

    // A database of four geometries over eight instances, read back through its own files.
    zq::zqGeometricDbTables tables;
    tables.sourceModels.push_back({1, "model-a", 3, 3});
    for (uint32_t g = 1; g <= 8; ++g) {
        zq::zqGeometricDbTables::Geometry geometry;
        // The ids run 2, 4 up to 16, so an id cannot be mistaken for a position in the list.
        geometry.geomId = g * 2;
        geometry.sourceModelBuildId = 1;
        geometry.xform[0] = geometry.xform[4] = geometry.xform[8] = 1.0f;
        tables.geometries.push_back(geometry);
    }
    const kxtest::TempFolder folder("zqstats");
    std::string error;
    ASSERT_TRUE(zq::zqGeometricDbCache::writeGeometricDbFiles(tables, folder.path(), ".bin", error)) << error;
    zq::zqGeometricDbCache cache;
    ASSERT_TRUE(cache.loadGeometricDbCache(folder.path())) << cache.getLastError();
    ASSERT_TRUE(cache.isValid());
    // Indexed by geometry id, so the highest id needs a slot of its own.
    std::vector<uint8_t> geometryStates(cache.getMaxGeometryId() + 1, 0);
    // The states of all instances of a geometry are OR-ed before counting. A geometry with one
    // pending and one rendered instance, 4 and 1, becomes 5 and counts as rendered, not pending.
    for (uint32_t i = 0; i < states.size() && i < cache.getInstanceCount(); ++i)
        geometryStates[cache.getGeometryIdOfInstance(i)] |= states[i];
    ScreenshotStateBuffer::Statistics instances, geometries;
    buffer.getStatistics(instances, &geometries, &cache);
    expectEqual(instances, expectedFor(states));
    expectEqual(geometries, expectedFor(geometryStates));

    // Without a valid database the per-geometry record stays untouched.
    zq::zqGeometricDbCache invalid;
    ScreenshotStateBuffer::Statistics again, none;
    log.clear();
    buffer.getStatistics(again, &none, &invalid);
    expectEqual(again, expectedFor(states));
    // Compared with a newly made record, which shows that no counter was added to. The instance
    // counters above are still filled in full.
    expectEqual(none, ScreenshotStateBuffer::Statistics());
    EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
