/*
 * Follows feature lines from a mesh to their uses: crease segments are joined into chains, stored
 * as lines, arcs and plain remains, then picked on screen, turned into features, drawn or written
 * as SVG. In the stored order lines come first, arcs second and plain segments last, and an offset
 * table counted in segments delimits the lines and arcs. A pick result is a feature index with
 * optional end-point bits, and getFeature turns it back into a feature. The last test compares the
 * stored order with a simple reference written here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "LineSegmentSet.h"
#include "MeasureFixtures.h"
#include "kxEdgeFeaturesData.h"
#include "kxFeatureOutlineSvg.h"
#include "kxPrecomputedFeatureData.h"

using kx::Vector3f;

namespace {
const kx::kxCancelInterfaceProxyReadOnly kNoCancel;

// Camera on +z looking at the origin, 90 degrees, 200 x 200 pixels: (x, y) at depth d shows at
// pixel 100 + 100 x / d, 100 + 100 y / d.
void frontCamera(kx::kxCamera& camera, float distance) {
    camera.setFrame(Vector3f(0, 0, distance), Vector3f(0, 0, -1), Vector3f(0, 1, 0));
    // With a 90 degree view the half width seen at depth d is d itself, and it covers 100 of the
    // 200 pixels; this is where the factor 100 / d comes from.
    camera.setPerspective(90.0f, 1.0f, 0.1f, 1000.0f);
}
}  // namespace

TEST(PrecomputedFeatures, CubeGivesTwelveLines) {
    kx::kxPointer<kx::kxTriMesh> cube(kxtest::gridCube(1.0f, 2));
    // The cube spans -1 to 1 and each face is a 2 x 2 grid. The grid edges inside a face are flat
    // and stay below the 5 degree limit, which leaves 12 cube edges of two segments each.
    kx::kxPointer<ctr::LineSegmentSet> set(ctr::LineSegmentSet::GetCreaseEdgesFromMesh(
        cube->getVBuffer(), cube->getIBuffer(), kNoCancel, 5.0f, true));
    ASSERT_TRUE(set);
    // One kind byte per segment, that is per pair of indices.
    std::vector<uint8_t> kinds(size_t(set->getIBuffer()->GetIndexQuantity() / 2), 2);
    kx::kxPrecomputedFeatureData data;
    // A marker text: a successful or cancelled run must leave the message alone, and only a real
    // failure replaces it.
    std::string error = "kept";
    ASSERT_TRUE(data.computeFromTriMesh(*set->getVBuffer(), *set->getIBuffer(), &set->segmentMarks, &kinds,
                                        false, kNoCancel, &error));
    EXPECT_EQ(error, "kept");
    // Every cube edge is a chain of two collinear segments; the polyline builder may leave one at a
    // corner as a plain chain.
    EXPECT_GE(data.mLineCount, 11u);
    EXPECT_LE(data.mLineCount, 12u);
    EXPECT_EQ(data.mArcCount, 0u);
    // With no arcs there is one offset per line plus a closing one, so the segments of line i run
    // from offset i up to offset i + 1.
    ASSERT_EQ(data.mSegmentOffsets.size(), data.mLineCount + 1);
    EXPECT_EQ(data.mSegmentOffsets.front(), 0u);
    // The offsets cover the lines alone: 24 segments for 12 lines, or 22 for 11, in which case the
    // two left over are stored after them as plain segments.
    EXPECT_EQ(data.mSegmentOffsets.back(), 2 * data.mLineCount);
    EXPECT_EQ(kinds.size(), size_t(data.mIndexBuffer->GetIndexQuantity() / 2));
    // Without the compact flag the indices still refer to the caller's vertices, so the data holds
    // no vertex buffer of its own.
    EXPECT_FALSE(data.mVertexBuffer);

    kx::kxPrecomputedFeatureData compact;
    ASSERT_TRUE(compact.computeFromTriMesh(*set, nullptr, true, kNoCancel, nullptr));
    ASSERT_TRUE(compact.mVertexBuffer);
    // Compacting keeps the vertices in use: 8 corners and 12 edge midpoints make 20. The indices
    // must be renumbered to match, or they would point past the new buffer.
    EXPECT_EQ(compact.mVertexBuffer->GetVertexQuantity(), 20);
    for (int i = 0; i < compact.mIndexBuffer->GetIndexQuantity(); ++i) {
        EXPECT_LT(compact.mIndexBuffer->GetData()[i], 20u);
    }

    kx::kxCancelInterfaceProxy cancel;
    cancel.cancel();
    error = "kept";
    // A cancelled run returns false like a failed one but gives no message, and the result of the
    // earlier run stays in place.
    EXPECT_FALSE(data.computeFromTriMesh(*set, nullptr, false, cancel, &error));
    EXPECT_EQ(error, "kept");
    EXPECT_GE(data.mLineCount, 11u);

    kx::kxIndexBuffer empty(0);
    EXPECT_FALSE(
        data.computeFromTriMesh(*set->getVBuffer(), empty, nullptr, nullptr, false, kNoCancel, &error));
    EXPECT_EQ(error, "No feature lines");
}

TEST(EdgeFeatures, CubeFeaturesPickAndRepresent) {
    kx::kxPointer<kx::kxTriMesh> cube(kxtest::gridCube(1.0f, 2));
    kx::kxPointer<kx::kxEdgeFeaturesData> features(new kx::kxEdgeFeaturesData());
    ASSERT_TRUE(features->computeEdgeFeatures(cube->getVBuffer(), cube->getIBuffer(),
                                              kx::kxGenericTransformation<float>(), kNoCancel, 5.0f));
    EXPECT_GE(features->getFeatureCount(), 11u);
    EXPECT_GT(features->getCPUSize(), 8u);

    kx::kxGenericTransformation<float> uniform;
    uniform.SetUniformScale(2.0f);
    EXPECT_TRUE(features->createFeaturesRepresentation(uniform));
    kx::kxGenericTransformation<float> stretched;
    // A scale that differs by axis would turn a circle into an ellipse, which an arc with a single
    // radius cannot describe. It is refused for this cube of straight edges as well.
    stretched.SetScale(Vector3f(1, 2, 3));
    EXPECT_FALSE(features->createFeaturesRepresentation(stretched));

    // The corner (1, 1, 1) seen from z = 5 shows at pixel (125, 125).
    kx::kxCamera camera;
    frontCamera(camera, 5.0f);
    // On input the depth is the limit beyond which nothing is picked, and on a hit it receives the
    // depth found. It therefore has to be set again before each pick.
    float depth = 1e9f;
    const uint32_t picked =
        features->pickFeature(&camera, Wm4::Vector2<float>(200, 200), Wm4::Vector2<float>(125, 125),
                              kx::kxGenericTransformation<float>(), 3.0f, &depth);
    ASSERT_NE(picked, kx::kxEdgeFeaturesData::kNoFeature);
    // Three cube edges meet in this corner, so the test accepts either end of any of them and does
    // not fix the feature index.
    EXPECT_NE(picked & (kx::kxEdgeFeaturesData::kFirstEndPoint | kx::kxEdgeFeaturesData::kLastEndPoint), 0u);
    // The camera is at z = 5 and the corner at z = 1, so the depth is 4 and the pixel 100 + 100 /
    // 4 = 125.
    EXPECT_NEAR(depth, 4.0f, 1e-4f);
    kx::kxPointer<kx::kxSingleFeature> corner(features->getFeature(picked));
    ASSERT_TRUE(corner);
    ASSERT_EQ(corner->getFeatureType(), kx::FT_POINT);
    EXPECT_EQ(static_cast<kx::kxPointFeature*>(corner.get())->mData.position, Vector3f(1, 1, 1));

    // The middle of the edge from (1, 1, 1) to (1, -1, 1): pixel (125, 100).
    depth = 1e9f;
    const uint32_t middle =
        features->pickFeature(&camera, Wm4::Vector2<float>(200, 200), Wm4::Vector2<float>(125, 100),
                              kx::kxGenericTransformation<float>(), 3.0f, &depth);
    // The two segments of this edge join exactly at the picked point. A joint inside a chain is no
    // end point, so no bit outside the index mask may be set.
    EXPECT_EQ(middle & ~kx::kxEdgeFeaturesData::kFeatureMask, 0u);
    kx::kxPointer<kx::kxSingleFeature> edge(features->getFeature(middle));
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->getFeatureType(), kx::FT_LINE);

    // A degenerate volume picks nothing.
    for (const float radius : {0.0f, -1.0f, NAN}) {
        EXPECT_EQ(features->pickFeature(&camera, Wm4::Vector2<float>(200, 200), Wm4::Vector2<float>(125, 125),
                                        kx::kxGenericTransformation<float>(), radius, nullptr),
                  kx::kxEdgeFeaturesData::kNoFeature);
    }
    // A viewport of zero width cannot be turned into a picking volume either.
    EXPECT_EQ(features->pickFeature(&camera, Wm4::Vector2<float>(0, 200), Wm4::Vector2<float>(125, 125),
                                    kx::kxGenericTransformation<float>(), 3.0f, nullptr),
              kx::kxEdgeFeaturesData::kNoFeature);
    // A limit not above 0 finds nothing and comes back unchanged.
    depth = 0.0f;
    EXPECT_EQ(features->pickFeature(&camera, Wm4::Vector2<float>(200, 200), Wm4::Vector2<float>(125, 125),
                                    kx::kxGenericTransformation<float>(), 3.0f, &depth),
              kx::kxEdgeFeaturesData::kNoFeature);
    EXPECT_EQ(depth, 0.0f);
    // The index one past the last feature gives null, not an invalid read.
    EXPECT_EQ(features->getFeature(features->getFeatureCount()), nullptr);
}

TEST(EdgeFeatures, QuarterCircleArc) {
    // Twenty chords with their points on a circle of radius 10, starting at (10, 0, 0). The points
    // fit the circle, so both tolerances come out near zero; angles are in degrees.
    kx::kxPointer<kx::kxEdgeFeaturesData> features(kxtest::arcFeatures(10.0f, M_PI / 2, 20));
    kx::kxPointer<kx::kxSingleFeature> feature(features->getFeature(0));
    ASSERT_TRUE(feature);
    ASSERT_EQ(feature->getFeatureType(), kx::FT_ARC_OF_CIRCLE);
    const kx::kxArcOfCircleData& arc = static_cast<kx::kxArcOfCircleFeature*>(feature.get())->mData;
    EXPECT_NEAR(arc.radius, 10.0f, 1e-4f);
    EXPECT_NEAR(arc.angle, 90.0f, 1e-3f);
    EXPECT_NEAR(arc.radiusTolerance, 0.0f, 1e-4f);
    EXPECT_NEAR(arc.angleTolerance, 0.0f, 1e-3f);
    EXPECT_NEAR(arc.center.Length(), 0.0f, 1e-4f);
    EXPECT_NEAR(arc.startDirection[0], 1.0f, 1e-5f);

    kx::kxPointer<kx::kxEdgeFeaturesData> full(kxtest::arcFeatures(5.0f, 2 * M_PI, 40));
    kx::kxPointer<kx::kxSingleFeature> circle(full->getFeature(0));
    ASSERT_TRUE(circle);
    // The last chord ends where the first begins. The sweep must come out as 360 degrees, although
    // start and end directions alone would also fit 0.
    EXPECT_NEAR(static_cast<kx::kxArcOfCircleFeature*>(circle.get())->mData.angle, 360.0f, 1e-2f);

    // End point of the arc: (10, 0, 0) seen from z = 20 at pixel 150, 100.
    kx::kxCamera camera;
    frontCamera(camera, 20.0f);
    const uint32_t picked =
        features->pickFeature(&camera, Wm4::Vector2<float>(200, 200), Wm4::Vector2<float>(150, 100),
                              kx::kxGenericTransformation<float>(), 2.0f, nullptr);
    // The first chord passes through the same pixel, yet the end point wins over the segment. The
    // index part is 0, as this arc is the sole feature.
    EXPECT_EQ(picked, kx::kxEdgeFeaturesData::kFirstEndPoint | 0u);
}

TEST(EdgeFeatures, OutlineSvgGroupsByType) {
    kx::kxPointer<kx::kxEdgeFeaturesData> features(kxtest::arcFeatures(10.0f, M_PI / 2, 4));
    kx::kxFeatureMetadata metadata;
    // No lines, one arc and offsets {0, 4}: all four segments belong to arc 0. The kinds are bit
    // sets, so 3 gives both class names on the first segment and 0 gives none on the last.
    metadata.setFromEdgeData(features->mIndexBuffer.get(), std::vector<uint8_t>{3, 1, 2, 0}, 0, 1, {0, 4});
    kx::svg::ItemInterfacePointer xy, yz, xz;
    ASSERT_TRUE(kx::CreateSvgFromFeatureMetadata(features->mVertexBuffer, metadata, xy, yz, xz));
    const auto& types = static_cast<kx::svg::Node&>(*xy).getChildren();
    // The tree goes from type to primitive to segment. There are no lines in the metadata, so no
    // empty group for them may appear.
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0]->id, "arc");
    const auto& primitive = static_cast<kx::svg::Node&>(*types[0]).getChildren();
    ASSERT_EQ(primitive.size(), 1u);
    EXPECT_EQ(primitive[0]->id, "arc_0");
    const auto& lines = static_cast<kx::svg::Node&>(*primitive[0]).getChildren();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(static_cast<kx::svg::Line&>(*lines[0]).classList, "_0-1_ patch_contour crease");
    EXPECT_EQ(static_cast<kx::svg::Line&>(*lines[3]).classList, "_3-4_");

    kx::kxFeatureMetadata empty;
    // Holds the first drawing so the comparison can show that a failed call leaves the output
    // pointer as it was.
    kx::svg::ItemInterfacePointer kept = xy;
    EXPECT_FALSE(kx::CreateSvgFromFeatureMetadata(features->mVertexBuffer, empty, xy, yz, xz));
    EXPECT_EQ(xy, kept);
}

TEST(FeatureDisplay, ArcAndBoxPrimitives) {
    kx::kxPointer<kx::kxArcOfCircleFeature> arc(kxtest::quarterArc(Vector3f(0, 0, 0), 10.0f));
    kx::kxPointer<kx::kxNode> outer(arc->instanciateGeometry(kx::kxGenericTransformation<float>()));
    ASSERT_TRUE(outer);
    ASSERT_EQ(outer->GetQuantity(), 1);
    // This raw pointer belongs to the tree held by outer and must not be used once outer is
    // assigned again.
    const kx::kxNode* inner = static_cast<const kx::kxNode*>(outer->GetChild(0));
    ASSERT_EQ(inner->GetQuantity(), 6);
    EXPECT_EQ(static_cast<kx::kxLine*>(inner->GetChild(0))->getVBuffer()->GetVertexQuantity(), 21);
    // The quarter takes 20 steps of 4.5 degrees, which makes 21 points. The other 270 degrees at
    // the same step are 60 steps, hence 61 points.
    EXPECT_EQ(static_cast<kx::kxLine*>(inner->GetChild(1))->getVBuffer()->GetVertexQuantity(), 61);
    arc->mData.angle = 360.0f;
    outer = arc->instanciateGeometry(kx::kxGenericTransformation<float>());
    // At 360 degrees nothing is left of the circle beside the arc, and the node drops from six
    // children to three.
    EXPECT_EQ(static_cast<const kx::kxNode*>(outer->GetChild(0))->GetQuantity(), 3);

    kx::kxGeometryFeature box{kx::kxGenericTransformation<float>()};
    box.mComputing = true;
    // While the computing flag is set there is nothing to draw and the result is null.
    EXPECT_EQ(box.instanciateGeometry(kx::kxGenericTransformation<float>()), nullptr);
    box.mComputing = false;
    kx::kxPointer<kx::kxNode> boxNode(box.instanciateGeometry(kx::kxGenericTransformation<float>()));
    ASSERT_TRUE(boxNode);
    // Twelve box edges with two indices each.
    EXPECT_EQ(static_cast<kx::kxLine*>(boxNode->GetChild(0))->getIBuffer()->GetIndexQuantity(), 24);
}

namespace {

// The stored order as first written: the polylines' records walked three times (lines, arcs, the
// others), each copying its indices and kinds after the previous one.
struct StoredFeatures {
    std::vector<uint32_t> indices;
    std::vector<uint8_t> kinds;
    // First segment of each line, then of each arc, closed by the total. Plain segments have no
    // entry, and with no features at all it stays empty.
    std::vector<uint32_t> offsets;
    uint32_t lines = 0, arcs = 0;
};

// The reference that the real storage is compared with. The chains, records and kinds must all
// come from the same polyline run, because the kinds are read by segment position within the
// chains.
StoredFeatures storeAsFirstWritten(const kx::kxIndexBuffer& chains,
                                   const std::vector<ctr::LineSegmentSet::ArcFeature>& records,
                                   const std::vector<uint8_t>* segmentKinds) {
    using Feature = ctr::LineSegmentSet::ArcFeature;
    const uint32_t segmentCount = uint32_t(chains.GetIndexQuantity() / 2);
    StoredFeatures stored;
    stored.indices.assign(2 * size_t(segmentCount), 0);
    uint32_t written = 0, counter = 0;
    const auto copyRecord = [&](const Feature& record, bool feature) {
        const uint32_t begin = std::min(record.indexBegin, 2 * segmentCount);
        // Clamps the range to the buffer and makes a reversed one empty, so no record can read
        // past the chains.
        const uint32_t end = std::min(std::max(record.indexEnd, begin), 2 * segmentCount);
        // Pushed before the counter moves on, so it is the start of this feature. Features come
        // before plain records, so the counter is also their position in the stored segments.
        if (feature) stored.offsets.push_back(counter);
        for (uint32_t i = begin; i < end; ++i) stored.indices[written++] = chains.GetData()[i];
        if (segmentKinds != nullptr) {
            // Two indices form a segment, so index range 4 to 10 reads kinds 2 to 4. The loop ends
            // early when there are fewer kinds than segments.
            for (uint32_t s = begin / 2; s < end / 2 && s < segmentKinds->size(); ++s) {
                stored.kinds.push_back((*segmentKinds)[s]);
            }
        }
        if (feature) counter += (end - begin) / 2;
    };
    for (const Feature& record : records) {
        if (record.kindBits & Feature::kLine) copyRecord(record, true);
    }
    stored.lines = uint32_t(stored.offsets.size());
    for (const Feature& record : records) {
        // A record with both bits set was already stored as a line and must not be copied twice.
        if ((record.kindBits & Feature::kLine) == 0 && (record.kindBits & Feature::kArc))
            copyRecord(record, true);
    }
    stored.arcs = uint32_t(stored.offsets.size()) - stored.lines;
    if (!stored.offsets.empty()) stored.offsets.push_back(counter);
    for (const Feature& record : records) {
        if ((record.kindBits & (Feature::kLine | Feature::kArc)) == 0) copyRecord(record, false);
    }
    return stored;
}

// Segments of circles (arcs), straight runs (lines) and zigzags (plain pieces), count of each, in
// an interleaved order with some segments reversed.
void featureSoup(int count, std::vector<Vector3f>& points, std::vector<uint32_t>& lines) {
    std::vector<std::vector<uint32_t>> pieces;
    for (int k = 0; k < count; ++k) {
        // A grid of 100 cells per row, 10 apart. The radii 2, 3 and 4 keep neighbouring circles of
        // a row from touching.
        const float x = float(k % 100) * 10.0f, y = float(k / 100) * 10.0f;
        std::vector<uint32_t> circle;
        const uint32_t base = uint32_t(points.size());
        for (int i = 0; i < 40; ++i) {
            const double a = 2.0 * M_PI * i / 40.0;
            points.push_back(
                Vector3f(x + float((2.0 + k % 3) * std::cos(a)), y + float((2.0 + k % 3) * std::sin(a)), 0));
            circle.push_back(base + uint32_t(i));
            circle.push_back(base + uint32_t((i + 1) % 40));
        }
        pieces.push_back(circle);
        std::vector<uint32_t> run;
        for (int i = 0; i < 6; ++i) {
            // The heights 0, 1 and 2 in z keep the kinds of piece apart. A circle of radius 4 in
            // the next row reaches down to y + 6, exactly where this run starts.
            points.push_back(Vector3f(x + float(i), y + 6.0f, 1.0f));
            if (i > 0) run.insert(run.end(), {uint32_t(points.size() - 2), uint32_t(points.size() - 1)});
        }
        pieces.push_back(run);
        std::vector<uint32_t> zigzag;
        for (int i = 0; i < 5; ++i) {
            points.push_back(Vector3f(x + float(i), y + 8.0f + float((i * 7 + k) % 3), 2.0f));
            if (i > 0)
                zigzag.insert(zigzag.end(), {uint32_t(points.size() - 2), uint32_t(points.size() - 1)});
        }
        pieces.push_back(zigzag);
    }
    for (size_t p = 0; p < pieces.size(); ++p) {
        // Steps through the pieces by 7. This visits each one once as long as their number, three
        // times count, is no multiple of 7; 60 and 18000 are not.
        const std::vector<uint32_t>& piece = pieces[(p * 7) % pieces.size()];
        for (size_t s = 0; s < piece.size(); s += 2) {
            const bool reversed = (s / 2 + p) % 5 == 0;
            lines.push_back(piece[s + (reversed ? 1 : 0)]);
            lines.push_back(piece[s + (reversed ? 0 : 1)]);
        }
    }
}

}  // namespace

// The features stored in lines, arcs, others order as the first implementation does, with kinds and
// without; a small set and one with enough records for the copies to be spread over the pool.
TEST(PrecomputedFeatures, StoredOrderMatchesFirstImplementation) {
    for (int count : {20, 6000}) {
        std::vector<Vector3f> points;
        std::vector<uint32_t> indices;
        featureSoup(count, points, indices);
        kx::kxPointer<kx::kxVertexBuffer> vb(
            new kx::kxVertexBuffer(kxtest::positionsOnly(), int(points.size())));
        // The format has positions only, so the vertices can be filled by copying packed triples
        // of floats.
        std::memcpy(vb->GetData(), points.data(), points.size() * sizeof(Vector3f));
        kx::kxPointer<kx::kxIndexBuffer> lines(new kx::kxIndexBuffer(int(indices.size())));
        std::memcpy(lines->GetData(), indices.data(), indices.size() * sizeof(uint32_t));
        const size_t segments = indices.size() / 2;
        std::vector<bool> marks(segments);
        std::vector<uint8_t> kinds(segments);
        for (size_t s = 0; s < segments; ++s) {
            marks[s] = s % 3 != 0;
            kinds[s] = uint8_t(s * 7 % 4);
        }
        for (bool kindsGiven : {false, true}) {
            SCOPED_TRACE(std::to_string(count) + " pieces" + (kindsGiven ? ", kinds" : ""));
            // The polyline builder reorders the kinds in place to follow the chains, so each run
            // needs its own fresh copy.
            std::vector<uint8_t> expectedKinds = kinds, actualKinds = kinds;
            std::vector<uint8_t>* expectedArg = !kindsGiven ? nullptr : &expectedKinds;
            std::vector<uint8_t>* actualArg = !kindsGiven ? nullptr : &actualKinds;
            kx::kxPointer<kx::kxIndexBuffer> chains;
            std::vector<ctr::LineSegmentSet::ArcFeature> records;
            std::vector<bool> unused;
            ASSERT_TRUE(ctr::LineSegmentSet::BuildPolylinesImpl(*vb, *lines, &marks, expectedArg, chains,
                                                                records, unused));
            // Runs after the builder, when expectedArg already follows the order of the chains.
            const StoredFeatures expected = storeAsFirstWritten(*chains, records, expectedArg);
            ASSERT_GT(expected.lines, 0u);
            ASSERT_GT(expected.arcs, 0u);
            // Lines, arcs and plain records must all occur, or the comparison would pass without
            // testing their order.
            ASSERT_GT(records.size(), size_t(expected.lines + expected.arcs));
            if (count > 1000) {
                // There are 18000 pieces here, fewer than the 32768 records asked for, so some
                // pieces have to break into several records.
                ASSERT_GE(records.size(), size_t(1) << 15);
            }

            kx::kxPrecomputedFeatureData data;
            ASSERT_TRUE(data.computeFromTriMesh(*vb, *lines, &marks, actualArg, false, kNoCancel, nullptr));
            EXPECT_EQ(data.mLineCount, expected.lines);
            EXPECT_EQ(data.mArcCount, expected.arcs);
            EXPECT_EQ(data.mSegmentOffsets, expected.offsets);
            ASSERT_EQ(size_t(data.mIndexBuffer->GetIndexQuantity()), expected.indices.size());
            EXPECT_TRUE(
                std::equal(expected.indices.begin(), expected.indices.end(), data.mIndexBuffer->GetData()));
            if (actualArg != nullptr) {
                EXPECT_EQ(actualKinds, expected.kinds);
            }
        }
    }
}
