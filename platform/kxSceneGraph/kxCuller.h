#pragma once
// View-frustum culling of a scene: the six planes of a camera in world space, the world bounding
// sphere of a spatial and the visible set of a subtree.
//
// A spatial takes part when bit 2 of its display state is clear and its culling mode is not 1
// (hidden, with its subtree); mode 2 (never culled) keeps a renderable without a test. Renderables
// without a bound (no model box) are kept.

#include <vector>

#include "kxSceneGraph/kxBoundingVolume.h"
#include "wm4/Wm4Vector3.h"

namespace kx {

class kxCamera;
class kxLODPolicy;
class kxRenderableSpatial;
class kxSpatial;

// Centre and radius in world space; a negative radius means "no bound".
struct kxBoundingSphere {
    Wm4::Vector3<float> center = Wm4::Vector3<float>(0.0f, 0.0f, 0.0f);
    float radius = -1.0f;
};

// The sphere around the world-space corners of a geometry's model box (kxBaseGeometry); no bound
// for other spatials and for an empty box.
kxBoundingSphere GetWorldBoundingSphere(const kxSpatial* spatial);
// The world-space box around the model boxes of every geometry in spatial's subtree (spatial
// included), each through its world transformation, with the sphere around that box; no bound when
// the subtree holds no geometry with a box.
kxBoundingVolume GetWorldBoundingVolume(const kxSpatial* spatial);

class kxCuller {
public:
    kxCuller() = default;

    // Takes the planes of camera's frustum (null: every sphere is visible).
    void SetCamera(const kxCamera* camera);
    // False when the sphere lies entirely outside one plane; a sphere without bound is visible.
    bool IsVisible(const kxBoundingSphere& sphere) const;
    // False when the box, or its sphere, lies entirely outside one enabled plane; touching counts
    // as visible. A volume without bound is visible.
    bool IsVisible(const kxBoundingVolume& volume) const;
    // Planes 0 .. 5 (left, right, bottom, top, near, far) take part in the tests while enabled; all
    // are after construction and SetCamera. Other indexes are ignored.
    void SetPlaneEnabled(int plane, bool enabled);
    void EnableAllPlanes() { mEnabledPlanes = 0x3F; }
    bool IsPlaneEnabled(int plane) const {
        return plane >= 0 && plane < 6 && (mEnabledPlanes >> plane & 1u) != 0;
    }
    // Plane i as (a, b, c, d) with a unit normal (a, b, c), a x + b y + c z + d >= 0 inside; null
    // for another index. All four are 0 before SetCamera.
    const float* GetPlane(int plane) const { return plane >= 0 && plane < 6 ? mPlanes[plane] : nullptr; }
    // Collects the visible renderables of root's subtree in scene order into the visible set,
    // emptied first unless append. Of a kxLODNode only the level computeVisibleLOD picks for the
    // camera and policy (may be null) takes part.
    void ComputeVisibleSet(kxSpatial* root, const kxLODPolicy* policy, bool append);

    const std::vector<kxRenderableSpatial*>& GetVisibleSet() const { return mVisibleSet; }
    std::vector<kxRenderableSpatial*>& editVisibleSet() { return mVisibleSet; }

private:
    void collect(kxSpatial* spatial, const kxLODPolicy* policy);

    // a x + b y + c z + d >= 0 inside, unit normals; left, right, bottom, top, near, far.
    float mPlanes[6][4] = {};
    bool mHasCamera = false;
    const kxCamera* mCamera = nullptr;              // not owned; the one of the last SetCamera
    unsigned mEnabledPlanes = 0x3F;                 // bit i: plane i takes part
    std::vector<kxRenderableSpatial*> mVisibleSet;  // not owned
};

}  // namespace kx
