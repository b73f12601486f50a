#pragma once
// Mesh baking and merging: triangle meshes placed in a scene turned into plain geometry in world
// coordinates.
//
//   BakeAndMergeMeshes              meshes sharing one vertex layout -> one vertex buffer, one index
//                                   buffer, one outline and one feature description, each mesh's
//                                   world transformation baked into positions and normals
//   BakeAndMergeMeshes<kxGeometry>  the same wrapped in a new kxGeometry
//   CreateBakedVBufferOptimized...  one mesh's vertex buffer baked into a copy (or in place)
//   GetMeshes                       the triangle meshes of a scene subtree
//
// Positions and normals are three floats at the layout's offsets; normals are baked only when the
// layout has three normal channels. Positions p' = L·p + t; normals n' = L^-T·n renormalised, or
// (0, 0, 0) when degenerate; the triangle winding is never changed. Index buffers are 32-bit.
//
// New objects returned through raw pointers carry no reference; the caller takes the first one.
// No locking: nothing else may change the given meshes during a call.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/kxGenericTransformation.h"
#include "base/kxLogObject.h"
#include "kxSceneGraph/kxFeatureMetadata.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxOutlineMetadata.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "wm4/Wm4Matrix3.h"
#include "wm4/Wm4Matrix4.h"

namespace kx {
namespace kxMeshUtils {

namespace impl {

inline kxTriMesh* meshOf(kxTriMesh* mesh) { return mesh; }
inline kxTriMesh* meshOf(const kxPointer<kxTriMesh>& mesh) { return mesh.get(); }

// The baking of one mesh: linear part, translation and normal matrix, computed once.
struct Baker {
    float linear[9];     // L, row by row
    float translate[3];  // t
    float normal[9];     // inverse transpose of L, row by row (zero when L is singular)

    // From the row-vector homogeneous matrix H: L(r, c) = H(c, r), t = row 3.
    static Baker FromHomogeneous(const Wm4::Matrix4<float>& h) {
        Baker b;
        Wm4::Matrix3<float> upper;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                b.linear[r * 3 + c] = h(c, r);
                upper(r, c) = h(r, c);
            }
            b.translate[r] = h(3, r);
        }
        // Upper-left block of H is L^T: its inverse is the normal matrix.
        const Wm4::Matrix3<float> inverse = upper.Inverse();
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                b.normal[r * 3 + c] = inverse(r, c);
            }
        }
        return b;
    }

    static void apply(const float* m, const float* v, float* out) {
        const float x = v[0], y = v[1], z = v[2];
        out[0] = m[0] * x + m[1] * y + m[2] * z;
        out[1] = m[3] * x + m[4] * y + m[5] * z;
        out[2] = m[6] * x + m[7] * y + m[8] * z;
    }

    void bakePosition(float* p) const {
        apply(linear, p, p);
        for (int i = 0; i < 3; ++i) p[i] += translate[i];
    }

    void bakeNormal(float* n) const {
        apply(normal, n, n);
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (length != 0.0f) {
            const float r = 1.0f / length;
            if (double(r) <= std::numeric_limits<double>::max()) {
                n[0] *= r;
                n[1] *= r;
                n[2] *= r;
                return;
            }
        }
        n[0] = n[1] = n[2] = 0.0f;
    }

    // Bakes `count` vertices of `stride` bytes at `data`.
    void bakeVertices(unsigned char* data, size_t count, const kxAttributes& layout, bool withNormals) const {
        const size_t stride = size_t(layout.GetVertexSize());
        const bool positions = layout.GetPositionChannels() >= 3;
        const bool normals = withNormals && layout.GetNormalChannels() >= 3;
        float value[3];
        for (size_t v = 0; v < count; ++v) {
            unsigned char* vertex = data + v * stride;
            if (positions) {
                std::memcpy(value, vertex + layout.GetPositionOffset(), sizeof(value));
                bakePosition(value);
                std::memcpy(vertex + layout.GetPositionOffset(), value, sizeof(value));
            }
            if (normals) {
                std::memcpy(value, vertex + layout.GetNormalOffset(), sizeof(value));
                bakeNormal(value);
                std::memcpy(vertex + layout.GetNormalOffset(), value, sizeof(value));
            }
        }
    }
};

