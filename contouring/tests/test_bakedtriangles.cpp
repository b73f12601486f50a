#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "BakedScene.h"
#include "BakedTriangles.h"
#include "TestGeometry.h"
#include "kxCommonAddOns/kxBVHPrimitiveContainerCache.h"
#include "kxCommonAddOns/kxLinearGenericBVHBuilder.h"

namespace {

using ctr::BakedTriangles;
using ctr::BakedVertex;
using ctr::DiscreteProjectionSpace;
using ctr::RationalInterval;
using ctrtest::P3;

constexpr int32_t kOut = DiscreteProjectionSpace::kOutsideCoordinate;

using Bake = ctrtest::BakedScene;

// Hand-made baked data (vertices and counter-clockwise triangles) with its hierarchy.
void setTriangles(BakedTriangles& baked, const DiscreteProjectionSpace& space,
                  std::vector<BakedVertex> vertices, std::vector<uint32_t> triangles) {
    baked.setProjectionSpace(&space);
    baked.vertices = std::move(vertices);
    baked.triangleIndices = std::move(triangles);
    baked.triangleNormals.clear();
    for (size_t t = 0; t < baked.triangleIndices.size() / 3; ++t) {
        const BakedVertex& v0 = baked.vertices[baked.triangleIndices[3 * t]];
        const BakedVertex& v1 = baked.vertices[baked.triangleIndices[3 * t + 1]];
        const BakedVertex& v2 = baked.vertices[baked.triangleIndices[3 * t + 2]];
        const int64_t ux = v1.x - v0.x, uy = v1.y - v0.y, uz = v1.z - v0.z;
        const int64_t vx = v2.x - v0.x, vy = v2.y - v0.y, vz = v2.z - v0.z;
        baked.triangleNormals.push_back({vy * uz - vz * uy, vz * ux - vx * uz, vx * uy - vy * ux});
    }
    const kxBVHPrimitiveContainerCache<BakedTriangles> boxes(baked);
    ASSERT_TRUE(kxLinearGenericBVHBuilder().build(boxes, baked.bvh, nullptr, 10));
    baked.computeBakedBVHBBox(0);
}

TEST(BakedTriangles, NothingToBake) {
    Bake bake;
    EXPECT_TRUE(bake.run({}));
    EXPECT_EQ(bake.baked.meshVertexOffsets, std::vector<uint32_t>{0});
    EXPECT_EQ(bake.baked.meshTriangleOffsets, std::vector<uint32_t>{0});
    EXPECT_TRUE(bake.baked.bvh.isEmpty());
    std::vector<RationalInterval> out = {{1, 2, 3, 4}};
    bake.baked.computeOcclusionIntervals(BakedVertex{0, 0, 0}, BakedVertex{9, 9, 9}, out);
    EXPECT_EQ(out.size(), 1u);
}

TEST(BakedTriangles, GridVerticesOrientationAndNormal) {
    Bake bake;
    // Normalised coordinates (identity view): -1 and 1 are the ends of the grid, 0 its middle.
    kx::kxTriMesh* ccw = ctrtest::makeTriMesh({{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}}, {0, 1, 2});
    kx::kxTriMesh* cw = ctrtest::makeTriMesh({{-1, -1, 0}, {-1, 1, 0}, {1, -1, 0}}, {0, 1, 2});
    ASSERT_TRUE(bake.run({ccw, nullptr, cw}));
    const BakedTriangles& b = bake.baked;
    EXPECT_EQ(b.meshVertexOffsets, (std::vector<uint32_t>{0, 3, 3, 6}));
    EXPECT_EQ(b.meshTriangleOffsets, (std::vector<uint32_t>{0, 1, 1, 2}));
    ASSERT_EQ(b.vertices.size(), 6u);
    EXPECT_EQ(b.vertices[0], (BakedVertex{0, 0, 262143}));
    EXPECT_EQ(b.vertices[1], (BakedVertex{1048575, 0, 262143}));
    EXPECT_EQ(b.vertices[2], (BakedVertex{0, 1048575, 262143}));
    EXPECT_EQ(bake.triangle(0), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(bake.triangle(1), (std::vector<uint32_t>{3, 5, 4}));  // clockwise given: last two exchanged
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(b.triangleNormals[t].x, 0);
        EXPECT_EQ(b.triangleNormals[t].y, 0);
        EXPECT_EQ(b.triangleNormals[t].z, -int64_t(1048575) * 1048575);
    }
    EXPECT_TRUE(b.clippedTriangleSources[0].empty());
    EXPECT_FALSE(b.bvh.isEmpty());
    // The hierarchy's root box is in grid coordinates.
    EXPECT_EQ(b.bvh.getNodes()[0].box.max[0], 1048575.0f);
    EXPECT_EQ(b.bvh.getNodes()[0].box.min[2], 262143.0f);
}

TEST(BakedTriangles, DroppedAndOutsideVertices) {
    const Wm4::Matrix4<float> vp = ctrtest::perspective(1.0f, 1.0f, 1.0f, 10.0f);
    Bake bake(&vp);
    // Vertex 3 is behind the viewer, 4 beyond the far plane; triangle (0, 1, 2) is seen edge-on (a
    // vertical plane through the eye), (6, 7, 8) is an ordinary one.
    kx::kxTriMesh* mesh = ctrtest::makeTriMesh({{0, 0, 2},
                                                {0, 0, 4},
                                                {0, 1, 3},
                                                {0, 0, -1},
                                                {0, 0, 20},
                                                {0, 0, 10},
                                                {-1, -1, 5},
                                                {1, -1, 5},
                                                {0, 1, 5}},
                                               {0, 1, 2, 6, 7, 8});
    ASSERT_TRUE(bake.run({mesh}));
    const BakedTriangles& b = bake.baked;
    EXPECT_EQ(b.vertices[3], (BakedVertex{kOut, kOut, kOut}));
    EXPECT_EQ(b.vertices[4], (BakedVertex{kOut, kOut, kOut}));
    ASSERT_EQ(b.meshTriangleOffsets.back(), 1u);
    EXPECT_EQ(bake.triangle(0), (std::vector<uint32_t>{6, 7, 8}));
}

TEST(BakedTriangles, ClippedTriangleBecomesAFan) {
    Bake bake;
    // Crosses the left plane x = -1: a quadrilateral, two fan triangles on four new vertices.
    kx::kxTriMesh* mesh = ctrtest::makeTriMesh({{-3, 0, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}}, {0, 1, 2});
    ASSERT_TRUE(bake.run({mesh}));
    const BakedTriangles& b = bake.baked;
    ASSERT_EQ(b.vertices.size(), 3u + 4u);
    ASSERT_EQ(b.meshTriangleOffsets.back(), 2u);
    ASSERT_EQ(b.clippedTriangleSources[0].size(), 2u);
    std::set<uint32_t> codes;
    for (uint32_t t = 0; t < 2; ++t) {
        const uint32_t word = b.clippedTriangleSources[0][t];
        EXPECT_EQ(word & BakedTriangles::kSourceTriangleMask, 0u);
        for (uint32_t k = 0; k < 3; ++k) {
            EXPECT_GE(b.triangleIndices[3 * t + k], 3u);  // new vertices only
            codes.insert((word >> (26 + 2 * k)) & 3u);
        }
    }
    // Edges on the three source edges (codes 1, 2, 3), on the plane and the diagonal (0).
    EXPECT_EQ(codes, (std::set<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(b.vertices[3].x, 0);  // on the left plane
}

TEST(BakedTriangles, RefusedMeshesAreLeftOut) {
    Bake bake;
    kx::kxTriMesh* good = ctrtest::makeTriMesh({{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}}, {0, 1, 2});
    kx::kxTriMesh* badIndex = ctrtest::makeTriMesh({{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}}, {0, 1, 3});
    EXPECT_FALSE(bake.run({badIndex, good}));
    EXPECT_EQ(bake.baked.meshTriangleOffsets, (std::vector<uint32_t>{0, 0, 1}));
    EXPECT_EQ(bake.baked.meshVertexOffsets, (std::vector<uint32_t>{0, 0, 3}));
}

TEST(BakedTriangles, BakedMeshUnprojectsTheGrid) {
    Bake bake;
    ASSERT_TRUE(bake.run({ctrtest::makeTriMesh({{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}}, {0, 1, 2})}));
    kx::kxPointer<kx::kxTriMesh> mesh(bake.baked.computeBakedMesh());
    ASSERT_EQ(mesh->getVBuffer()->GetVertexQuantity(), 3);
    EXPECT_EQ(ctrtest::indicesOf(*mesh->getIBuffer()), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_FLOAT_EQ(mesh->getVBuffer()->Position3(1)[0], 1.0f);
    EXPECT_FLOAT_EQ(mesh->getVBuffer()->Position3(2)[1], 1.0f);
}

// The triangle (10,10,10), (20,10,10), (10,20,10), normal (0, 0, -100), against grid segments.
TEST(OcclusionIntervals, ExactExamples) {
    const DiscreteProjectionSpace space;
    BakedTriangles baked;
    setTriangles(baked, space, {{10, 10, 10}, {20, 10, 10}, {10, 20, 10}}, {0, 1, 2});
    ASSERT_EQ(baked.triangleNormals[0].z, -100);
    const struct {
        BakedVertex a, b;
        std::vector<RationalInterval> expected;
    } cases[] = {
        {{5, 12, 15}, {25, 12, 15}, {{50, 200, 130, 200}}},   // behind
        {{5, 12, 5}, {25, 12, 5}, {}},                        // in front
        {{5, 12, 5}, {25, 12, 15}, {{500, 1000, 130, 200}}},  // piercing the plane at t = 0.5
        {{25, 12, 15}, {5, 12, 5}, {{70, 200, 500, 1000}}},   // the same, walked backwards
        {{5, 10, 15}, {25, 10, 15}, {{50, 200, 150, 200}}},   // on the edge line: the boundary hides
        {{5, 15, 15}, {15, 5, 15}, {}},                       // touching at V0 only
        {{10, 10, 10}, {20, 10, 10}, {}},                     // the triangle's own edge
        {{0, 0, 10}, {30, 30, 10}, {}},                       // in its plane
        {{12, 12, 11}, {12, 12, 11}, {{0, 1, 1, 1}}},         // a point inside, behind
        {{12, 12, 9}, {12, 12, 9}, {}},                       // a point inside, in front
        {{30, 30, 11}, {30, 30, 11}, {}},                     // a point outside
        {{10, 10, 10}, {10, 10, 20}, {{0, 1, 1, 1}}},         // end-on at V0, going behind
        {{15, 0, 20}, {15, 30, 20}, {{100, 300, 150, 300}}},  // across, behind; fractions not reduced
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a.x) + "," + std::to_string(c.a.y) + "," + std::to_string(c.a.z) +
                     " -> " + std::to_string(c.b.x) + "," + std::to_string(c.b.y) + "," +
                     std::to_string(c.b.z));
        std::vector<RationalInterval> out;
        baked.computeOcclusionIntervals(c.a, c.b, out);
        ASSERT_EQ(out.size(), c.expected.size());
        for (size_t k = 0; k < out.size(); ++k) {
            EXPECT_EQ(out[k].startNumerator, c.expected[k].startNumerator);
            EXPECT_EQ(out[k].startDenominator, c.expected[k].startDenominator);
            EXPECT_EQ(out[k].endNumerator, c.expected[k].endNumerator);
            EXPECT_EQ(out[k].endDenominator, c.expected[k].endDenominator);
        }
    }
}

// Many triangles: the hierarchy's pruning finds the same intervals as testing every triangle.
TEST(OcclusionIntervals, HierarchyFindsEveryOccluder) {
    const DiscreteProjectionSpace space;
    std::vector<BakedVertex> vertices;
    std::vector<uint32_t> triangles;
    for (int32_t i = 0; i < 20; ++i) {
        for (int32_t j = 0; j < 20; ++j) {
            const uint32_t base = uint32_t(vertices.size());
            const int32_t x = i * 50, y = j * 50, z = 100 + (i * 7 + j * 13) % 60;
            vertices.push_back({x, y, z});
            vertices.push_back({x + 70, y + 5, z + 20});
            vertices.push_back({x + 10, y + 80, z - 30});
            triangles.insert(triangles.end(), {base, base + 1, base + 2});
        }
    }
    BakedTriangles all;
    setTriangles(all, space, vertices, triangles);
    for (const auto& segment :
         std::vector<std::pair<BakedVertex, BakedVertex>>{{{-5, 3, 200}, {1100, 990, 120}},
                                                          {{0, 500, 90}, {1000, 510, 180}},
                                                          {{333, -20, 50}, {340, 1200, 170}}}) {
        std::vector<RationalInterval> fromHierarchy;
        all.computeOcclusionIntervals(segment.first, segment.second, fromHierarchy);
        size_t oneByOne = 0;
        for (size_t t = 0; t < triangles.size() / 3; ++t) {
            BakedTriangles single;
            setTriangles(single, space, {vertices[3 * t], vertices[3 * t + 1], vertices[3 * t + 2]},
                         {0, 1, 2});
            std::vector<RationalInterval> out;
            single.computeOcclusionIntervals(segment.first, segment.second, out);
            oneByOne += out.size();
        }
        EXPECT_EQ(fromHierarchy.size(), oneByOne);
        EXPECT_GT(oneByOne, 0u);
    }
}

// Silhouette sets as (mesh index, mesh index) pairs.
std::set<std::pair<uint32_t, uint32_t>> pairsOf(const ctr::LineSegmentSet* set) {
    std::set<std::pair<uint32_t, uint32_t>> pairs;
    const std::vector<uint32_t> indices = ctrtest::indicesOf(*set->getIBuffer());
    for (size_t k = 0; k + 1 < indices.size(); k += 2) {
        pairs.insert({indices[k], indices[k + 1]});
    }
    return pairs;
}

struct OwnedSets {
    std::vector<ctr::LineSegmentSet*> sets;
    ~OwnedSets() {
        for (ctr::LineSegmentSet* set : sets) delete set;
    }
};

TEST(SilhouetteEdges, SingleTriangleAndRefusals) {
    Bake bake;
    kx::kxTriMesh* mesh =
        ctrtest::makeTriMesh({{0.5f, 0.5f, 0}, {-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}}, {0, 1, 2});
    ASSERT_TRUE(bake.run({mesh}));
    OwnedSets filled;
    filled.sets.push_back(nullptr);
    EXPECT_FALSE(bake.baked.computeSilhouetteEdges(filled.sets));
    EXPECT_EQ(filled.sets.size(), 1u);

    OwnedSets out;
    ASSERT_TRUE(bake.baked.computeSilhouetteEdges(out.sets));
    ASSERT_EQ(out.sets.size(), 1u);
    ASSERT_NE(out.sets[0], nullptr);
    EXPECT_EQ(out.sets[0]->getVBuffer(), mesh->getVBuffer());
    // Each pair starts at the grid-smaller end point: vertex 1 is the lowest, then 2, then 0.
    EXPECT_EQ(pairsOf(out.sets[0]), (std::set<std::pair<uint32_t, uint32_t>>{{1, 2}, {1, 0}, {2, 0}}));

    Bake empty;
    ASSERT_TRUE(empty.run({ctrtest::makeTriMesh({{5, 5, 0}, {6, 5, 0}, {5, 6, 0}}, {0, 1, 2})}));  // outside
    OwnedSets none;
    EXPECT_FALSE(empty.baked.computeSilhouetteEdges(none.sets));
    EXPECT_EQ(none.sets, std::vector<ctr::LineSegmentSet*>{nullptr});
}

// A cube turned so that three faces look at the viewer: its outline is a hexagon of six edges,
// whatever its vertices are shared or split per face.
TEST(SilhouetteEdges, CubeOutlineIsAHexagon) {
    const Wm4::Matrix4<float> vp = ctrtest::orthographic(2.0f, 2.0f, -3.0f, 3.0f);
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "split vertices" : "shared vertices");
        std::vector<P3> positions, normals;
        std::vector<uint32_t> triangles;
        ctrtest::makeSplitCube(positions, normals, triangles);
        const double yaw = 0.6, pitch = 0.5;
        for (P3& p : positions) {
            const double x = p.x - 0.5, y = p.y - 0.5, z = p.z - 0.5;
            const double x1 = std::cos(yaw) * x + std::sin(yaw) * z,
                         z1 = -std::sin(yaw) * x + std::cos(yaw) * z;
            const double y2 = std::cos(pitch) * y - std::sin(pitch) * z1,
                         z2 = std::sin(pitch) * y + std::cos(pitch) * z1;
            p = P3{float(x1), float(y2), float(z2)};
        }
        if (!split) {  // weld the 24 face corners into 8 shared vertices
            std::vector<P3> welded;
            for (uint32_t& index : triangles) {
                const P3& p = positions[index];
                size_t w = 0;
                while (w < welded.size() && !(welded[w].x == p.x && welded[w].y == p.y && welded[w].z == p.z))
                    ++w;
                if (w == welded.size()) welded.push_back(p);
                index = uint32_t(w);
            }
            positions = welded;
        }
        Bake bake(&vp);
        kx::kxTriMesh* mesh = ctrtest::makeTriMesh(positions, triangles);
        ASSERT_TRUE(bake.run({mesh}));
        OwnedSets out;
        ASSERT_TRUE(bake.baked.computeSilhouetteEdges(out.sets));
        ASSERT_NE(out.sets[0], nullptr);
        const auto pairs = pairsOf(out.sets[0]);
        EXPECT_EQ(pairs.size(), 6u);
        // A closed ring: every corner on the outline is the end of exactly two outline edges.
        std::map<std::vector<float>, int> uses;
        for (const auto& pair : pairs) {
            for (uint32_t index : {pair.first, pair.second}) {
                const P3& p = positions[index];
                ++uses[{p.x, p.y, p.z}];
            }
        }
        EXPECT_EQ(uses.size(), 6u);
        for (const auto& use : uses) {
            EXPECT_EQ(use.second, 2);
        }
    }
}

