/*
 * Moves a saved camera, its target and its cut plane together: positions are mapped as points, the
 * up vector as a direction and the plane normal by the normal rule.
 */
#include "kxAnnotation/kxCadCapture.h"

namespace kx {

const kxRtti kxCadCapture::TYPE("kx.kxCadCapture", &kxObject::TYPE);

kxCadCapture::kxCadCapture() = default;
kxCadCapture::~kxCadCapture() = default;

void kxCadCapture::transform(const kxGenericTransformation<float>& transformation) {
    target = transformation.ApplyForward(target, true);
    cameraLocation = transformation.ApplyForward(cameraLocation, true);
    const Wm4::Vector3<float> up = transformation.ApplyForward(cameraUp, false);
    const float length = up.Length();
    // Undoes any scaling; a zero vector is kept as it is.
    cameraUp = length > 0.0f ? Wm4::Vector3<float>(up / length) : up;
    cutPlaneOrigin = transformation.ApplyForward(cutPlaneOrigin, true);
    cutPlaneNormal = transformation.ApplyNormal(cutPlaneNormal);
}

}  // namespace kx
