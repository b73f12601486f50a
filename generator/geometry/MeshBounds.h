#pragma once
// Axis-aligned bounds of mesh lists, and conversions and measures of oriented boxes.

#include <vector>

#include "kxSceneGraph/kxTriMesh.h"
#include "wm4/Wm4Box3.h"
#include "wm4/Wm4Vector3.h"
#include "wm4/kxGenericTransformation.h"

namespace tq::server {

// localMin/localMax: the bounds of the stored positions of every vertex of meshes (null entries
// and meshes without positions skipped), (FLT_MAX, ...) and (-FLT_MAX, ...) when there is none.
// accMin/accMax (read and written): widened to include localMin/localMax.
void computeMeshesAABB(const std::vector<kx::kxTriMesh*>& meshes, Wm4::Vector3<float>& localMin,
                       Wm4::Vector3<float>& localMax, Wm4::Vector3<float>& accMin,
                       Wm4::Vector3<float>& accMax);
// The same with every position mapped through transformation first.
void computeTransformedMeshesAABB(const std::vector<kx::kxTriMesh*>& meshes,
                                  const kx::kxGenericTransformation<float>& transformation,
                                  Wm4::Vector3<float>& localMin, Wm4::Vector3<float>& localMax,
                                  Wm4::Vector3<float>& accMin, Wm4::Vector3<float>& accMax);

// The box [min, max] with the unit axes x, y, z.
Wm4::Box3<float> boxFromAABB(const Wm4::Vector3<float>& min, const Wm4::Vector3<float>& max);
// volume = 8·E0·E1·E2; halfSurface = 4·(E0·E1 + E1·E2 + E0·E2).
void computeBoxHalfSurfaceAndVolume(const Wm4::Box3<float>& box, float& halfSurface, float& volume);
// A box mesh (positions and normals) of the box's extents, placed by its local transformation
// (translation the centre, rotation columns the axes). A new mesh holding no reference yet: the
// caller takes the first one.
kx::kxTriMesh* makeBoxMesh(const Wm4::Box3<float>& box);

}  // namespace tq::server
