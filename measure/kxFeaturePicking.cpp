/*
 * Decides whether a pick on the screen hits the sub-feature of a line or an arc, and creates the
 * centre point of an arc as a feature of its own. The pick methods bring one representative point
 * into world space and pass it to pickPoint, which tests it against the eight side planes from
 * computePickVolume and then against a depth limit. Screen positions and the pick radius share the
 * units of the viewport size.
 */
#include <cmath>
#include <limits>

#include "kxSingleFeature.h"
#include "kxTransformationEquivalent.h"

namespace kx {

namespace {

// NaN fails as well, since a comparison with NaN is false.
bool positiveFinite(float value) { return value > 0.0f && std::isfinite(value); }

Vector3f unproject(const kxCamera& camera, float x, float y, float depth) {
    const Wm4::Matrix4<float>& ip = camera.getInverseProjectionMatrix();
    const Wm4::Matrix4<float>& iv = camera.getInverseViewMatrix();
    const float in[4] = {x, y, depth, 1.0f};
    float view[4];
    for (int c = 0; c < 4; ++c) {
        // Vectors are rows multiplied from the left, so the first matrix index runs over the
        // input. The projection is undone first, then the view, and the division by w comes last.
        view[c] = in[0] * ip(0, c) + in[1] * ip(1, c) + in[2] * ip(2, c) + in[3] * ip(3, c);
    }
    float world[4];
    for (int c = 0; c < 4; ++c) {
        world[c] = view[0] * iv(0, c) + view[1] * iv(1, c) + view[2] * iv(2, c) + view[3] * iv(3, c);
    }
    return Vector3f(world[0] / world[3], world[1] / world[3], world[2] / world[3]);
}

// The sub-feature point p in world space against the volume and the depth limit.
bool pickPoint(const kxCamera* camera, const Wm4::Vector2<float>& viewport, const Wm4::Vector2<float>& pick,
               float radius, const float* maxDepth, const Vector3f& p) {
    float planes[8][4];
    // A null camera is refused in this call, so the camera is dereferenced below only when it
    // exists.
    if (!computePickVolume(camera, planes, viewport[0], viewport[1], pick[0], pick[1], radius)) {
        return false;
    }
    const float limit = maxDepth != nullptr ? *maxDepth : std::numeric_limits<float>::infinity();
    for (const float* plane : planes) {
        // The planes face inwards: a negative value means outside, and a point exactly on a plane
        // still counts as a hit.
        if (plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] + plane[3] < 0.0f) {
            return false;
        }
    }
    // Depth is measured along the view direction, not as straight distance from the camera. The
    // planes bound the pick sideways, so the limit needs this separate test; a point exactly at
    // the limit is not picked.
    const float depth = (p - camera->getLocation()).Dot(camera->getViewDirection());
    return limit > depth;
}

Vector3f place(const Transformationf& placement, const Transformationf& own, const Vector3f& p) {
    Transformationf m;
    m.Product(placement, own);
    return m.IsIdentity() ? p : m.ApplyForward(p, true);
}

}  // namespace

bool computePickVolume(const kxCamera* camera, float planes[8][4], float width, float height, float pickX,
                       float pickY, float radius) {
    if (camera == nullptr || !positiveFinite(width) || !positiveFinite(height) || !positiveFinite(radius) ||
        !std::isfinite(pickX) || !std::isfinite(pickY)) {
        return false;
    }
    const float r = radius;
    const float d = 0.70710677f * r;
    // The pick circle is replaced by its inscribed octagon, with d = r / sqrt(2) for the diagonal
    // corners. The order of the corners determines the direction of the cross products below;
    // reversing it would turn the planes outwards and pickPoint would reject the inside.
    const float vx[8] = {pickX + r, pickX + d, pickX, pickX - d, pickX - r, pickX - d, pickX, pickX + d};
    const float vy[8] = {pickY, pickY - d, pickY - r, pickY - d, pickY, pickY + d, pickY + r, pickY + d};
    Vector3f nearPoint[8];
    Vector3f farPoint[8];
    for (int k = 0; k < 8; ++k) {
        // Maps 0 ... width to -1 ... 1: with a width of 800, x = 400 gives 0. The y value is not
        // flipped, so pickY = 0 maps to -1.
        const float x = vx[k] * 2.0f / width - 1.0f;
        const float y = vy[k] * 2.0f / height - 1.0f;
        nearPoint[k] = unproject(*camera, x, y, -1.0f);
        farPoint[k] = unproject(*camera, x, y, 1.0f);
    }
    float result[8][4];
    for (int k = 0; k < 8; ++k) {
        const int next = (k + 1) % 8;
        Vector3f normal = (farPoint[next] - farPoint[k]).Cross(nearPoint[k] - farPoint[k]);
        const float length = normal.Length();
        // Catches collapsed edges and also the infinities or NaN left by a division by zero in
        // unproject.
        if (!positiveFinite(length)) {
            return false;
        }
        normal /= length;
        result[k][0] = normal[0];
        result[k][1] = normal[1];
        result[k][2] = normal[2];
        result[k][3] = -normal.Dot(nearPoint[k]);
    }
    // Copied at the very end, so a failed call leaves the caller's planes untouched.
    for (int k = 0; k < 8; ++k) {
        for (int i = 0; i < 4; ++i) planes[k][i] = result[k][i];
    }
    return true;
}

bool kxLineFeature::pickSubFeature(const kxCamera* camera, const Wm4::Vector2<float>& viewport,
                                   const Wm4::Vector2<float>& pick, const Transformationf& placement,
                                   float radius, const float* maxDepth) const {
    const Vector3f a = place(placement, mTransformation, mData.start);
    const Vector3f b = place(placement, mTransformation, mData.end);
    // The sub-feature of a line is its midpoint: ends at x = 0 and x = 4 are tested as x = 2.
    return pickPoint(camera, viewport, pick, radius, maxDepth, (a + b) * 0.5f);
}

bool kxArcOfCircleFeature::pickSubFeature(const kxCamera* camera, const Wm4::Vector2<float>& viewport,
                                          const Wm4::Vector2<float>& pick, const Transformationf& placement,
                                          float radius, const float* maxDepth) const {
    return pickPoint(camera, viewport, pick, radius, maxDepth,
                     place(placement, mTransformation, mData.center));
}

kxSingleFeature* kxArcOfCircleFeature::createSubFeature() const {
    // The centre keeps the arc's transformation and local coordinates, so it lands where
    // pickSubFeature tested it. Radius and directions are copied because a point of kind 2 is
    // drawn with its circle.
    kxPointFeature* centre = new kxPointFeature(mTransformation);
    centre->mData.position = mData.center;
    centre->mData.normal = mData.normal;
    centre->mData.startDirection = mData.startDirection;
    centre->mData.sideDirection = mData.sideDirection;
    centre->mData.radius = mData.radius;
    centre->mData.positionError = mData.radiusTolerance;
    centre->mData.pointKind = 2;
    return centre;
}

bool kxArcOfCircleFeature::isRelevant(const Transformationf& placement) const {
    Transformationf representative;
    kxTransformationEquivalent(placement).getTransform(representative);
    Transformationf inverse;
    representative.Inverse(inverse);
    // True when the representative of the placement undoes the feature's own transformation, so
    // that their product is the identity.
    return inverse.Equals(mTransformation);
}

}  // namespace kx
