#pragma once
// Lists the lights of the scene (light nodes, depth-first in child order, leaving out subtrees whose
// node flags carry bit 0x4) and marks each frame which of them can light what the camera sees.
// Publishes the list as "VisibleLights" (kxVisibleLights); the optional input "LightPassType" (int)
// chooses the test: 0 the light's range against the frustum, 1 its bounding volume when it has one,
// 2 the bounding sphere first and then the range; any other value marks nothing.
//
// The list is rebuilt when the scene root's change flags carry any of the bits 0x22 or when it is
// empty; it holds the scene's lights without owning them. GL context thread only.

#include <string>

#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxNode.h"
#include "rendering/kxOpenGLPass.h"
#include "rendering/passes/deferred/kxVisibleLight.h"
#include "wm4/Wm4Frustum3.h"

namespace kx {

class kxLightVisibilityPass : public kxOpenGLPass {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    explicit kxLightVisibilityPass(const std::string& name);
    ~kxLightVisibilityPass() override;

    // Empty: nothing fills it.
    std::string getStats() const override { return stats; }
    void run() override;
    // Resolves the optional "LightPassType", declares "VisibleLights".
    void inOutVariableResolution(kxPipelineCompileContext* context) override;

    // Not null, of a type other than 0, enabled and not ignored.
    static bool shouldSendLight(const kxLight* light);
    // The camera's view frustum (near rectangle from its projection), Update() done.
    static Wm4::Frustum3<float> cameraFrustum(const kxCamera& camera);

    const kxVisibleLights& getVisibleLights() const { return visibleLights; }

protected:
    std::string stats;
    kxVisibleLights visibleLights;       // in scene order
    const int* lightPassType = nullptr;  // "LightPassType"; null: type 0

private:
    void collectLights(kxSpatial* root);
};

}  // namespace kx
