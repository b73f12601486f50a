#pragma once
// Contacts between the parts of a model: pairs of meshes whose triangles come within a distance of
// each other, found through one bounding-volume hierarchy per mesh (kxCommonAddOns).
//
// Distances are Euclidean between the stored positions (no transformation). A triangle with an index
// outside its vertex buffer is ignored. One thread per call; the meshes must not change meanwhile.

#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include "kxCommonAddOns/kxGenericBVH.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxTriMesh.h"

struct kxMeshAndBVH {
    kx::kxPointer<kx::kxTriMesh> mesh;  // held while the list lives
    kxGenericBVH bvh;                   // over the mesh's triangles, one per leaf
};

namespace kxContactFaces {

// One entry per part, in order, with the hierarchy of its triangles. False when a part is null or
// a hierarchy cannot be built (too many triangles).
bool InitializeBVHList(const std::vector<kx::kxPointer<kx::kxTriMesh>>& parts, std::list<kxMeshAndBVH>& list);

// The pairs (i, j), i < j, of list positions whose meshes come within threshold, in ascending order.
void DetectCollisions(const std::list<kxMeshAndBVH>& list, std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                      float threshold);

}  // namespace kxContactFaces
