#pragma once
// Gathering of a scene's cut planes: a depth-first walk from a node that appends, at every kxScene
// it reaches, that scene's cut planes in slot order (enabled or not), before walking its children.
//
// A node whose display state has bit 4 is skipped with its subtree unless includeHidden; one whose
// two low state bits read 1 (always culled) unless includeDisabled. Children are taken by index
// while the index is below the child count, read again after each child; empty slots (and empty
// cut-plane slots) are skipped. A cancel interface that says stop ends the walk where it is.

#include <vector>

#include "base/kxCancelInterface.h"
#include "kxSceneGraph/kxCutPlane.h"
#include "kxSceneGraph/kxSpatial.h"

namespace zq {

struct CutPlaneCollection {
    CutPlaneCollection(std::vector<kx::kxCutPlane*>& list, bool hidden, bool disabled)
        : cutPlanes(list), includeHidden(hidden), includeDisabled(disabled) {}
    std::vector<kx::kxCutPlane*>& cutPlanes;  // appended to, never cleared; not owned
    bool includeHidden;
    bool includeDisabled;
};

void collectCutPlanes(kx::kxSpatial* node, CutPlaneCollection& collection,
                      const kx::kxCancelInterfaceReadOnly* cancel = nullptr);

}  // namespace zq
