#include "kxSceneGraph/kxCamera.h"

#include <cmath>

namespace kx {

const kxRtti kxCamera::TYPE("kx.kxCamera", &kxObject::TYPE);

kxCamera::kxCamera() : mView(true), mProjection(true), mInverseProjection(true), mInverseView(true) {
    setFrame(Wm4::Vector3<float>(0, 0, 0), Wm4::Vector3<float>(0, 0, -1), Wm4::Vector3<float>(0, 1, 0));
    setPerspective(90.0f, 1.0f, 0.1f, 1000.0f);
}

kxCamera::~kxCamera() = default;

void kxCamera::setFrame(const Wm4::Vector3<float>& location, const Wm4::Vector3<float>& direction,
                        const Wm4::Vector3<float>& up) {
    mLocation = location;
    mDirection = direction;
    mDirection.Normalize();
    mUp = up - mDirection * up.Dot(mDirection);
    mUp.Normalize();
    mRight = mDirection.Cross(mUp);
    updateView();
}

void kxCamera::updateView() {
    // View space: x right, y up, z against the view direction. Rows of the inverse are the axes.
    Wm4::Matrix4<float> m(true);
    for (int c = 0; c < 3; ++c) {
        m(0, c) = mRight[c];
        m(1, c) = mUp[c];
        m(2, c) = -mDirection[c];
        m(3, c) = mLocation[c];
    }
    m(3, 3) = 1.0f;
    mInverseView = m;
    // The inverse of a rigid frame: the transposed axes, then the rotated negated location.
    Wm4::Matrix4<float> v(true);
    for (int r = 0; r < 3; ++r) {
        v(r, 0) = mRight[r];
        v(r, 1) = mUp[r];
        v(r, 2) = -mDirection[r];
    }
    v(3, 0) = -mRight.Dot(mLocation);
    v(3, 1) = -mUp.Dot(mLocation);
    v(3, 2) = mDirection.Dot(mLocation);
    v(3, 3) = 1.0f;
    mView = v;
}

void kxCamera::setPerspective(float fovYDegrees, float aspect, float nearDistance, float farDistance) {
    const float f = 1.0f / std::tan(fovYDegrees * 0.5f * 0.017453292f);
    // Row form: (x, y, z, 1) * P is the clip position.
    Wm4::Matrix4<float> p(true);
    p(0, 0) = f / aspect;
    p(1, 1) = f;
    p(2, 2) = (farDistance + nearDistance) / (nearDistance - farDistance);
    p(3, 2) = 2.0f * farDistance * nearDistance / (nearDistance - farDistance);
    p(2, 3) = -1.0f;
    mProjection = p;
    mInverseProjection = p.Inverse();
}

void kxCamera::setOrthographic(float halfWidth, float halfHeight, float nearDistance, float farDistance) {
    Wm4::Matrix4<float> p(true);
    p(0, 0) = 1.0f / halfWidth;
    p(1, 1) = 1.0f / halfHeight;
    p(2, 2) = -2.0f / (farDistance - nearDistance);
    p(3, 2) = -(farDistance + nearDistance) / (farDistance - nearDistance);
    p(3, 3) = 1.0f;
    mProjection = p;
    mInverseProjection = p.Inverse();
}

void kxCamera::setProjection(const Wm4::Matrix4<float>& projection) {
    mProjection = projection;
    mInverseProjection = projection.Inverse();
}

}  // namespace kx
