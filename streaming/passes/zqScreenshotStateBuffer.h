#pragma once
// One state byte per instance of the build while a screenshot is rendered tile by tile: which
// instances the visibility wants, which the loader culled, which the high-definition fill drew or
// failed to draw, which appear in the tile's final identifier image. Answers whether the tile is
// complete (rasterisation status), ORs tiles into a whole-screenshot buffer, counts states.
//
// Instance indices outside 0 to size - 1 are skipped with one log line per call. Runs on the
// rendering thread; no lock.

#include <cstdint>
#include <memory>

namespace zq {

class zqGeometricDbCache;

class ScreenshotStateBuffer {
public:
    enum InstanceState : uint8_t {
        IS_Rendered = 1,
        IS_Culled = 2,
        IS_VisibleInUpdate = 4,
        IS_Visible = 8,
        IS_RenderError = 16,
        IS_VisibleInFinalIdBuffer = 32,
    };
    // Rasterisation status.
    enum Status : int { RS_Incomplete = 0, RS_Complete = 1, RS_Error = 2 };

    struct Statistics {
        Statistics() = default;
        void updateWithState(uint8_t state);

        uint32_t inFinalIdBufferCount = 0;
        uint32_t visibleCount = 0;
        uint32_t visibleInUpdateCount = 0;
        uint32_t renderedCount = 0;
        uint32_t renderedVisibleCount = 0;
        uint32_t renderedVisibleOutOfUpdateCount = 0;
        uint32_t culledCount = 0;
        uint32_t visibleOutOfUpdatePendingCount = 0;
        uint32_t pendingCount = 0;
    };

    ScreenshotStateBuffer() = default;
    ~ScreenshotStateBuffer() = default;
    ScreenshotStateBuffer(const ScreenshotStateBuffer&) = delete;
    ScreenshotStateBuffer& operator=(const ScreenshotStateBuffer&) = delete;
    ScreenshotStateBuffer(ScreenshotStateBuffer&&) = default;
    ScreenshotStateBuffer& operator=(ScreenshotStateBuffer&&) = default;

    uint32_t getSize() const { return mSize; }
    void clearStates();
    // count zeroed bytes; previous states are not kept. False (size 0, one log line) when the
    // bytes cannot be allocated.
    bool resize(uint32_t count);

    void setFlagsOnInstances(const int32_t* first, const int32_t* last, uint8_t flags);
    void setInstancesCulled(const int32_t* first, const int32_t* last);
    // With loadingError: one CRITICAL "Got a loading error" and the error bit instead of rendered.
    void setInstancesRendered(const int32_t* first, const int32_t* last, bool loadingError);
    // needsRendering: the byte had none of rendered, culled and error before.
    void setInstanceVisible(int32_t instance, bool& needsRendering);
    void setInstanceVisibleInFinalIdBuffer(int32_t instance);
    void beginVisibilityUpdate();

    const uint8_t* begin() const { return mStates.get(); }
    const uint8_t* end() const { return mStates.get() + mSize; }

    // doneRatio: rendered or culled over those plus the pending ones; -1 on an error bit. Both forms
    // answer 2 for an error bit wherever it lies.
    int getRasterizationStatus(double& doneRatio) const;
    int getRasterizationStatus() const;
    bool sanityCheck() const;
    // ORs into target when the sizes match; else nothing.
    void accumulate(ScreenshotStateBuffer& target) const;
    // Adds to the records (callers pass zeroed ones). perGeometry needs a cache that reports itself
    // valid: otherwise every state goes to perInstance only, with one log line.
    void getStatistics(Statistics& perInstance, Statistics* perGeometry,
                       const zqGeometricDbCache* cache) const;

private:
    bool inRange(int32_t instance) const { return instance >= 0 && uint32_t(instance) < mSize; }

    std::unique_ptr<uint8_t[]> mStates;
    uint32_t mSize = 0;
};

}  // namespace zq
