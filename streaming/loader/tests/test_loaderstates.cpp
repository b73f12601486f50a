// The loader's state buffers: the visual-to-loader translation, when a copy is taken and what the
// snapshots report.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "rendering/gpu/kxGPUTextureBuffer.h"
#include "streaming/loader/zqLoaderStateBuffers.h"

namespace {

// A visual state buffer of the visual state table's layout.
struct VisualStates {
    explicit VisualStates(uint32_t n)
        : buffer(kx::kxGPUTextureBuffer::CC_1, kx::kxGPUTextureBuffer::GT_U8, kx::kxGPUTextureBuffer::BA_32,
                 kx::kxGPUTextureBuffer::GB_CPU_ONLY) {
        buffer.resizeBuffer(n);
        std::memset(buffer.editData(), 32, size_t(buffer.getRealCPUBufferSizeByte()));
    }
    void set(uint32_t i, uint8_t v) { static_cast<uint8_t*>(buffer.editData())[i] = v; }
    kx::kxGPUTextureBuffer buffer;
};

TEST(LoaderStateBuffers, TranslatesVisualStates) {
    struct Case {
        uint8_t visual;
        uint8_t loader;
    };
    const Case cases[] = {{9, 2},  {18, 64}, {20, 33},   {148, 161}, {32, 16},   {0, 16},
                          {1, 16}, {64, 16}, {4, 5},     {16, 32},   {2, 64},    {8, 2},
                          {26, 2}, {6, 64},  {128, 144}, {136, 130}, {132, 133}, {255, 130}};
    for (const Case& c : cases) {
        EXPECT_EQ(zqLoader::BWList::TranslateVisualState(c.visual), c.loader)
            << "visual state " << int(c.visual);
    }
}

TEST(LoaderStateBuffers, SnapshotsTranslateTheCopiedStates) {
    zqLoader::BWList list;
    list.resize(5);
    VisualStates visual(5);
    const uint8_t in[5] = {9, 18, 20, 148, 32};
    for (uint32_t i = 0; i < 5; ++i) {
        visual.set(i, in[i]);
    }
    // A resize asks for a copy even without relevant changed bits.
    EXPECT_TRUE(list.updateFromVisualState(visual.buffer, 0));
    EXPECT_TRUE(list.hasFreshStates());
    zqLoader::LoaderStateSnapshot first = list.acquireSnapshot();
    EXPECT_FALSE(list.hasFreshStates());
    ASSERT_EQ(first.count, 5u);
    EXPECT_EQ(std::vector<uint8_t>(first.states, first.states + 5),
              (std::vector<uint8_t>{2, 64, 33, 161, 16}));
    EXPECT_EQ(first.accumulatedBits, 2 | 64 | 33 | 161 | 16);
    EXPECT_EQ(first.changedBits, 255);

    // Taken again without a copy: nothing changed, same states.
    zqLoader::LoaderStateSnapshot second = list.acquireSnapshot();
    EXPECT_EQ(second.changedBits, 0);
    EXPECT_EQ(second.accumulatedBits, first.accumulatedBits);
    EXPECT_EQ(std::vector<uint8_t>(second.states, second.states + 5),
              (std::vector<uint8_t>{2, 64, 33, 161, 16}));

    // Only material and hide-low-definition bits changed: no copy.
    visual.set(4, 4);
    EXPECT_FALSE(list.updateFromVisualState(visual.buffer, 32));
    EXPECT_FALSE(list.updateFromVisualState(visual.buffer, 64));
    EXPECT_FALSE(list.hasFreshStates());
    // The transparent bit changed: copied; id 4 goes from visible (16) to ghost (5).
    EXPECT_TRUE(list.updateFromVisualState(visual.buffer, 4));
    zqLoader::LoaderStateSnapshot third = list.acquireSnapshot();
    EXPECT_EQ(third.changedBits, 16 ^ 5);
    EXPECT_EQ(third.states[4], 5);
    EXPECT_EQ(third.accumulatedBits, 2 | 64 | 33 | 161 | 5);
}

TEST(LoaderStateBuffers, ResizeForcesACopyAndAFullChange) {
    zqLoader::BWList list;
    // Before the build sizes the buffers, a table of another size is not copied.
    VisualStates visual(100);
    EXPECT_FALSE(list.updateFromVisualState(visual.buffer, 30));
    list.resize(3);
    EXPECT_FALSE(list.updateFromVisualState(visual.buffer, 30));
    EXPECT_FALSE(list.hasFreshStates());
    // Until the first copy the loader states are all 0.
    zqLoader::LoaderStateSnapshot empty = list.acquireSnapshot();
    ASSERT_EQ(empty.count, 3u);
    EXPECT_EQ(std::vector<uint8_t>(empty.states, empty.states + 3), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(empty.changedBits, 255);
    EXPECT_EQ(empty.accumulatedBits, 0);

    list.resize(100);
    EXPECT_TRUE(list.updateFromVisualState(visual.buffer, 0));
    zqLoader::LoaderStateSnapshot full = list.acquireSnapshot();
    EXPECT_EQ(full.changedBits, 255);
    EXPECT_EQ(full.accumulatedBits, 16);
    // Resync done: without relevant bits nothing more is copied.
    EXPECT_FALSE(list.updateFromVisualState(visual.buffer, 0));
}

TEST(LoaderStateBuffers, ResizeDropsACopyOfTheOldSize) {
    zqLoader::BWList list;
    list.resize(4);
    VisualStates visual(4);
    visual.set(0, 8);
    EXPECT_TRUE(list.updateFromVisualState(visual.buffer, 8));
    list.resize(4);
    EXPECT_FALSE(list.hasFreshStates());
    zqLoader::LoaderStateSnapshot snapshot = list.acquireSnapshot();
    EXPECT_EQ(std::vector<uint8_t>(snapshot.states, snapshot.states + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(LoaderStateBuffers, MemoryUsageIsTheThreeRealSizes) {
    zqLoader::BWList list;
    EXPECT_EQ(list.getMemoryUsage(), 0u);
    // 1000 one-byte elements: a 32 x 32 layout of 1024 bytes, already 32-byte aligned.
    list.resize(1000);
    EXPECT_EQ(list.getMemoryUsage(), 3u * 1024u);
}

// The main thread copies while the scheduling thread takes snapshots: every snapshot holds the
// translation of one whole copy (all ids in the same state).
TEST(LoaderStateBuffers, CopiesAndSnapshotsOnTwoThreads) {
    zqLoader::BWList list;
    const uint32_t n = 4096;
    list.resize(n);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread scheduling([&] {
        while (!done.load()) {
            zqLoader::LoaderStateSnapshot snapshot = list.acquireSnapshot();
            for (uint64_t i = 1; i < snapshot.count; ++i) {
                if (snapshot.states[i] != snapshot.states[0]) {
                    ++torn;
                    break;
                }
            }
        }
    });
    VisualStates visual(n);
    const uint8_t values[] = {0, 4, 8, 16, 2};
    for (int round = 0; round < 2000; ++round) {
        std::memset(visual.buffer.editData(), values[round % 5], n);
        list.updateFromVisualState(visual.buffer, 30);
        (void)list.hasFreshStates();
    }
    done = true;
    scheduling.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