// A triangle cut by the border: its source edges inside are reported whole, with the source's own
// indices, the new edge along the border is not.
TEST(SilhouetteEdges, ClippedTriangleReportsWholeSourceEdges) {
    Bake bake;
    kx::kxTriMesh* mesh = ctrtest::makeTriMesh({{-3, 0, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}}, {0, 1, 2});
    ASSERT_TRUE(bake.run({mesh}));
    OwnedSets out;
    ASSERT_TRUE(bake.baked.computeSilhouetteEdges(out.sets));
    ASSERT_NE(out.sets[0], nullptr);
    // Source edges end vertex first: code 2 (0->1) as (1, 0), code 3 (1->2) as (2, 1), code 1 (2->0) as (0,
    // 2).
    EXPECT_EQ(pairsOf(out.sets[0]), (std::set<std::pair<uint32_t, uint32_t>>{{1, 0}, {2, 1}, {0, 2}}));
}

// Two triangles sharing an edge through distinct vertices at one place: matched as one edge.
TEST(SilhouetteEdges, CoincidentVerticesMatch) {
    Bake bake;
    kx::kxTriMesh* mesh = ctrtest::makeTriMesh(
        {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0, 0.5f, 0}, {0.5f, -0.5f, 0}, {0, 0.5f, 0}, {0.7f, 0.6f, 0}},
        {0, 1, 2, 3, 5, 4});
    ASSERT_TRUE(bake.run({mesh}));
    OwnedSets out;
    ASSERT_TRUE(bake.baked.computeSilhouetteEdges(out.sets));
    ASSERT_NE(out.sets[0], nullptr);
    EXPECT_EQ(pairsOf(out.sets[0]).size(), 4u);  // the outline of the two, not the shared edge
}

