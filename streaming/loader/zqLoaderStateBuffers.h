#pragma once
// The loader's copy of the visual states: the bridge between the thread that owns the visual state
// table (no lock) and the loader's scheduling thread.
//
// Once a frame the main thread copies the visual state bytes into an incoming buffer under the
// mutex (updateFromVisualState); the scheduling thread swaps that buffer with its own, translates
// each visual state byte into a loader state byte through a 256-entry table and hands the result
// out (acquireSnapshot). Element i belongs to geometry id i. The buffers are CPU-only
// kx::kxGPUTextureBuffer objects of the visual state table's layout (1 channel, 8-bit, rows of
// 32 bytes); they are never uploaded.
//
// Loader state bits: 1 ghost, 2 hidden, 4 / 16 / 32 / 64 the request building's categories (ghost,
// visible, forced to load, selected), 128 the cut-plane flag.
//
// Threads: updateFromVisualState and hasFreshStates on the main thread; resize and acquireSnapshot
// on the scheduling thread. getMemoryUsage on any thread.

#include <atomic>
#include <cstdint>
#include <memory>

#include "kxSystem/kxThread.h"
#include "rendering/gpu/kxGPUTextureBuffer.h"

namespace zq {
class zqVisualStateTable;
}

namespace zqLoader {

// Read-only view of the loader states; valid until the next acquireSnapshot or resize.
struct LoaderStateSnapshot {
    const uint8_t* states = nullptr;
    uint64_t count = 0;
    uint8_t accumulatedBits = 0;  // OR of every loader state
    uint8_t changedBits = 0;      // OR over all ids of old XOR new state; 255 after a resize
};

class BWList {
public:
    BWList();
    ~BWList();
    BWList(const BWList&) = delete;
    BWList& operator=(const BWList&) = delete;

    // Loader state of one visual state byte (the translation table's rule).
    static uint8_t TranslateVisualState(uint8_t visualState);

    // Sizes the three buffers to n elements, zeroes the loader states and forces a fresh copy and a
    // full-change snapshot. Scheduling thread (build initialisation).
    void resize(uint32_t n);
    // Sum of the three buffers' real CPU sizes in bytes.
    uint64_t getMemoryUsage();

    // Copies visualStates (the visual state table's buffer) when changedBits touch bits 2, 4, 8 or
    // 16, or a resync is pending, and its real CPU size equals the loader's. True when copied.
    // Main thread.
    bool updateFromVisualState(const kx::kxGPUTextureBuffer& visualStates, uint8_t changedBits);
    // The same with the table's own buffer.
    bool updateFromVisualState(const zq::zqVisualStateTable& table, uint8_t changedBits);
    // A copy waits to be taken; read without the lock (a stale answer delays work by one poll).
    bool hasFreshStates() const { return mFreshStates.load(std::memory_order_acquire); }

    // Takes the fresh copy, if any, translates it and returns the loader states. Scheduling thread.
    LoaderStateSnapshot acquireSnapshot();

private:
    std::unique_ptr<kx::kxGPUTextureBuffer> mIncomingStates;  // main thread's copies, under mMutex
    std::unique_ptr<kx::kxGPUTextureBuffer> mTakenStates;     // last copy taken, scheduling thread
    kx::kxGPUTextureBuffer mLoaderStates;                     // translated states, scheduling thread
    uint8_t mTranslationTable[256];                           // loader state of each visual byte
    uint8_t mAccumulatedBits = 0;                             // OR of the last translation
    std::atomic<uint8_t> mResyncRequested{1};                 // next copy taken without changed bits
    std::atomic<bool> mFreshStates{false};                    // incoming holds an untaken copy
    bool mFullChange = true;                                  // next snapshot reports 255
    kx::kxMutex mMutex;  // both pointers, incoming, resync, fresh flag and resizing
};

}  // namespace zqLoader
