// CPU tables of the tiled screenshot: memory budgets, tile order, row strides, aligned buffers,
// final buffers (row flip, placement, formats, refusals) and the final-id marks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "jobrenderer/kernel/ScreenshotBuffers.h"
#include "jobrenderer/kernel/ScreenshotCamera.h"
#include "jobrenderer/kernel/ScreenshotMemoryBudget.h"
#include "jobrenderer/kernel/ScreenshotTileLoop.h"
#include "jobrenderer/kernel/ScreenshotTileReadBack.h"
#include "jobrenderer/kernel/ScreenshotTileStatistics.h"
#include "kxSceneGraph/kxCamera.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/PeakMemory.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "streaming/passes/zqScreenshotFrustumSplitter.h"
#include "streaming/passes/zqScreenshotStateBuffer.h"

namespace {

using tq::solvers::AlignedBuffer;
using tq::solvers::ScreenshotBufferKind;
using tq::solvers::ScreenshotFinalBuffers;
using tq::solvers::ScreenshotTilePlacement;

bool hasLine(const kxtest::LogCapture& log, const std::string& text) {
    return std::any_of(log.lines().begin(), log.lines().end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

TEST(ScreenshotMemoryBudget, Table) {
    struct Case {
        uint64_t limit, used, estimate;
        uint64_t available, rest, graphics, margin, cache;
    };
    const Case cases[] = {
        {4096, 1024, 800, 3072, 2272, 512, 45, 1715},  // the worked example: 0.55 x 2272 capped
        {1000, 5000, 300, 256, 0, 32, 0, 32},          // over the limit: 256 available, estimate above it
        {1000, 5000, 100, 256, 156, 85, 32, 39},       // over the limit, estimate below 256
        {1000, 0, 990, 1000, 32, 32, 32, 32},          // tiny rest: graphics + margin not below the rest
        {1000, 0, 240, 1000, 760, 418, 32, 310},       // margin floor
        {1000, 0, 1000, 1000, 32, 32, 32, 32},         // rest exactly 0 gets the floor
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.limit << "/" << c.used << "/" << c.estimate);
        const tq::solvers::ScreenshotMemoryBudget b =
            tq::solvers::computeScreenshotMemoryBudget(c.limit, c.used, c.estimate);
        EXPECT_EQ(b.available, c.available);
        EXPECT_EQ(b.rest, c.rest);
        EXPECT_EQ(b.graphics, c.graphics);
        EXPECT_EQ(b.margin, c.margin);
        EXPECT_EQ(b.cache, c.cache);
    }
    // The retriever's memory cache is not counted as used: a second shot keeps what the first read.
    const struct {
        uint64_t usedBytes, cacheBytes, usedMB;
    } used[] = {{uint64_t(1024) << 20, 0, 1024},
                {uint64_t(1024) << 20, uint64_t(463) << 20, 561},
                {(uint64_t(1024) << 20) + 1000, uint64_t(24) << 20, 1000},
                {uint64_t(100) << 20, uint64_t(200) << 20, 0}};
    for (const auto& u : used) {
        EXPECT_EQ(tq::solvers::screenshotUsedMemoryMB(u.usedBytes, u.cacheBytes), u.usedMB)
            << u.usedBytes << " - " << u.cacheBytes;
    }
    // 1076 MiB resident of which 463 MiB cached: the cache keeps room for what it holds.
    const tq::solvers::ScreenshotMemoryBudget second = tq::solvers::computeScreenshotMemoryBudget(
        2048, tq::solvers::screenshotUsedMemoryMB(uint64_t(1076) << 20, uint64_t(463) << 20), 225);
    EXPECT_GE(second.cache, 463u);
}

TEST(ScreenshotMemoryBudget, OverheadAndTheLeastLimit) {
    // The larger of the two phases: while the tiles are drawn 80 MiB, 126 bytes a pixel of the largest
    // rendered tile (21 more with vectorisation data, up to 52 more as the build's geometry nears 32
    // MiB), 15 % of the final images, the swap share (the final images up to 16 MiB) and each loading
    // thread past the first; once they are done 20 MiB, 42 bytes a tile pixel (63 more with
    // vectorisation data), the swap share and the final images. A tile of 1024 x 1024 pixels makes
    // whole MiB of the per-pixel terms.
    constexpr uint64_t kMiB = 1048576;
    const struct {
        const char* what;
        uint32_t renderWidth, renderHeight;
        uint64_t finalBytes, buildGpuBytes, threads, perThread;
        bool vectorization;
        uint64_t mebibytes;
    } estimates[] = {
        // 4000 x 3000 with ids at supersampling 1 (72,000,000 bytes, 68.7 MiB), a build of 16 M
        // triangles: tiles of 980 pixels and their border of 22 each side render at 1024 x 1024;
        // 80 + 126 + 52 + 10.3 + 16.
        {"the streaming build's tiles", 1024, 1024, 72000000, 256 * kMiB, 1, 24, false, 285},
        // A build of 1 MiB of geometry: a 32nd of the dense share, 233.9 MiB rounded up.
        {"a small build's tiles", 1024, 1024, 72000000, kMiB, 1, 24, false, 234},
        // Vectorisation data: 14 bytes a pixel of final images (160.2 MiB); the tiles still lead for
        // the dense build (80 + 147 + 52 + 24.0 + 16), not for the small one (20 + 105 + 16 + 160.2).
        {"dense, vectorised", 1024, 1024, 168000000, 256 * kMiB, 1, 24, true, 320},
        {"small, vectorised", 1024, 1024, 168000000, kMiB, 1, 24, true, 302},
        // Four loading threads of 24 MiB: three past the first.
        {"four loading threads", 1024, 1024, 72000000, 256 * kMiB, 4, 24, false, 357},
        // 64 x 48: a tile of 112 x 96, 10,752 pixels (1.29 MiB), 9,216 bytes of images.
        {"a thumbnail", 112, 96, 9216, 0, 1, 24, false, 82},
        // Nothing rendered: the base alone.
        {"no tile", 0, 0, 0, 0, 0, 24, false, 80},
    };
    for (const auto& e : estimates) {
        tq::solvers::ScreenshotOverhead overhead;
        overhead.renderWidth = e.renderWidth;
        overhead.renderHeight = e.renderHeight;
        overhead.finalBytes = e.finalBytes;
        overhead.buildGpuBytes = e.buildGpuBytes;
        overhead.loadingThreads = e.threads;
        overhead.perThreadMB = e.perThread;
        overhead.withVectorizationData = e.vectorization;
        EXPECT_EQ(tq::solvers::estimateScreenshotMemoryMB(overhead), e.mebibytes) << e.what;
        overhead.instancesMB = 10;
        overhead.sceneMB = 20;
        EXPECT_EQ(tq::solvers::estimateScreenshotMemoryMB(overhead), e.mebibytes + 30) << e.what;
    }
    tq::solvers::ScreenshotOverhead overhead;
    overhead.instancesMB = UINT64_MAX;
    EXPECT_EQ(tq::solvers::estimateScreenshotMemoryMB(overhead), UINT64_MAX);
    overhead.instancesMB = 0;
    overhead.loadingThreads = UINT64_MAX;
    EXPECT_EQ(tq::solvers::estimateScreenshotMemoryMB(overhead), UINT64_MAX);
    overhead.loadingThreads = 0;
    overhead.renderWidth = overhead.renderHeight = UINT32_MAX;
    overhead.finalBytes = UINT64_MAX;
    EXPECT_EQ(tq::solvers::estimateScreenshotMemoryMB(overhead), UINT64_MAX);

    // Eight times the largest source model's GPU bytes, whole MiB, within [1, 24].
    const struct {
        uint64_t largest, perThread;
    } threads[] = {{0, 1},
                   {40000, 1},
                   {131072, 1},
                   {131073, 2},
                   {uint64_t(2) << 20, 16},
                   {uint64_t(3) << 20, 24},
                   {uint64_t(40) << 20, 24},
                   {UINT64_MAX, 24}};
    for (const auto& t : threads)
        EXPECT_EQ(tq::solvers::loadingThreadMemoryMB(t.largest), t.perThread) << t.largest;

    // The final images by kind (bytes a pixel: colour 3 or 4, ids 3, vectorisation data and depth 8).
    const struct {
        uint32_t width, height;
        bool alpha, ids, vectorization;
        uint64_t bytes;
    } finals[] = {
        {4000, 3000, false, true, false, 72000000},
        {4096, 4096, false, true, false, 100663296},
        {4096, 4096, true, false, false, 67108864},
        {1024, 1024, true, true, true, 15728640},
        {1, 1, false, false, false, 3},
        {65535, 65535, true, true, true, uint64_t(65535) * 65535 * 15},
    };
    for (const auto& f : finals) {
        EXPECT_EQ(tq::solvers::screenshotFinalBytes(f.width, f.height, f.alpha, f.ids, f.vectorization),
                  f.bytes)
            << f.width << " x " << f.height;
    }

    // The loader holds a build's geometry and at most twice as much of its downloads.
    const struct {
        uint64_t buildBytes, mebibytes;
    } shares[] = {{0, 0}, {kMiB, 3}, {1668510, 5}, {23 * kMiB, 69}, {UINT64_MAX, uint64_t(1) << 44}};
    for (const auto& l : shares)
        EXPECT_EQ(tq::solvers::screenshotLoaderShareMB(l.buildBytes), l.mebibytes) << l.buildBytes;

    // The least limit leaves a rest of 69 MiB: below it the floors give the graphics budget and the
    // cache more than the rest; or what a small build fills of it.
    EXPECT_EQ(tq::solvers::leastScreenshotMemoryMB(100, 300, 69), 469u);
    EXPECT_EQ(tq::solvers::leastScreenshotMemoryMB(100, 300, 1000), 469u);
    EXPECT_EQ(tq::solvers::leastScreenshotMemoryMB(100, 300, 5), 405u);
    EXPECT_EQ(tq::solvers::leastScreenshotMemoryMB(UINT64_MAX, 1, 69), UINT64_MAX);
    EXPECT_EQ(tq::solvers::leastScreenshotMemoryMB(100, UINT64_MAX, 69), UINT64_MAX);
    // An estimate of 92 MiB: below 256 MiB past what is used the budgets are those of 256 MiB
    // available, a rest of 164 (graphics 90, margin 32, cache 42), whatever the limit leaves.
    EXPECT_EQ(tq::solvers::leastScreenshotMemoryMB(100, 92, 1000), 100u + 92u + 132u);
    EXPECT_EQ(tq::solvers::leastScreenshotMemoryMB(100, 92, 5), 197u);
    // Every limit from the least on gets budgets that the limit holds, the loader's share of them at
    // most what the build fills.
    const struct {
        uint64_t used, estimate, loader;
    } boundaries[] = {{100, 300, 69}, {100, 300, 5}, {100, 92, 1000},
                      {100, 92, 5},   {0, 0, 1000},  {50, 200, 100}};
    for (const auto& c : boundaries) {
        const uint64_t least = tq::solvers::leastScreenshotMemoryMB(c.used, c.estimate, c.loader);
        for (uint64_t limit = c.used; limit <= 2000; ++limit) {
            const tq::solvers::ScreenshotMemoryBudget b =
                tq::solvers::computeScreenshotMemoryBudget(limit, c.used, c.estimate);
            const bool kept = b.available >= b.estimate &&
                              c.used + c.estimate + std::min(c.loader, b.graphics + b.cache) <= limit;
            EXPECT_EQ(kept, limit >= least)
                << limit << " for " << c.used << "/" << c.estimate << "/" << c.loader;
        }
    }
    // Crafted limits: the job's 300 MB that peaked at 370 MB, the least, within the drift of 8 MiB
    // below it, past the drift, none; a small build's least.
    const struct {
        uint64_t limit, used, estimate, loader;
        bool kept;
    } limits[] = {{300, 100, 200, 69, false}, {369, 100, 200, 69, true},   {361, 100, 200, 69, true},
                  {360, 100, 200, 69, false}, {0, 100, 200, 69, false},    {1, 0, 0, 69, false},
                  {61, 0, 0, 69, true},       {4096, 1024, 800, 69, true}, {1000, 5000, 100, 69, false},
                  {137, 100, 40, 5, true},    {136, 100, 40, 5, false},    {UINT64_MAX, 100, 40, 5, true}};
    for (const auto& l : limits) {
        EXPECT_EQ(tq::solvers::keepsScreenshotMemoryLimit(
                      l.limit, tq::solvers::leastScreenshotMemoryMB(l.used, l.estimate, l.loader)),
                  l.kept)
            << l.limit << "/" << l.used << "/" << l.estimate << "/" << l.loader;
    }
    EXPECT_EQ(tq::solvers::formatScreenshotMemoryRefusal(300, 100, 200, 69),
              "The job's memory limit ('maxmemorymb', 300 MB) cannot be kept: the screenshot needs at least "
              "369 MB (100 MB in use, 200 MB for the renderer and 69 MB for the smallest geometry and cache "
              "budgets)");
    EXPECT_EQ(tq::solvers::formatScreenshotMemoryRefusal(200, 100, 92, 1000),
              "The job's memory limit ('maxmemorymb', 200 MB) cannot be kept: the screenshot needs at least "
              "324 MB (100 MB in use, 92 MB for the renderer and 132 MB for the geometry and cache budgets)");
    EXPECT_EQ(tq::solvers::formatScreenshotMemoryRefusal(120, 100, 40, 5),
              "The job's memory limit ('maxmemorymb', 120 MB) cannot be kept: the screenshot needs at least "
              "145 MB (100 MB in use, 40 MB for the renderer and 5 MB for the build's geometry and its "
              "cache)");
}

// Resident bytes as the system counts them (the second field of /proc/self/statm, in pages).
uint64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * uint64_t(::sysconf(_SC_PAGESIZE));
}

// 64 MiB freed behind a block still in use stay resident until they are released.
TEST(ScreenshotMemoryBudget, FreedHeapGoesBackToTheSystem) {
#if KX_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizers' allocators keep freed blocks of their own";
#endif
    // The last block, allocated after the others, keeps the heap from shrinking at its top.
    std::vector<char*> blocks(16385);
    for (char*& block : blocks) {
        block = static_cast<char*>(std::malloc(4000));
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, 4000);
    }
    for (size_t i = 0; i + 1 < blocks.size(); ++i) std::free(blocks[i]);
    const uint64_t held = residentBytes();
    tq::solvers::releaseFreeHeapMemory();
    const uint64_t released = residentBytes();
    std::free(blocks.back());
    EXPECT_GE(held, released + (uint64_t(32) << 20)) << held << " -> " << released;
}