inline Baker BakerOf(const kxGenericTransformation<float>& transformation) {
    Wm4::Matrix4<float> h;
    transformation.GetHomogeneous(h);
    return Baker::FromHomogeneous(h);
}

inline void logMergeError(const std::string& text) {
    KX_LOG_CRITICAL(nullptr) << "BakeAndMergeMeshes : error " << text;
}

inline bool indicesBelow(const uint32_t* indices, size_t count, uint64_t limit) {
    for (size_t i = 0; i < count; ++i) {
        if (indices[i] >= limit) return false;
    }
    return true;
}

// A 32-bit buffer, or null (absent, or another index type).
inline const uint32_t* data32(const kxIndexBuffer* buffer) {
    return buffer != nullptr && buffer->GetIndexType() == kxIndexBuffer::IBT_32BIT ? buffer->GetData()
                                                                                   : nullptr;
}

// What one mesh brings to the merge, checked in the counting pass.
struct MergeInput {
    kxTriMesh* mesh;
    const kxIndexBuffer* outline;   // null: no outline indices
    const kxIndexBuffer* segments;  // null: the feature metadata takes no part
    const kxIndexBuffer* offsets;
    uint32_t lineCount, arcCount;
    uint64_t lineIndices, arcIndices;  // a and o - a
};

}  // namespace impl

