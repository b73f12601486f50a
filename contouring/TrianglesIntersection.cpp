/*
 * Finds the lines along which triangles of a baked mesh cut through each other and returns their
 * visible parts as a line set in world space. Each triangle is run through the bounding volume
 * hierarchy to collect crossing segments; each segment is then run through it again to collect the
 * intervals that triangles hide, and what remains is unprojected. Points on the integer grid are
 * rounded, so every crossing also keeps its source edge and an exact rational parameter, and side
 * tests use those instead of the rounded point. The searches only read the mesh and the hierarchy,
 * and a progress notifier can cancel between steps.
 */
#include "TrianglesIntersection.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "ContouringInternal.h"
#include "wm4/Wm4Vector2.h"

namespace ctr {

namespace {

using int128 = __int128;
using Rational = Wm4::Vector2<long>;  // numerator, denominator > 0

int sign(int64_t value) { return (value > 0) - (value < 0); }

int compare(const Rational& a, const Rational& b) { return impl::compareRationals(a[0], a[1], b[0], b[1]); }

BakedVertex interpolateGridPoint(const BakedVertex& start, const BakedVertex& end, const Rational& t) {
    return impl::interpolateGridPoint(start, end, t[0], t[1]);
}

// The point where an edge of one triangle meets the plane of another.
struct tPointOnEdge {
    // The edge's ends are kept because signAt and valueAt evaluate functions at them and
    // interpolate with the parameter, which avoids the rounding in point.
    BakedVertex edgeStart;
    BakedVertex edgeEnd;
    BakedVertex point;   // floor of the exact point on every axis
    Rational parameter;  // exact position along the edge, 0 at edgeStart
};

// Part of the common line of two triangles' planes; each end is a crossing on an edge of either
// triangle.
struct IntersectionSegment {
    tPointOnEdge first;
    tPointOnEdge second;
};

// The triangle whose partners are sought.
struct tTriangleData {
    BakedVertex triangleVertices[3];
    BakedTriangles::Normal normal;
    uint32_t triangleIndex;
};

// Dot product of the normal with x - origin: 0 on the plane, positive on the side the normal
// points to. Coordinate differences must fit in 32 bits and the sum in 64.
int64_t planeValue(const BakedTriangles::Normal& n, const BakedVertex& origin, const BakedVertex& x) {
    return n.x * int32_t(x.x - origin.x) + n.y * int32_t(x.y - origin.y) + n.z * int32_t(x.z - origin.z);
}

// The two points where the edges of X cross the plane (n, origin): edges X0->X1, X1->X2, X2->X0;
// an edge qualifies when its ends lie strictly on both sides or its end lies on the plane. False
// unless X has vertices strictly on both sides.
bool planeCrossings(const BakedVertex* x, const BakedTriangles::Normal& n, const BakedVertex& origin,
                    tPointOnEdge out[2]) {
    int64_t distance[3];
    bool positive = false, negative = false;
    for (int k = 0; k < 3; ++k) {
        distance[k] = planeValue(n, origin, x[k]);
        positive = positive || distance[k] > 0;
        negative = negative || distance[k] < 0;
    }
    if (!positive || !negative) {
        return false;
    }
    int found = 0;
    for (int k = 0; k < 3 && found < 2; ++k) {
        const int64_t dS = distance[k], dE = distance[k == 2 ? 0 : k + 1];
        // A vertex on the plane counts for the edge that ends there, not for the one that starts
        // there, so it is found once. Distances 4, -2, 0 give a crossing at 4/6 on the first edge
        // and one at 2/2 on the second; the third edge is skipped.
        if (!(dE == 0 || (dS != 0 && (dS > 0) != (dE > 0)))) {
            continue;
        }
        // Both signs are flipped when needed to keep the denominator positive: distances -3 and 1
        // give 3/4. The difference cannot be 0, since two vertices on the plane would leave only
        // one for the two strict sides required above.
        Rational t = dS - dE > 0 ? Rational(long(dS), long(dS - dE)) : Rational(long(-dS), long(dE - dS));
        const BakedVertex& start = x[k];
        const BakedVertex& end = x[k == 2 ? 0 : k + 1];
        out[found++] = tPointOnEdge{start, end, interpolateGridPoint(start, end, t), t};
    }
    return found == 2;
}

// Exact sign of an affine function at the point of a record, from its values at the edge's ends.
int signAt(int64_t hStart, int64_t hEnd, const Rational& t) {
    // An affine function with the same sign at both ends keeps it in between; this also covers 0
    // at both ends.
    if (sign(hStart) == sign(hEnd)) {
        return sign(hStart);
    }
    // The function vanishes at hStart / (hStart - hEnd). For values 6 and -2 that is 6/8, so a
    // point at 1/2 lies before it and takes the sign of the start, while a point at 3/4 gives
    // exactly 0.
    int64_t numerator = hStart, denominator = hStart - hEnd;
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    const int order = impl::compareRationals(t[0], t[1], numerator, denominator);
    return order > 0 ? sign(hEnd) : (order < 0 ? sign(hStart) : 0);
}

// Approximate value at the point of a record: hStart + trunc(t · (hEnd - hStart)).
int64_t valueAt(int64_t hStart, int64_t hEnd, const Rational& t) {
    // Avoids floating point for a crossing at the end vertex, where the exact value is known.
    if (t[0] == t[1]) {
        return hEnd;
    }
    const double step = (double(t[0]) / double(t[1])) * double(hEnd - hStart);
    // Keeps the product inside the int64_t range, as converting a larger double would be
    // undefined. In the ordinary case, values 10 and 4 at 1/4 give a step of -1.5, truncated to
    // -1, and so 9.
    const double limit = 9.0e18;
    return hStart + int64_t(std::max(-limit, std::min(limit, step)));
}

}  // namespace

// The searches behind the public class. It holds references into the baked mesh and copies
// nothing, so the mesh has to outlive it.
struct TrianglesIntersection::tInternal {
    explicit tInternal(const BakedTriangles& baked) : triangles(baked), hierarchy(&baked.bvh) {}

