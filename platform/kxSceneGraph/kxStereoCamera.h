#pragma once
// The two eyes of a stereo view: copies of a camera moved half the eye separation to its left and
// to its right along the camera's right vector, looking the same way with the same projection.

#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxPointer.h"

namespace kx {

class kxStereoCamera {
public:
    // Eye separation 0.065 world units.
    kxStereoCamera();
    ~kxStereoCamera();
    kxStereoCamera(const kxStereoCamera&) = delete;
    kxStereoCamera& operator=(const kxStereoCamera&) = delete;

    void setEyeSeparation(float separation) { eyeSeparation = separation; }
    float getEyeSeparation() const { return eyeSeparation; }

    // Places both eyes from camera (nothing for null).
    void updateCameras(const kxCamera* camera);
    // Owned by the stereo camera; valid for its life.
    kxCamera* getLeftCamera() const { return leftCamera.get(); }
    kxCamera* getRightCamera() const { return rightCamera.get(); }

private:
    float eyeSeparation;
    kxPointer<kxCamera> leftCamera;
    kxPointer<kxCamera> rightCamera;
};

}  // namespace kx