TEST(ScreenshotMemoryBudget, LogLine) {
    const std::string line = tq::solvers::formatScreenshotMemoryBudget(
        tq::solvers::computeScreenshotMemoryBudget(4096, 1024, 800));
    EXPECT_EQ(line.rfind("Taskwell solver estimated memory usage of the DMU to 800", 0), 0u) << line;
    EXPECT_NE(line.find("B. Graphics memory is allotted 512"), std::string::npos) << line;
    EXPECT_NE(line.find("B and memory cache is allotted 1"), std::string::npos) << line;
    EXPECT_EQ(line.back(), 'B') << line;
}

TEST(ScreenshotTileOrder, SerpentineFromTheHighestRow) {
    std::vector<zq::zqScreenshotJob> jobs;
    for (uint16_t row = 0; row < 3; ++row) {
        for (uint16_t column = 0; column < 3; ++column) {
            zq::zqScreenshotJob job;
            job.row = row;
            job.column = column;
            jobs.push_back(job);
        }
    }
    std::reverse(jobs.begin(), jobs.end());
    std::rotate(jobs.begin(), jobs.begin() + 4, jobs.end());
    std::sort(jobs.begin(), jobs.end(), tq::solvers::compareTileJobs);
    // Row 2 (even) left to right, row 1 (odd) right to left, row 0 left to right.
    const int expected[9][2] = {{2, 0}, {2, 1}, {2, 2}, {1, 2}, {1, 1}, {1, 0}, {0, 0}, {0, 1}, {0, 2}};
    for (size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(jobs[i].row, expected[i][0]) << i;
        EXPECT_EQ(jobs[i].column, expected[i][1]) << i;
    }
}

