/*
 * Finds the closest pair of primitives between two bounding hierarchies by a best-first search
 * over pairs of nodes. The access adapters give triangle trees, arc trees, single segments and
 * single points one node interface, the measure overloads compute the distance of two leaf
 * primitives, and ComputeBoxPairPriority ranks the pairs still to be opened. All progress lives in
 * the caller's state: its bestSquaredDistance is the starting bound, prunes the search while it
 * runs and is the result at the end. Distances stay squared throughout.
 */
#include "kxClosestPairSearch.h"

#include <cmath>
#include <set>
#include <tuple>
#include <type_traits>

#include "base/kxCancelInterface.h"
#include "wm4/Wm4DistanceQueries.h"

namespace kx {

namespace {

using Vec = Wm4::Vector3<float>;

struct TrianglePrimitive {
    Vec a, b, c;
};
// Serves single segments and the chords of arc leaves alike, so both share the same measure
// overloads.
struct SegmentPrimitive {
    Vec s, e;
};
struct PointPrimitive {
    Vec p;
};

// Wm4 wants centre, unit direction and half length: from (0,0,0) to (4,0,0) becomes centre
// (2,0,0), direction (1,0,0), extent 2. A length of zero, or one so small that its reciprocal
// overflows, gives a zero direction and extent 0, which callers can test for.
Wm4::Segment3<float> toSegment(const SegmentPrimitive& segment) {
    const Vec d = segment.e - segment.s;
    const float length = d.Length();
    const Vec centre = (segment.s + segment.e) * 0.5f;
    if (!(length > 0.0f) || !std::isfinite(1.0f / length)) {
        return Wm4::Segment3<float>(centre, Vec::ZERO, 0.0f);
    }
    return Wm4::Segment3<float>(centre, d / length, 0.5f * length);
}

// Leaf distance routines; the first closest point is on the first primitive. False: not measured.
bool measure(const TrianglePrimitive& x, const TrianglePrimitive& y, float& squared, Vec& px, Vec& py) {
    const Wm4::Triangle3<float> t0(x.a, x.b, x.c);
    const Wm4::Triangle3<float> t1(y.a, y.b, y.c);
    Wm4::DistTriangle3Triangle3<float> query(t0, t1);
    // GetSquared does the computation and stores the closest points, so it has to run before they
    // are read.
    squared = query.GetSquared();
    px = query.GetClosestPoint0();
    py = query.GetClosestPoint1();
    return true;
}

bool measure(const TrianglePrimitive& x, const PointPrimitive& y, float& squared, Vec& px, Vec& py) {
    // The helper takes the point first, but its closest point lies on the triangle and therefore
    // belongs in px. A triangle without a usable normal gives false, and the search passes over
    // that pair.
    if (!PointTriangleSquaredDistance(y.p, x.a, x.b, x.c, px, squared)) return false;
    py = y.p;
    return true;
}

bool measure(const TrianglePrimitive& x, const SegmentPrimitive& y, float& squared, Vec& px, Vec& py) {
    const Wm4::Segment3<float> segment = toSegment(y);
    // A segment without length has no direction to intersect with, so it is measured as a point.
    if (segment.Extent == 0.0f) {
        return measure(x, PointPrimitive{segment.Center}, squared, px, py);
    }
    const Wm4::Triangle3<float> triangle(x.a, x.b, x.c);
    Wm4::DistSegment3Triangle3<float> query(segment, triangle);
    squared = query.GetSquared();
    // The query was built with the segment first, so its point 1 is on the triangle, which is x
    // here. Reading them in plain order would swap the two results.
    px = query.GetClosestPoint1();
    py = query.GetClosestPoint0();
    return true;
}

bool measure(const SegmentPrimitive& x, const SegmentPrimitive& y, float& squared, Vec& px, Vec& py) {
    const Wm4::Segment3<float> s0 = toSegment(x);
    const Wm4::Segment3<float> s1 = toSegment(y);
    Wm4::DistSegment3Segment3<float> query(s0, s1);
    squared = query.GetSquared();
    px = query.GetClosestPoint0();
    py = query.GetClosestPoint1();
    return true;
}

bool measure(const SegmentPrimitive& x, const PointPrimitive& y, float& squared, Vec& px, Vec& py) {
    squared = PointSegmentSquaredDistance(y.p, x.s, x.e, px);
    py = y.p;
    return true;
}

bool measure(const PointPrimitive& x, const PointPrimitive& y, float& squared, Vec& px, Vec& py) {
    const Vec d = y.p - x.p;
    squared = d.Dot(d);
    px = x.p;
    py = y.p;
    return true;
}

// Uniform access to the four hierarchy kinds.
struct TriangleAccess {
    using Primitive = TrianglePrimitive;
    // Only a reference: the hierarchy has to outlive the adapter.
    const kxTriangleHierarchy& h;
    bool valid() const { return h.bvh != nullptr && !h.bvh->getNodes().empty(); }
    bool isLeaf(uint32_t n) const { return h.bvh->getNodes()[n].isLeaf(); }
    bool child(uint32_t n, int which, uint32_t& c) const {
        const auto& node = h.bvh->getNodes()[n];
        c = which == 0 ? node.leftChild() : node.rightChild();
        // A child must have a higher index than its parent and lie inside the node array. Indices
        // thus grow on each step down, so even a malformed tree cannot send the search in circles.
        return c > n && c < h.bvh->getNodes().size();
    }
    kxBBox box(uint32_t n) const { return h.bvh->getNodes()[n].box; }
    template <class Visit>
    bool forEach(uint32_t n, Visit&& visit) const {
        const auto& node = h.bvh->getNodes()[n];
        const auto& slots = h.bvh->getPrimitiveIndices();
        // Without buffers the leaf counts as empty. Returning true means go on, as false is kept
        // for a visitor that wants to stop.
        if (h.vertexBuffer == nullptr || h.indexBuffer == nullptr || h.indexBuffer->GetData() == nullptr)
            return true;
        const uint32_t* index = h.indexBuffer->GetData();
        const uint64_t indexCount = uint64_t(h.indexBuffer->GetIndexQuantity());
        const uint32_t vertexCount = uint32_t(h.vertexBuffer->GetVertexQuantity());
        // Summed in 64 bits so that a large first slot plus the count cannot wrap round to a small
        // end.
        const uint64_t end = uint64_t(node.firstPrimitive()) + node.primitiveCount();
        for (uint64_t slot = node.firstPrimitive(); slot < end && slot < slots.size(); ++slot) {
            const uint32_t t = slots[size_t(slot)];
            // Also in 64 bits: for t = 1431655765 the sum is 4294967297, which would wrap to 1 in
            // 32 bits and pass the test.
            if (3 * uint64_t(t) + 2 >= indexCount) continue;
            const uint32_t i0 = index[3 * size_t(t)], i1 = index[3 * size_t(t) + 1],
                           i2 = index[3 * size_t(t) + 2];
            if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) continue;
            const TrianglePrimitive primitive{h.vertexBuffer->Position3(int(i0)),
                                              h.vertexBuffer->Position3(int(i1)),
                                              h.vertexBuffer->Position3(int(i2))};
            // The visitor is given the triangle's own number, not its slot in the leaf, so this is
            // what ends up as the best primitive.
            if (!visit(t, primitive)) return false;
        }
        return true;
    }
};

struct SubArcAccess {
    using Primitive = SegmentPrimitive;
    const kxSubArcHierarchy& h;
    bool valid() const { return true; }
    bool isLeaf(uint32_t n) const { return kxSubArcHierarchy::IsLeaf(n); }
    bool child(uint32_t n, int which, uint32_t& c) const {
        // The tree is implicit, with no stored links: node 0 has children 1 and 2, node 3 has 7
        // and 8.
        c = 2 * n + 1 + uint32_t(which);
        return true;
    }
    kxBBox box(uint32_t n) const { return h.getNodeBox(n); }
    template <class Visit>
    bool forEach(uint32_t n, Visit&& visit) const {
        SegmentPrimitive chord;
        // A leaf is measured by its straight chord, not by the curve, and its node number is
        // reported as the primitive.
        h.getLeafChord(n, chord.s, chord.e);
        return visit(n, chord);
    }
};

struct SegmentAccess {
    using Primitive = SegmentPrimitive;
    const kxSingleSegmentHierarchy& h;
    bool valid() const { return true; }
    bool isLeaf(uint32_t) const { return true; }
    // Not reached by the search, since the one node is a leaf and leaves are not split.
    bool child(uint32_t, int, uint32_t&) const { return false; }
    kxBBox box(uint32_t) const {
        kxBBox b;
        b.extend(h.start);
        b.extend(h.end);
        return b;
    }
    template <class Visit>
    bool forEach(uint32_t, Visit&& visit) const {
        return visit(0u, SegmentPrimitive{h.start, h.end});
    }
};

struct PointAccess {
    using Primitive = PointPrimitive;
    const kxSinglePointHierarchy& h;
    bool valid() const { return true; }
    bool isLeaf(uint32_t) const { return true; }
    bool child(uint32_t, int, uint32_t&) const { return false; }
    // A box without extent, which ComputeBoxPairPriority handles by leaving out its axes.
    kxBBox box(uint32_t) const { return kxBBox(h.point, h.point); }
    template <class Visit>
    bool forEach(uint32_t, Visit&& visit) const {
        return visit(0u, PointPrimitive{h.point});
    }
};

TriangleAccess access(const kxTriangleHierarchy& h) { return TriangleAccess{h}; }
SubArcAccess access(const kxSubArcHierarchy& h) { return SubArcAccess{h}; }
SegmentAccess access(const kxSingleSegmentHierarchy& h) { return SegmentAccess{h}; }
PointAccess access(const kxSinglePointHierarchy& h) { return PointAccess{h}; }

// A null pointer means that the search cannot be cancelled.
bool cancelled(const bool* cancel) { return cancel != nullptr && impl::loadCancelFlag(cancel); }

}  // namespace

