/*
 * Finds which meshes of a list come within a distance of each other. A hierarchy is built per mesh
 * first; then each pair of meshes is tested by its root boxes, by a joint descent of both
 * hierarchies, and finally by exact triangle distances in the leaves. Boxes can only rule pairs
 * out, while a triangle pair decides a contact. The geometry works in double and on squared
 * distances, which avoids square roots.
 */
#include "kxSimplification/kxContactFaces.h"

#include <algorithm>
#include <cmath>

#include "kxCommonAddOns/kxBVHTriangleContainer.h"

namespace kxContactFaces {

namespace {

struct V3 {
    double x, y, z;
};
V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 add(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 mul(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// Squared distance from p to triangle abc (closest point by Voronoi regions).
double pointTriangle2(V3 p, V3 a, V3 b, V3 c) {
    const V3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    V3 q;
    if (d1 <= 0 && d2 <= 0) {
        q = a;
    } else {
        const V3 bp = sub(p, b);
        const double d3 = dot(ab, bp), d4 = dot(ac, bp);
        const V3 cp = sub(p, c);
        const double d5 = dot(ab, cp), d6 = dot(ac, cp);
        // Unnormalized barycentric weights of c, b and a for the projection of p. A weight that is
        // not positive puts the projection on or beyond the edge opposite that corner, which
        // selects the edge cases below.
        const double vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
        if (d3 >= 0 && d4 <= d3) {
            q = b;
        } else if (d6 >= 0 && d5 <= d6) {
            q = c;
        } else if (vc <= 0 && d1 >= 0 && d3 <= 0) {
            q = add(a, mul(ab, d1 / (d1 - d3)));
        } else if (vb <= 0 && d2 >= 0 && d6 <= 0) {
            q = add(a, mul(ac, d2 / (d2 - d6)));
        } else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
            q = add(b, mul(sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
        } else {
            const double denom = va + vb + vc;
            if (denom == 0.0) {
                q = a;  // degenerate triangle: its corners and edges are measured elsewhere
            } else {
                // Projection inside the triangle. For a=(0,0,0), b=(4,0,0), c=(0,4,0) and
                // p=(1,1,2), va, vb and vc are 128, 64 and 64, so q=(1,1,0) and the squared
                // distance is 4.
                q = add(a, add(mul(ab, vb / denom), mul(ac, vc / denom)));
            }
        }
    }
    const V3 d = sub(p, q);
    return dot(d, d);
}

// Squared distance between segments pq and rs.
double segmentSegment2(V3 p, V3 q, V3 r, V3 s) {
    const V3 d1 = sub(q, p), d2 = sub(s, r), w = sub(p, r);
    const double a = dot(d1, d1), e = dot(d2, d2), f = dot(d2, w);
    double t1 = 0.0, t2 = 0.0;
    // Segments of zero length are treated as points, which keeps the divisions by a and e below
    // away from zero.
    if (a <= 0.0 && e <= 0.0) {
        return dot(w, w);
    }
    if (a <= 0.0) {
        t2 = clamp01(f / e);
    } else {
        const double c = dot(d1, w);
        if (e <= 0.0) {
            t1 = clamp01(-c / a);
        } else {
            const double b = dot(d1, d2), denom = a * e - b * b;
            // A zero denominator means parallel segments; the start of pq is then as good a first
            // guess as another, and the clamping of t2 corrects it.
            t1 = denom != 0.0 ? clamp01((b * f - c * e) / denom) : 0.0;
            t2 = (b * t1 + f) / e;
            // When t2 leaves its segment it is clamped, and t1 must be solved again for that end
            // point. For pq from (0,0,0) to (1,0,0) and rs from (3,1,0) to (3,2,0), t2 is -1 and
            // becomes 0, t1 stays 1, and the squared distance is 5.
            if (t2 < 0.0) {
                t2 = 0.0;
                t1 = clamp01(-c / a);
            } else if (t2 > 1.0) {
                t2 = 1.0;
                t1 = clamp01((b - c) / a);
            }
        }
    }
    const V3 d = sub(add(p, mul(d1, t1)), add(r, mul(d2, t2)));
    return dot(d, d);
}

// True when segment pq crosses triangle abc.
bool segmentCrossesTriangle(V3 p, V3 q, V3 a, V3 b, V3 c) {
    const V3 n = cross(sub(b, a), sub(c, a));
    const double dp = dot(n, sub(p, a)), dq = dot(n, sub(q, a));
    // Equal plane distances mean a parallel or coplanar segment, or a triangle without area. These
    // return false, which also protects the division below; triangleTriangle2 then measures them
    // by distance.
    if ((dp > 0 && dq > 0) || (dp < 0 && dq < 0) || dp == dq) return false;
    const V3 x = add(p, mul(sub(q, p), dp / (dp - dq)));
    const double s0 = dot(cross(sub(b, a), sub(x, a)), n), s1 = dot(cross(sub(c, b), sub(x, b)), n),
                 s2 = dot(cross(sub(a, c), sub(x, c)), n);
    // The crossing point is inside when it lies on the same side of all three edges; zero counts,
    // so touching an edge or corner is a crossing.
    return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
}

// Crossings come first because an edge piercing the other triangle's interior can be far from all
// corners and edges. Without a crossing, the minimum lies between a corner and a triangle or
// between two edges, so 6 corner tests and 9 edge tests cover it.
double triangleTriangle2(const V3* t, const V3* u) {
    for (int e = 0; e < 3; ++e) {
        if (segmentCrossesTriangle(t[e], t[(e + 1) % 3], u[0], u[1], u[2]) ||
            segmentCrossesTriangle(u[e], u[(e + 1) % 3], t[0], t[1], t[2])) {
            return 0.0;
        }
    }
    double best = pointTriangle2(t[0], u[0], u[1], u[2]);
    for (int i = 0; i < 3; ++i) {
        best = std::min(best, pointTriangle2(t[i], u[0], u[1], u[2]));
        best = std::min(best, pointTriangle2(u[i], t[0], t[1], t[2]));
        for (int j = 0; j < 3; ++j) {
            best = std::min(best, segmentSegment2(t[i], t[(i + 1) % 3], u[j], u[(j + 1) % 3]));
        }
    }
    return best;
}

// False tells the caller to skip the triangle; out may then be partly written.
bool triangleOf(const kx::kxTriMesh& mesh, uint32_t t, V3* out) {
    uint32_t i[3];
    if (!mesh.GetTriangle(int(t), i[0], i[1], i[2])) return false;
    const kx::kxVertexBuffer* vb = mesh.getVBuffer();
    for (int k = 0; k < 3; ++k) {
        if (i[k] >= uint32_t(vb->GetVertexQuantity())) return false;
        const Wm4::Vector3<float>& p = vb->Position3(int(i[k]));
        out[k] = {p[0], p[1], p[2]};
    }
    return true;
}

// Compares the gap on each axis separately. Diagonal gaps may pass although they exceed the
// threshold, but no pair within reach is rejected.
bool boxesWithin(const kxBBox& a, const kxBBox& b, double threshold) {
    for (int c = 0; c < 3; ++c) {
        if (double(a.min[c]) - threshold > double(b.max[c]) ||
            double(b.min[c]) - threshold > double(a.max[c])) {
            return false;
        }
    }
    return true;
}

// True when a triangle of a comes within threshold of one of b (dual descent of the hierarchies).
bool meshesTouch(const kxMeshAndBVH& a, const kxMeshAndBVH& b, double threshold) {
    const std::vector<kxGenericBVH::Node>& na = a.bvh.getNodes();
    const std::vector<kxGenericBVH::Node>& nb = b.bvh.getNodes();
    if (na.empty() || nb.empty()) return false;
    const double limit2 = threshold * threshold;
    std::vector<std::pair<uint32_t, uint32_t>> stack{{0u, 0u}};
    V3 ta[3], tb[3];
    while (!stack.empty()) {
        const auto [i, j] = stack.back();
        stack.pop_back();
        if (i >= na.size() || j >= nb.size() || !boxesWithin(na[i].box, nb[j].box, threshold)) continue;
        const kxGenericBVH::Node& x = na[i];
        const kxGenericBVH::Node& y = nb[j];
        if (x.isLeaf() && y.isLeaf()) {
            const std::vector<uint32_t>& pa = a.bvh.getPrimitiveIndices();
            const std::vector<uint32_t>& pb = b.bvh.getPrimitiveIndices();
            // Leaves can hold several triangles, up to four as built below, so all combinations of
            // the two leaves are tried until one is close enough.
            for (uint32_t k = 0; k < x.primitiveCount() && x.firstPrimitive() + k < pa.size(); ++k) {
                if (!triangleOf(*a.mesh, pa[x.firstPrimitive() + k], ta)) continue;
                for (uint32_t l = 0; l < y.primitiveCount() && y.firstPrimitive() + l < pb.size(); ++l) {
                    if (triangleOf(*b.mesh, pb[y.firstPrimitive() + l], tb) &&
                        triangleTriangle2(ta, tb) <= limit2) {
                        return true;
                    }
                }
            }
        } else if (!x.isLeaf() && (y.isLeaf() || x.box.getHalfArea() >= y.box.getHalfArea())) {
            // The box with the larger half area is split first, unless it is a leaf. Accepting
            // just children with a higher index than their parent makes the descent end.
            if (x.leftChild() > i) stack.emplace_back(x.leftChild(), j);
            if (x.rightChild() > i) stack.emplace_back(x.rightChild(), j);
        } else {
            if (y.leftChild() > j) stack.emplace_back(i, y.leftChild());
            if (y.rightChild() > j) stack.emplace_back(i, y.rightChild());
        }
    }
    return false;
}

}  // namespace

bool InitializeBVHList(const std::vector<kx::kxPointer<kx::kxTriMesh>>& parts,
                       std::list<kxMeshAndBVH>& list) {
    list.clear();
    kxLinearGenericBVHBuilder builder;
    builder.setMaxPrimitivesPerLeaf(4);
    for (const kx::kxPointer<kx::kxTriMesh>& part : parts) {
        if (!part) return false;
        // The entry is added before its hierarchy is built in place, so list positions match part
        // positions. After a false return the list still holds the entries added so far.
        list.emplace_back();
        list.back().mesh = part;
        kxBVHTriangleContainer triangles(*part);
        if (!builder.build(triangles, list.back().bvh)) return false;
    }
    return true;
}

void DetectCollisions(const std::list<kxMeshAndBVH>& list, std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                      float threshold) {
    pairs.clear();
    std::vector<const kxMeshAndBVH*> entries;
    for (const kxMeshAndBVH& entry : list) entries.push_back(&entry);
    // A negative or NaN threshold becomes 0, which leaves touching or crossing meshes as contacts.
    const double limit = std::max(0.0, double(threshold));
    for (uint32_t i = 0; i < entries.size(); ++i) {
        for (uint32_t j = i + 1; j < entries.size(); ++j) {
            const auto& ni = entries[i]->bvh.getNodes();
            const auto& nj = entries[j]->bvh.getNodes();
            // The root boxes discard distant pairs before meshesTouch sets up its stack. Meshes
            // without nodes have no contacts.
            if (ni.empty() || nj.empty() || !boxesWithin(ni[0].box, nj[0].box, limit)) continue;
            if (meshesTouch(*entries[i], *entries[j], limit)) pairs.emplace_back(i, j);
        }
    }
}

}  // namespace kxContactFaces