// Merges the non-null meshes (all with the first one's layout) into new buffers stored in
// vertices and indices; outline and feature receive the merged metadata when some mesh has it
// (an existing object is reused), and keep what they held otherwise. On failure (layouts differ,
// a buffer missing or not 32-bit, an index out of range, totals beyond 32 bits) one CRITICAL line
// is logged and vertices and indices are null. Without any non-null mesh they are null silently.
template <class E>
void BakeAndMergeMeshes(const std::vector<E>& meshes, kxPointer<kxVertexBuffer>& vertices,
                        kxPointer<kxIndexBuffer>& indices, kxPointer<kxOutlineMetadata>& outline,
                        kxPointer<kxFeatureMetadata>& feature) {
    using impl::MergeInput;
    vertices.reset();
    indices.reset();
    std::vector<MergeInput> inputs;
    for (const E& element : meshes) {
        if (kxTriMesh* mesh = impl::meshOf(element)) {
            inputs.push_back(MergeInput{mesh, nullptr, nullptr, nullptr, 0, 0, 0, 0});
        }
    }
    if (inputs.empty()) {
        return;
    }
    if (inputs.front().mesh->getVBuffer() == nullptr) {
        impl::logMergeError("input mesh without vertex buffer");
        return;
    }
    const kxAttributes reference(inputs.front().mesh->getVBuffer()->GetAttributes());

    // Counting pass: totals in 64 bits, every input checked before anything is written.
    uint64_t vertexTotal = 0, indexTotal = 0, outlineTotal = 0, segmentTotal = 0, offsetTotal = 0;
    uint64_t lineIndexTotal = 0, arcIndexTotal = 0, lineTotal = 0, arcTotal = 0;
    for (MergeInput& in : inputs) {
        const kxVertexBuffer* vb = in.mesh->getVBuffer();
        const kxIndexBuffer* ib = in.mesh->getIBuffer();
        if (vb == nullptr || ib == nullptr || (impl::data32(ib) == nullptr && ib->GetIndexQuantity() > 0)) {
            impl::logMergeError("input mesh without vertex buffer or 32-bit index buffer");
            return;
        }
        if (!(vb->GetAttributes() == reference)) {
            KX_LOG_CRITICAL(nullptr)
                << "BakeAndMergeMeshes : error input vertex attributes are not consistent\n - "
                << reference.toString() << "\n - " << vb->GetAttributes().toString();
            return;
        }
        const uint64_t vertexCount = uint64_t(vb->GetVertexQuantity());
        if (!impl::indicesBelow(ib->GetData(), size_t(ib->GetIndexQuantity()), vertexCount)) {
            impl::logMergeError("input mesh index out of range");
            return;
        }
        vertexTotal += vertexCount;
        indexTotal += uint64_t(ib->GetIndexQuantity());
        if (kxOutlineMetadata* meta = in.mesh->template getMetadata<kxOutlineMetadata>()) {
            const kxIndexBuffer* lines = meta->getIBuffer().get();
            if (lines != nullptr) {
                if (impl::data32(lines) == nullptr && lines->GetIndexQuantity() > 0) {
                    impl::logMergeError("outline index buffer is not 32-bit");
                    return;
                }
                if (!impl::indicesBelow(lines->GetData(), size_t(lines->GetIndexQuantity()), vertexCount)) {
                    impl::logMergeError("outline index out of range");
                    return;
                }
                in.outline = lines;
                outlineTotal += uint64_t(lines->GetIndexQuantity());
            }
        }
        if (kxFeatureMetadata* meta = in.mesh->template getMetadata<kxFeatureMetadata>()) {
            const kxIndexBuffer* segments = meta->getSegmentIBuffer().get();
            const kxIndexBuffer* offsets = meta->getPrimitiveOffsetIBuffer().get();
            if (segments != nullptr && offsets != nullptr) {
                const uint64_t lines = meta->getLineCount(), arcs = meta->getArcCount();
                const uint64_t segmentCount = uint64_t(segments->GetIndexQuantity());
                const uint64_t a = 2 * uint64_t(meta->getSegmentOffsetArcsOfCircle());
                const uint64_t o = 2 * uint64_t(meta->getSegmentOffsetStdSegments());
                // The offsets must describe the segment buffer: lines + arcs + 1 entries, a <= o <= count.
                if ((impl::data32(segments) == nullptr && segmentCount > 0) ||
                    impl::data32(offsets) == nullptr ||
                    uint64_t(offsets->GetIndexQuantity()) != lines + arcs + 1 || a > o || o > segmentCount) {
                    impl::logMergeError("inconsistent feature metadata");
                    return;
                }
                if (!impl::indicesBelow(segments->GetData(), size_t(segmentCount), vertexCount)) {
                    impl::logMergeError("feature segment index out of range");
                    return;
                }
                in.segments = segments;
                in.offsets = offsets;
                in.lineCount = uint32_t(lines);
                in.arcCount = uint32_t(arcs);
                in.lineIndices = a;
                in.arcIndices = o - a;
                segmentTotal += segmentCount;
                offsetTotal += uint64_t(offsets->GetIndexQuantity()) - 1;
                lineIndexTotal += a;
                arcIndexTotal += o - a;
                lineTotal += lines;
                arcTotal += arcs;
            }
        }
    }
    const uint64_t kMaxCount = uint64_t(std::numeric_limits<int32_t>::max());
    if (vertexTotal > kMaxCount || indexTotal > kMaxCount || outlineTotal > kMaxCount ||
        segmentTotal > kMaxCount || offsetTotal + 1 > kMaxCount ||
        vertexTotal * uint64_t(reference.GetVertexSize()) > 0xffffffffull) {
        impl::logMergeError("merged geometry exceeds the 32-bit limits");
        return;
    }

    kxPointer<kxVertexBuffer> mergedVertices(new kxVertexBuffer(reference, int(vertexTotal)));
    kxPointer<kxIndexBuffer> mergedIndices(new kxIndexBuffer(int(indexTotal), kxIndexBuffer::IBT_32BIT));
    kxPointer<kxIndexBuffer> mergedOutline;
    kxPointer<kxIndexBuffer> mergedSegments;
    kxPointer<kxIndexBuffer> mergedOffsets(new kxIndexBuffer(int(offsetTotal + 1), kxIndexBuffer::IBT_32BIT));
    if (outlineTotal != 0) mergedOutline = new kxIndexBuffer(int(outlineTotal), kxIndexBuffer::IBT_32BIT);
    if (segmentTotal != 0) mergedSegments = new kxIndexBuffer(int(segmentTotal), kxIndexBuffer::IBT_32BIT);

    const size_t stride = size_t(reference.GetVertexSize());
    uint32_t* outIndices = mergedIndices->GetData();
    uint32_t* outOutline = mergedOutline ? mergedOutline->GetData() : nullptr;
    uint32_t* outSegments = mergedSegments ? mergedSegments->GetData() : nullptr;
    uint32_t* outOffsets = mergedOffsets->GetData();
    uint64_t V = 0, indexCursor = 0, outlineCursor = 0;
    uint64_t lineSegmentCursor = 0, arcSegmentCursor = 0, otherSegmentCursor = 0, lineEntryCursor = 0,
             arcEntryCursor = 0;
    for (const MergeInput& in : inputs) {
        const kxVertexBuffer* vb = in.mesh->getVBuffer();
        const kxIndexBuffer* ib = in.mesh->getIBuffer();
        const uint32_t base = uint32_t(V);
        const size_t indexCount = size_t(ib->GetIndexQuantity());
        for (size_t i = 0; i < indexCount; ++i) outIndices[indexCursor + i] = ib->GetData()[i] + base;
        unsigned char* vertexBytes = mergedVertices->GetData() + size_t(V) * stride;
        std::memcpy(vertexBytes, vb->GetData(), vb->GetDataSize());
        const kxGenericTransformation<float>& world = in.mesh->getWorldTransformation();
        if (!world.IsIdentity()) {
            impl::BakerOf(world).bakeVertices(vertexBytes, size_t(vb->GetVertexQuantity()), reference, true);
        }
        if (outOutline != nullptr && in.outline != nullptr) {
            const size_t n = size_t(in.outline->GetIndexQuantity());
            for (size_t i = 0; i < n; ++i) outOutline[outlineCursor + i] = in.outline->GetData()[i] + base;
            outlineCursor += n;
        }
        if (in.segments != nullptr) {
            const uint32_t* offsets = in.offsets->GetData();
            const uint64_t a = in.lineIndices, o = in.lineIndices + in.arcIndices;
            for (uint32_t i = 0; i < in.lineCount; ++i) {
                outOffsets[lineEntryCursor + i] = offsets[i] + uint32_t(lineSegmentCursor / 2);
            }
            for (uint32_t i = 0; i < in.arcCount; ++i) {
                outOffsets[lineTotal + arcEntryCursor + i] =
                    offsets[in.lineCount + i] + uint32_t((lineIndexTotal + arcSegmentCursor - a) / 2);
            }
            lineEntryCursor += in.lineCount;
            arcEntryCursor += in.arcCount;
            if (outSegments != nullptr) {
                const uint32_t* segments = in.segments->GetData();
                const uint64_t count = uint64_t(in.segments->GetIndexQuantity());
                for (uint64_t i = 0; i < a; ++i) outSegments[lineSegmentCursor + i] = segments[i] + base;
                for (uint64_t i = a; i < o; ++i) {
                    outSegments[lineIndexTotal + arcSegmentCursor + (i - a)] = segments[i] + base;
                }
                for (uint64_t i = o; i < count; ++i) {
                    outSegments[lineIndexTotal + arcIndexTotal + otherSegmentCursor + (i - o)] =
                        segments[i] + base;
                }
                lineSegmentCursor += a;
                arcSegmentCursor += o - a;
                otherSegmentCursor += count - o;
            }
        }
        V += uint64_t(vb->GetVertexQuantity());
        indexCursor += indexCount;
    }
    outOffsets[lineTotal + arcTotal] = uint32_t((lineIndexTotal + arcIndexTotal) / 2);
    if (mergedOutline) {
        if (!outline) outline = new kxOutlineMetadata();
        outline->setIndexBuffer(mergedOutline.get());
    }
    if (mergedSegments && mergedOffsets) {
        if (!feature) feature = new kxFeatureMetadata();
        feature->setSegmentIBuffer(mergedSegments.get());
        feature->setPrimitiveOffsetIBuffer(mergedOffsets.get());
        feature->setLineCount(uint32_t(lineTotal));
        feature->setArcCount(uint32_t(arcTotal));
    }
    vertices = mergedVertices.get();
    indices = mergedIndices.get();
}

