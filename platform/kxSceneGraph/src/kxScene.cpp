// Scene root, camera node, lights and cut planes.
#include "kxSceneGraph/kxScene.h"

namespace kx {

const kxRtti kxScene::TYPE("kx.kxScene", &kxNode::TYPE);
const kxRtti kxCameraNode::TYPE("kx.kxCameraNode", &kxNode::TYPE);
const kxRtti kxLight::TYPE("kx.kxLight", &kxObject::TYPE);
const kxRtti kxCutPlane::TYPE("kx.kxCutPlane", &kxObject::TYPE);

kxScene::kxScene() = default;
kxScene::~kxScene() = default;

// The pointers carry no ownership; they stay usable while the scene or another holder keeps the
// planes.
std::vector<kxCutPlane*> kxScene::getCutPlanes() const {
    std::vector<kxCutPlane*> planes;
    planes.reserve(cutPlanes.size());
    for (const kxPointer<kxCutPlane>& plane : cutPlanes) {
        planes.push_back(plane.get());
    }
    return planes;
}

kxCameraNode::kxCameraNode(kxCamera* camera) : mCamera(camera) {}
kxCameraNode::~kxCameraNode() = default;

kxLight::kxLight(LightType lightType) : type(lightType) {}
kxLight::~kxLight() {
    // A watcher may remove itself while told.
    const std::vector<std::pair<void*, DestructionCallback>> watchers = std::move(mWatchers);
    // The move has left mWatchers empty, so a removal made inside a callback does not disturb this
    // loop. The light's own members still exist here, but its deletion can no longer be stopped.
    for (const auto& watcher : watchers) {
        watcher.second(watcher.first, this);
    }
}

// Keeps one entry per owner: adding the same owner again replaces its callback, so it is told
// once.
void kxLight::addDestructionWatcher(void* owner, DestructionCallback callback) {
    for (auto& watcher : mWatchers) {
        if (watcher.first == owner) {
            watcher.second = callback;
            return;
        }
    }
    mWatchers.emplace_back(owner, callback);
}

void kxLight::removeDestructionWatcher(void* owner) {
    for (auto it = mWatchers.begin(); it != mWatchers.end(); ++it) {
        if (it->first == owner) {
            mWatchers.erase(it);
            return;
        }
    }
}

// Stores its own copy, so the caller's sphere may go away.
void kxLight::setBoundingVolume(const Wm4::Sphere3<float>& sphere) {
    mBoundingVolume.reset(new Wm4::Sphere3<float>(sphere));
}

// Packs the values as outer angle, attenuation start, attenuation end, inner angle; the angles are
// passed on unconverted.
Wm4::Vector4<float> kxLight::getAttenuationData() const {
    return Wm4::Vector4<float>(outerAngle, attenuationStart, attenuationEnd, innerAngle);
}

// Converts outerAngle from degrees to radians: 45 gives about 0.785.
float kxLight::getCutOffAngle() const { return outerAngle * Wm4::Math<float>::DEG_TO_RAD; }

kxCutPlane::kxCutPlane() = default;
kxCutPlane::~kxCutPlane() = default;

// Stores the coefficients as given, without normalising them.
void kxCutPlane::setPlaneEquation(float a, float b, float c, float d) {
    mEquation[0] = a;
    mEquation[1] = b;
    mEquation[2] = c;
    mEquation[3] = d;
}

}  // namespace kx
