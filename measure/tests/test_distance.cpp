/*
 * Checks the distance code from its building blocks up to the full query. Box-pair priorities, the
 * point-triangle test and the sub-arc tree are called directly with numbers that can be worked out
 * by hand; ComputeFeatureDistance then runs on pairs of points, lines, arcs and meshes. Its answer
 * has three parts that belong together: the returned distance and precision, the two closest
 * points, and the swapped flag. The output variables are reused from call to call, so whatever a
 * call leaves alone still holds the values of the one before.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "MeasureFixtures.h"
#include "kxClosestPairSearch.h"
#include "kxCommonAddOns/kxBVHTriangleContainer.h"
#include "kxCommonAddOns/kxLinearGenericBVHBuilder.h"
#include "kxFeatureDistance.h"
#include "kxSubArcHierarchy.h"

using kx::Vector3f;

namespace {

// A geometry-data feature over the triangles of a box placed by placement.
kx::kxGeometryDataFeature* meshFeature(float h, const Vector3f& centre) {
    kx::kxGenericTransformation<float> placement;
    placement.SetTranslate(centre);
    // The placement goes into the vertices, so the feature itself keeps a default transformation.
    // This pointer ends with the function, so the feature has to keep the two buffers alive by
    // itself.
    kx::kxPointer<kx::kxTriMesh> mesh(kxtest::boxMesh(h, &placement));
    auto* feature = new kx::kxGeometryDataFeature(kx::kxGenericTransformation<float>());
    feature->mVertexBuffer = mesh->getVBuffer();
    feature->mIndexBuffer = mesh->getIBuffer();
    kxBVHTriangleContainer container(mesh->getVBuffer(), mesh->getIBuffer());
    kxLinearGenericBVHBuilder().build(container, feature->mBVH, nullptr, 10);
    return feature;
}

}  // namespace

// Separated boxes give a positive priority, overlapping ones a negative one. In the second case
// the shared cube has volume 1 against 8 for each box, hence -1/8. A point box inside the other
// gives -1, and boxes that merely touch give zero, where the float comparison takes -0 and 0 as
// equal.
TEST(ClosestPairSearch, BoxPriorities) {
    const struct {
        kxBBox p, q;
        float priority;
    } cases[] = {
        {kxBBox(0, 0, 0, 1, 1, 1), kxBBox(2, 0, 0, 3, 1, 1), 1.0f},
        {kxBBox(0, 0, 0, 2, 2, 2), kxBBox(1, 1, 1, 3, 3, 3), -0.125f},
        {kxBBox(1, 1, 1, 1, 1, 1), kxBBox(0, 0, 0, 2, 2, 2), -1.0f},
        {kxBBox(0, 0, 0, 1, 1, 1), kxBBox(1, 0, 0, 2, 1, 1), -0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(kx::ComputeBoxPairPriority(c.p, c.q), c.priority);
        EXPECT_FLOAT_EQ(kx::ComputeBoxPairPriority(c.q, c.p), c.priority);
    }
}

TEST(ClosestPairSearch, PointTriangleCases) {
    const Vector3f a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    const struct {
        Vector3f point, closest;
        float squared;
    } cases[] = {{Vector3f(0.25f, 0.25f, 1), Vector3f(0.25f, 0.25f, 0), 1.0f},
                 {Vector3f(0.5f, -1, 0), Vector3f(0.5f, 0, 0), 1.0f}};
    for (const auto& k : cases) {
        Vector3f closest;
        // A squared distance cannot be -1, so a call that returns true without writing it fails
        // below.
        float squared = -1;
        ASSERT_TRUE(kx::PointTriangleSquaredDistance(k.point, a, b, c, closest, squared));
        EXPECT_EQ(closest, k.closest);
        EXPECT_FLOAT_EQ(squared, k.squared);
    }
    Vector3f closest;
    float squared;
    // The corners lie at x = 0, 1 and 2 on one axis, so the triangle has no area and the call must
    // report failure.
    EXPECT_FALSE(
        kx::PointTriangleSquaredDistance(Vector3f(0, 0, 1), a, b, Vector3f(2, 0, 0), closest, squared));
}

TEST(SubArcHierarchy, NumberingAndBoxes) {
    const kx::kxSubArcHierarchy arc(Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), 1.0f, 0.0f,
                                    90.0f);
    EXPECT_EQ(kx::kxSubArcHierarchy::NodeLevel(0), 0u);
    EXPECT_EQ(kx::kxSubArcHierarchy::NodeLevel(2), 1u);
    // With 1023 as the first leaf there are 1023 = 2^10 - 1 inner nodes, so the leaves of this
    // binary tree sit at level 10.
    EXPECT_TRUE(kx::kxSubArcHierarchy::IsLeaf(1023));
    EXPECT_FALSE(kx::kxSubArcHierarchy::IsLeaf(1022));
    ASSERT_EQ(arc.extremeCount, 1u);  // +x at angle 0; +y at 90 is not inside the sweep
    EXPECT_EQ(arc.extremeLeaves[0], 0u);
    const kxBBox root = arc.getNodeBox(0);
    EXPECT_NEAR(root.min[0], 0.0f, 1e-6f);
    EXPECT_NEAR(root.max[0], 1.0f, 1e-6f);
    // The box still reaches y = 1 through the arc's end point, although +y is not counted as an
    // extreme.
    EXPECT_NEAR(root.max[1], 1.0f, 1e-6f);
    const kx::kxSubArcHierarchy flat(Vector3f(1, 2, 3), Vector3f(1, 0, 0), Vector3f(0, 1, 0), 0.0f, 0.5f,
                                     0.0f);
    EXPECT_EQ(flat.extremeCount, 0u);
    EXPECT_FLOAT_EQ(flat.getPrecisionTerm(), 0.5f);
}

TEST(FeatureDistance, TableCases) {
    const kx::kxGenericTransformation<float> identity;
    kx::kxPointer<kx::kxPointFeature> point(kxtest::pointFeature(Vector3f(0, 0, 5)));
    kx::kxPointer<kx::kxPointFeature> same(kxtest::pointFeature(Vector3f(0, 0, 5)));
    kx::kxPointer<kx::kxLineFeature> line(kxtest::lineFeature(Vector3f(-5, 20, 0), Vector3f(5, 20, 0)));
    kx::kxPointer<kx::kxArcOfCircleFeature> arc(kxtest::quarterArc(Vector3f(0, 0, 0), 10.0f));
    Vector3f p1, p2;
    // Starts as true, so the first call has to write false for the check below to hold.
    bool swapped = true;

    kx::kxFeatureDistanceResult r =
        kx::ComputeFeatureDistance(point, same, identity, identity, p1, p2, swapped, nullptr);
    EXPECT_FLOAT_EQ(r.distance, 0.0f);
    // The precision is the sum of the position errors of both points, even at distance 0.
    EXPECT_FLOAT_EQ(r.precision, 2 * kx::kxSingleFeature::ComputePositionError(Vector3f(0, 0, 5)));
    EXPECT_FALSE(swapped);

    // Line against arc and arc against line: the same measure, points exchanged, swapped once.
    Vector3f q1, q2;
    bool swappedBack = true;
    const kx::kxFeatureDistanceResult a =
        kx::ComputeFeatureDistance(line, arc, identity, identity, p1, p2, swapped, nullptr);
    const kx::kxFeatureDistanceResult b =
        kx::ComputeFeatureDistance(arc, line, identity, identity, q1, q2, swappedBack, nullptr);
    EXPECT_TRUE(swapped);
    EXPECT_FALSE(swappedBack);
    EXPECT_FLOAT_EQ(a.distance, b.distance);
    EXPECT_FLOAT_EQ(a.precision, b.precision);
    // Both calls return the points in the same order, whatever the argument order. When swapped is
    // set, a caller has to exchange them to match its own arguments.
    EXPECT_EQ(p1, q1);
    EXPECT_EQ(p2, q2);
    EXPECT_NEAR(a.distance, 10.0f, 1e-3f);  // the arc's top (0, 10, 0) to the line at y = 20

    // Intersecting meshes touch; apart meshes are 1 apart.
    kx::kxPointer<kx::kxGeometryDataFeature> m1(meshFeature(1.0f, Vector3f(0, 0, 0)));
    // The half size is 1, so m1 ends at x = 1 while m2 begins at 0.5 and m3 at 2.
    kx::kxPointer<kx::kxGeometryDataFeature> m2(meshFeature(1.0f, Vector3f(1.5f, 0.3f, 0.2f)));
    kx::kxPointer<kx::kxGeometryDataFeature> m3(meshFeature(1.0f, Vector3f(3.0f, 0, 0)));
    r = kx::ComputeFeatureDistance(m1, m2, identity, identity, p1, p2, swapped, nullptr);
    EXPECT_FLOAT_EQ(r.distance, 0.0f);
    EXPECT_GE(r.precision, 0.0f);
    r = kx::ComputeFeatureDistance(m1, m3, identity, identity, p1, p2, swapped, nullptr);
    EXPECT_NEAR(r.distance, 1.0f, 1e-5f);
    r = kx::ComputeFeatureDistance(m1, point, identity, identity, p1, p2, swapped, nullptr);
    EXPECT_NEAR(r.distance, 4.0f, 1e-5f);
    EXPECT_NEAR(p1[2], 1.0f, 1e-6f);

    // A cancelled solve gives (0, 0) and leaves the points.
    const bool cancel = true;
    // A recognisable value, so that any write to p1 by the cancelled call shows.
    p1 = Vector3f(7, 7, 7);
    r = kx::ComputeFeatureDistance(m1, m3, identity, identity, p1, p2, swapped, &cancel);
    EXPECT_EQ(r.distance, 0.0f);
    EXPECT_EQ(r.precision, 0.0f);
    EXPECT_EQ(p1, Vector3f(7, 7, 7));

    // Unsupported pairs and meshes without triangles measure nothing.
    kx::kxGeometryFeature box{identity};
    r = kx::ComputeFeatureDistance(&box, point, identity, identity, p1, p2, swapped, nullptr);
    EXPECT_TRUE(std::isinf(r.distance));
    // A precision of -1 marks a pair that was not measured, so it has to be tested before the
    // distance is used.
    EXPECT_EQ(r.precision, -1.0f);
    kx::kxGeometryDataFeature emptyMesh{identity};
    r = kx::ComputeFeatureDistance(&emptyMesh, point, identity, identity, p1, p2, swapped, nullptr);
    EXPECT_EQ(r.precision, -1.0f);
    r = kx::ComputeFeatureDistance(nullptr, point, identity, identity, p1, p2, swapped, nullptr);
    EXPECT_EQ(r.precision, -1.0f);
}