TEST(ScreenshotRowSize, Table) {
    struct Case {
        uint64_t rowBytes;
        uint32_t alignment;
        bool ok;
        uint64_t stride;
    };
    const Case cases[] = {{15, 4, true, 16},
                          {15, 1, true, 15},
                          {15, 0, true, 15},
                          {16, 4, true, 16},
                          {15, 8, true, 16},
                          {17, 2, true, 18},
                          {UINT64_MAX - 1, 4, false, 0}};
    for (const Case& c : cases) {
        uint64_t stride = 0;
        EXPECT_EQ(tq::solvers::alignedRowSize(c.rowBytes, c.alignment, stride), c.ok) << c.rowBytes;
        if (c.ok) {
            EXPECT_EQ(stride, c.stride) << c.rowBytes << " at " << c.alignment;
        }
    }
}

TEST(ScreenshotAlignedBuffer, RoundsUpAndRefuses) {
    kxtest::LogCapture log;
    AlignedBuffer buffer;
    ASSERT_TRUE(buffer.allocate(15, 4));
    EXPECT_EQ(buffer.size(), 16u);  // rounded to the block's alignment (at least a pointer's)
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 4u, 0u);
    ASSERT_TRUE(buffer.allocate(100, 64));
    EXPECT_EQ(buffer.size(), 128u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 64u, 0u);
    EXPECT_EQ(buffer.data()[127], 0u);

    const struct {
        uint64_t size;
        uint32_t alignment;
    } refused[] = {{0, 4}, {UINT64_MAX, 8}, {UINT64_MAX - 3, 4}, {16, 3}, {16, 0}};
    for (const auto& r : refused) {
        log.clear();
        EXPECT_FALSE(buffer.allocate(r.size, r.alignment)) << r.size;
        EXPECT_EQ(buffer.data(), nullptr);
        EXPECT_TRUE(hasLine(log, "CRITICAL:Fail to allocate memory buffer of " + std::to_string(r.size) +
                                     " bytes, aligned to " + std::to_string(r.alignment)));
    }
}

