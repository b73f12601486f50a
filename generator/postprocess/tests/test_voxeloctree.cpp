/*
 * Tests the octree that marks which grid cells a mesh touches. A triangle hierarchy is built
 * first, then a VoxelTraversalContext ties it to its mesh and a budget, and voxelizeOctreeNode
 * descends from the root cube, taking one from the budget for each cell it marks. The marked tree
 * can then be counted, or emitted as boxes cut to a grid smaller than the cube.
 */
#include <gtest/gtest.h>

#include <vector>

#include "MeshFixtures.h"
#include "generator/geometry/VoxelOctree.h"
#include "kxCommonAddOns/kxBVHTriangleContainer.h"
#include "kxCommonAddOns/kxLinearGenericBVHBuilder.h"

namespace {

using namespace tq::server;
using Vec3 = Wm4::Vector3<float>;

// Bit n of the mask stands for octant n, where n adds 1 for the upper x half, 2 for upper y and 4
// for upper z. The last case is upper x, lower y, upper z: octant 5, so 0x20. The centre plane
// belongs to the upper half: a box ending on it reaches both halves, a box starting on it only the
// upper one.
TEST(VoxelOctree, OctantMaskKeepsTheHalvesTheBoxReaches) {
    // Cube [0, 2]^3, centre plane at 1 on every axis.
    struct Case {
        const char* name;
        kxBBox box;
        uint8_t mask;
    };
    const Case cases[] = {
        {"box across the centre", kxBBox(0.5f, 0.5f, 0.5f, 1.5f, 1.5f, 1.5f), 0xFF},
        {"box max on the centre plane keeps both x halves", kxBBox(0.0f, 0.0f, 0.0f, 1.0f, 2.0f, 2.0f), 0xFF},
        {"box min on the centre plane keeps the upper x half", kxBBox(1.0f, 0.0f, 0.0f, 2.0f, 2.0f, 2.0f),
         0xAA},
        {"box below the centre in x", kxBBox(0.0f, 0.0f, 0.0f, 0.5f, 2.0f, 2.0f), 0x55},
        {"upper y half only", kxBBox(0.0f, 1.5f, 0.0f, 2.0f, 2.0f, 2.0f), 0xCC},
        {"lower z half only", kxBBox(0.0f, 0.0f, 0.0f, 2.0f, 2.0f, 0.25f), 0x0F},
        {"one octant", kxBBox(1.2f, 0.1f, 1.2f, 1.8f, 0.9f, 1.8f), 0x20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(int(octantMask(Vec3(0.0f, 0.0f, 0.0f), 2.0f, c.box)), int(c.mask)) << c.name;
    }
}

// Keeps a hierarchy with the mesh it was built from, since the traversal needs the two together.
struct Marked {
    kxGenericBVH bvh;
    kx::kxPointer<kx::kxTriMesh> mesh;
};

// The shell of [0.05, 3.95]^3 in a grid of 4 unit cells (root cube side 4, depth 2).
Marked shellInFourCells() {
    Marked m;
    m.mesh = postprocesstest::makeBoxShell(Vec3(0.05f, 0.05f, 0.05f), Vec3(3.95f, 3.95f, 3.95f));
    // EXPECT and not ASSERT: ASSERT returns without a value, which a function returning Marked
    // cannot do.
    EXPECT_TRUE(kxLinearGenericBVHBuilder().build(kxBVHTriangleContainer(*m.mesh), m.bvh, nullptr, 10));
    return m;
}

TEST(VoxelOctree, MarksTheShellCellsAndEmitsThemInMortonOrder) {
    Marked m = shellInFourCells();
    VoxelOctreeNode root;
    VoxelTraversalContext context(1000, m.bvh, *m.mesh);
    // Two halvings of side 4 end at cells of side 1.
    voxelizeOctreeNode(root, 0, context, Vec3(0.0f, 0.0f, 0.0f), 2, 4.0f);
    EXPECT_EQ(countOccupiedCells(root), 56u);  // 4^3 - 2^3
    EXPECT_EQ(context.remainingBudget, 1000u - 56u);

    const Wm4::Box3<float> unit(Vec3(0.5f, 0.5f, 0.5f), Vec3::UNIT_X, Vec3::UNIT_Y, Vec3::UNIT_Z, 0.5f, 0.5f,
                                0.5f);
    std::vector<Wm4::Box3<float>> boxes(56, unit);
    const uint32_t grid[3] = {3, 4, 4};  // the last x layer lies in the padding
    const float size[3] = {1.0f, 1.0f, 1.0f};
    uint64_t next = 0;
    emitOccupiedCells(root, 0, 0, 0, grid, size, boxes, next, nullptr);
    // The layer x = 3 is a full face of the shell, so its 4 * 4 = 16 marked cells are dropped and
    // 40 remain.
    EXPECT_EQ(next, 56u - 16u);
    uint64_t previous = 0;
    for (uint64_t b = 0; b < next; ++b) {
        // Unit cells have their centres at index + 0.5, so cutting off the fraction gives the
        // index: 2.5 becomes 2.
        const uint32_t c[3] = {uint32_t(boxes[b].Center[0]), uint32_t(boxes[b].Center[1]),
                               uint32_t(boxes[b].Center[2])};
        EXPECT_LT(c[0], 3u);
        uint64_t morton = 0;
        for (int bit = 0; bit < 2; ++bit) {
            for (int a = 0; a < 3; ++a) morton |= uint64_t((c[a] >> bit) & 1) << (3 * bit + a);
        }
        if (b > 0) {
            EXPECT_GT(morton, previous) << "box " << b;
        }
        previous = morton;
    }
}

TEST(VoxelOctree, StopsEverywhereOnceTheBudgetIsSpent) {
    Marked m = shellInFourCells();
    VoxelOctreeNode root;
    VoxelTraversalContext context(1, m.bvh, *m.mesh);
    voxelizeOctreeNode(root, 0, context, Vec3(0.0f, 0.0f, 0.0f), 2, 4.0f);
    // The count stops at 0 and does not wrap. A remainder of 0 looks the same whether the cells
    // ran out just then or the traversal was cut short.
    EXPECT_EQ(context.remainingBudget, 0u);
    EXPECT_EQ(countOccupiedCells(root), 1u);
}

TEST(VoxelOctree, TrianglesWithIndicesOutsideTheVerticesAreIgnored) {
    // The second triangle names vertex 7 of three. The first lies wholly in the cell [0, 1]^3 of a
    // 2 × 2 × 2 grid, so any other marked cell would come from the bad one.
    kx::kxPointer<kx::kxTriMesh> mesh = postprocesstest::makeMesh(
        {Vec3(0.1f, 0.1f, 0.1f), Vec3(0.9f, 0.1f, 0.1f), Vec3(0.1f, 0.9f, 0.1f)}, {0, 1, 2, 0, 1, 7});
    kxGenericBVH bvh;
    ASSERT_TRUE(kxLinearGenericBVHBuilder().build(kxBVHTriangleContainer(*mesh), bvh, nullptr, 10));
    VoxelOctreeNode root;
    VoxelTraversalContext context(100, bvh, *mesh);
    voxelizeOctreeNode(root, 0, context, Vec3(0.0f, 0.0f, 0.0f), 1, 2.0f);
    EXPECT_EQ(countOccupiedCells(root), 1u);
}

}  // namespace
