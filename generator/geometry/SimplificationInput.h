#pragma once

// The simplification input of a high-definition node, read with its ".weights" vertex mask, and the
// split of a simplified input per material (SimplificationInput.cpp).

#include <cstdint>
#include <string>
#include <vector>

#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "skimwaveCore/zqNormalFormatConversion.h"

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

// The simplification input of buildSimplificationInput as the simplifier reads it, without its
// vertex buffer: the same triangles on the same vertex numbers, the positions packed three floats
// apart, and for each vertex the stored vertex its normal is read from when the result is split. A
// thread keeps one and refills it model after model (the arrays only grow: their sizes are not the
// counts); the node it was built from must outlive its use.
struct PackedSimplificationInput {
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
    std::vector<float> positions;               // three per vertex
    std::vector<uint32_t> indices;              // three per triangle
    std::vector<const unsigned char*> sources;  // by vertex: its stored vertex
    std::vector<uint32_t> groupOf;              // by vertex: the rank of its material in materials
    std::vector<uint32_t> materials;            // the material ids, increasing, each once
    uint32_t maxMaterialId = 0;
    // The stored normal at sourceNormal of a source vertex, in normalFormat, becomes a float normal
    // through toFloat (copied, zero when not finite, for NormalFloat).
    uint32_t normalFormat = 0;
    int sourceNormal = 0;
    zq::normalformat::ConvertRoutine toFloat = nullptr;
    // Scratch of the numbering and of the split.
    std::vector<uint32_t> firstUse;
    std::vector<uint32_t> newSource;
    std::vector<uint32_t> remap;
    std::vector<uint32_t> order;
};

// buildSimplificationInput into input: the same checks, errors and logs, the same triangles and
// vertex numbers (indices, positions), and what splitPackedSimplificationResult needs.
bool buildPackedSimplificationInput(const kx::kxNode& node, const std::vector<uint64_t>& mask,
                                    uint32_t normalFormat, uint32_t vertexCount, uint32_t triangleCount,
                                    PackedSimplificationInput& input, std::string& error);

// The meshes of indexCount indices of input (three per triangle, as the simplifier returns them)
// under outputNode: one mesh per material id, in increasing id, normals in targetFormat, each vertex
// once in its first use. A triangle whose corners differ in material is refused.
bool splitPackedSimplificationResult(PackedSimplificationInput& input, const uint32_t* indices,
                                     size_t indexCount, uint32_t targetFormat, kx::kxNode& outputNode,
                                     std::string& error);

}  // namespace tq::server