    const BakedTriangles& triangles;
    const kxGenericBVH* hierarchy;
    // Not owned; null means no progress reports and no cancelling.
    kx::kxProgressNotifierInterface* progressNotifier = nullptr;

    const BakedVertex& vertex(uint32_t triangle, int k) const {
        return triangles.vertices[triangles.triangleIndices[size_t(triangle) * 3 + size_t(k)]];
    }

    // Returns false when cancelled.
    bool findIntersectionEdges(std::vector<IntersectionSegment>& segments) const {
        const uint32_t count = uint32_t(triangles.triangleNormals.size());
        for (uint32_t i = 0; i < count; ++i) {
            if (progressNotifier != nullptr) {
                progressNotifier->incrementCurrentStepProgress(1.0);
                if (progressNotifier->shouldCancel()) {
                    return false;
                }
            }
            // Appends to the shared list; a pair is reported only from its lower triangle index.
            findTriangleIntersections(i, segments);
        }
        return true;
    }

    void findTriangleIntersections(uint32_t triangle, std::vector<IntersectionSegment>& segments) const {
        // The walk starts at node 0, which an empty hierarchy does not have.
        if (hierarchy->isEmpty()) {
            return;
        }
        tTriangleData data{{vertex(triangle, 0), vertex(triangle, 1), vertex(triangle, 2)},
                           triangles.triangleNormals[triangle],
                           triangle};
        kxBBox box;
        for (const BakedVertex& v : data.triangleVertices) {
            box.extend(Wm4::Vector3<float>(float(v.x), float(v.y), float(v.z)));
        }
        triangleIntersectionIter(0, data, box, segments);
    }

    // Recurses into the left child and loops on the right one, which saves stack depth. A child is
    // followed only if its index is greater than its parent's, so the walk ends even if the links
    // form a cycle.
    void triangleIntersectionIter(uint32_t node, const tTriangleData& data, const kxBBox& box,
                                  std::vector<IntersectionSegment>& segments) const {
        const std::vector<kxGenericBVH::Node>& nodes = hierarchy->getNodes();
        const std::vector<uint32_t>& primitives = hierarchy->getPrimitiveIndices();
        while (node < nodes.size()) {
            const kxGenericBVH::Node& current = nodes[node];
            if (!current.box.overlaps(box)) {
                return;
            }
            if (current.isLeaf()) {
                // The leaf's range is cut to the primitive list so that its count cannot lead past
                // the end.
                const size_t end = std::min<size_t>(
                    size_t(current.firstPrimitive()) + current.primitiveCount(), primitives.size());
                for (size_t p = current.firstPrimitive(); p < end; ++p) {
                    const uint32_t other = primitives[p];
                    IntersectionSegment segment;
                    // Skips the triangle itself and the partners with a lower index, which have
                    // already tested this pair from their side.
                    if (other > data.triangleIndex &&
                        testTriangleIntersection(data, other, segment.first, segment.second)) {
                        segments.push_back(segment);
                    }
                }
                return;
            }
            const uint32_t left = current.leftChild(), right = current.rightChild();
            if (left > node) {
                triangleIntersectionIter(left, data, box, segments);
            }
            if (right <= node) {
                return;
            }
            node = right;
        }
    }

