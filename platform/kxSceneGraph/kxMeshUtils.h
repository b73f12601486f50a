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
//   intersectionLightCamera         whether a light can reach what a view frustum sees
//   computeAABB                     centre and half extent of a world bounding volume
//   getFirstAnimatedAncestor        the node or nearest ancestor that moves by itself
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

#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxCuller.h"
#include "kxSceneGraph/kxFeatureMetadata.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxLight.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxOutlineMetadata.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSystem/kxLogObject.h"
#include "wm4/Wm4Frustum3.h"
#include "wm4/Wm4IntrSphere3Frustum3.h"
#include "wm4/Wm4Matrix3.h"
#include "wm4/Wm4Matrix4.h"
#include "wm4/kxGenericTransformation.h"

namespace kx {
namespace kxMeshUtils {

namespace impl {

inline kxTriMesh* meshOf(kxTriMesh* mesh) { return mesh; }
inline kxTriMesh* meshOf(const kxPointer<kxTriMesh>& mesh) { return mesh.get(); }

// The baking of one mesh: linear part, translation and normal matrix, computed once.
struct Baker {
    float linear[9];     // L, row by row
    float translate[3];  // t
    float normal[9];     // the inverse transpose of L up to a positive factor, row by row (zero when
                         // L is singular)

    // From the row-vector homogeneous matrix H: L(r, c) = H(c, r), t = row 3.
    static Baker FromHomogeneous(const Wm4::Matrix4<float>& h) {
        Baker b;
        double l[3][3];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                b.linear[r * 3 + c] = h(c, r);
                l[r][c] = double(h(c, r));
            }
            b.translate[r] = h(3, r);
        }
        // The cofactor matrix is det(L) times the inverse transpose: its direction at any scale (an
        // inverse with an absolute tolerance on the determinant is zero below a scale of 0.01), its
        // sign that of the determinant.
        double cofactor[3][3];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
                cofactor[r][c] = l[r1][c1] * l[r2][c2] - l[r1][c2] * l[r2][c1];
            }
        }
        const double det = l[0][0] * cofactor[0][0] + l[0][1] * cofactor[0][1] + l[0][2] * cofactor[0][2];
        const double sign = det > 0.0 ? 1.0 : det < 0.0 ? -1.0 : 0.0;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                b.normal[r * 3 + c] = float(sign * cofactor[r][c]);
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

