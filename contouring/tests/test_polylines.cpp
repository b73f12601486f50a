/*
 * Runs the polyline builder on small hand-made segment lists and compares its output index by
 * index. A helper wraps points and segments into buffers, calls the builder and unpacks what it
 * returns, while two generators supply circle points and simple chains. The cases go from single
 * segments over loops, junctions, lines and arcs to duplicates, per-segment flags and refused
 * input. Two further parts check the reversal of linked features and the compaction of vertex
 * buffers. Index ranges count indices, so a feature of n segments spans 2n of them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "FittingSystem.h"
#include "LineSegmentSet.h"
#include "TestGeometry.h"

namespace {

using ctr::LineSegmentSet;
using Feature = LineSegmentSet::ArcFeature;
using ctrtest::P3;

// Gathers what one builder call returns. The index list stays empty when the builder hands back no
// buffer, so it has meaning only together with ok.
struct Result {
    bool ok = false;
    std::vector<uint32_t> indices;
    std::vector<Feature> features;
    std::vector<bool> marks;
};

// The flags go in by pointer because the builder rewrites them in place, and callers check their
// own vector afterwards. A null mask means that no marks are given, which differs from a mask of
// false entries.
Result build(const std::vector<P3>& points, const std::vector<uint32_t>& segments,
             const std::vector<bool>* mask, std::vector<unsigned char>* flags = nullptr) {
    kx::kxPointer<kx::kxVertexBuffer> vb(ctrtest::makeVertices(points));
    kx::kxPointer<kx::kxIndexBuffer> ib(ctrtest::makeIndices(segments));
    kx::kxPointer<kx::kxIndexBuffer> out;
    Result r;
    r.ok = LineSegmentSet::BuildPolylinesImpl(*vb, *ib, mask, flags, out, r.features, r.marks);
    if (out) r.indices = ctrtest::indicesOf(*out);
    return r;
}

// Puts the points on a circle of radius 2 around (3, 1) in the plane z = 0.5. The angle covered is
// one step less than the count suggests: 10 points at 10 degrees span 90, not 100.
std::vector<P3> arcPoints(int count, float stepDegrees) {
    std::vector<P3> points;
    for (int i = 0; i < count; ++i) {
        const double a = stepDegrees * i * 3.14159265358979323846 / 180.0;
        points.push_back(P3{float(3.0 + 2.0 * std::cos(a)), float(1.0 + 2.0 * std::sin(a)), 0.5f});
    }
    return points;
}

std::vector<uint32_t> chain(uint32_t count) {
    std::vector<uint32_t> s;
    // Comparing i + 1 with the count, rather than i with count - 1, keeps an unsigned count of 0
    // from wrapping round. A count of 3 gives 0, 1, 1, 2.
    for (uint32_t i = 0; i + 1 < count; ++i) {
        s.push_back(i);
        s.push_back(i + 1);
    }
    return s;
}

TEST(Polylines, NothingToChainFails) {
    EXPECT_FALSE(build({{0, 0, 0}}, {}, nullptr).ok);
    // Both segments join a vertex to itself. They are dropped, which leaves nothing to chain, as
    // with the empty list.
    EXPECT_FALSE(build({{0, 0, 0}, {1, 0, 0}}, {0, 0, 1, 1}, nullptr).ok);
}

TEST(Polylines, OneSegmentIsOnePlainFeature) {
    Result r = build({{0, 0, 0}, {1, 0, 0}}, {1, 0}, nullptr);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.features.size(), 1u);
    EXPECT_EQ(r.features[0].indexBegin, 0u);
    EXPECT_EQ(r.features[0].indexEnd, 2u);
    EXPECT_EQ(r.features[0].kindBits, 0u);
    // The segment went in as 1, 0 and comes out as 0, 1, so callers can't rely on its direction
    // being kept.
    EXPECT_EQ(r.indices, (std::vector<uint32_t>{0, 1}));
}

TEST(Polylines, OpenChainStartsAtTheEndOfTheBackwardWalk) {
    // Chain 2-0-1-3 given out of order; vertex 0 is touched first.
    Result r = build({{0, 0, 0}, {1, 0.5f, 0}, {-1, 0.7f, 0}, {2, 0.1f, 0}}, {0, 1, 2, 0, 1, 3}, nullptr);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.indices, (std::vector<uint32_t>{2, 0, 0, 1, 1, 3}));
}

TEST(Polylines, ClosedLoopStartsAndEndsAtOneVertex) {
    Result r = build({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 1, 2, 2, 3, 3, 0}, nullptr);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.indices.size(), 8u);
    // Only the closing is checked, not which of the four vertices the loop starts at.
    EXPECT_EQ(r.indices.front(), r.indices.back());
}

// Three segments meet at vertex 0, so no polyline may run through it. The input marks are all
// true, yet each lone segment becomes a plain feature and its mark comes out false.
TEST(Polylines, TJunctionGivesThreeOneSegmentPolylines) {
    std::vector<bool> mask = {true, true, true};
    Result r = build({{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}}, {0, 1, 0, 2, 0, 3}, &mask);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.indices.size(), 6u);
    ASSERT_EQ(r.features.size(), 3u);
    for (const Feature& f : r.features) {
        EXPECT_EQ(f.indexEnd - f.indexBegin, 2u);
        EXPECT_EQ(f.kindBits, 0u);
    }
    EXPECT_EQ(r.marks, std::vector<bool>(3, false));
}

TEST(Polylines, MarkedCollinearPairIsOneLine) {
    std::vector<bool> mask = {true, true};
    Result r = build({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 1, 1, 2}, &mask);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.features.size(), 1u);
    // The marks survive here because the pair was recognised as a line; in the junction test the
    // plain features lose theirs.
    EXPECT_EQ(r.features[0].kindBits, Feature::kLine);
    EXPECT_EQ(r.features[0].indexEnd - r.features[0].indexBegin, 4u);
    EXPECT_EQ(r.marks, (std::vector<bool>{true, true}));
}

TEST(Polylines, ArcSamplesAtTenDegrees) {
    {  // four segments: 40 degrees, one arc
        // The limit of pi/8 is 22.5 degrees, so these 40 degrees pass and the 20 of the next block
        // don't. Four segments make eight indices, hence the range end of 8.
        Result r = build(arcPoints(5, 10.0f), chain(5), nullptr);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.features.size(), 1u);
        EXPECT_EQ(r.features[0].kindBits, Feature::kArc);
        EXPECT_EQ(r.features[0].indexEnd, 8u);
    }
    {  // two segments: 20 degrees, below pi/8
        Result r = build(arcPoints(3, 10.0f), chain(3), nullptr);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.features.size(), 1u);
        EXPECT_EQ(r.features[0].kindBits, 0u);
    }
}

TEST(Polylines, QuarterCircleChainIsOneArcOfItsRadius) {
    std::vector<P3> points = arcPoints(10, 10.0f);
    Result r = build(points, chain(10), nullptr);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.features.size(), 1u);
    ASSERT_EQ(r.features[0].kindBits, Feature::kArc);
    // The arc's circle, fitted again from its segments.
    ctr::FittingSystem fit;
    // Steps by two because each segment holds its own pair of indices. The fit receives the
    // feature's chords in output order, which shows that the range found really selects points of
    // one circle.
    for (uint32_t i = r.features[0].indexBegin; i < r.features[0].indexEnd; i += 2) {
        const P3 a = points[r.indices[i]], b = points[r.indices[i + 1]];
        fit.addToSystem(Wm4::Vector3<float>(a.x, a.y, a.z), Wm4::Vector3<float>(b.x, b.y, b.z), false, true);
    }
    Wm4::Vector3<float> normal, centre;
    const P3 start = points[r.indices[r.features[0].indexBegin]];
    ASSERT_TRUE(
        fit.computeCircleNormalCenter(Wm4::Vector3<float>(start.x, start.y, start.z), normal, centre));
    // All points lie at z = 0.5, so the distance in x and y alone gives the radius.
    const float radius = std::hypot(start.x - centre[0], start.y - centre[1]);
    EXPECT_NEAR(radius, 2.0f, 1e-3);
}

TEST(Polylines, JoiningRestoresAnArcCutByAJunction) {
    // Eight chords at 10-degree steps; a stub at the middle vertex cuts the chain in two halves of
    // 40 degrees each, which join again into one arc polyline of 80 degrees: its two features come
    // out one after the other. The stub stays plain.
    std::vector<P3> points = arcPoints(9, 10.0f);
    // The stub's far end becomes index 9, after the nine arc points 0 to 8. It is raised to z = 3,
    // out of the circle's plane, so that it can't pass for a part of the arc.
    points.push_back(P3{points[4].x + 0.5f, points[4].y + 0.5f, 3.0f});
    std::vector<uint32_t> segments = chain(9);
    segments.push_back(4);
    segments.push_back(9);
    Result r = build(points, segments, nullptr);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.features.size(), 3u);
    EXPECT_EQ(r.features[0].kindBits, Feature::kArc);
    EXPECT_EQ(r.features[0].indexEnd, 8u);
    EXPECT_EQ(r.features[1].kindBits, Feature::kArc);
    EXPECT_EQ(r.features[1].indexEnd, 16u);
    EXPECT_EQ(r.features[2].kindBits, 0u);
    EXPECT_EQ(r.features[2].indexEnd - r.features[2].indexBegin, 2u);
    // The joined arc is one walk: consecutive segments share their vertex.
    for (uint32_t i = 2; i < 16; i += 2) EXPECT_EQ(r.indices[i], r.indices[i - 1]);
}

TEST(Polylines, MarksChangingInsideAPolylineSplitIt) {
    // The marks change at vertex 2, where the straight run from (0, 0) to (2, 0) also ends. Only
    // the first feature is pinned; how the two unmarked segments are divided is left open.
    std::vector<bool> mask = {true, true, false, false};
    std::vector<P3> points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2.5f, 1, 0}, {2.6f, 2.2f, 0}};
    Result r = build(points, chain(5), &mask);
    ASSERT_TRUE(r.ok);
    ASSERT_GE(r.features.size(), 2u);
    EXPECT_EQ(r.features[0].kindBits, Feature::kLine);
    EXPECT_EQ(r.features[0].indexEnd - r.features[0].indexBegin, 4u);
}

TEST(Polylines, EmptyMaskIsNoMask) {
    std::vector<bool> mask;
    std::vector<bool> marks;
    kx::kxPointer<kx::kxVertexBuffer> vb(ctrtest::makeVertices(arcPoints(5, 10.0f)));
    kx::kxPointer<kx::kxIndexBuffer> ib(ctrtest::makeIndices(chain(5)));
    kx::kxPointer<kx::kxIndexBuffer> out;
    std::vector<Feature> features;
    // A value put in beforehand shows whether the builder writes to the marks: without a mask it
    // must leave this single entry alone, even though the chain has four segments.
    marks.push_back(true);
    ASSERT_TRUE(LineSegmentSet::BuildPolylinesImpl(*vb, *ib, &mask, nullptr, out, features, marks));
    EXPECT_EQ(marks, std::vector<bool>{true});
    ASSERT_EQ(features.size(), 1u);
    EXPECT_EQ(features[0].kindBits, Feature::kArc);
}

TEST(Polylines, DuplicateGeometryLeavesOnePolyline) {
    // The same two-segment path entered twice over different vertex indices.
    std::vector<P3> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    Result r = build(points, {0, 1, 1, 2, 3, 4, 4, 5}, nullptr);
    ASSERT_TRUE(r.ok);
    // Four indices are one copy of the two-segment path; both copies would give eight.
    EXPECT_EQ(r.indices.size(), 4u);
    // A shorter path lying on a longer one of the same kind is removed as well.
    Result sub = build(points, {0, 1, 1, 2, 3, 4}, nullptr);
    ASSERT_TRUE(sub.ok);
    EXPECT_EQ(sub.indices.size(), 4u);
}

TEST(Polylines, DuplicateGeometryMatchesAcrossSignedZero) {
    // Equal segments but for the sign of a zero; a third segment sorts between them unless −0 equals +0.
    std::vector<P3> points = {{-0.0f, 5, 0}, {1, 5, 0}, {0.0f, 5, 0}, {1, 5, 0}, {0.0f, 1, 0}, {2, 1, 0}};
    Result r = build(points, {0, 1, 2, 3, 4, 5}, nullptr);
    ASSERT_TRUE(r.ok);
    // Were −0 ordered below +0, the first segment would sort ahead by x, then the third by its
    // smaller y, then the second, parting the equal pair. Four indices are one copy of that pair
    // plus the third segment.
    EXPECT_EQ(r.indices.size(), 4u);
}

TEST(Polylines, FlagsFollowTheirSegmentsMaskedWithThree) {
    std::vector<unsigned char> flags = {7, 2, 1};
    std::vector<P3> points = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 3, 0}};
    // Segments given in reverse chain order.
    Result r = build(points, {2, 3, 1, 2, 0, 1}, nullptr, &flags);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.indices, (std::vector<uint32_t>{0, 1, 1, 2, 2, 3}));
    // Flags are reordered with their segments and keep their two low bits. Segment 2-3 came first
    // with flag 7 and ends last with 7 & 3 = 3, while 0-1 brings its 1 to the front.
    EXPECT_EQ(flags, (std::vector<unsigned char>{1, 2, 3}));
}

TEST(Polylines, BadInputFailsWithoutTouchingOutputs) {
    std::vector<unsigned char> flags = {1, 1};
    std::vector<bool> shortMask = {true};
    EXPECT_FALSE(build({{0, 0, 0}, {1, 0, 0}}, {0, 1, 1, 2}, nullptr, &flags).ok);  // index 2 out of range
    EXPECT_EQ(flags, (std::vector<unsigned char>{1, 1}));
    // The three points make both indices valid, so the one-entry mask for two segments is the sole
    // reason to fail. The flags case below works the same way.
    EXPECT_FALSE(build({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 1, 1, 2}, &shortMask).ok);
    std::vector<unsigned char> shortFlags = {1};
    EXPECT_FALSE(build({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 1, 1, 2}, nullptr, &shortFlags).ok);
}

TEST(Polylines, ReverseIndexBufferReversesALinkedPolyline) {
    std::vector<uint32_t> indices = {0, 1, 1, 2, 2, 3};
    std::vector<bool> marks = {true, false, false};
    std::vector<unsigned char> flags = {1, 2, 3};
    Feature second{4, 6, nullptr, nullptr, 0};
    // The second feature must exist before the first can point to it, so its link back is set
    // afterwards.
    Feature first{0, 4, nullptr, &second, 0};
    second.previous = &first;
    first.reverseIndexBuffer(indices.data(), &marks, &flags);
    // Each range is reversed where it stands, 0, 1, 1, 2 becoming 2, 1, 1, 0, and the two features
    // then exchange ranges. Read from first to second, the polyline is now 3, 2, 2, 1, 1, 0, the
    // full walk backwards. Marks and flags turn round within their ranges too, one entry per
    // segment.
    EXPECT_EQ(indices, (std::vector<uint32_t>{2, 1, 1, 0, 3, 2}));
    EXPECT_EQ(first.indexBegin, 4u);
    EXPECT_EQ(first.indexEnd, 6u);
    EXPECT_EQ(second.indexBegin, 0u);
    EXPECT_EQ(second.indexEnd, 4u);
    EXPECT_EQ(marks, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(flags, (std::vector<unsigned char>{2, 1, 3}));
}

TEST(FilteredVertexBuffer, UsedPositionsOnceInPositionOrder) {
    // Vertices 1 and 3 share a position; vertex 4 is unused although at that position too.
    std::vector<P3> points = {{2, 0, 0}, {1, 5, 0}, {0, 9, 9}, {1, 5, 0}, {1, 5, 0}};
    kx::kxPointer<kx::kxVertexBuffer> vb(ctrtest::makeVertices(points));
    kx::kxPointer<kx::kxIndexBuffer> ib(ctrtest::makeIndices({0, 1, 3, 2}));
    kx::kxPointer<kx::kxVertexBuffer> out;
    std::vector<uint32_t> map;
    LineSegmentSet::CreateFilteredVertexBuffer(*vb, *ib, out, map);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->GetVertexQuantity(), 3);
    EXPECT_EQ(out->GetAttributes().GetPositionChannels(), 3);
    EXPECT_EQ(out->GetAttributes().GetNormalChannels(), 0);
    // Sorted by position, vertex 2 comes first, the shared position second and vertex 0 last. The
    // unused vertex 4 maps to 0, which looks like a real target, so the map has meaning only for
    // vertices that the indices use.
    EXPECT_EQ(map, (std::vector<uint32_t>{2, 1, 0, 1, 0}));
    EXPECT_EQ(out->Position3(0)[0], 0.0f);
    EXPECT_EQ(out->Position3(1)[1], 5.0f);
    EXPECT_EQ(out->Position3(2)[0], 2.0f);

    LineSegmentSet::CreateFilteredVertexBufferPatched(*vb, *ib, out);
    // The patched variant writes the new numbers into the caller's index buffer: 0, 1, 3, 2 turns
    // into 2, 1, 1, 0 through the map above.
    EXPECT_EQ(ctrtest::indicesOf(*ib), (std::vector<uint32_t>{2, 1, 1, 0}));
}

TEST(FilteredVertexBuffer, NoUsedVertexGivesAnEmptyBufferAndBadIndexNone) {
    kx::kxPointer<kx::kxVertexBuffer> vb(ctrtest::makeVertices({{0, 0, 0}}));
    kx::kxPointer<kx::kxIndexBuffer> empty(ctrtest::makeIndices({}));
    kx::kxPointer<kx::kxVertexBuffer> out;
    std::vector<uint32_t> map;
    LineSegmentSet::CreateFilteredVertexBuffer(*vb, *empty, out, map);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetVertexQuantity(), 0);
    kx::kxPointer<kx::kxIndexBuffer> bad(ctrtest::makeIndices({0, 1}));
    LineSegmentSet::CreateFilteredVertexBufferPatched(*vb, *bad, out);
    // The pointer still held the empty buffer from the call before, so null here proves that a
    // failure clears it. The indices keep their old values, as they are not patched in part.
    EXPECT_FALSE(out);
    EXPECT_EQ(ctrtest::indicesOf(*bad), (std::vector<uint32_t>{0, 1}));
}

}  // namespace
