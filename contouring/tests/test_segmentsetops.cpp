/*
 * Checks three operations on LineSegmentSet: fusing sets in world coordinates, removing segments
 * that another set also has, and baking the visible pieces of segments into a plain set. A segment
 * is a pair of indices, and its occluded intervals and clip record are found by segment number, so
 * these arrays must stay in step with the index buffer. They may also be shorter or longer than
 * the segment count, and the tests fix what happens then. Fusing and baking return a set the
 * caller owns, or null when nothing is left, while removal changes its target in place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "LineSegmentSet.h"
#include "TestGeometry.h"

namespace {

using ctr::LineSegmentSet;
using ctr::RationalInterval;
using ctr::SegmentClipRecord;
using ctrtest::P3;
using V3 = Wm4::Vector3<float>;

std::unique_ptr<LineSegmentSet> makeSet(const std::vector<P3>& positions,
                                        const std::vector<uint32_t>& indices) {
    std::unique_ptr<LineSegmentSet> set(new LineSegmentSet());
    set->VBuffer = ctrtest::makeVertices(positions);
    set->IBuffer = ctrtest::makeIndices(indices);
    return set;
}

// Resolves the indices to positions, so that tests can compare the drawn lines without depending
// on how vertices are numbered.
std::vector<V3> positionsOf(const LineSegmentSet& set) {
    std::vector<V3> positions;
    for (uint32_t index : ctrtest::indicesOf(*set.getIBuffer())) {
        positions.push_back(set.getVBuffer()->Position3(int(index)));
    }
    return positions;
}

TEST(FuseLineSegmentSets, WorldCoordinatesAndCarriedData) {
    auto first = makeSet({{0, 0, 0}, {1, 0, 0}}, {0, 1});
    kx::kxGenericTransformation<float> shift;
    shift.SetTranslate(V3(10, 0, 0));
    auto second = makeSet({{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 1, 1, 2, 0});  // odd index ignored
    second->setWorldTransformation(shift);
    second->occludedIntervals = {{{1, 4, 1, 2}}};  // one list for two segments
    // The second set has two segments, so the third record belongs to none and must not reach the
    // result.
    second->clipRecords = {{0.25f, 1, 1, 1}, {0, 0.5f, 2, 3}, {9, 9, 9, 9}};
    auto noIndices = makeSet({{5, 5, 5}}, {});
    noIndices->IBuffer.reset();
    // Index 3 with a single vertex disqualifies the whole set: its vertex is missing from the
    // result too, which has 2 + 3 = 5.
    auto badIndex = makeSet({{7, 7, 7}}, {0, 3});

    std::unique_ptr<LineSegmentSet> fused(LineSegmentSet::FuseLineSegmentSets(
        {first.get(), nullptr, noIndices.get(), badIndex.get(), second.get()}));
    ASSERT_NE(fused, nullptr);
    // The second set's indices move up by the 2 vertices before them: 0, 1, 1, 2 become 2, 3, 3,
    // 4.
    EXPECT_EQ(ctrtest::indicesOf(*fused->getIBuffer()), (std::vector<uint32_t>{0, 1, 2, 3, 3, 4}));
    ASSERT_EQ(fused->getVBuffer()->GetVertexQuantity(), 5);
    EXPECT_EQ(fused->getVBuffer()->Position3(2), V3(10, 0, 0));
    EXPECT_EQ(fused->getVBuffer()->Position3(4), V3(10, 0, 1));
    // One list per fused segment: the first set brought none and the second only one for its two
    // segments, so the gaps are filled with empty lists.
    ASSERT_EQ(fused->occludedIntervals.size(), 3u);
    EXPECT_TRUE(fused->occludedIntervals[0].empty());
    ASSERT_EQ(fused->occludedIntervals[1].size(), 1u);
    EXPECT_EQ(fused->occludedIntervals[1][0].startDenominator, 4);
    EXPECT_TRUE(fused->occludedIntervals[2].empty());
    ASSERT_EQ(fused->clipRecords.size(), 3u);
    // A set without clip records gets ones that stand for the whole segment, from 0 to 1 with w =
    // 1.
    EXPECT_EQ(fused->clipRecords[0].tEnd, 1.0f);
    EXPECT_EQ(fused->clipRecords[0].wStart, 1.0f);
    EXPECT_EQ(fused->clipRecords[1].tStart, 0.25f);
    EXPECT_EQ(fused->clipRecords[2].wEnd, 3.0f);
    // The shift is already in the vertices; keeping it as a transformation as well would apply it
    // twice.
    EXPECT_TRUE(fused->getWorldTransformation().IsIdentity());

    EXPECT_EQ(LineSegmentSet::FuseLineSegmentSets({}), nullptr);
    EXPECT_EQ(LineSegmentSet::FuseLineSegmentSets({nullptr, noIndices.get()}), nullptr);
}

TEST(RemoveCommonSegments, SameEndPointsEitherWay) {
    auto target = makeSet({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}},
                          {0, 1, 1, 2, 2, 3, 3, 4});  // vertex 4 repeats vertex 0's position
    target->occludedIntervals = {{{0, 1, 1, 2}}, {}, {{1, 2, 1, 1}}, {}};
    target->clipRecords = {{0, 1, 1, 1}, {0.5f, 1, 1, 1}, {0, 0.75f, 1, 1}, {0.1f, 0.9f, 1, 1}};
    // Positions are matched without tolerance, so the smallest float above 1 is enough to keep
    // target segment 0.
    const float nextAfterOne = std::nextafter(1.0f, 2.0f);
    // (1,1)-(1,0) reversed and (0,1)-(0,0) through another vertex are common; (0,0)-(1+ulp,0) is not.
    auto other =
        makeSet({{1, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {nextAfterOne, 0, 0}}, {0, 1, 3, 2, 2, 4});
    LineSegmentSet::RemoveCommonSegments(target.get(), other.get());
    // Segments 0 and 2 stay. The interval list and clip record of segment 2 must move down to slot
    // 1 with it, which the values 1 and 0.75 below confirm.
    EXPECT_EQ(ctrtest::indicesOf(*target->getIBuffer()), (std::vector<uint32_t>{0, 1, 2, 3}));
    ASSERT_EQ(target->occludedIntervals.size(), 2u);
    EXPECT_EQ(target->occludedIntervals[0].size(), 1u);
    EXPECT_EQ(target->occludedIntervals[1].size(), 1u);
    EXPECT_EQ(target->occludedIntervals[1][0].startNumerator, 1);
    ASSERT_EQ(target->clipRecords.size(), 2u);
    EXPECT_EQ(target->clipRecords[1].tEnd, 0.75f);

    // With an empty other set everything stays; removing everything leaves no index buffer.
    auto empty = makeSet({{0, 0, 0}}, {});
    LineSegmentSet::RemoveCommonSegments(target.get(), empty.get());
    EXPECT_EQ(target->getIBuffer()->GetIndexQuantity(), 4);
    // The same set serves as both arguments, so its segments must be gathered before the target is
    // rewritten.
    LineSegmentSet::RemoveCommonSegments(target.get(), target.get());
    EXPECT_EQ(target->getIBuffer(), nullptr);
    EXPECT_TRUE(target->occludedIntervals.empty());
    EXPECT_TRUE(target->clipRecords.empty());
    LineSegmentSet::RemoveCommonSegments(nullptr, other.get());
}

TEST(RemoveCommonSegments, ShortArraysGrowAndNaNNeverMatches) {
    const float nan = std::nanf("");
    auto target = makeSet({{0, 0, 0}, {1, 0, 0}, {nan, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {0, 1, 2, 3, 3, 4});
    target->clipRecords = {{0.5f, 1, 1, 1}};
    // The first segment repeats target segment 1 bit for bit, but NaN is not equal to itself, so
    // it is not common.
    auto other = makeSet({{nan, 0, 0}, {2, 0, 0}, {5, 0, 0}, {6, 0, 0}}, {0, 1, 2, 3});
    LineSegmentSet::RemoveCommonSegments(target.get(), other.get());
    EXPECT_EQ(ctrtest::indicesOf(*target->getIBuffer()), (std::vector<uint32_t>{0, 1, 2, 3, 3, 4}));
    // Nothing is removed, yet both arrays are brought to one entry per segment. The filler differs
    // from fusing, which uses whole-segment records.
    ASSERT_EQ(target->clipRecords.size(), 3u);
    EXPECT_EQ(target->clipRecords[0].tStart, 0.5f);
    EXPECT_EQ(target->clipRecords[2].tEnd, 0.0f);  // grown with all-zero records
    EXPECT_EQ(target->occludedIntervals.size(), 3u);
}

TEST(BakeVisibleSegments, PiecesBetweenHiddenIntervals) {
    auto set = makeSet({{0, 0, 0}, {4, 0, 0}, {0, 1, 0}, {4, 1, 0}, {9, 9, 9}}, {0, 1, 2, 3});
    set->setColor(Wm4::ColorRGB(0.5f, 0.25f, 1.0f));
    set->setWidth(3.0f);
    // Segment 0: hidden from 1/4 to 1/2; segment 1: beyond the only list, whole.
    set->occludedIntervals = {{{1, 4, 1, 2}}};
    std::unique_ptr<LineSegmentSet> baked(LineSegmentSet::BakeVisibleSegments(set.get()));
    ASSERT_NE(baked, nullptr);
    EXPECT_EQ(positionsOf(*baked), (std::vector<V3>{V3(0, 0, 0), V3(1, 0, 0), V3(2, 0, 0), V3(4, 0, 0),
                                                    V3(0, 1, 0), V3(4, 1, 0)}));
    // Reused end points come first in source order (vertex 4 is dropped), new ones follow.
    EXPECT_EQ(baked->getVBuffer()->GetVertexQuantity(), 6);
    // The four used source vertices keep 0 to 3 and the cut points become 4 and 5, so the pairs
    // are 0-4 and 5-1 for the first segment and 2-3 for the second.
    EXPECT_EQ(ctrtest::indicesOf(*baked->getIBuffer()), (std::vector<uint32_t>{0, 4, 5, 1, 2, 3}));
    EXPECT_EQ(baked->getWidth(), 3.0f);
    EXPECT_EQ(baked->getColor(), Wm4::ColorRGB(0.5f, 0.25f, 1.0f));
    EXPECT_TRUE(baked->occludedIntervals.empty());
}

TEST(BakeVisibleSegments, ClipRecordsAndPerspective) {
    const struct {
        const char* name;
        // Given as tStart, tEnd, wStart, wEnd. The t values bound the clipped part of the source
        // segment; unequal w values make a fraction on screen differ from the one along the
        // segment.
        SegmentClipRecord clip;
        // Fractions of the clipped segment, not of the source one, and they need not be reduced:
        // 2/4 counts as 1/2.
        std::vector<RationalInterval> hidden;
        std::vector<V3> expected;
    } cases[] = {
        // t = 1 · 0.5 / ((1 - 3) · 0.5 + 3) = 0.25 of the clipped segment
        {"perspective", {0, 1, 1, 3}, {{1, 2, 1, 1}}, {V3(0, 0, 0), V3(1, 0, 0)}},
        {"clipped start", {0.2f, 1, 5, 5}, {}, {V3(0.8f, 0, 0), V3(4, 0, 0)}},
        {"hidden from 0", {0, 1, 1, 1}, {{0, 1, 3, 4}}, {V3(3, 0, 0), V3(4, 0, 0)}},
        {"hidden to 1", {0, 1, 1, 1}, {{1, 4, 1, 1}}, {V3(0, 0, 0), V3(1, 0, 0)}},
        {"two intervals",
         {0, 1, 1, 1},
         {{1, 4, 2, 4}, {3, 4, 4, 4}},
         {V3(0, 0, 0), V3(1, 0, 0), V3(2, 0, 0), V3(3, 0, 0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = makeSet({{0, 0, 0}, {4, 0, 0}}, {0, 1});
        set->occludedIntervals = {c.hidden};
        set->clipRecords = {c.clip};
        std::unique_ptr<LineSegmentSet> baked(LineSegmentSet::BakeVisibleSegments(set.get()));
        ASSERT_NE(baked, nullptr);
        const std::vector<V3> positions = positionsOf(*baked);
        // The sizes must agree before the loop indexes both lists. An interval touching 0 or 1
        // must leave no piece of zero length, which would show here as two extra points.
        ASSERT_EQ(positions.size(), c.expected.size());
        for (size_t k = 0; k < positions.size(); ++k) {
            for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(positions[k][a], c.expected[k][a]) << k;
        }
    }
}

// A segment with an index beyond the vertices gives no piece, and its valid end is not kept.
TEST(BakeVisibleSegments, BadIndexDrawsNothingOfItsSegment) {
    const struct {
        const char* name;
        std::vector<uint32_t> indices;
        std::vector<V3> expected;  // end points of the pieces; none: no set
    } cases[] = {
        {"among good segments",
         {0, 1, 4, 9, 2, 3},
         {V3(0, 0, 0), V3(1, 0, 0), V3(2, 0, 0), V3(4, 0, 0), V3(0, 1, 0), V3(4, 1, 0)}},
        {"first end bad", {9, 4}, {}},
        {"only segment", {4, 5}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = makeSet({{0, 0, 0}, {4, 0, 0}, {0, 1, 0}, {4, 1, 0}, {9, 9, 9}}, c.indices);
        // Lists go by source segment number even when a segment is skipped. If the bad segment 1
        // did not use up its list, segment 2 would inherit it and lose its second half.
        set->occludedIntervals = {{{1, 4, 1, 2}}, {{1, 2, 1, 1}}, {}};
        std::unique_ptr<LineSegmentSet> baked(LineSegmentSet::BakeVisibleSegments(set.get()));
        if (c.expected.empty()) {
            EXPECT_EQ(baked, nullptr);
            continue;
        }
        ASSERT_NE(baked, nullptr);
        EXPECT_EQ(positionsOf(*baked), c.expected);
        // Four source end points and the two cut points at x = 1 and x = 2.
        EXPECT_EQ(baked->getVBuffer()->GetVertexQuantity(), 6);  // vertex 4 of the bad segment dropped
    }
}

TEST(BakeVisibleSegments, NothingVisibleAndSharedBuffers) {
    auto set = makeSet({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 1, 1, 2});
    // 0/5 to 5/5 covers the same range as 0/1 to 1/1, so both segments are wholly hidden and there
    // is no set to return.
    set->occludedIntervals = {{{0, 1, 1, 1}}, {{0, 5, 5, 5}}};
    EXPECT_EQ(LineSegmentSet::BakeVisibleSegments(set.get()), nullptr);
    set->occludedIntervals.clear();
    std::unique_ptr<LineSegmentSet> shared(LineSegmentSet::BakeVisibleSegments(set.get()));
    ASSERT_NE(shared, nullptr);
    // With nothing to cut, the result refers to the source's own buffers, so a later change to
    // their contents shows in both sets.
    EXPECT_EQ(shared->getVBuffer(), set->getVBuffer());
    EXPECT_EQ(shared->getIBuffer(), set->getIBuffer());
    EXPECT_EQ(LineSegmentSet::BakeVisibleSegments(nullptr), nullptr);
}

}  // namespace
