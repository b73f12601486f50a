#pragma once

// The simplification input of a high-definition node, read with its ".weights" vertex mask, and the
// split of a simplified input per material (SimplificationInput.cpp).

#include <cstdint>
#include <string>
#include <vector>

#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxTriMesh.h"

namespace tq::server {

// ".weights" header counts and vertex bit mask. False after "Fail to open file " or "Fail to load
// vertex bit mask vector " (CRITICAL); the mask word count is bounded by the file size.
bool loadVertexBitMask(const std::string& path, std::vector<uint64_t>& mask, uint32_t& vertexCount,
                       uint32_t& triangleCount);

// The simplification input of a high-definition node (children: meshes named with their material
// id): the triangles whose three vertices are marked, positions, float normals, the material id in
// the fog channel; exactly vertexCount vertices and triangleCount triangles, else false. Indices of
// the stored data are checked against their mesh. result is set only on success; a failure sets
// error to its text (the ones also logged at CRITICAL included).
bool buildSimplificationInput(const kx::kxNode& node, const std::vector<uint64_t>& mask,
                              uint32_t normalFormat, uint32_t vertexCount, uint32_t triangleCount,
                              kx::kxPointer<kx::kxTriMesh>& result, std::string& error,
                              uint32_t& maxMaterialId);

// One mesh per material id of a simplified input under outputNode, in increasing id, normals in
// targetFormat. A material id that is negative, not finite, above maxMaterialId or not the same on
// the three corners of a triangle is refused.
bool splitSimplifiedMeshPerMaterial(const kx::kxTriMesh& mesh, kx::kxNode& outputNode, uint32_t maxMaterialId,
                                    uint32_t targetFormat, std::string& error);

}  // namespace tq::server
