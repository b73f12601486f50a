#include "generator/geometry/Voxelizer.h"

#include <cfloat>
#include <cmath>
#include <memory>

#include "generator/geometry/VoxelOctree.h"
#include "generator/geometry/VoxelRowExtents.h"
#include "kxCommonAddOns/kxBVHTriangleContainer.h"
#include "kxCommonAddOns/kxGenericBVH.h"
#include "kxCommonAddOns/kxLinearGenericBVHBuilder.h"
#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxBoxUtils.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxPageAdvice.h"

namespace tq::server {

namespace {

using Vec3 = Wm4::Vector3<float>;

constexpr float kWideningFactor = 0.01f;  // 0x3C23D70A

// Meshes of at least this many triangles are prepared on a pool.
constexpr uint64_t kPoolTriangles = uint64_t(1) << 17;

bool isFinite(double value) { return value >= -DBL_MAX && value <= DBL_MAX; }

// Cell count product of the grid, a factor not above 1 counting as 1; false when a factor or a
// partial product is not finite.
bool gridCellProduct(const double cells[3], double& product) {
    product = 1.0;
    for (int a = 0; a < 3; ++a) {
        const double factor = cells[a] > 1.0 ? cells[a] : 1.0;
        if (!isFinite(cells[a])) {
            return false;
        }
        product *= factor;
        if (!isFinite(product)) {
            return false;
        }
    }
    return true;
}

// The voxel grid over the widened oriented box of a mesh: the box's lengths, the cells along each
// axis, the stretch that makes every cell a cube of side step, the grid's corner and its octree.
struct VoxelGrid {
    Wm4::Box3<float> box;
    float length[3];
    double cells[3];
    uint32_t grid[3];
    float stretch[3];
    Vec3 corner;
    uint32_t depth = 0;      // of the octree
    uint32_t rootCells = 1;  // 2^depth, the root's side in cells
};

// The mesh's oriented box widened by a hundredth of step on every side; connexity (may be null)
// takes the unwidened box. False (CRITICAL line) when the box cannot be computed.
bool widenedBox(const kx::kxTriMesh& mesh, zq::DynamicLowDef::ConnexityData* connexity, float step,
                Wm4::Box3<float>& box) {
    const kx::kxTriMesh* meshes[1] = {&mesh};
    if (!kx::kxBoxUtils::ComputeOBB(meshes, 1, box, true,
                                    kx::kxBoxUtils::AxesBestOfSurfaceCovarianceAndAligned)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to compute obb of geometry to voxelize";
        return false;
    }
    if (connexity != nullptr) {
        connexity->box.fromBox(box);
        connexity->fillRatio = 0.0f;
    }
    for (int a = 0; a < 3; ++a) {
        box.Extent[a] += kWideningFactor * step;
    }
    return true;
}

// Whether the fill ratio of the grid's cells can be computed within the budget; a CRITICAL line
// when not.
bool fillWithinBudget(const VoxelGrid& grid, uint64_t remainingBudget) {
    double product = 0.0;
    if (gridCellProduct(grid.cells, product) && !(double(remainingBudget) < product)) return true;
    KX_LOG_CRITICAL(nullptr) << "Can't compute dynamic lowdef voxelization, ignored";
    return false;
}

// The cells per axis of grid.box at step; false when one is past kMaxVoxelCellsPerAxis (or NaN).
bool gridCells(VoxelGrid& grid) {
    for (int a = 0; a < 3; ++a) {
        const double rounded = grid.cells[a] + 0.5;
        // Also refuses NaN: the octree's root side and the cell indices are held in 32 bits.
        if (!(rounded < double(kMaxVoxelCellsPerAxis) + 1.0)) {
            return false;
        }
        grid.grid[a] = uint32_t(rounded);
        if (grid.grid[a] == 0) {
            grid.grid[a] = 1;
        }
    }
    return true;
}

// The stretch, corner and octree of a grid of more than one cell.
void placeGrid(VoxelGrid& grid, float step) {
    const Wm4::Box3<float>& box = grid.box;
    for (int a = 0; a < 3; ++a) {
        grid.stretch[a] = grid.length[a] != 0.0f ? (float(grid.grid[a]) * step) / grid.length[a] : 0.0f;
    }
    grid.corner =
        box.Center - box.Axis[0] * box.Extent[0] - box.Axis[1] * box.Extent[1] - box.Axis[2] * box.Extent[2];
    uint32_t rootCells = std::max(grid.grid[0], std::max(grid.grid[1], grid.grid[2]));
    grid.depth = 0;
    while ((1u << grid.depth) < rootCells) {
        ++grid.depth;
    }
    grid.rootCells = 1u << grid.depth;
}

// The mesh in the frame where every cell is a cube of side step.
kx::kxPointer<kx::kxTriMesh> stretchedMesh(const kx::kxTriMesh& mesh, const VoxelGrid& grid) {
    const kx::kxVertexBuffer* sourceVertices = mesh.getVBuffer();
    const int vertexCount = sourceVertices != nullptr ? sourceVertices->GetVertexQuantity() : 0;
    kx::kxAttributes positionsOnly;
    positionsOnly.SetPositionChannels(3);
    kx::kxPointer<kx::kxVertexBuffer> stretchedVertices(new kx::kxVertexBuffer(positionsOnly, vertexCount));
    const Wm4::Box3<float>& box = grid.box;
    for (int v = 0; v < vertexCount; ++v) {
        const Vec3 offset = sourceVertices->Position3(v) - grid.corner;
        stretchedVertices->Position3(v) =
            Vec3(offset.Dot(box.Axis[0]) * grid.stretch[0], offset.Dot(box.Axis[1]) * grid.stretch[1],
                 offset.Dot(box.Axis[2]) * grid.stretch[2]);
    }
    return kx::kxPointer<kx::kxTriMesh>(new kx::kxTriMesh(stretchedVertices.get(), mesh.getIBuffer()));
}

// The triangle hierarchy of the stretched mesh; false (CRITICAL line) when it cannot be built.
bool buildTriangleHierarchy(const kx::kxTriMesh& stretched, kx::ConcurrentPool* pool, kxGenericBVH& bvh) {
    const kxBVHTriangleContainer triangles(stretched, pool);
    kxLinearGenericBVHBuilder builder;
    builder.setPool(pool);
    if (builder.build(triangles, bvh, nullptr, 10)) return true;
    KX_LOG_CRITICAL(nullptr) << "Fail to build the triangle hierarchy of geometry to voxelize";
    return false;
}

// The occupied cells of root (occupied of them) as boxes in the mesh's frame, the whole box when
// none; with rows, the grid's fill ratio into connexity.
void emitVoxels(const VoxelOctreeNode& root, const VoxelGrid& grid, float step, uint64_t occupied,
                bool computeFill, std::vector<Wm4::Box3<float>>& voxels,
                zq::DynamicLowDef::ConnexityData* connexity) {
    const Wm4::Box3<float>& box = grid.box;
    float half[3];
    float cellSize[3];
    for (int a = 0; a < 3; ++a) {
        half[a] = grid.stretch[a] != 0.0f ? (step / 2.0f) / grid.stretch[a] : 0.0f;
        cellSize[a] = 2.0f * half[a];
    }
    Wm4::Box3<float> cell(grid.corner + box.Axis[0] * half[0] + box.Axis[1] * half[1] + box.Axis[2] * half[2],
                          box.Axis[0], box.Axis[1], box.Axis[2], half[0], half[1], half[2]);
    voxels.assign(size_t(occupied), cell);
    std::unique_ptr<VoxelRowExtents> rows;
    if (computeFill) {
        rows = std::make_unique<VoxelRowExtents>(grid.grid[0], grid.grid[1], grid.grid[2]);
    }
    uint64_t written = 0;
    emitOccupiedCells(root, 0, 0, 0, grid.grid, cellSize, voxels, written, rows.get());
    voxels.resize(size_t(written));
    if (voxels.empty()) {
        voxels.push_back(box);
    }
    if (computeFill) {
        const uint64_t total = uint64_t(grid.grid[0]) * grid.grid[1] * grid.grid[2];
        connexity->fillRatio = float(rows->countEnclosedCells()) / float(total);
    }
}

}  // namespace

kx::ConcurrentPool* voxelizationPool(const kx::kxTriMesh& mesh, kx::ConcurrentPool* pool) {
    const kx::kxIndexBuffer* indices = mesh.getIBuffer();
    if (indices == nullptr || uint64_t(indices->GetIndexQuantity()) / 3 < kPoolTriangles) {
        return nullptr;
    }
    return kx::concurrent::SpreadingPool(pool);
}

void voxelizeGeometry(const kx::kxTriMesh& mesh, uint64_t remainingBudget, bool& overflow,
                      std::vector<Wm4::Box3<float>>& voxels, zq::DynamicLowDef::ConnexityData* connexity,
                      float step) {
    voxelizeGeometry(mesh, remainingBudget, overflow, voxels, connexity, step, voxelizationPool(mesh));
}

void voxelizeGeometry(const kx::kxTriMesh& mesh, uint64_t remainingBudget, bool& overflow,
                      std::vector<Wm4::Box3<float>>& voxels, zq::DynamicLowDef::ConnexityData* connexity,
                      float step, kx::ConcurrentPool* pool) {
    voxels.clear();
    overflow = false;
    VoxelGrid grid;
    if (!widenedBox(mesh, connexity, step, grid.box)) return;
    if (!(step > 0.0f)) {
        voxels.push_back(grid.box);
        return;
    }
    for (int a = 0; a < 3; ++a) {
        grid.length[a] = 2.0f * grid.box.Extent[a];
        grid.cells[a] = double(std::ceil(grid.length[a] / step));
    }
    const bool computeFill = connexity != nullptr && fillWithinBudget(grid, remainingBudget);
    if (!gridCells(grid)) {
        overflow = true;
        return;
    }
    if (grid.grid[0] + grid.grid[1] + grid.grid[2] == 3) {
        if (computeFill) {
            connexity->fillRatio = 1.0f;
        }
        voxels.push_back(grid.box);
        return;
    }
    placeGrid(grid, step);
    const kx::kxPointer<kx::kxTriMesh> stretched = stretchedMesh(mesh, grid);
    kxGenericBVH bvh;
    if (!buildTriangleHierarchy(*stretched, pool, bvh)) return;
    if (remainingBudget == 0) {
        overflow = true;
        return;
    }

    VoxelOctreeArena arena;  // outlives root, whose cells it holds
    VoxelOctreeNode root;
    VoxelTraversalContext context(remainingBudget, bvh, *stretched, pool);
    context.arena = &arena;
    if (!bvh.isEmpty()) {
        voxelizeOctreeNode(root, 0, context, Vec3(0.0f, 0.0f, 0.0f), grid.depth,
                           float(grid.rootCells) * step);
    }
    if (context.remainingBudget == 0) {
        overflow = true;
        return;
    }
    // Each marked cell spent one unit of the budget, and none is marked twice.
    emitVoxels(root, grid, step, remainingBudget - context.remainingBudget, computeFill, voxels, connexity);
    if (pool != nullptr) {
        // The triangle list's pages released on the pool rather than by its free on this thread.
        kxDropPages({{context.triangles.get(), bvh.getPrimitiveIndices().size() * sizeof(VoxelTriangle)}},
                    pool);
    }
}

}  // namespace tq::server
