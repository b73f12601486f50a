/*
 * Checks the integer grid that DiscreteProjectionSpace lays over the view volume: which bit sizes
 * it takes, how cells are scaled, and how edges, triangles and single points are clipped and
 * snapped to it. A default space maps the range -1 to 1 on each axis, so its expected cells can be
 * worked out by hand. Where a test sets a projection, updateRatios follows so that the cell sizes
 * fit the new frustum. Clip results are compared exactly, because shapes that share an edge must
 * end on the same cells.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "DiscreteProjectionSpace.h"
#include "TestGeometry.h"

namespace {

using ctr::BakedVertex;
using ctr::DiscreteProjectionSpace;
using V3 = Wm4::Vector3<float>;
using V4 = Wm4::Vector4<float>;

void expectGrid(const BakedVertex& v, int32_t x, int32_t y, int32_t z) {
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
}

TEST(ProjectionSpace, DefaultGridKeepsTheExactArithmeticLimit) {
    const DiscreteProjectionSpace space;
    EXPECT_EQ(space.xyBitSize, 20u);
    EXPECT_EQ(space.zBitSize, 19u);
    EXPECT_LE(2 * space.xyBitSize + space.zBitSize, 59u);
    EXPECT_EQ(space.computeFrustumSizeXY()[0], 1.0f);
    EXPECT_EQ(space.computeFrustumSizeXY()[1], 1.0f);
    // 1048575 cells along x and y over the range 2, 524287 along z.
    EXPECT_EQ(space.ratios[0], 524287.5f);
    EXPECT_EQ(space.ratios[1], 524287.5f);
    EXPECT_EQ(space.ratios[2], 262143.5f);
    // The ratios above are exact in float (524287.5 needs 20 significant bits), but their
    // reciprocals are rounded and need a tolerance.
    EXPECT_FLOAT_EQ(space.inverseRatios[0], 1.90735045e-06f);
    EXPECT_FLOAT_EQ(space.inverseRatios[2], 2.0f / 524287.0f);
    EXPECT_EQ(space.boundsMin[0], -1.0f);
    EXPECT_EQ(space.boundsMax[2], 1.0f);
}

TEST(ProjectionSpace, VoxelBitSizes) {
    const struct {
        uint32_t xy, z;
        bool accepted;
    } cases[] = {
        {1, 20, false}, {20, 1, false},  {20, 20, false},  // 2 · 20 + 20 = 60
        {20, 19, true}, {2, 2, true},    {24, 11, true},  {25, 9, false},
        {17, 24, true}, {16, 25, false}, {0, 0, false},   {28, 3, false},
    };
    // Besides the sum limit of 59, each size has its own range: (25, 9) sums to 59 and (16, 25) to
    // 57, yet both are refused, while 2 and 24 are accepted for either size.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.xy) + ", " + std::to_string(c.z));
        DiscreteProjectionSpace space;
        // Starts from sizes other than the defaults, so a refused call can be seen to leave both
        // the sizes and the ratios as they were.
        ASSERT_TRUE(space.setVoxelBitSize(10, 10));
        const V3 before = space.ratios;
        EXPECT_EQ(space.setVoxelBitSize(c.xy, c.z), c.accepted);
        EXPECT_EQ(space.xyBitSize, c.accepted ? c.xy : 10u);
        EXPECT_EQ(space.zBitSize, c.accepted ? c.z : 10u);
        if (c.accepted) {
            // An accepted call refreshes the ratios itself. Even 24 bits give 16777215, which
            // float still holds exactly.
            EXPECT_EQ(space.ratios[0], float((1u << c.xy) - 1) / 2.0f);
            EXPECT_EQ(space.ratios[2], float((1u << c.z) - 1) / 2.0f);
        } else {
            EXPECT_EQ(space.ratios, before);
        }
    }
}

TEST(ProjectionSpace, LongerSideGetsTheFullRange) {
    DiscreteProjectionSpace wide;
    const Wm4::Matrix4<float> vp = ctrtest::orthographic(2.0f, 1.0f, 0.0f, 10.0f);
    wide.setViewProjection(vp, vp.Inverse());
    wide.updateRatios();
    EXPECT_FLOAT_EQ(wide.computeFrustumSizeXY()[0], 2.0f);
    EXPECT_FLOAT_EQ(wide.computeFrustumSizeXY()[1], 1.0f);
    // A ratio counts cells per unit of a range of length 2, hence the factor. x gets all 1048575
    // cells for length 2 and y half of them for length 1, so cells are equally long both ways.
    EXPECT_EQ(wide.ratios[0] * 2.0f, 1048575.0f);
    EXPECT_FLOAT_EQ(wide.ratios[1] * 2.0f, 1048575.0f / 2.0f);

    DiscreteProjectionSpace thin;
    // In proportion, y would get 1048575 · 1e-9, about 0.001 of a cell.
    const Wm4::Matrix4<float> flat = ctrtest::orthographic(1.0f, 1e-9f, 0.0f, 10.0f);
    thin.setViewProjection(flat, flat.Inverse());
    thin.updateRatios();
    EXPECT_EQ(thin.ratios[1] * 2.0f, 1.0f);  // at least one cell
}

TEST(ProjectionSpace, SegmentClipping) {
    const DiscreteProjectionSpace space;
    BakedVertex a{-7, -7, -7}, b{-7, -7, -7};
    float wA = -7.0f, wB = -7.0f;
    {  // wholly left of the volume: nothing written
        const auto range = space.clipEdgeWorld(V3(-3, 0, 0), V3(-2, 0.5f, 0), a, b, wA, wB);
        // A start greater than the end marks an empty range; callers test first < second before
        // using the outputs.
        EXPECT_EQ(range, std::make_pair(1.0f, 0.0f));
        expectGrid(a, -7, -7, -7);
        EXPECT_EQ(wA, -7.0f);
    }
    {  // wholly inside, ends on the planes included
        const auto range = space.clipEdgeWorld(V3(-1, -1, -1), V3(1, 1, 1), a, b, wA, wB);
        EXPECT_EQ(range, std::make_pair(0.0f, 1.0f));
        expectGrid(a, 0, 0, 0);
        expectGrid(b, 1048575, 1048575, 524287);
        EXPECT_EQ(wA, 1.0f);
        EXPECT_EQ(wB, 1.0f);
    }
    {  // leaves through x = 1 halfway
        const auto range = space.clipEdgeWorld(V3(0, 0, 0), V3(2, 0, 0), a, b, wA, wB);
        EXPECT_EQ(range, std::make_pair(0.0f, 0.5f));
        // (0 + 1) · 524287.5 = 524287.5, and the fraction is dropped; along z 262143.5 likewise
        // becomes 262143.
        expectGrid(a, 524287, 524287, 262143);
        expectGrid(b, 1048575, 524287, 262143);
        EXPECT_EQ(wA, 1.0f);
        EXPECT_EQ(wB, 1.0f);
    }
}

TEST(ProjectionSpace, ClippedEdgeIsTheSameBothWays) {
    DiscreteProjectionSpace space;
    const Wm4::Matrix4<float> vp = ctrtest::perspective(0.7f, 0.5f, 1.0f, 100.0f);
    space.setViewProjection(vp, vp.Inverse());
    space.updateRatios();
    const V3 p(-3.1f, 0.37f, 2.5f), q(40.0f, -0.9f, 130.0f);  // crosses a side and the far plane
    BakedVertex a1, b1, a2, b2;
    float wa1, wb1, wa2, wb2;
    const auto forward = space.clipEdgeWorld(p, q, a1, b1, wa1, wb1);
    const auto backward = space.clipEdgeWorld(q, p, a2, b2, wa2, wb2);
    ASSERT_LT(forward.first, forward.second);
    ASSERT_LT(backward.first, backward.second);
    // Swapping the end points must only swap the outputs, to the last bit. The ranges are left out
    // of this comparison, since t counted from the other end is 1 - t and may round differently.
    EXPECT_EQ(a1, b2);
    EXPECT_EQ(b1, a2);
    EXPECT_EQ(wa1, wb2);
    EXPECT_EQ(wb1, wa2);
    // Both ends must really be cut, or the equalities above would say nothing about computed clip
    // points.
    EXPECT_GT(forward.first, 0.0f);
    EXPECT_LT(forward.second, 1.0f);
}

TEST(ProjectionSpace, TriangleClipping) {
    const DiscreteProjectionSpace space;
    // Each of the six planes can add at most one vertex to a convex polygon: 3 + 6 = 9.
    V4 first[9], second[9];
    auto clip = [&](const V4& v0, const V4& v1, const V4& v2, uint32_t& count, uint32_t& codes,
                    bool& swapped) {
        V4* polygon = first;
        V4* scratch = second;
        polygon[0] = v0;
        polygon[1] = v1;
        polygon[2] = v2;
        // clipTriangle may exchange the two pointers, so the result has to be read through
        // polygon, not first. The next call overwrites both buffers.
        const bool kept = space.clipTriangle(polygon, scratch, count, codes);
        swapped = polygon != first;
        return kept ? polygon : nullptr;
    };
    uint32_t count = 77, codes = 77;
    bool swapped = true;
    ASSERT_NE(clip(V4(0, 0, 0, 1), V4(1, 0, 0, 1), V4(0, 1, 0, 1), count, codes, swapped), nullptr);
    EXPECT_EQ(count, 3u);
    // Two bits per vertex name the source edge that arrives there: 1 for 2->0, 2 for 0->1, 3 for
    // 1->2, so 1 + (2 << 2) + (3 << 4) = 0x39.
    EXPECT_EQ(codes, 0x39u);
    EXPECT_FALSE(swapped);

    count = codes = 77;
    EXPECT_EQ(clip(V4(0, 0, 1.5f, 1), V4(1, 0, 2, 1), V4(0, 1, 1.1f, 1), count, codes, swapped), nullptr);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(codes, 77u);

    // Vertex 1 beyond x = 1: it leaves through source edge 0->1 (code 2) and enters on 1->2.
    const V4* polygon = clip(V4(0, 0, 0, 1), V4(2, 0, 0, 1), V4(0, 0.5f, 0, 1), count, codes, swapped);
    ASSERT_NE(polygon, nullptr);
    EXPECT_TRUE(swapped);
    ASSERT_EQ(count, 4u);
    // Code 0 at vertex 2 marks the new edge along x = 1, which belongs to no source edge.
    EXPECT_EQ(codes, 1u | 2u << 2 | 0u << 4 | 3u << 6);
    EXPECT_EQ(polygon[1], V4(1, 0, 0, 1));
    EXPECT_EQ(polygon[2], V4(1, 0.25f, 0, 1));
    EXPECT_EQ(polygon[3], V4(0, 0.5f, 0, 1));

    // Two triangles sharing the cut edge, walked the other way, get the same clip point on it.
    const V4* other = clip(V4(0, 0.5f, 0, 1), V4(2, 0, 0, 1), V4(2, 1, 0, 1), count, codes, swapped);
    ASSERT_NE(other, nullptr);
    bool found = false;
    // The point's place in the polygon depends on the starting vertex, so it is searched for, but
    // with exact equality.
    for (uint32_t i = 0; i < count; ++i) {
        found = found || other[i] == V4(1, 0.25f, 0, 1);
    }
    EXPECT_TRUE(found);
}

TEST(ProjectionSpace, QuantizeAndUnproject) {
    const DiscreteProjectionSpace space;
    expectGrid(space.quantizeClamped(V4(5, -5, 0, 1)), 1048575, 0, 262143);
    // NaN must be caught before the conversion to an integer, which would be undefined; it ends in
    // cell 0.
    expectGrid(space.quantizeClamped(V4(std::numeric_limits<float>::quiet_NaN(), 0, 0, 1)), 0, 524287,
               262143);
    const V3 corner = space.unproject(BakedVertex{0, 1048575, 524287});
    EXPECT_EQ(corner[0], -1.0f);
    EXPECT_FLOAT_EQ(corner[1], 1.0f);
    EXPECT_FLOAT_EQ(corner[2], 1.0f);
}

}  // namespace
