/*
 * Walks the subtree with an explicit stack and tests each node when it is popped, before its
 * planes are taken or its children pushed, so that one refusal drops everything below the node.
 */
#include "rendering/passes/occlusion/kxCutPlaneCollector.h"

#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxScene.h"

namespace kx {

namespace {
constexpr uint8_t kDisabledNode = 0x4u;  // node flag: the node and its subtree are switched off

bool admitted(const kxSpatial* node, const kxCutPlaneCollector& collector) {
    const uint8_t state = node->getDisplayState();
    if ((state & 3u) == kxSpatial::CULL_ALWAYS &&
        (collector.flags & kxCutPlaneCollector::COLLECT_HIDDEN) == 0)
        return false;
    if ((state & kDisabledNode) != 0 && (collector.flags & kxCutPlaneCollector::COLLECT_DISABLED) == 0)
        return false;
    // The filter sees only nodes that passed both flag tests.
    return !collector.filter || collector.filter(node);
}
}  // namespace

void collectCutPlanes(kxSpatial* node, kxCutPlaneCollector& collector) {
    std::vector<kxSpatial*> stack;
    if (node != nullptr) stack.push_back(node);
    while (!stack.empty()) {
        kxSpatial* current = stack.back();
        stack.pop_back();
        if (!admitted(current, collector)) continue;
        if (const kxScene* scene = DynamicCast<kxScene>(current)) {
            for (const kxPointer<kxCutPlane>& plane : scene->cutPlanes) {
                if (plane) collector.planes.push_back(plane.get());
            }
        }
        if (const kxNode* group = DynamicCast<kxNode>(current)) {
            // Pushed last to first so that child 0 is popped first: children A, B, C go on the
            // stack as C, B, A.
            for (int i = group->GetQuantity() - 1; i >= 0; --i) {
                if (kxSpatial* child = group->GetChild(i)) stack.push_back(child);
            }
        }
    }
}

}  // namespace kx
