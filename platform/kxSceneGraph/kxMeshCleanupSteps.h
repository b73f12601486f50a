#pragma once
// The steps the mesh cleaners of the conversion and of the migration share, over the vertex-state
// table of base/kxMeshIndexCleanup.h and one keep flag per triangle: the triangles that stay and the
// states of their corners, the welding of the vertices with equal position and normal bytes, the
// list clean-ups, the position + normal vertex buffer rebuilt from the used vertices, the kept
// triangles and outline segments written over it, the bounds of the result.
//
// The meshes hold three f32 position and three f32 normal channels, and every index was checked
// below the vertex count before (each cleaner checks its own way). Each step takes a pool: null runs
// it on the calling thread, a pool spreads it with the same result (callers choose by size). One
// MeshCleanupSteps per thread; its work tables keep their capacity from call to call.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/kxMeshIndexCleanup.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxPageAdvice.h"

namespace kx {

class kxOutlineMetadata;

namespace meshcleanup {

// Positions and normals of a vertex buffer, by vertex.
struct VertexView {
    explicit VertexView(kxVertexBuffer& vertices)
        : data(vertices.GetData()),
          count(uint32_t(std::max(0, vertices.GetVertexQuantity()))),
          stride(size_t(vertices.GetAttributes().GetVertexSize())),
          positionOffset(size_t(vertices.GetAttributes().GetPositionOffset())),
          normalOffset(size_t(vertices.GetAttributes().GetNormalOffset())) {}

    unsigned char* position(uint32_t v) const { return data + size_t(v) * stride + positionOffset; }
    unsigned char* normal(uint32_t v) const { return data + size_t(v) * stride + normalOffset; }

    unsigned char* data;
    uint32_t count;
    size_t stride;
    size_t positionOffset;
    size_t normalOffset;
};

// job(0) .. job(count - 1), over pool when given.
template <class Job>
void runJobs(ConcurrentPool* pool, uint32_t count, const Job& job) {
    if (pool == nullptr || count <= 1) {
        for (uint32_t j = 0; j < count; ++j) job(j);
        return;
    }
    concurrent::MapIndices(count, job, pool);
}

// job(begin, end) over consecutive ranges of [0, count): four per pool thread, or one without a pool.
template <class Job>
void forRanges(ConcurrentPool* pool, uint32_t count, const Job& job) {
    const uint32_t R = pool != nullptr ? uint32_t(4 * pool->getThreadCount()) : 1;
    const uint32_t step = (count + R - 1) / R;
    runJobs(pool, R, [&](uint32_t r) {
        job(uint32_t(std::min<uint64_t>(uint64_t(r) * step, count)),
            uint32_t(std::min<uint64_t>(uint64_t(r + 1) * step, count)));
    });
}

// Sets keep[i] for every i of [0, count) that kept(i) accepts, in consecutive ranges over pool when
// given; returns how many were kept.
template <class Kept>
uint32_t flagInRanges(ConcurrentPool* pool, uint32_t count, std::vector<uint8_t>& keep, const Kept& kept) {
    const uint32_t R = pool != nullptr ? uint32_t(4 * pool->getThreadCount()) : 1;
    const uint32_t step = (count + R - 1) / R;
    std::vector<uint32_t> keptInRange(R, 0);
    // Counted apart from the shared array: the ranges' counts share cache lines.
    runJobs(pool, R, [&](uint32_t r) {
        const uint32_t end = uint32_t(std::min<uint64_t>(uint64_t(r + 1) * step, count));
        uint32_t n = 0;
        for (uint32_t i = r * step; i < end; ++i) {
            if (!kept(i)) continue;
            keep[i] = 1;
            ++n;
        }
        keptInRange[r] = n;
    });
    uint32_t total = 0;
    for (const uint32_t n : keptInRange) total += n;
    return total;
}

// The pages of a buffer about to be freed, released on pool when it is large (nothing without a pool).
template <class Buffer>
void dropPagesOf(Buffer& buffer, ConcurrentPool* pool) {
    constexpr size_t kDropFrom = size_t(32) << 20;
    const size_t bytes = size_t(buffer.GetDataSize());
    if (pool != nullptr && bytes >= kDropFrom && buffer.GetData() != nullptr) {
        kxDropPages({{buffer.GetData(), bytes}}, pool);
    }
}

// Updates the bounds of a cleaned mesh; false when they are not finite.
bool updateBounds(kxTriMesh& mesh);

class MeshCleanupSteps {
public:
    // Flags the triangles that stay in keep() and their corners as used or invalid in state();
    // returns how many stay. A triangle stays when its corners are finite and at three positions
    // (bytewise); then the corners of the kept ones are used (their own index) and the first
    // non-finite corner of each other one is invalid. T triangles of indices.
    uint32_t flagKeptTriangles(const VertexView& view, const uint32_t* indices, uint32_t T,
                               ConcurrentPool* pool);
    // Every used vertex with the position and normal bytes of an earlier one becomes a duplicate of
    // the earliest; returns how many distinct vertices remain.
    uint32_t mergeDuplicateVertices(const VertexView& view, ConcurrentPool* pool);

    // The list clean-ups of base/kxMeshIndexCleanup.h over state() (spread on pool when given).
    bool cleanupTriangleIndices(const kxIndexBuffer& indices, std::vector<uint8_t>& keep, uint32_t& kept,
                                ConcurrentPool* pool);
    bool cleanupOutlineIndices(const kxIndexBuffer& indices, std::vector<uint8_t>& keep, uint32_t& kept,
                               ConcurrentPool* pool);

    // A position + normal buffer (24 bytes a vertex) of the used vertices in index order, unique of
    // them, as the mesh's vertex buffer; the used states take their new indices.
    void rebuildVertexBuffer(kxTriMesh& mesh, const VertexView& view, uint32_t unique, ConcurrentPool* pool);
    // The kept triangles of triangles (T of them, kept kept) in their order over the mapped indices:
    // in place when all are kept, else a new buffer of the mesh.
    void rewriteTriangleIndices(kxTriMesh& mesh, kxIndexBuffer& triangles, uint32_t T, uint32_t kept,
                                ConcurrentPool* pool);
    // The same for the segments of outline flagged in keepSegment (kept of them); a replaced buffer's
    // pages are dropped on pool.
    void rewriteSegments(kxOutlineMetadata& outline, kxIndexBuffer& segments,
                         const std::vector<uint8_t>& keepSegment, uint32_t kept, ConcurrentPool* pool);

    // Index of the vertex that v merges into (v itself unless it is a duplicate), from its state;
    // v is in the table.
    uint32_t resolve(uint32_t v) const {
        uint32_t mapped = 0;
        mapVertex(mState, v, mapped);
        return mapped;
    }

    std::vector<uint32_t>& state() { return mState; }
    const std::vector<uint32_t>& state() const { return mState; }
    std::vector<uint8_t>& keep() { return mKeep; }
    const std::vector<uint8_t>& keep() const { return mKeep; }

private:
    std::vector<uint32_t> mState;       // per vertex: 2 flag bits, 30-bit index
    std::vector<uint32_t> mReferences;  // the merge's table of representative vertices
    std::vector<uint8_t> mKeep;         // per triangle: 1 when it stays
};

}  // namespace meshcleanup
}  // namespace kx
