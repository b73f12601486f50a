#pragma once
// A camera: its frame in world space and its projection, with the inverse matrices that take
// normalised device coordinates (x right, y up, depth -1 at the near and +1 at the far plane) back to
// world space. Matrices apply to row vectors: (x, y, z, 1) * M.

#include "kxSceneGraph/kxObject.h"
#include "wm4/Wm4Matrix4.h"
#include "wm4/Wm4Vector3.h"

namespace kx {

class kxCamera : public kxObject {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    // At the origin looking along -z with +y up; a 90 degree perspective of aspect 1 from 0.1 to 1000.
    kxCamera();
    ~kxCamera() override;

    // direction and up are made unit and orthogonal (up is corrected); right = direction x up.
    void setFrame(const Wm4::Vector3<float>& location, const Wm4::Vector3<float>& direction,
                  const Wm4::Vector3<float>& up);
    // Vertical field of view in degrees, width / height, near and far distances (> 0).
    void setPerspective(float fovYDegrees, float aspect, float nearDistance, float farDistance);
    // Half width and half height of the view at any depth, near and far distances.
    void setOrthographic(float halfWidth, float halfHeight, float nearDistance, float farDistance);
    // Any frustum: left, right, bottom, top (at the near plane for a perspective, else of the view
    // box), near, far; an off-centre perspective when perspective is set, else an orthographic box.
    void setFrustum(const float frustum[6], bool perspective);

    // The frustum as setFrustum takes it: left, right, bottom, top, near, far.
    void GetFrustum(float frustum[6]) const;
    bool isPerspective() const { return mPerspective; }

    // The frustum as four values: vertical field of view in degrees (the view height for an
    // orthographic camera), aspect width / height, near, far. Reading an off-centre frustum gives
    // the centred one of the same extent; setting keeps the projection kind.
    void GetFrustum4(float values[4]) const;
    void setFrustum4(const float values[4]);
    // Width / height of the frustum; 0 for a frustum of zero height.
    float getAspectRatio() const;
    // Degrees; 0 for an orthographic camera.
    float getVerticalFieldOfView() const;
    // Which extent a new aspect ratio keeps: the vertical one (the width follows) or the horizontal
    // one (the height follows). The frustum's centre, near and far stay.
    enum ConstantFovPolicy { CFP_VERTICAL = 0, CFP_HORIZONTAL = 1 };
    // Nothing for an aspect that is not positive and finite.
    void setAspectRatio(float aspect, ConstantFovPolicy policy);
    // World to clip coordinates: the view, then the projection matrix.
    const Wm4::Matrix4<float>& getViewProjectionMatrix() const { return mViewProjection; }

    // Strict comparisons: every float equal (no tolerance). The frame is the location and the three
    // axes; the frustum is its six values and the projection kind.
    bool isCameraFrameStrictlyEqual(const kxCamera& other) const;
    bool isCameraFrustumStrictlyEqual(const kxCamera& other) const;

    // Frame, frustum and matrices into a kxCamera target.
    bool Clone(kxRttiInterface*& target) const override;

    const Wm4::Vector3<float>& getLocation() const { return mLocation; }
    const Wm4::Vector3<float>& getViewDirection() const { return mDirection; }
    const Wm4::Vector3<float>& getUpVector() const { return mUp; }
    const Wm4::Vector3<float>& getRightVector() const { return mRight; }
    // World to view coordinates, and view coordinates to clip coordinates.
    const Wm4::Matrix4<float>& getViewMatrix() const { return mView; }
    const Wm4::Matrix4<float>& getProjectionMatrix() const { return mProjection; }
    // Normalised device coordinates to view coordinates.
    const Wm4::Matrix4<float>& getInverseProjectionMatrix() const { return mInverseProjection; }
    // View coordinates to world coordinates.
    const Wm4::Matrix4<float>& getInverseViewMatrix() const { return mInverseView; }

private:
    void updateView();
    void setProjection(const Wm4::Matrix4<float>& projection);

    Wm4::Vector3<float> mLocation;           // eye position
    Wm4::Vector3<float> mDirection;          // unit view direction
    Wm4::Vector3<float> mUp;                 // unit up, orthogonal to the direction
    Wm4::Vector3<float> mRight;              // direction x up
    Wm4::Matrix4<float> mView;               // row-vector form
    Wm4::Matrix4<float> mProjection;         // row-vector form
    Wm4::Matrix4<float> mInverseProjection;  // row-vector form
    Wm4::Matrix4<float> mInverseView;        // row-vector form
    Wm4::Matrix4<float> mViewProjection;     // row-vector form, mView * mProjection
    float mFrustum[6] = {};                  // left, right, bottom, top, near, far
    bool mPerspective = true;
};

}  // namespace kx