// The merge wrapped in a new geometry G (metadata attached when present), or null.
template <class G, class E>
G* BakeAndMergeMeshes(const std::vector<E>& meshes) {
    kxPointer<kxVertexBuffer> vertices;
    kxPointer<kxIndexBuffer> indices;
    kxPointer<kxOutlineMetadata> outline;
    kxPointer<kxFeatureMetadata> feature;
    BakeAndMergeMeshes(meshes, vertices, indices, outline, feature);
    if (!vertices || !indices) {
        return nullptr;
    }
    G* geometry = new G(vertices.get(), indices.get());
    if (outline) geometry->setMetadata(outline.get());
    if (feature) geometry->setMetadata(feature.get());
    return geometry;
}

// A baked copy of the mesh's vertex buffer, positions and normals; the caller picks this form for
// layouts with normals. Null when the mesh or its vertex buffer is null.
inline kxVertexBuffer* CreateBakedVBufferOptimizedPositionAndNormal(kxTriMesh* mesh) {
    const kxVertexBuffer* source = mesh != nullptr ? mesh->getVBuffer() : nullptr;
    if (source == nullptr) {
        return nullptr;
    }
    const kxAttributes layout(source->GetAttributes());
    kxVertexBuffer* baked = new kxVertexBuffer(layout, source->GetVertexQuantity());
    std::memcpy(baked->GetData(), source->GetData(), source->GetDataSize());
    const kxGenericTransformation<float>& world = mesh->getWorldTransformation();
    if (!world.IsIdentity()) {
        impl::BakerOf(world).bakeVertices(baked->GetData(), size_t(baked->GetVertexQuantity()), layout, true);
    }
    return baked;
}

