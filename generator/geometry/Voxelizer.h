#pragma once
// Voxelization of one triangle mesh into equal oriented boxes laid on a regular grid along its
// oriented bounding box, within a voxel budget; optionally the connexity record of the dynamic
// low-definition model gets the oriented box and the share of the grid the shape encloses.

#include <cstdint>
#include <vector>

#include "kxSceneGraph/kxTriMesh.h"
#include "skimwaveCore/zqDynamicLowDef.h"
#include "wm4/Wm4Box3.h"

namespace kx {
class ConcurrentPool;
}

namespace tq::server {

// Largest cell count of one grid axis; a finer grid is refused as an overflow.
constexpr uint32_t kMaxVoxelCellsPerAxis = 1u << 30;

// Voxelizes the stored positions of mesh with cells of edge `step` (model units).
//
// The grid divides the oriented box, each extent widened by 0.01·step, into ceil(2·E'/step) cells
// per axis, so cells are at most `step` long. voxels receives one box per cell that a triangle
// touches, in increasing Morton order of the cells; all of them carry bit-identical axes and
// extents, only the centres differ. Outcomes:
//   - overflow true, voxels empty: the cells needed reach remainingBudget (needing exactly the
//     budget counts as overflow, so a call yields at most remainingBudget - 1 boxes), or an axis
//     would need more than kMaxVoxelCellsPerAxis cells;
//   - overflow false, voxels empty: the oriented box (or the triangle hierarchy) could not be
//     computed; logged at CRITICAL;
//   - otherwise at least one box; a step <= 0, a one-cell grid or a mesh with no usable triangle
//     gives the widened oriented box alone.
// connexity (may be null) gets the unwidened oriented box and fillRatio: 0 unless computed, 1 for a
// one-cell grid, else the enclosed cells over all cells of the grid; when the grid has more cells
// than remainingBudget the ratio is not computed ("Can't compute dynamic lowdef voxelization,
// ignored" at CRITICAL) and the boxes are made as without a record.
//
// Keeps no state; calls on different meshes, outputs and records may run on different threads. A
// large mesh (voxelizationPool) is prepared on the process pool.
void voxelizeGeometry(const kx::kxTriMesh& mesh, uint64_t remainingBudget, bool& overflow,
                      std::vector<Wm4::Box3<float>>& voxels, zq::DynamicLowDef::ConnexityData* connexity,
                      float step);
// The same outcome with the triangle hierarchy and the triangle list prepared on pool (null: on the
// calling thread; a call from inside one of pool's runs also runs there).
void voxelizeGeometry(const kx::kxTriMesh& mesh, uint64_t remainingBudget, bool& overflow,
                      std::vector<Wm4::Box3<float>>& voxels, zq::DynamicLowDef::ConnexityData* connexity,
                      float step, kx::ConcurrentPool* pool);

// pool (the process pool when null) for a mesh of 131,072 triangles or more when it has several
// threads and the calling thread runs none of its jobs (its runs would then be inline); null
// otherwise.
kx::ConcurrentPool* voxelizationPool(const kx::kxTriMesh& mesh, kx::ConcurrentPool* pool = nullptr);

}  // namespace tq::server
