/*
 * Checks the hull functions through their public interface, first the vertex lists, then the
 * meshes, then the library version. VectorResult supplies the callback memory and records how it
 * was called, so tests can also tell that a failure came before any buffer was requested. Since
 * vertex and facet order belong to qhull, hull results are compared as sets or by geometric
 * properties. Expected error texts are matched whole where this library words them and by prefix
 * where qhull adds its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "kxHullUtils.h"

namespace {

using kxHullUtils::PointSet2D;
using kxHullUtils::PointSet3D;

// The callback the conversion of source models uses: a vector of floats sized to the count.
struct VectorResult {
    std::vector<float> values;
    int calls = 0;
    uint64_t lastCount = 0;
    // The lambda captures this, so the VectorResult must outlive the callback. It reads dimension
    // when called, not when created.
    kxHullUtils::ResultCallback callback() {
        return [this](uint64_t count, float*& begin, float*& end) {
            ++calls;
            lastCount = count;
            // The vector is resized before its pointers are taken, because assign may reallocate
            // and leave earlier pointers dangling.
            values.assign(static_cast<size_t>(count) * dimension, 0.0f);
            begin = values.data();
            end = values.data() + values.size();
            return true;
        };
    }
    // 2D tests must set this to 2. Left at 3, four hull points would yield 12 floats instead of 8
    // and fail the size check.
    size_t dimension = 3;
};

PointSet3D cubeWithInterior() {
    PointSet3D set;
    // The three low bits of i are x, y and z, so i = 6 gives the corner (0,1,1). The points added
    // after the loop lie inside the cube and must not appear in a hull.
    for (int i = 0; i < 8; ++i) set.addPoint({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
    set.addPoint({0.5, 0.5, 0.5});
    set.addPoint({0.25, 0.75, 0.5});
    set.addPoint({0.9, 0.1, 0.2});
    return set;
}

// Using a set makes the comparison independent of qhull's vertex order. It also merges duplicates,
// so a repeated vertex shows up only in the count.
template <size_t D>
std::set<std::array<float, D>> asPoints(const std::vector<float>& values) {
    std::set<std::array<float, D>> points;
    for (size_t i = 0; i + D <= values.size(); i += D) {
        std::array<float, D> p;
        std::copy(values.begin() + static_cast<std::ptrdiff_t>(i),
                  values.begin() + static_cast<std::ptrdiff_t>(i + D), p.begin());
        points.insert(p);
    }
    return points;
}

TEST(HullVerticesTest, CubeCornersIn2DAnd3D) {
    PointSet3D cube = cubeWithInterior();
    VectorResult result;
    // Starts with old text to prove that a successful call empties it.
    std::string error = "stale text";
    ASSERT_TRUE(kxHullUtils::ComputeConvexHull3D(cube, result.callback(), error, false)) << error;
    EXPECT_EQ(error, "");
    // Eleven points go in; the three interior ones must drop out.
    EXPECT_EQ(result.lastCount, 8u);
    std::set<std::array<float, 3>> corners;
    for (int i = 0; i < 8; ++i) corners.insert({float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
    EXPECT_EQ(asPoints<3>(result.values), corners);

    PointSet2D square;
    for (auto p : {std::array<double, 2>{0, 0}, {2, 0}, {2, 1}, {0, 1}, {1, 0.5}, {0.5, 0.2}})
        square.addPoint(p);
    VectorResult result2;
    result2.dimension = 2;
    ASSERT_TRUE(kxHullUtils::ComputeConvexHull2D(square, result2.callback(), error, false)) << error;
    EXPECT_EQ(asPoints<2>(result2.values), (std::set<std::array<float, 2>>{{0, 0}, {2, 0}, {2, 1}, {0, 1}}));
}

TEST(HullVerticesTest, FewPointsComeBackUnchanged) {
    PointSet3D three;
    three.addPoint({1.0, 2.0, 3.0});
    // The duplicate is deliberate: with no more than D points the input is copied as it stands, so
    // the count remains 3 and the order is kept.
    three.addPoint({1.0, 2.0, 3.0});
    three.addPoint({0.1, 0.2, 0.3});
    VectorResult result;
    std::string error;
    ASSERT_TRUE(kxHullUtils::ComputeConvexHull3D(three, result.callback(), error, false));
    EXPECT_EQ(result.lastCount, 3u);
    EXPECT_EQ(result.values, (std::vector<float>{1, 2, 3, 1, 2, 3, 0.1f, 0.2f, 0.3f}));

    PointSet2D two;
    two.addPoint({5.0, 6.0});
    two.addPoint({7.0, 8.0});
    VectorResult result2;
    result2.dimension = 2;
    ASSERT_TRUE(kxHullUtils::ComputeConvexHull2D(two, result2.callback(), error, false));
    EXPECT_EQ(result2.values, (std::vector<float>{5, 6, 7, 8}));
}

TEST(HullVerticesTest, FlatInputNeedsJoggle) {
    PointSet3D flat;
    for (auto p : {std::array<double, 3>{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0}})
        flat.addPoint(p);
    VectorResult result;
    std::string error;
    // Coplanar points enclose no volume, so qhull raises an error unless the input is joggled.
    EXPECT_FALSE(kxHullUtils::ComputeConvexHull3D(flat, result.callback(), error, false));
    EXPECT_EQ(error.rfind("Fail to compute convexhull : ", 0), 0u) << error;
    // qhull failed before the count was known, so the callback was never reached.
    EXPECT_EQ(result.calls, 0);
    EXPECT_TRUE(kxHullUtils::ComputeConvexHull3D(flat, result.callback(), error, true)) << error;
    // A solid needs at least four vertices. The exact number depends on how the joggle moves the
    // points, so only the lower bound is tested.
    EXPECT_GE(result.lastCount, 4u);
}

TEST(HullVerticesTest, Failures) {
    std::string error = "old";
    PointSet3D empty;
    VectorResult result;
    EXPECT_FALSE(kxHullUtils::ComputeConvexHull3D(empty, result.callback(), error, false));
    EXPECT_EQ(error, "PointSet is empty");
    PointSet2D empty2;
    EXPECT_FALSE(kxHullUtils::ComputeConvexHull2D(empty2, result.callback(), error, false));
    EXPECT_EQ(error, "PointSet is empty");

    const PointSet3D cube = cubeWithInterior();
    auto refuse = [](uint64_t, float*&, float*&) { return false; };
    EXPECT_FALSE(kxHullUtils::ComputeConvexHull3D(cube, refuse, error, false));
    // The earlier message is gone, which shows that each call starts with an empty text rather
    // than appending to the last one.
    EXPECT_EQ(error, "Result callback returns an error");

    // Five floats cannot hold the 24 that 8 corners need. The -1 filling lets the test see that
    // nothing was written after the refusal.
    std::vector<float> tooShort(5, -1.0f);
    auto wrongSize = [&](uint64_t, float*& b, float*& e) {
        b = tooShort.data();
        e = tooShort.data() + tooShort.size();
        return true;
    };
    EXPECT_FALSE(kxHullUtils::ComputeConvexHull3D(cube, wrongSize, error, false));
    EXPECT_EQ(error, "Invalid size for result buffer");
    EXPECT_EQ(tooShort, std::vector<float>(5, -1.0f));

    // Beyond single precision: the message replaces the whole text.
    PointSet3D huge;
    // qhull works in double and handles 1e39, but the largest float is about 3.4e38, so the
    // failure comes from the conversion. The last point is interior: its coordinates sum to 3e38,
    // below the 1e39 of the slanted face.
    for (auto p :
         {std::array<double, 3>{0, 0, 0}, {1e39, 0, 0}, {0, 1e39, 0}, {0, 0, 1e39}, {1e38, 1e38, 1e38}}) {
        huge.addPoint(p);
    }
    EXPECT_FALSE(kxHullUtils::ComputeConvexHull3D(huge, result.callback(), error, false));
    EXPECT_EQ(error, "Resulting convexhull contains invalid number");
}

// Every triangle: normal of unit length, pointing away from the centroid, and counter-clockwise
// around it (its cross product points the same way).
void checkOutwardAndWound(const kx::kxVertexBuffer& vb, const kx::kxIndexBuffer& ib,
                          const Wm4::Vector3<float>& c) {
    // A failed ASSERT returns from this helper alone, not from the test that called it.
    ASSERT_EQ(vb.GetVertexQuantity(), ib.GetIndexQuantity());
    for (int t = 0; t < ib.GetIndexQuantity(); t += 3) {
        const uint32_t* i = ib.GetData() + t;
        const Wm4::Vector3<float> p0 = vb.Position3(static_cast<int>(i[0]));
        const Wm4::Vector3<float> p1 = vb.Position3(static_cast<int>(i[1]));
        const Wm4::Vector3<float> p2 = vb.Position3(static_cast<int>(i[2]));
        // The normal is read at t rather than through the index list; all three vertices of a
        // triangle carry the same one, so swapped indices do not matter.
        const Wm4::Vector3<float> n = vb.Normal3(t);
        EXPECT_NEAR(n.Length(), 1.0f, 1e-5f);
        EXPECT_EQ(vb.Normal3(t + 1), n);
        EXPECT_GT(n.Dot(p0 - c), 0.0f) << "triangle " << t / 3;
        EXPECT_GT(Wm4::Vector3<float>((p1 - p0).Cross(p2 - p0)).Dot(n), 0.0f) << "triangle " << t / 3;
    }
}

TEST(HullGeometryTest, CubeGivesTwelveOutwardTriangles) {
    PointSet3D cube = cubeWithInterior();
    kx::kxPointer<kx::kxVertexBuffer> vb;
    kx::kxPointer<kx::kxIndexBuffer> ib;
    std::string error;
    ASSERT_TRUE(kxHullUtils::ComputeConvexHullGeometry3D(cube, vb, ib, error, false)) << error;
    ASSERT_TRUE(vb && ib);
    // Six square sides, two triangles each and three unshared vertices per triangle make 36.
    EXPECT_EQ(vb->GetVertexQuantity(), 36);
    EXPECT_EQ(ib->GetIndexQuantity(), 36);
    EXPECT_EQ(ib->GetIndexType(), kx::kxIndexBuffer::IBT_32BIT);
    EXPECT_EQ(vb->GetAttributes().GetNormalChannels(), 3);
    // The function's local pointers are gone by now, leaving the caller's as the only reference.
    EXPECT_EQ(vb->GetReferences(), 1);
    EXPECT_TRUE(cube.centroidComputed);
    checkOutwardAndWound(
        *vb, *ib,
        Wm4::Vector3<float>(float(cube.centroid[0]), float(cube.centroid[1]), float(cube.centroid[2])));
    // Normals are axis directions.
    for (int v = 0; v < 36; ++v) {
        const Wm4::Vector3<float> n = vb->Normal3(v);
        // For a unit vector the absolute components add up to 1 only along an axis; (0.6, 0.8, 0)
        // would give 1.4.
        EXPECT_FLOAT_EQ(std::fabs(n.X()) + std::fabs(n.Y()) + std::fabs(n.Z()), 1.0f);
    }

    // The stored centroid is used again as it is.
    cube.centroid = {10.0, 10.0, 10.0};
    ASSERT_TRUE(kxHullUtils::ComputeConvexHullGeometry3D(cube, vb, ib, error, false));
    int inward = 0;
    for (int v = 0; v < 36; v += 3) {
        // Measured from the true centre (0.5,0.5,0.5). The false centroid lies beyond the sides x
        // = 1, y = 1 and z = 1, so their normals turn inward: x = 1 gets (-1,0,0) and a product of
        // -0.5.
        if (vb->Normal3(v).Dot(vb->Position3(v) - Wm4::Vector3<float>(0.5f, 0.5f, 0.5f)) < 0.0f) ++inward;
    }
    EXPECT_GT(inward, 0);
}

TEST(HullGeometryTest, SquareGivesFourOutwardSegments) {
    PointSet2D square;
    for (auto p : {std::array<double, 2>{0, 0}, {2, 0}, {2, 1}, {0, 1}, {1, 0.5}}) square.addPoint(p);
    kx::kxPointer<kx::kxVertexBuffer> vb;
    kx::kxPointer<kx::kxIndexBuffer> ib;
    std::string error;
    ASSERT_TRUE(kxHullUtils::ComputeConvexHullGeometry2D(square, vb, ib, error, false)) << error;
    ASSERT_EQ(vb->GetVertexQuantity(), 8);
    ASSERT_EQ(ib->GetIndexQuantity(), 8);
    const kx::kxAttributes& layout = vb->GetAttributes();
    for (int v = 0; v < 8; ++v) {
        // Addresses are worked out from the layout because these positions and normals have two
        // channels each.
        const float* p = reinterpret_cast<const float*>(vb->GetData() + v * layout.GetVertexSize() +
                                                        layout.GetPositionOffset());
        const float* n = reinterpret_cast<const float*>(vb->GetData() + v * layout.GetVertexSize() +
                                                        layout.GetNormalOffset());
        EXPECT_FLOAT_EQ(std::fabs(n[0]) + std::fabs(n[1]), 1.0f);
        // (1, 0.5) is the mean of the five points, so the product is positive for a normal facing
        // outward.
        EXPECT_GT((p[0] - 1.0f) * n[0] + (p[1] - 0.5f) * n[1], 0.0f) << v;
        // Unlike triangles, segments never have their indices swapped, so the list is the plain
        // sequence 0 to 7.
        EXPECT_EQ(ib->GetData()[v], static_cast<uint32_t>(v));
    }
}

TEST(HullGeometryTest, DegenerateInputAndFailures) {
    std::string error;
    kx::kxPointer<kx::kxVertexBuffer> vb;
    kx::kxPointer<kx::kxIndexBuffer> ib;
    PointSet3D empty;
    EXPECT_FALSE(kxHullUtils::ComputeConvexHullGeometry3D(empty, vb, ib, error, false));
    EXPECT_EQ(error, "PointSet is empty");
    PointSet2D empty2;
    EXPECT_FALSE(kxHullUtils::ComputeConvexHullGeometry2D(empty2, vb, ib, error, true));
    EXPECT_EQ(error, "PointSet is empty");

    // Three points: no short path for the geometry.
    PointSet3D three;
    for (auto p : {std::array<double, 3>{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}) three.addPoint(p);
    EXPECT_FALSE(kxHullUtils::ComputeConvexHullGeometry3D(three, vb, ib, error, false));
    EXPECT_EQ(error.rfind("Fail to compute convexhull : ", 0), 0u) << error;
    // The pointer was null before the call and must be null after a failure.
    EXPECT_FALSE(vb);

    // A flat set in 3D: fails without joggle, gives a closed (thin) hull with it.
    PointSet3D flat;
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 3; ++y) flat.addPoint({double(x), double(y), 0.0});
    EXPECT_FALSE(kxHullUtils::ComputeConvexHullGeometry3D(flat, vb, ib, error, false));
    ASSERT_TRUE(kxHullUtils::ComputeConvexHullGeometry3D(flat, vb, ib, error, true)) << error;
    ASSERT_TRUE(vb && ib);
    EXPECT_EQ(ib->GetIndexQuantity() % 3, 0);
    // The smallest closed solid has four triangles, hence 12 indices.
    EXPECT_GE(ib->GetIndexQuantity(), 12);
    for (int t = 0; t < ib->GetIndexQuantity(); t += 3) {
        const uint32_t* i = ib->GetData() + t;
        // Fixing the winding may reorder a triple but not mix triangles: 1, 0, 2 is still the set
        // {0, 1, 2}.
        EXPECT_EQ(std::set<uint32_t>(i, i + 3),
                  (std::set<uint32_t>{uint32_t(t), uint32_t(t + 1), uint32_t(t + 2)}));
    }
}

TEST(HullLibraryTest, Version) {
    // These texts repeat the arguments of KX_DEFINE_LIBRARY_VERSION in the hull source, so both
    // must change together.
    EXPECT_EQ(std::string(kxHull::Version::GetDescStringMajorMinorRelease(true)), "3.0.0");
    EXPECT_EQ(std::string(kxHull::Version::GetDescStringMajorMinorReleaseRevisionDate()),
              "3.0.0.1297 #3d96f40405c8d0b4 2026-2");
}

}  // namespace