    // In double precision: the normal matrix of a small scale has small entries.
    void bakeNormal(float* n) const {
        double m[3];
        for (int r = 0; r < 3; ++r) {
            m[r] = double(normal[r * 3]) * n[0] + double(normal[r * 3 + 1]) * n[1] +
                   double(normal[r * 3 + 2]) * n[2];
        }
        const double length = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        if (length > 0.0 && length <= std::numeric_limits<double>::max()) {
            for (int i = 0; i < 3; ++i) n[i] = float(m[i] / length);
            return;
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

// Totals over all inputs, in 64 bits so that the 32-bit limits can be checked.
struct MergeTotals {
    uint64_t vertices = 0, indices = 0, outline = 0, segments = 0, offsets = 0;
    uint64_t lineIndices = 0, arcIndices = 0, lines = 0, arcs = 0;
};

// The merged buffers; outline and segments are null when no input has any.
struct MergedBuffers {
    kxPointer<kxVertexBuffer> vertices;
    kxPointer<kxIndexBuffer> indices, outline, segments, offsets;
};

// Write positions in the merged buffers while the inputs are copied one after the other.
struct MergeCursors {
    uint64_t vertex = 0, index = 0, outline = 0;
    uint64_t lineSegment = 0, arcSegment = 0, otherSegment = 0, lineEntry = 0, arcEntry = 0;
};

template <class E>
std::vector<MergeInput> collectMergeInputs(const std::vector<E>& meshes) {
    std::vector<MergeInput> inputs;
    for (const E& element : meshes) {
        if (kxTriMesh* mesh = meshOf(element)) {
            inputs.push_back(MergeInput{mesh, nullptr, nullptr, nullptr, 0, 0, 0, 0});
        }
    }
    return inputs;
}

inline bool checkOutlineInput(MergeInput& in, uint64_t vertexCount, MergeTotals& totals) {
    if (kxOutlineMetadata* meta = in.mesh->getMetadata<kxOutlineMetadata>()) {
        const kxIndexBuffer* lines = meta->getIBuffer().get();
        if (lines != nullptr) {
            if (data32(lines) == nullptr && lines->GetIndexQuantity() > 0) {
                logMergeError("outline index buffer is not 32-bit");
                return false;
            }
            if (!indicesBelow(lines->GetData(), size_t(lines->GetIndexQuantity()), vertexCount)) {
                logMergeError("outline index out of range");
                return false;
            }
            in.outline = lines;
            totals.outline += uint64_t(lines->GetIndexQuantity());
        }
    }
    return true;
}

inline bool checkFeatureInput(MergeInput& in, uint64_t vertexCount, MergeTotals& totals) {
    if (kxFeatureMetadata* meta = in.mesh->getMetadata<kxFeatureMetadata>()) {
        const kxIndexBuffer* segments = meta->getSegmentIBuffer().get();
        const kxIndexBuffer* offsets = meta->getPrimitiveOffsetIBuffer().get();
        if (segments != nullptr && offsets != nullptr) {
            const uint64_t lines = meta->getLineCount(), arcs = meta->getArcCount();
            const uint64_t segmentCount = uint64_t(segments->GetIndexQuantity());
            const uint64_t a = 2 * uint64_t(meta->getSegmentOffsetArcsOfCircle());
            const uint64_t o = 2 * uint64_t(meta->getSegmentOffsetStdSegments());
            // The offsets must describe the segment buffer: lines + arcs + 1 entries, a <= o <= count.
            if ((data32(segments) == nullptr && segmentCount > 0) || data32(offsets) == nullptr ||
                uint64_t(offsets->GetIndexQuantity()) != lines + arcs + 1 || a > o || o > segmentCount) {
                logMergeError("inconsistent feature metadata");
                return false;
            }
            if (!indicesBelow(segments->GetData(), size_t(segmentCount), vertexCount)) {
                logMergeError("feature segment index out of range");
                return false;
            }
            in.segments = segments;
            in.offsets = offsets;
            in.lineCount = uint32_t(lines);
            in.arcCount = uint32_t(arcs);
            in.lineIndices = a;
            in.arcIndices = o - a;
            totals.segments += segmentCount;
            totals.offsets += uint64_t(offsets->GetIndexQuantity()) - 1;
            totals.lineIndices += a;
            totals.arcIndices += o - a;
            totals.lines += lines;
            totals.arcs += arcs;
        }
    }
    return true;
}

inline bool checkMergeInput(MergeInput& in, const kxAttributes& reference, MergeTotals& totals) {
    const kxVertexBuffer* vb = in.mesh->getVBuffer();
    const kxIndexBuffer* ib = in.mesh->getIBuffer();
    if (vb == nullptr || ib == nullptr || (data32(ib) == nullptr && ib->GetIndexQuantity() > 0)) {
        logMergeError("input mesh without vertex buffer or 32-bit index buffer");
        return false;
    }
    if (!(vb->GetAttributes() == reference)) {
        KX_LOG_CRITICAL(nullptr)
            << "BakeAndMergeMeshes : error input vertex attributes are not consistent\n - "
            << reference.toString() << "\n - " << vb->GetAttributes().toString();
        return false;
    }
    const uint64_t vertexCount = uint64_t(vb->GetVertexQuantity());
    if (!indicesBelow(ib->GetData(), size_t(ib->GetIndexQuantity()), vertexCount)) {
        logMergeError("input mesh index out of range");
        return false;
    }
    totals.vertices += vertexCount;
    totals.indices += uint64_t(ib->GetIndexQuantity());
    return checkOutlineInput(in, vertexCount, totals) && checkFeatureInput(in, vertexCount, totals);
}

// Counting pass: every input checked before anything is written.
inline bool checkMergeInputs(std::vector<MergeInput>& inputs, const kxAttributes& reference,
                             MergeTotals& totals) {
    for (MergeInput& in : inputs) {
        if (!checkMergeInput(in, reference, totals)) {
            return false;
        }
    }
    return true;
}

inline bool withinMergeLimits(const MergeTotals& totals, const kxAttributes& reference) {
    const uint64_t kMaxCount = uint64_t(std::numeric_limits<int32_t>::max());
    if (totals.vertices > kMaxCount || totals.indices > kMaxCount || totals.outline > kMaxCount ||
        totals.segments > kMaxCount || totals.offsets + 1 > kMaxCount ||
        totals.vertices * uint64_t(reference.GetVertexSize()) > 0xffffffffull) {
        logMergeError("merged geometry exceeds the 32-bit limits");
        return false;
    }
    return true;
}

// The vertices, indices and outline are left unset: copyMergeInputs writes every item of them.
inline MergedBuffers allocateMergedBuffers(const kxAttributes& reference, const MergeTotals& totals) {
    MergedBuffers merged;
    merged.vertices = kxVertexBuffer::createUnset(reference, int(totals.vertices));
    merged.indices = kxIndexBuffer::createUnset(int(totals.indices));
    merged.offsets = new kxIndexBuffer(int(totals.offsets + 1), kxIndexBuffer::IBT_32BIT);
    if (totals.outline != 0) merged.outline = kxIndexBuffer::createUnset(int(totals.outline));
    if (totals.segments != 0)
        merged.segments = new kxIndexBuffer(int(totals.segments), kxIndexBuffer::IBT_32BIT);
    return merged;
}

// Copies the mesh's indices shifted by base and its vertices baked into world coordinates.
inline void copyMeshGeometry(const MergeInput& in, const kxAttributes& reference, uint32_t base,
                             MergedBuffers& merged, const MergeCursors& at) {
    const kxVertexBuffer* vb = in.mesh->getVBuffer();
    const kxIndexBuffer* ib = in.mesh->getIBuffer();
    uint32_t* outIndices = merged.indices->GetData();
    const size_t indexCount = size_t(ib->GetIndexQuantity());
    for (size_t i = 0; i < indexCount; ++i) outIndices[at.index + i] = ib->GetData()[i] + base;
    unsigned char* vertexBytes =
        merged.vertices->GetData() + size_t(at.vertex) * size_t(reference.GetVertexSize());
    std::memcpy(vertexBytes, vb->GetData(), vb->GetDataSize());
    const kxGenericTransformation<float>& world = in.mesh->getWorldTransformation();
    if (!world.IsIdentity()) {
        BakerOf(world).bakeVertices(vertexBytes, size_t(vb->GetVertexQuantity()), reference, true);
    }
}

inline void copyMeshOutline(const MergeInput& in, uint32_t base, MergedBuffers& merged, MergeCursors& at) {
    uint32_t* outOutline = merged.outline ? merged.outline->GetData() : nullptr;
    if (outOutline != nullptr && in.outline != nullptr) {
        const size_t n = size_t(in.outline->GetIndexQuantity());
        for (size_t i = 0; i < n; ++i) outOutline[at.outline + i] = in.outline->GetData()[i] + base;
        at.outline += n;
    }
}

// Line offsets first, then arc offsets; segments likewise grouped: lines, arcs, then the others.
inline void copyMeshFeature(const MergeInput& in, const MergeTotals& totals, uint32_t base,
                            MergedBuffers& merged, MergeCursors& at) {
    if (in.segments == nullptr) {
        return;
    }
    uint32_t* outSegments = merged.segments ? merged.segments->GetData() : nullptr;
    uint32_t* outOffsets = merged.offsets->GetData();
    const uint32_t* offsets = in.offsets->GetData();
    const uint64_t a = in.lineIndices, o = in.lineIndices + in.arcIndices;
    for (uint32_t i = 0; i < in.lineCount; ++i) {
        outOffsets[at.lineEntry + i] = offsets[i] + uint32_t(at.lineSegment / 2);
    }
    for (uint32_t i = 0; i < in.arcCount; ++i) {
        outOffsets[totals.lines + at.arcEntry + i] =
            offsets[in.lineCount + i] + uint32_t((totals.lineIndices + at.arcSegment - a) / 2);
    }
    at.lineEntry += in.lineCount;
    at.arcEntry += in.arcCount;
    if (outSegments != nullptr) {
        const uint32_t* segments = in.segments->GetData();
        const uint64_t count = uint64_t(in.segments->GetIndexQuantity());
        for (uint64_t i = 0; i < a; ++i) outSegments[at.lineSegment + i] = segments[i] + base;
        for (uint64_t i = a; i < o; ++i) {
            outSegments[totals.lineIndices + at.arcSegment + (i - a)] = segments[i] + base;
        }
        for (uint64_t i = o; i < count; ++i) {
            outSegments[totals.lineIndices + totals.arcIndices + at.otherSegment + (i - o)] =
                segments[i] + base;
        }
        at.lineSegment += a;
        at.arcSegment += o - a;
        at.otherSegment += count - o;
    }
}

inline void copyMergeInputs(const std::vector<MergeInput>& inputs, const kxAttributes& reference,
                            const MergeTotals& totals, MergedBuffers& merged) {
    MergeCursors at;
    for (const MergeInput& in : inputs) {
        const uint32_t base = uint32_t(at.vertex);
        copyMeshGeometry(in, reference, base, merged, at);
        copyMeshOutline(in, base, merged, at);
        copyMeshFeature(in, totals, base, merged, at);
        at.vertex += uint64_t(in.mesh->getVBuffer()->GetVertexQuantity());
        at.index += uint64_t(in.mesh->getIBuffer()->GetIndexQuantity());
    }
    merged.offsets->GetData()[totals.lines + totals.arcs] =
        uint32_t((totals.lineIndices + totals.arcIndices) / 2);
}

inline void storeMergedMetadata(const MergedBuffers& merged, const MergeTotals& totals,
                                kxPointer<kxOutlineMetadata>& outline,
                                kxPointer<kxFeatureMetadata>& feature) {
    if (merged.outline) {
        if (!outline) outline = new kxOutlineMetadata();
        outline->setIndexBuffer(merged.outline.get());
    }
    if (merged.segments && merged.offsets) {
        if (!feature) feature = new kxFeatureMetadata();
        feature->setSegmentIBuffer(merged.segments.get());
        feature->setPrimitiveOffsetIBuffer(merged.offsets.get());
        feature->setLineCount(uint32_t(totals.lines));
        feature->setArcCount(uint32_t(totals.arcs));
    }
}

// A lone input whose buffers the merge would copy unchanged and that nothing else holds: placed by
// the identity, without features, its buffers unnamed and held by it alone.
inline bool mergeKeepsBuffers(const MergeInput& in) {
    const auto alone = [](const kxObject* buffer) {
        return buffer->GetReferences() == 1 && buffer->GetName().empty();
    };
    return in.segments == nullptr && in.mesh->getWorldTransformation().IsIdentity() &&
           alone(in.mesh->getVBuffer()) && alone(in.mesh->getIBuffer()) &&
           (in.outline == nullptr || alone(in.outline));
}

}  // namespace impl

// Merges the non-null meshes (all with the first one's layout) into new buffers stored in
// vertices and indices; outline and feature receive the merged metadata when some mesh has it
// (an existing object is reused), and keep what they held otherwise. On failure (layouts differ,
// a buffer missing or not 32-bit, an index out of range, totals beyond 32 bits) one CRITICAL line
// is logged and vertices and indices are null. Without any non-null mesh they are null silently.
// With takeLoneBuffers, a single mesh that impl::mergeKeepsBuffers accepts gives its own buffers,
// equal to the copies: for a caller that drops the mesh.
template <class E>
void BakeAndMergeMeshes(const std::vector<E>& meshes, kxPointer<kxVertexBuffer>& vertices,
                        kxPointer<kxIndexBuffer>& indices, kxPointer<kxOutlineMetadata>& outline,
                        kxPointer<kxFeatureMetadata>& feature, bool takeLoneBuffers = false) {
    vertices.reset();
    indices.reset();
    std::vector<impl::MergeInput> inputs = impl::collectMergeInputs(meshes);
    if (inputs.empty()) {
        return;
    }
    if (inputs.front().mesh->getVBuffer() == nullptr) {
        impl::logMergeError("input mesh without vertex buffer");
        return;
    }
    const kxAttributes reference(inputs.front().mesh->getVBuffer()->GetAttributes());
    impl::MergeTotals totals;
    if (!impl::checkMergeInputs(inputs, reference, totals) || !impl::withinMergeLimits(totals, reference)) {
        return;
    }
    if (takeLoneBuffers && inputs.size() == 1 && impl::mergeKeepsBuffers(inputs.front())) {
        const impl::MergeInput& in = inputs.front();
        if (totals.outline != 0) {
            if (!outline) outline = new kxOutlineMetadata();
            outline->setIndexBuffer(const_cast<kxIndexBuffer*>(in.outline));
        }
        vertices = in.mesh->getVBuffer();
        indices = in.mesh->getIBuffer();
        return;
    }
    impl::MergedBuffers merged = impl::allocateMergedBuffers(reference, totals);
    impl::copyMergeInputs(inputs, reference, totals, merged);
    impl::storeMergedMetadata(merged, totals, outline, feature);
    vertices = merged.vertices.get();
    indices = merged.indices.get();
}

// The merge wrapped in a new geometry G (metadata attached when present), or null.
template <class G, class E>
G* BakeAndMergeMeshes(const std::vector<E>& meshes, bool takeLoneBuffers = false) {
    kxPointer<kxVertexBuffer> vertices;
    kxPointer<kxIndexBuffer> indices;
    kxPointer<kxOutlineMetadata> outline;
    kxPointer<kxFeatureMetadata> feature;
    BakeAndMergeMeshes(meshes, vertices, indices, outline, feature, takeLoneBuffers);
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

// Whether light may light anything inside frustum (world space, Update() done). Directional lights
// and lights without far attenuation reach everything. Otherwise the light's sphere, scaled by scale,
// must overlap the frustum: with useBoundingVolume and a bounding volume, that volume; else the
// sphere of the light's range around its position. A camera inside the sphere always passes.
inline bool intersectionLightCamera(const kxLight* light, const Wm4::Frustum3<float>& frustum,
                                    const kxCamera* camera, float scale, bool useBoundingVolume) {
    if (light == nullptr || light->type == kxLight::LT_NONE) return false;
    if (light->type == kxLight::LT_DIRECTIONAL) return true;
    Wm4::Sphere3<float> sphere;
    const Wm4::Sphere3<float>* bounds = light->getBoundingVolume();
    if (useBoundingVolume && bounds != nullptr) {
        sphere = Wm4::Sphere3<float>(bounds->Center, bounds->Radius * scale);
    } else if (light->farAttenuation == 0.0f) {
        return true;
    } else {
        sphere = Wm4::Sphere3<float>(light->position, light->attenuationEnd * scale);
    }
    if (camera != nullptr && (camera->getLocation() - sphere.Center).Length() <= sphere.Radius) return true;
    return Wm4::IntrSphere3Frustum3<float>(sphere, frustum).Test();
}

// Centre and half extent of volume (kx::GetWorldBoundingVolume); a volume without bound gives the far-away
// point of an unset box (every coordinate 1.7014117e38, no extent), which no occlusion test passes.
inline void computeAABB(float* center, float* halfExtent, const kxBoundingVolume& volume) {
    if (volume.radius < 0.0f) {
        const float far = 1.7014117e38f;
        for (int k = 0; k < 3; ++k) center[k] = far, halfExtent[k] = 0.0f;
        return;
    }
    for (int k = 0; k < 3; ++k) {
        center[k] = volume.center[k];
        halfExtent[k] = volume.halfExtents[k];
    }
}

// spatial itself or its nearest ancestor marked animated; null when there is none.
inline kxSpatial* getFirstAnimatedAncestor(kxSpatial* spatial) {
    for (kxSpatial* current = spatial; current != nullptr; current = current->GetParent()) {
        if (current->isAnimated()) return current;
    }
    return nullptr;
}

}  // namespace kxMeshUtils
}  // namespace kx
