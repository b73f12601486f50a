// Planar convex hull, checked against the brute-force definition: every point lies left of (or on)
// every hull edge, hull vertices are taken from the input, in counter-clockwise order.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "wm4/Wm4ConvexHull2.h"

namespace {

using Point = Wm4::Vector2<float>;

// Twice the signed area of triangle abc, positive when c lies left of the line from a to b. For
// (0,0), (4,0), (2,2) it is 4 * 2 - 0 * 2 = 8. Widening to double before subtracting limits
// rounding on float coordinates.
double cross(const Point& a, const Point& b, const Point& c) {
    return (double(b[0]) - a[0]) * (double(c[1]) - a[1]) - (double(b[1]) - a[1]) * (double(c[0]) - a[0]);
}

// Pass 0 as expectedCorners when the corner count is not known in advance. A failed ASSERT leaves
// only this helper, so the calling test goes on.
void expectHullOf(std::vector<Point>& points, size_t expectedCorners) {
    Wm4::ConvexHull2<float> hull(int(points.size()), points.data(), 0.001f, false, Wm4::Query::Type(3));
    ASSERT_EQ(hull.GetDimension(), 2);
    const int count = hull.GetSimplexQuantity();
    ASSERT_GE(count, 3);
    if (expectedCorners != 0) {
        EXPECT_EQ(size_t(count), expectedCorners);
    }
    const int* indices = hull.GetIndices();
    ASSERT_NE(indices, nullptr);
    for (int k = 0; k < count; ++k) {
        ASSERT_GE(indices[k], 0);
        ASSERT_LT(size_t(indices[k]), points.size());
        const Point& a = points[size_t(indices[k])];
        // The modulo closes the polygon by joining the last vertex to the first.
        const Point& b = points[size_t(indices[(k + 1) % count])];
        for (const Point& p : points) {
            // The small negative bound admits points on the edge, including its own end points,
            // despite rounding.
            EXPECT_GE(cross(a, b, p), -1e-4) << "point outside edge " << k;
        }
    }
}

TEST(Wm4ConvexHull2, HullsMeetTheBruteForceDefinition) {
    // (1, 0.5), (2, 2) and (3, 1) lie strictly inside, leaving the four corners.
    std::vector<Point> square{Point(0, 0), Point(1, 0.5f), Point(4, 0), Point(2, 2),
                              Point(4, 4), Point(0, 4),    Point(3, 1)};
    expectHullOf(square, 4);

    // A fixed seed repeats the same cloud on a given C library; coordinates run from 0 to 99.9 in
    // steps of 0.1.
    std::srand(7);
    std::vector<Point> cloud;
    for (int i = 0; i < 200; ++i) {
        cloud.emplace_back(float(std::rand() % 1000) / 10.0f, float(std::rand() % 1000) / 10.0f);
    }
    expectHullOf(cloud, 0);
}

TEST(Wm4ConvexHull2, DegenerateInputsGiveLowerDimensions) {
    std::vector<Point> line{Point(0, 0), Point(1, 1), Point(2, 2), Point(3, 3)};
    Wm4::ConvexHull2<float> onLine(int(line.size()), line.data(), 0.001f, false, Wm4::Query::Type(3));
    EXPECT_EQ(onLine.GetDimension(), 1);

    std::vector<Point> same{Point(5, 5), Point(5, 5), Point(5, 5)};
    Wm4::ConvexHull2<float> onPoint(int(same.size()), same.data(), 0.001f, false, Wm4::Query::Type(3));
    EXPECT_EQ(onPoint.GetDimension(), 0);

    // The owner flag hands the points over.
    Point* owned = new Point[3]{Point(0, 0), Point(1, 0), Point(0, 1)};
    // The array is not deleted here, since the true flag passes ownership to the hull.
    Wm4::ConvexHull2<float> triangle(3, owned, 0.001f, true, Wm4::Query::Type(3));
    EXPECT_EQ(triangle.GetDimension(), 2);
    EXPECT_EQ(triangle.GetSimplexQuantity(), 3);
}

}  // namespace
