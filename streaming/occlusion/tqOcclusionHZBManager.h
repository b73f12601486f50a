#pragma once
// The GPU culling stage of the occlusion manager: each frame the visibler boxes are tested against a
// depth pyramid of the frame's G-buffer depth, one point per box added into a result byte; the
// bytes are read back during the next frame's beginTests and decoded into a visibility set, which
// is published when it differs from the previous one. A read-back of boxes that changed since the
// tests were drawn publishes an empty set, never a stale one.
//
// Result byte of a box: the opaque test adds 64 (visible) or 16 (cut away), the ghost test 128 or
// 32. Items: every byte above 15, in ascending box order; flag bit 0 when neither ghost value is
// present, bit 1 when neither visible value is.
//
// Created, owned and driven by the occlusion manager; rendering thread only, no lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxStamp.h"
#include "rendering/passes/deferred/kxVisibleLight.h"
#include "rendering/textures/kxTextureManager.h"
#include "streaming/loader/zqVisibilityProducer.h"

namespace kx {
class kxEngineInterface;
class kxHBZOcclusion;
class kxHBZTestData;
class kxOpenGLPassRenderingContext;
class kxTestData;
}  // namespace kx

namespace tq {

// Camera and stamp of the frame whose tests are in flight.
struct FrameConsistencyRecord {
    // Records the first camera of the frame; a later different one is logged (CRITICAL).
    void checkCamera(const kx::kxCamera& camera);
    // A fresh stamp of the engine; a second one in the same frame is logged (CRITICAL).
    void snapStamp(kx::kxEngineInterface& engine);
    void reset() { cameraRecorded = stampTaken = false; }

    kx::kxCamera camera;
    bool cameraRecorded = false;
    kx::Stamp stamp = kx::Stamp(0);
    bool stampTaken = false;
};

class OcclusionHZBManager : public zqLoader::VisibilityProducer {
public:
    // Writes the items of count results (stride bytes apart; with a stride of 2 or more the first
    // byte holds the visible sums and the second the cut sums) into items, at most boxCount of them.
    // Answers the number of items written.
    static size_t DecodeResults(const uint8_t* bytes, uint32_t count, uint32_t stride, size_t boxCount,
                                std::vector<zqLoader::VisibilityInfo>& items);

    // boxes must outlive the manager; lights is the occlusion manager's list (not owned).
    OcclusionHZBManager(kx::kxTestData& boxes, kx::kxVisibleLights* lights);
    ~OcclusionHZBManager() override;
    OcclusionHZBManager(const OcclusionHZBManager&) = delete;
    OcclusionHZBManager& operator=(const OcclusionHZBManager&) = delete;

    bool visibilityHasChanged() const override { return mChanged; }
    const zqLoader::Visibility& getVisibilityInfos() const override { return mPublished; }
    void setVisibilityInfosConsumed() const override { mChanged = false; }
    bool setDMU(const zq::zqDMUInfo&) override { return true; }

    // New GPU objects on boxes (after each change of the boxes); the published set stays.
    void resetTestData(kx::kxTestData& boxes);
    void triggerVisibilityUpdate() { mUpdateRequested = true; }
    size_t getGpuCullingVisibleVisiblersCount() const { return mPublished.items.size(); }
    size_t getCpuCullingVisibleVisiblersCount() const { return mCpuCullingCount; }
    void clearVisibility();
    kx::kxVisibleLights* getVisibleLights() const { return mLights; }

    void beginTests(kx::kxOpenGLPassRenderingContext* context);
    void testVisibility(int visibleValue, int cutValue, const kx::TextureReference& depth,
                        kx::kxOpenGLPassRenderingContext* context, zqLoader::VisibilityTestFlagValue kind);
    void endTests(kx::kxOpenGLPassRenderingContext* context);

private:
    std::unique_ptr<kx::kxHBZOcclusion> mOcclusion;
    std::unique_ptr<kx::kxHBZTestData> mTestData;
    zqLoader::Visibility mPublished;
    zqLoader::Visibility mPending;
    size_t mCpuCullingCount = 0;
    kx::kxVisibleLights* mLights;
    mutable bool mChanged = true;
    bool mUpdateRequested = false;
    FrameConsistencyRecord mFrame;
};

}  // namespace tq
