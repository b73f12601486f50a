/*
 * Cleans one triangle mesh as a fixed sequence of steps. Checks that only read come first, then
 * signed zeros are cleared, triangles flagged, vertices merged, the triangle list cleaned, and the
 * vertex, triangle and outline buffers rewritten. The steps communicate through the vertex states
 * and keep flags in mSteps, so each relies on those before it and the order cannot be changed
 * freely. Each step picks the pool or the calling thread by its own amount of work.
 */
#include "generator/psconverter/sourcemodel/MeshCleaner.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/kxMeshIndexCleanup.h"
#include "kxSceneGraph/kxMeshCleanupSteps.h"
#include "kxSceneGraph/kxOutlineMetadata.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxLogObject.h"

namespace zq {

namespace {

using kx::meshcleanup::forRanges;
using kx::meshcleanup::VertexView;

// Used as a mask: state[v] & kFlags is compared with kUsed and kDuplicate, so kInvalid has to
// cover the bits of both.
constexpr uint32_t kFlags = MeshCleaner::kInvalid;

// From this many records (vertices, triangles, segments) the passes run on the pool.
constexpr uint32_t kSpreadRecordsFrom = 1u << 15;
// Vertices from which the merge runs on the pool.
constexpr uint32_t kSpreadMergeFrom = 1u << 16;

// A missing buffer passes, and so does one without data that reports no indices. Each range finds
// its highest index and compares once at the end; the flag only ever goes from true to false, so
// relaxed ordering is enough and the order of the ranges does not matter.
bool indicesBelow(const kx::kxIndexBuffer* buffer, uint32_t limit, kx::ConcurrentPool* pool) {
    if (buffer == nullptr) return true;
    const uint32_t* data = buffer->GetData();
    const int count = buffer->GetIndexQuantity();
    if (data == nullptr) return count == 0;
    std::atomic<bool> below(true);
    forRanges(pool, uint32_t(std::max(count, 0)), [data, limit, &below](uint32_t begin, uint32_t end) {
        uint32_t high = 0;
        for (uint32_t i = begin; i < end; ++i) high = std::max(high, data[i]);
        // The begin < end test matters when limit is 0: an empty range has high = 0, and 0 >= 0
        // would report a failure although no index was read. With limit 8, index 7 passes and
        // index 8 fails.
        if (begin < end && high >= limit) below.store(false, std::memory_order_relaxed);
    });
    return below.load(std::memory_order_relaxed);
}

void critical(const char* text) { KX_LOG_CRITICAL(nullptr) << text; }

// The mesh's own reference must be the only one, because the cleanup writes into the vertex data
// in place and another holder would see its positions change.
bool buffersOwnedByMesh(const kx::kxTriMesh& mesh, const kx::kxVertexBuffer* vertices,
                        const kx::kxIndexBuffer* triangles) {
    if (vertices == nullptr || triangles == nullptr) {
        critical("Mesh without vertex or index buffer at cleanup");
        return false;
    }
    if (vertices->GetReferences() > 1 || triangles->GetReferences() > 1) {
        KX_LOG_CRITICAL(nullptr) << "Mesh VBO/IBO reference count is greater than one ("
                                 << uint64_t(std::max(0, mesh.GetReferences())) << ") at cleanup";
        return false;
    }
    return true;
}

bool layoutSupported(const kx::kxVertexBuffer& vertices) {
    const kx::kxAttributes& layout = vertices.GetAttributes();
    if (layout.GetPositionChannels() != 3 || layout.GetNormalChannels() != 3) {
        critical("VBuffer is incompatible with this mesh cleaner");
        return false;
    }
    // The limit itself is accepted: 0x3FFFFFFF vertices pass, which makes 0x3FFFFFFE the highest
    // index.
    if (uint64_t(vertices.GetVertexQuantity()) > MeshCleaner::kIndexMask) {
        critical("VBuffer is too big");
        return false;
    }
    return true;
}

// Must run before anything uses an index to address vertex data or the state table. A buffer that
// reports records but has no data is refused too, and with V = 0 a single index is enough to fail.
bool indicesInRange(const kx::kxVertexBuffer& vertices, const kx::kxIndexBuffer& triangles,
                    const kx::kxIndexBuffer* segments, uint32_t V, kx::ConcurrentPool* pool) {
    if ((triangles.GetData() == nullptr && triangles.GetIndexQuantity() > 0) ||
        (segments != nullptr && segments->GetData() == nullptr && segments->GetIndexQuantity() > 0) ||
        (V > 0 && vertices.GetData() == nullptr) || !indicesBelow(&triangles, V, pool) ||
        !indicesBelow(segments, V, pool)) {
        critical("Index out of range at cleanup");
        return false;
    }
    return true;
}

// Signed zeros: -0 and +0 positions compare equal bytewise afterwards.
void clearSignedZeros(const VertexView& view, kx::ConcurrentPool* pool) {
    forRanges(pool, view.count, [&view](uint32_t begin, uint32_t end) {
        for (uint32_t v = begin; v < end; ++v) {
            unsigned char* p = view.position(v);
            for (int c = 0; c < 3; ++c) {
                uint32_t bits = 0;
                std::memcpy(&bits, p + 4 * c, 4);
                // 0x80000000 is the bit pattern of -0.0f. Bits are tested because a float
                // comparison cannot tell -0 from +0. Only the three position channels are treated,
                // so normals that differ in the sign of a zero still keep two vertices apart.
                if (bits == 0x80000000u) std::memset(p + 4 * c, 0, 4);
            }
        }
    });
}

// The sorted edges of the kept triangles, each as its two vertex indices, lowest first.
std::vector<uint64_t> keptTriangleEdges(const uint32_t* index, const std::vector<uint8_t>& keep, uint32_t T,
                                        uint32_t kept) {
    std::vector<uint64_t> edges;
    edges.reserve(size_t(kept) * 3);
    for (uint32_t t = 0; t < T; ++t) {
        if (keep[t] == 0) continue;
        for (int e = 0; e < 3; ++e) {
            const uint32_t a = index[3 * size_t(t) + e];
            const uint32_t b = index[3 * size_t(t) + (e + 1) % 3];
            // The smaller index goes in the high half, so the direction of an edge does not
            // matter: 7 to 3 and 3 to 7 both give (3 << 32) | 7. An edge shared by two triangles
            // appears twice, which the binary search tolerates.
            edges.push_back((uint64_t(std::min(a, b)) << 32) | std::max(a, b));
        }
    }
    std::sort(edges.begin(), edges.end());
    return edges;
}

// The pages of the buffers the clean-up replaced and nothing else holds, dropped on pool.
void dropReplacedPages(kx::kxTriMesh& mesh, kx::kxVertexBuffer& oldVertices, kx::kxIndexBuffer& oldTriangles,
                       kx::ConcurrentPool* pool) {
    // A count of 1 means that only the caller's local pointer still holds the buffer. A buffer the
    // mesh still uses was not replaced, and its pages must stay.
    if (mesh.getVBuffer() != &oldVertices && oldVertices.GetReferences() == 1)
        kx::meshcleanup::dropPagesOf(oldVertices, pool);
    if (mesh.getIBuffer() != &oldTriangles && oldTriangles.GetReferences() == 1)
        kx::meshcleanup::dropPagesOf(oldTriangles, pool);
}

}  // namespace

bool MeshCleaner::cleanupMesh(kx::kxTriMesh& mesh, uint32_t& removedTriangles, uint32_t& removedVertices,
                              int32_t& removedSegments, bool& emptied) {
    kx::kxVertexBuffer* vertices = mesh.getVBuffer();
    kx::kxIndexBuffer* triangles = mesh.getIBuffer();
    if (!buffersOwnedByMesh(mesh, vertices, triangles)) return false;
    removedTriangles = removedVertices = 0, removedSegments = 0, emptied = false;
    if (!layoutSupported(*vertices)) return false;
    const uint32_t V = uint32_t(vertices->GetVertexQuantity());
    kx::kxOutlineMetadata* outline = mesh.getMetadata<kx::kxOutlineMetadata>();
    kx::kxIndexBuffer* segments = outline != nullptr ? outline->getIBuffer().get() : nullptr;
    const uint64_t checked = uint64_t(triangles->GetIndexQuantity()) +
                             (segments != nullptr ? uint64_t(segments->GetIndexQuantity()) : 0);
    if (!indicesInRange(*vertices, *triangles, segments, V, poolFor(checked, kSpreadRecordsFrom)))
        return false;
    // The old buffers stay alive until the end: the outline pass reads the old triangles.
    const kx::kxPointer<kx::kxVertexBuffer> oldVertices(vertices);
    // Both pointers are taken after the ownership check, since each adds a reference and would
    // make the buffers look shared.
    const kx::kxPointer<kx::kxIndexBuffer> oldTriangles(triangles);
    const VertexView view(*vertices);
    // First write to the mesh; the refusals above leave it as it was. It has to precede flagging
    // and merging, which compare position bytes.
    clearSignedZeros(view, poolFor(V, kSpreadRecordsFrom));

    // The division drops an incomplete last triangle: 10 indices give T = 3. The list cleanup
    // below compares the index count with the flags and refuses such a buffer.
    const uint32_t T = uint32_t(triangles->GetIndexQuantity()) / 3;
    uint32_t kept = mSteps.flagKeptTriangles(view, triangles->GetData(), T, poolFor(T, kSpreadRecordsFrom));
    removedTriangles = T - kept;
    // Nothing is rewritten here; the mesh keeps its old buffers and the caller learns from emptied
    // that it should be dropped.
    if (kept == 0) {
        removedVertices = V;
        emptied = true;
        return true;
    }
    const uint32_t unique = mSteps.mergeDuplicateVertices(view, poolFor(V, kSpreadMergeFrom));
    removedVertices = V - unique;

    if (!cleanupTriangleIndices(*triangles, mSteps.keep(), kept)) {
        critical("Error during the index buffer cleanup");
        return false;
    }
    // Counted again because the list cleanup lowers kept when it finds repeated triangles. With T
    // = 10, 8 flagged and 7 left after the cleanup, the result goes from 2 to 3.
    removedTriangles = T - kept;
    if (kept == 0) {
        emptied = true;
        return true;
    }

    // Position and normal take 6 floats, 24 bytes. A wider stride forces a rebuild even when no
    // vertex was dropped, so that the extra channels disappear.
    const bool rebuildVertices = unique < V || view.stride != 24;
    // With an outline the function goes on even if the geometry is unchanged, because the segments
    // still have to be checked.
    if (!rebuildVertices && kept == T && outline == nullptr) {
        return true;
    }
    if (rebuildVertices) mSteps.rebuildVertexBuffer(mesh, view, unique, poolFor(V, kSpreadRecordsFrom));
    // New vertices mean new numbering, so the triangles are rewritten even if none was dropped.
    if (rebuildVertices || kept < T)
        mSteps.rewriteTriangleIndices(mesh, *triangles, T, kept, poolFor(T, kSpreadRecordsFrom));
    // triangles is still the old buffer, kept alive by oldTriangles, and not the one the mesh may
    // hold by now.
    if (segments != nullptr && !cleanupOutlineSegments(*outline, *segments, *triangles, T, kept,
                                                       removedTriangles != 0, removedSegments)) {
        return false;
    }
    // When no bounds can be set the mesh counts as empty, and everything is reported as removed.
    if (!kx::meshcleanup::updateBounds(mesh)) {
        removedTriangles = T;
        removedVertices = V;
        emptied = true;
    }
    // The replaced buffers' pages go on the pool, not at the serial free below.
    dropReplacedPages(mesh, *oldVertices, *oldTriangles, poolFor(V, kSpreadRecordsFrom));
    return true;
}

kx::ConcurrentPool* MeshCleaner::poolFor(uint64_t work, uint64_t from) const {
    return mPool != nullptr && work >= from && mPool->getThreadCount() > 1 && !mPool->isCallingThreadInRun()
               ? mPool
               : nullptr;
}

// Segment ends, vertex states and triangle edges all use the numbering from before the merge, so
// they can be compared directly. The new numbering enters only with rewriteSegments.
bool MeshCleaner::cleanupOutlineSegments(kx::kxOutlineMetadata& outline, kx::kxIndexBuffer& segments,
                                         const kx::kxIndexBuffer& triangles, uint32_t T, uint32_t kept,
                                         bool trianglesRemoved, int32_t& removedSegments) {
    const uint32_t count = uint32_t(segments.GetIndexQuantity());
    const uint32_t S = count / 2;
    const uint32_t* ends = segments.GetData();
    const std::vector<uint32_t>& state = mSteps.state();
    auto usedOrDuplicate = [&state](uint32_t v) {
        const uint32_t flags = state[v] & kFlags;
        // A duplicate end is accepted because its surviving twin remains in the mesh; an unused or
        // invalid end has no vertex to point to.
        return flags == kUsed || flags == kDuplicate;
    };
    std::vector<uint8_t> keepSegment(S, 0);
    uint32_t keptSegments = 0;
    std::vector<uint64_t> edges;
    // Built only when triangles went away. Otherwise used ends are sufficient and the sort is
    // saved.
    if (trianglesRemoved) edges = keptTriangleEdges(triangles.GetData(), mSteps.keep(), T, kept);
    kx::ConcurrentPool* pool = poolFor(S, kSpreadRecordsFrom);
    keptSegments = kx::meshcleanup::flagInRanges(pool, S, keepSegment, [&](uint32_t s) {
        const uint32_t a = ends[2 * s], b = ends[2 * s + 1];
        if (!usedOrDuplicate(a) || !usedOrDuplicate(b)) return false;
        return !trianglesRemoved || std::binary_search(edges.begin(), edges.end(),
                                                       (uint64_t(std::min(a, b)) << 32) | std::max(a, b));
    });
    // S = count / 2 hides an odd last index, for example 7 indices give S = 3; this call detects
    // the mismatch. It may also lower keptSegments, so the removed count is taken afterwards.
    if (!cleanupOutlineIndices(segments, keepSegment, keptSegments)) {
        critical("Error during the outline index buffer cleanup");
        return false;
    }
    removedSegments = int32_t(S - keptSegments);
    mSteps.rewriteSegments(outline, segments, keepSegment, keptSegments, pool);
    return true;
}

bool MeshCleaner::cleanupTriangleIndices(const kx::kxIndexBuffer& indices, std::vector<uint8_t>& keep,
                                         uint32_t& kept) {
    return mSteps.cleanupTriangleIndices(indices, keep, kept, poolFor(kept, kSpreadRecordsFrom));
}

bool MeshCleaner::cleanupOutlineIndices(const kx::kxIndexBuffer& indices, std::vector<uint8_t>& keep,
                                        uint32_t& kept) {
    return mSteps.cleanupOutlineIndices(indices, keep, kept, poolFor(kept, kSpreadRecordsFrom));
}

}  // namespace zq
