// Segmentation of item trees, elliptical arcs, fills by the GLU tessellator and xml:space handling,
// checked against the geometry itself (areas, distances to the curve).

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kxSvg/kxSvgDriver.h"
#include "kxSvg/kxSvgSegmenter.h"

namespace {

using namespace kx::svg;

const double kPi = 3.14159265358979323846;

// Sum of the triangles' areas.
double triangleArea(const std::vector<Point2f>& points, const std::vector<uint32_t>& indices) {
    double area = 0;
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const Point2f &a = points.at(indices[t]), &b = points.at(indices[t + 1]),
                      &c = points.at(indices[t + 2]);
        area +=
            std::fabs((double(b.x) - a.x) * (double(c.y) - a.y) - (double(c.x) - a.x) * (double(b.y) - a.y)) /
            2;
    }
    return area;
}

// Index pairs of a closed outline; the modulo links the last point back to the first. loopEdges(4,
// 4) gives 4 5, 5 6, 6 7, 7 4.
std::vector<uint32_t> loopEdges(uint32_t first, uint32_t count) {
    std::vector<uint32_t> edges;
    for (uint32_t k = 0; k < count; ++k) {
        edges.push_back(first + k);
        edges.push_back(first + (k + 1) % count);
    }
    return edges;
}

TEST(SvgSegmentation, EllipticalArcPointsLieOnTheEllipse) {
    struct Case {
        float rx, ry, rotation, start, sweep;
        unsigned minimum;
        float tolerance;
        size_t points;
    };
    // The minimum is segments per full turn, so 16 over half a turn makes 8 segments and 9 points.
    // A full turn with 8 also has 9 points, because the end point is stored again. A count of 0
    // means the number is not fixed.
    const Case cases[] = {
        {2, 2, 0, float(3 * kPi / 2), float(kPi), 16, 1.0f, 9},  // 16 a turn: 8 over half a turn
        {2, 2, 0, 1, 0, 16, 1.0f, 1},                            // no sweep: the start point alone
        {5, 2, 0.5f, 0, float(-kPi / 2), 4, 0.01f, 0},           // tolerance decides
        {3, 1, 0, 0, float(2 * kPi), 8, 0, 9},
    };
    for (const Case& c : cases) {
        // The point already in the list shows that results are appended: it must stay at index 0,
        // and the new indices must start at 1.
        std::vector<Point2f> points{{100, 100}};
        std::vector<uint32_t> indices;
        ASSERT_TRUE(SegmentationUtils::SegmentEllipticalArc({1, -1}, c.rx, c.ry, c.rotation, c.start, c.sweep,
                                                            points, indices, true, c.minimum, c.tolerance));
        const size_t made = points.size() - 1;
        if (c.points != 0) {
            EXPECT_EQ(made, c.points) << c.rx << " " << c.sweep;
        } else {
            // The minimum of 4 per turn would allow a single segment for this quarter turn, so
            // more than five points can only come from the tolerance of 0.01.
            EXPECT_GT(made, 4u + 1);
        }
        // An open chain of n points has n - 1 segments with two indices each; the case without
        // sweep has one point and therefore no indices.
        EXPECT_EQ(indices.size(), 2 * (made - 1));
        for (size_t k = 0; k < indices.size(); k += 2) {
            EXPECT_EQ(indices[k], 1 + k / 2);
            EXPECT_EQ(indices[k + 1], 2 + k / 2);
        }
        for (size_t k = 1; k < points.size(); ++k) {
            // Back into the ellipse's frame: (x / rx)² + (y / ry)² = 1.
            const double dx = points[k].x - 1.0, dy = points[k].y + 1.0;
            // Taking off the centre (1, -1) and turning by minus the rotation undoes the placement
            // of the ellipse.
            const double ex = std::cos(c.rotation) * dx + std::sin(c.rotation) * dy;
            const double ey = -std::sin(c.rotation) * dx + std::cos(c.rotation) * dy;
            EXPECT_NEAR(ex * ex / (c.rx * c.rx) + ey * ey / (c.ry * c.ry), 1.0, 1e-5);
        }
        const double last = double(c.start) + double(c.sweep);
        EXPECT_NEAR(points[1].x,
                    1 + c.rx * std::cos(c.rotation) * std::cos(c.start) -
                        c.ry * std::sin(c.rotation) * std::sin(c.start),
                    1e-5);
        // The end point formula below leaves out the rotation terms, so it holds only for an
        // unrotated ellipse.
        if (c.rotation == 0) {
            EXPECT_NEAR(points.back().x, 1 + c.rx * std::cos(last), 1e-5);
            EXPECT_NEAR(points.back().y, -1 + c.ry * std::sin(last), 1e-5);
        }
    }
    std::vector<Point2f> points;
    std::vector<uint32_t> indices;
    // A negative radius and a start angle that is not a number are refused before anything is
    // written to the lists.
    EXPECT_FALSE(
        SegmentationUtils::SegmentEllipticalArc({0, 0}, -1, 1, 0, 0, 1, points, indices, true, 16, 1));
    EXPECT_FALSE(
        SegmentationUtils::SegmentEllipticalArc({0, 0}, 1, 1, 0, NAN, 1, points, indices, true, 16, 1));
    EXPECT_TRUE(points.empty());
}

