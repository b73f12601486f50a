/*
 * Checks kxBBox, an axis-aligned box whose faces, edges and corners belong to it, so touching
 * counts as overlap. The triangle test is checked by a table of hand-made cases, by flat and empty
 * boxes, and by thousands of random triangles compared with clipReference, which settles the same
 * question by clipping in double precision from the box's bounds alone. The remaining tests fix
 * how an empty box is represented and grows, how a box converts to an oriented one, and when two
 * boxes overlap.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "kxCommonAddOns/kxBBox.h"

namespace {

using V = Wm4::Vector3<float>;

struct TriangleCase {
    const char* name;
    V p0, p1, p2;
    // Expected answer for the closed box: true also where the triangle only touches it.
    bool overlaps;
};

// The case's name stands for it in the test's name, which would otherwise show its bytes (the name's
// address among them, different in every build).
void PrintTo(const TriangleCase& c, std::ostream* out) { *out << c.name; }

// Box [0, 1]³ throughout.
const TriangleCase kTriangleCases[] = {
    {"inside", V(0.2f, 0.2f, 0.2f), V(0.8f, 0.2f, 0.2f), V(0.2f, 0.8f, 0.2f), true},
    {"beyond +x", V(1.5f, 0, 0), V(2, 1, 0), V(1.5f, 0, 1), false},
    {"lies in face x=1", V(1, 0.2f, 0.2f), V(1, 0.8f, 0.2f), V(1, 0.2f, 0.8f), true},
    {"touches corner with a vertex", V(1, 1, 1), V(2, 1, 1), V(1, 2, 1), true},
    {"touches edge with its own edge", V(1, 1, -1), V(1, 1, 2), V(2, 2, 0), true},
    {"large triangle slicing through, no vertex inside", V(-5, -5, 0.5f), V(5, -5, 0.5f), V(0, 5, 0.5f),
     true},
    // Only an edge-axis cross product separates these: the boxes overlap and the plane cuts the box.
    {"cuts past the corner edge", V(1.6f, 0.5f, 0.5f), V(0.5f, 1.6f, 0.5f), V(1.6f, 1.6f, 0.5f), false},
    {"edge touches the corner edge", V(1.5f, 0.5f, 0.5f), V(0.5f, 1.5f, 0.5f), V(1.5f, 1.5f, 0.5f), true},
    {"segment through the box", V(-1, 0.5f, 0.5f), V(2, 0.5f, 0.5f), V(0.5f, 0.5f, 0.5f), true},
    {"skew segment missing the box", V(2.2f, 0, 0.5f), V(0, 2.2f, 0.5f), V(2.2f, 0, 0.5f), false},
    {"point inside", V(0.5f, 0.5f, 0.5f), V(0.5f, 0.5f, 0.5f), V(0.5f, 0.5f, 0.5f), true},
    {"point outside", V(0.5f, 0.5f, 1.01f), V(0.5f, 0.5f, 1.01f), V(0.5f, 0.5f, 1.01f), false},
    {"NaN vertex", V(std::nanf(""), 0.5f, 0.5f), V(0.5f, 0.5f, 0.5f), V(0.6f, 0.5f, 0.5f), false},
};

class TriangleOverlap : public ::testing::TestWithParam<TriangleCase> {};

// Rows near the corner edge turn on x + y, which reaches 2 at most inside the box: the triangle
// through (1.6, 0.5) and (0.5, 1.6) starts at 2.1 and misses, the one through (1.5, 0.5) and (0.5,
// 1.5) starts at 2 and touches.
TEST_P(TriangleOverlap, ClosedUnitBox) {
    const TriangleCase& c = GetParam();
    const kxBBox box(0, 0, 0, 1, 1, 1);
    EXPECT_EQ(box.overlapsTriangle(c.p0, c.p1, c.p2), c.overlaps) << c.name;
    // Vertex order does not matter.
    EXPECT_EQ(box.overlapsTriangle(c.p2, c.p0, c.p1), c.overlaps) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, TriangleOverlap, ::testing::ValuesIn(kTriangleCases));

TEST(BBoxTriangle, FlatAndEmptyBoxes) {
    const kxBBox flat(0, 0, 0.5f, 1, 1, 0.5f);  // zero thickness along z
    // Runs from z = 0 to z = 1 and crosses the plane z = 0.5 at x and y between 0.5 and 0.55,
    // inside the box; the next triangle starts at z = 0.6 and stays above it.
    EXPECT_TRUE(flat.overlapsTriangle(V(0.5f, 0.5f, 0), V(0.6f, 0.5f, 1), V(0.5f, 0.6f, 1)));
    EXPECT_FALSE(flat.overlapsTriangle(V(0.5f, 0.5f, 0.6f), V(0.6f, 0.5f, 1), V(0.5f, 0.6f, 1)));
    const kxBBox empty;
    EXPECT_FALSE(empty.overlapsTriangle(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)));
}

// Reference: clip the triangle by the six half-spaces of the box; something left means overlap.
bool clipReference(const kxBBox& box, const V& a, const V& b, const V& c) {
    struct P {
        double v[3];
    };
    std::vector<P> polygon = {{{a[0], a[1], a[2]}}, {{b[0], b[1], b[2]}}, {{c[0], c[1], c[2]}}};
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = 0; side < 2; ++side) {
            const double bound = side == 0 ? box.min[axis] : box.max[axis];
            // Both comparisons include the bound, so a triangle that only touches a face keeps
            // points and counts as overlapping, as the closed box demands.
            auto inside = [&](const P& p) { return side == 0 ? p.v[axis] >= bound : p.v[axis] <= bound; };
            std::vector<P> out;
            for (size_t i = 0; i < polygon.size(); ++i) {
                const P& cur = polygon[i];
                const P& next = polygon[(i + 1) % polygon.size()];
                if (inside(cur)) out.push_back(cur);
                if (inside(cur) != inside(next)) {
                    // The divisor is not zero: one end is inside and the other is not, so their
                    // coordinates on this axis differ. With bound 0, cur at -1 and next at 3, t is
                    // 0.25.
                    const double t = (bound - cur.v[axis]) / (next.v[axis] - cur.v[axis]);
                    P q;
                    for (int k = 0; k < 3; ++k) q.v[k] = cur.v[k] + t * (next.v[k] - cur.v[k]);
                    // Set exactly, so that rounding in the interpolation cannot leave the new
                    // point slightly off its plane.
                    q.v[axis] = bound;
                    out.push_back(q);
                }
            }
            polygon.swap(out);
            if (polygon.empty()) return false;
        }
    }
    return true;
}

TEST(BBoxTriangle, AgreesWithClippingOnRandomTriangles) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-1.0f, 2.0f);
    const kxBBox box(0, 0, 0, 1, 1, 1);
    int overlapping = 0;
    for (int i = 0; i < 5000; ++i) {
        V p[3];
        for (V& v : p) v = V(coordinate(random), coordinate(random), coordinate(random));
        // Small triangles, so that both answers occur often.
        for (int k = 1; k < 3; ++k) p[k] = p[0] + (p[k] - p[0]) * 0.3f;
        const bool expected = clipReference(box, p[0], p[1], p[2]);
        overlapping += expected;
        ASSERT_EQ(box.overlapsTriangle(p[0], p[1], p[2]), expected) << "triangle " << i;
    }
    // Keeps the comparison meaningful: each answer must make up more than a tenth of the 5000
    // triangles.
    EXPECT_GT(overlapping, 500);
    EXPECT_LT(overlapping, 4500);
}

TEST(BBox, EmptyBoxExtendsToWhatItIsGiven) {
    kxBBox box;
    EXPECT_TRUE(box.isEmpty());
    EXPECT_EQ(box.min[0], std::numeric_limits<float>::infinity());
    EXPECT_EQ(box.max[2], -std::numeric_limits<float>::infinity());
    box.extend(kxBBox());
    EXPECT_TRUE(box.isEmpty());
    box.extend(V(1, 2, 3));
    EXPECT_FALSE(box.isEmpty());
    // A single point is a box of zero size, which is not the same as empty.
    EXPECT_EQ(box.getMaxExtent(), 0.0f);
    box.extend(kxBBox(0, 0, 0, 1, 5, 1));
    EXPECT_EQ(box.getMaxExtent(), 5.0f);
    // Union of the point (1, 2, 3) and the box up to (1, 5, 1): from (0, 0, 0) to (1, 5, 3).
    EXPECT_EQ(box.getCenter(), V(0.5f, 2.5f, 1.5f));
}

TEST(BBox, ConvertGivesCentreUnitAxesAndHalfSizes) {
    const Wm4::Box3<float> oriented = kxBBox(0, 1, 2, 2, 5, 8).convert();
    EXPECT_EQ(oriented.Center, V(1, 3, 5));
    EXPECT_EQ(oriented.Axis[0], V(1, 0, 0));
    EXPECT_EQ(oriented.Axis[1], V(0, 1, 0));
    EXPECT_EQ(oriented.Axis[2], V(0, 0, 1));
    EXPECT_EQ(oriented.Extent[0], 1.0f);
    EXPECT_EQ(oriented.Extent[1], 2.0f);
    EXPECT_EQ(oriented.Extent[2], 3.0f);
}

TEST(BBox, TouchingBoxesOverlap) {
    const kxBBox a(0, 0, 0, 1, 1, 1);
    EXPECT_TRUE(a.overlaps(kxBBox(1, 0, 0, 2, 1, 1)));
    EXPECT_TRUE(a.overlaps(kxBBox(1, 1, 1, 2, 2, 2)));
    EXPECT_FALSE(a.overlaps(kxBBox(1.0001f, 0, 0, 2, 1, 1)));
    EXPECT_FALSE(a.overlaps(kxBBox()));
}

}  // namespace
