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
    const kx::kxVertexBuffer* sourceVertices = mesh.getVBuffer();
    const int vertexCount = sourceVertices != nullptr ? sourceVertices->GetVertexQuantity() : 0;

    Wm4::Box3<float> box;
    const kx::kxTriMesh* meshes[1] = {&mesh};
    if (!kx::kxBoxUtils::ComputeOBB(meshes, 1, box, true,
                                    kx::kxBoxUtils::AxesBestOfSurfaceCovarianceAndAligned)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to compute obb of geometry to voxelize";
        return;
    }
    if (connexity != nullptr) {
        connexity->box.fromBox(box);
        connexity->fillRatio = 0.0f;
    }
    for (int a = 0; a < 3; ++a) {
        box.Extent[a] += kWideningFactor * step;
    }
    if (!(step > 0.0f)) {
        voxels.push_back(box);
        return;
    }

    float length[3];
    double cells[3];
    for (int a = 0; a < 3; ++a) {
        length[a] = 2.0f * box.Extent[a];
        cells[a] = double(std::ceil(length[a] / step));
    }
    bool computeFill = connexity != nullptr;
    if (computeFill) {
        double product = 0.0;
        if (!gridCellProduct(cells, product) || double(remainingBudget) < product) {
            KX_LOG_CRITICAL(nullptr) << "Can't compute dynamic lowdef voxelization, ignored";
            computeFill = false;
        }
    }
    uint32_t grid[3];
    for (int a = 0; a < 3; ++a) {
        const double rounded = cells[a] + 0.5;
        // Also refuses NaN: the octree's root side and the cell indices are held in 32 bits.
        if (!(rounded < double(kMaxVoxelCellsPerAxis) + 1.0)) {
            overflow = true;
            return;
        }
        grid[a] = uint32_t(rounded);
        if (grid[a] == 0) {
            grid[a] = 1;
        }
    }
    if (grid[0] + grid[1] + grid[2] == 3) {
        if (computeFill) {
            connexity->fillRatio = 1.0f;
        }
        voxels.push_back(box);
        return;
    }

    float stretch[3];
    for (int a = 0; a < 3; ++a) {
        stretch[a] = length[a] != 0.0f ? (float(grid[a]) * step) / length[a] : 0.0f;
    }
    const Vec3 corner =
        box.Center - box.Axis[0] * box.Extent[0] - box.Axis[1] * box.Extent[1] - box.Axis[2] * box.Extent[2];
    uint32_t rootCells = std::max(grid[0], std::max(grid[1], grid[2]));
    uint32_t depth = 0;
    while ((1u << depth) < rootCells) {
        ++depth;
    }
    rootCells = 1u << depth;

    // The mesh in the frame where every cell is a cube of side step.
    kx::kxAttributes positionsOnly;
    positionsOnly.SetPositionChannels(3);
    kx::kxPointer<kx::kxVertexBuffer> stretchedVertices(new kx::kxVertexBuffer(positionsOnly, vertexCount));
    for (int v = 0; v < vertexCount; ++v) {
        const Vec3 offset = sourceVertices->Position3(v) - corner;
        stretchedVertices->Position3(v) =
            Vec3(offset.Dot(box.Axis[0]) * stretch[0], offset.Dot(box.Axis[1]) * stretch[1],
                 offset.Dot(box.Axis[2]) * stretch[2]);
    }
    kx::kxPointer<kx::kxTriMesh> stretched(new kx::kxTriMesh(stretchedVertices.get(), mesh.getIBuffer()));

    kxGenericBVH bvh;
    {
        const kxBVHTriangleContainer triangles(*stretched, pool);
        kxLinearGenericBVHBuilder builder;
        builder.setPool(pool);
        if (!builder.build(triangles, bvh, nullptr, 10)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to build the triangle hierarchy of geometry to voxelize";
            return;
        }
    }
    if (remainingBudget == 0) {
        overflow = true;
        return;
    }

    VoxelOctreeArena arena;  // outlives root, whose cells it holds
    VoxelOctreeNode root;
    VoxelTraversalContext context(remainingBudget, bvh, *stretched, pool);
    context.arena = &arena;
    if (!bvh.isEmpty()) {
        voxelizeOctreeNode(root, 0, context, Vec3(0.0f, 0.0f, 0.0f), depth, float(rootCells) * step);
    }
    if (context.remainingBudget == 0) {
        overflow = true;
        return;
    }

    float half[3];
    float cellSize[3];
    for (int a = 0; a < 3; ++a) {
        half[a] = stretch[a] != 0.0f ? (step / 2.0f) / stretch[a] : 0.0f;
        cellSize[a] = 2.0f * half[a];
    }
    Wm4::Box3<float> cell(corner + box.Axis[0] * half[0] + box.Axis[1] * half[1] + box.Axis[2] * half[2],
                          box.Axis[0], box.Axis[1], box.Axis[2], half[0], half[1], half[2]);
    // Each marked cell spent one unit of the budget, and none is marked twice.
    const uint64_t occupied = remainingBudget - context.remainingBudget;
    voxels.assign(size_t(occupied), cell);

    std::unique_ptr<VoxelRowExtents> rows;
    if (computeFill) {
        rows = std::make_unique<VoxelRowExtents>(grid[0], grid[1], grid[2]);
    }
    uint64_t written = 0;
    emitOccupiedCells(root, 0, 0, 0, grid, cellSize, voxels, written, rows.get());
    voxels.resize(size_t(written));
    if (voxels.empty()) {
        voxels.push_back(box);
    }
    if (computeFill) {
        const uint64_t total = uint64_t(grid[0]) * grid[1] * grid[2];
        connexity->fillRatio = float(rows->countEnclosedCells()) / float(total);
    }
    if (pool != nullptr) {
        // The triangle list's pages released on the pool rather than by its free on this thread.
        kxDropPages({{context.triangles.get(), bvh.getPrimitiveIndices().size() * sizeof(VoxelTriangle)}},
                    pool);
    }
}

}  // namespace tq::server
