#pragma once
// The renderables of a frame that passed the visibility tests, as the occlusion passes publish it
// under "VisibleSet" (type text "kxVisibleSet*"); the items belong to the scene.

#include <vector>

#include "kxSceneGraph/kxRenderableSpatial.h"

namespace kx {

using kxVisibleSet = std::vector<kxRenderableSpatial*>;

}  // namespace kx
