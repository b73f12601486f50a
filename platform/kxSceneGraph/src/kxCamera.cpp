/*
 * Keeps a camera's frame, projection and frustum, together with the matrices derived from them.
 * Vectors are rows, so points multiply from the left and translation sits in row 3. Frame changes
 * go through updateView() and projection changes through setProjection(); both rebuild the
 * view-projection product. The frustum array is ordered left, right, bottom, top, near, far, and
 * the setters that take frustum values store it after building the matrix.
 */
#include "kxSceneGraph/kxCamera.h"

#include <algorithm>
#include <cmath>

namespace kx {

const kxRtti kxCamera::TYPE("kx.kxCamera", &kxObject::TYPE);

kxCamera::kxCamera()
    : mView(true), mProjection(true), mInverseProjection(true), mInverseView(true), mViewProjection(true) {
    // Looks down negative z from the origin. The product built here still uses the zero
    // projection; the next call completes it.
    setFrame(Wm4::Vector3<float>(0, 0, 0), Wm4::Vector3<float>(0, 0, -1), Wm4::Vector3<float>(0, 1, 0));
    setPerspective(90.0f, 1.0f, 0.1f, 1000.0f);
}

kxCamera::~kxCamera() = default;

// Builds a right-angled frame from a direction and an approximate up. With direction (0,0,-1) and
// up (0,1,-1) the dot product is 1, so the stored up is (0,1,0) and right is (1,0,0). Up must not
// be parallel to direction, since the subtraction would then leave a zero vector.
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
    // Positive because the z axis is the negated direction, so the two minus signs cancel. A
    // camera at (0,0,5) looking along (0,0,-1) gets -5 here, which puts the world origin 5 units
    // in front of it.
    v(3, 2) = mDirection.Dot(mLocation);
    v(3, 3) = 1.0f;
    mView = v;
    mViewProjection = mView * mProjection;
}

// Leaves mFrustum and mPerspective alone; the callers below set them afterwards. After a direct
// call the frustum getters still describe the earlier values.
void kxCamera::setProjection(const Wm4::Matrix4<float>& projection) {
    mProjection = projection;
    mInverseProjection = projection.Inverse();
    mViewProjection = mView * mProjection;
}

void kxCamera::setPerspective(float fovYDegrees, float aspect, float nearDistance, float farDistance) {
    // Half the vertical angle converted to radians; 90 degrees gives tan(45) = 1 and so f = 1.
    const float f = 1.0f / std::tan(fovYDegrees * 0.5f * 0.017453292f);
    // Row form: (x, y, z, 1) * P is the clip position.
    Wm4::Matrix4<float> p(true);
    p(0, 0) = f / aspect;
    p(1, 1) = f;
    // With the two entries below, z = -near lands on -1 and z = -far on +1 after division by w =
    // -z. Near and far must differ.
    p(2, 2) = (farDistance + nearDistance) / (nearDistance - farDistance);
    p(3, 2) = 2.0f * farDistance * nearDistance / (nearDistance - farDistance);
    p(2, 3) = -1.0f;
    setProjection(p);
    // The extents are measured on the near plane: 90 degrees, aspect 2 and near 0.1 give top 0.1
    // and right 0.2.
    const float top = nearDistance / f;
    const float right = top * aspect;
    const float frustum[6] = {-right, right, -top, top, nearDistance, farDistance};
    std::copy(frustum, frustum + 6, mFrustum);
    mPerspective = true;
}

void kxCamera::setOrthographic(float halfWidth, float halfHeight, float nearDistance, float farDistance) {
    Wm4::Matrix4<float> p(true);
    p(0, 0) = 1.0f / halfWidth;
    p(1, 1) = 1.0f / halfHeight;
    p(2, 2) = -2.0f / (farDistance - nearDistance);
    p(3, 2) = -(farDistance + nearDistance) / (farDistance - nearDistance);
    p(3, 3) = 1.0f;
    setProjection(p);
    const float frustum[6] = {-halfWidth, halfWidth, -halfHeight, halfHeight, nearDistance, farDistance};
    std::copy(frustum, frustum + 6, mFrustum);
    mPerspective = false;
}

// Accepts off-centre volumes. Opposite sides must differ, because each difference is a divisor.
void kxCamera::setFrustum(const float frustum[6], bool perspective) {
    const float l = frustum[0], r = frustum[1], b = frustum[2], t = frustum[3];
    const float n = frustum[4], f = frustum[5];
    Wm4::Matrix4<float> p(true);  // zero
    if (perspective) {
        // glFrustum in row form.
        p(0, 0) = 2.0f * n / (r - l);
        p(1, 1) = 2.0f * n / (t - b);
        // The off-centre shift sits in row 2 so that it scales with depth and survives the divide
        // by w; left -1 and right 3 give 2 / 4 = 0.5. The orthographic branch has no such divide
        // and puts its shift in row 3.
        p(2, 0) = (r + l) / (r - l);
        p(2, 1) = (t + b) / (t - b);
        p(2, 2) = (f + n) / (n - f);
        p(2, 3) = -1.0f;
        p(3, 2) = 2.0f * f * n / (n - f);
        p(3, 3) = 0.0f;
    } else {
        p(0, 0) = 2.0f / (r - l);
        p(1, 1) = 2.0f / (t - b);
        p(2, 2) = -2.0f / (f - n);
        p(3, 0) = -(r + l) / (r - l);
        p(3, 1) = -(t + b) / (t - b);
        p(3, 2) = -(f + n) / (f - n);
        p(3, 3) = 1.0f;
    }
    setProjection(p);
    std::copy(frustum, frustum + 6, mFrustum);
    mPerspective = perspective;
}

