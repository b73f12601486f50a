#pragma once
// Analyses of the merged geometries of a source model.
//
// Ideal material of a mesh whose vertices carry their material index in user unsigned 32-bit
// channel 0 (the connexity mesh of the conversion): the material whose triangles cover the largest
// area, a triangle counting for the material of its first corner; the lowest index wins a tie.

#include <cstdint>
#include <vector>

#include "kxSceneGraph/kxTriMesh.h"

namespace zq {

class MeshAnalyser {
public:
    // False when the mesh has no vertex or index buffer, no such channel, no triangle, an index
    // beyond its vertices or a material at or beyond materialCount.
    bool determineIdealMaterial(const kx::kxTriMesh& mesh, uint32_t materialCount, uint32_t& material);

private:
    std::vector<double> mAreas;  // per material, reused between calls
};

}  // namespace zq
