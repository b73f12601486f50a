/*
 * Converts visual state bytes into loader state bytes and reports which loader bits changed.
 * updateFromVisualState copies the newest states into the incoming buffer under the mutex and
 * raises mFreshStates; acquireSnapshot swaps that buffer out and translates it into mLoaderStates.
 * resize has to set the common size first, since copies of another size are refused. A snapshot
 * points into mLoaderStates rather than owning a copy, so the next acquireSnapshot or resize can
 * change what it shows.
 */
#include "streaming/loader/zqLoaderStateBuffers.h"

#include <cstring>
#include <utility>

#include "streaming/geometry/zqVisualStateTable.h"

namespace zqLoader {

namespace {

// Visual state bits of the visual state table.
constexpr uint8_t kSelected = 2;
constexpr uint8_t kTransparent = 4;
constexpr uint8_t kForceUnload = 8;
constexpr uint8_t kForceLoad = 16;
constexpr uint8_t kIgnoreCutPlane = 128;
// Changed visual bits that matter to the loader: selected, transparent, force unload, force load.
constexpr uint8_t kRelevantBits = kSelected | kTransparent | kForceUnload | kForceLoad;

// Incoming and taken buffers are swapped, so both must have this same format.
std::unique_ptr<kx::kxGPUTextureBuffer> makeStateBuffer() {
    return std::make_unique<kx::kxGPUTextureBuffer>(
        kx::kxGPUTextureBuffer::CC_1, kx::kxGPUTextureBuffer::GT_U8, kx::kxGPUTextureBuffer::BA_32,
        kx::kxGPUTextureBuffer::GB_CPU_ONLY);
}

}  // namespace

// The first match wins: force unload, selected, force load, transparent, else 16. So 24 (force
// load and unload) gives 2, 6 (selected, transparent) gives 64, and 20 (force load, transparent)
// gives 33.
uint8_t BWList::TranslateVisualState(uint8_t visualState) {
    uint8_t state = 16;
    if ((visualState & kForceUnload) != 0) {
        state = 2;
    } else if ((visualState & kSelected) != 0) {
        state = 64;
    } else if ((visualState & kForceLoad) != 0) {
        state = (visualState & kTransparent) != 0 ? 33 : 32;
    } else if ((visualState & kTransparent) != 0) {
        state = 5;
    }
    // No value chosen above reaches 128, so the addition only sets the top bit and cannot
    // overflow: 132 gives 5 + 128 = 133.
    if ((visualState & kIgnoreCutPlane) != 0) {
        state = uint8_t(state + 128);
    }
    return state;
}

BWList::BWList()
    : mIncomingStates(makeStateBuffer()),
      mTakenStates(makeStateBuffer()),
      mLoaderStates(kx::kxGPUTextureBuffer::CC_1, kx::kxGPUTextureBuffer::GT_U8,
                    kx::kxGPUTextureBuffer::BA_32, kx::kxGPUTextureBuffer::GB_CPU_ONLY) {
    for (int v = 0; v < 256; ++v) {
        mTranslationTable[v] = TranslateVisualState(uint8_t(v));
    }
}

BWList::~BWList() = default;

// The mutex keeps out a concurrent copy, but acquireSnapshot translates outside it, so resize must
// run on the same thread as acquireSnapshot.
void BWList::resize(uint32_t n) {
    kx::kxMutexLocker lock(mMutex);
    mIncomingStates->resizeBuffer(n);
    mTakenStates->resizeBuffer(n);
    mLoaderStates.resizeBuffer(n);
    // Makes the next snapshot report all bits as changed, while the resync request lets the next
    // update through even with no changed bits.
    mFullChange = true;
    mResyncRequested.store(1, std::memory_order_relaxed);
    // Nothing copied yet for the new size: an older copy must not be taken.
    mFreshStates.store(false, std::memory_order_release);
    // No translation yields 0, so a zero marks an element whose state has not arrived yet.
    if (mLoaderStates.editData() != nullptr) {
        std::memset(mLoaderStates.editData(), 0, size_t(mLoaderStates.getRealCPUBufferSizeByte()));
    }
    mAccumulatedBits = 0;
}

uint64_t BWList::getMemoryUsage() {
    kx::kxMutexLocker lock(mMutex);
    return mIncomingStates->getRealCPUBufferSizeByte() + mTakenStates->getRealCPUBufferSizeByte() +
           mLoaderStates.getRealCPUBufferSizeByte();
}

bool BWList::updateFromVisualState(const kx::kxGPUTextureBuffer& visualStates, uint8_t changedBits) {
    // Checked without the lock to keep irrelevant updates cheap. A change of bit 128 alone is not
    // copied; it arrives with the next copy.
    if ((changedBits & kRelevantBits) == 0 && mResyncRequested.load(std::memory_order_relaxed) == 0) {
        return false;
    }
    kx::kxMutexLocker lock(mMutex);
    const uint64_t size = visualStates.getRealCPUBufferSizeByte();
    // A refused copy leaves the resync request set, so a later update of the right size still gets
    // through.
    if (size != mIncomingStates->getRealCPUBufferSizeByte() || size == 0 ||
        visualStates.getData() == nullptr) {
        return false;
    }
    std::memcpy(mIncomingStates->editData(), visualStates.getData(), size_t(size));
    mResyncRequested.store(0, std::memory_order_relaxed);
    // Raised after the copy. A second update before the next snapshot overwrites the first, and
    // only the newest states are translated.
    mFreshStates.store(true, std::memory_order_release);
    return true;
}

bool BWList::updateFromVisualState(const zq::zqVisualStateTable& table, uint8_t changedBits) {
    return updateFromVisualState(table.getGPUBuffer(), changedBits);
}

// Without fresh states it returns the previous loader states and accumulated bits, with no changed
// bits unless a full change is pending.
LoaderStateSnapshot BWList::acquireSnapshot() {
    uint8_t changed = 0;
    if (mFreshStates.load(std::memory_order_acquire)) {
        {
            // Only the swap is locked, so an updater never waits for the translation loop.
            // Clearing the flag under the same lock ensures that a copy made afterwards raises it
            // again.
            kx::kxMutexLocker lock(mMutex);
            mFreshStates.store(false, std::memory_order_relaxed);
            std::swap(mIncomingStates, mTakenStates);
        }
        // Both buffers and the loader states were sized together by resize (scheduling thread).
        const auto* taken = static_cast<const uint8_t*>(mTakenStates->getData());
        auto* states = static_cast<uint8_t*>(mLoaderStates.editData());
        const uint32_t count = mTakenStates->getElementCount();
        mAccumulatedBits = 0;
        if (taken != nullptr && states != nullptr && count == mLoaderStates.getElementCount()) {
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t next = mTranslationTable[taken[i]];
                // Collects differing bits over all elements: going from 16 to 64 contributes 80,
                // an unchanged state 0.
                changed = uint8_t(changed | (states[i] ^ next));
                states[i] = next;
                mAccumulatedBits = uint8_t(mAccumulatedBits | next);
            }
        }
    }
    LoaderStateSnapshot snapshot;
    snapshot.states = static_cast<const uint8_t*>(mLoaderStates.getData());
    snapshot.count = mLoaderStates.getElementCount();
    snapshot.accumulatedBits = mAccumulatedBits;
    // After a resize, 255 is reported once; the flag is then cleared and later snapshots carry
    // real differences.
    snapshot.changedBits = mFullChange ? uint8_t(255) : changed;
    mFullChange = false;
    return snapshot;
}

}  // namespace zqLoader