// Degenerate triangles (repeated index, collinear corners, seen edge-on) are not baked: beside one
// alone an edge is open and shows, while an edge it shares with two proper triangles stays inside.
TEST(SilhouetteEdges, DegenerateNeighbourTriangles) {
    // 3 lies on edge 0-1, 4 behind 1, 5 below the edge 0-1.
    const std::vector<P3> points = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0},    {0, 0.5f, 0},
                                    {0, -0.5f, 0},     {0.5f, -0.5f, 0.5f}, {0, -0.9f, 0}};
    using Pairs = std::set<std::pair<uint32_t, uint32_t>>;
    const struct {
        const char* name;
        std::vector<uint32_t> triangles;
        Pairs expected;  // grid-smaller end first
    } cases[] = {
        {"repeated index", {0, 1, 2, 1, 2, 2}, Pairs{{0, 1}, {0, 2}, {2, 1}}},
        {"collinear corners", {0, 1, 2, 1, 0, 3}, Pairs{{0, 1}, {0, 2}, {2, 1}}},
        {"seen edge-on", {0, 1, 2, 2, 1, 4}, Pairs{{0, 1}, {0, 2}, {2, 1}}},
        {"on a shared edge", {0, 1, 2, 1, 0, 5, 0, 1, 3}, Pairs{{0, 2}, {2, 1}, {0, 5}, {5, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bake bake;
        ASSERT_TRUE(bake.run({ctrtest::makeTriMesh(points, c.triangles)}));
        ASSERT_EQ(bake.baked.meshTriangleOffsets.back(), c.expected.size() == 3 ? 1u : 2u);
        OwnedSets out;
        ASSERT_TRUE(bake.baked.computeSilhouetteEdges(out.sets));
        ASSERT_NE(out.sets[0], nullptr);
        EXPECT_EQ(pairsOf(out.sets[0]), c.expected);
    }
}

}  // namespace
