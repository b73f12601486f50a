/*
 * Builds segment sets over existing mesh buffers, either by computing crease edges or by wrapping
 * a ready index buffer of outline lines, and clones sets. The mesh variants unpack the buffers and
 * placement and leave the rest to the buffer variants. Vertices stay in the mesh's own coordinates
 * because the vertex buffer is shared, so a set is only placed correctly through its
 * transformations. Builders report failure by returning null.
 */
#include "LineSegmentSet.h"

#include <memory>

#include "ContouringInternal.h"
#include "CreaseEdgeInfo.h"

namespace ctr {

LineSegmentSet::LineSegmentSet() : kx::kxLine(nullptr, nullptr, false) {}

LineSegmentSet::~LineSegmentSet() {
    clipRecords.clear();
    occludedIntervals.clear();
    segmentMarks.clear();
}

bool LineSegmentSet::Clone(kx::kxRttiInterface*& target) const {
    if (target == nullptr) {
        target = new LineSegmentSet();
    } else if (dynamic_cast<LineSegmentSet*>(target) == nullptr) {
        // The set reports kxLine's type record, so only the C++ type tells a set apart.
        return false;
    }
    if (!kx::kxLine::Clone(target)) {
        return false;
    }
    LineSegmentSet* copy = static_cast<LineSegmentSet*>(target);
    // Done before the self test, so cloning a set onto itself also drops its marks.
    copy->segmentMarks.clear();
    if (copy != this) {
        copy->occludedIntervals = occludedIntervals;
        copy->clipRecords = clipRecords;
    }
    return true;
}

LineSegmentSet* LineSegmentSet::GetCreaseEdgesFromMesh(const kx::kxVertexBuffer* vertexBuffer,
                                                       const kx::kxIndexBuffer* triangles,
                                                       const kx::kxCancelInterfaceReadOnly& cancel, float angle,
                                                       bool withMarks) {
    if (vertexBuffer == nullptr || triangles == nullptr) {
        return nullptr;
    }
    // A new set has no reference yet: it is owned here until it is handed out.
    std::unique_ptr<LineSegmentSet> set(new LineSegmentSet());
    kx::kxPointer<kx::kxIndexBuffer> lines;
    {
        // The scope frees the edge list as soon as the index buffer is made from it.
        std::vector<CreaseEdgeInfo> edges;
        if (!ComputeCreaseEdgeInfo(edges, vertexBuffer, triangles, angle, cancel)) {
            return nullptr;
        }
        // The test of lines catches a mesh without crease edges, where there is no buffer to hand
        // out. On each early return the unique_ptr deletes the set.
        if (!MakeBuffersFromEdgeInfo(edges, lines, withMarks ? &set->segmentMarks : nullptr) || !lines) {
            return nullptr;
        }
    }
    // Polled once more, so a cancellation that arrives while the buffers are built still gives
    // null.
    if (cancel.shouldCancel()) {
        return nullptr;
    }
    // The set's vertex buffer is shared: the builder never writes it.
    set->VBuffer = const_cast<kx::kxVertexBuffer*>(vertexBuffer);
    set->IBuffer = lines.get();
    // Ownership passes to the caller with no reference counted yet.
    return set.release();
}

LineSegmentSet* LineSegmentSet::GetCreaseEdgesFromTriMesh(const kx::kxTriMesh* mesh,
                                                          const kx::kxCancelInterfaceReadOnly& cancel, float angle,
                                                          bool withMarks) {
    if (mesh == nullptr) {
        return nullptr;
    }
    LineSegmentSet* set = GetCreaseEdgesFromMesh(mesh->getVBuffer(), mesh->getIBuffer(), cancel, angle, withMarks);
    if (set == nullptr) {
        return nullptr;
    }
    // Local and world placement are copied separately, since the mesh's world transformation may
    // include those of its parents.
    set->setLocalTransformation(mesh->getLocalTransformation());
    set->World = mesh->getWorldTransformation();
    set->UpdateMS(true, false, -2);
    return set;
}

LineSegmentSet* LineSegmentSet::GetOutlineEdgesFromMesh(const kx::kxVertexBuffer* vertexBuffer,
                                                        kx::kxPointer<kx::kxIndexBuffer> lines,
                                                        const kx::kxGenericTransformation<float>& transformation) {
    if (vertexBuffer == nullptr || !lines) {
        return nullptr;
    }
    // The set's segments are read by every later stage: refuse foreign indices here.
    const size_t indexCount = size_t(lines->GetIndexQuantity()) & ~size_t(1);
    // Checks whole pairs only: of 7 indices the first 6 are tested, as the last one forms no
    // segment.
    if (!impl::indicesBelow(*lines, indexCount, uint32_t(vertexBuffer->GetVertexQuantity()))) {
        return nullptr;
    }
    LineSegmentSet* set = new LineSegmentSet();
    set->VBuffer = const_cast<kx::kxVertexBuffer*>(vertexBuffer);
    set->IBuffer = lines.get();
    // The same transformation serves as local and world, which places the set as if it had no
    // parent.
    set->setLocalTransformation(transformation);
    set->World = transformation;
    set->UpdateMS(true, false, -2);
    return set;
}

LineSegmentSet* LineSegmentSet::GetOutlineEdgesFromTriMesh(const kx::kxTriMesh* mesh,
                                                           kx::kxPointer<kx::kxIndexBuffer> lines) {
    if (mesh == nullptr) {
        return nullptr;
    }
    // A null lines pointer is passed on and refused there.
    return GetOutlineEdgesFromMesh(mesh->getVBuffer(), lines, mesh->getWorldTransformation());
}

}  // namespace ctr