void kxCamera::GetFrustum(float frustum[6]) const { std::copy(mFrustum, mFrustum + 6, frustum); }

namespace {
constexpr float kDegreesPerRadian = 57.29577951f;
}  // namespace

// The first value is the vertical angle in degrees for a perspective camera and the full height
// otherwise. The angle treats the frustum as centred: near 1, bottom 0, top 2 gives 90 degrees,
// while getVerticalFieldOfView() gives about 63.4.
void kxCamera::GetFrustum4(float values[4]) const {
    const float height = mFrustum[3] - mFrustum[2];
    values[0] = mPerspective ? 2.0f * std::atan(0.5f * height / mFrustum[4]) * kDegreesPerRadian : height;
    values[1] = getAspectRatio();
    values[2] = mFrustum[4];
    values[3] = mFrustum[5];
}

// Reads the first value according to the current mode, which it keeps. The result is centred, so
// an off-centre shift is lost in a round trip through GetFrustum4().
void kxCamera::setFrustum4(const float values[4]) {
    const float halfHeight =
        mPerspective ? values[2] * std::tan(0.5f * values[0] / kDegreesPerRadian) : 0.5f * values[0];
    const float halfWidth = halfHeight * values[1];
    const float frustum[6] = {-halfWidth, halfWidth, -halfHeight, halfHeight, values[2], values[3]};
    setFrustum(frustum, mPerspective);
}

float kxCamera::getAspectRatio() const {
    const float height = mFrustum[3] - mFrustum[2];
    return height != 0.0f ? (mFrustum[1] - mFrustum[0]) / height : 0.0f;
}

float kxCamera::getVerticalFieldOfView() const {
    if (!mPerspective) return 0.0f;
    return (std::atan(mFrustum[3] / mFrustum[4]) - std::atan(mFrustum[2] / mFrustum[4])) * kDegreesPerRadian;
}

void kxCamera::setAspectRatio(float aspect, ConstantFovPolicy policy) {
    // The negated comparison also rejects not-a-number; such input leaves the camera unchanged.
    if (!(aspect > 0.0f) || !std::isfinite(aspect)) return;
    float frustum[6];
    GetFrustum(frustum);
    const float centerX = 0.5f * (frustum[0] + frustum[1]);
    const float centerY = 0.5f * (frustum[2] + frustum[3]);
    float halfWidth = 0.5f * (frustum[1] - frustum[0]);
    float halfHeight = 0.5f * (frustum[3] - frustum[2]);
    // From half sizes 2 x 1, aspect 1 gives 2 x 2 here and 1 x 1 in the other branch. The centre
    // is kept in both cases.
    if (policy == CFP_HORIZONTAL) {
        halfHeight = halfWidth / aspect;
    } else {
        halfWidth = halfHeight * aspect;
    }
    frustum[0] = centerX - halfWidth;
    frustum[1] = centerX + halfWidth;
    frustum[2] = centerY - halfHeight;
    frustum[3] = centerY + halfHeight;
    setFrustum(frustum, mPerspective);
}

bool kxCamera::isCameraFrameStrictlyEqual(const kxCamera& other) const {
    return mLocation == other.mLocation && mDirection == other.mDirection && mUp == other.mUp &&
           mRight == other.mRight;
}

// Compares the stored extents and mode, not the matrices, so a projection given directly to
// setProjection() goes unnoticed.
bool kxCamera::isCameraFrustumStrictlyEqual(const kxCamera& other) const {
    return mPerspective == other.mPerspective && std::equal(mFrustum, mFrustum + 6, other.mFrustum);
}

// The target must already hold a kxCamera. Matrices are copied rather than rebuilt, which
// preserves a projection that mFrustum does not describe. A new field has to be added to this
// list.
bool kxCamera::Clone(kxRttiInterface*& target) const {
    kxCamera* copy = DynamicCast<kxCamera>(target);
    if (copy == nullptr || !kxObject::Clone(target)) {
        return false;
    }
    if (copy != this) {
        copy->mLocation = mLocation;
        copy->mDirection = mDirection;
        copy->mUp = mUp;
        copy->mRight = mRight;
        copy->mView = mView;
        copy->mProjection = mProjection;
        copy->mInverseProjection = mInverseProjection;
        copy->mInverseView = mInverseView;
        copy->mViewProjection = mViewProjection;
        std::copy(mFrustum, mFrustum + 6, copy->mFrustum);
        copy->mPerspective = mPerspective;
    }
    return true;
}

}  // namespace kx