// For separate boxes this is the squared gap, a lower bound for anything inside them: unit cubes
// with a gap of 2 along one axis give 4. Boxes that overlap get minus the shared volume over the
// larger volume, so deeper overlaps are opened first: cubes of side 2 shifted by 1 on each axis
// give -1/8, identical ones -1.
float ComputeBoxPairPriority(const kxBBox& p, const kxBBox& q) {
    float squared = 0.0f;
    for (int a = 0; a < 3; ++a) {
        float gap = std::fmax(q.min[a] - p.max[a], p.min[a] - q.max[a]);
        // Negated so that a NaN counts as no gap, just like overlapping intervals.
        if (!(gap > 0.0f)) gap = 0.0f;
        squared += gap * gap;
    }
    if (squared > 0.0f) {
        return squared;
    }
    float measureP = 1.0f, measureQ = 1.0f, overlap = 1.0f;
    for (int a = 0; a < 3; ++a) {
        const float sp = p.max[a] - p.min[a];
        const float sq = q.max[a] - q.min[a];
        // An axis on which either box is flat is left out, as a zero factor would wipe out the
        // volumes. A point inside a box skips all three axes and gets -1.
        if (!(sp > 0.0f) || !(sq > 0.0f)) continue;
        measureP *= sp;
        measureQ *= sq;
        float common = std::fmin(p.max[a], q.max[a]) - std::fmax(p.min[a], q.min[a]);
        if (!(common > 0.0f)) common = 0.0f;
        overlap *= common;
    }
    return -(overlap / std::fmax(measureP, measureQ));
}

