#pragma once
// A loaded source model's triangle meshes merged into the one vertex and index buffer the renderer
// draws, in a geometry format of zqGeometryFormat.h, with each triangle's material id written into
// its vertices; optionally the triangle edges of each mesh as sorted records for the feature lines.
//
// Result layout: position (3 f32), the normal of the result's normal format, the material channel
// of the format. Indices are 16-bit for formats 2 and 3 up to 65,535 merged vertices, else 32-bit.
//
// Stateless; safe on several threads at once for distinct inputs.

#include <cstdint>
#include <vector>

#include "base/kxCancelInterface.h"
#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"

namespace zqLoader {

// One triangle corner's edge: its end points in lexicographic order (x, then y, then z), the
// triangle's third vertex, and the 1-based number of the distinct edge within its mesh.
struct zqEdgeRecord {
    float start[3];
    float end[3];
    float opposite[3];
    uint32_t edgeId = 0;
    zqEdgeRecord();  // every float's bits set, edgeId 0
};

using zqEdgeTable = std::vector<std::vector<zqEdgeRecord>>;

// Merges meshes (32-bit indices, whole triangles, one vertex layout, normals of normalFormat, each
// named with its material index into materialIds) into indices and vertices, released on entry.
// startLayout receives the channels (it must not use texture coordinate unit 0). edgeTable, when
// given, receives one sorted and numbered record vector per mesh. False on any refused input or
// on cancellation; the outputs then hold nothing usable.
bool convertMeshesToGeometry(const std::vector<kx::kxTriMesh*>& meshes,
                             const std::vector<uint32_t>& materialIds, const kx::kxAttributes& startLayout,
                             uint32_t normalFormat, uint32_t geometryFormat,
                             kx::kxPointer<kx::kxIndexBuffer>& indices,
                             kx::kxPointer<kx::kxVertexBuffer>& vertices, zqEdgeTable* edgeTable,
                             const kx::kxCancelInterfaceReadOnly& cancel);

// The layout compactLowDefVertexBuffer takes: position 3, normal 3 (f32), fog 1, texture coordinate
// unit 0 with 1 channel (the material id as a float).
kx::kxAttributes lowDefVertexLayout();

// out refers to source for format 0; for the compact formats to a new buffer: positions, the
// normals of the compact formats (zqGeometryFormat.h), the material id truncated to 16 bits (user 16-bit
// unsigned unit 1), the fog copied. False (out referring to source) when source does not have the
// low-definition layout.
bool compactLowDefVertexBuffer(kx::kxVertexBuffer& source, uint32_t geometryFormat,
                               kx::kxPointer<kx::kxVertexBuffer>& out);

}  // namespace zqLoader
