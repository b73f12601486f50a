/*
 * Compares two answers to whether a cube touches a triangle, the octree's cubeTouchesTriangle and
 * kxBBox's overlapsTriangle, and fails where they differ. Two adapters turn the same corner, side
 * and triangle into each predicate's arguments, so a test builds one input and feeds both. The
 * first test also holds them to hand-worked answers; the other two take the box test's answer as
 * the expected one over seeded random triangles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <random>

#include "generator/geometry/VoxelOctree.h"
#include "kxCommonAddOns/kxBBox.h"

namespace {

using tq::server::cubeTouchesTriangle;
using Vec3 = Wm4::Vector3<float>;

struct Triangle {
    Vec3 p[3];
};

// Corner k fills corners[3k] to corners[3k + 2]. Widening float to double is exact, so both
// predicates judge the same triangle.
bool octreeAnswer(const Vec3& o, float s, const Triangle& t) {
    double corners[9];
    for (int k = 0; k < 3; ++k) {
        for (int a = 0; a < 3; ++a) corners[3 * k + a] = double(t.p[k][a]);
    }
    return cubeTouchesTriangle(o, s, corners);
}

// The upper faces are o + s rounded to float, so far from the origin they can lie slightly off the
// exact sum.
bool boxAnswer(const Vec3& o, float s, const Triangle& t) {
    const kxBBox cube(o[0], o[1], o[2], o[0] + s, o[1] + s, o[2] + s);
    return cube.overlapsTriangle(t.p[0], t.p[1], t.p[2]);
}

TEST(VoxelCubeTriangle, ClosedCubeCasesAgreeWithTheBoxTest) {
    // Cube [1, 2]^3; "above" is 1 ulp past the face at 2.
    const float above = std::nextafter(2.0f, 3.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Triangle t;
        bool touches;
    };
    // The first row must stay first, as it is read back below as cases[0]. The cube's far corner
    // (2, 2, 2) has coordinate sum 6, which decides the two plane rows: x + y + z = 6.5 misses it,
    // while the plane of sum 6 meets it in that one point and still counts as touching.
    const Case cases[] = {
        {"inside", {{Vec3(1.2f, 1.2f, 1.2f), Vec3(1.8f, 1.2f, 1.5f), Vec3(1.5f, 1.8f, 1.5f)}}, true},
        {"in the plane of the upper x face", {{Vec3(2, 0, 0), Vec3(2, 3, 0), Vec3(2, 0, 3)}}, true},
        {"1 ulp past the upper x face", {{Vec3(above, 0, 0), Vec3(above, 3, 0), Vec3(above, 0, 3)}}, false},
        {"corner on the cube's corner", {{Vec3(2, 2, 2), Vec3(3, 2, 2), Vec3(2, 3, 3)}}, true},
        {"edge along the cube's edge", {{Vec3(0, 2, 2), Vec3(3, 2, 2), Vec3(3, 3, 3)}}, true},
        {"plane through the cube", {{Vec3(-5, -5, 1.5f), Vec3(9, -5, 1.5f), Vec3(-5, 9, 1.5f)}}, true},
        {"plane past the far corner", {{Vec3(0, 0, 6.5f), Vec3(6.5f, 0, 0), Vec3(0, 6.5f, 0)}}, false},
        {"plane touching the far corner", {{Vec3(0, 0, 6), Vec3(6, 0, 0), Vec3(0, 6, 0)}}, true},
        // In the plane z = 1.5 and within the cube's x and y ranges, beyond the line x + y = 4 of the
        // cube's edge: only an edge cross axis separates.
        {"beside an edge, cross axis only",
         {{Vec3(3, 1.5f, 1.5f), Vec3(1.5f, 3, 1.5f), Vec3(3, 3, 1.5f)}},
         false},
        {"segment through the cube", {{Vec3(0, 0, 0), Vec3(3, 3, 3), Vec3(3, 3, 3)}}, true},
        {"segment beside the cube", {{Vec3(0, 0, 3), Vec3(3, 3, 3), Vec3(0, 0, 3)}}, false},
        {"point on a face", {{Vec3(2, 1.5f, 1.5f), Vec3(2, 1.5f, 1.5f), Vec3(2, 1.5f, 1.5f)}}, true},
        {"point outside", {{Vec3(0.5f, 1.5f, 1.5f), Vec3(0.5f, 1.5f, 1.5f), Vec3(0.5f, 1.5f, 1.5f)}}, false},
        {"not finite corner",
         {{Vec3(nan, 1.5f, 1.5f), Vec3(1.5f, 1.5f, 1.5f), Vec3(1.6f, 1.5f, 1.5f)}},
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(boxAnswer(Vec3(1, 1, 1), 1.0f, c.t), c.touches) << c.name;
        EXPECT_EQ(octreeAnswer(Vec3(1, 1, 1), 1.0f, c.t), c.touches) << c.name;
    }
    const Triangle inside = cases[0].t;
    // The triangle touches the unaltered cube, so a false answer must come from the cube itself: a
    // NaN coordinate, or a side of -1 that puts the upper faces at 0, below the lower ones at 1.
    EXPECT_FALSE(octreeAnswer(Vec3(nan, 1, 1), 1.0f, inside)) << "cube not finite";
    EXPECT_FALSE(octreeAnswer(Vec3(1, 1, 1), -1.0f, inside)) << "empty cube";
}

TEST(VoxelCubeTriangle, RandomTrianglesOnAndOffTheGridPlanesAgreeWithTheBoxTest) {
    std::mt19937 random(20261218);
    // Steps -4 to 12 times 0.25 give -1 to 3, the range of the continuous corners.
    std::uniform_int_distribution<int> lattice(-4, 12);
    std::uniform_real_distribution<float> anywhere(-1.0f, 3.0f);
    size_t touching = 0;
    const size_t count = 40000;
    for (size_t n = 0; n < count; ++n) {
        // Half of them with corners on a quarter-step lattice, so many touch a face, an edge or a
        // corner exactly; some degenerate.
        const bool onLattice = n % 2 == 0;
        Triangle t;
        for (Vec3& p : t.p) {
            for (int a = 0; a < 3; ++a) p[a] = onLattice ? 0.25f * float(lattice(random)) : anywhere(random);
        }
        if (n % 7 == 0) t.p[2] = t.p[1];
        // As n % 3 runs through 0, 1, 2 the cube spans 0 to 1, 0.5 to 1.25 and 1 to 1.75 in x,
        // with faces on quarter steps. A z origin of 0.1 takes the z faces off the lattice.
        const Vec3 o(0.5f * float(n % 3), 0.5f, n % 5 == 0 ? 0.1f : 1.0f);
        const float s = n % 3 == 0 ? 1.0f : 0.75f;
        const bool expected = boxAnswer(o, s, t);
        touching += expected ? 1 : 0;
        ASSERT_EQ(octreeAnswer(o, s, t), expected)
            << "triangle " << n << ": " << t.p[0][0] << " " << t.p[0][1] << " " << t.p[0][2] << ", "
            << t.p[1][0] << " " << t.p[1][1] << " " << t.p[1][2] << ", " << t.p[2][0] << " " << t.p[2][1]
            << " " << t.p[2][2];
    }
    // If nearly all triangles gave one answer, agreement would prove little, so more than 4000 and
    // fewer than 36000 must touch.
    EXPECT_GT(touching, count / 10);
    EXPECT_LT(touching, count - count / 10);
}

TEST(VoxelCubeTriangle, CornersNearTheFacesAgreeWithTheBoxTest) {
    // Cubes small and far from the origin (offsets rounded), unit and large; one corner at a
    // fraction of the cube along each axis, from outside through the faces to well inside, the
    // others slanted, thin, axis-aligned, on a face or repeated.
    struct Cube {
        Vec3 o;
        float s;
    };
    const Cube cubes[] = {{Vec3(1, 1, 1), 1.0f},
                          {Vec3(1000.5f, -2000.25f, 3.0f), 0x1p-10f},
                          {Vec3(0, 0, 0), 3.0f},
                          {Vec3(-7.3f, 0.1f, 12345.6f), 0.37f},
                          {Vec3(0, 0, 1.0e6f), 4096.0f}};
    // On the cube [1, 2] the fraction 1 + 2^-22 gives the first float past the upper face, while
    // 2^-24 gives a tie that rounds back onto the lower face.
    const double fractions[] = {-0.5,          -0x1p-20,      0.0,  0x1p-24,       0x1p-21,
                                0x1p-20,       0x1p-19,       0.25, 0.5,           1.0 - 0x1p-19,
                                1.0 - 0x1p-20, 1.0 - 0x1p-21, 1.0,  1.0 + 0x1p-22, 1.5};
    std::mt19937 random(20261220);
    std::uniform_int_distribution<size_t> pick(0, std::size(fractions) - 1);
    std::uniform_real_distribution<float> spread(-1.5f, 2.5f);
    size_t touching = 0;
    size_t count = 0;
    for (const Cube& cube : cubes) {
        for (int n = 0; n < 6000; ++n) {
            Triangle t;
            for (int a = 0; a < 3; ++a) {
                t.p[0][a] = float(double(cube.o[a]) + fractions[pick(random)] * double(cube.s));
            }
            for (int k = 1; k < 3; ++k) {
                for (int a = 0; a < 3; ++a) t.p[k][a] = cube.o[a] + spread(random) * cube.s;
            }
            switch (n % 6) {
                case 1:
                    t.p[2] = t.p[1];
                    break;  // segment
                case 2:
                    // The midpoint of the first edge, so the corners are collinear up to rounding.
                    t.p[2] = t.p[0] + (t.p[1] - t.p[0]) * 0.5f;
                    break;  // thin
                case 3:
                    t.p[1][1] = t.p[0][1], t.p[2][1] = t.p[0][1];
                    break;  // axis-aligned
                case 4:
                    t.p[1] = t.p[0], t.p[2] = t.p[0];
                    break;  // point
                case 5:
                    // The same float sum as the upper bound in boxAnswer, so this corner lies
                    // exactly on the box's upper face.
                    t.p[1][2] = cube.o[2], t.p[2][2] = cube.o[2] + cube.s;
                    break;  // on the z faces
                default:
                    break;
            }
            const bool expected = boxAnswer(cube.o, cube.s, t);
            touching += expected ? 1 : 0;
            ++count;
            // The loop variable is a reference into the array, so &cube - cubes is the cube's
            // index.
            ASSERT_EQ(octreeAnswer(cube.o, cube.s, t), expected)
                << "cube " << (&cube - cubes) << " triangle " << n << ": " << t.p[0][0] << " " << t.p[0][1]
                << " " << t.p[0][2];
        }
    }
    EXPECT_GT(touching, count / 10);
    EXPECT_LT(touching, count - count / 10);
}

}  // namespace
