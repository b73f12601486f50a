/*
 * Replaces the outline metadata of each mesh with feature metadata computed from its crease edges
 * and its outline lines. Both sources go into one edge list, which is turned into a line buffer
 * and then into the stored feature data. A failure is logged and affects only the mesh at hand,
 * and the byte sizes are added to the caller's totals.
 */
#include "CreaseEdgeInfo.h"
#include "generator/psconverter/sourcemodel/SourceModelStages.h"
#include "kxPrecomputedFeatureData.h"
#include "kxSceneGraph/kxFeatureMetadata.h"
#include "kxSceneGraph/kxOutlineMetadata.h"
#include "kxSystem/kxLogObject.h"

namespace zq {

namespace {

int64_t byteSize(const kx::kxIndexBuffer* buffer) {
    return buffer != nullptr ? int64_t(buffer->GetIndexQuantity()) * int64_t(buffer->GetIndexSize()) : 0;
}

}  // namespace

void extractFeatures(const MeshList& meshes, int64_t& outlineSize, int64_t& featureSize) {
    // Stays false for the whole call, so the computations that take this cancel object are not
    // interrupted.
    const bool stop = false;
    const kx::kxCancelInterfaceProxyReadOnly never(&stop);
    for (const kx::kxPointer<kx::kxTriMesh>& mesh : meshes) {
        // Held in a pointer before the metadata is cleared, because its line buffer is still
        // needed below.
        kx::kxPointer<kx::kxOutlineMetadata> outline(mesh->getMetadata<kx::kxOutlineMetadata>());
        mesh->clearMetadata<kx::kxOutlineMetadata>();
        kx::kxPointer<kx::kxIndexBuffer> outlineLines;
        if (outline) {
            outlineLines = outline->getIBuffer();
            outlineSize += byteSize(outlineLines.get());
        }
        std::vector<ctr::CreaseEdgeInfo> edges;
        std::vector<unsigned char> flags;
        ctr::PositionRanks ranks;  // the crease sort's, for the outline merge
        // Has to run before the outline step, which reuses the ranks. A failure here does not stop
        // the mesh.
        if (!ctr::ComputeCreaseEdgeInfo(edges, mesh->getVBuffer(), mesh->getIBuffer(), 5.0f, never, &ranks)) {
            KX_LOG_DEBUG("psconverter") << "Computing crease edges failed";
        }
        if (!ctr::ComputeEdgeInfoFromIBuffer(edges, mesh->getVBuffer(), outlineLines.get(), flags, &ranks)) {
            KX_LOG_DEBUG("psconverter") << "Computing from outline edges failed";
        }
        kx::kxPointer<kx::kxIndexBuffer> lines;
        std::vector<bool> marks;
        if (!ctr::MakeBuffersFromEdgeInfo(edges, lines, &marks)) {
            KX_LOG_DEBUG("psconverter") << "Computing features has failed for one submesh";
            // The mesh has already lost its outline metadata here, and the outline size stays
            // counted.
            continue;
        }
        std::vector<uint8_t> kinds(flags.begin(), flags.end());
        // A line takes two indices and needs one kind: 10 indices with 3 flags give 5 kinds, the
        // last two 0.
        kinds.resize(size_t(lines->GetIndexQuantity() / 2), 0);
        kx::kxPrecomputedFeatureData data;
        std::string text;
        if (!data.computeFromTriMesh(*mesh->getVBuffer(), *lines, &marks, &kinds, false, never, &text)) {
            KX_LOG_DEBUG("psconverter") << "Computing feature data failed on one submesh: " << text;
            continue;
        }
        kx::kxPointer<kx::kxFeatureMetadata> feature(new kx::kxFeatureMetadata());
        feature->setFromEdgeData(data.mIndexBuffer.get(), std::move(kinds), data.mLineCount, data.mArcCount,
                                 data.mSegmentOffsets);
        mesh->setMetadata(feature.get());
        featureSize += byteSize(feature->getSegmentIBuffer().get()) + int64_t(feature->getEdgeData().size()) +
                       8 + byteSize(feature->getPrimitiveOffsetIBuffer().get());
    }
}

}  // namespace zq
