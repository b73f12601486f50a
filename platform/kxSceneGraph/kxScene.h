#pragma once
// The root of a drawn scene: its content as children, with the ambient colour, the world
// normalisation value, the cut planes and the lights; and the camera node through which it is seen.
//
// Update flags: the scene's dirty words (kxSpatial) are its update-flag word (word 0) and its
// accumulated word (word 1). Besides the DIRTY_* bits, UPDATE_CAMERA asks the engine to take the
// camera again, UPDATE_CUT_PLANES says the scene's cut planes changed (they are gathered again);
// raiseUpdateFlags ORs bits into word 0, then word 0 into word 1 and into both words
// of every ancestor.

#include <vector>

#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxCutPlane.h"
#include "kxSceneGraph/kxLight.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxPointer.h"
#include "wm4/Wm4ColorRGB.h"

namespace kx {

class kxScene : public kxNode {
public:
    enum UpdateBits : uint32_t { UPDATE_CAMERA = 0x10u, UPDATE_CUT_PLANES = 0x4000u };

    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxScene();
    ~kxScene() override;

    void raiseUpdateFlags(uint32_t bits) {
        mDirty[0] |= bits;
        propagateDirtyUp();
    }
    uint32_t getUpdateFlags() const { return getDirtyWord(0); }
    uint32_t getAccumulatedUpdateFlags() const { return getDirtyWord(1); }

    // Change bits of the frame, read by the resource request clients (0x40 asks them to drop the
    // items the scene no longer holds); whoever changes the scene sets them and clears them.
    uint32_t changeFlags = 0;
    Wm4::ColorRGB ambientColor = Wm4::ColorRGB(0.0f, 0.0f, 0.0f);
    // Scale that brings the scene's coordinates to unit size; the shaders receive its inverse.
    float worldNormalizeValue = 1.0f;
    std::vector<kxPointer<kxCutPlane>> cutPlanes;  // in slot order
    std::vector<kxPointer<kxLight>> lights;

    // The cut planes as plain pointers (the form the renderer takes).
    std::vector<kxCutPlane*> getCutPlanes() const;
};

// A node that carries the camera of a view.
class kxCameraNode : public kxNode {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    explicit kxCameraNode(kxCamera* camera = nullptr);
    ~kxCameraNode() override;

    kxCamera* getCamera() const { return mCamera.get(); }
    void setCamera(kxCamera* camera) { mCamera = camera; }

private:
    kxPointer<kxCamera> mCamera;  // shared, may be null
};

}  // namespace kx