// A read-back buffer of h rows of w pixels, stride apart; pixel (x, r) byte k = 100 r + 10 x + k.
AlignedBuffer readBackRows(uint32_t w, uint32_t h, uint32_t b, uint64_t stride, uint32_t alignment) {
    AlignedBuffer rows;
    EXPECT_TRUE(rows.allocate(stride * h, alignment));
    std::memset(rows.data(), 0xEE, size_t(rows.size()));  // padding the writer must not copy
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t k = 0; k < b; ++k)
                rows.data()[r * stride + x * b + k] = uint8_t(100 * r + 10 * x + k);
    return rows;
}

TEST(ScreenshotFinalBuffers, RowsFlippedAtTheirPlace) {
    // 5 x 4 RGB image in two tiles: the top one (y0 2) and the bottom one (y0 0), rows of 15 bytes
    // read with a stride of 16 (pack alignment 4).
    ScreenshotFinalBuffers buffers(5, 4, false, false, false, "/tmp", 1 << 20);
    ASSERT_TRUE(buffers.isValid());
    uint64_t stride = 0;
    ASSERT_TRUE(tq::solvers::alignedRowSize(15, 4, stride));
    ASSERT_EQ(stride, 16u);
    const AlignedBuffer top = readBackRows(5, 2, 3, stride, 4);
    const AlignedBuffer bottom = readBackRows(5, 2, 3, stride, 4);
    EXPECT_TRUE(buffers.writeTileRows(ScreenshotBufferKind::Color, top, stride, {0, 2, 5, 2}));
    EXPECT_TRUE(buffers.writeTileRows(ScreenshotBufferKind::Color, bottom, stride, {0, 0, 5, 2}));

    kx::kxPointer<kx::kxImage> image;
    ASSERT_TRUE(buffers.getFinalBuffer(image, ScreenshotBufferKind::Color));
    ASSERT_EQ(image->GetFormat(), kx::kxImage::IT_RGB888);
    ASSERT_EQ(image->GetWidth(), 5);
    ASSERT_EQ(image->GetHeight(), 4);
    // Final row 0 is the top tile's last read-back row (r 1); the last final row is the bottom
    // tile's first (r 0).
    const int sourceRowOfFinalRow[4] = {1, 0, 1, 0};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(image->GetRow(uint64_t(y))[x * 3 + k],
                          uint8_t(100 * sourceRowOfFinalRow[y] + 10 * x + k))
                    << y << "," << x << "," << k;
}

