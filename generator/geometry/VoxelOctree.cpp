#include "generator/geometry/VoxelOctree.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "generator/geometry/VoxelRowExtents.h"
#include "kxSystem/kxConcurrentPool.h"

namespace tq::server {

namespace {

using Vec3 = Wm4::Vector3<float>;
using BvhNode = kxGenericBVH::Node;

Vec3 childCorner(const Vec3& o, float half, int c) {
    return Vec3(o[0] + ((c & 1) != 0 ? half : 0.0f), o[1] + ((c & 2) != 0 ? half : 0.0f),
                o[2] + ((c & 4) != 0 ? half : 0.0f));
}

bool boxOverlapsCube(const kxBBox& box, const Vec3& o, float s) {
    for (int a = 0; a < 3; ++a) {
        if (!(std::min(box.max[a], o[a] + s) >= std::max(box.min[a], o[a]))) {
            return false;
        }
    }
    return true;
}

// The children of inner node `node` that reach the cube, the left one first. Returns how many were
// kept (0, 1 or 2). The order never changes which cells get marked: a cell is marked when a leaf
// reached through it has a triangle touching it, whatever the order the leaves are reached in.
int chooseChildren(const kxGenericBVH& bvh, const BvhNode& node, const Vec3& o, float s, uint32_t& first,
                   uint32_t& second) {
    const std::vector<BvhNode>& nodes = bvh.getNodes();
    const uint32_t left = node.leftChild();
    const uint32_t right = node.rightChild();
    const bool leftHits = left < nodes.size() && boxOverlapsCube(nodes[left].box, o, s);
    const bool rightHits = right < nodes.size() && boxOverlapsCube(nodes[right].box, o, s);
    if (!leftHits && !rightHits) {
        return 0;
    }
    if (leftHits != rightHits) {
        first = leftHits ? left : right;
        return 1;
    }
    first = left;
    second = right;
    return 2;
}

// The cube's centre and half sizes as kxBBox::overlapsTriangle derives them from the closed box
// [o, o + s]; valid is false where that test refuses the box (empty or not finite).
struct CubeFrame {
    double centre[3];
    double half[3];
    double inner[3];  // half shrunk by 2^-20 of itself: see cornerWellInside
    bool valid;
};

// The bounds are those of kxBBox(o, o + (s, s, s)) in single precision.
CubeFrame frameOf(const Vec3& o, float s) {
    CubeFrame frame;
    frame.valid = true;
    for (int a = 0; a < 3; ++a) {
        const float min = o[a];
        const float max = o[a] + s;
        frame.valid = frame.valid && min <= max && std::isfinite(min) && std::isfinite(max);
        frame.centre[a] = (double(min) + max) * 0.5;
        frame.half[a] = (double(max) - min) * 0.5;
        frame.inner[a] = frame.half[a] * (1.0 - 0x1p-20);
    }
    return frame;
}

bool separatedOn(double q0, double q1, double q2, double radius) {
    const double lo = std::min(q0, std::min(q1, q2));
    const double hi = std::max(q0, std::max(q1, q2));
    return lo > radius || hi < -radius;
}

// True when corner offset v is within inner on every axis. Then no normal or edge cross axis of the
// exact test separates: on an axis of components w, |v·w| <= (1 - 2^-20)·Σ h|w| exactly, and the
// computed projection and radius (two or three products summed, none underflowing from float
// inputs) are each off by under 4·2^-53 of Σ |v w| and Σ h|w|, so that corner's projection stays
// within the radius.
bool cornerWellInside(const double v[3], const double inner[3]) {
    return (std::fabs(v[0]) <= inner[0]) & (std::fabs(v[1]) <= inner[1]) & (std::fabs(v[2]) <= inner[2]);
}

// kxBBox::overlapsTriangle on a valid cube and a usable triangle, with the same double operations on
// every axis, so the same answer. The axes products with a unit box axis are written out: their zero
// terms add nothing, and with finite inputs no term is infinite or NaN. The axes are tried in another
// order, which cannot change whether one of them separates.
bool frameTouchesTriangle(const CubeFrame& cube, const VoxelTriangle& t) {
    const double* c = cube.centre;
    const double* h = cube.half;
    // On a box axis the corners' offsets from the centre are rounded by a non-decreasing function of
    // the coordinate, so the least and greatest offsets are those of the least and greatest
    // coordinates.
    for (int a = 0; a < 3; ++a) {
        if (t.lo[a] - c[a] > h[a] || t.hi[a] - c[a] < -h[a]) return false;
    }
    const double* p = t.corners;
    const double v0[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
    const double v1[3] = {p[3] - c[0], p[4] - c[1], p[5] - c[2]};
    const double v2[3] = {p[6] - c[0], p[7] - c[1], p[8] - c[2]};
    // The box axes have not separated; a corner well inside the cube answers for the others.
    // One branch for the three corners: which of them passes is hard to predict.
    if (cornerWellInside(v0, cube.inner) | cornerWellInside(v1, cube.inner) |
        cornerWellInside(v2, cube.inner)) {
        return true;
    }
    const double e0[3] = {v1[0] - v0[0], v1[1] - v0[1], v1[2] - v0[2]};
    const double e1[3] = {v2[0] - v1[0], v2[1] - v1[1], v2[2] - v1[2]};
    const double e2[3] = {v0[0] - v2[0], v0[1] - v2[1], v0[2] - v2[2]};
    const double n[3] = {e0[1] * e1[2] - e0[2] * e1[1], e0[2] * e1[0] - e0[0] * e1[2],
                         e0[0] * e1[1] - e0[1] * e1[0]};
    const auto onNormal = [&n](const double* v) { return (n[0] * v[0] + n[1] * v[1]) + n[2] * v[2]; };
    if (separatedOn(onNormal(v0), onNormal(v1), onNormal(v2),
                    (h[0] * std::fabs(n[0]) + h[1] * std::fabs(n[1])) + h[2] * std::fabs(n[2]))) {
        return false;
    }
    for (const double* e : {e0, e1, e2}) {
        // e x X = (0, e.z, -e.y), e x Y = (-e.z, 0, e.x), e x Z = (e.y, -e.x, 0).
        if (separatedOn(e[2] * v0[1] - e[1] * v0[2], e[2] * v1[1] - e[1] * v1[2], e[2] * v2[1] - e[1] * v2[2],
                        h[1] * std::fabs(e[2]) + h[2] * std::fabs(e[1])) ||
            separatedOn(e[0] * v0[2] - e[2] * v0[0], e[0] * v1[2] - e[2] * v1[0], e[0] * v2[2] - e[2] * v2[0],
                        h[0] * std::fabs(e[2]) + h[2] * std::fabs(e[0])) ||
            separatedOn(e[1] * v0[0] - e[0] * v0[1], e[1] * v1[0] - e[0] * v1[1], e[1] * v2[0] - e[0] * v2[1],
                        h[0] * std::fabs(e[1]) + h[1] * std::fabs(e[0]))) {
            return false;
        }
    }
    return true;
}

// True when one triangle of the leaf touches the cube.
bool leafTouchesCube(const BvhNode& leaf, const VoxelTraversalContext& context, const CubeFrame& cube) {
    if (!cube.valid) {
        return false;
    }
    const size_t end =
        std::min<size_t>(size_t(leaf.firstPrimitive()) + leaf.primitiveCount(), context.usable.size());
    for (size_t position = leaf.firstPrimitive(); position < end; ++position) {
        if (context.usable[position] != 0 && frameTouchesTriangle(cube, context.triangles[position])) {
            return true;
        }
    }
    return false;
}

}  // namespace

VoxelOctreeNode::~VoxelOctreeNode() {
    if (hasChildren() && (mWord & ArenaFlag) == 0) {
        // delete[] destroys the elements in reverse order: the last child first.
        delete[] reinterpret_cast<VoxelOctreeNode*>(mWord & ~FlagMask);
    }
}

VoxelOctreeNode* VoxelOctreeNode::editChildren(VoxelOctreeArena* arena) {
    if (!hasChildren()) {
        VoxelOctreeNode* children = arena != nullptr ? arena->takeGroup() : new VoxelOctreeNode[8];
        mWord = reinterpret_cast<uint64_t>(children) | (mWord & OccupiedFlag) |
                (arena != nullptr ? ArenaFlag : 0);
    }
    return reinterpret_cast<VoxelOctreeNode*>(mWord & ~FlagMask);
}

VoxelOctreeNode* VoxelOctreeArena::takeGroup() {
    if (mUsed == GroupsPerBlock) {
        mBlocks.emplace_back(new VoxelOctreeNode[8 * GroupsPerBlock]);
        mUsed = 0;
    }
    return &mBlocks.back()[8 * mUsed++];
}

VoxelTraversalContext::VoxelTraversalContext(uint64_t budget, const kxGenericBVH& hierarchy,
                                             const kx::kxTriMesh& stretchedMesh, kx::ConcurrentPool* pool)
    : remainingBudget(budget),
      bvh(hierarchy),
      mesh(stretchedMesh),
      vertices(stretchedMesh.getVBuffer()),
      indices(stretchedMesh.getIBuffer()),
      vertexCount(vertices != nullptr && vertices->GetAttributes().HasPosition()
                      ? uint32_t(vertices->GetVertexQuantity())
                      : 0),
      triangleCount(indices != nullptr && indices->GetRawData() != nullptr
                        ? uint64_t(indices->GetIndexQuantity()) / 3
                        : 0) {
    const std::vector<uint32_t>& primitives = bvh.getPrimitiveIndices();
    const size_t count = primitives.size();
    // Left uninitialised here: every position is written once by the fill, on the thread of its chunk.
    triangles.reset(new VoxelTriangle[std::max<size_t>(count, 1)]);
    usable.resize(count);
    const auto fill = [this, &primitives](size_t first, size_t last) {
        for (size_t position = first; position < last; ++position) {
            Vec3 p[3];
            bool finite = triangle(primitives[position], p[0], p[1], p[2]);
            double corners[9] = {};
            for (int k = 0; finite && k < 3; ++k) {
                for (int a = 0; a < 3; ++a) {
                    finite = finite && std::isfinite(p[k][a]);
                    corners[3 * k + a] = double(p[k][a]);
                }
            }
            if (!finite) std::fill(corners, corners + 9, 0.0);
            triangles[position] = VoxelTriangle(corners);
            usable[position] = finite ? 1 : 0;
        }
    };
    constexpr size_t kChunk = 16384;
    if (pool == nullptr || pool->getThreadCount() <= 1 || pool->isCallingThreadInRun() || count <= kChunk) {
        fill(0, count);
        return;
    }
    std::vector<size_t> firsts;
    for (size_t first = 0; first < count; first += kChunk) firsts.push_back(first);
    kx::concurrent::Map(
        firsts, [&fill, count](size_t first) { fill(first, std::min(count, first + kChunk)); }, 1, pool,
        nullptr);
}

bool VoxelTraversalContext::triangle(uint32_t t, Vec3& p0, Vec3& p1, Vec3& p2) const {
    if (t >= triangleCount) {
        return false;
    }
    uint32_t corner[3];
    if (indices->GetIndexType() == kx::kxIndexBuffer::IBT_32BIT) {
        std::memcpy(corner, indices->GetData() + size_t(t) * 3, sizeof(corner));
    } else {
        uint16_t narrow[3];
        std::memcpy(narrow, static_cast<const unsigned char*>(indices->GetRawData()) + size_t(t) * 6,
                    sizeof(narrow));
        for (int c = 0; c < 3; ++c) corner[c] = narrow[c];
    }
    if (corner[0] >= vertexCount || corner[1] >= vertexCount || corner[2] >= vertexCount) {
        return false;
    }
    p0 = vertices->Position3(int(corner[0]));
    p1 = vertices->Position3(int(corner[1]));
    p2 = vertices->Position3(int(corner[2]));
    return true;
}

VoxelTriangle::VoxelTriangle(const double p[9]) {
    std::copy(p, p + 9, corners);
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(p[a], std::min(p[3 + a], p[6 + a]));
        hi[a] = std::max(p[a], std::max(p[3 + a], p[6 + a]));
    }
}

bool cubeTouchesTriangle(const Vec3& o, float s, const double corners[9]) {
    const CubeFrame cube = frameOf(o, s);
    for (int c = 0; c < 9; ++c) {
        if (!std::isfinite(corners[c])) {
            return false;
        }
    }
    return cube.valid && frameTouchesTriangle(cube, VoxelTriangle(corners));
}

uint8_t octantMask(const Vec3& o, float s, const kxBBox& box) {
    static const uint8_t lower[3] = {0x55, 0x33, 0x0F};
    static const uint8_t upper[3] = {0xAA, 0xCC, 0xF0};
    uint8_t mask = 0xFF;
    for (int a = 0; a < 3; ++a) {
        const float m = o[a] + s * 0.5f;
        if (box.min[a] >= m) {
            mask &= upper[a];
        }
        if (m > box.max[a]) {
            mask &= lower[a];
        }
    }
    return mask;
}

void markCellIfLeafHits(VoxelOctreeNode& cell, uint32_t leaf, VoxelTraversalContext& context, const Vec3& o,
                        float s) {
    if (cell.isOccupied() || context.remainingBudget == 0) {
        return;
    }
    if (leafTouchesCube(context.bvh.getNodes()[leaf], context, frameOf(o, s))) {
        cell.setOccupied();
        --context.remainingBudget;
    }
}

void voxelizeFinestCell(VoxelOctreeNode& cell, uint32_t node, VoxelTraversalContext& context, const Vec3& o,
                        float s) {
    const std::vector<BvhNode>& nodes = context.bvh.getNodes();
    uint32_t current = node;
    for (;;) {
        if (cell.isOccupied() || context.remainingBudget == 0) {
            return;
        }
        const BvhNode& hierarchyNode = nodes[current];
        if (hierarchyNode.isLeaf()) {
            markCellIfLeafHits(cell, current, context, o, s);
            return;
        }
        uint32_t first = 0, second = 0;
        const int kept = chooseChildren(context.bvh, hierarchyNode, o, s, first, second);
        if (kept == 0) {
            return;
        }
        if (kept == 2) {
            voxelizeFinestCell(cell, first, context, o, s);
            first = second;
        }
        current = first;
    }
}

void voxelizeInBvhLeaf(VoxelOctreeNode& cell, uint32_t leaf, VoxelTraversalContext& context, const Vec3& o,
                       uint32_t d, float s) {
    if (context.remainingBudget == 0) {
        return;
    }
    if (d == 0) {
        markCellIfLeafHits(cell, leaf, context, o, s);
        return;
    }
    const BvhNode& leafNode = context.bvh.getNodes()[leaf];
    if (!leafTouchesCube(leafNode, context, frameOf(o, s))) {
        return;
    }
    const uint8_t mask = octantMask(o, s, leafNode.box);
    VoxelOctreeNode* children = cell.editChildren(context.arena);
    const float half = s * 0.5f;
    for (int c = 0; c < 8; ++c) {
        if ((mask & (1u << c)) == 0) {
            continue;
        }
        // The finest children are tested here rather than one call deeper.
        if (d > 1) {
            voxelizeInBvhLeaf(children[c], leaf, context, childCorner(o, half, c), d - 1, half);
        } else {
            markCellIfLeafHits(children[c], leaf, context, childCorner(o, half, c), half);
        }
    }
}

void voxelizeOctreeNode(VoxelOctreeNode& cell, uint32_t node, VoxelTraversalContext& context, const Vec3& o,
                        uint32_t d, float s) {
    if (context.remainingBudget == 0) {
        return;
    }
    if (d == 0) {
        voxelizeFinestCell(cell, node, context, o, s);
        return;
    }
    const std::vector<BvhNode>& nodes = context.bvh.getNodes();
    uint32_t current = node;
    for (;;) {
        const BvhNode& hierarchyNode = nodes[current];
        if (hierarchyNode.isLeaf()) {
            voxelizeInBvhLeaf(cell, current, context, o, d, s);
            return;
        }
        if (hierarchyNode.box.getMaxExtent() > s) {
            // Too large to split the cube against: go down the hierarchy first.
            uint32_t first = 0, second = 0;
            const int kept = chooseChildren(context.bvh, hierarchyNode, o, s, first, second);
            if (kept == 0) {
                return;
            }
            if (kept == 2) {
                voxelizeOctreeNode(cell, first, context, o, d, s);
                if (context.remainingBudget == 0) {
                    return;
                }
                first = second;
            }
            current = first;
            continue;
        }
        const uint8_t mask = octantMask(o, s, hierarchyNode.box);
        VoxelOctreeNode* children = cell.editChildren(context.arena);
        const float half = s * 0.5f;
        for (int c = 0; c < 8; ++c) {
            if ((mask & (1u << c)) == 0 || context.remainingBudget == 0) {
                continue;
            }
            if (d == 1) {
                voxelizeFinestCell(children[c], current, context, childCorner(o, half, c), half);
            } else {
                voxelizeOctreeNode(children[c], current, context, childCorner(o, half, c), d - 1, half);
            }
        }
        return;
    }
}

uint64_t countOccupiedCells(const VoxelOctreeNode& cell) {
    uint64_t count = cell.isOccupied() ? 1 : 0;
    if (const VoxelOctreeNode* children = cell.getChildren()) {
        for (int c = 0; c < 8; ++c) {
            count += countOccupiedCells(children[c]);
        }
    }
    return count;
}

void emitOccupiedCells(const VoxelOctreeNode& cell, uint32_t i, uint32_t j, uint32_t k,
                       const uint32_t grid[3], const float cellSize[3], std::vector<Wm4::Box3<float>>& boxes,
                       uint64_t& next, VoxelRowExtents* rowExtents) {
    if (cell.isOccupied() && i < grid[0] && j < grid[1] && k < grid[2] && next < boxes.size()) {
        Wm4::Box3<float>& box = boxes[size_t(next)];
        const float di = float(i) * cellSize[0];
        const float dj = float(j) * cellSize[1];
        const float dk = float(k) * cellSize[2];
        for (int a = 0; a < 3; ++a) {
            box.Center[a] += di * box.Axis[0][a] + dj * box.Axis[1][a] + dk * box.Axis[2][a];
        }
        ++next;
        if (rowExtents != nullptr) {
            rowExtents->addCell(i, j, k);
        }
    }
    if (const VoxelOctreeNode* children = cell.getChildren()) {
        for (int c = 0; c < 8; ++c) {
            if (!children[c].isOccupied() && !children[c].hasChildren()) {
                continue;  // nothing below
            }
            emitOccupiedCells(children[c], 2 * i + (c & 1), 2 * j + ((c >> 1) & 1), 2 * k + ((c >> 2) & 1),
                              grid, cellSize, boxes, next, rowExtents);
        }
    }
}

}  // namespace tq::server