float PointSegmentSquaredDistance(const Vec& p, const Vec& s, const Vec& e, Vec& closest) {
    const Vec d = e - s;
    const float dd = d.Dot(d);
    // Also taken when the square of a tiny length underflows to zero, which would otherwise divide
    // by zero.
    if (dd == 0.0f) {
        closest = s;
        const Vec v = p - s;
        return v.Dot(v);
    }
    float t = (p - s).Dot(d) / dd;
    // Written so that a NaN, which fails each comparison, ends at the end point. For p = (3,1,0)
    // and a segment from the origin to (2,0,0), t is 6/4 and is cut to 1, so the closest point is
    // (2,0,0) and the result 2.
    if (!(t < 1.0f)) {
        t = 1.0f;
    } else if (!(t > 0.0f)) {
        t = 0.0f;
    }
    closest = s + d * t;
    const Vec v = closest - p;
    return v.Dot(v);
}

bool PointTriangleSquaredDistance(const Vec& p, const Vec& a, const Vec& b, const Vec& c, Vec& closest,
                                  float& squared) {
    const Vec ab = b - a;
    const Vec ac = c - a;
    Vec n = ab.Cross(ac);
    const float length = n.Length();
    // Collinear or coinciding corners leave no usable normal. closest and squared are not written
    // in that case, so callers must look at the return value first.
    if (!(length > 0.0f) || !std::isfinite(1.0f / length)) {
        return false;
    }
    n /= length;
    if (n.Dot(ab.Cross(p - a)) < 0.0f) {
        squared = PointSegmentSquaredDistance(p, a, b, closest);
    } else if (n.Dot((c - b).Cross(p - b)) < 0.0f) {
        squared = PointSegmentSquaredDistance(p, b, c, closest);
    } else if (n.Dot((a - c).Cross(p - c)) < 0.0f) {
        squared = PointSegmentSquaredDistance(p, c, a, closest);
    } else {
        // Drops p onto the plane along the unit normal: (0.2,0.2,3) over the triangle (0,0,0),
        // (1,0,0), (0,1,0) gives (0.2,0.2,0) and 9. The height would be scaled wrongly if n had
        // not been divided by its length.
        closest = p - n * n.Dot(p - a);
        const Vec v = p - closest;
        squared = v.Dot(v);
    }
    return true;
}

