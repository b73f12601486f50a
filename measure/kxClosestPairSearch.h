#pragma once
// Best-first branch and bound over a pair of box hierarchies: which two primitives are closest,
// their squared distance and the closest points. Four hierarchy kinds: the triangles of a mesh under
// a kxGenericBVH, the sub-arcs of an arc (their chords), a single segment and a single point.
// Every geometry is used as stored. The search runs on one thread and reads only the cancel flag,
// which another thread may set at any time.

#include <cstdint>

#include "kxCommonAddOns/kxGenericBVH.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSubArcHierarchy.h"
#include "wm4/Wm4Vector3.h"

namespace kx {

// The triangles of a mesh: triangle t has the indices 3t, 3t + 1, 3t + 2. Triangles or nodes that
// refer outside the lists or the buffers are skipped.
struct kxTriangleHierarchy {
    const kxGenericBVH* bvh;
    const kxVertexBuffer* vertexBuffer;
    const kxIndexBuffer* indexBuffer;
};

struct kxSingleSegmentHierarchy {
    Wm4::Vector3<float> start;
    Wm4::Vector3<float> end;
};

struct kxSinglePointHierarchy {
    Wm4::Vector3<float> point;
};

// Search state: the caller fills the hierarchies; the best fields start as below and are updated.
// bestPrimitive: triangle number, sub-arc leaf node, or 0 for a single segment or point.
template <class HierarchyA, class HierarchyB>
struct kxClosestPairState {
    kxClosestPairState(const HierarchyA& a, const HierarchyB& b) : hierarchyA(a), hierarchyB(b) {}
    const HierarchyA& hierarchyA;
    const HierarchyB& hierarchyB;
    uint32_t bestPrimitiveA = 0xFFFFFFFFu;
    uint32_t bestPrimitiveB = 0xFFFFFFFFu;
    Wm4::Vector3<float> closestA = Wm4::Vector3<float>::ZERO;
    Wm4::Vector3<float> closestB = Wm4::Vector3<float>::ZERO;
    float bestSquaredDistance = 3.4028235e+38f;
};

// Runs one search (instantiated for: triangles with triangles, sub-arcs, segment, point; sub-arcs with
// sub-arcs, segment, point; segment with segment, point; point with point). cancel (may be null) stops
// it; the state is then meaningless.
template <class HierarchyA, class HierarchyB>
void FindClosestPrimitives(kxClosestPairState<HierarchyA, HierarchyB>& state, const bool* cancel);

// Squared gap of two apart boxes, or -(overlap / larger measure) in [-1, 0] for touching ones.
float ComputeBoxPairPriority(const kxBBox& p, const kxBBox& q);

// Closest point on the segment s-e to p and the squared distance.
float PointSegmentSquaredDistance(const Wm4::Vector3<float>& p, const Wm4::Vector3<float>& s,
                                  const Wm4::Vector3<float>& e, Wm4::Vector3<float>& closest);
// Closest point on the triangle a, b, c to p; false (nothing written) for a triangle of zero area.
bool PointTriangleSquaredDistance(const Wm4::Vector3<float>& p, const Wm4::Vector3<float>& a,
                                  const Wm4::Vector3<float>& b, const Wm4::Vector3<float>& c,
                                  Wm4::Vector3<float>& closest, float& squared);

}  // namespace kx