    bool testTriangleIntersection(const tTriangleData& data, uint32_t other, tPointOnEdge& first,
                                  tPointOnEdge& second) const {
        // Both triangles are cut by each other's plane. The four crossings lie on the line shared
        // by the planes, so the test reduces to whether two intervals on that line overlap.
        const BakedTriangles::Normal& n = data.normal;
        const BakedTriangles::Normal& m = triangles.triangleNormals[other];
        // Parallel or equal planes: no line.
        if (int128(n.y) * m.z == int128(n.z) * m.y && int128(n.z) * m.x == int128(n.x) * m.z &&
            int128(n.x) * m.y == int128(n.y) * m.x) {
            return false;
        }
        // The plane origins used here are the first vertices, the same ones
        // computeTriangleEdgeOcclusion uses, so a crossing later evaluates to exactly 0 on both
        // planes.
        const BakedVertex u[3] = {vertex(other, 0), vertex(other, 1), vertex(other, 2)};
        tPointOnEdge onT[2], onU[2];
        if (!planeCrossings(data.triangleVertices, m, u[0], onT) ||
            !planeCrossings(u, n, data.triangleVertices[0], onU)) {
            return false;
        }
        const BakedVertex* points[4] = {&onT[0].point, &onT[1].point, &onU[0].point, &onU[1].point};
        int32_t minX = points[0]->x, maxX = minX, minY = points[0]->y, maxY = minY;
        bool sameXY = true;
        for (const BakedVertex* p : points) {
            minX = std::min(minX, p->x);
            maxX = std::max(maxX, p->x);
            minY = std::min(minY, p->y);
            maxY = std::max(maxY, p->y);
            sameXY = sameXY && p->x == points[0]->x && p->y == points[0]->y;
        }
        // The line is seen end on and would project to a single point.
        if (sameXY) {
            return false;
        }
        // Overlap of the two crossing segments along the wider of x and y, on the rounded points.
        const bool alongX = int64_t(maxX) - minX > int64_t(maxY) - minY;
        // The wider axis separates the rounded points best; equal extents fall to y. The extents
        // are compared in 64 bits because a difference of two int32_t values can overflow.
        auto coordinate = [alongX](const tPointOnEdge& p) { return alongX ? p.point.x : p.point.y; };
        const bool tSwap = coordinate(onT[1]) < coordinate(onT[0]);
        const bool uSwap = coordinate(onU[1]) < coordinate(onU[0]);
        const tPointOnEdge& tMin = onT[tSwap ? 1 : 0];
        const tPointOnEdge& tMax = onT[tSwap ? 0 : 1];
        const tPointOnEdge& uMin = onU[uSwap ? 1 : 0];
        const tPointOnEdge& uMax = onU[uSwap ? 0 : 1];
        // The overlap runs from the larger minimum to the smaller maximum. With T at 2..10 and U
        // at 5..14, lower is 5 from U and upper is 10 from T.
        const bool lowerFromT = coordinate(tMin) > coordinate(uMin);
        const bool upperFromU = coordinate(uMax) < coordinate(tMax);
        const tPointOnEdge& lower = lowerFromT ? tMin : uMin;
        const tPointOnEdge& upper = upperFromU ? uMax : tMax;
        if (coordinate(lower) < coordinate(upper)) {
            first = lower;
            second = upper;
            return true;
        }
        // Bounds from one triangle that are not in order must be equal: its crossing shrank to one
        // coordinate within the other's range, such as T at 7..7 and U at 3..9. Bounds from
        // different triangles mean the intervals are apart or only touch, such as 1..3 and 5..8,
        // and give no segment.
        if (lowerFromT == !upperFromU) {  // both bounds from one triangle
            first = upper;
            second = lower;
            return true;
        }
        return false;
    }

