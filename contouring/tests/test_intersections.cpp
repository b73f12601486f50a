/*
 * Bakes small hand-placed triangle scenes under one orthographic view and checks the segments that
 * TrianglesIntersection returns where triangles pass through each other. The scene tests share a
 * path: points become meshes, BakedScene::run must succeed, then a helper computes the edges from
 * the baked result, giving either a line set or null. Separate tables check the exact rational
 * arithmetic on segment parameters, which sorts and merges hidden intervals and yields the visible
 * remainder. The last test counts progress steps and stops the computation at each of them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BakedScene.h"
#include "ContouringInternal.h"
#include "TrianglesIntersection.h"

namespace {

using ctr::BakedVertex;
using ctr::LineSegmentSet;
using ctr::RationalInterval;
using ctr::TrianglesIntersection;
using ctrtest::BakedScene;
using ctrtest::P3;
using V3 = Wm4::Vector3<float>;

const Wm4::Matrix4<float> kView = ctrtest::orthographic(1.0f, 1.0f, 0.0f, 10.0f);

// Two triangles tilted against each other, crossing along x = 0, z = 5 for y in [-0.5, 0.6].
std::vector<P3> crossingPair() {
    // The first triangle lies in the plane z = 5 + 0.5x and the second in z = 5 - 0.5x, so they
    // meet only where x = 0. There the first spans y from -0.6 to 0.6 and the second from -0.5 to
    // 0.7. The overlap therefore starts at a limit of the second triangle and ends at a limit of
    // the first, so reporting either span whole would fail.
    return {{-0.6f, -0.6f, 4.7f}, {0.6f, -0.6f, 5.3f}, {0, 0.6f, 5.0f},
            {-0.6f, -0.5f, 5.3f}, {0.6f, -0.5f, 4.7f}, {0, 0.7f, 5.0f}};
}

// The caller owns the result. The raw pointer goes straight into a unique_ptr, and the set must
// stay usable after the local TrianglesIntersection is destroyed on return. A null result passes
// through unchanged, and so does a null notifier.
std::unique_ptr<LineSegmentSet> intersect(BakedScene& scene,
                                          kx::kxProgressNotifierInterface* notifier = nullptr) {
    TrianglesIntersection intersection(scene.baked);
    intersection.setProgressNotifier(notifier);
    return std::unique_ptr<LineSegmentSet>(intersection.computeIntersectionEdges());
}

// The tolerance is absolute and per axis, since the results come back as floats after baking and
// seldom match the input exactly.
void expectNear(const V3& actual, const V3& expected) {
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(actual[a], expected[a], 1e-4f) << "axis " << a;
    }
}

TEST(TriangleIntersections, CrossingTrianglesGiveTheOverlapOfTheirCrossings) {
    for (bool oneMesh : {true, false}) {
        SCOPED_TRACE(oneMesh ? "one mesh" : "two meshes");
        BakedScene scene(&kView);
        const std::vector<P3> points = crossingPair();
        if (oneMesh) {
            ASSERT_TRUE(scene.run({ctrtest::makeTriMesh(points, {0, 1, 2, 3, 4, 5})}));
        } else {
            // The second mesh holds its own three points, so its indices restart at 0. The
            // geometry equals the single-mesh case, and both must give the same segment.
            ASSERT_TRUE(scene.run({ctrtest::makeTriMesh({points.begin(), points.begin() + 3}, {0, 1, 2}),
                                   ctrtest::makeTriMesh({points.begin() + 3, points.end()}, {0, 1, 2})}));
        }
        const std::unique_ptr<LineSegmentSet> lines = intersect(scene);
        ASSERT_NE(lines, nullptr);
        // Two indices make one segment, so the overlap must arrive in one piece.
        ASSERT_EQ(lines->getIBuffer()->GetIndexQuantity(), 2);  // never hidden by its own triangles
        const kx::kxVertexBuffer& vb = *lines->getVBuffer();
        // The direction of the segment is not part of the contract, so the endpoints are ordered
        // by y before comparing.
        const bool upward = vb.Position3(0)[1] < vb.Position3(1)[1];
        expectNear(vb.Position3(upward ? 0 : 1), V3(0, -0.5f, 5));
        expectNear(vb.Position3(upward ? 1 : 0), V3(0, 0.6f, 5));
    }
}

// Contacts without a proper crossing must give null, not an empty set. The shared edge is listed
// twice under different indices, so only the positions show that it is shared. In the vertex case
// (0, 0, 5) lies inside the first triangle while the other two corners have greater z, which
// leaves a single point in common.
TEST(TriangleIntersections, NoCrossingNoSet) {
    const struct {
        const char* name;
        std::vector<P3> points;
    } cases[] = {
        {"sharing an edge",
         {{-0.5f, -0.5f, 4},
          {0.5f, -0.5f, 5},
          {0, 0.5f, 5},
          {0.5f, -0.5f, 5},
          {0, 0.5f, 5},
          {0.8f, 0.6f, 3}}},
        {"coplanar overlapping",
         {{-0.5f, -0.5f, 5},
          {0.5f, -0.5f, 5},
          {0, 0.5f, 5},
          {-0.4f, -0.4f, 5},
          {0.6f, -0.3f, 5},
          {0.1f, 0.6f, 5}}},
        {"touching at a vertex",
         {{-0.5f, -0.5f, 5}, {0.5f, -0.5f, 5}, {0, 0.5f, 5}, {0, 0, 5}, {0.3f, 0.6f, 6}, {-0.3f, 0.6f, 7}}},
        {"apart",
         {{-0.9f, -0.9f, 5},
          {-0.5f, -0.9f, 5},
          {-0.7f, -0.5f, 6},
          {0.5f, 0.5f, 5},
          {0.9f, 0.5f, 4},
          {0.7f, 0.9f, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BakedScene scene(&kView);
        ASSERT_TRUE(scene.run({ctrtest::makeTriMesh(c.points, {0, 1, 2, 3, 4, 5})}));
        EXPECT_EQ(intersect(scene), nullptr);
    }
}

// A third triangle in front covers the line above y = 0.2: only the part below stays.
TEST(TriangleIntersections, OtherTrianglesHideParts) {
    BakedScene scene(&kView);
    std::vector<P3> points = crossingPair();
    // At x = 0 this triangle covers y from 0.2 to 1 at z = 2, nearer than the line at z = 5. It
    // hides the stretch from 0.2 to 0.6 and intersects neither of the others, so it adds no
    // segment.
    points.insert(points.end(), {{-1, 0.2f, 2}, {1, 0.2f, 2}, {0, 1, 2}});
    ASSERT_TRUE(scene.run({ctrtest::makeTriMesh(points, {0, 1, 2, 3, 4, 5, 6, 7, 8})}));
    const std::unique_ptr<LineSegmentSet> lines = intersect(scene);
    ASSERT_NE(lines, nullptr);
    ASSERT_EQ(lines->getIBuffer()->GetIndexQuantity(), 2);
    const kx::kxVertexBuffer& vb = *lines->getVBuffer();
    const float low = std::min(vb.Position3(0)[1], vb.Position3(1)[1]);
    const float high = std::max(vb.Position3(0)[1], vb.Position3(1)[1]);
    EXPECT_NEAR(low, -0.5f, 1e-4f);
    EXPECT_NEAR(high, 0.2f, 1e-4f);

    // Behind the pair, the same triangle hides nothing.
    for (size_t k = 6; k < 9; ++k) points[k].z = 8;
    // A new scene is baked because the points have changed. The upper end must return to 0.6.
    BakedScene behind(&kView);
    ASSERT_TRUE(behind.run({ctrtest::makeTriMesh(points, {0, 1, 2, 3, 4, 5, 6, 7, 8})}));
    const std::unique_ptr<LineSegmentSet> whole = intersect(behind);
    ASSERT_NE(whole, nullptr);
    EXPECT_NEAR(std::max(whole->getVBuffer()->Position3(0)[1], whole->getVBuffer()->Position3(1)[1]), 0.6f,
                1e-4f);
}

// Writes the terms unreduced, so comparing two texts is stricter than comparing values: 2/10 and
// 1/5 differ here. An empty list gives an empty text.
std::string describe(const std::vector<RationalInterval>& intervals) {
    std::string text;
    for (const RationalInterval& i : intervals) {
        text += "[" + std::to_string(i.startNumerator) + "/" + std::to_string(i.startDenominator) + ", " +
                std::to_string(i.endNumerator) + "/" + std::to_string(i.endDenominator) + "] ";
    }
    return text;
}

TEST(TriangleIntersections, RationalHelpers) {
    using namespace ctr::impl;
    // With a = 2^62 the cross products are a * a and (a - 1)(a + 1) = a * a - 1. They differ by 1
    // near 2^124, so 64-bit integers would overflow and doubles would see them as equal.
    const int64_t big = int64_t(1) << 62;
    const struct {
        int64_t a, b, c, d;
        int expected;
    } comparisons[] = {
        {1, 3, 2, 6, 0},                  // equal, not reduced
        {1, 3, 1, 2, -1},                 //
        {2, 3, 1, 2, 1},                  //
        {0, 1, 0, 7, 0},                  //
        {-1, 2, -5, 2, -1},               // a negative numerator of a is below whatever b is
        {-5, 2, 0, 1, -1},                //
        {0, 1, -1, 2, 1},                 // a negative b only by its cross product
        {big, big + 1, big - 1, big, 1},  // products beyond 64 bits: a/(a+1) > (a-1)/a
        {big - 1, big, big, big + 1, -1},
    };
    for (const auto& c : comparisons) {
        EXPECT_EQ(compareRationals(c.a, c.b, c.c, c.d), c.expected)
            << c.a << "/" << c.b << " against " << c.c << "/" << c.d;
    }

    // All ends are 1/1, so only the starts decide. Two negative starts must count as equal in both
    // directions: compareRationals puts a negative first argument below anything, and a sort
    // breaks if each of two elements is less than the other.
    const struct {
        RationalInterval a, b;
        bool expected;
    } starts[] = {
        {{1, 4, 1, 1}, {1, 3, 1, 1}, true},
        {{1, 3, 1, 1}, {1, 4, 1, 1}, false},
        {{2, 6, 1, 1}, {1, 3, 1, 1}, false},  // equal starts
        {{-1, 2, 1, 1}, {0, 1, 1, 1}, true},  // negative starts first
        {{0, 1, 1, 1}, {-1, 2, 1, 1}, false},
        {{-1, 2, 1, 1}, {-3, 2, 1, 1}, false},  // two negative starts are equal
        {{-3, 2, 1, 1}, {-1, 2, 1, 1}, false},
    };
    for (const auto& c : starts) {
        EXPECT_EQ(lowerBoundLess(c.a, c.b), c.expected) << describe({c.a, c.b});
    }

    // Floor of S + t (E - S) on each axis, the same point walked from either end.
    const struct {
        BakedVertex start, end;
        int64_t numerator, denominator;
        BakedVertex expected;
    } points[] = {
        {{0, 0, 0}, {10, -10, 3}, 1, 3, {3, -4, 1}},   // 3.33, -3.33, 1
        {{0, 0, 0}, {10, -10, 3}, 3, 10, {3, -3, 0}},  // exact on x and y, 0.9 on z
        {{-7, 5, 2}, {-2, -5, 2}, 1, 2, {-5, 0, 2}},   // -4.5, 0, constant
        {{-7, 5, 2}, {-2, -5, 2}, 0, 9, {-7, 5, 2}},   // t = 0: the start
        {{-7, 5, 2}, {-2, -5, 2}, 9, 9, {-2, -5, 2}},  // t = 1: the end
        {{0, 0, 0}, {1 << 23, -(1 << 23), 1}, 1, 3, {2796202, -2796203, 0}},
    };
    // Rounding must go down, not toward zero: -3.33 becomes -4. Cutting off the fraction of the
    // offset would also depend on direction, as x from 0 to 10 at 1/3 gives 0 + 3 = 3 forwards but
    // 10 - 6 = 4 backwards.
    for (const auto& c : points) {
        SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator));
        EXPECT_EQ(interpolateGridPoint(c.start, c.end, c.numerator, c.denominator), c.expected);
        EXPECT_EQ(interpolateGridPoint(c.end, c.start, c.denominator - c.numerator, c.denominator),
                  c.expected);
    }

    // Hidden intervals in tenths unless said otherwise: merged list, then what shows of [0, 1].
    const struct {
        const char* name;
        std::vector<RationalInterval> hidden, merged, visible;
    } merges[] = {
        {"none", {}, {}, {{0, 1, 1, 1}}},
        {"adjacent", {{0, 10, 3, 10}, {3, 10, 6, 10}}, {{0, 10, 6, 10}}, {{6, 10, 1, 1}}},
        {"adjacent out of order", {{3, 10, 6, 10}, {0, 10, 3, 10}}, {{0, 10, 6, 10}}, {{6, 10, 1, 1}}},
        {"touching in other terms",
         {{1, 10, 2, 10}, {1, 5, 3, 10}},
         {{1, 10, 3, 10}},
         {{0, 1, 1, 10}, {3, 10, 1, 1}}},
        {"apart",
         {{1, 10, 2, 10}, {25, 100, 3, 10}},
         {{1, 10, 2, 10}, {25, 100, 3, 10}},
         {{0, 1, 1, 10}, {2, 10, 25, 100}, {3, 10, 1, 1}}},
        {"nested", {{1, 10, 9, 10}, {2, 10, 3, 10}}, {{1, 10, 9, 10}}, {{0, 1, 1, 10}, {9, 10, 1, 1}}},
        {"from 0: no leading piece", {{0, 7, 5, 10}}, {{0, 7, 5, 10}}, {{5, 10, 1, 1}}},
        {"to 1: no trailing piece", {{5, 10, 10, 10}}, {{5, 10, 10, 10}}, {{0, 1, 5, 10}}},
        {"whole", {{3, 10, 10, 10}, {0, 1, 4, 10}}, {{0, 1, 10, 10}}, {}},
        {"equal starts keep the first",
         {{2, 10, 4, 10}, {1, 5, 2, 5}},
         {{2, 10, 4, 10}},
         {{0, 1, 2, 10}, {4, 10, 1, 1}}},
        {"negative start", {{1, 10, 3, 10}, {-1, 2, 1, 5}}, {{-1, 2, 3, 10}}, {{3, 10, 1, 1}}},
    };
    // visiblePieces is given the sorted, merged list. For "whole", sorting puts 0/1 to 4/10 first;
    // 3/10 lies before 4/10, so the end grows to 10/10 and nothing stays visible. For "touching in
    // other terms", 2/10 equals 1/5, so the two join without a gap.
    for (const auto& c : merges) {
        SCOPED_TRACE(c.name);
        std::vector<RationalInterval> intervals = c.hidden;
        sortAndMerge(intervals);
        EXPECT_EQ(describe(intervals), describe(c.merged));
        EXPECT_EQ(describe(visiblePieces(intervals)), describe(c.visible));
        sortAndMerge(intervals);  // merged lists stay as they are
        EXPECT_EQ(describe(intervals), describe(c.merged));
    }
}

// Counts the progress calls and can request a stop from inside one of them, which makes the moment
// of cancellation repeatable.
class CancellingNotifier : public kx::kxProgressNotifierBase {
public:
    int increments = 0;
    int cancelAfter = -1;  // increments before asking to stop; -1 never

    void incrementCurrentStepProgress(double increment) override {
        ++increments;
        kx::kxProgressNotifierBase::incrementCurrentStepProgress(increment);
        // The base class records the step first, so the step that triggers the stop still counts.
        if (cancelAfter >= 0 && increments >= cancelAfter) {
            cancel();
        }
    }
};

TEST(TriangleIntersections, ProgressAndCancellation) {
    BakedScene scene(&kView);
    ASSERT_TRUE(scene.run({ctrtest::makeTriMesh(crossingPair(), {0, 1, 2, 3, 4, 5})}));
    {
        CancellingNotifier notifier;
        // The group of 10 units must be open before the computation starts, as the final check
        // expects its steps to fill exactly that amount.
        kx::kxProgressNotifierInterface::beginStepGroup(notifier, 10.0);
        ASSERT_NE(intersect(scene, &notifier), nullptr);
        EXPECT_EQ(notifier.increments, 2 + 1);  // one per triangle, one per segment
        EXPECT_DOUBLE_EQ(notifier.getCurrentStepProgress().first, 10.0);
    }
    // The full run makes three increments, so these values stop it after the first triangle, after
    // the second, and at the segment's own step. Even a stop at the last step must discard the
    // result and return null.
    for (int after : {1, 2, 3}) {
        SCOPED_TRACE(after);
        CancellingNotifier notifier;
        notifier.cancelAfter = after;
        kx::kxProgressNotifierInterface::beginStepGroup(notifier, 10.0);
        EXPECT_EQ(intersect(scene, &notifier), nullptr);
    }
}

}  // namespace
