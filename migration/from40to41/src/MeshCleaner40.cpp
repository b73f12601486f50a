#include "from40to41/MeshCleaner40.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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

bool finite(const unsigned char* position) {
    float p[3];
    std::memcpy(p, position, 12);
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

bool indicesBelow(const kx::kxIndexBuffer* buffer, size_t count, uint32_t limit) {
    const uint32_t* data = buffer->GetData();
    for (size_t i = 0; i < count; ++i) {
        if (data[i] >= limit) return false;
    }
    return true;
}

uint64_t edgeKey(uint32_t a, uint32_t b) { return (uint64_t(std::min(a, b)) << 32) | std::max(a, b); }

}  // namespace

bool MeshCleaner::cleanupTriangleIndices(const kx::kxIndexBuffer& indices, std::vector<uint8_t>& keep,
                                         uint32_t& kept) {
    return mc::cleanupTriangleIndices(indices.GetData(), size_t(std::max(0, indices.GetIndexQuantity())),
                                      mState, keep, kept);
}

bool MeshCleaner::cleanupOutlineIndices(const kx::kxIndexBuffer& indices, std::vector<uint8_t>& keep,
                                        uint32_t& kept) {
    return mc::cleanupOutlineIndices(indices.GetData(), size_t(std::max(0, indices.GetIndexQuantity())),
                                     mState, keep, kept);
}

