#pragma once
// The visibility producer of the streaming loader's clients: turns the visibler boxes of the loaded
// build into the visibility set the request client reads each frame, taken from the hierarchical-Z
// culling of the boxes, from a base set given by the application, or from a set the occlusion-query
// validator confirmed. The occlusion passes drive one frame: beginTests (results pass),
// testVisibility per kind (opaque and ghost passes), endTests (download pass).
//
// Visibility modes: 0 forced (DEBUG_forceVisibility), 1 automatic, 3 validated. Sources of the
// current set: 0 forced or none, 1 hierarchical Z, 2 base set, 3 validation.
//
// Visiblers whose box is not finite or whose id list is missing from the visibler manager's
// translator get a box that no test finds (one WARNING line per rebuild); the others keep their
// index. Rendering thread only, no lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kxSceneGraph/kxGenericControllerInterface.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/passes/deferred/kxVisibleLight.h"
#include "rendering/textures/kxTextureManager.h"
#include "streaming/loader/zqVisibilityProducer.h"
#include "wm4/Wm4Box3.h"

namespace kx {
class kxEngineInterface;
class kxOpenGLPassRenderingContext;
}  // namespace kx

namespace zq {
class VisiblerManager;
class zqGeometryManager;
}  // namespace zq

namespace tq {

class OcclusionHZBManager;
class OcclusionQueryValidator;

class OcclusionManager : public zqLoader::VisibilityProducer, public kx::kxGenericControllerInterface {
public:
    // The type text under which pipelines publish the manager ("OcclusionManager").
    static constexpr const char* kTypeText = "tqOcclusionManager";

    // name goes to the validator's query object, whose queries test the depth texture locked under
    // that name: in a pipeline of the passes, the G-buffer's ("GBUFFER_DEPTH").
    OcclusionManager(bool withHierarchicalZ, const std::string& name);
    ~OcclusionManager() override;
    OcclusionManager(const OcclusionManager&) = delete;
    OcclusionManager& operator=(const OcclusionManager&) = delete;

    // Binds the manager to an engine, a geometry manager (may be null) and a visibler manager, whose
    // list changes call recomputeVisiblers. None is owned; they must outlive the manager.
    void setApplication(kx::kxEngineInterface* engine, zq::zqGeometryManager* geometry,
                        zq::VisiblerManager* visiblers);
    void setBaseVisibilitySet(const zqLoader::Visibility& set) { mBase = set; }
    void setOcclusionQueriesEnabled(bool enabled);
    bool getOcclusionQueriesEnabled() const { return mQueriesEnabled; }
    void enableValidationTests(zqLoader::VisibilityTestFlags tests);
    void setMaxQueriesPerFrame(size_t count) { mMaxQueries = count; }
    size_t getMaxQueriesPerFrame() const { return mMaxQueries; }
    void enableOQActiveWaitMode(bool enable);
    bool isOQActiveWaitModeEnable() const;
    void triggerVisibilityUpdate(bool onlyWhenIdle);
    void clearVisibility();
    void recomputeVisiblers();

    bool visibilityHasChanged() const override { return mChanged; }
    const zqLoader::Visibility& getVisibilityInfos() const override { return mCurrent; }
    void setVisibilityInfosConsumed() const override { mChanged = false; }
    bool setDMU(const zq::zqDMUInfo&) override { return true; }

    void updateController(void* renderingContext) override;
    void clearController() override {}

    void beginTests(kx::kxOpenGLPassRenderingContext* context, const kx::FBOColorDescriptor& target);
    void testVisibility(zqLoader::VisibilityTestFlagValue kind, int visibleValue, int cutValue,
                        const kx::TextureReference& depth, kx::kxOpenGLPassRenderingContext* context);
    void endTests(kx::kxOpenGLPassRenderingContext* context);
    void checkSceneGraphForNewKxObjects(kx::kxOpenGLPassRenderingContext* context);

    int getCurrentVisiblilitySource() const { return mSource; }
    int getVisibilityMode() const { return mMode; }
    size_t getVisiblersCount() const;
    size_t getCurrentVisiblerCount() const { return mCurrent.items.size(); }
    size_t getHZBGpuCullingVisibleVisiblersCount() const;
    size_t getHZBCpuCullingVisibleVisiblersCount() const;
    void getOcclusionQueryStats(bool lastFrame, size_t& executed, size_t& invalidatedOpaque,
                                size_t& invalidatedGhost) const;
    const kx::kxVisibleLights& getVisibleLights() const { return mLights; }
    kx::kxVisibleLights* editVisibleLights() { return &mLights; }

    void DEBUG_forceVisibility(const std::vector<int>& indexes);
    // False (box untouched) for an index out of range.
    bool DEBUG_getVisiblerAABB(int index, Wm4::Box3<float>& box) const;

private:
    struct Private;
    static void OnVisiblersChanged(void* user);

    std::unique_ptr<Private> d;
    zqLoader::Visibility mBase;
    zqLoader::Visibility mCurrent;
    kx::kxVisibleLights mLights;
    int mMode = 1;
    int mSource = 1;
    mutable bool mChanged = true;
    bool mQueriesEnabled = false;
    size_t mMaxQueries = 0;
};

}  // namespace tq
