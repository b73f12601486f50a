#pragma once
// Mesh cleaner of the feature migration: prepares one triangle mesh of a stored geometry for the
// feature computation. Drops the triangles with a corner whose position is not finite, two corners
// at the same position or the same three vertices as an earlier triangle; welds the vertices whose
// 12 position bytes and 12 normal bytes are equal (the lowest index stays, 0.0 and -0.0 differ);
// drops unused vertices; rebuilds the vertex buffer with positions and normals only and the index
// buffer; cleans the outline metadata so that it refers to kept geometry only. For every index slot
// of the old index buffer it reports where that index now stands (IndexRemapInfo).
//
// Meshes must hold three f32 position and three f32 normal channels, at most 2^30 - 1 vertices and
// 32-bit indices below the vertex count: any other mesh fails the clean-up (CRITICAL line) and is left
// as it was. One cleaner per thread; its work vectors keep their capacity from call to call.

#include <cstdint>
#include <vector>

#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxMeshCleanupSteps.h"
#include "kxSceneGraph/kxSpatial.h"
#include "kxSceneGraph/kxTriMesh.h"

namespace tq::migration::ferrygate {

// The index slots of one cleaned mesh: indexCount slots after the clean-up; per old slot its new slot,
// or kRemoved when its triangle was dropped. Empty: 0 and no slots.
struct IndexRemapInfo {
    static constexpr uint32_t kRemoved = 0xFFFFFFFF;
    uint32_t indexCount = 0;
    std::vector<uint32_t> slotRemap;
};

class MeshCleaner {
public:
    // Cleans mesh in place. empty: nothing valid is left (buffers untouched, or non-finite bounds
    // after the clean-up) and remap is empty. False after a CRITICAL line: no or unusable buffers,
    // another layout, too many vertices, an index at or past the vertex count (mesh untouched), an
    // index count that is not a multiple of 3 (untouched) or an odd outline index count (new buffers,
    // old outline).
    bool cleanupMesh(kx::kxTriMesh* mesh, uint32_t& removedTriangles, uint32_t& removedVertices,
                     uint32_t& removedSegments, bool& empty, IndexRemapInfo& remap);
    // cleanupMesh on every triangle mesh under node (kx::kxMeshUtils::GetMeshes order), one record
    // each in remaps; the counts are sums. An emptied mesh is detached from its parent node, unless it
    // is node itself (then the walk stops with true). False at the first failing mesh, or when an
    // emptied mesh has no parent node.
    bool cleanupNode(kx::kxSpatial* node, uint32_t& removedTriangles, uint32_t& removedVertices,
                     uint32_t& removedSegments, std::vector<IndexRemapInfo>& remaps);

    // The shared clean-ups (base/kxMeshIndexCleanup.h) over this cleaner's vertex-state table.
    bool cleanupTriangleIndices(const kx::kxIndexBuffer& indices, std::vector<uint8_t>& keep, uint32_t& kept);
    bool cleanupOutlineIndices(const kx::kxIndexBuffer& indices, std::vector<uint8_t>& keep, uint32_t& kept);

private:
    struct MeshBuffers;  // the buffers of the mesh being cleaned (MeshCleaner40.cpp)

    // The buffers of mesh when this cleaner can clean it; else false after a CRITICAL line.
    static bool cleanableBuffers(kx::kxTriMesh* mesh, MeshBuffers& buffers);

    // The outline segments kept: ends used or welded, not an edge of a removed triangle; then
    // rewritten over the cleaned vertices.
    bool cleanupOutline(const MeshBuffers& buffers, uint32_t& removedSegments);

    kx::meshcleanup::MeshCleanupSteps mSteps;  // the shared steps and their work tables
};

}  // namespace tq::migration::ferrygate