// Memory the colour device holds once a whole 5 x 4 image is written: no more than the image's
// largest buffer (4 bytes a pixel) whatever the budget, within the budget's share when that is smaller.
TEST(ScreenshotFinalBuffers, ChunksNoLargerThanTheBuffer) {
    const struct {
        uint64_t budget;
        bool withIds;
        uint64_t maxFootprint;
        bool swapping;
    } cases[] = {{256u << 20, true, 80, false}, {1 << 20, false, 80, false}, {80, true, 40, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "budget " << c.budget << (c.withIds ? " with ids" : ""));
        kxtest::LogCapture log;
        ScreenshotFinalBuffers buffers(5, 4, false, c.withIds, false, "/tmp", c.budget);
        ASSERT_TRUE(buffers.isValid());
        const AlignedBuffer rows = readBackRows(5, 4, 3, 16, 4);
        ASSERT_TRUE(buffers.writeTileRows(ScreenshotBufferKind::Color, rows, 16, {0, 0, 5, 4}));
        const kx::kxIoDeviceMemoryChunkAndSwapBuffer* device = buffers.device(ScreenshotBufferKind::Color);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->size(), 60u);
        EXPECT_GT(device->getMemoryFootprint(), 0u);
        EXPECT_LE(device->getMemoryFootprint(), c.maxFootprint);
        EXPECT_EQ(device->isSwapping(), c.swapping);
        kx::kxPointer<kx::kxImage> image;
        ASSERT_TRUE(buffers.getFinalBuffer(image, ScreenshotBufferKind::Color));
        EXPECT_EQ(image->GetRow(0)[0], uint8_t(100 * 3));
    }
}

TEST(ScreenshotFinalBuffers, ColumnsAndKinds) {
    kxtest::LogCapture log;
    ScreenshotFinalBuffers buffers(4, 2, true, true, true, "/tmp", 3 << 20);
    // Colour with alpha in two side-by-side tiles of 2 x 2, alignment 1.
    const AlignedBuffer left = readBackRows(2, 2, 4, 8, 1);
    EXPECT_TRUE(buffers.writeTileRows(ScreenshotBufferKind::Color, left, 8, {0, 0, 2, 2}));
    EXPECT_TRUE(buffers.writeTileRows(ScreenshotBufferKind::Color, left, 8, {2, 0, 2, 2}));
    kx::kxPointer<kx::kxImage> color;
    ASSERT_TRUE(buffers.getFinalBuffer(color, ScreenshotBufferKind::Color));
    EXPECT_EQ(color->GetFormat(), kx::kxImage::IT_RGBA8888);
    EXPECT_EQ(color->GetRow(0)[2 * 4 + 1], uint8_t(100 * 1 + 0 + 1));  // (2, 0) is the right tile's (0, r 1)
    EXPECT_EQ(color->GetRow(1)[3 * 4 + 3], uint8_t(0 + 10 + 3));

    // Buffers not yet written hold nothing: refused, not half an image.
    kx::kxPointer<kx::kxImage> depth;
    EXPECT_FALSE(buffers.getFinalBuffer(depth, ScreenshotBufferKind::Depth));
    EXPECT_EQ(depth.get(), nullptr);
    EXPECT_TRUE(hasLine(log, "CRITICAL:Screenshot source device (depth) holds 0 bytes of the 32"));
    const AlignedBuffer depthRows = readBackRows(4, 2, 4, 16, 4);
    EXPECT_TRUE(buffers.writeTileRows(ScreenshotBufferKind::Depth, depthRows, 16, {0, 0, 4, 2}));
    ASSERT_TRUE(buffers.getFinalBuffer(depth, ScreenshotBufferKind::Depth));
    EXPECT_EQ(depth->GetFormat(), kx::kxImage::IT_R32F);
    EXPECT_EQ(depth->GetByteSize(), 32u);
    EXPECT_EQ(std::string(buffers.deviceName(ScreenshotBufferKind::VectorizationData)), "trlid");
    EXPECT_EQ(buffers.imageFormat(ScreenshotBufferKind::Id), kx::kxImage::IT_RGB888);

    // Rectangles outside the image, rows past the read-back buffer.
    const struct {
        ScreenshotTilePlacement tile;
        uint64_t stride;
    } refused[] = {{{3, 0, 2, 2}, 8}, {{0, 1, 2, 2}, 8}, {{0, 0, 2, 2}, 4}, {{0, 0, 2, 2}, 64}};
    for (const auto& r : refused) {
        log.clear();
        EXPECT_FALSE(buffers.writeTileRows(ScreenshotBufferKind::Color, left, r.stride, r.tile)) << r.tile.x0;
        EXPECT_TRUE(hasLine(log, "does not fit the 4 x 2 color buffer"));
    }
    EXPECT_TRUE(buffers.hasError());
}