    // The segment parameters (0 at the first record, 1 at the second) that one triangle hides.
    bool computeTriangleEdgeOcclusion(const IntersectionSegment& segment, uint32_t triangle, Rational& start,
                                      Rational& end) const {
        // Starts with the whole segment hidden and cuts it back with four functions; a point is
        // hidden only where all four are negative.
        start = Rational(0, 1);
        end = Rational(1, 1);
        const BakedVertex v[3] = {vertex(triangle, 0), vertex(triangle, 1), vertex(triangle, 2)};
        const BakedTriangles::Normal& n = triangles.triangleNormals[triangle];
        // Function 0: the plane (negative behind); 1-3: the edges (negative strictly inside).
        auto evaluate = [&](int function, const BakedVertex& x) -> int64_t {
            if (function == 0) {
                return planeValue(n, v[0], x);
            }
            const BakedVertex& a = v[function - 1];
            const BakedVertex& b = v[function == 3 ? 0 : function];
            // Cross product in x and y only, as the drawing is seen along z; the 64-bit operand
            // keeps the product from overflowing 32 bits.
            return int64_t(int32_t(x.x - a.x)) * int32_t(b.y - a.y) -
                   int64_t(int32_t(x.y - a.y)) * int32_t(b.x - a.x);
        };
        const tPointOnEdge* ends[2] = {&segment.first, &segment.second};
        for (int function = 0; function < 4; ++function) {
            int64_t hS[2], hE[2];
            int signs[2];
            for (int e = 0; e < 2; ++e) {
                hS[e] = evaluate(function, ends[e]->edgeStart);
                hE[e] = evaluate(function, ends[e]->edgeEnd);
                signs[e] = signAt(hS[e], hE[e], ends[e]->parameter);
            }
            // No change of sign inside the segment. A sum of 0 or more means that no part is
            // strictly negative, so nothing is hidden; this is how the two triangles that form the
            // segment, with 0 at both ends on their own planes, never hide it.
            if (signs[0] * signs[1] != -1) {
                if (signs[0] + signs[1] >= 0) {
                    return false;
                }
                continue;  // the whole segment is on the hidden side of this function
            }
            int64_t value[2];
            for (int e = 0; e < 2; ++e) {
                value[e] = valueAt(hS[e], hE[e], ends[e]->parameter);
                // Truncation can turn a small value into 0 or give it the wrong side, so it is
                // forced to agree with the exact sign. Both magnitudes are then at least 1, and
                // the crossing falls strictly between 0 and 1.
                value[e] = signs[e] > 0 ? std::max<int64_t>(value[e], 1) : std::min<int64_t>(value[e], -1);
            }
            uint64_t a = uint64_t(std::llabs(value[0])), b = uint64_t(std::llabs(value[1]));
            // Halving both keeps their ratio nearly unchanged while the sum is brought into the
            // signed range; rounding up keeps either from reaching 0.
            while (a + b > uint64_t(std::numeric_limits<int64_t>::max())) {
                a = (a + 1) / 2;
                b = (b + 1) / 2;
            }
            const Rational crossing(long(a), long(a + b));
            // Going from positive to negative, the hidden part begins at the crossing: values 3
            // and -1 move start to 3/4. In the other direction it ends there. Only the tightest
            // bounds are kept.
            if (signs[0] > 0) {
                if (compare(crossing, start) > 0) {
                    start = crossing;
                }
            } else if (compare(crossing, end) < 0) {
                end = crossing;
            }
        }
        // Different functions can leave bounds that exclude each other, such as start 3/4 and end
        // 1/4; the triangle then hides nothing.
        return compare(end, start) > 0;
    }

    void computeEdgeOcclusion(const IntersectionSegment& segment, std::vector<RationalInterval>& out) const {
        if (hierarchy->isEmpty()) {
            return;
        }
        const BakedVertex& p = segment.first.point;
        const BakedVertex& q = segment.second.point;
        // The stored points are floors, so the exact ones can lie up to a unit away; the margin of
        // 1 covers that. Widening to 64 bits first keeps the subtraction and the addition from
        // overflowing at the int32_t limits.
        const kxBBox query(float(int64_t(std::min(p.x, q.x)) - 1), float(int64_t(std::min(p.y, q.y)) - 1),
                           float(int64_t(std::min(p.z, q.z)) - 1), float(int64_t(std::max(p.x, q.x)) + 1),
                           float(int64_t(std::max(p.y, q.y)) + 1), float(int64_t(std::max(p.z, q.z)) + 1));
        computeEdgeOcclusionIter(0, segment, query, out);
    }

