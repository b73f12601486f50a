/*
 * Runs the features generator over small scenes whose answers can be worked out by hand, and
 * checks which crease, silhouette and intersection segments come out and which parts of them are
 * hidden. The generator tests set the projection space first, then the cluster, and then ask for
 * the features or the occlusion of cluster 0. A line set keeps its segments as index pairs into a
 * vertex buffer, with occludedIntervals and clipRecords running parallel to them, one entry per
 * segment. A hidden part is a pair of fractions along the segment, 0 at its first end and 1 at its
 * second.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "GeometricFeaturesGenerator.h"
#include "HiddenLineScenes.h"
#include "kxContouringLibVersion.h"

namespace {

using ctr::GeometricFeatures;
using ctr::GeometricFeaturesGenerator;
using ctr::LineSegmentSet;
using ctr::RationalInterval;
using ctrtest::CubeBeforePlane;
using V3 = Wm4::Vector3<float>;

// Converts before dividing, since an integer division would turn 3/8 into 0 instead of 0.375.
double value(int64_t numerator, int64_t denominator) { return double(numerator) / double(denominator); }

// Segment k of a world-coordinate set as its two end points.
std::pair<V3, V3> segment(const LineSegmentSet& set, size_t k) {
    // Segment k sits at indices 2k and 2k + 1. Nothing is range-checked here, so k must be below
    // segmentCount.
    const uint32_t* indices = set.getIBuffer()->GetData();
    return {set.getVBuffer()->Position3(int(indices[2 * k])),
            set.getVBuffer()->Position3(int(indices[2 * k + 1]))};
}

// A null set or one without an index buffer counts as 0 segments, so a feature the generator left
// unset can be passed without a check first.
size_t segmentCount(const LineSegmentSet* set) {
    return set != nullptr && set->getIBuffer() != nullptr ? size_t(set->getIBuffer()->GetIndexQuantity()) / 2
                                                          : 0;
}

// The segment from (-4, 0, 5) to (4, 0, 5) on the plane: hidden behind the cube for x in [-1, 1].
size_t planeLine(const LineSegmentSet& set) {
    // The coordinates are compared exactly, so this finds the line only while its end points keep
    // the values 5 and 0 unrounded.
    for (size_t k = 0; k < segmentCount(&set); ++k) {
        const auto ends = segment(set, k);
        if (ends.first[2] == 5.0f && ends.second[2] == 5.0f && ends.first[1] == 0.0f &&
            ends.second[1] == 0.0f) {
            return k;
        }
    }
    // No match gives the largest size_t, which the caller's check against the segment count turns
    // into a test failure before it is used as an index.
    return size_t(-1);
}

TEST(GeometricFeatures, CubeBeforePlaneHidesWhatLiesBehind) {
    CubeBeforePlane scene;
    GeometricFeaturesGenerator generator;
    generator.setProjectionSpace(scene.space);
    // The second argument lists meshes that only hide. With null, the cube and the plane both draw
    // and both hide.
    ASSERT_TRUE(generator.setSingleExportCluster({scene.cube.get(), scene.plane.get()}, nullptr));
    GeometricFeatures features;
    // The last argument takes edges that are silhouettes out of the creases; with false they stay
    // in both sets.
    generator.computeGeometricFeatures(features, 0, true);
    ASSERT_TRUE(features.creaseEdges);
    ASSERT_TRUE(features.silhouetteEdges);
    // The cube ends at z = 2 and the plane lies at z = 5, so they never touch, and a feature
    // without segments is a null pointer, not an empty set.
    EXPECT_FALSE(features.intersectionEdges);

    // Creases: the cube's four edges along the view (each twice, split vertices) and the plane's
    // outline segment; the cube's front and back edges are left to the silhouettes.
    const LineSegmentSet& creases = *features.creaseEdges;
    ASSERT_EQ(segmentCount(&creases), 9u);
    ASSERT_EQ(creases.occludedIntervals.size(), 9u);
    ASSERT_EQ(creases.clipRecords.size(), 9u);
    const size_t line = planeLine(creases);
    ASSERT_LT(line, 9u);
    for (size_t k = 0; k < 9; ++k) {
        const std::vector<RationalInterval>& hidden = creases.occludedIntervals[k];
        ASSERT_EQ(hidden.size(), 1u) << k;
        if (k == line) {
            // The line runs from x = -4 to x = 4, so t = (x + 4) / 8: the cube's sides at x = -1
            // and x = 1 give 3/8 and 5/8. The view is parallel, so the hidden stretch is as wide
            // as the cube itself.
            EXPECT_NEAR(value(hidden[0].startNumerator, hidden[0].startDenominator), 0.375, 1e-5);
            EXPECT_NEAR(value(hidden[0].endNumerator, hidden[0].endDenominator), 0.625, 1e-5);
            // Clipping keeps the whole line, since it lies inside the view; hiding is recorded in
            // the intervals and does not shorten this range.
            EXPECT_EQ(creases.clipRecords[k].tStart, 0.0f);
            EXPECT_EQ(creases.clipRecords[k].tEnd, 1.0f);
        } else {  // seen end-on
            EXPECT_EQ(value(hidden[0].startNumerator, hidden[0].startDenominator), 0.0);
            EXPECT_EQ(value(hidden[0].endNumerator, hidden[0].endDenominator), 1.0);
        }
    }

    // Silhouettes: the cube's front square (visible), its back square (hidden by the front face)
    // and the plane's border (visible).
    const LineSegmentSet& outlines = *features.silhouetteEdges;
    ASSERT_EQ(segmentCount(&outlines), 12u);
    int visible = 0, hidden = 0;
    for (size_t k = 0; k < 12; ++k) {
        const auto ends = segment(outlines, k);
        const std::vector<RationalInterval>& intervals = outlines.occludedIntervals[k];
        // Depth alone tells the groups apart: z = 2 is the cube's back square, and what is left is
        // its front square or the plane's border.
        if (ends.first[2] == 2.0f) {
            ASSERT_EQ(intervals.size(), 1u);
            EXPECT_EQ(intervals[0].startNumerator, 0);
            // Numerator equal to denominator means the interval ends at exactly 1, whatever
            // denominator was chosen.
            EXPECT_EQ(intervals[0].endNumerator, intervals[0].endDenominator);
            ++hidden;
        } else {
            EXPECT_TRUE(intervals.empty()) << k;
            ++visible;
        }
    }
    // Four front edges and four border edges are visible; the four back edges are hidden.
    EXPECT_EQ(visible, 8);
    EXPECT_EQ(hidden, 4);

    // Occlusion computed again gives the same lists.
    const std::vector<std::vector<RationalInterval>> before = creases.occludedIntervals;
    generator.computeOcclusion(*features.creaseEdges, 0);
    ASSERT_EQ(features.creaseEdges->occludedIntervals.size(), before.size());
    for (size_t k = 0; k < before.size(); ++k) {
        ASSERT_EQ(features.creaseEdges->occludedIntervals[k].size(), before[k].size());
        for (size_t j = 0; j < before[k].size(); ++j) {
            EXPECT_EQ(features.creaseEdges->occludedIntervals[k][j].startNumerator,
                      before[k][j].startNumerator);
            EXPECT_EQ(features.creaseEdges->occludedIntervals[k][j].endDenominator,
                      before[k][j].endDenominator);
        }
    }
}

TEST(GeometricFeatures, WithoutRemovalEdgesStayInBothSets) {
    CubeBeforePlane scene;
    GeometricFeaturesGenerator generator;
    generator.setProjectionSpace(scene.space);
    ASSERT_TRUE(generator.setSingleExportCluster({scene.cube.get()}, nullptr));
    GeometricFeatures features;
    generator.computeGeometricFeatures(features, 0, false);
    // A cube has 12 edges, each present twice because its faces have vertices of their own, which
    // gives 24. With removal on, the four edges along the view are what remains of them, 8
    // segments.
    EXPECT_EQ(segmentCount(features.creaseEdges), 24u);
    // The front and the back square, four edges each. They are among the 24 creases as well.
    EXPECT_EQ(segmentCount(features.silhouetteEdges), 8u);

    // Every crease edge of a lone square is on its border: nothing is left to the creases.
    GeometricFeaturesGenerator flat;
    flat.setProjectionSpace(scene.space);
    // One normal for the four corners, so the diagonal 0-2 shared by the two triangles is no
    // crease and the border is all there is.
    const std::vector<ctrtest::P3> normals(4, ctrtest::P3{0, 0, -1});
    kx::kxPointer<kx::kxTriMesh> square(
        new kx::kxTriMesh(ctrtest::makeVertices({{-1, -1, 3}, {1, -1, 3}, {1, 1, 3}, {-1, 1, 3}}, &normals),
                          ctrtest::makeIndices({0, 1, 2, 0, 2, 3})));
    ASSERT_TRUE(flat.setSingleExportCluster({square.get()}, nullptr));
    GeometricFeatures squareFeatures;
    flat.computeGeometricFeatures(squareFeatures, 0, true);
    EXPECT_FALSE(squareFeatures.creaseEdges);
    EXPECT_TRUE(squareFeatures.silhouetteEdges);
}

// An occluder hides the plane's line but draws nothing of its own.
TEST(GeometricFeatures, OccludersOnlyHide) {
    CubeBeforePlane scene;
    GeometricFeaturesGenerator generator;
    generator.setProjectionSpace(scene.space);
    // The cube is given as an occluder and left out of the first list. Its eight crease segments
    // and eight silhouette segments must therefore be missing below, while the plane's line is
    // still cut at 0.375.
    const std::vector<const kx::kxTriMesh*> occluders = {scene.cube.get()};
    ASSERT_TRUE(generator.setSingleExportCluster({scene.plane.get()}, &occluders));
    GeometricFeatures features;
    generator.computeGeometricFeatures(features, 0, true);
    ASSERT_EQ(segmentCount(features.creaseEdges), 1u);
    ASSERT_EQ(features.creaseEdges->occludedIntervals[0].size(), 1u);
    EXPECT_NEAR(value(features.creaseEdges->occludedIntervals[0][0].startNumerator,
                      features.creaseEdges->occludedIntervals[0][0].startDenominator),
                0.375, 1e-5);
    EXPECT_EQ(segmentCount(features.silhouetteEdges), 4u);  // the plane's border only
}

// Thousands of segments on the plane, level and slanted, behind the cube's square [-1, 1]^2: each
// one's hidden part is where its line crosses that square, worked out here in closed form.
TEST(GeometricFeatures, ManySegmentsHiddenWhereTheyPassBehindTheCube) {
    CubeBeforePlane scene;
    GeometricFeaturesGenerator generator;
    generator.setProjectionSpace(scene.space);
    ASSERT_TRUE(generator.setSingleExportCluster({scene.cube.get(), scene.plane.get()}, nullptr));
    std::vector<ctrtest::P3> ends;
    std::vector<uint32_t> pairs;
    std::vector<std::pair<double, double>> expected;  // hidden parameters, empty when first > second
    const int rows = 1500;
    for (int k = 0; k < rows; ++k) {
        // Row centres spread evenly between -3.9 and 3.9, about 0.0052 apart, so lines pass above,
        // below and behind the square.
        const double y0 = -3.9 + 7.8 * (k + 0.5) / rows;
        for (const double rise : {0.0, 0.7, -2.3}) {
            // x = -4 + 8 t, y = y0 + rise t: behind the square for t in [0.375, 0.625] and |y| <= 1.
            double low = 0.375, high = 0.625;
            if (rise == 0.0) {
                // A level line keeps its y, so it is either hidden over the full x range or not at
                // all; low above high is the mark for not at all.
                if (std::fabs(y0) > 1.0) low = 1.0, high = 0.0;
            } else {
                // a and b are where the line reaches y = -1 and y = 1. A falling line reaches them
                // in the opposite order, hence the min and max below. For y0 = 0 and rise = -2.3,
                // a is 0.435 and b is -0.435, so the hidden part is [0.375, 0.435]. For y0 = 3 and
                // rise = 0.7 both are negative, high drops below low and nothing is hidden.
                const double a = (-1.0 - y0) / rise, b = (1.0 - y0) / rise;
                low = std::max(low, std::min(a, b));
                high = std::min(high, std::max(a, b));
            }
            // Lines grazing a corner or an edge are left out: the grid rounds them either way.
            if (high > low && high - low < 1e-3) continue;
            if (std::fabs(std::fabs(y0) - 1.0) < 1e-3 || std::fabs(std::fabs(y0 + rise) - 1.0) < 1e-3)
                continue;
            // Lines are skipped before anything is pushed, so segment k of the set and expected[k]
            // stay in step. Every segment has two vertices of its own.
            pairs.push_back(uint32_t(ends.size()));
            pairs.push_back(uint32_t(ends.size() + 1));
            ends.push_back({-4.0f, float(y0), 5.0f});
            ends.push_back({4.0f, float(y0 + rise), 5.0f});
            expected.emplace_back(low, high);
        }
    }
    // A set filled by hand needs just its two buffers; computeOcclusion supplies the intervals.
    // The segments need not come from the meshes of the cluster.
    kx::kxPointer<LineSegmentSet> set(new LineSegmentSet());
    set->VBuffer = ctrtest::makeVertices(ends);
    set->IBuffer = ctrtest::makeIndices(pairs);
    generator.computeOcclusion(*set, 0);
    ASSERT_EQ(set->occludedIntervals.size(), expected.size());
    size_t wrong = 0, hiddenCount = 0;
    for (size_t k = 0; k < expected.size(); ++k) {
        const std::vector<RationalInterval>& hidden = set->occludedIntervals[k];
        if (expected[k].first > expected[k].second) {
            wrong += hidden.empty() ? 0 : 1;
            continue;
        }
        ++hiddenCount;
        // There must be one interval, not several adjoining ones. The tolerance of 1e-4 in t is
        // 0.0008 in x, as t spans 8 units.
        const bool right =
            hidden.size() == 1 &&
            std::fabs(value(hidden[0].startNumerator, hidden[0].startDenominator) - expected[k].first) <
                1e-4 &&
            std::fabs(value(hidden[0].endNumerator, hidden[0].endDenominator) - expected[k].second) < 1e-4;
        if (!right) {
            ++wrong;
            ADD_FAILURE() << "segment " << k << ": " << hidden.size() << " hidden intervals, expected ["
                          << expected[k].first << ", " << expected[k].second << "]";
        }
        // Gives up after six wrong segments, so that a general failure does not print thousands of
        // messages.
        if (wrong > 5) break;
    }
    EXPECT_EQ(wrong, 0u);
    // Guards against a run in which hardly any line was expected to be hidden and the comparison
    // above proved little.
    EXPECT_GT(hiddenCount, size_t(rows) / 4);
}

TEST(GeometricFeatures, OutsideAndEndOnSegmentsAreHidden) {
    CubeBeforePlane scene;
    GeometricFeaturesGenerator generator;
    generator.setProjectionSpace(scene.space);
    ASSERT_TRUE(generator.setSingleExportCluster({scene.plane.get()}, nullptr));
    kx::kxPointer<LineSegmentSet> set(new LineSegmentSet());
    set->VBuffer =
        ctrtest::makeVertices({{-20, 0, 5}, {-10, 0, 5}, {1, 1, 3}, {1, 1, 4}, {0, 0, 3}, {1, 0, 3}});
    // Six vertices make 5 the last valid index, so the 7 is out of range. That segment still gets
    // its entry, as the count of 4 below shows, and the entries of the others do not shift.
    set->IBuffer = ctrtest::makeIndices({0, 1, 2, 3, 4, 5, 0, 7});  // the last pair has an index too far
    generator.computeOcclusion(*set, 0);
    ASSERT_EQ(set->occludedIntervals.size(), 4u);
    // Segment 0 lies outside the view, segment 1 is seen end-on and segment 3 has the bad index.
    // Each is reported as hidden from 0 to 1, so a caller drawing the visible parts draws nothing
    // for them.
    for (size_t k : {0u, 1u, 3u}) {
        ASSERT_EQ(set->occludedIntervals[k].size(), 1u) << k;
        EXPECT_EQ(set->occludedIntervals[k][0].startNumerator, 0);
        EXPECT_EQ(set->occludedIntervals[k][0].endNumerator, 1);
    }
    // A start above the end is how a clip record says that nothing of the segment is left.
    EXPECT_GT(set->clipRecords[0].tStart, set->clipRecords[0].tEnd);  // outside: (1, 0)
    EXPECT_TRUE(set->occludedIntervals[2].empty());                   // in front of the plane
    EXPECT_EQ(set->clipRecords[2].wStart, 1.0f);

    generator.computeOcclusion(*set, 1);  // no such cluster: nothing changes
    EXPECT_EQ(set->occludedIntervals.size(), 4u);
    EXPECT_EQ(generator.getBakedTriangles(1), nullptr);
    EXPECT_NE(generator.getBakedTriangles(0), nullptr);
    GeometricFeatures features;
    // Starts with a set in place, so that the null checked below shows the call cleared it: an
    // unknown cluster leaves no earlier result behind. computeOcclusion differs, as it keeps the
    // set as it was.
    features.creaseEdges = set.get();
    generator.computeGeometricFeatures(features, 1, true);
    EXPECT_FALSE(features.creaseEdges);
}

// The bar through the cube's face x = 1 cuts it along a square of side 1; the parts the viewer sees
// are drawn, and only there.
TEST(GeometricFeatures, CrossingBoxesShowTheirIntersectionLine) {
    ctrtest::CrossingBoxes scene;
    GeometricFeaturesGenerator generator;
    generator.setProjectionSpace(scene.space);
    ASSERT_TRUE(generator.setSingleExportCluster({scene.cube.get(), scene.bar.get()}, nullptr));
    GeometricFeatures features;
    generator.computeGeometricFeatures(features, 0, true);
    ASSERT_TRUE(features.intersectionEdges);
    const LineSegmentSet& lines = *features.intersectionEdges;
    double length = 0.0;
    for (size_t k = 0; k < segmentCount(&lines); ++k) {
        const auto ends = segment(lines, k);
        // Both ends are checked against the square's outline in the plane x = 1; its corners are
        // at y and z of +-0.5.
        for (const V3& p : {ends.first, ends.second}) {
            EXPECT_NEAR(p[0], 1.0f, 1e-3f);
            EXPECT_LE(std::fabs(p[1]), 0.5f + 1e-3f);
            EXPECT_LE(std::fabs(p[2]), 0.5f + 1e-3f);
            // On the square's border: y or z at +-0.5.
            EXPECT_NEAR(std::max(std::fabs(p[1]), std::fabs(p[2])), 0.5f, 1e-3f);
        }
        // The total length is compared because it does not depend on how many pieces the triangles
        // cut each side into.
        length += (ends.second - ends.first).Length();
    }
    // Two sides face the viewer whole, the two others are behind the bar.
    EXPECT_NEAR(length, 2.0, 0.01);
    // The hidden sides were already left out of the set, so there are no intervals to list.
    EXPECT_TRUE(features.intersectionEdges->occludedIntervals.empty());
}

// Lets the given number of polls pass and cancels from the next one on. With 1, the first poll
// brings remaining to 0 and answers false, the second brings it to -1 and answers true. The
// counter is mutable because shouldCancel is const.
class StopAfter : public kx::kxProgressNotifierBase {
public:
    explicit StopAfter(int polls) : remaining(polls) {}
    bool shouldCancel() const override { return --remaining < 0; }
    mutable int remaining;
};

TEST(GeometricFeatures, CancellationKeepsWhatWasAssigned) {
    CubeBeforePlane scene;
    // With 0 the first poll already cancels: the creases are there, the silhouettes are not. One
    // poll let through is enough for the silhouettes to be assigned.
    for (int polls : {0, 1, 2}) {
        SCOPED_TRACE(polls);
        GeometricFeaturesGenerator generator;
        generator.setProjectionSpace(scene.space);
        StopAfter notifier(polls);
        kx::kxProgressNotifierInterface::beginStepGroup(notifier, 1.0);
        // The notifier is in place before the cluster is set, and setting it must succeed even
        // with 0 polls allowed.
        generator.setProgressNotifier(&notifier);
        ASSERT_TRUE(generator.setSingleExportCluster({scene.cube.get(), scene.plane.get()}, nullptr));
        GeometricFeatures features;
        generator.computeGeometricFeatures(features, 0, true);
        EXPECT_TRUE(features.creaseEdges);
        EXPECT_EQ(bool(features.silhouetteEdges), polls >= 1);
        EXPECT_FALSE(features.intersectionEdges);
    }
}

TEST(GeometricFeatures, LibraryVersion) {
    // The whole string is compared, the part after the hash included, so a change to any piece of
    // the version needs this literal changed with it.
    EXPECT_EQ(std::string(kxContouringLib::Version::GetDescStringMajorMinorReleaseRevision(false, true)),
              "1.0.0.1297 #3d96f40405c8d0b4");
}

}  // namespace
