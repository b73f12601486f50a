/*
 * Computes world bounds for scene objects and collects the renderables that a camera can see.
 * SetCamera() turns the view-projection matrix into six inward-facing planes, which the
 * IsVisible() tests read. ComputeVisibleSet() then walks the tree, applying display states and
 * level-of-detail choices on the way and testing bounds at the leaves. The planes are a snapshot,
 * so call SetCamera() again after the camera moves.
 */
#include "kxSceneGraph/kxCuller.h"

#include <algorithm>
#include <cmath>

#include "kxSceneGraph/kxBaseGeometry.h"
#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxNode.h"

namespace kx {

kxBoundingSphere GetWorldBoundingSphere(const kxSpatial* spatial) {
    kxBoundingSphere sphere;
    const kxBaseGeometry* geometry = DynamicCast<kxBaseGeometry>(spatial);
    if (geometry == nullptr) {
        return sphere;
    }
    const float* lo = geometry->getModelBoundMin();
    const float* hi = geometry->getModelBoundMax();
    // A minimum above its maximum marks empty bounds, and the default sphere is returned.
    if (lo[0] > hi[0] || lo[1] > hi[1] || lo[2] > hi[2]) {
        return sphere;
    }
    Wm4::Vector3<float> corners[8];
    for (int i = 0; i < 8; ++i) {
        // The bits of i choose the corner: i = 5 takes high x, low y and high z.
        const Wm4::Vector3<float> corner((i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1],
                                         (i & 4) ? hi[2] : lo[2]);
        corners[i] = geometry->World.ApplyForward(corner, true);
    }
    Wm4::Vector3<float> low = corners[0], high = corners[0];
    for (const Wm4::Vector3<float>& c : corners) {
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], c[k]);
            high[k] = std::max(high[k], c[k]);
        }
    }
    sphere.center = (low + high) * 0.5f;
    // std::sqrt rather than the kit's Length, which asserts on a not-a-number position.
    float radius = 0.0f;
    for (const Wm4::Vector3<float>& c : corners) {
        const Wm4::Vector3<float> d = c - sphere.center;
        // Measured to the farthest transformed corner, which can be tighter than the half diagonal
        // of the world box when the object is rotated.
        radius = std::max(radius, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
    }
    sphere.radius = radius;
    return sphere;
}

// Merges the bounds of all geometry below the spatial into one world box, using an explicit stack
// instead of recursion. Display states are not looked at, so hidden objects count as well.
kxBoundingVolume GetWorldBoundingVolume(const kxSpatial* spatial) {
    kxBoundingVolume volume;
    bool any = false;
    Wm4::Vector3<float> low, high;
    std::vector<const kxSpatial*> stack;
    if (spatial != nullptr) stack.push_back(spatial);
    while (!stack.empty()) {
        const kxSpatial* current = stack.back();
        stack.pop_back();
        if (const kxBaseGeometry* geometry = DynamicCast<kxBaseGeometry>(current)) {
            const float* lo = geometry->getModelBoundMin();
            const float* hi = geometry->getModelBoundMax();
            if (lo[0] > hi[0] || lo[1] > hi[1] || lo[2] > hi[2]) continue;
            for (int i = 0; i < 8; ++i) {
                const Wm4::Vector3<float> corner((i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1],
                                                 (i & 4) ? hi[2] : lo[2]);
                const Wm4::Vector3<float> c = geometry->World.ApplyForward(corner, true);
                // The first corner seeds both limits, so no artificial starting values enter the
                // box.
                if (!any) low = high = c, any = true;
                for (int k = 0; k < 3; ++k) {
                    low[k] = std::min(low[k], c[k]);
                    high[k] = std::max(high[k], c[k]);
                }
            }
        } else if (const kxNode* node = DynamicCast<kxNode>(current)) {
            for (int i = node->GetQuantity() - 1; i >= 0; --i) {
                if (const kxSpatial* child = node->GetChild(i)) stack.push_back(child);
            }
        }
    }
    if (!any) return volume;
    volume.center = (low + high) * 0.5f;
    volume.halfExtents = (high - low) * 0.5f;
    const Wm4::Vector3<float>& h = volume.halfExtents;
    // Half the box diagonal: half extents 3, 4, 0 give 5.
    volume.radius = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    return volume;
}

