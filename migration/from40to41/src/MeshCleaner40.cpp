/*
 * Cleans triangle meshes: drops invalid triangles, merges duplicate vertices, trims the outline to
 * match, and records where each index slot went. cleanupNode runs cleanupMesh on every mesh below
 * a node and detaches those left empty. cleanupMesh first validates the buffers, then lets mSteps
 * flag, merge and rewrite in a fixed order. The keep flags and vertex states live inside mSteps
 * between those calls, so the order matters and one cleaner must not work on two meshes at once.
 */
#include "migration/from40to41/MeshCleaner40.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/kxMeshIndexCleanup.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxOutlineMetadata.h"
#include "kxSystem/kxLogObject.h"

namespace tq::migration::ferrygate {

namespace mc = kx::meshcleanup;

namespace {

bool critical(const char* text) {
    KX_LOG_CRITICAL(nullptr) << text;
    return false;
}

// The caller makes sure the data pointer is not null when count is above zero; a count of zero
// passes.
bool indicesBelow(const kx::kxIndexBuffer* buffer, size_t count, uint32_t limit) {
    const uint32_t* data = buffer->GetData();
    for (size_t i = 0; i < count; ++i) {
        if (data[i] >= limit) return false;
    }
    return true;
}

// Puts the smaller index in the high half, so the direction of an edge does not matter: (7, 3) and
// (3, 7) both give 3 in the upper and 7 in the lower 32 bits.
uint64_t edgeKey(uint32_t a, uint32_t b) { return (uint64_t(std::min(a, b)) << 32) | std::max(a, b); }

// The sorted edges of the triangles keep drops, each as its two vertex indices.
std::vector<uint64_t> removedTriangleEdges(const uint32_t* index, const std::vector<uint8_t>& keep,
                                           uint32_t T) {
    std::vector<uint64_t> edges;
    for (uint32_t t = 0; t < T; ++t) {
        if (keep[t] != 0) continue;
        // Widened before use, since three times a 32-bit triangle number can exceed 32 bits.
        const uint32_t* c = index + 3 * size_t(t);
        edges.push_back(edgeKey(c[0], c[1]));
        edges.push_back(edgeKey(c[1], c[2]));
        edges.push_back(edgeKey(c[2], c[0]));
    }
    // Sorted for the binary search in cleanupOutline. An edge shared by two removed triangles
    // appears twice, which does not disturb the search.
    std::sort(edges.begin(), edges.end());
    return edges;
}

// Nothing valid is left.
bool emptied(bool& empty, IndexRemapInfo& remap) {
    empty = true;
    remap = IndexRemapInfo();
    return true;
}

// Every slot of indexCount stays where it is.
void identityRemap(size_t indexCount, IndexRemapInfo& remap) {
    remap.indexCount = uint32_t(indexCount);
    remap.slotRemap.resize(indexCount);
    for (size_t i = 0; i < indexCount; ++i) remap.slotRemap[i] = uint32_t(i);
}

// The kept triangles' slots in old order, one after the other.
void keptSlotRemap(const std::vector<uint8_t>& keep, size_t indexCount, IndexRemapInfo& remap) {
    // Starts with every slot removed, so indices behind the last complete triangle stay removed
    // too. With keep 1, 0, 1 and ten indices, slots 0-2 stay, 3-5 are removed, 6-8 become 3-5, 9
    // is removed, and the new count is 6.
    remap.slotRemap.assign(indexCount, IndexRemapInfo::kRemoved);
    uint32_t slot = 0;
    for (size_t t = 0; t < keep.size(); ++t) {
        if (keep[t] == 0) continue;
        for (size_t c = 0; c < 3; ++c) remap.slotRemap[3 * t + c] = slot++;
    }
    remap.indexCount = slot;
}

}  // namespace

// The buffers and counts of one mesh before cleanup. The plain pointers are borrowed from the
// mesh, so cleanupMesh must take its own references before it replaces those buffers.
struct MeshCleaner::MeshBuffers {
    kx::kxVertexBuffer* vertices = nullptr;
    kx::kxIndexBuffer* triangles = nullptr;
    kx::kxOutlineMetadata* outline = nullptr;   // null without outline
    kx::kxPointer<kx::kxIndexBuffer> segments;  // the outline's, null without
    uint32_t V = 0;                             // vertices
    size_t indexCount = 0;                      // of the triangles
    uint32_t T = 0;                             // complete triangles
    size_t segmentIndexCount = 0;               // of the outline
};

// Fills b and returns true only when the later steps can index the buffers without further checks.
// A mesh without an outline is fine; its segment count is then 0.
bool MeshCleaner::cleanableBuffers(kx::kxTriMesh* mesh, MeshBuffers& b) {
    b.vertices = mesh != nullptr ? mesh->getVBuffer() : nullptr;
    b.triangles = mesh != nullptr ? mesh->getIBuffer() : nullptr;
    if (b.vertices == nullptr || b.triangles == nullptr)
        return critical("Mesh without vertex or index buffer at cleanup");
    const kx::kxAttributes& layout = b.vertices->GetAttributes();
    if (layout.GetPositionChannels() != 3 || layout.GetNormalChannels() != 3) {
        return critical("VBuffer is incompatible with this mesh cleaner");
    }
    if (int64_t(b.vertices->GetVertexQuantity()) > int64_t(mc::kIndexMask))
        return critical("VBuffer is too big");
    // Negative quantities count as zero.
    b.V = uint32_t(std::max(0, b.vertices->GetVertexQuantity()));
    b.indexCount = size_t(std::max(0, b.triangles->GetIndexQuantity()));
    // One or two indices behind the last complete triangle are ignored: ten indices give three
    // triangles.
    b.T = uint32_t(b.indexCount / 3);
    b.outline = mesh->getMetadata<kx::kxOutlineMetadata>();
    b.segments = b.outline != nullptr ? b.outline->getIBuffer() : nullptr;
    b.segmentIndexCount = b.segments ? size_t(std::max(0, b.segments->GetIndexQuantity())) : 0;
    // Indices come from stored files: each one is checked before it addresses the state table.
    if ((b.V > 0 && b.vertices->GetData() == nullptr) ||
        (b.indexCount > 0 && b.triangles->GetData() == nullptr) ||
        (b.segmentIndexCount > 0 && b.segments->GetData() == nullptr)) {
        return critical("VBuffer is incompatible with this mesh cleaner");
    }
    // Covers just the indices that will be used: complete triangles, and complete pairs of the
    // outline, so 6 of 7 segment indices.
    if (!indicesBelow(b.triangles, size_t(b.T) * 3, b.V) ||
        (b.segments && !indicesBelow(b.segments.get(), b.segmentIndexCount / 2 * 2, b.V))) {
        return critical("Index out of range at cleanup");
    }
    return true;
}

bool MeshCleaner::cleanupTriangleIndices(const kx::kxIndexBuffer& indices, std::vector<uint8_t>& keep,
                                         uint32_t& kept) {
    return mSteps.cleanupTriangleIndices(indices, keep, kept, nullptr);
}

bool MeshCleaner::cleanupOutlineIndices(const kx::kxIndexBuffer& indices, std::vector<uint8_t>& keep,
                                        uint32_t& kept) {
    return mSteps.cleanupOutlineIndices(indices, keep, kept, nullptr);
}

// Returns false on bad buffers or a failed step. A mesh with nothing left is a success with empty
// set; its buffers may then be unchanged, and the caller has to remove it.
bool MeshCleaner::cleanupMesh(kx::kxTriMesh* mesh, uint32_t& removedTriangles, uint32_t& removedVertices,
                              uint32_t& removedSegments, bool& empty, IndexRemapInfo& remap) {
    removedTriangles = removedVertices = removedSegments = 0;
    empty = false;
    MeshBuffers b;
    if (!cleanableBuffers(mesh, b)) return false;
    const mc::VertexView view(*b.vertices);
    const uint32_t valid = mSteps.flagKeptTriangles(view, b.triangles->GetData(), b.T, nullptr);
    removedTriangles = b.T - valid;
    if (valid == 0) {
        removedVertices = b.V;
        return emptied(empty, remap);
    }
    // Runs after the triangle flags are set and before the index cleanup, which takes those flags
    // as its input.
    const uint32_t unique = mSteps.mergeDuplicateVertices(view, nullptr);
    removedVertices = b.V - unique;
    uint32_t remaining = valid;
    if (!cleanupTriangleIndices(*b.triangles, mSteps.keep(), remaining)) {
        return critical("Error during the index buffer cleanup");
    }
    // Counted anew because the index cleanup may drop more triangles. With 10 triangles, 8 valid
    // and 7 remaining, the result goes from 2 to 3.
    removedTriangles = b.T - remaining;
    if (remaining == 0) return emptied(empty, remap);
    // 24 bytes is three position and three normal channels of four bytes each. Any other stride
    // forces a rebuild even when no vertex was dropped.
    const bool rebuildVertices = unique < b.V || view.stride != 24;
    // Nothing changed, so the mesh, its outline and its bounds stay untouched and every index
    // keeps its slot.
    if (!rebuildVertices && remaining == b.T) {
        identityRemap(b.indexCount, remap);
        return true;
    }

    // The old buffers stay alive to the end: the outline pass reads the old triangles.
    const kx::kxPointer<kx::kxVertexBuffer> oldVertices(b.vertices);
    const kx::kxPointer<kx::kxIndexBuffer> oldTriangles(b.triangles);
    if (rebuildVertices) mSteps.rebuildVertexBuffer(*mesh, view, unique, nullptr);
    mSteps.rewriteTriangleIndices(*mesh, *b.triangles, b.T, remaining, nullptr);
    keptSlotRemap(mSteps.keep(), b.indexCount, remap);
    if (b.segments && !cleanupOutline(b, removedSegments)) return false;
    // A mesh whose bounds cannot be updated is treated as empty, with all its triangles and
    // vertices counted as removed.
    if (!mc::updateBounds(*mesh)) {
        removedTriangles = b.T;
        removedVertices = b.V;
        return emptied(empty, remap);
    }
    return true;
}

// Keeps a segment when both ends are used or merged vertices and it is no edge of a removed
// triangle. An edge shared by a removed and a kept triangle is dropped as well: if (0, 1, 2) goes
// and (1, 2, 3) stays, segment 2-1 goes.
bool MeshCleaner::cleanupOutline(const MeshBuffers& b, uint32_t& removedSegments) {
    // Old indices: with triangles removed the old triangle buffer is intact.
    const std::vector<uint64_t> removedEdges =
        removedTriangleEdges(b.triangles->GetData(), mSteps.keep(), b.T);
    const uint32_t* ends = b.segments->GetData();
    const size_t S = b.segmentIndexCount / 2;
    const std::vector<uint32_t>& state = mSteps.state();
    // A merged vertex still counts, since its duplicate lives on in another vertex.
    auto usedOrWelded = [&state](uint32_t v) {
        const uint32_t flags = state[v] & mc::kStateBits;
        return flags == mc::kUsed || flags == mc::kDuplicate;
    };
    std::vector<uint8_t> keepSegment(S, 0);
    uint32_t keptSegments = 0;
    for (size_t s = 0; s < S; ++s) {
        const uint32_t from = ends[2 * s], to = ends[2 * s + 1];
        if (!usedOrWelded(from) || !usedOrWelded(to)) continue;
        if (std::binary_search(removedEdges.begin(), removedEdges.end(), edgeKey(from, to))) continue;
        keepSegment[s] = 1;
        ++keptSegments;
    }
    if (!cleanupOutlineIndices(*b.segments, keepSegment, keptSegments)) {
        return critical("Error during the outline index buffer cleanup");
    }
    removedSegments = uint32_t(S) - keptSegments;
    mSteps.rewriteSegments(*b.outline, *b.segments, keepSegment, keptSegments, nullptr);
    return true;
}

// Leaves one remap per mesh, in the order the meshes had before any was detached, so positions
// stay valid for empty meshes too. A failure stops at that mesh, and meshes before it remain
// cleaned.
bool MeshCleaner::cleanupNode(kx::kxSpatial* node, uint32_t& removedTriangles, uint32_t& removedVertices,
                              uint32_t& removedSegments, std::vector<IndexRemapInfo>& remaps) {
    removedTriangles = removedVertices = removedSegments = 0;
    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, node, false);
    remaps.resize(meshes.size());
    for (size_t i = 0; i < meshes.size(); ++i) {
        // Keeps the mesh alive while it is detached, as its parent may hold the last other
        // reference.
        const kx::kxPointer<kx::kxTriMesh> mesh(meshes[i]);
        uint32_t triangles = 0, vertices = 0, segments = 0;
        bool empty = false;
        if (!cleanupMesh(mesh.get(), triangles, vertices, segments, empty, remaps[i])) return false;
        removedTriangles += triangles;
        removedVertices += vertices;
        removedSegments += segments;
        if (!empty) continue;
        // The given node is itself the empty mesh, so there is nothing here to detach it from.
        if (mesh.get() == node) return true;
        kx::kxNode* parent = kx::DynamicCast<kx::kxNode>(mesh->GetParent());
        if (parent == nullptr) return false;
        const kx::kxPointer<kx::kxNode> holdParent(parent);
        parent->DetachChild(mesh.get());
    }
    return true;
}

}  // namespace tq::migration::ferrygate
