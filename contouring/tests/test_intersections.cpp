#include <gtest/gtest.h>

#include <memory>

#include "BakedScene.h"
#include "TrianglesIntersection.h"

namespace {

using ctr::LineSegmentSet;
using ctr::TrianglesIntersection;
using ctrtest::BakedScene;
using ctrtest::P3;
using V3 = Wm4::Vector3<float>;

const Wm4::Matrix4<float> kView = ctrtest::orthographic(1.0f, 1.0f, 0.0f, 10.0f);

// Two triangles tilted against each other, crossing along x = 0, z = 5 for y in [-0.5, 0.6].
std::vector<P3> crossingPair() {
    return {{-0.6f, -0.6f, 4.7f}, {0.6f, -0.6f, 5.3f}, {0, 0.6f, 5.0f},
            {-0.6f, -0.5f, 5.3f}, {0.6f, -0.5f, 4.7f}, {0, 0.7f, 5.0f}};
}

std::unique_ptr<LineSegmentSet> intersect(BakedScene& scene,
                                          kx::kxProgressNotifierInterface* notifier = nullptr) {
    TrianglesIntersection intersection(scene.baked);
    intersection.setProgressNotifier(notifier);
    return std::unique_ptr<LineSegmentSet>(intersection.computeIntersectionEdges());
}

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
            ASSERT_TRUE(scene.run({ctrtest::makeTriMesh({points.begin(), points.begin() + 3}, {0, 1, 2}),
                                   ctrtest::makeTriMesh({points.begin() + 3, points.end()}, {0, 1, 2})}));
        }
        const std::unique_ptr<LineSegmentSet> lines = intersect(scene);
        ASSERT_NE(lines, nullptr);
        ASSERT_EQ(lines->getIBuffer()->GetIndexQuantity(), 2);  // never hidden by its own triangles
        const kx::kxVertexBuffer& vb = *lines->getVBuffer();
        const bool upward = vb.Position3(0)[1] < vb.Position3(1)[1];
        expectNear(vb.Position3(upward ? 0 : 1), V3(0, -0.5f, 5));
        expectNear(vb.Position3(upward ? 1 : 0), V3(0, 0.6f, 5));
    }
}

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
    BakedScene behind(&kView);
    ASSERT_TRUE(behind.run({ctrtest::makeTriMesh(points, {0, 1, 2, 3, 4, 5, 6, 7, 8})}));
    const std::unique_ptr<LineSegmentSet> whole = intersect(behind);
    ASSERT_NE(whole, nullptr);
    EXPECT_NEAR(std::max(whole->getVBuffer()->Position3(0)[1], whole->getVBuffer()->Position3(1)[1]), 0.6f,
                1e-4f);
}

class CancellingNotifier : public kx::kxProgressNotifierBase {
public:
    int increments = 0;
    int cancelAfter = -1;  // increments before asking to stop; -1 never

    void incrementCurrentStepProgress(double increment) override {
        ++increments;
        kx::kxProgressNotifierBase::incrementCurrentStepProgress(increment);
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
        kx::kxProgressNotifierInterface::beginStepGroup(notifier, 10.0);
        ASSERT_NE(intersect(scene, &notifier), nullptr);
        EXPECT_EQ(notifier.increments, 2 + 1);  // one per triangle, one per segment
        EXPECT_DOUBLE_EQ(notifier.getCurrentStepProgress().first, 10.0);
    }
    for (int after : {1, 2, 3}) {
        SCOPED_TRACE(after);
        CancellingNotifier notifier;
        notifier.cancelAfter = after;
        kx::kxProgressNotifierInterface::beginStepGroup(notifier, 10.0);
        EXPECT_EQ(intersect(scene, &notifier), nullptr);
    }
}

}  // namespace
