/*
 * Keeps a byte of flags per instance and derives progress, consistency and counts from it. A
 * visibility update starts with beginVisibilityUpdate and marks instances through
 * setInstanceVisible, whose answer tells the caller whether the instance still has to be drawn.
 * Culling and rendering results are then ORed in, and getRasterizationStatus reports whether a
 * wanted instance is still open. Flags otherwise accumulate until clearStates or resize.
 * accumulate merges one buffer into another of equal size, and getStatistics counts per instance
 * or per geometry.
 */
#include "streaming/passes/zqScreenshotStateBuffer.h"

#include <cstring>
#include <new>
#include <vector>

#include "kxSystem/kxLogObject.h"
#include "skimwaveCore/zqGeometricDbCache.h"

namespace zq {

namespace {
// Leaves out IS_Visible and IS_VisibleInFinalIdBuffer, so a masked value equal to
// IS_VisibleInUpdate means wanted but not rendered, culled or failed. State 12 gives 4, pending;
// 13 gives 5, done; 8 gives 0, neither.
constexpr uint8_t kKeyMask = ScreenshotStateBuffer::IS_Rendered | ScreenshotStateBuffer::IS_Culled |
                             ScreenshotStateBuffer::IS_VisibleInUpdate |
                             ScreenshotStateBuffer::IS_RenderError;
}

// One state can raise several counters, so they do not add up to the instance count. The error bit
// has no counter: 28 (error, visible, in update) counts as visible, visible in update and pending.
void ScreenshotStateBuffer::Statistics::updateWithState(uint8_t s) {
    const bool rendered = (s & IS_Rendered) != 0;
    const bool culled = (s & IS_Culled) != 0;
    const bool inUpdate = (s & IS_VisibleInUpdate) != 0;
    const bool visible = (s & IS_Visible) != 0;
    if ((s & IS_VisibleInFinalIdBuffer) != 0) ++inFinalIdBufferCount;
    if (visible) ++visibleCount;
    if (inUpdate && !culled) ++visibleInUpdateCount;
    if (rendered) ++renderedCount;
    if (rendered && visible) ++renderedVisibleCount;
    if (rendered && visible && !inUpdate) ++renderedVisibleOutOfUpdateCount;
    if (culled) ++culledCount;
    if (visible && !rendered && !culled && !inUpdate) ++visibleOutOfUpdatePendingCount;
    if (inUpdate && !rendered && !culled) ++pendingCount;
}

void ScreenshotStateBuffer::clearStates() {
    if (mSize != 0) std::memset(mStates.get(), 0, mSize);
}

bool ScreenshotStateBuffer::resize(uint32_t count) {
    // The old bytes are freed before the new ones are requested, so both are never held together.
    // If allocation fails, the buffer stays consistently empty.
    mStates.reset();
    mSize = 0;
    if (count == 0) {
        return true;
    }
    mStates.reset(new (std::nothrow) uint8_t[count]);
    if (!mStates) {
        KX_LOG_CRITICAL("memory") << "ScreenshotStateBuffer fail to allocate " << count << " instance states";
        return false;
    }
    // The size must be set before clearStates, which clears mSize bytes; the array form of new
    // used here leaves them uninitialised.
    mSize = count;
    clearStates();
    return true;
}

void ScreenshotStateBuffer::setFlagsOnInstances(const int32_t* first, const int32_t* last, uint8_t flags) {
    size_t skipped = 0;
    for (const int32_t* it = first; it != last; ++it) {
        if (!inRange(*it)) {
            ++skipped;
            continue;
        }
        // Flags are only added, so marking an instance twice is harmless and a rendered instance
        // can also carry the culled bit.
        mStates[size_t(*it)] = uint8_t(mStates[size_t(*it)] | flags);
    }
    if (skipped != 0) {
        KX_LOG_CRITICAL(nullptr) << "ScreenshotStateBuffer skipped " << skipped
                                 << " instance indices outside 0 to "
                                 << (mSize == 0 ? -1 : int64_t(mSize) - 1);
    }
}

void ScreenshotStateBuffer::setInstancesCulled(const int32_t* first, const int32_t* last) {
    setFlagsOnInstances(first, last, IS_Culled);
}

void ScreenshotStateBuffer::setInstancesRendered(const int32_t* first, const int32_t* last,
                                                 bool loadingError) {
    if (!loadingError) {
        setFlagsOnInstances(first, last, IS_Rendered);
        return;
    }
    KX_LOG_CRITICAL(nullptr) << "Got a loading error";
    setFlagsOnInstances(first, last, IS_RenderError);
}

void ScreenshotStateBuffer::setInstanceVisible(int32_t instance, bool& needsRendering) {
    if (!inRange(instance)) {
        setFlagsOnInstances(&instance, &instance + 1, 0);  // the log line
        needsRendering = false;
        return;
    }
    uint8_t& state = mStates[size_t(instance)];
    // The call does not record that rendering was requested: the same instance answers true again
    // until it is marked rendered, culled or failed.
    needsRendering = (state & (IS_Rendered | IS_Culled | IS_RenderError)) == 0;
    state = uint8_t(state | IS_VisibleInUpdate | IS_Visible);
}

void ScreenshotStateBuffer::setInstanceVisibleInFinalIdBuffer(int32_t instance) {
    setFlagsOnInstances(&instance, &instance + 1, IS_VisibleInFinalIdBuffer);
}

void ScreenshotStateBuffer::beginVisibilityUpdate() {
    // IS_Visible stays set, so it gathers everything seen since the last clear, while
    // IS_VisibleInUpdate covers the current update only. The out-of-update counters rest on this
    // difference.
    for (uint32_t i = 0; i < mSize; ++i) mStates[i] = uint8_t(mStates[i] & ~IS_VisibleInUpdate);
}

int ScreenshotStateBuffer::getRasterizationStatus(double& doneRatio) const {
    uint32_t pending = 0;
    uint32_t done = 0;
    for (uint32_t i = 0; i < mSize; ++i) {
        const uint8_t key = mStates[i] & kKeyMask;
        if (key == IS_VisibleInUpdate) {
            // Rendered or culled instances count as done even outside the current update. Three
            // done and one pending give 0.75.
            ++pending;
        } else if (key != 0) {
            ++done;
        }
        if ((mStates[i] & IS_RenderError) != 0) {
            doneRatio = -1.0;
            KX_LOG_CRITICAL(nullptr) << "IS_RenderError bit is set";
            return RS_Error;
        }
    }
    const uint64_t total = uint64_t(pending) + done;
    // With nothing pending or done the ratio is 0.0 although the status is complete, so completion
    // must be read from the status.
    doneRatio = total == 0 ? 0.0 : double(done) / double(total);
    return pending == 0 ? RS_Complete : RS_Incomplete;
}

int ScreenshotStateBuffer::getRasterizationStatus() const {
    // A pending instance does not end the walk: an error bit further on still fails the tile.
    bool pending = false;
    for (uint32_t i = 0; i < mSize; ++i) {
        if ((mStates[i] & IS_RenderError) != 0) {
            KX_LOG_CRITICAL(nullptr) << "IS_RenderError bit is set";
            return RS_Error;
        }
        pending = pending || (mStates[i] & kKeyMask) == IS_VisibleInUpdate;
    }
    return pending ? RS_Incomplete : RS_Complete;
}

bool ScreenshotStateBuffer::sanityCheck() const {
    for (uint32_t i = 0; i < mSize; ++i) {
        const uint8_t s = mStates[i];
        // An instance in the update and not culled must be rendered; any other must be absent from
        // the final identifier image. So 5 and 37 pass, while 4, 32 and 38 fail.
        if ((s & IS_VisibleInUpdate) != 0 && (s & IS_Culled) == 0) {
            if ((s & IS_Rendered) == 0) return false;
        } else if ((s & IS_VisibleInFinalIdBuffer) != 0) {
            return false;
        }
    }
    return true;
}

void ScreenshotStateBuffer::accumulate(ScreenshotStateBuffer& target) const {
    if (target.mSize != mSize) {
        return;
    }
    // Error and in-update bits are carried over too, so one failed tile makes the target report an
    // error as well.
    for (uint32_t i = 0; i < mSize; ++i) target.mStates[i] = uint8_t(target.mStates[i] | mStates[i]);
}

void ScreenshotStateBuffer::getStatistics(Statistics& perInstance, Statistics* perGeometry,
                                          const zqGeometricDbCache* cache) const {
    if (perGeometry != nullptr && (cache == nullptr || !cache->isValid())) {
        KX_LOG_WARNING("perf")
            << "ScreenshotStateBuffer per-geometry statistics need a valid geometric database";
        perGeometry = nullptr;
    }
    if (perGeometry == nullptr) {
        for (uint32_t i = 0; i < mSize; ++i) perInstance.updateWithState(mStates[i]);
        return;
    }
    // Identifiers index the vector directly, hence one element more than the highest identifier.
    const size_t geometryCount = size_t(cache->getMaxGeometryId()) + 1;
    std::vector<uint8_t> geometries(geometryCount, 0);
    for (uint32_t i = 0; i < mSize; ++i) {
        // The buffer may hold more instances than the cache; the excess gets geometry 0, which is
        // left out of the per-geometry bytes but still counted per instance.
        const uint32_t geometry = i < cache->getInstanceCount() ? cache->getGeometryIdOfInstance(i) : 0;
        if (geometry != 0 && geometry < geometryCount)
            geometries[geometry] = uint8_t(geometries[geometry] | mStates[i]);
        perInstance.updateWithState(mStates[i]);
    }
    // Each geometry is counted once from the OR of its instances. States 9 and 12 on one geometry
    // combine to 13: rendered and not pending, although the second instance alone is pending.
    for (uint8_t state : geometries) perGeometry->updateWithState(state);
}

}  // namespace zq