// The state is changed only when a pair is strictly closer than its bestSquaredDistance. With
// invalid hierarchies, or nothing nearer than the bound, it stays as it came in, and after a
// cancel it holds the best pair found so far.
template <class HierarchyA, class HierarchyB>
void FindClosestPrimitives(kxClosestPairState<HierarchyA, HierarchyB>& state, const bool* cancel) {
    const auto ha = access(state.hierarchyA);
    const auto hb = access(state.hierarchyB);
    if (!ha.valid() || !hb.valid()) {
        return;
    }
    constexpr bool kTrianglePair = std::is_same<HierarchyA, kxTriangleHierarchy>::value &&
                                   std::is_same<HierarchyB, kxTriangleHierarchy>::value;
    // Ordered by priority and then by node numbers, so the most promising pair is in front and
    // ties are resolved the same way on each run.
    std::set<std::tuple<float, uint32_t, uint32_t>> queue;
    queue.emplace(-1.0f, 0u, 0u);
    bool done = false;
    while (!done && state.bestSquaredDistance != 0.0f && !queue.empty() && !cancelled(cancel)) {
        const auto first = queue.begin();
        // The front has the smallest priority, so once it is not below the best distance nothing
        // behind it can be either, and the search is finished.
        if (!(std::get<0>(*first) < state.bestSquaredDistance)) break;
        const uint32_t a = std::get<1>(*first);
        const uint32_t b = std::get<2>(*first);
        queue.erase(first);
        const bool leafA = ha.isLeaf(a);
        const bool leafB = hb.isLeaf(b);
        if (leafA && leafB) {
            ha.forEach(a, [&](uint32_t ia, const auto& pa) {
                return hb.forEach(b, [&](uint32_t ib, const auto& pb) {
                    float squared;
                    Vec ca, cb;
                    // squared is set only when measure returns true, so the order of the two
                    // conditions matters. The strict comparison keeps the first of several equally
                    // close pairs.
                    if (measure(pa, pb, squared, ca, cb) && squared < state.bestSquaredDistance) {
                        state.bestSquaredDistance = squared;
                        state.closestA = ca;
                        state.closestB = cb;
                        state.bestPrimitiveA = ia;
                        state.bestPrimitiveB = ib;
                        // Two triangles that touch end the search at once, by leaving both leaf
                        // loops. Other kinds finish the current leaf pair, and the loop condition
                        // then stops at distance zero.
                        if (kTrianglePair && squared == 0.0f) {
                            done = true;
                            return false;
                        }
                    }
                    return true;
                });
            });
            continue;
        }
        bool splitA;
        if (leafA) {
            splitA = false;
        } else if (leafB) {
            splitA = true;
        } else {
            // Opening the larger box tends to tighten the bound sooner; on a tie the second
            // hierarchy is split.
            splitA = ha.box(a).getMaxExtent() > hb.box(b).getMaxExtent();
        }
        const kxBBox other = splitA ? hb.box(b) : ha.box(a);
        for (int which = 0; which < 2; ++which) {
            uint32_t c;
            if (splitA ? !ha.child(a, which, c) : !hb.child(b, which, c)) continue;
            const float priority =
                splitA ? ComputeBoxPairPriority(ha.box(c), other) : ComputeBoxPairPriority(other, hb.box(c));
            // A pair that cannot beat the best distance is not queued at all: with a best of 4, a
            // priority of 4 is dropped. Overlapping boxes rank at or below zero and so pass while
            // the best is above zero.
            if (priority < state.bestSquaredDistance) {
                if (splitA) {
                    queue.emplace(priority, c, b);
                } else {
                    queue.emplace(priority, a, c);
                }
            }
        }
    }
}

