#pragma once
// The cut planes of a scene subtree: a depth-first walk in child order that appends, for every
// kxScene it reaches, the scene's cut planes in slot order. Hidden nodes (culling mode "always
// culled") and disabled nodes (node flag 0x4) are left out with their subtree unless the collector
// asks for them; so is every node the filter refuses. The list is never cleared.

#include <cstdint>
#include <functional>
#include <vector>

namespace kx {

class kxCutPlane;
class kxSpatial;

struct kxCutPlaneCollector {
    enum Flags : uint32_t { COLLECT_HIDDEN = 1u, COLLECT_DISABLED = 2u };

    std::vector<kxCutPlane*> planes;  // not owned: the scenes hold them
    uint32_t flags = 0;
    // May be empty; false leaves the node and its subtree out.
    std::function<bool(const kxSpatial*)> filter;
};

void collectCutPlanes(kxSpatial* node, kxCutPlaneCollector& collector);

}  // namespace kx
