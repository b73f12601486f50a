/*
 * Exercises the scene graph's data side: vertex layouts, buffers, node metadata, dirty marks,
 * outline building and the binary stream. The outline tests check the builder against a plain
 * reference computed on the spot, or against its own result for the same triangles under another
 * index range. The stream tests save a node tree into a byte vector and load it back, and one of
 * them also compares the saved bytes with a text file that readGolden parses for the tree
 * smallScene builds. Random input comes from generators with fixed seeds, so a failing round comes
 * back on the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxFeatureMetadata.h"
#include "kxSceneGraph/kxLine.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxOutlineMetadata.h"
#include "kxSceneGraph/kxSceneContent.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxHex.h"

namespace {

using namespace kx;

// The offsets pin a layout without gaps: position, normal, colour, texture coordinates, then user
// data, with 4 bytes for a float channel. Three position floats put the normal at 12, three normal
// floats put the colour at 24, four colour floats put the texture coordinates at 40, and two of
// those plus four user bytes end the vertex at 40 + 8 + 4 = 52.
TEST(Attributes, CopyAndEqualityCoverEveryMember) {
    kxAttributes base;
    base.SetPositionChannels(3);
    base.SetNormalChannels(3);
    base.SetColorChannels(0, 4);
    base.SetTCoordChannels(0, 2);
    base.SetUserChannels(kxAttributes::UC_UINT8, 0, 4);
    const kxAttributes copy(base);
    EXPECT_TRUE(copy == base);
    EXPECT_EQ(copy.toString(), base.toString());
    EXPECT_EQ(base.GetPositionOffset(), 0);
    EXPECT_EQ(base.GetNormalOffset(), 12);
    EXPECT_EQ(base.GetColorOffset(0), 24);
    EXPECT_EQ(base.GetTCoordOffset(0), 40);
    EXPECT_EQ(base.GetVertexSize(), 52);

    // One row changes one aspect of a fresh copy, so an operator== or toString that overlooks it
    // fails under the row's name. A member added to the layout needs a row here, or a comparison
    // that skips it would go unnoticed.
    struct Case {
        const char* name;
        void (*change)(kxAttributes&);
    };
    const Case cases[] = {
        {"one more texture unit", [](kxAttributes& a) { a.SetTCoordChannels(1, 2); }},
        {"normal channels", [](kxAttributes& a) { a.SetNormalChannels(4); }},
        {"colour unit", [](kxAttributes& a) { a.SetColorChannels(0, 3); }},
        {"user channel", [](kxAttributes& a) { a.SetUserChannels(kxAttributes::UC_INT16, 1, 1); }},
        {"tangent", [](kxAttributes& a) { a.SetTangentChannels(3); }},
    };
    for (const Case& c : cases) {
        kxAttributes changed(base);
        c.change(changed);
        EXPECT_FALSE(changed == base) << c.name;
        EXPECT_NE(changed.toString(), base.toString()) << c.name;
    }
}

// Requested counts are clamped rather than stored as given. Two thousand million channels of 4
// bytes would come to 8,000,000,000 bytes, more than a 32-bit int holds, so an unclamped size
// could wrap around to a negative or small value.
TEST(Attributes, HugeChannelCountsStayBounded) {
    kxAttributes a;
    a.SetPositionChannels(3);
    a.SetTCoordChannels(0, 2000000000);
    a.SetTCoordChannels(100000, 2);
    a.SetUserChannels(kxAttributes::UC_INT32, 3, 2000000000);
    // Unit 0 is cut to 1024 channels, while the request for unit 100000 leaves no trace: the
    // number of units stays at 1.
    EXPECT_EQ(a.GetTCoordChannels(0), 1024);
    EXPECT_EQ(a.GetMaxTCoords(), 1);
    EXPECT_GT(a.GetVertexSize(), 0);
    // The 1024 texture floats take 4096 bytes. The bound is much looser than that because the
    // limit on the user channel is not pinned here, only that there is one.
    EXPECT_LT(a.GetVertexSize(), 1 << 24);
}

TEST(Buffers, TriangleQuantityAndResize) {
    kxAttributes a;
    a.SetPositionChannels(3);
    // Seven indices give 7 / 3 = 2 whole triangles; the one left over does not count.
    kxPointer<kxIndexBuffer> ib(new kxIndexBuffer(7, kxIndexBuffer::IBT_32BIT));
    kxPointer<kxTriMesh> mesh(new kxTriMesh(new kxVertexBuffer(a, 3), ib));
    EXPECT_EQ(mesh->GetTriangleQuantity(), 2);
    // The 9 is a marker to show that shrinking keeps the leading indices. The mesh shares this
    // buffer, so its triangle count follows the resize without any call on the mesh: 2 / 3 = 0.
    ib->GetData()[0] = 9;
    ib->resizeIndexBuffer(2);
    EXPECT_EQ(ib->GetIndexQuantity(), 2);
    EXPECT_EQ(ib->GetData()[0], 9u);
    EXPECT_EQ(mesh->GetTriangleQuantity(), 0);
    // A negative vertex count gives an empty buffer, not a huge allocation from a converted size.
    kxPointer<kxVertexBuffer> negative(new kxVertexBuffer(a, -4));
    EXPECT_EQ(negative->GetVertexQuantity(), 0);
}

// Setting metadata replaces an entry of the same class, and clearing removes by class. Reference
// counts are checked beside the entry counts, since an entry dropped without its release would
// leak and one released twice would be destroyed while still in use.
TEST(Spatial, ClearOutlineMetadata) {
    kxPointer<kxNode> node(new kxNode());
    kxPointer<kxFeatureMetadata> feature(new kxFeatureMetadata());
    node->setMetadata(feature);
    // Clearing a class the node does not carry changes nothing: the feature keeps its two
    // references, the local pointer's and the node's.
    node->clearMetadata<kxOutlineMetadata>();
    EXPECT_EQ(node->getMetadataCount(), 1u);
    EXPECT_EQ(feature->GetReferences(), 2);

    kxPointer<kxOutlineMetadata> outline(new kxOutlineMetadata());
    kxPointer<kxFeatureMetadata> other(new kxFeatureMetadata());
    node->setMetadata(outline);
    node->setMetadata(other);  // replaces the feature entry in place
    EXPECT_EQ(node->getMetadataCount(), 2u);
    // Being replaced released the node's reference, so only the local pointer is left.
    EXPECT_EQ(feature->GetReferences(), 1);
    EXPECT_EQ(node->getMetadataAt(0), other.get());
    // The outline sits at index 1, behind the feature entry, so removing it must leave index 0 as
    // it was.
    node->clearMetadata<kxOutlineMetadata>();
    EXPECT_EQ(node->getMetadataCount(), 1u);
    EXPECT_EQ(node->getMetadataAt(0), other.get());
    EXPECT_EQ(outline->GetReferences(), 1);

    kxPointer<kxNode> only(new kxNode());
    only->setMetadata(outline);
    // Removing the sole entry empties the list, and asking for index 0 then gives null instead of
    // reading past the end.
    only->clearMetadata<kxOutlineMetadata>();
    EXPECT_EQ(only->getMetadataCount(), 0u);
    EXPECT_EQ(only->getMetadataAt(0), nullptr);
}

// A local change marks the object and everything above it, so that an update started at the root
// can find it. The line sits two levels down to show that the mark passes beyond the direct
// parent.
TEST(Spatial, LocalTransformationMarksTheNodeAndItsAncestors) {
    kxPointer<kxNode> root(new kxNode());
    kxPointer<kxNode> group(new kxNode());
    kxPointer<kxLine> line(new kxLine(nullptr, nullptr, false));
    root->AttachChild(group);
    group->AttachChild(line);
    // Clears whatever marks building the tree has left, so the bits read further down come from
    // setLocalTransformation alone.
    root->UpdateWorldData();
    EXPECT_EQ(root->getDirtyWord(0), 0u);

    kxGenericTransformation<float> t;
    t.SetTranslate(Wm4::Vector3<float>(1, 2, 3));
    line->setLocalTransformation(t);
    // The mark is read from the line instead of being spelled out, so the test does not depend on
    // its bit value. The ancestors' words are masked with it because they may carry other bits
    // too.
    const uint32_t own = line->getDirtyWord(0);
    EXPECT_NE(own, 0u);
    EXPECT_EQ(line->getDirtyWord(1), own);
    EXPECT_EQ(group->getDirtyWord(0) & own, own);
    EXPECT_EQ(root->getDirtyWord(1) & own, own);

    kxGenericTransformation<float> g;
    g.SetTranslate(Wm4::Vector3<float>(10, 0, 0));
    group->setLocalTransformation(g);
    root->UpdateWorldData();
    // World translations add up along the path: 10 from the group and 1 from the line make 11. The
    // same update takes the marks away again.
    EXPECT_EQ(line->getWorldTransformation().GetTranslate()[0], 11.0f);
    EXPECT_EQ(line->getDirtyWord(0), 0u);
}

// Two branches are used so that a change flagged in one can be told apart from an unflagged change
// in the other.
TEST(Spatial, FlaggedUpdatesAndVisibleSet) {
    kxAttributes a;
    a.SetPositionChannels(3);
    kxPointer<kxNode> root(new kxNode());
    kxPointer<kxNode> left(new kxNode()), right(new kxNode());
    kxPointer<kxTriMesh> mesh(new kxTriMesh(new kxVertexBuffer(a, 3), new kxIndexBuffer(3)));
    kxPointer<kxLine> empty(new kxLine(nullptr, nullptr, false));
    root->AttachChild(left);
    root->AttachChild(right);
    left->AttachChild(mesh);
    right->AttachChild(empty);
    root->UpdateWorldData();

    kxGenericTransformation<float> t;
    t.SetTranslate(Wm4::Vector3<float>(0, 4, 0));
    left->Local = t;  // placed directly: no dirty mark
    root->UpdateWorldData_Flags();
    EXPECT_EQ(mesh->getWorldTransformation().GetTranslate()[1], 0.0f);  // nothing was flagged
    // The setter marks the ancestors' own words too, so the flagged update redoes the tree.
    right->setLocalTransformation(t);
    root->UpdateWorldData_Flags();
    // Nothing was ever flagged on the left branch, yet its mesh now shows the 4 placed earlier,
    // because the redo starts at the root and goes down both branches.
    EXPECT_EQ(mesh->getWorldTransformation().GetTranslate()[1], 4.0f);
    EXPECT_EQ(right->getWorldTransformation().GetTranslate()[1], 4.0f);
    EXPECT_EQ(root->getDirtyWord(0) | root->getDirtyWord(1), 0u);

    std::vector<kxSpatial*> visible;
    // Neither the grouping nodes nor the line without buffers are listed, which leaves the mesh as
    // the single entry.
    root->GetVisibleSet(visible);
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0], mesh.get());
    std::vector<kxObject*> resources;
    mesh->getResources(resources);
    // The mesh was built with two buffers, one for vertices and one for indices, and it reports
    // two resources.
    EXPECT_EQ(resources.size(), 2u);
}

// The polyline 0, 1, 2, 1, 0 gives the segments 0-1, 1-2, 2-1 and 1-0, and the last two repeat the
// first two reversed. 3-3 has no length and is dropped, while 4-2 keeps the direction it was added
// in. That leaves 0, 1, 1, 2, 4, 2.
TEST(OutlineBuilder, DistinctSegmentsInFirstSeenOrder) {
    kxOutlineMetadataBuilder builder;
    const uint32_t polyline[] = {0, 1, 2, 1, 0};
    builder.addPolyline(polyline, 5);
    builder.addSegment(3, 3);
    builder.addSegment(4, 2);
    kxPointer<kxOutlineMetadata> outline(builder.createMetadata());
    ASSERT_TRUE(outline);
    kxPointer<kxIndexBuffer> ib = outline->getIBuffer();
    EXPECT_EQ(std::vector<uint32_t>(ib->GetData(), ib->GetData() + ib->GetIndexQuantity()),
              (std::vector<uint32_t>{0, 1, 1, 2, 4, 2}));
    // Creating the metadata empties the builder, and an empty builder yields null rather than an
    // outline without segments.
    EXPECT_EQ(builder.createMetadata(), nullptr);
}

// Random index lists with shared, repeated and out-of-range corners against a plain reference: the
// face contour is every directed edge whose undirected pair no other edge of a valid triangle has,
// in slot order, then de-duplicated in first-seen order with the segments added before it.
TEST(OutlineBuilder, FaceContourOfRandomTrianglesMatchesAReference) {
    std::mt19937 random(8);
    // Small and large sets (the large ones past 16,384 edges), few and many vertices, up to the
    // largest index.
    const int32_t vertexCounts[] = {6, 400, 100000, 2147483647};
    for (int round = 0; round < 36; ++round) {
        const int32_t vertices = vertexCounts[round % 4];
        // Rounds 0 to 23 use 50 to 3049 triangles and the last twelve 12000 to 19999, which is at
        // least 36000 edge slots. Both sizes meet each of the four vertex counts.
        const uint32_t T = round < 24 ? 50 + random() % 3000 : 12000 + random() % 8000;
        std::vector<int32_t> indices(3 * T);
        // Values start at -1 and run past the last vertex, so both ends of the range check are
        // hit: with 6 vertices they are -1 to 6, of which 0 to 5 are valid.
        for (int32_t& index : indices) index = int32_t(random() % (uint32_t(vertices) + 2u)) - 1;
        if (vertices > 100000) {  // some shared corners among the far ones
            // Random corners among two thousand million vertices hardly ever coincide, so without
            // these copies few edges in this case would meet at a vertex.
            for (size_t k = 0; k + 4 < indices.size(); k += 7) indices[k + 4] = indices[k];
        }
        const int32_t minIndex = 0, maxIndex = vertices - 1;
        kxOutlineMetadataBuilder builder;
        std::vector<std::pair<uint32_t, uint32_t>> expected;  // added segments, directed
        // Values below 6 make it likely that an added segment is also a contour edge when there
        // are few vertices, which tests the de-duplication between the two.
        const uint32_t before[] = {uint32_t(random() % 6), uint32_t(random() % 6), uint32_t(random() % 6)};
        builder.addPolyline(before, 3);
        for (int k = 1; k < 3; ++k) {
            if (before[k - 1] != before[k]) expected.emplace_back(before[k - 1], before[k]);
        }
        std::map<std::pair<uint32_t, uint32_t>, int> uses;
        // Orders the ends so that a-b and b-a share one key. The direction is kept apart in
        // expected, because the outline has to show the edge as it was first seen.
        const auto pairOf = [](uint32_t a, uint32_t b) {
            return std::make_pair(std::min(a, b), std::max(a, b));
        };
        // One corner outside the range, whose two ends are inclusive, rules out the whole
        // triangle, so none of its three edges is counted or emitted.
        const auto valid = [&](size_t t) {
            for (int c = 0; c < 3; ++c) {
                if (indices[3 * t + size_t(c)] < minIndex || indices[3 * t + size_t(c)] > maxIndex)
                    return false;
            }
            return true;
        };
        for (size_t t = 0; t < T; ++t) {
            for (int e = 0; e < 3 && valid(t); ++e) {
                const uint32_t a = uint32_t(indices[3 * t + size_t(e)]),
                               b = uint32_t(indices[3 * t + size_t(e + 1) % 3]);
                // A collapsed triangle such as 5, 5, 7 has the edges 5-5, 5-7 and 7-5. The first
                // is skipped and the other two share a key with count 2, so the triangle adds
                // nothing to the contour.
                if (a != b) ++uses[pairOf(a, b)];
            }
        }
        // A second pass is needed because an edge is known to be unshared only after every
        // triangle has been counted.
        for (size_t t = 0; t < T; ++t) {
            for (int e = 0; e < 3 && valid(t); ++e) {
                const uint32_t a = uint32_t(indices[3 * t + size_t(e)]),
                               b = uint32_t(indices[3 * t + size_t(e + 1) % 3]);
                if (a != b && uses[pairOf(a, b)] == 1) expected.emplace_back(a, b);
            }
        }
        std::set<std::pair<uint32_t, uint32_t>> seen;
        std::vector<uint32_t> flat;
        for (const auto& segment : expected) {
            // The first of equal pairs wins. As the added segments come first in expected, a
            // contour edge that matches one of them disappears and the added direction stays.
            if (!seen.insert(pairOf(segment.first, segment.second)).second) continue;
            flat.push_back(segment.first);
            flat.push_back(segment.second);
        }
        builder.computeFaceContour(indices.data(), uint32_t(indices.size()), minIndex, maxIndex);
        kxPointer<kxOutlineMetadata> outline(builder.createMetadata());
        // With no segments at all the builder must return null; there is no index buffer to
        // compare, so the round ends here.
        if (flat.empty()) {
            EXPECT_FALSE(outline);
            continue;
        }
        ASSERT_TRUE(outline);
        kxPointer<kxIndexBuffer> ib = outline->getIBuffer();
        EXPECT_EQ(std::vector<uint32_t>(ib->GetData(), ib->GetData() + ib->GetIndexQuantity()), flat)
            << "round " << round;
    }
}

// Grids with shared corners, repeated, reversed and collapsed triangles and a fan of 60 triangles
// around vertex 0 over a few others: the contour grouped by lowest vertex (an index range about the vertex
// count) is the one sorted by pair (a range up to the largest index, or starting below 0).
TEST(OutlineBuilder, FaceContourIsTheSameOverAnyIndexRange) {
    std::mt19937 random(11);
    for (int round = 0; round < 8; ++round) {
        // Eight rounds take the grid from 3 to 66 vertices a side, that is from 9 to 4356
        // vertices.
        const int32_t n = 3 + round * 9;  // vertices per grid row
        std::vector<int32_t> indices;
        const auto add = [&indices](int32_t a, int32_t b, int32_t c) {
            indices.insert(indices.end(), {a, b, c});
        };
        for (int32_t j = 0; j + 1 < n; ++j) {
            for (int32_t i = 0; i + 1 < n; ++i) {
                // For n = 3 the first cell has corners 0, 1, 3 and 4 and gives the triangles 0, 1,
                // 4 and 0, 4, 3. They share the diagonal 0-4, which therefore drops out, as does a
                // side shared with a neighbouring cell.
                const int32_t a = j * n + i, b = a + 1, c = a + n, d = c + 1;
                add(a, b, d);
                add(a, d, c);
                // About three cells in sixteen get an extra triangle. It raises the use count of
                // edges that would otherwise be seen once or twice, so a builder that merely
                // toggles an edge on and off would give a different contour.
                const uint32_t draw = uint32_t(random() % 16);
                if (draw == 0) add(d, b, a);                                    // reversed repeat
                if (draw == 1) add(a, a, c);                                    // collapsed
                if (draw == 2) add(a, d, int32_t(random() % uint32_t(n * n)));  // random third corner
            }
        }
        // The fan's edges all fall in the group of vertex 0.
        const int32_t top = n * n + 12;  // the largest index used
        // The two free corners land on 1 to 12, so pairs repeat often and some triangles collapse.
        // For n = 3 the grid ends at 8 and the fan at 12, both below top = 21, so no corner is
        // rejected.
        for (int32_t k = 0; k < 60; ++k) {
            add(0, 1 + int32_t(random() % 12u), 1 + int32_t(random() % 12u));
        }
        std::vector<std::vector<uint32_t>> outlines;
        // The three ranges accept the same triangles, so any difference between the outlines comes
        // from how the builder works, not from its input.
        for (const std::pair<int32_t, int32_t>& range :
             {std::make_pair(0, top), std::make_pair(0, 2147483647), std::make_pair(-3, top)}) {
            kxOutlineMetadataBuilder builder;
            builder.computeFaceContour(indices.data(), uint32_t(indices.size()), range.first, range.second);
            kxPointer<kxOutlineMetadata> outline(builder.createMetadata());
            ASSERT_TRUE(outline);
            kxPointer<kxIndexBuffer> ib = outline->getIBuffer();
            outlines.emplace_back(ib->GetData(), ib->GetData() + ib->GetIndexQuantity());
        }
        EXPECT_EQ(outlines[0], outlines[1]) << "round " << round;
        EXPECT_EQ(outlines[0], outlines[2]) << "round " << round;
        // After a segment of its own, the contour is de-duplicated with it: the same pairs follow.
        kxOutlineMetadataBuilder builder;
        // Both ends lie above top, so this segment matches no contour edge and has to appear once,
        // ahead of an otherwise unchanged contour.
        builder.addSegment(uint32_t(top) + 1, uint32_t(top) + 2);
        builder.computeFaceContour(indices.data(), uint32_t(indices.size()), 0, top);
        kxPointer<kxOutlineMetadata> outline(builder.createMetadata());
        ASSERT_TRUE(outline);
        kxPointer<kxIndexBuffer> ib = outline->getIBuffer();
        std::vector<uint32_t> expected = {uint32_t(top) + 1, uint32_t(top) + 2};
        expected.insert(expected.end(), outlines[0].begin(), outlines[0].end());
        EXPECT_EQ(std::vector<uint32_t>(ib->GetData(), ib->GetData() + ib->GetIndexQuantity()), expected)
            << "round " << round;
    }
}

// Triangle soups (no vertex in two corners, as a binary STL loads) in loading order and shuffled,
// with triangles out of range, one late shared corner, segments added before or after (one of them
// a contour edge reversed), or a second soup after: the contour over the vertex range, on the
// calling thread or on a pool, is the one sorted by pair (ranges up to the largest index or below
// 0), and so is the count of segments added.
TEST(OutlineBuilder, FaceContourOfATriangleSoupIsEveryEdge) {
    std::mt19937 random(21);
    // Lives outside the loops because the builders are given a pointer to it; it has to outlast
    // each builder that uses it.
    ConcurrentPool pool(4);
    enum Kind { InOrder, Shuffled, OutOfRange, LateSharedCorner, AfterSegments, BeforeSegments, TwoSoups };
    for (const Kind kind :
         {InOrder, Shuffled, OutOfRange, LateSharedCorner, AfterSegments, BeforeSegments, TwoSoups}) {
        // The sizes run from a single triangle to 70001, which has 210003 corners, so very small
        // and large inputs are both compared with and without the pool.
        for (const int32_t T : {1, 2, 7, 3000, 40000, 70001}) {
            std::vector<int32_t> indices(3 * size_t(T));
            for (size_t k = 0; k < indices.size(); ++k) indices[k] = int32_t(k);
            if (kind != InOrder) std::shuffle(indices.begin(), indices.end(), random);
            if (kind == OutOfRange) {
                // The value -5 is also below the range that starts at -3, so the same triangles
                // are rejected under all four ranges. With -2 the third range would accept them
                // and the outlines could not match.
                for (size_t k = 0; k < indices.size(); k += 5) indices[k] = -5;
            }
            // The last corner repeats the first, so the input stops being a soup only at its final
            // index, after a scan from the front has seen nothing but distinct vertices. With one
            // triangle this gives x, y, x, whose two real edges cancel.
            if (kind == LateSharedCorner) indices.back() = indices.front();
            const int32_t top = 3 * T - 1;
            std::vector<std::vector<uint32_t>> outlines;
            std::vector<uint32_t> counts;
            struct Range {
                int32_t low, high;
                ConcurrentPool* pool;
            };
            // The first and last entries differ only in the pool, the other two only in their
            // bounds.
            for (const Range& range : {Range{0, top, nullptr}, Range{0, 2147483647, nullptr},
                                       Range{-3, top, nullptr}, Range{0, top, &pool}}) {
                kxOutlineMetadataBuilder builder;
                builder.setPool(range.pool);
                if (kind == AfterSegments) {
                    // This is the first triangle's first edge reversed. Added ahead of the
                    // contour, it decides the direction that survives; added after it, it is the
                    // repeat that goes. The second segment has an end above top, outside the
                    // narrow range that limits the triangles.
                    builder.addSegment(uint32_t(indices[1]), uint32_t(indices[0]));
                    builder.addSegment(uint32_t(top) + 1, uint32_t(indices[2]));
                }
                builder.computeFaceContour(indices.data(), uint32_t(indices.size()), range.low, range.high);
                if (kind == BeforeSegments) {
                    builder.addSegment(uint32_t(indices[1]), uint32_t(indices[0]));
                    builder.addSegment(uint32_t(top) + 1, uint32_t(indices[2]));
                }
                if (kind == TwoSoups) {
                    // The same triangles again: their edges are all repeats of the first call's,
                    // which must not cancel them.
                    builder.computeFaceContour(indices.data(), uint32_t(indices.size()), range.low,
                                               range.high);
                }
                counts.push_back(builder.getSegmentCount());
                kxPointer<kxOutlineMetadata> outline(builder.createMetadata());
                // The entry is added before the null check so that outlines keeps one element per
                // range, and an empty contour compares as an empty vector.
                outlines.emplace_back();
                if (!outline) continue;
                kxPointer<kxIndexBuffer> ib = outline->getIBuffer();
                outlines.back().assign(ib->GetData(), ib->GetData() + ib->GetIndexQuantity());
            }
            // Small soups may be left without a contour. Putting -5 in every fifth slot spoils
            // slots 0 and 5, which rejects both triangles when T is 2; with 7 triangles the third
            // and fifth are untouched, so an empty result would be wrong.
            EXPECT_TRUE(T < 7 || !outlines[0].empty()) << "kind " << kind << ", " << T << " triangles";
            EXPECT_EQ(outlines[0], outlines[1]) << "kind " << kind << ", " << T << " triangles";
            EXPECT_EQ(outlines[0], outlines[2]) << "kind " << kind << ", " << T << " triangles";
            EXPECT_EQ(outlines[0], outlines[3]) << "kind " << kind << ", " << T << " triangles";
            // The count is taken before createMetadata, which empties the builder.
            EXPECT_EQ(counts, std::vector<uint32_t>(4, counts[0]))
                << "kind " << kind << ", " << T << " triangles";
        }
    }
    // A fixed case with the answer written out, since the comparisons above would also hold if all
    // four outlines were wrong in the same way. Two separate triangles give six edges in slot
    // order, each closing back to its first corner.
    const int32_t pair[] = {0, 1, 2, 3, 4, 5};
    kxOutlineMetadataBuilder builder;
    builder.computeFaceContour(pair, 6, 0, 5);
    kxPointer<kxOutlineMetadata> outline(builder.createMetadata());
    ASSERT_TRUE(outline);
    kxPointer<kxIndexBuffer> ib = outline->getIBuffer();
    EXPECT_EQ(std::vector<uint32_t>(ib->GetData(), ib->GetData() + ib->GetIndexQuantity()),
              (std::vector<uint32_t>{0, 1, 1, 2, 2, 0, 3, 4, 4, 5, 5, 3}));
}

// Many segments over the whole vertex range, with repeats both ways: every distinct one in
// first-seen order.
TEST(OutlineBuilder, ManySegmentsKeepTheFirstOfEachPair) {
    std::mt19937 random(4);
    // A range of 50 has only 50 * 49 / 2 = 1225 distinct pairs, so nearly all of the 60000
    // segments are repeats. The widest range reaches vertex numbers up to 0xfffffffe, which do not
    // fit a signed int.
    for (uint32_t range : {50u, 70000u, 0xffffffffu}) {
        kxOutlineMetadataBuilder builder;
        std::set<std::pair<uint32_t, uint32_t>> seen;
        std::vector<uint32_t> expected, added;
        for (int k = 0; k < 60000; ++k) {
            uint32_t a = uint32_t(random()) % range, b = uint32_t(random()) % range;
            // The size check keeps the modulo from dividing by zero at k = 0, when nothing has
            // been added yet.
            if (k % 3 == 0 && added.size() >= 2) {  // a repeat, perhaps reversed
                const size_t at = 2 * (random() % (added.size() / 2));
                // The even position at is the start of a stored pair. An even k copies it as it is
                // and an odd k swaps its ends, so k = 6 repeats the direction and k = 9 reverses
                // it.
                a = added[at + (k % 2)];
                b = added[at + 1 - (k % 2)];
            }
            builder.addSegment(a, b);
            if (a == b) continue;
            added.push_back(a);
            added.push_back(b);
            // The set holds the ends in order, so a reversed repeat is recognised, while expected
            // keeps the direction of the first one.
            if (seen.insert({std::min(a, b), std::max(a, b)}).second) {
                expected.push_back(a);
                expected.push_back(b);
            }
        }
        kxPointer<kxOutlineMetadata> outline(builder.createMetadata());
        ASSERT_TRUE(outline);
        kxPointer<kxIndexBuffer> ib = outline->getIBuffer();
        EXPECT_EQ(std::vector<uint32_t>(ib->GetData(), ib->GetData() + ib->GetIndexQuantity()), expected)
            << "range " << range;
    }
}

TEST(SceneStream, NodeTreeRoundTrip) {
    // Both stream tests register the factories themselves, so either can run alone or first.
    RegisterSceneContentFactories();
    kxAttributes a;
    a.SetPositionChannels(3);
    a.SetNormalChannels(3);
    kxPointer<kxVertexBuffer> vb(new kxVertexBuffer(a, 3));
    // Three different values, one of them negative, in the last vertex: a shifted or shortened
    // vertex block would not give -2 back at this place.
    vb->Position3(2) = Wm4::Vector3<float>(1.5f, -2.0f, 3.0f);
    kxPointer<kxIndexBuffer> ib(new kxIndexBuffer(3, kxIndexBuffer::IBT_32BIT));
    ib->GetData()[1] = 1;
    ib->GetData()[2] = 2;
    kxPointer<kxTriMesh> mesh(new kxTriMesh(vb, ib));
    mesh->SetName("part");
    kxOutlineMetadata* outline = new kxOutlineMetadata();
    outline->setIndexBuffer(new kxIndexBuffer(2, kxIndexBuffer::IBT_32BIT));
    mesh->setMetadata(outline);
    kxGenericTransformation<float> t;
    t.SetUniformScale(2.0f);
    mesh->setLocalTransformation(t);
    kxPointer<kxNode> root(new kxNode());
    root->AttachChild(mesh);
    // The line uses the mesh's vertex buffer and has no index buffer, so the stream has to cope
    // with an object reached twice and with a null reference.
    root->AttachChild(new kxLine(vb, nullptr, true));

    std::vector<char> bytes;
    {
        // The inner scope ends the stream and its device before bytes is read, so nothing else is
        // working on the vector by then.
        kxIoDeviceByteContainer<std::vector<char>> device(bytes);
        kxBaseStream stream(device);
        ASSERT_TRUE(stream.SaveObject(*root));
    }
    kxIoDeviceByteContainerReadOnly input(bytes.data(), bytes.size());
    kxBaseStream stream(input);
    kxPointer<kxRttiInterface> loaded(stream.LoadObject());
    // LoadObject returns null on failure, and errorText then tells why; the check must come before
    // the pointer is used.
    ASSERT_TRUE(loaded) << stream.errorText();
    kxNode* node = DynamicCast<kxNode>(loaded.get());
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->GetQuantity(), 2);
    // Children come back in the order they were attached, the mesh at 0 and the line at 1.
    kxTriMesh* back = DynamicCast<kxTriMesh>(node->GetChild(0));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetName(), "part");
    EXPECT_EQ(back->getVBuffer()->Position3(2)[1], -2.0f);
    EXPECT_TRUE(back->getVBuffer()->GetAttributes() == a);
    EXPECT_EQ(back->getIBuffer()->GetData()[2], 2u);
    EXPECT_TRUE(back->getLocalTransformation() == t);
    ASSERT_NE(back->getMetadata<kxOutlineMetadata>(), nullptr);
    EXPECT_EQ(back->getMetadata<kxOutlineMetadata>()->getIBuffer()->GetIndexQuantity(), 2);
    kxLine* line = DynamicCast<kxLine>(node->GetChild(1));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isStrip());
    EXPECT_EQ(line->getIBuffer(), nullptr);

    // Every truncation fails cleanly.
    for (size_t n = 0; n < bytes.size(); ++n) {
        // Cuts the data at each length from 0 to one byte short of the whole. Even a single
        // missing last byte has to give null, not a partly filled scene.
        kxIoDeviceByteContainerReadOnly cut(bytes.data(), n);
        kxBaseStream truncated(cut);
        kxRttiInterface* object = truncated.LoadObject();
        EXPECT_EQ(object, nullptr) << n;
        // Deleting null does nothing. The call matters only when the expectation above has failed,
        // so that an object returned by mistake does not leak.
        delete object;
    }
}

// The stream form of a small scene, checked byte for byte against tests/golden/small_scene.txt: one
// field per line, "<hex bytes> | <what they are>", where "id" stands for the four bytes of an
// identifier the writer chooses (unique within its process).
struct GoldenBytes {
    // Holds four zero bytes at each offset listed in idOffsets, so both sides of a comparison can
    // be blanked to the same form.
    std::vector<uint8_t> bytes;
    std::vector<size_t> idOffsets;  // where the "id" fields start
};

// Turns the text into bytes and notes where the identifiers lie. For example "0a0b id | x" appends
// 0a 0b 00 00 00 00 and records offset 2 if it is the first field. Failures are reported with
// EXPECT because ASSERT can only be used in functions returning void; an unreadable path therefore
// gives an empty result, and the comparison fails as well.
GoldenBytes readGolden(const std::string& path) {
    GoldenBytes golden;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The description is cut off before splitting, or its words would be taken for hex.
        // Without a bar, find returns npos and substr keeps the whole line.
        std::istringstream fields(line.substr(0, line.find('|')));
        std::string token;
        while (fields >> token) {
            if (token == "id") {
                // The offset has to be taken before the four bytes are appended, as it marks where
                // the field begins.
                golden.idOffsets.push_back(golden.bytes.size());
                golden.bytes.insert(golden.bytes.end(), 4, 0);
                continue;
            }
            std::string raw;
            EXPECT_TRUE(kx::hex::decode(token, raw)) << token;
            golden.bytes.insert(golden.bytes.end(), raw.begin(), raw.end());
        }
    }
    return golden;
}

// Builds the scene that the golden file describes: a root with one triangle mesh. A change to a
// name, a position or the index width here changes the saved bytes, so the text file has to change
// with it.
kxPointer<kxNode> smallScene() {
    kxAttributes positions;
    positions.SetPositionChannels(3);
    kxPointer<kxVertexBuffer> vb(new kxVertexBuffer(positions, 3));
    vb->Position3(0) = Wm4::Vector3<float>(0.0f, 0.0f, 0.0f);
    vb->Position3(1) = Wm4::Vector3<float>(1.0f, 0.0f, 0.0f);
    vb->Position3(2) = Wm4::Vector3<float>(0.0f, 2.0f, -1.0f);
    kxPointer<kxIndexBuffer> ib(new kxIndexBuffer(3, kxIndexBuffer::IBT_32BIT));
    for (uint32_t i = 0; i < 3; ++i) ib->GetData()[i] = i;
    kxPointer<kxTriMesh> mesh(new kxTriMesh(vb, ib));
    mesh->SetName("tri");
    kxPointer<kxNode> root(new kxNode());
    root->SetName("root");
    root->AttachChild(mesh);
    return root;
}

TEST(SceneStream, SmallSceneMatchesTheGoldenFile) {
    RegisterSceneContentFactories();
    const GoldenBytes golden = readGolden(KX_SCENEGRAPH_TEST_DATA "/golden/small_scene.txt");
    std::vector<char> saved;
    {
        kxIoDeviceByteContainer<std::vector<char>> device(saved);
        kxBaseStream stream(device);
        // The temporary pointer from smallScene lives until the end of this expression, which
        // keeps the tree alive while it is being written.
        ASSERT_TRUE(stream.SaveObject(*smallScene()));
    }
    std::vector<uint8_t> actual(saved.begin(), saved.end());
    for (size_t offset : golden.idOffsets) {
        // Guards the fill below: if the saved data is too short to hold the field, the test stops
        // here instead of writing past the end of actual.
        ASSERT_LE(offset + 4, actual.size());
        std::fill(actual.begin() + offset, actual.begin() + offset + 4, 0);
    }
    // Comparing hex strings makes a mismatch readable in the report, and a difference in length
    // fails as well.
    EXPECT_EQ(kx::hex::encode(actual.data(), actual.size()),
              kx::hex::encode(golden.bytes.data(), golden.bytes.size()));

    // The golden bytes, with identifiers of its own, read back as the scene.
    std::vector<uint8_t> file = golden.bytes;
    // Sets the first of each field's four bytes to 1, 2, 3 and so on. They stay distinct up to 255
    // fields, after which uint8_t would wrap to 0.
    for (size_t i = 0; i < golden.idOffsets.size(); ++i) file[golden.idOffsets[i]] = uint8_t(i + 1);
    kxIoDeviceByteContainerReadOnly input(reinterpret_cast<const char*>(file.data()), file.size());
    kxBaseStream stream(input);
    kxPointer<kxRttiInterface> loaded(stream.LoadObject());
    ASSERT_TRUE(loaded) << stream.errorText();
    kxNode* node = DynamicCast<kxNode>(loaded.get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetName(), "root");
    ASSERT_EQ(node->GetQuantity(), 1);
    kxTriMesh* mesh = DynamicCast<kxTriMesh>(node->GetChild(0));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetName(), "tri");
    EXPECT_EQ(mesh->getVBuffer()->Position3(2)[2], -1.0f);
    EXPECT_EQ(mesh->getIBuffer()->GetData()[2], 2u);
    // Reading must use up the whole input; bytes left over would mean that the reader skipped
    // something the file describes.
    EXPECT_TRUE(input.atEnd());
}

}  // namespace