// The template body is only in this source file, so other files can link to just these ten
// pairings. The kinds run triangle, arc, segment, point, and the first is never later in that
// order than the second. The measure overloads exist only in this order too, so a swapped pairing
// needs new ones as well as a line here.
template void FindClosestPrimitives(kxClosestPairState<kxTriangleHierarchy, kxTriangleHierarchy>&,
                                    const bool*);
template void FindClosestPrimitives(kxClosestPairState<kxTriangleHierarchy, kxSubArcHierarchy>&, const bool*);
template void FindClosestPrimitives(kxClosestPairState<kxTriangleHierarchy, kxSingleSegmentHierarchy>&,
                                    const bool*);
template void FindClosestPrimitives(kxClosestPairState<kxTriangleHierarchy, kxSinglePointHierarchy>&,
                                    const bool*);
template void FindClosestPrimitives(kxClosestPairState<kxSubArcHierarchy, kxSubArcHierarchy>&, const bool*);
template void FindClosestPrimitives(kxClosestPairState<kxSubArcHierarchy, kxSingleSegmentHierarchy>&,
                                    const bool*);
template void FindClosestPrimitives(kxClosestPairState<kxSubArcHierarchy, kxSinglePointHierarchy>&,
                                    const bool*);
template void FindClosestPrimitives(kxClosestPairState<kxSingleSegmentHierarchy, kxSingleSegmentHierarchy>&,
                                    const bool*);
template void FindClosestPrimitives(kxClosestPairState<kxSingleSegmentHierarchy, kxSinglePointHierarchy>&,
                                    const bool*);
template void FindClosestPrimitives(kxClosestPairState<kxSinglePointHierarchy, kxSinglePointHierarchy>&,
                                    const bool*);

}  // namespace kx
