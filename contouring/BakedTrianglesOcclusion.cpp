// Hidden parts of a grid segment behind the baked triangles, as exact parameter intervals.

#include <algorithm>
#include <cmath>

#include "BakedTriangles.h"
#include "ContouringInternal.h"

namespace ctr {

namespace {

// A non-negative fraction with a positive denominator, not reduced.
struct Fraction {
    int64_t numerator;
    int64_t denominator;
};

bool less(const Fraction& p, const Fraction& q) {
    return impl::compareFractions(p.numerator, p.denominator, q.numerator, q.denominator) < 0;
}

// s0 / (s0 - s1) with a positive denominator, clamped to [0, 1]; s0 != s1.
Fraction crossing(int64_t s0, int64_t s1) {
    int64_t numerator = s0, denominator = s0 - s1;
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    if (numerator < 0) {
        return Fraction{0, 1};
    }
    if (numerator > denominator) {
        return Fraction{1, 1};
    }
    return Fraction{numerator, denominator};
}

// The part of a-b that triangle (v0, v1, v2) with normal n hides; false when none of positive length.
bool hiddenPart(const BakedVertex* v[3], const BakedTriangles::Normal& n, const BakedVertex& a,
                const BakedVertex& b, RationalInterval& hidden) {
    Fraction lo{0, 1}, hi{1, 1};
    for (int k = 0; k < 3; ++k) {
        const BakedVertex& start = *v[k];
        const BakedVertex& end = *v[k == 2 ? 0 : k + 1];
        const int64_t ex = int32_t(end.x - start.x), ey = int32_t(end.y - start.y);
        // Closed half-plane of the counter-clockwise triangle: s >= 0 on its side of the edge line.
        const int64_t s0 = ex * int32_t(a.y - start.y) - ey * int32_t(a.x - start.x);
        const int64_t s1 = ex * int32_t(b.y - start.y) - ey * int32_t(b.x - start.x);
        const int64_t r = ex * int32_t(b.y - a.y) - ey * int32_t(b.x - a.x);
        if (r == 0) {
            if (s0 < 0) {
                return false;
            }
            continue;
        }
        const Fraction t = crossing(s0, s1);
        if (r > 0) {
            if (!less(t, lo)) {
                lo = t;
            }
        } else if (!less(hi, t)) {
            hi = t;
        }
    }
    if (!less(lo, hi)) {
        return false;
    }
    // Strictly behind the plane (farther along z) is hidden; on the plane is visible.
    const int64_t d0 =
        n.x * int32_t(a.x - v[0]->x) + n.y * int32_t(a.y - v[0]->y) + n.z * int32_t(a.z - v[0]->z);
    const int64_t d1 =
        n.x * int32_t(b.x - v[0]->x) + n.y * int32_t(b.y - v[0]->y) + n.z * int32_t(b.z - v[0]->z);
    if (d0 >= 0 && d1 >= 0) {
        return false;
    }
    if (d0 < 0 && d1 >= 0) {
        const Fraction tc{-d0, d1 - d0};
        if (less(tc, hi)) {
            hi = tc;
        }
    } else if (d1 < 0 && d0 >= 0) {
        const Fraction tc{d0, d0 - d1};
        if (less(lo, tc)) {
            lo = tc;
        }
    }
    if (!less(lo, hi)) {
        return false;
    }
    hidden = RationalInterval{lo.numerator, lo.denominator, hi.numerator, hi.denominator};
    return true;
}

// True when the box lies wholly on one side of the line through a and b in x and y, at a margin
// above the rounding of the box and of the evaluation: then nothing in it touches the segment.
bool besideLine(const kxBBox& box, const BakedVertex& a, const BakedVertex& b) {
    const double dx = double(b.x) - double(a.x), dy = double(b.y) - double(a.y);
    // f(x, y) = dx (y - a.y) - dy (x - a.x) over the box grown by one grid step.
    const double x0 = double(box.min[0]) - 1.0 - a.x, x1 = double(box.max[0]) + 1.0 - a.x;
    const double y0 = double(box.min[1]) - 1.0 - a.y, y1 = double(box.max[1]) + 1.0 - a.y;
    const double highest = dx * (dx > 0 ? y1 : y0) - dy * (dy > 0 ? x0 : x1);
    const double lowest = dx * (dx > 0 ? y0 : y1) - dy * (dy > 0 ? x1 : x0);
    const double margin = 1e-12 * (std::fabs(dx) * std::max(std::fabs(y0), std::fabs(y1)) +
                                   std::fabs(dy) * std::max(std::fabs(x0), std::fabs(x1))) +
                          1.0;
    return lowest > margin || highest < -margin;
}

}  // namespace

void BakedTriangles::computeOcclusionIntervals(const BakedVertex& a, const BakedVertex& b,
                                               std::vector<RationalInterval>& out) const {
    if (triangleNormals.empty() || bvh.isEmpty()) {
        return;
    }
    const kxBBox query(float(std::min(a.x, b.x)), float(std::min(a.y, b.y)), float(std::min(a.z, b.z)),
                       float(std::max(a.x, b.x)), float(std::max(a.y, b.y)), float(std::max(a.z, b.z)));
    computeOcclusionIntervalsIter(0, a, b, query, out);
}

void BakedTriangles::computeOcclusionIntervalsIter(uint32_t node, const BakedVertex& a, const BakedVertex& b,
                                                   const kxBBox& query,
                                                   std::vector<RationalInterval>& out) const {
    const std::vector<kxGenericBVH::Node>& nodes = bvh.getNodes();
    const std::vector<uint32_t>& primitives = bvh.getPrimitiveIndices();
    // Recursion on the first child, a loop on the second.
    while (node < nodes.size()) {
        const kxGenericBVH::Node& current = nodes[node];
        const kxBBox& box = current.box;
        // Boxes touching in x or y are visited; a node not strictly nearer than the segment's
        // farthest point cannot hide it.
        if (box.min[0] > query.max[0] || query.min[0] > box.max[0] || box.min[1] > query.max[1] ||
            query.min[1] > box.max[1] || box.min[2] >= query.max[2] || besideLine(box, a, b)) {
            return;
        }
        if (current.isLeaf()) {
            const size_t end = std::min<size_t>(size_t(current.firstPrimitive()) + current.primitiveCount(),
                                                primitives.size());
            for (size_t p = current.firstPrimitive(); p < end; ++p) {
                const uint32_t t = primitives[p];
                const uint32_t* triangle = triangleIndices.data() + size_t(t) * 3;
                const BakedVertex* v[3] = {&vertices[triangle[0]], &vertices[triangle[1]],
                                           &vertices[triangle[2]]};
                RationalInterval hidden;
                if (hiddenPart(v, triangleNormals[t], a, b, hidden)) {
                    out.push_back(hidden);
                }
            }
            return;
        }
        const uint32_t left = current.leftChild(), right = current.rightChild();
        if (left > node) {
            computeOcclusionIntervalsIter(left, a, b, query, out);
        }
        if (right <= node) {
            return;
        }
        node = right;
    }
}

}  // namespace ctr