TEST(SvgSegmentation, TriangulationCoversTheOutlinesAndAppendsWithOffsets) {
    // A 4 × 4 square with a 2 × 2 hole wound the same way.
    const std::vector<Point2f> points{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {1, 1}, {3, 1}, {3, 3}, {1, 3}};
    std::vector<uint32_t> edges = loopEdges(0, 4);
    const std::vector<uint32_t> hole = loopEdges(4, 4);
    edges.insert(edges.end(), hole.begin(), hole.end());
    struct Case {
        int rule;
        double area;
    };
    // Both squares wind the same way, so the inner one has winding number 2. Rule 0 counts it as
    // outside, 16 - 4 = 12; rule 1 fills everything, 16; rule 4 keeps only the doubly wound part,
    // 4.
    for (const Case& c : {Case{0, 12}, Case{1, 16}, Case{4, 4}}) {
        std::vector<Point2f> outPoints;
        std::vector<uint32_t> outIndices;
        ASSERT_TRUE(kx::TriangulatePoly(points, edges, outPoints, outIndices, c.rule, false)) << c.rule;
        EXPECT_EQ(outIndices.size() % 3, 0u);
        EXPECT_NEAR(triangleArea(outPoints, outIndices), c.area, 1e-4) << c.rule;
    }

    // Two outlines into the same lists: both fills are kept.
    std::vector<Point2f> outPoints;
    std::vector<uint32_t> outIndices;
    ASSERT_TRUE(kx::TriangulatePoly(points, loopEdges(0, 4), outPoints, outIndices, 0, true));
    const size_t firstPoints = outPoints.size();
    const std::vector<Point2f> triangle{{10, 10}, {12, 10}, {10, 13}};
    ASSERT_TRUE(kx::TriangulatePoly(triangle, loopEdges(0, 3), outPoints, outIndices, 0, true));
    // The second outline adds its three points behind the first fill, and its indices must be
    // shifted by firstPoints, or they would refer to corners of the square. Its area is 2 * 3 / 2
    // = 3.
    EXPECT_EQ(outPoints.size(), firstPoints + 3);
    EXPECT_NEAR(triangleArea(outPoints, outIndices), 16 + 3, 1e-4);
    for (size_t k = outIndices.size() - 3; k < outIndices.size(); ++k) EXPECT_GE(outIndices[k], firstPoints);

    // Crossing outlines get the crossing points; bad input leaves the outputs alone.
    const std::vector<Point2f> bow{{0, 0}, {2, 2}, {2, 0}, {0, 2}};
    std::vector<Point2f> bowPoints;
    std::vector<uint32_t> bowIndices;
    ASSERT_TRUE(kx::TriangulatePoly(bow, loopEdges(0, 4), bowPoints, bowIndices, 1, false));
    // The edges cross at (1, 1), which is not an input point. The two triangles on either side
    // have base 2 and height 1, so the areas are 1 + 1.
    EXPECT_NEAR(triangleArea(bowPoints, bowIndices), 2, 1e-4);
    // Index 9 lies beyond the eight points, and 5 is no accepted rule. Both calls must fail
    // without touching the lists filled above.
    EXPECT_FALSE(kx::TriangulatePoly(points, {0, 9}, outPoints, outIndices, 0, true));
    EXPECT_FALSE(kx::TriangulatePoly(points, edges, outPoints, outIndices, 5, true));
    EXPECT_EQ(outPoints.size(), firstPoints + 3);
}

// Wraps the body in a root element, so a test only spells out the shapes. After a failed read the
// result can be null, and the caller has to assert it.
ItemInterfacePointer readSvg(const std::string& body) {
    const std::string text = R"(<svg xmlns="http://www.w3.org/2000/svg">)" + body + "</svg>";
    ItemInterfacePointer item;
    std::string message;
    EXPECT_TRUE(ReadSvgText(text.data(), text.size(), item, message)) << message;
    return item;
}

