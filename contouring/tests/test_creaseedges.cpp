/*
 * Checks how edge records are derived from triangle meshes and turned into line buffers, using
 * small meshes whose answers can be counted by hand. ComputeCreaseEdgeInfo produces the records:
 * edges with one triangle, and edges where split vertices carry normals further apart than a limit
 * in degrees. Those records then go either to ComputeEdgeInfoFromIBuffer, which merges an existing
 * line buffer into them and flags where each came from, or to MakeBuffersFromEdgeInfo, which
 * writes index pairs and marks. The tests share no state, and each builds its own buffers. The
 * final test pins the exact output order on large random input by comparing digests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "CreaseEdgeInfo.h"
#include "TestGeometry.h"

namespace {

using ctr::CreaseEdgeInfo;
using ctrtest::P3;

// Lets a computation run to its end, so a false result in a test using it has another cause than
// cancelling.
struct NeverCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};
// Asks to stop at the first poll, which must make ComputeCreaseEdgeInfo return false and drop its
// records.
struct AlwaysCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return true; }
};

// The geometry helpers return bare new objects, so these pointers are what keeps the two buffers
// alive while a test uses them.
struct Mesh {
    kx::kxPointer<kx::kxVertexBuffer> vb;
    kx::kxPointer<kx::kxIndexBuffer> ib;
};

// The normals are passed along because ComputeCreaseEdgeInfo refuses a vertex buffer without them.
// Each corner appears as three vertices, one per adjoining face, 24 in all.
Mesh splitCube() {
    std::vector<P3> positions, normals;
    std::vector<uint32_t> triangles;
    ctrtest::makeSplitCube(positions, normals, triangles);
    return Mesh{ctrtest::makeVertices(positions, &normals), ctrtest::makeIndices(triangles)};
}

// vertex1 holds the perpendicular mark beside the index, so it must be masked before it is used to
// look up a vertex or compared with one.
uint32_t second(const CreaseEdgeInfo& e) { return e.vertex1 & CreaseEdgeInfo::kIndexMask; }

// The 12 triangles have 36 edges. Each face's diagonal is used twice through the same two indices
// and drops out, which removes 12 and leaves 24: every cube edge once from each of its two faces.
TEST(CreaseEdges, SplitCubeGivesTwelveEdgesTwiceAllMarked) {
    Mesh cube = splitCube();
    std::vector<CreaseEdgeInfo> edges;
    ASSERT_TRUE(ctr::ComputeCreaseEdgeInfo(edges, cube.vb, cube.ib, 5.0f, NeverCancel()));
    ASSERT_EQ(edges.size(), 24u);
    std::set<std::vector<float>> places;
    for (const CreaseEdgeInfo& e : edges) {
        EXPECT_NE(e.vertex1 & CreaseEdgeInfo::kPerpendicularMark, 0u);
        const Wm4::Vector3<float>& a = cube.vb->Position3(int(e.vertex0));
        const Wm4::Vector3<float>& b = cube.vb->Position3(int(second(e)));
        // The key keeps the end points in record order. If the two faces' records of one cube edge
        // ran in opposite directions, they would count as two places and the set would exceed 12.
        places.insert({a[0], a[1], a[2], b[0], b[1], b[2]});
    }
    EXPECT_EQ(places.size(), 12u);  // the cube's 12 edges, canonically oriented
    kx::kxPointer<kx::kxIndexBuffer> lines;
    std::vector<bool> marks;
    // Each record gives two indices but one mark, hence 48 indices and 24 marks.
    ASSERT_TRUE(ctr::MakeBuffersFromEdgeInfo(edges, lines, &marks));
    EXPECT_EQ(lines->GetIndexQuantity(), 48);
    EXPECT_EQ(marks, std::vector<bool>(24, true));
}

// Each of the six edges is used by two triangles through the same vertex indices, so there are no
// split normals to compare, although the normals differ strongly from corner to corner. Finding
// nothing is still a success for ComputeCreaseEdgeInfo, whereas MakeBuffersFromEdgeInfo returns
// false for an empty list and leaves the pointer null.
TEST(CreaseEdges, ClosedSharedIndexMeshHasNoCrease) {
    // Tetrahedron sharing its four vertices; normals pointing outwards.
    std::vector<P3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::vector<P3> normals = {{-1, -1, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    kx::kxPointer<kx::kxVertexBuffer> vb(ctrtest::makeVertices(positions, &normals));
    kx::kxPointer<kx::kxIndexBuffer> ib(ctrtest::makeIndices({0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}));
    std::vector<CreaseEdgeInfo> edges;
    EXPECT_TRUE(ctr::ComputeCreaseEdgeInfo(edges, vb, ib, 5.0f, NeverCancel()));
    EXPECT_TRUE(edges.empty());
    kx::kxPointer<kx::kxIndexBuffer> lines;
    EXPECT_FALSE(ctr::MakeBuffersFromEdgeInfo(edges, lines, nullptr));
    EXPECT_FALSE(lines);
}

TEST(CreaseEdges, SingleTriangleGivesItsEdgesInEdgeOrder) {
    // Vertex 0 has the greatest position and vertex 1 the smallest, so sorting by index instead of
    // by position would give a different order. Edge 0-1 therefore comes back turned round, as (1,
    // 0).
    std::vector<P3> positions = {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}};
    std::vector<P3> normals(3, P3{0, 0, 1});
    kx::kxPointer<kx::kxVertexBuffer> vb(ctrtest::makeVertices(positions, &normals));
    kx::kxPointer<kx::kxIndexBuffer> ib(ctrtest::makeIndices({0, 1, 2}));
    std::vector<CreaseEdgeInfo> edges;
    ASSERT_TRUE(ctr::ComputeCreaseEdgeInfo(edges, vb, ib, 5.0f, NeverCancel()));
    ASSERT_EQ(edges.size(), 3u);
    // Sorted by first point then second: (1,2) from (0,0,0) to (0,1,0), (1,0), then (2,0).
    EXPECT_EQ(edges[0].vertex0, 1u);
    EXPECT_EQ(second(edges[0]), 2u);
    EXPECT_EQ(edges[1].vertex0, 1u);
    EXPECT_EQ(second(edges[1]), 0u);
    EXPECT_EQ(edges[2].vertex0, 2u);
    EXPECT_EQ(second(edges[2]), 0u);
    for (const CreaseEdgeInfo& e : edges) {
        EXPECT_NE(e.vertex1 & CreaseEdgeInfo::kPerpendicularMark, 0u);  // in-plane edges, normal z
    }
}

TEST(CreaseEdges, SmallAngleBetweenSplitNormalsMakesNoCrease) {
    // Two triangles sharing an edge through split vertices whose normals differ by 2 degrees.
    const float s = std::sin(0.0349066f), c = std::cos(0.0349066f);
    std::vector<P3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, -1, 0}};
    std::vector<P3> normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, s, c}, {0, s, c}, {0, s, c}};
    kx::kxPointer<kx::kxVertexBuffer> vb(ctrtest::makeVertices(positions, &normals));
    kx::kxPointer<kx::kxIndexBuffer> ib(ctrtest::makeIndices({0, 1, 2, 3, 5, 4}));
    std::vector<CreaseEdgeInfo> edges;
    // The shared edge is 0-1 in one triangle and 3-4 in the other. A 2 degree bend is below the
    // limit of 5, so both of its records go and four of six remain.
    ASSERT_TRUE(ctr::ComputeCreaseEdgeInfo(edges, vb, ib, 5.0f, NeverCancel()));
    EXPECT_EQ(edges.size(), 4u);  // the four boundary edges, not the shared one
    // The list still holds four records here. A result of 6 rather than 10 shows that the call
    // replaces the contents instead of appending.
    ASSERT_TRUE(ctr::ComputeCreaseEdgeInfo(edges, vb, ib, 1.0f, NeverCancel()));
    EXPECT_EQ(edges.size(), 6u);  // at 1 degree the shared edge creases: reference and member
}

TEST(CreaseEdges, FurtherFacesAreComparedWithTheFirstOnly) {
    // Three triangles on the edge (0,0,0)-(1,0,0), each with its own vertices. The second bends by
    // less than 5 degrees from the first, the third by 90 degrees.
    const float s = std::sin(0.03f), c = std::cos(0.03f);
    // Edge 0-1 is the reference. Edge 3-4 bends about 1.7 degrees from it and is left out, though
    // it is some 88 degrees from 6-7; edge 6-7 is 90 degrees from the reference and is reported
    // together with it. That leaves 8 of the 9 triangle edges.
    std::vector<P3> positions = {{0, 0, 0},  {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0},
                                 {0, -1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    std::vector<P3> normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, s, c}, {0, s, c},
                               {0, s, c}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
    kx::kxPointer<kx::kxVertexBuffer> vb(ctrtest::makeVertices(positions, &normals));
    kx::kxPointer<kx::kxIndexBuffer> ib(ctrtest::makeIndices({0, 1, 2, 3, 5, 4, 6, 7, 8}));
    std::vector<CreaseEdgeInfo> edges;
    ASSERT_TRUE(ctr::ComputeCreaseEdgeInfo(edges, vb, ib, 5.0f, NeverCancel()));
    std::set<std::pair<uint32_t, uint32_t>> shared;
    for (const CreaseEdgeInfo& e : edges) {
        const Wm4::Vector3<float>& a = vb->Position3(int(e.vertex0));
        const Wm4::Vector3<float>& b = vb->Position3(int(second(e)));
        // Keeps the records lying on the x axis. Every boundary edge has an end at vertex 2, 5 or
        // 8, which is off that axis.
        if (a[1] == 0 && a[2] == 0 && b[1] == 0 && b[2] == 0) shared.insert({e.vertex0, second(e)});
    }
    EXPECT_EQ(shared, (std::set<std::pair<uint32_t, uint32_t>>{{0, 1}, {6, 7}}));
    EXPECT_EQ(edges.size(), 2u + 6u);  // the shared pair and the six boundary edges
}

TEST(CreaseEdges, ZeroLengthEdgeIsAppendedUnmarked) {
    std::vector<P3> positions = {{0, 0, 0}, {1, 0, 0}};
    std::vector<P3> normals(2, P3{0, 0, 1});
    kx::kxPointer<kx::kxVertexBuffer> vb(ctrtest::makeVertices(positions, &normals));
    // The repeated index makes the edge 0-0. Its direction is the zero vector, whose dot product
    // with any normal is 0, yet the record must not carry the perpendicular mark.
    kx::kxPointer<kx::kxIndexBuffer> ib(ctrtest::makeIndices({0, 0, 1}));
    std::vector<CreaseEdgeInfo> edges;
    ASSERT_TRUE(ctr::ComputeCreaseEdgeInfo(edges, vb, ib, 5.0f, NeverCancel()));
    bool sawZeroLength = false;
    for (const CreaseEdgeInfo& e : edges) {
        if (e.vertex0 == second(e)) {
            sawZeroLength = true;
            EXPECT_EQ(e.vertex1 & CreaseEdgeInfo::kPerpendicularMark, 0u);
        }
    }
    EXPECT_TRUE(sawZeroLength);
}

TEST(CreaseEdges, FailuresLeaveAnEmptyList) {
    Mesh cube = splitCube();
    // Starts with a record in the list, so that the check after the cancelled call proves it was
    // cleared and not merely left untouched.
    std::vector<CreaseEdgeInfo> edges = {{1, 2}};
    EXPECT_FALSE(ctr::ComputeCreaseEdgeInfo(edges, cube.vb, cube.ib, 5.0f, AlwaysCancel()));
    EXPECT_TRUE(edges.empty());
    EXPECT_FALSE(ctr::ComputeCreaseEdgeInfo(edges, nullptr, cube.ib, 5.0f, NeverCancel()));
    EXPECT_FALSE(ctr::ComputeCreaseEdgeInfo(edges, cube.vb, nullptr, 5.0f, NeverCancel()));
    kx::kxPointer<kx::kxVertexBuffer> noNormals(ctrtest::makeVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    kx::kxPointer<kx::kxIndexBuffer> triangle(ctrtest::makeIndices({0, 1, 2}));
    EXPECT_FALSE(ctr::ComputeCreaseEdgeInfo(edges, noNormals, triangle, 5.0f, NeverCancel()));
    std::vector<unsigned char> flags;
    EXPECT_FALSE(ctr::ComputeEdgeInfoFromIBuffer(edges, noNormals, nullptr, flags));
}

TEST(CreaseEdges, OutOfRangeIndexFailsCleanly) {
    Mesh cube = splitCube();
    // The cube's vertices are 0 to 23, so 24 is the first index out of range. It sits in the
    // second triangle: the valid first one must not leave records behind.
    kx::kxPointer<kx::kxIndexBuffer> bad(ctrtest::makeIndices({0, 1, 2, 0, 2, 24}));
    std::vector<CreaseEdgeInfo> edges;
    EXPECT_FALSE(ctr::ComputeCreaseEdgeInfo(edges, cube.vb, bad, 5.0f, NeverCancel()));
    EXPECT_TRUE(edges.empty());

    ASSERT_TRUE(ctr::ComputeCreaseEdgeInfo(edges, cube.vb, cube.ib, 5.0f, NeverCancel()));
    const std::vector<CreaseEdgeInfo> before = edges;
    // Unlike ComputeCreaseEdgeInfo, a failing merge keeps what the caller passed in: the record
    // count, this placeholder flag and the line indices are all checked afterwards. The bad index
    // is in the second pair, and as a 32-bit signed number it would be negative, so a signed
    // comparison with the vertex count would miss it.
    std::vector<unsigned char> flags = {9};
    kx::kxPointer<kx::kxIndexBuffer> badLines(ctrtest::makeIndices({0, 1, 3, 4000000000u}));
    EXPECT_FALSE(ctr::ComputeEdgeInfoFromIBuffer(edges, cube.vb, badLines, flags));
    EXPECT_EQ(edges.size(), before.size());
    EXPECT_EQ(flags, std::vector<unsigned char>{9});
    EXPECT_EQ(ctrtest::indicesOf(*badLines), (std::vector<uint32_t>{0, 1, 3, 4000000000u}));
}

TEST(CreaseEdges, EdgeInfoFromLineBufferFlags) {
    Mesh cube = splitCube();
    std::vector<CreaseEdgeInfo> creases;
    ASSERT_TRUE(ctr::ComputeCreaseEdgeInfo(creases, cube.vb, cube.ib, 5.0f, NeverCancel()));

    {  // no line buffer: every record is crease-only
        // The merge changes the list it is given, so each block works on a copy and creases stays
        // as the reference.
        std::vector<CreaseEdgeInfo> edges = creases;
        std::vector<unsigned char> flags;
        ASSERT_TRUE(ctr::ComputeEdgeInfoFromIBuffer(edges, cube.vb, nullptr, flags));
        EXPECT_EQ(flags, std::vector<unsigned char>(24, 2));
    }
    {  // the same edges, stored reversed, plus one of them twice
        std::vector<uint32_t> pairs;
        for (const CreaseEdgeInfo& e : creases) {
            pairs.push_back(second(e));
            pairs.push_back(e.vertex0);
        }
        pairs.push_back(creases[0].vertex0);
        pairs.push_back(second(creases[0]));
        kx::kxPointer<kx::kxIndexBuffer> lines(ctrtest::makeIndices(pairs));
        std::vector<CreaseEdgeInfo> edges = creases;
        std::vector<unsigned char> flags;
        // Flag bit 1 stands for the line buffer and bit 2 for the crease list, so an edge found in
        // both gets 3. A crease record absorbs one line: the 24 reversed pairs match despite their
        // direction, and the repeated pair is appended as record 24 with flag 1.
        ASSERT_TRUE(ctr::ComputeEdgeInfoFromIBuffer(edges, cube.vb, lines, flags));
        ASSERT_EQ(edges.size(), 25u);
        std::vector<unsigned char> expected(24, 3);
        expected.push_back(1);
        EXPECT_EQ(flags, expected);
        EXPECT_EQ(edges[24].vertex0, creases[0].vertex0);
        // Re-oriented in place.
        EXPECT_EQ(lines->GetData()[0], creases[0].vertex0);
        EXPECT_EQ(lines->GetData()[1], second(creases[0]));
    }
}

TEST(CreaseEdges, MakeBuffersFromRecords) {
    // The mark must move from vertex1 into the separate list, leaving plain index 5 in the buffer.
    // The old index 7 and the three old marks must be replaced, not extended.
    std::vector<CreaseEdgeInfo> edges = {{3, 5 | CreaseEdgeInfo::kPerpendicularMark}, {1, 2}};
    kx::kxPointer<kx::kxIndexBuffer> lines(ctrtest::makeIndices({7}));
    std::vector<bool> marks = {false, false, false};
    ASSERT_TRUE(ctr::MakeBuffersFromEdgeInfo(edges, lines, &marks));
    EXPECT_EQ(ctrtest::indicesOf(*lines), (std::vector<uint32_t>{3, 5, 1, 2}));
    EXPECT_EQ(marks, (std::vector<bool>{true, false}));
    // An empty list fails and also resets both outputs, so the caller cannot go on drawing the
    // lines of an earlier call.
    EXPECT_FALSE(ctr::MakeBuffersFromEdgeInfo({}, lines, &marks));
    EXPECT_FALSE(lines);
    EXPECT_TRUE(marks.empty());
}

// Soups of triangles on a coarse grid of positions, so that many vertices share a position and many
// edges their end positions; with -0, NaN and repeated vertices. Every edge is seen by one triangle
// only (more records than half the triangles), and the outline repeats segments, so the sorts meet
// many ties: their order is pinned by digests recorded from the sorts that compared positions only.

TEST(CreaseEdges, TiedEdgesKeepTheirRecordedOrder) {
    // One digest per seed, in seed order. Each depends on the exact sequence of random draws
    // below, so adding, removing or reordering a draw changes it even when the tested code is
    // unchanged.
    const uint64_t recorded[] = {0x15c7eb532491b73ull,  0x51c5c2e09a1ece6bull, 0x1923147fc622a406ull,
                                 0xbf9902726037088dull, 0xd5f7192af795b369ull, 0xb472967d425149baull,
                                 0x1fcec1af0572173eull};
    for (uint32_t seed = 0; seed < 7; ++seed) {
        // The standard fixes the output of mt19937 but not that of the distribution classes, so
        // the draws are reduced with a plain modulo to get the same soup with every library.
        std::mt19937 random(seed);
        // The last soup is large enough for the sorts to run on the process pool.
        const uint32_t T = seed < 6 ? 2000 + 700 * seed : 40000, V = 3 * T;
        std::vector<P3> positions(V), normals(V);
        const float special[] = {-0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f};
        const auto coordinate = [&]() {
            // Apart from the special values, coordinates are 0 to 2.5 in steps of 0.5, giving 216
            // positions for at least 6000 vertices, so dozens of vertices can share one place.
            return random() % 50 == 0 ? special[random() % 4] : float(random() % 6) * 0.5f;
        };
        // The cast to int comes before the subtraction because the generator's result is unsigned,
        // and 0 - 1 would wrap to a huge number instead of giving -1.
        const auto direction = [&]() { return float(int(random() % 3) - 1); };
        for (uint32_t v = 0; v < V; ++v) {
            positions[v].x = coordinate();
            positions[v].y = coordinate();
            positions[v].z = coordinate();
            normals[v].x = direction();
            normals[v].y = direction();
            normals[v].z = direction();
        }
        std::vector<uint32_t> triangles(3 * T);
        for (uint32_t& index : triangles) index = random() % V;
        kx::kxPointer<kx::kxVertexBuffer> vb(ctrtest::makeVertices(positions, &normals));
        kx::kxPointer<kx::kxIndexBuffer> ib(ctrtest::makeIndices(triangles));
        std::vector<CreaseEdgeInfo> edges;
        ASSERT_TRUE(ctr::ComputeCreaseEdgeInfo(edges, vb, ib, 30.0f, NeverCancel()));
        ASSERT_GT(edges.size(), size_t(T) / 2);
        std::vector<uint32_t> segments;
        for (uint32_t s = 0; s < 2 * T; ++s) {
            // About one time in four the second end reuses an index already in the list, so that
            // segments meet at common vertices. The first segment has nothing to reuse and takes a
            // fresh index.
            const uint32_t a = random() % V, b = random() % 4 == 0 && !segments.empty()
                                                     ? segments[random() % segments.size()]
                                                     : random() % V;
            segments.push_back(a);
            segments.push_back(b);
            if (random() % 5 == 0) {  // a repeat, one way or the other
                segments.push_back(random() % 2 == 0 ? a : b);
                segments.push_back(segments[segments.size() - 2] == a ? b : a);
            }
        }
        kx::kxPointer<kx::kxIndexBuffer> lines(ctrtest::makeIndices(segments));
        std::vector<unsigned char> flags;
        ASSERT_TRUE(ctr::ComputeEdgeInfoFromIBuffer(edges, vb, lines, flags));
        ctrtest::Digest d;
        // The first vertex fills the high 32 bits and vertex1 the low ones, mark included. The
        // digest depends on order, so two tied records changing places alter it. Flags and the
        // line indices, as left by the merge, follow.
        for (const CreaseEdgeInfo& e : edges) d.add(uint64_t(e.vertex0) << 32 | e.vertex1);
        for (unsigned char f : flags) d.add(f);
        for (int i = 0; i < lines->GetIndexQuantity(); ++i) d.add(lines->GetData()[i]);
        EXPECT_EQ(d.value, recorded[seed]) << "seed " << seed << ": 0x" << std::hex << d.value;
    }
}

}  // namespace
