#pragma once
// One entry of a visible-light list, as the light visibility and occlusion passes publish it under
// "VisibleLights" (type text "kxVisibleLights") and the lighting passes read it.

#include <vector>

#include "kxSceneGraph/kxLight.h"

namespace kx {

struct kxVisibleLight {
    kxLight* light = nullptr;  // not owned; the scene's
    bool visible = false;
};

using kxVisibleLights = std::vector<kxVisibleLight>;

}  // namespace kx