TEST(SvgSegmentation, SegmenterGivesOutlinesAndFillsInRootCoordinates) {
    const ItemInterfacePointer root = readSvg(
        R"svg(<g transform="translate(10 0)"><rect id="border" x="0" y="0" width="4" height="2" stroke="red"/></g>)svg"
        R"svg(<circle cx="0" cy="0" r="3"/><line x1="0" y1="0" x2="5" y2="0" stroke="black"/>)svg"
        R"svg(<path d="M0 0 A5 5 0 0 1 10 0 Z"/><text x="1" y="1">skipped</text>)svg");
    ASSERT_TRUE(root);
    // The constructor already walks the tree, so errors and primitives can be queried straight
    // away.
    SegmenterVisitor segmenter(static_cast<const Node&>(*root));
    EXPECT_FALSE(segmenter.hasError());
    auto& primitives = segmenter.getSegmentedPrimitives();
    // Rect, circle, line and path in document order; the text gives no primitive and does not
    // count as an error.
    ASSERT_EQ(primitives.size(), 4u);
    auto at = primitives.begin();

    const SegmentedPrimitive& rect = **at++;
    EXPECT_EQ(rect.id, "border");
    ASSERT_EQ(rect.strokeVertices.size(), 4u);
    // The outline is closed by the index pair 3, 0 and not by a repeated fifth vertex.
    EXPECT_EQ(rect.strokeIndices, (std::vector<uint32_t>{0, 1, 1, 2, 2, 3, 3, 0}));
    EXPECT_EQ(rect.strokeVertices[0].x, 10);  // the group's translation applied
    EXPECT_EQ(rect.strokeVertices[2].x, 14);
    EXPECT_NEAR(triangleArea(rect.fillVertices, rect.fillIndices), 8, 1e-5);
    EXPECT_TRUE(rect.renderingProperties.hasStroke());

    const SegmentedPrimitive& circle = **at++;
    for (const Point2f& p : circle.strokeVertices) EXPECT_NEAR(std::hypot(p.x, p.y), 3, 1e-5);
    // A closed outline has as many segments as vertices, hence two indices per vertex; an open one
    // would have two fewer.
    EXPECT_EQ(circle.strokeIndices.size(), 2 * circle.strokeVertices.size());  // closed
    EXPECT_NEAR(triangleArea(circle.fillVertices, circle.fillIndices), kPi * 9, 0.05);

    const SegmentedPrimitive& line = **at++;
    EXPECT_EQ(line.strokeIndices, (std::vector<uint32_t>{0, 1}));
    // A line encloses no area, so its fill stays empty although the initial fill is black.
    EXPECT_TRUE(line.fillIndices.empty());

    // Half a disc of radius 5 about (5, 0); the chords stay within 0.01 of the circle, so the area
    // misses at most 0.01 × the arc's length.
    const SegmentedPrimitive& arc = **at++;
    for (const Point2f& p : arc.strokeVertices) {
        // Vertices on the diameter y = 0 are left out; the others must lie on the arc.
        if (p.y != 0) {
            EXPECT_NEAR(std::hypot(p.x - 5, p.y), 5, 1e-4);
        }
    }
    EXPECT_NEAR(triangleArea(arc.fillVertices, arc.fillIndices), kPi * 25 / 2, 0.01 * 5 * kPi);
}

TEST(SvgSegmentation, BrokenPathKeepsWhatCameBeforeAndSetsTheError) {
    auto path = std::make_shared<Path>();
    // The fourth arc value is a flag and may only be 0 or 1, so the 2 breaks the path at its third
    // primitive. The other two paths fail because a line comes without a move-to before it, and
    // because an arc has three values where seven are needed.
    path->primitives = {
        {MoveToAbs, {0, 0}}, {LineToAbs, {4, 0}}, {ArcToAbs, {2, 2, 0, 2, 1, 0, 4}}, {LineToAbs, {9, 9}}};
    auto noMove = std::make_shared<Path>();
    noMove->primitives = {{LineToAbs, {1, 1}}};
    auto shortValues = std::make_shared<Path>();
    shortValues->primitives = {{MoveToAbs, {0, 0}}, {ArcToAbs, {2, 2, 0}}};
    for (const ItemInterfacePointer& broken : std::vector<ItemInterfacePointer>{path, noMove, shortValues}) {
        Group group;
        group.addChild(broken);
        SegmenterVisitor segmenter(group);
        EXPECT_TRUE(segmenter.hasError());
    }
    Group group;
    group.addChild(path);
    SegmenterVisitor segmenter(group);
    ASSERT_EQ(segmenter.getSegmentedPrimitives().size(), 1u);
    const SegmentedPrimitive& kept = *segmenter.getSegmentedPrimitives().front();
    // The points (0, 0) and (4, 0) before the broken arc are kept. The line to (9, 9) after it is
    // not, since segmentation of that path ends at the error.
    ASSERT_EQ(kept.strokeVertices.size(), 2u);
    EXPECT_EQ(kept.strokeVertices[1].x, 4);
}

TEST(SvgSegmentation, XmlSpaceModes) {
    struct Case {
        const char* text;
        const char* defaultMode;
        const char* preserveMode;
    };
    // Default mode trims both ends and merges each run of white space into one space. Preserve
    // mode replaces every tab and line break by one space and keeps the length, so "a\n b" has two
    // spaces there and one in default mode.
    const Case cases[] = {
        {"  12\tmm  ", "12 mm", "  12 mm  "},
        {"a\n b", "a b", "a  b"},
        {"\n\n", "", "  "},
        {"R5", "R5", "R5"},
        {"x  \t  y", "x y", "x     y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ApplySvgXMLSpaceDefault(c.text), c.defaultMode) << c.text;
        EXPECT_EQ(ApplySvgXMLSpacePreserve(c.text), c.preserveMode) << c.text;
    }
}

}  // namespace
