#pragma once
// Crease edges of an indexed triangle mesh, as edge records and line index buffers.
//
// Run in this order over one mesh: ComputeCreaseEdgeInfo, optionally ComputeEdgeInfoFromIBuffer
// (it relies on the list being in edge order, as the first leaves it), MakeBuffersFromEdgeInfo.
// Coincident edges are edges whose end-point positions are exactly equal (float equality): a mesh
// that splits its vertices along a hard edge shows that edge twice, with different normals. They are
// grouped through a hash of the positions; the records come out sorted in edge order (end-point
// positions, then indices).
//
// Every vertex index read (triangles, line segments, records) must be below the vertex count and
// below 2^31; a buffer breaking that makes the function fail without reading out of bounds.
// Buffers and vectors belong to the caller. No state, no locks: reentrant.

#include <cstdint>
#include <vector>

#include "base/kxCancelInterface.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxVertexBuffer.h"

namespace ctr {

// One mesh edge: bits 0-30 of vertex1 are the second index, bit 31 the perpendicular mark (the
// vertex normals at its ends are perpendicular to it).
struct CreaseEdgeInfo {
    static constexpr uint32_t kPerpendicularMark = 0x80000000u;
    static constexpr uint32_t kIndexMask = 0x7fffffffu;

    uint32_t vertex0;
    uint32_t vertex1;
};

// The ranks of a vertex buffer's positions (their places in edge order, equal positions alike),
// which ComputeCreaseEdgeInfo computes to sort many records and ComputeEdgeInfoFromIBuffer to merge
// many segments. Given to both calls over one buffer left unchanged between them, the second takes
// the ranks the first left; given to one call only, or with another buffer, it changes nothing.
struct PositionRanks {
    const kx::kxVertexBuffer* buffer = nullptr;  // the buffer the ranks are of; null: none
    std::vector<uint32_t> ranks;
};

// Edges seen by one triangle only, and edges whose vertex normals on two sides differ by more than
// angle degrees (dot product below cos(angle)). edges is cleared first. False for a null buffer, a
// vertex buffer without normals, an index out of range, or a cancellation (a cancellation during
// the group walk leaves the records found so far).
bool ComputeCreaseEdgeInfo(std::vector<CreaseEdgeInfo>& edges, const kx::kxVertexBuffer* vertexBuffer,
                           const kx::kxIndexBuffer* triangles, float angle,
                           const kx::kxCancelInterfaceReadOnly& cancel);
// As above, the ranks it computes left in ranks (cleared first).
bool ComputeCreaseEdgeInfo(std::vector<CreaseEdgeInfo>& edges, const kx::kxVertexBuffer* vertexBuffer,
                           const kx::kxIndexBuffer* triangles, float angle,
                           const kx::kxCancelInterfaceReadOnly& cancel, PositionRanks* ranks);

// Merges the segments of lines (may be null; its pairs are re-oriented in place) into edges and
// fills flags, one per record: 1 only in lines (appended), 2 only in edges, 3 in both. False,
// touching nothing, for a null vertex buffer or one without normals, and for an index out of range
// in lines or edges.
bool ComputeEdgeInfoFromIBuffer(std::vector<CreaseEdgeInfo>& edges, const kx::kxVertexBuffer* vertexBuffer,
                                kx::kxIndexBuffer* lines, std::vector<unsigned char>& flags);
// As above, taking the ranks ComputeCreaseEdgeInfo left in ranks for this buffer (ranks is then
// emptied).
bool ComputeEdgeInfoFromIBuffer(std::vector<CreaseEdgeInfo>& edges, const kx::kxVertexBuffer* vertexBuffer,
                                kx::kxIndexBuffer* lines, std::vector<unsigned char>& flags,
                                PositionRanks* ranks);

// A new line index buffer of the records (two indices each) and, when marks is given, one mark per
// record. The output is reset first. False for an empty list or more than 2^30 - 1 records.
bool MakeBuffersFromEdgeInfo(const std::vector<CreaseEdgeInfo>& edges,
                             kx::kxPointer<kx::kxIndexBuffer>& lines, std::vector<bool>* marks);

}  // namespace ctr