// Bakes the positions of the mesh's vertices into target (a new buffer when null; the mesh's own
// buffer bakes in place). A target of another layout or too few vertices is refused: null. The
// vertices stay untouched when the homogeneous matrix is exactly the identity.
inline kxVertexBuffer* CreateBakedVBufferOptimizedPosition(kxTriMesh* mesh, kxVertexBuffer* target) {
    const kxVertexBuffer* source = mesh != nullptr ? mesh->getVBuffer() : nullptr;
    if (source == nullptr) {
        return nullptr;
    }
    if (target == nullptr) {
        target = new kxVertexBuffer(source->GetAttributes(), source->GetVertexQuantity());
    } else if (target != source && (!(target->GetAttributes() == source->GetAttributes()) ||
                                    target->GetVertexQuantity() < source->GetVertexQuantity())) {
        return nullptr;
    }
    if (target != source) {
        std::memcpy(target->GetData(), source->GetData(), source->GetDataSize());
    }
    Wm4::Matrix4<float> h;
    mesh->getWorldTransformation().GetHomogeneous(h);
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float entries[16];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) entries[r * 4 + c] = h(r, c);
    }
    if (std::memcmp(entries, kIdentity, sizeof(entries)) == 0) {
        return target;
    }
    impl::Baker::FromHomogeneous(h).bakeVertices(target->GetData(), size_t(source->GetVertexQuantity()),
                                                 source->GetAttributes(), false);
    return target;
}

// Appends the triangle meshes of the subtree of root (root included) in depth-first order, children
// in their order. skipCulled: leave out subtrees whose culling mode is "always culled". A mesh
// reached twice is listed twice.
template <class E>
void GetMeshes(std::vector<E>& meshes, kxSpatial* root, bool skipCulled) {
    std::vector<kxSpatial*> stack;
    if (root != nullptr) stack.push_back(root);
    while (!stack.empty()) {
        kxSpatial* spatial = stack.back();
        stack.pop_back();
        if (skipCulled && (spatial->getDisplayState() & 3) == kxSpatial::CULL_ALWAYS) continue;
        if (kxTriMesh* mesh = DynamicCast<kxTriMesh>(spatial)) {
            meshes.push_back(E(mesh));
        } else if (kxNode* node = DynamicCast<kxNode>(spatial)) {
            for (int i = node->GetQuantity() - 1; i >= 0; --i) {
                if (kxSpatial* child = node->GetChild(i)) stack.push_back(child);
            }
        }
    }
}

}  // namespace kxMeshUtils
}  // namespace kx
