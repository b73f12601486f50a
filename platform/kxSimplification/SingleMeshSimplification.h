#pragma once
// Simplification of one triangle mesh by edge collapses (meshoptimizer underneath).
//
// SimplifyMesh reads the mesh's positions (3 float channels) and its 32-bit index buffer, and
//  - for each target triangle count, fills one index list of output: the mesh reduced to at most
//    that many triangles (a target at or above the mesh's count keeps every triangle; 0 keeps none).
//    Collapses come first; where they cannot go low enough, the rest is reached by vertex
//    clustering and, at last, by dropping the trailing triangles, so the target always holds;
//  - when steps is given, appends the mesh's decimation sequence to it: successive collapse passes,
//    each a (weight, triangles removed) pair, front first. A step's weight is minus the geometric
//    error reached so far in mesh units (never increasing along the list: greater weights are
//    cheaper to apply); the last step removes every remaining triangle at an error of the mesh's
//    extent, so the reductions add up to the mesh's triangle count.
// output and steps may be null. notifier may be null; when it asks to cancel, the run stops with
// SimplificationCancelled. The mesh is read only; one thread per call, calls on different meshes
// may run at once.

#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSimplification/MultiPassSimplification.h"
#include "kxSystem/kxProgressNotifier.h"

namespace SingleMeshSimplification {

enum SimplificationError {
    SimplificationOk = 0,
    SimplificationInvalidMesh = 1,  // no positions, no 32-bit index buffer, or an index out of range
    SimplificationCancelled = 2,
};

using tSimplificationStep = std::pair<float, unsigned>;  // weight, triangles removed per instance

// 0 on success, else a SimplificationError.
int SimplifyMesh(const kx::kxTriMesh& mesh, const std::vector<uint32_t>& targetTriangleCounts,
                 MultiPassSimplification::kxSimplificationOutput* output,
                 std::list<tSimplificationStep>* steps, const kx::kxVertexBuffer* weights,
                 kx::kxProgressNotifierInterface* notifier);

// SimplifyMesh with one target on a mesh given as arrays: positions three floats per vertex,
// indexCount indices (a multiple of 3), each below vertexCount (not checked). The kept triangles go
// to destination (room for indexCount indices), their index count to keptIndexCount; the same
// triangles as SimplifyMesh's list for that target. 0 on success, else SimplificationCancelled.
int SimplifyIndexedPositions(const float* positions, size_t vertexCount, const uint32_t* indices,
                             size_t indexCount, uint32_t targetTriangleCount, uint32_t* destination,
                             size_t& keptIndexCount, kx::kxProgressNotifierInterface* notifier);

// One mesh per index list of output: the used vertices of mesh (its layout, in order of first use)
// and the list's triangles on them; an empty list gives a null entry. meshes is cleared first.
// False when mesh has no vertex buffer or an index of output is out of its range.
bool BuildMeshesFromMeshData(const kx::kxTriMesh& mesh,
                             const MultiPassSimplification::kxSimplificationOutput& output,
                             std::vector<kx::kxPointer<kx::kxTriMesh>>& meshes);

}  // namespace SingleMeshSimplification