TEST(ScreenshotFinalBuffers, RefusedRequests) {
    kxtest::LogCapture log;
    ScreenshotFinalBuffers plain(4, 2, false, false, false, "/tmp", 1 << 20);
    const struct {
        ScreenshotBufferKind kind;
        const char* line;
    } cases[] = {
        {ScreenshotBufferKind::Id, "CRITICAL:Screenshot invalid request of id buffer"},
        {ScreenshotBufferKind::VectorizationData, "CRITICAL:Screenshot invalid request of vecto data buffer"},
        {ScreenshotBufferKind::Depth, "CRITICAL:Screenshot invalid request of depth buffer"}};
    for (const auto& c : cases) {
        log.clear();
        kx::kxPointer<kx::kxImage> image;
        EXPECT_FALSE(plain.getFinalBuffer(image, c.kind));
        EXPECT_EQ(image.get(), nullptr);
        EXPECT_TRUE(hasLine(log, c.line)) << c.line;
    }
    EXPECT_TRUE(plain.hasError());
    kx::kxPointer<kx::kxImage> image;
    EXPECT_FALSE(plain.getFinalBuffer(image, ScreenshotBufferKind(7)));

    // Sizes past what an image may hold.
    log.clear();
    ScreenshotFinalBuffers huge(100000, 100000, true, false, false, "/tmp", 1 << 20);
    EXPECT_FALSE(huge.isValid());
    EXPECT_TRUE(hasLine(log, "CRITICAL:Screenshot of 100000 x 100000 pixels refused"));
    EXPECT_FALSE(huge.getFinalBuffer(image, ScreenshotBufferKind::Color));
    EXPECT_FALSE(ScreenshotFinalBuffers(0, 5, false, false, false, "/tmp", 1).isValid());
    EXPECT_FALSE(ScreenshotFinalBuffers(0x80000000u, 1, false, false, false, "/tmp", 1).isValid());

    // A swap folder that cannot take the swap file: the device's error is named.
    log.clear();
    const kxtest::TempFolder tmp("kxkerneltables");
    ScreenshotFinalBuffers swapping(4, 2, false, false, false, tmp.path("missing/swap"), 8);
    const AlignedBuffer rows = readBackRows(4, 2, 3, 12, 1);
    EXPECT_FALSE(swapping.writeTileRows(ScreenshotBufferKind::Color, rows, 12, {0, 0, 4, 2}));
    EXPECT_TRUE(hasLine(log, "CRITICAL:Screenshot source device (color) got an error: "));
    log.clear();
    EXPECT_FALSE(swapping.getFinalBuffer(image, ScreenshotBufferKind::Color));
    EXPECT_TRUE(hasLine(log, "CRITICAL:Screenshot source device (color) got an error: "));
}

TEST(ScreenshotFinalBuffers, FinalIdMarks) {
    kxtest::LogCapture log;
    ScreenshotFinalBuffers buffers(3, 2, false, true, false, "/tmp", 1 << 20);
    AlignedBuffer rows;
    ASSERT_TRUE(rows.allocate(2 * 12, 4));
    const uint8_t ids[2][9] = {
        {0, 0, 0, 1, 2, 0, 7, 0, 0},            // background, 513, 7
        {0xFF, 0xFF, 0xFF, 7, 0, 0, 0, 4, 0}};  // 16777215 (outside), 7, 1024 (outside)
    for (int r = 0; r < 2; ++r) std::memcpy(rows.data() + r * 12, ids[r], 9);
    zq::ScreenshotStateBuffer states;
    ASSERT_TRUE(states.resize(600));
    buffers.markFinalIds(rows, 12, {0, 0, 3, 2}, states);
    std::vector<int> marked;
    for (const uint8_t* s = states.begin(); s != states.end(); ++s)
        if (*s & zq::ScreenshotStateBuffer::IS_VisibleInFinalIdBuffer)
            marked.push_back(int(s - states.begin()));
    EXPECT_EQ(marked, (std::vector<int>{7, 513}));
    EXPECT_TRUE(hasLine(log, "WARNING:2 identifier pixels of the tile name no instance of the 600"));
    EXPECT_TRUE(buffers.writeTileRows(ScreenshotBufferKind::Id, rows, 12, {0, 0, 3, 2}));
    kx::kxPointer<kx::kxImage> image;
    ASSERT_TRUE(buffers.getFinalBuffer(image, ScreenshotBufferKind::Id));
    EXPECT_EQ(image->GetRow(1)[3], 1);  // read-back row 0 is the bottom row
    EXPECT_EQ(image->GetRow(1)[4], 2);
}

