#pragma once
// The feature lines of a loaded source model: every feature segment of its meshes (kxFeatureMetadata)
// that is a triangle edge becomes one line of two vertices, carrying the edge's end points and the
// third vertices of up to four triangles that share it; each distinct edge of a mesh gives one line.
//
// Line vertex layout (featureLineLayout): position 3 f32; user 8-bit unsigned units 0 (the segment's
// flag byte) and 1 (triangles found, 1 to 4); texture coordinate units 5 and 6 (the edge's end
// points), 7 to 10 (the third vertex of triangles 1 to 4, written when found), 3 f32 each. Indices
// are 32-bit, two per line, numbered from 0.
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
#include "streaming/loader/zqGeometryConversion.h"

namespace zqLoader {

kx::kxAttributes featureLineLayout();

// The records of the triangles that share the edge between vertices a and b (positions read at
// firstPosition + i * stride) in one mesh's sorted records: up to four of distinct third vertices,
// the first in found[0]. False, with a WARNING, for a degenerate segment or an edge of no triangle.
bool findTriangleSegmentInfo(uint32_t a, uint32_t b, const unsigned char* firstPosition, size_t stride,
                             const std::vector<zqEdgeRecord>& records, const zqEdgeRecord* found[4]);

// Lines of the meshes' feature segments (only those with flag bit 0 set when onlyFlagged) over the
// edge table convertMeshesToGeometry made of the same meshes. True without output when no line
// comes out; false on an empty flag array (CRITICAL), on a mesh whose segments name vertices it does
// not have, and on cancellation, the outputs then untouched.
bool buildFeatureLineGeometry(const std::vector<kx::kxTriMesh*>& meshes, const zqEdgeTable& edgeTable,
                              kx::kxPointer<kx::kxVertexBuffer>& vertices,
                              kx::kxPointer<kx::kxIndexBuffer>& indices, bool onlyFlagged,
                              const kx::kxCancelInterfaceReadOnly& cancel);

}  // namespace zqLoader
