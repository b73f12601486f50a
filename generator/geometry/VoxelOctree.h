#pragma once
// Occupied cells of a cubic grid found by descending a sparse octree together with a triangle
// hierarchy, then counted and written as boxes in Morton order.
//
// The mesh lies in a frame where every grid cell is a cube of side `step` and the grid fits the root
// cube [0, N·step]^3 (N a power of two, depth log2 N). A cube is [o, o + (s, s, s)], closed. Child c
// (0..7) of a cube takes the upper half along x when bit 0 of c is set, along y for bit 1 and along z
// for bit 2. Only finest cells (remaining depth 0) are marked occupied; each marking spends one unit
// of the context's budget, and every function returns at its next check once the budget is 0.
//
// One octree and one context belong to one call on one thread; the hierarchy and the mesh are only
// read. A context may be prepared on a pool (the same triangles as on one thread).

#include <cstdint>
#include <memory>
#include <vector>

#include "kxCommonAddOns/kxGenericBVH.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "wm4/Wm4Box3.h"
#include "wm4/Wm4Vector3.h"

namespace kx {
class ConcurrentPool;
}

namespace tq::server {

class VoxelRowExtents;

class VoxelOctreeArena;

// One cell: a 64-bit word. At most 3: no children, the two low bits are flags (bit 0 occupied, bit 1
// children held by an arena); otherwise the word without its two low bits is the address of the 8
// children, the flags kept.
class VoxelOctreeNode {
public:
    VoxelOctreeNode() = default;
    VoxelOctreeNode(const VoxelOctreeNode&) = delete;
    VoxelOctreeNode& operator=(const VoxelOctreeNode&) = delete;
    // Destroys the children, the last one first, unless an arena holds them.
    ~VoxelOctreeNode();

    bool isOccupied() const { return (mWord & OccupiedFlag) != 0; }
    void setOccupied() { mWord |= OccupiedFlag; }
    bool hasChildren() const { return mWord > FlagMask; }
    // The children array, created empty on first use: taken from arena, or allocated alone when
    // arena is null.
    VoxelOctreeNode* editChildren(VoxelOctreeArena* arena = nullptr);
    // Null without children.
    const VoxelOctreeNode* getChildren() const {
        return hasChildren() ? reinterpret_cast<const VoxelOctreeNode*>(mWord & ~FlagMask) : nullptr;
    }

private:
    static constexpr uint64_t OccupiedFlag = 1;
    static constexpr uint64_t ArenaFlag = 2;
    static constexpr uint64_t FlagMask = 3;
    uint64_t mWord = 0;  // children address | flags
};

// Children groups of one octree, freed together when the arena is destroyed: the octree's cells
// must not be read after that. One thread.
class VoxelOctreeArena {
public:
    // 8 empty cells.
    VoxelOctreeNode* takeGroup();

private:
    static constexpr size_t GroupsPerBlock = 256;
    std::vector<std::unique_ptr<VoxelOctreeNode[]>> mBlocks;  // GroupsPerBlock groups each
    size_t mUsed = GroupsPerBlock;                            // groups taken from the last block
};

// A triangle as the leaf tests read it: its corners (float positions held in double, x, y, z of
// each corner in turn) and, per axis, the smallest and largest of their coordinates.
struct VoxelTriangle {
    double corners[9];
    double lo[3];
    double hi[3];

    explicit VoxelTriangle(const double p[9]);
    VoxelTriangle() = default;
};

struct VoxelTraversalContext {
    // The triangle list is filled in chunks on pool when given (null: on the calling thread); a call
    // from inside one of pool's runs fills it on the calling thread.
    VoxelTraversalContext(uint64_t budget, const kxGenericBVH& hierarchy, const kx::kxTriMesh& stretchedMesh,
                          kx::ConcurrentPool* pool = nullptr);

    uint64_t remainingBudget;  // cells that may still be marked
    const kxGenericBVH& bvh;   // over the triangles of mesh
    const kx::kxTriMesh& mesh;
    const kx::kxVertexBuffer* vertices;  // the mesh's, may be null
    const kx::kxIndexBuffer* indices;    // the mesh's (16 or 32 bits), may be null
    uint32_t vertexCount;                // triangles using a vertex at or beyond it are ignored
    uint64_t triangleCount;              // triangles of the index buffer
    // Per position of the hierarchy's primitive list: its triangle and whether it can touch a cube
    // at all (indices in range, finite corners). Read by the leaf tests instead of the buffers; an
    // unusable position's triangle is zero.
    std::unique_ptr<VoxelTriangle[]> triangles;
    std::vector<uint8_t> usable;
    VoxelOctreeArena* arena = nullptr;  // where children are created; null: each group alone

    // The corners of triangle t; false when t or one of its indices is out of range.
    bool triangle(uint32_t t, Wm4::Vector3<float>& p0, Wm4::Vector3<float>& p1,
                  Wm4::Vector3<float>& p2) const;
};

// The octants of the cube [o, o + s] that the box reaches: with m = o + s/2, an axis drops its lower
// half when box min >= m and its upper half when m > box max (bit c stands for child c).
uint8_t octantMask(const Wm4::Vector3<float>& o, float s, const kxBBox& box);

// The closed cube [o, o + s] against the closed triangle of corners (float positions held in double,
// x, y, z of each corner in turn): the answer of kxBBox::overlapsTriangle on that box and triangle, which the
// leaf tests give.
bool cubeTouchesTriangle(const Wm4::Vector3<float>& o, float s, const double corners[9]);

// A finest cell against the triangles of one leaf: occupied at the first overlapping triangle.
void markCellIfLeafHits(VoxelOctreeNode& cell, uint32_t leaf, VoxelTraversalContext& context,
                        const Wm4::Vector3<float>& o, float s);
// A finest cell against any hierarchy node, stopping as soon as the cell is occupied.
void voxelizeFinestCell(VoxelOctreeNode& cell, uint32_t node, VoxelTraversalContext& context,
                        const Wm4::Vector3<float>& o, float s);
// A cell of remaining depth d refined within one leaf.
void voxelizeInBvhLeaf(VoxelOctreeNode& cell, uint32_t leaf, VoxelTraversalContext& context,
                       const Wm4::Vector3<float>& o, uint32_t d, float s);
// A cell of remaining depth d refined from any hierarchy node (d = 0 acts as voxelizeFinestCell).
void voxelizeOctreeNode(VoxelOctreeNode& cell, uint32_t node, VoxelTraversalContext& context,
                        const Wm4::Vector3<float>& o, uint32_t d, float s);

// Occupied cells of the subtree.
uint64_t countOccupiedCells(const VoxelOctreeNode& cell);
// For every occupied cell (i, j, k) of the subtree inside the grid (i < grid[0], ...), in increasing
// Morton order (z most, x least significant bit of each level): moves boxes[next] by
// i·cellSize[0]·A0 + j·cellSize[1]·A1 + k·cellSize[2]·A2 (the box's own axes), increments next and
// records the cell in rowExtents (may be null). boxes holds copies of the template box; cells past
// its end are not written.
void emitOccupiedCells(const VoxelOctreeNode& cell, uint32_t i, uint32_t j, uint32_t k,
                       const uint32_t grid[3], const float cellSize[3], std::vector<Wm4::Box3<float>>& boxes,
                       uint64_t& next, VoxelRowExtents* rowExtents);

}  // namespace tq::server
