#pragma once
// CPU view of a build's visiblers for the tiled screenshot: one bounding volume per visibler box,
// rebuilt whenever the visibler manager's list changes. cullViewpoint keeps the visiblers in a
// screenshot camera's frustum (near and far planes left out) and gives the depth range of their
// boxes along the view direction; cullTile keeps, of those, the ones in a tile camera's frustum.
//
// Visibility items carry the visibler index with the two test-kind flag bits clear. Called on the
// renderer's thread; the visibler-change callback runs on the thread that changed the list.

#include <memory>
#include <vector>

#include "kxSceneGraph/kxCuller.h"
#include "streaming/geometry/zqVisibility.h"

class kxBBox;

namespace kx {
class kxCamera;
class kxEngineInterface;
}  // namespace kx

namespace zq {
class VisiblerManager;
class zqDMUInfo;
}  // namespace zq

namespace tq {
namespace solvers {

// The view-frustum culler with the depth range of the boxes it accepted.
class DepthRangeCuller : public kx::kxCuller {
public:
    // The culler's planes, the camera's frame; minimum depth the largest float, maximum 0.
    void setCamera(const kx::kxCamera* camera);
    // d = dot(direction, point) - offset, raised to 0 when negative.
    float depthOf(const Wm4::Vector3<float>& point) const;
    const kx::kxCamera* getCamera() const { return camera; }
    const Wm4::Vector3<float>& getLocation() const { return location; }

    float minDepth = 3.4028235e38f;
    float maxDepth = 0.0f;

private:
    const kx::kxCamera* camera = nullptr;  // not owned
    Wm4::Vector3<float> location = Wm4::Vector3<float>(0.0f, 0.0f, 0.0f);
    Wm4::Vector3<float> direction = Wm4::Vector3<float>(0.0f, 0.0f, -1.0f);
    float planeOffset = 0.0f;
};

class SceneGraphAnalyzer {
public:
    // visiblers may be null (no volume ever); not owned, must outlive the analyser.
    explicit SceneGraphAnalyzer(zq::VisiblerManager* visiblers);
    virtual ~SceneGraphAnalyzer();
    SceneGraphAnalyzer(const SceneGraphAnalyzer&) = delete;
    SceneGraphAnalyzer& operator=(const SceneGraphAnalyzer&) = delete;

    // Minimum near distance: 2 units of the build's unit system 1; (re)registers the visibler-change
    // callback. True.
    bool setDMU(const zq::zqDMUInfo& dmu);
    static void onVisiblerChange(void* analyzer);
    // From the visibler manager's current list; an empty list keeps the volumes (CRITICAL line).
    void loadVisiblerBoundingVolumes();

    // Fills the viewpoint set; near and far: the depth range of the visible boxes (3.4028235e38 and 0
    // when none is visible).
    void cullViewpoint(const kx::kxCamera& camera, kx::kxEngineInterface& engine, float& nearDistance,
                       float& farDistance);
    // visibility: the viewpoint items seen from the tile camera.
    void cullTile(const kx::kxCamera& tileCamera, kx::kxEngineInterface& engine,
                  zqLoader::Visibility& visibility);

    float getMinNearDistance() const { return minNearDistance; }
    const zqLoader::Visibility& getViewpointVisibility() const { return viewpoint; }
    const std::vector<kx::kxBoundingVolume>& getBoundingVolumes() const { return volumes; }

    // The volume of an oriented box (centre, three unit axes, three extents): the box around its
    // corners, radius -1 when not finite or negative.
    static kx::kxBoundingVolume computeFromOrientedBox(const Wm4::Vector3<float>& centre,
                                                       const Wm4::Vector3<float> axes[3],
                                                       const float extents[3]);
    static kx::kxBoundingVolume computeFromBox(const kxBBox& box);

private:
    void fillHeader(const kx::kxCamera& camera, kx::kxEngineInterface& engine, zqLoader::Visibility& set);
    bool isVisible(uint32_t index);

    zq::VisiblerManager* visiblerManager;
    std::unique_ptr<DepthRangeCuller> culler;
    int callbackId = -1;
    float minNearDistance = -1.0f;
    std::vector<kx::kxBoundingVolume> volumes;
    zqLoader::Visibility viewpoint;
};

}  // namespace solvers
}  // namespace tq
