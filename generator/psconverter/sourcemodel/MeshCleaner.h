#pragma once
// Mesh cleaner: compacts a triangle mesh in place before it is stored. Drops triangles with a
// non-finite corner or two corners at the same position (bytewise), merges vertices whose position
// and normal bytes are identical (the lowest index survives), drops unused vertices and triangles
// that use the same three vertices in any order, rewrites the vertex buffer as position + normal
// (24 bytes) and the index buffers as 32-bit, and cleans the outline segments the same way.
//
// The mesh must hold its buffers alone (reference count 1), have exactly 3 position and 3 normal
// channels, at most 0x3FFFFFFF vertices, 32-bit indices all below the vertex count (outline
// segments included). One cleaner per thread; its work arrays are reused from call to call. The
// vertex merge and the index cleanups of a large mesh run on the pool given to setPool, unless the
// calling thread is in one of its runs; the result is the same.

#include <cstdint>
#include <vector>

#include "base/kxMeshIndexCleanup.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxMeshCleanupSteps.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/kxConcurrentPool.h"

namespace kx {
class kxOutlineMetadata;
}

namespace zq {

class MeshCleaner {
public:
    // Vertex states (base/kxMeshIndexCleanup.h).
    static constexpr uint32_t kIndexMask = kx::meshcleanup::kIndexMask;
    static constexpr uint32_t kUsed = kx::meshcleanup::kUsed;
    static constexpr uint32_t kDuplicate = kx::meshcleanup::kDuplicate;
    static constexpr uint32_t kInvalid = kx::meshcleanup::kInvalid;

    // True when the mesh was cleaned; emptied tells that nothing is left (the caller drops it).
    // False, with a CRITICAL line, when it cannot be cleaned: shared buffers, another layout, too
    // many vertices, an index out of range (mesh untouched), an index count not a multiple of 3 or
    // an odd outline index count. The four outputs are reset first (not on the shared-buffer
    // failure).
    bool cleanupMesh(kx::kxTriMesh& mesh, uint32_t& removedTriangles, uint32_t& removedVertices,
                     int32_t& removedSegments, bool& emptied);

    // The two list cleanups (base/kxMeshIndexCleanup.h) over the vertex state of the running call.
    // kept: in, the flagged count; out, what remains. False when the index count does not match the
    // list's flags.
    bool cleanupTriangleIndices(const kx::kxIndexBuffer& indices, std::vector<uint8_t>& keep, uint32_t& kept);
    bool cleanupOutlineIndices(const kx::kxIndexBuffer& indices, std::vector<uint8_t>& keep, uint32_t& kept);

    // Not owned; null (the default) keeps every step on the calling thread.
    void setPool(kx::ConcurrentPool* pool) { mPool = pool; }

private:
    // The outline segments kept: ends used, and, when triangles were removed, an edge of a kept
    // triangle; then rewritten over the cleaned vertices.
    bool cleanupOutlineSegments(kx::kxOutlineMetadata& outline, kx::kxIndexBuffer& segments,
                                const kx::kxIndexBuffer& triangles, uint32_t T, uint32_t kept,
                                bool trianglesRemoved, int32_t& removedSegments);

    // The pool when set, from `from` units of work, outside its runs and with more than one thread.
    kx::ConcurrentPool* poolFor(uint64_t work, uint64_t from) const;

    kx::meshcleanup::MeshCleanupSteps mSteps;  // the shared steps and their work tables
    kx::ConcurrentPool* mPool = nullptr;
};

}  // namespace zq