TEST(ScreenshotTilePlacement, FromTheJob) {
    zq::zqScreenshotJob job;
    job.tileX = 1024;
    job.tileY = 513;
    job.tileWidth = 1000;
    job.tileHeight = 7;
    ScreenshotTilePlacement p;
    ASSERT_TRUE(tq::solvers::placeTile(job, 2, p));
    EXPECT_EQ(p.x0, 512u);
    EXPECT_EQ(p.y0, 256u);
    EXPECT_EQ(p.width, 500u);
    EXPECT_EQ(p.height, 3u);
    EXPECT_FALSE(tq::solvers::placeTile(job, 0, p));
    job.tileX = -1;
    EXPECT_FALSE(tq::solvers::placeTile(job, 1, p));
}

TEST(ScreenshotTileImage, CompactedAndUpright) {
    // RGB rows of 15 bytes at a stride of 16: the image holds 15 contiguous bytes a row, top row first.
    const AlignedBuffer rows = readBackRows(5, 3, 3, 16, 4);
    const kx::kxPointer<kx::kxImage> image =
        tq::solvers::makeImageFromBuffer(rows, 16, 5, 3, kx::kxImage::IT_RGB888);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetByteSize(), 45u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(image->GetRow(uint64_t(y))[x * 3 + k], uint8_t(100 * (2 - y) + 10 * x + k));
    EXPECT_FALSE(
        tq::solvers::makeImageFromBuffer(rows, 16, 5, 4, kx::kxImage::IT_RGB888));  // past the buffer
    EXPECT_FALSE(
        tq::solvers::makeImageFromBuffer(rows, 12, 5, 3, kx::kxImage::IT_RGB888));  // stride below a row
    EXPECT_FALSE(tq::solvers::makeImageFromBuffer(rows, 16, 0, 3, kx::kxImage::IT_RGB888));
}

TEST(ScreenshotCamera, DepthRangeTable) {
    struct Case {
        bool perspective;
        float cameraNear, visibleNear, visibleFar, minNear;
        bool changed;
        float nearDistance, farDistance;
    };
    const Case cases[] = {
        {true, 0.5f, 3.0f, 10.0f, 0.1f, true, 3.0f, 10.0f},    // fitted to the content
        {true, 0.5f, 0.0f, 0.0f, 0.5f, true, 1.0f, 2.0f},      // nothing visible
        {true, 0.5f, 0.0f, 0.0f, 5.0f, true, 5.0f, 6.0f},      // nothing visible, minimum beyond 2
        {true, 0.5f, 4.0f, 4.0f, 0.1f, true, 4.0f, 5.0f},      // empty range
        {true, 0.5f, 0.0f, 10.0f, 0.0f, false, 0.5f, 100.0f},  // new near 0: unchanged
        {true, 0.0f, 3.0f, 10.0f, 0.1f, false, 0.0f, 100.0f},  // camera near 0: unchanged
        {false, 0.5f, 3.0f, 10.0f, 0.1f, true, 3.0f, 10.0f},   // orthographic: extents kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.perspective << " " << c.cameraNear << " " << c.visibleNear << "-"
                                        << c.visibleFar << " min " << c.minNear);
        kx::kxCamera camera;
        // Half extents at the camera's near plane: tan(30 degrees) x near vertically, twice that across.
        const float top = c.perspective ? std::tan(float(M_PI) / 6.0f) * c.cameraNear : 1.5f;
        const float before[6] = {-2 * top, 2 * top, -top, top, c.cameraNear, 100.0f};
        camera.setFrustum(before, c.perspective);
        EXPECT_EQ(tq::solvers::fitCameraDepthRange(camera, c.visibleNear, c.visibleFar, c.minNear),
                  c.changed);
        float after[6];
        camera.GetFrustum(after);
        EXPECT_FLOAT_EQ(after[4], c.nearDistance);
        EXPECT_FLOAT_EQ(after[5], c.farDistance);
        const float expectedTop =
            !c.changed ? top : (c.perspective ? std::tan(float(M_PI) / 6.0f) * c.nearDistance : 1.5f);
        EXPECT_NEAR(after[3], expectedTop, 1e-5f);
        EXPECT_NEAR(after[0], -2 * expectedTop, 1e-5f);
    }
}

TEST(ScreenshotTexts, DumpPathsAndLists) {
    EXPECT_EQ(tq::solvers::makeDebugDumpPath("/tmp/dumps", 42, "tile_3.png"),
              "/tmp/dumps/00000042_tile_3.png");
    EXPECT_EQ(tq::solvers::makeDebugDumpPath("/tmp/dumps", 123456789, "a"), "/tmp/dumps/123456789_a");
    EXPECT_EQ(tq::solvers::formatVisiblerList({}), "[]");
    EXPECT_EQ(tq::solvers::formatVisiblerList({4, 17, 2}), "[4,17,2]");
    std::vector<uint32_t> list = {1, 3, 5, 7, 9};
    const uint32_t range[] = {3, 4, 7, 9};
    tq::solvers::removeVisibilityInfos(list, range, range + 4);
    EXPECT_EQ(list, (std::vector<uint32_t>{1, 5}));
}

