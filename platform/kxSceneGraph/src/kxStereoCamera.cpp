#include "kxSceneGraph/kxStereoCamera.h"

namespace kx {

kxStereoCamera::kxStereoCamera()
    : eyeSeparation(0.065f), leftCamera(new kxCamera()), rightCamera(new kxCamera()) {}

kxStereoCamera::~kxStereoCamera() = default;

void kxStereoCamera::updateCameras(const kxCamera* camera) {
    if (camera == nullptr) {
        return;
    }
    const Wm4::Vector3<float> offset = camera->getRightVector() * (0.5f * eyeSeparation);
    leftCamera->setFrame(camera->getLocation() - offset, camera->getViewDirection(), camera->getUpVector());
    rightCamera->setFrame(camera->getLocation() + offset, camera->getViewDirection(), camera->getUpVector());
    float frustum[6];
    camera->GetFrustum(frustum);
    leftCamera->setFrustum(frustum, camera->isPerspective());
    rightCamera->setFrustum(frustum, camera->isPerspective());
}

}  // namespace kx