bool MeshCleaner::cleanupMesh(kx::kxTriMesh* mesh, uint32_t& removedTriangles, uint32_t& removedVertices,
                              uint32_t& removedSegments, bool& empty, IndexRemapInfo& remap) {
    removedTriangles = removedVertices = removedSegments = 0;
    empty = false;
    kx::kxVertexBuffer* vertices = mesh != nullptr ? mesh->getVBuffer() : nullptr;
    kx::kxIndexBuffer* triangles = mesh != nullptr ? mesh->getIBuffer() : nullptr;
    if (vertices == nullptr || triangles == nullptr)
        return critical("Mesh without vertex or index buffer at cleanup");
    const kx::kxAttributes& layout = vertices->GetAttributes();
    if (layout.GetPositionChannels() != 3 || layout.GetNormalChannels() != 3) {
        return critical("VBuffer is incompatible with this mesh cleaner");
    }
    if (int64_t(vertices->GetVertexQuantity()) > int64_t(mc::kIndexMask))
        return critical("VBuffer is too big");
    const uint32_t V = uint32_t(std::max(0, vertices->GetVertexQuantity()));
    const size_t indexCount = size_t(std::max(0, triangles->GetIndexQuantity()));
    const uint32_t T = uint32_t(indexCount / 3);
    kx::kxOutlineMetadata* outline = mesh->getMetadata<kx::kxOutlineMetadata>();
    const kx::kxPointer<kx::kxIndexBuffer> segments = outline != nullptr ? outline->getIBuffer() : nullptr;
    const size_t segmentIndexCount = segments ? size_t(std::max(0, segments->GetIndexQuantity())) : 0;
    // Indices come from stored files: each one is checked before it addresses the state table.
    if ((V > 0 && vertices->GetData() == nullptr) || (indexCount > 0 && triangles->GetData() == nullptr) ||
        (segmentIndexCount > 0 && segments->GetData() == nullptr)) {
        return critical("VBuffer is incompatible with this mesh cleaner");
    }
    if (!indicesBelow(triangles, size_t(T) * 3, V) ||
        (segments && !indicesBelow(segments.get(), segmentIndexCount / 2 * 2, V))) {
        return critical("Index out of range at cleanup");
    }

    unsigned char* data = vertices->GetData();
    const size_t stride = size_t(layout.GetVertexSize());
    const size_t positionOffset = size_t(layout.GetPositionOffset());
    const size_t normalOffset = size_t(layout.GetNormalOffset());
    auto position = [&](uint32_t v) { return data + size_t(v) * stride + positionOffset; };
    const uint32_t* index = triangles->GetData();

    mState.assign(V, 0);
    mKeep.assign(T, 0);
    uint32_t valid = 0;
    for (uint32_t t = 0; t < T; ++t) {
        const uint32_t corner[3] = {index[3 * size_t(t)], index[3 * size_t(t) + 1], index[3 * size_t(t) + 2]};
        bool invalid = false;
        for (uint32_t v : corner) {
            if ((mState[v] & mc::kStateBits) == mc::kInvalid || !finite(position(v))) {
                mState[v] |= mc::kInvalid;
                invalid = true;
                break;
            }
        }
        if (invalid) continue;
        if (std::memcmp(position(corner[0]), position(corner[1]), 12) == 0 ||
            std::memcmp(position(corner[0]), position(corner[2]), 12) == 0 ||
            std::memcmp(position(corner[1]), position(corner[2]), 12) == 0) {
            continue;
        }
        mKeep[t] = 1;
        ++valid;
        for (uint32_t v : corner) {
            if ((mState[v] & mc::kStateBits) == 0) mState[v] = mc::kUsed | v;
        }
    }
    removedTriangles = T - valid;
    if (valid == 0) {
        removedVertices = V;
        empty = true;
        remap = IndexRemapInfo();
        return true;
    }

    // Welding: equal position and normal bytes, the lowest index first in each run.
    mVertexPointers.clear();
    for (uint32_t v = 0; v < V; ++v) {
        if ((mState[v] & mc::kStateBits) == mc::kUsed) mVertexPointers.push_back(data + size_t(v) * stride);
    }
    std::sort(mVertexPointers.begin(), mVertexPointers.end(),
              [&](const unsigned char* a, const unsigned char* b) {
                  int order = std::memcmp(a + positionOffset, b + positionOffset, 12);
                  if (order == 0) order = std::memcmp(a + normalOffset, b + normalOffset, 12);
                  return order != 0 ? order < 0 : a < b;
              });
    uint32_t unique = 0;
    const unsigned char* representative = nullptr;
    for (const unsigned char* vertex : mVertexPointers) {
        if (representative != nullptr &&
            std::memcmp(vertex + positionOffset, representative + positionOffset, 12) == 0 &&
            std::memcmp(vertex + normalOffset, representative + normalOffset, 12) == 0) {
            const uint32_t v = uint32_t(size_t(vertex - data) / stride);
            mState[v] = mc::kDuplicate | uint32_t(size_t(representative - data) / stride);
        } else {
            representative = vertex;
            ++unique;
        }
    }
    removedVertices = V - unique;

    uint32_t remaining = valid;
    if (!cleanupTriangleIndices(*triangles, mKeep, remaining)) {
        return critical("Error during the index buffer cleanup");
    }
    removedTriangles = T - remaining;
    if (remaining == 0) {
        empty = true;
        remap = IndexRemapInfo();
        return true;
    }

    if (unique == V && stride == 24 && remaining == T) {
        remap.indexCount = uint32_t(indexCount);
        remap.slotRemap.resize(indexCount);
        for (size_t i = 0; i < indexCount; ++i) remap.slotRemap[i] = uint32_t(i);
        return true;
    }

    // The old buffers stay alive to the end: the outline pass reads the old triangles.
    const kx::kxPointer<kx::kxVertexBuffer> oldVertices(vertices);
    const kx::kxPointer<kx::kxIndexBuffer> oldTriangles(triangles);
    if (!(unique == V && stride == 24)) {
        kx::kxAttributes plain;
        plain.SetPositionChannels(3);
        plain.SetNormalChannels(3);
        kx::kxPointer<kx::kxVertexBuffer> rebuilt(new kx::kxVertexBuffer(plain, int(unique)));
        unsigned char* out = rebuilt->GetData();
        const size_t outPosition = size_t(plain.GetPositionOffset());
        const size_t outNormal = size_t(plain.GetNormalOffset());
        const size_t outStride = size_t(plain.GetVertexSize());
        uint32_t next = 0;
        for (uint32_t v = 0; v < V; ++v) {
            if ((mState[v] & mc::kStateBits) != mc::kUsed) continue;
            std::memcpy(out + size_t(next) * outStride + outPosition, position(v), 12);
            std::memcpy(out + size_t(next) * outStride + outNormal, data + size_t(v) * stride + normalOffset,
                        12);
            mState[v] = mc::kUsed | next++;
        }
        mesh->VBuffer = rebuilt;
    }

    // Triangles: the kept ones in old order, their indices mapped; in place when none was removed.
    const bool trianglesRemoved = remaining < T;
    kx::kxPointer<kx::kxIndexBuffer> target =
        trianglesRemoved ? kx::kxPointer<kx::kxIndexBuffer>(new kx::kxIndexBuffer(int(remaining) * 3))
                         : kx::kxPointer<kx::kxIndexBuffer>(triangles);
    uint32_t* written = target->GetData();
    remap.slotRemap.assign(indexCount, IndexRemapInfo::kRemoved);
    uint32_t slot = 0;
    for (uint32_t t = 0; t < T; ++t) {
        if (mKeep[t] == 0) continue;
        for (int c = 0; c < 3; ++c) {
            const size_t old = 3 * size_t(t) + size_t(c);
            uint32_t mapped = 0;
            mc::mapVertex(mState, index[old], mapped);
            written[slot] = mapped;
            remap.slotRemap[old] = slot++;
        }
    }
    remap.indexCount = slot;
    if (trianglesRemoved) mesh->IBuffer = target;

    bool outlineCleaned = true;
    if (segments) {
        // Edges of the removed triangles, old indices.
        std::vector<uint64_t> removedEdges;
        for (uint32_t t = 0; t < T; ++t) {
            if (mKeep[t] != 0) continue;
            const uint32_t* c = index + 3 * size_t(t);
            removedEdges.push_back(edgeKey(c[0], c[1]));
            removedEdges.push_back(edgeKey(c[1], c[2]));
            removedEdges.push_back(edgeKey(c[2], c[0]));
        }
        std::sort(removedEdges.begin(), removedEdges.end());
        const uint32_t* ends = segments->GetData();
        const size_t S = segmentIndexCount / 2;
        auto usedOrWelded = [&](uint32_t v) {
            const uint32_t state = mState[v] & mc::kStateBits;
            return state == mc::kUsed || state == mc::kDuplicate;
        };
        std::vector<uint8_t> keepSegment(S, 0);
        uint32_t keptSegments = 0;
        for (size_t s = 0; s < S; ++s) {
            const uint32_t a = ends[2 * s], b = ends[2 * s + 1];
            if (!usedOrWelded(a) || !usedOrWelded(b)) continue;
            if (std::binary_search(removedEdges.begin(), removedEdges.end(), edgeKey(a, b))) continue;
            keepSegment[s] = 1;
            ++keptSegments;
        }
        if (!cleanupOutlineIndices(*segments, keepSegment, keptSegments)) {
            critical("Error during the outline index buffer cleanup");
            outlineCleaned = false;
        } else {
            removedSegments = uint32_t(S) - keptSegments;
            // In place is safe: the write cursor never passes the read cursor.
            kx::kxPointer<kx::kxIndexBuffer> lines =
                keptSegments == S
                    ? segments
                    : kx::kxPointer<kx::kxIndexBuffer>(new kx::kxIndexBuffer(int(keptSegments) * 2));
            uint32_t* out = lines->GetData();
            size_t cursor = 0;
            for (size_t s = 0; s < S; ++s) {
                if (keepSegment[s] == 0) continue;
                mc::mapVertex(mState, ends[2 * s], out[cursor++]);
                mc::mapVertex(mState, ends[2 * s + 1], out[cursor++]);
            }
            if (lines != segments) outline->setIndexBuffer(lines.get());
        }
    }
    if (!outlineCleaned) return false;

    mesh->UpdateMS(false, false, -2);
    mesh->markChanged();
    const float* low = mesh->getModelBoundMin();
    const float* high = mesh->getModelBoundMax();
    double radius2 = 0.0;
    for (int c = 0; c < 3; ++c) {
        const double half = 0.5 * (double(high[c]) - double(low[c]));
        radius2 += half * half;
    }
    if (!std::isfinite(std::sqrt(radius2))) {
        removedTriangles = T;
        removedVertices = V;
        empty = true;
        remap = IndexRemapInfo();
    }
    return true;
}

bool MeshCleaner::cleanupNode(kx::kxSpatial* node, uint32_t& removedTriangles, uint32_t& removedVertices,
                              uint32_t& removedSegments, std::vector<IndexRemapInfo>& remaps) {
    removedTriangles = removedVertices = removedSegments = 0;
    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, node, false);
    remaps.resize(meshes.size());
    for (size_t i = 0; i < meshes.size(); ++i) {
        const kx::kxPointer<kx::kxTriMesh> mesh(meshes[i]);
        uint32_t triangles = 0, vertices = 0, segments = 0;
        bool empty = false;
        if (!cleanupMesh(mesh.get(), triangles, vertices, segments, empty, remaps[i])) return false;
        removedTriangles += triangles;
        removedVertices += vertices;
        removedSegments += segments;
        if (!empty) continue;
        if (mesh.get() == node) return true;
        kx::kxNode* parent = kx::DynamicCast<kx::kxNode>(mesh->GetParent());
        if (parent == nullptr) return false;
        const kx::kxPointer<kx::kxNode> holdParent(parent);
        parent->DetachChild(mesh.get());
    }
    return true;
}

}  // namespace tq::migration::ferrygate