void kxCuller::SetCamera(const kxCamera* camera) {
    mHasCamera = camera != nullptr;
    mCamera = camera;
    // Turns all six planes back on, so SetPlaneEnabled() calls have to follow SetCamera().
    mEnabledPlanes = 0x3F;
    if (!mHasCamera) {
        return;
    }
    // Row vectors: clip = (x, y, z, 1) * M, so plane k is a combination of the columns of M.
    const Wm4::Matrix4<float>& m = camera->getViewProjectionMatrix();
    auto column = [&](int c, int row) { return m(row, c); };
    for (int p = 0; p < 6; ++p) {
        const int axis = p / 2;
        const float sign = (p % 2) == 0 ? 1.0f : -1.0f;  // w + c, then w - c
        for (int row = 0; row < 4; ++row) {
            // Each plane is w + c >= 0 or w - c >= 0 for one clip axis, giving positive distances
            // inside. Planes 0 and 1 bound x, 2 and 3 bound y, 4 and 5 bound z.
            mPlanes[p][row] = column(3, row) + sign * column(axis, row);
        }
        const float length = std::sqrt(mPlanes[p][0] * mPlanes[p][0] + mPlanes[p][1] * mPlanes[p][1] +
                                       mPlanes[p][2] * mPlanes[p][2]);
        // Unit normals make the distances comparable with a radius in world units. A zero normal
        // is left alone to avoid dividing by zero.
        if (length > 0.0f) {
            for (float& v : mPlanes[p]) {
                v /= length;
            }
        }
    }
}

bool kxCuller::IsVisible(const kxBoundingSphere& sphere) const {
    // With no camera or a negative radius there is nothing to test against, so the object is kept.
    if (!mHasCamera || sphere.radius < 0.0f) {
        return true;
    }
    for (int i = 0; i < 6; ++i) {
        const float* plane = mPlanes[i];
        if (!IsPlaneEnabled(i)) continue;
        const float distance = plane[0] * sphere.center[0] + plane[1] * sphere.center[1] +
                               plane[2] * sphere.center[2] + plane[3];
        // Rejects only a sphere wholly outside one plane: with radius 2, distance -3 is culled and
        // -1 is kept. A not-a-number distance fails the comparison and keeps the object.
        if (distance < -sphere.radius) {
            return false;
        }
    }
    return true;
}

bool kxCuller::IsVisible(const kxBoundingVolume& volume) const {
    if (!mHasCamera || volume.radius < 0.0f) {
        return true;
    }
    for (int i = 0; i < 6; ++i) {
        const float* plane = mPlanes[i];
        if (!IsPlaneEnabled(i)) continue;
        const float distance = plane[0] * volume.center[0] + plane[1] * volume.center[1] +
                               plane[2] * volume.center[2] + plane[3];
        // The box's extent along the plane normal; the sphere's radius when that is smaller.
        const float boxReach = std::fabs(plane[0]) * volume.halfExtents[0] +
                               std::fabs(plane[1]) * volume.halfExtents[1] +
                               std::fabs(plane[2]) * volume.halfExtents[2];
        // The smaller reach culls more tightly. For normal (1,0,0) and half extents 1, 5, 5 the
        // box reaches 1 while the radius is about 7.1, so distance -2 is culled although the
        // sphere alone would keep it.
        if (distance < -std::min(boxReach, volume.radius)) {
            return false;
        }
    }
    return true;
}

void kxCuller::SetPlaneEnabled(int plane, bool enabled) {
    if (plane < 0 || plane >= 6) return;
    if (enabled) {
        mEnabledPlanes |= 1u << plane;
    } else {
        mEnabledPlanes &= ~(1u << plane);
    }
}

// With append set, results of several roots gather in one list; no duplicates are removed.
void kxCuller::ComputeVisibleSet(kxSpatial* root, const kxLODPolicy* policy, bool append) {
    if (!append) {
        mVisibleSet.clear();
    }
    if (root != nullptr) {
        collect(root, policy);
    }
}

void kxCuller::collect(kxSpatial* spatial, const kxLODPolicy* policy) {
    const uint8_t state = spatial->getDisplayState();
    // The low two bits hold the cull mode and bit value 4 hides the object whatever the mode.
    // Either way of hiding skips the whole subtree.
    const uint8_t mode = state & 3u;
    if ((state & 4u) != 0 || mode == kxSpatial::CULL_ALWAYS) {
        return;
    }
    // Handled before ordinary nodes so that only the chosen level is followed, not every child. A
    // null level adds nothing.
    if (kxLODNode* lod = DynamicCast<kxLODNode>(spatial)) {
        if (kxSpatial* level = lod->GetChild(lod->computeVisibleLOD(mCamera, policy))) {
            collect(level, policy);
        }
        return;
    }
    if (kxNode* node = DynamicCast<kxNode>(spatial)) {
        // A node's own bounds are not tested, and its CULL_NEVER mode is not passed down; each
        // child is judged by its own state.
        for (int i = 0; i < node->GetQuantity(); ++i) {
            if (kxSpatial* child = node->GetChild(i)) {
                collect(child, policy);
            }
        }
        return;
    }
    kxRenderableSpatial* renderable = DynamicCast<kxRenderableSpatial>(spatial);
    if (renderable == nullptr) {
        return;
    }
    // CULL_NEVER skips the plane test, so the bounds are not even computed.
    if (mode == kxSpatial::CULL_NEVER || IsVisible(GetWorldBoundingSphere(renderable))) {
        mVisibleSet.push_back(renderable);
    }
}

}  // namespace kx
