/*
 * Turns visibler boxes into bounding volumes and tests them against camera frustums, first for the
 * whole view and then for a tile. setDMU registers the callback that rebuilds the volumes; a
 * volume has the same index as its box in the visibler list, which ties an item back to its box.
 * cullViewpoint must run before cullTile, because the tile pass walks the items that the viewpoint
 * pass stored. Both passes re-aim the one culler, so its depth range lasts only until the next
 * setCamera, and cullViewpoint hands it out through its two references.
 */
#include "jobrenderer/kernel/SceneGraphAnalyzer.h"

#include <cmath>

#include "kxCommonAddOns/kxBBox.h"
#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSystem/kxLogObject.h"
#include "skimwaveCore/zqUnit.h"
#include "skimwaveCore/zqVisiblerManager.h"
#include "streaming/cache/zqDMUInfo.h"

namespace tq {
namespace solvers {

namespace {

constexpr float kLargest = 3.4028235e38f;

// Every float as it is, so that strict camera comparisons hold.
void copyCamera(const kx::kxCamera& from, kx::kxCamera& to) {
    kx::kxRttiInterface* target = &to;
    from.Clone(target);
}

}  // namespace

// The depth range restarts with the camera, so depths of an earlier view cannot leak into this
// one. It starts inverted, which lets the first accepted corner set the minimum. A null camera
// resets the range but leaves the previous location, direction and offset in place.
void DepthRangeCuller::setCamera(const kx::kxCamera* view) {
    camera = view;
    minDepth = kLargest;
    maxDepth = 0.0f;
    SetCamera(view);
    if (view != nullptr) {
        location = view->getLocation();
        direction = view->getViewDirection();
        // Storing the eye's own projection saves a subtraction of vectors per point. With the eye
        // at z = 10 looking along -z the offset is -10, so a point at z = 4 gets depth -4 + 10 =
        // 6.
        planeOffset = location.Dot(direction);
    }
}

float DepthRangeCuller::depthOf(const Wm4::Vector3<float>& point) const {
    const float depth = direction.Dot(point) - planeOffset;
    return depth < 0.0f ? 0.0f : depth;
}

SceneGraphAnalyzer::SceneGraphAnalyzer(zq::VisiblerManager* visiblers)
    : visiblerManager(visiblers), culler(new DepthRangeCuller()) {}

SceneGraphAnalyzer::~SceneGraphAnalyzer() {
    culler.reset();
    // The registration holds a raw pointer to this object, so it must go before the object does.
    if (callbackId >= 0 && visiblerManager != nullptr) visiblerManager->unregisterCallback(callbackId);
}

bool SceneGraphAnalyzer::setDMU(const zq::zqDMUInfo& dmu) {
    const double factor = zq::zqUnit::GetMulFactorToConvertUnit(1, dmu.getBuildProperties().getBuildUnit());
    // Set even without a visibler manager. A conversion factor of 1000 gives 2000; before the
    // first call the value is -1.
    minNearDistance = float(factor) * 2.0f;
    if (visiblerManager == nullptr) return true;
    // A repeated call replaces the earlier registration, so one list change does not rebuild the
    // volumes twice.
    if (callbackId >= 0) visiblerManager->unregisterCallback(callbackId);
    callbackId = visiblerManager->attachCallbackOnVisiblerChange(&SceneGraphAnalyzer::onVisiblerChange, this);
    return true;
}

void SceneGraphAnalyzer::onVisiblerChange(void* analyzer) {
    // The pointer is the one setDMU registered, so the cast back relies on that being exactly a
    // SceneGraphAnalyzer pointer.
    static_cast<SceneGraphAnalyzer*>(analyzer)->loadVisiblerBoundingVolumes();
}

kx::kxBoundingVolume SceneGraphAnalyzer::computeFromOrientedBox(const Wm4::Vector3<float>& centre,
                                                                const Wm4::Vector3<float> axes[3],
                                                                const float extents[3]) {
    Wm4::Vector3<float> low(kLargest, kLargest, kLargest), high(-kLargest, -kLargest, -kLargest);
    for (int corner = 0; corner < 8; ++corner) {
        Wm4::Vector3<float> point = centre;
        for (int a = 0; a < 3; ++a) {
            // Bit a of the corner number picks the side on axis a: corner 5 (binary 101) is plus
            // on axes 0 and 2 and minus on axis 1.
            const float sign = (corner >> a & 1) != 0 ? 1.0f : -1.0f;
            point += axes[a] * (sign * extents[a]);
        }
        for (int a = 0; a < 3; ++a) {
            if (point[a] < low[a]) low[a] = point[a];
            if (point[a] > high[a]) high[a] = point[a];
        }
    }
    kx::kxBoundingVolume volume;
    bool valid = true;
    for (int a = 0; a < 3; ++a) {
        volume.halfExtents[a] = (high[a] - low[a]) * 0.5f;
        volume.center[a] = (high[a] + low[a]) * 0.5f;
        const float h = volume.halfExtents[a];
        // Written as a negated range test because comparisons with NaN are false, so NaN is
        // rejected along with infinity and negative extents.
        if (!(h >= 0.0f && h <= kLargest)) valid = false;
    }
    const float radius = std::sqrt(volume.halfExtents.Dot(volume.halfExtents));
    // The radius is the half diagonal, so half extents 3, 4, 12 give 13. Finite extents can still
    // overflow when squared, hence the second check on the radius itself.
    volume.radius = valid && radius <= kLargest ? radius : -1.0f;
    return volume;
}

kx::kxBoundingVolume SceneGraphAnalyzer::computeFromBox(const kxBBox& box) {
    const Wm4::Vector3<float> axes[3] = {Wm4::Vector3<float>(1.0f, 0.0f, 0.0f),
                                         Wm4::Vector3<float>(0.0f, 1.0f, 0.0f),
                                         Wm4::Vector3<float>(0.0f, 0.0f, 1.0f)};
    float extents[3];
    for (int a = 0; a < 3; ++a) extents[a] = (box.max[a] - box.min[a]) * 0.5f;
    return computeFromOrientedBox(box.getCenter(), axes, extents);
}

void SceneGraphAnalyzer::loadVisiblerBoundingVolumes() {
    if (visiblerManager == nullptr) return;
    const std::shared_ptr<const std::vector<kxBBox>> list = visiblerManager->getCurrentVisiblers();
    if (!list || list->empty()) {
        KX_LOG_CRITICAL(nullptr) << "Failed to load visiblers BB, scene graph analyzer will not work";
        return;
    }
    // Sizing to the list keeps volume i paired with visibler i, also when the list shrinks.
    volumes.resize(list->size());
    for (size_t i = 0; i < list->size(); ++i) volumes[i] = computeFromBox((*list)[i]);
}

void SceneGraphAnalyzer::fillHeader(const kx::kxCamera& camera, kx::kxEngineInterface& engine,
                                    zqLoader::Visibility& set) {
    // Both passes append to the items, so a set reused from an earlier call has to start empty.
    set.clear();
    Wm4::Vector2<int> origin, size;
    engine.getViewport(origin, size);
    set.viewportWidth = uint32_t(size[0]);
    set.viewportHeight = uint32_t(size[1]);
    copyCamera(camera, set.camera);
    set.testFlags = zqLoader::VisibilityTestFlags::FromBooleans(true, true);
    set.stamp = engine.generateStamp();
    set.visiblerStamp = visiblerManager != nullptr ? visiblerManager->getCurrentStamp() : 0;
}

// The near and far planes take no part.
bool SceneGraphAnalyzer::isVisible(uint32_t index) {
    // The plane switches are set afresh for each test, so the result does not depend on what an
    // earlier one left in the shared culler.
    culler->EnableAllPlanes();
    culler->SetPlaneEnabled(4, false);
    culler->SetPlaneEnabled(5, false);
    return culler->IsVisible(volumes[index]);
}

void SceneGraphAnalyzer::cullViewpoint(const kx::kxCamera& camera, kx::kxEngineInterface& engine,
                                       float& nearDistance, float& farDistance) {
    culler->setCamera(&camera);
    fillHeader(camera, engine, viewpoint);
    const std::shared_ptr<const std::vector<kxBBox>> list =
        visiblerManager != nullptr ? visiblerManager->getCurrentVisiblers() : nullptr;
    const size_t count = list ? list->size() : 0;
    const Wm4::Vector3<float>& eye = culler->getLocation();
    // The list is fetched again here and can differ in length from the one the volumes were built
    // from, so both sizes bound the index.
    for (size_t i = 0; i < count && i < volumes.size(); ++i) {
        if (!isVisible(uint32_t(i))) continue;
        zqLoader::VisibilityInfo item;
        item.visiblerIndex = uint32_t(i);
        viewpoint.items.push_back(item);
        const kxBBox& box = (*list)[i];
        bool inside = true;
        // Bounds are inclusive, so an eye on a face counts as inside. The near depth then becomes
        // exactly 0, whatever rounding does to the corner depths.
        for (int a = 0; a < 3; ++a) inside = inside && box.min[a] <= eye[a] && eye[a] <= box.max[a];
        const Wm4::Vector3<float> centre = box.getCenter();
        Wm4::Vector3<float> half;
        for (int a = 0; a < 3; ++a) half[a] = (box.max[a] - box.min[a]) * 0.5f;
        for (int corner = 0; corner < 8; ++corner) {
            Wm4::Vector3<float> point = centre;
            for (int a = 0; a < 3; ++a) point[a] += (corner >> a & 1) != 0 ? half[a] : -half[a];
            const float depth = culler->depthOf(point);
            if (inside) {
                culler->minDepth = 0.0f;
            } else if (depth < culler->minDepth) {
                culler->minDepth = depth;
            }
            // The range is the union over accepted boxes: depths 3 to 9 and 5 to 20 give near 3
            // and far 20.
            if (depth > culler->maxDepth) culler->maxDepth = depth;
        }
    }
    nearDistance = culler->minDepth;
    farDistance = culler->maxDepth;
    KX_LOG_TRACE("occlusion") << "Viewpoint frustum culling reduce visibler set from " << count << " to "
                              << viewpoint.items.size();
}

void SceneGraphAnalyzer::cullTile(const kx::kxCamera& tileCamera, kx::kxEngineInterface& engine,
                                  zqLoader::Visibility& visibility) {
    culler->setCamera(&tileCamera);
    fillHeader(tileCamera, engine, visibility);
    for (const zqLoader::VisibilityInfo& item : viewpoint.items) {
        // The volumes may have been rebuilt from a shorter list since the viewpoint pass, so a
        // stored index is checked again before use.
        if (item.visiblerIndex >= volumes.size() || !isVisible(item.visiblerIndex)) continue;
        zqLoader::VisibilityInfo kept;
        kept.visiblerIndex = item.visiblerIndex;
        visibility.items.push_back(kept);
    }
    KX_LOG_TRACE("occlusion") << "Tile frustum culling reduce visibler set from " << viewpoint.items.size()
                              << " to " << visibility.items.size();
}

}  // namespace solvers
}  // namespace tq