TEST(ScreenshotTileStatistics, RowsIncrementsAndTotals) {
    tq::solvers::ScreenshotTileStatistics statistics;
    tq::solvers::ScreenshotTileFigures first, second;
    first.frames = 3;
    first.inFinalIdBuffer = {3, 2};
    first.loads = 5;
    first.unloads = 1;
    first.drawnInstances = 40;
    first.reads.networkBytes = 3u << 20;  // includes the reads made before the shot
    first.reads.networkReads = 12;
    second = first;
    second.frames = 2;
    second.reads.networkBytes = 5u << 20;
    second.reads.networkReads = 20;
    second.reads.diskReads = 4;
    EXPECT_EQ(statistics.addTile(first), 2u);  // after the two header rows
    EXPECT_EQ(statistics.addTile(second), 3u);
    tq::solvers::ScreenshotTileFigures total = second;
    total.durationMs = 1500;
    statistics.addTotal(total);
    const kx::AsciiTableBuilder& table = statistics.table();
    ASSERT_EQ(table.getRowCount(), 5u);
    EXPECT_EQ(table.getTitle(), "Statistics per tile");
    ASSERT_EQ(table.getRow(1).size(), 16u);
    EXPECT_EQ(table.getRow(1)[15].getText(), "Network");
    EXPECT_EQ(table.getRow(0)[3].getText(), "Visible Geometry - Source Model");
    EXPECT_TRUE(table.getRow(0)[3].isFusedWithNext());
    const auto cell = [&](size_t row, size_t column) { return table.getRow(row)[column].getText(); };
    EXPECT_EQ(cell(2, 0), "2");
    EXPECT_EQ(cell(2, 3), "3-2");
    EXPECT_EQ(cell(2, 7), "5-1");
    EXPECT_EQ(cell(2, 15).substr(cell(2, 15).find("B-")), "B-12");
    EXPECT_EQ(cell(3, 15).substr(cell(3, 15).find("B-")), "B-8");  // 20 - 12
    EXPECT_EQ(cell(3, 14).substr(cell(3, 14).find("B-")), "B-4");
    EXPECT_EQ(cell(4, 0), "Σ");
    EXPECT_EQ(cell(4, 2), "5");                                     // frames summed
    EXPECT_EQ(cell(4, 7), "10-2");                                  // loads and unloads summed
    EXPECT_EQ(cell(4, 9), "80");                                    // drawn instances summed
    EXPECT_EQ(cell(4, 15).substr(cell(4, 15).find("B-")), "B-20");  // the totals
    EXPECT_NE(statistics.toString().find("Statistics per tile"), std::string::npos);
}

tq::solvers::ScreenshotBoxCorners cube(float cx, float cy, float cz, float half) {
    tq::solvers::ScreenshotBoxCorners box;
    for (int c = 0; c < 8; ++c) {
        box.corners[c] = Wm4::Vector3<float>(cx + ((c & 1) ? half : -half), cy + ((c & 2) ? half : -half),
                                             cz + ((c & 4) ? half : -half));
    }
    return box;
}

TEST(ScreenshotCamera, VisibleDepthRangeTable) {
    // The default frame: at the origin looking along -z; 90 degrees, so the side planes are |x| = depth.
    struct Case {
        const char* name;
        bool perspective;
        std::vector<tq::solvers::ScreenshotBoxCorners> boxes;
        size_t kept;
        float nearDistance, farDistance;
    };
    const Case cases[] = {
        {"one box ahead", true, {cube(0, 0, -10, 1)}, 1, 9.0f, 11.0f},
        {"one beside the frustum", true, {cube(0, 0, -10, 1), cube(50, 0, -10, 1)}, 1, 9.0f, 11.0f},
        {"one above it", true, {cube(0, 30, -10, 1), cube(0, 0, -20, 1)}, 1, 19.0f, 21.0f},
        {"around the eye", true, {cube(0, 0, -10, 1), cube(0, 0, 0, 2)}, 2, 0.0f, 11.0f},
        {"behind the eye", true, {cube(0, 0, 10, 1)}, 0, 0.0f, 0.0f},
        {"nothing", true, {}, 0, 0.0f, 0.0f},
        {"orthographic, inside the box", false, {cube(4, 0, -10, 0.5f)}, 1, 9.5f, 10.5f},
        {"orthographic, beside it", false, {cube(7, 0, -10, 0.5f)}, 0, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx::kxCamera camera;
        if (c.perspective) {
            camera.setPerspective(90.0f, 1.0f, 1.0f, 100.0f);
        } else {
            camera.setOrthographic(5.0f, 5.0f, 1.0f, 100.0f);
        }
        float nearDistance = -1.0f, farDistance = -1.0f;
        EXPECT_EQ(tq::solvers::visibleDepthRange(camera, c.boxes, nearDistance, farDistance), c.kept);
        EXPECT_FLOAT_EQ(nearDistance, c.nearDistance);
        EXPECT_FLOAT_EQ(farDistance, c.farDistance);
    }
}

}  // namespace
