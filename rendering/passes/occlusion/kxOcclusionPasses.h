#pragma once
// The passes that publish a frame's visible set as "VisibleSet" (kxVisibleSet*) and are visible-set
// producers for the engine's controllers:
//   kxHBZOcclusionPassCoreImplementation  the scene's renderables, level-of-detail nodes and lights
//       as boxes tested by hierarchical Z against "GBUFFER_DEPTH"; the results, read one frame
//       later in begin, give the visible set and the visible-light list ("VisibleLights",
//       kxVisibleLights). A frame whose test was skipped or whose read failed publishes the last
//       results read again; a dropped frame (its boxes rebuilt, so the older results name other
//       nodes) publishes an empty set and only the lights without far attenuation.
//   kxClassicOcclusionPass  view-frustum culling of the scene.
// The boxes are rebuilt when the scene root's change flags carry one of 0x442; the classic pass
// culls again when they carry one of 0x45. GL context thread only.

#include <memory>
#include <string>
#include <vector>

#include "kxSceneGraph/kxCuller.h"
#include "kxSceneGraph/kxResourceController.h"
#include "rendering/kxOpenGLPass.h"
#include "rendering/passes/deferred/kxVisibleLight.h"
#include "rendering/passes/deferred/kxVisibleSet.h"
#include "rendering/passes/occlusion/kxHBZOcclusion.h"
#include "rendering/passes/occlusion/kxOcclusionTestData.h"

namespace kx {

class kxSpatial;

// A box that follows a scene node's world bounds while the node's change flags say it moved.
class kxHBZ_AABB_Core : public kxHBZ_AABB {
public:
    kxHBZ_AABB_Core();
    ~kxHBZ_AABB_Core() override;
    // Recomputes the box from the node (when set) whose change flags carry one of CHANGE_MOVED, or
    // that was given by follow since the last call (so that a new item's point is written once).
    bool hasMoved() override;
    void follow(kxSpatial* spatial);

    kxSpatial* node = nullptr;  // not owned

private:
    bool mFollowed = false;
};

class kxHBZOcclusionPassCoreImplementation : public kxOpenGLPass, public kxVisibleSetProducer {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    explicit kxHBZOcclusionPassCoreImplementation(const std::string& name);
    ~kxHBZOcclusionPassCoreImplementation() override;

    // "Number of Visible Items: N\nNumber of Visible Lights: M".
    std::string getStats() const override;
    // Takes the last frame's results, then rebuilds the boxes on a scene change.
    void begin(bool flag) override;
    // Tests the boxes against "GBUFFER_DEPTH".
    void run() override;
    // Declares "VisibleSet" and "VisibleLights".
    void inOutVariableResolution(kxPipelineCompileContext* context) override;

    const std::vector<kxRenderableSpatial*>& getVisibleSet() const override { return visibleSet; }
    std::vector<kxRenderableSpatial*>& editVisibleSet() override { return visibleSet; }
    uint32_t getResourceValidationMask() const override;
    // Turns one frame's bytes (bytesPerItem per item, the first one read) into the visible set and
    // the visible lights.
    virtual void onResults(const uint8_t* bytes, uint32_t count, uint32_t bytesPerItem);

    // Pool box index; the pool grows by 20 when index is past its end.
    kxHBZ_AABB_Core* getAABB(unsigned int index);
    void increasePool(unsigned int n);

    size_t getPoolSize() const { return mPool.size(); }
    const kxTestData& getTestData() const { return mTestData; }
    const kxVisibleLights& getVisibleLights() const { return mVisibleLights; }
    const kxHBZOcclusion& getOcclusion() const { return mOcclusion; }

private:
    void rebuild(kxScene* scene);
    void publishNothing();
    void appendVisible(kxHBZ_AABB* box);

    std::vector<kxRenderableSpatial*> mVisibleItems;
    kxVisibleLights mVisibleLights;
    int mVisibleLightCount = 0;
    std::vector<std::unique_ptr<kxHBZ_AABB_Core>> mPool;
    kxHBZOcclusion mOcclusion;
    kxTestData mTestData;
    kxHBZTestData mTestView;
};

class kxClassicOcclusionPass : public kxOpenGLPass, public kxVisibleSetProducer {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    explicit kxClassicOcclusionPass(const std::string& name);
    ~kxClassicOcclusionPass() override;

    // "Number ov Visible Items: N".
    std::string getStats() const override;
    void begin(bool flag) override;
    void run() override;
    // Declares "VisibleSet".
    void inOutVariableResolution(kxPipelineCompileContext* context) override;

    const std::vector<kxRenderableSpatial*>& getVisibleSet() const override {
        return mCuller.GetVisibleSet();
    }
    std::vector<kxRenderableSpatial*>& editVisibleSet() override { return mCuller.editVisibleSet(); }
    uint32_t getResourceValidationMask() const override;

private:
    kxCuller mCuller;
};

}  // namespace kx