    // Walks the nodes as triangleIntersectionIter does, but the box test is open towards smaller
    // z, because a triangle at any distance in front can hide the segment.
    void computeEdgeOcclusionIter(uint32_t node, const IntersectionSegment& segment, const kxBBox& query,
                                  std::vector<RationalInterval>& out) const {
        const std::vector<kxGenericBVH::Node>& nodes = hierarchy->getNodes();
        const std::vector<uint32_t>& primitives = hierarchy->getPrimitiveIndices();
        while (node < nodes.size()) {
            const kxGenericBVH::Node& current = nodes[node];
            const kxBBox& box = current.box;
            // Nodes wholly nearer than the segment are visited, wholly farther ones are not.
            if (box.min[0] > query.max[0] || query.min[0] > box.max[0] || box.min[1] > query.max[1] ||
                query.min[1] > box.max[1] || box.min[2] > query.max[2]) {
                return;
            }
            if (current.isLeaf()) {
                const size_t end = std::min<size_t>(
                    size_t(current.firstPrimitive()) + current.primitiveCount(), primitives.size());
                for (size_t slot = current.firstPrimitive(); slot < end; ++slot) {
                    Rational start, stop;
                    // Intervals are appended in the order of the walk and may overlap; the caller
                    // sorts and merges them.
                    if (computeTriangleEdgeOcclusion(segment, primitives[slot], start, stop)) {
                        out.push_back(RationalInterval{start[0], start[1], stop[0], stop[1]});
                    }
                }
                return;
            }
            const uint32_t left = current.leftChild(), right = current.rightChild();
            if (left > node) {
                computeEdgeOcclusionIter(left, segment, query, out);
            }
            if (right <= node) {
                return;
            }
            node = right;
        }
    }
};

TrianglesIntersection::TrianglesIntersection(const BakedTriangles& triangles)
    : internal(new tInternal(triangles)) {}

TrianglesIntersection::~TrianglesIntersection() = default;

void TrianglesIntersection::setProgressNotifier(kx::kxProgressNotifierInterface* notifier) {
    internal->progressNotifier = notifier;
}

// Null stands for a missing projection space, a cancelled run, no crossings or nothing visible, so
// the result alone does not tell these apart. Otherwise the set is newly allocated and no
// reference to it is kept here.
LineSegmentSet* TrianglesIntersection::computeIntersectionEdges() const {
    const tInternal& in = *internal;
    kx::kxProgressNotifierInterface* notifier = in.progressNotifier;
    const DiscreteProjectionSpace* space = in.triangles.projectionSpace;
    if (space == nullptr) {
        return nullptr;
    }
    std::vector<IntersectionSegment> segments;
    if (!in.findIntersectionEdges(segments) || (notifier != nullptr && notifier->shouldCancel())) {
        return nullptr;
    }
    if (segments.empty()) {
        return nullptr;
    }
    float increment = 1.0f;
    if (notifier != nullptr) {
        const std::pair<double, double> progress = notifier->getCurrentStepProgress();
        // Shares the span between the two reported values equally among the segments: 100 and 150
        // with 25 segments add 2 for each. The list is known not to be empty at this point.
        increment = float((progress.second - progress.first) / double(segments.size()));
    }
    std::vector<RationalInterval> hidden;
    std::vector<Wm4::Vector3<float>> pieces;  // two world points per visible piece
    for (const IntersectionSegment& segment : segments) {
        if (notifier != nullptr) {
            notifier->incrementCurrentStepProgress(increment);
            if (notifier->shouldCancel()) {
                return nullptr;
            }
        }
        // The vector is reused between segments, so intervals of the previous one must not remain.
        hidden.clear();
        in.computeEdgeOcclusion(segment, hidden);
        impl::sortAndMerge(hidden);
        // Pieces run between the rounded points of the two records.
        for (const RationalInterval& piece : impl::visiblePieces(hidden)) {
            const BakedVertex a = impl::interpolateGridPoint(segment.first.point, segment.second.point,
                                                             piece.startNumerator, piece.startDenominator);
            const BakedVertex b = impl::interpolateGridPoint(segment.first.point, segment.second.point,
                                                             piece.endNumerator, piece.endDenominator);
            // A piece that differs only in depth, or not at all, would draw as a point.
            if (a.x == b.x && a.y == b.y) {
                continue;
            }
            pieces.push_back(space->unproject(a));
            pieces.push_back(space->unproject(b));
        }
    }
    if (pieces.empty() || (notifier != nullptr && notifier->shouldCancel())) {
        return nullptr;
    }
    kx::kxAttributes attributes;
    attributes.SetPositionChannels(3);
    kx::kxVertexBuffer* vb = new kx::kxVertexBuffer(attributes, int(pieces.size()));
    kx::kxIndexBuffer* ib = new kx::kxIndexBuffer(int(pieces.size()), kx::kxIndexBuffer::IBT_32BIT);
    // Vertices 2k and 2k + 1 form piece k; pieces share no vertices, even where they meet.
    for (size_t k = 0; k < pieces.size(); ++k) {
        vb->Position3(int(k)) = pieces[k];
        ib->GetData()[k] = uint32_t(k);
    }
    LineSegmentSet* set = new LineSegmentSet();
    set->VBuffer = vb;
    set->IBuffer = ib;
    set->UpdateMS(true, false, -2);
    return set;
}

}  // namespace ctr
