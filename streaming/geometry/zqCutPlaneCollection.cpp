/*
 * Flattens the cut planes found under a node into the caller's list, recursing with the same
 * collection so that one pair of include flags governs the walk.
 */
#include "streaming/geometry/zqCutPlaneCollection.h"

#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxScene.h"

namespace zq {

void collectCutPlanes(kx::kxSpatial* node, CutPlaneCollection& collection,
                      const kx::kxCancelInterfaceReadOnly* cancel) {
    if (cancel != nullptr && cancel->shouldCancel()) return;
    if (node == nullptr) return;
    const uint8_t state = node->getDisplayState();
    // The two tests are independent: state 5 (4 + 1) passes only with both flags set.
    if (!collection.includeHidden && (state & 4) != 0) return;
    if (!collection.includeDisabled && (state & 3) == kx::kxSpatial::CULL_ALWAYS) return;
    if (const kx::kxScene* scene = kx::DynamicCast<kx::kxScene>(node)) {
        for (const kx::kxPointer<kx::kxCutPlane>& plane : scene->cutPlanes) {
            // The list gets a bare pointer: a caller that keeps it must hold its own reference.
            if (plane) collection.cutPlanes.push_back(plane.get());
        }
    }
    if (const kx::kxNode* group = kx::DynamicCast<kx::kxNode>(node)) {
        for (int i = 0; i < group->GetQuantity(); ++i) {
            collectCutPlanes(group->GetChild(i), collection, cancel);
        }
    }
}

}  // namespace zq
