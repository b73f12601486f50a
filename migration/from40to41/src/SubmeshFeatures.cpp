/*
 * Derives edge feature metadata for one triangle mesh at a time while a geometry pack is migrated.
 * Normals are unpacked to floats, a temporary outline is built, the clean-up runs, then crease and
 * outline edges are merged into the feature data and the normals are packed again. The caller's
 * context carries the builder, the cleaner, the counters and the remap map from call to call, and
 * nothing here locks them.
 */
#include "migration/from40to41/SubmeshFeatures.h"

#include <utility>

#include "CreaseEdgeInfo.h"
#include "kxPrecomputedFeatureData.h"
#include "kxSceneGraph/kxFeatureMetadata.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxLogObject.h"
#include "skimwaveCore/zqNormalFormatConversion.h"

namespace tq::migration::ferrygate {

namespace {

struct NeverCancelled : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};

// The mesh gets the new buffer only on success, so a failed conversion leaves it as it was. A
// pointer taken from getVBuffer() before the call may be stale after it.
bool convertNormals(kx::kxTriMesh& mesh, uint32_t from, uint32_t to) {
    kx::kxPointer<kx::kxVertexBuffer> converted;
    if (!zq::normalformat::ConvertPositionAndNormal(mesh.getVBuffer(), from, to, converted)) return false;
    mesh.VBuffer = converted;
    return true;
}

}  // namespace

// Unpadded text is shorter than usual base64: a 16-byte key gives 22 characters, not 24.
std::string sourceModelIdText(const kx::kxByteArrayLowFootprint& key) {
    return kx::base64Encode(key.constRawData(), key.size(), kx::Base64CharSet::UrlSafeUnpadded);
}

std::string sourceModelSuffix(const GeometryRecordHeader* header) {
    return " (source model '" + (header != nullptr ? sourceModelIdText(header->key) : std::string()) + "')";
}

// False means only that the normals could not be packed again; other failures are counted and
// return true, so the mesh goes on without feature metadata.
bool computeSubmeshFeatures(SubmeshFeatureContext& context, kx::kxSpatial* node) {
    if (node == nullptr) return true;
    node->clearMetadata<kx::kxFeatureMetadata>();
    node->clearMetadata<kx::kxOutlineMetadata>();
    kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(node);
    if (mesh == nullptr) return true;
    const kx::kxPointer<kx::kxTriMesh> hold(mesh);
    FeatureMigrationCounters& counters = *context.counters;
    // A mesh raises at most one of the other counters: of 10 meshes with 1 normal, 2 clean-up and
    // 3 no-feature results, 4 reach setFromEdgeData.
    ++counters.total;
    const std::string suffix = sourceModelSuffix(context.header);
    if (!convertNormals(*mesh, context.packNormalFormat, zq::NormalFloat)) {
        ++counters.normalConversionErrors;
        KX_LOG_DEBUG("migration") << "Failed to decompress normals to compute feature metadata" << suffix;
        return true;
    }
    const NeverCancelled never;
    const kx::kxCancelInterfaceReadOnly& cancel = context.cancel != nullptr ? *context.cancel : never;

    // The outline goes through the clean-up together with the mesh.
    kx::kxIndexBuffer* triangles = mesh->getIBuffer();
    kx::kxVertexBuffer* vertices = mesh->getVBuffer();
    // The vertex count must be above zero because count - 1 is passed as the highest vertex index:
    // 4 vertices give the range 0 to 3.
    if (triangles != nullptr && triangles->GetData() != nullptr && vertices != nullptr &&
        vertices->GetVertexQuantity() > 0) {
        context.outlineBuilder.startBuilding(vertices, triangles);
        context.outlineBuilder.computeFaceContour(reinterpret_cast<const int32_t*>(triangles->GetData()),
                                                  uint32_t(triangles->GetIndexQuantity()), 0,
                                                  vertices->GetVertexQuantity() - 1);
        kx::kxPointer<kx::kxOutlineMetadata> outline(context.outlineBuilder.finishBuilding());
        if (outline) mesh->setMetadata(outline.get());
    }

    std::vector<IndexRemapInfo> records;
    uint32_t removedTriangles = 0, removedVertices = 0, removedSegments = 0;
    // Success without a record counts as a failure too, since front() needs one. The remap map
    // then gets no entry for this mesh.
    if (!context.cleaner.cleanupNode(mesh, removedTriangles, removedVertices, removedSegments, records) ||
        records.empty()) {
        ++counters.cleanupErrors;
        KX_LOG_DEBUG("migration") << "Geometry submesh cleanup failed" << suffix;
    } else {
        (*context.remapMap)[mesh] = std::move(records.front());
        kx::kxPointer<kx::kxFeatureMetadata> feature(new kx::kxFeatureMetadata());
        std::vector<ctr::CreaseEdgeInfo> edges;
        std::vector<unsigned char> kinds;
        // Fetched from the mesh again because the clean-up may have changed it; null when no
        // outline was built.
        kx::kxOutlineMetadata* outline = mesh->getMetadata<kx::kxOutlineMetadata>();
        kx::kxPointer<kx::kxIndexBuffer> outlineLines = outline != nullptr ? outline->getIBuffer() : nullptr;
        kx::kxPointer<kx::kxIndexBuffer> lines;
        std::vector<bool> marks;
        // The order matters: the outline step receives the edge list that the crease step filled.
        if (!ctr::ComputeCreaseEdgeInfo(edges, mesh->getVBuffer(), mesh->getIBuffer(), 5.0f, cancel)) {
            ++counters.featureComputationErrors;
            KX_LOG_DEBUG("migration") << "Computing crease edges failed" << suffix;
        } else if (!ctr::ComputeEdgeInfoFromIBuffer(edges, mesh->getVBuffer(), outlineLines.get(), kinds)) {
            ++counters.featureComputationErrors;
            KX_LOG_DEBUG("migration") << "Computing from outline edges failed" << suffix;
        } else if (!ctr::MakeBuffersFromEdgeInfo(edges, lines, &marks)) {
            ++counters.noFeaturesFound;
        } else {
            // Swapping with an empty vector releases the memory before the next computation, which
            // clear() would not.
            std::vector<ctr::CreaseEdgeInfo>().swap(edges);
            kx::kxPrecomputedFeatureData data;
            std::string error;
            if (!data.computeFromTriMesh(*mesh->getVBuffer(), *lines, &marks, &kinds, false, cancel,
                                         &error)) {
                ++counters.noFeaturesFound;
                KX_LOG_DEBUG("migration")
                    << "Computing feature data failed on one submesh" << suffix << ": " << error;
            } else {
                // kinds is moved from here, so this must stay after computeFromTriMesh, which
                // takes its address.
                feature->setFromEdgeData(data.mIndexBuffer.get(), std::move(kinds), data.mLineCount,
                                         data.mArcCount, data.mSegmentOffsets);
                mesh->setMetadata(feature.get());
            }
        }
    }

    // Reached after failures above as well: the outline is only working data, and the normals are
    // still floats.
    mesh->clearMetadata<kx::kxOutlineMetadata>();
    if (!convertNormals(*mesh, zq::NormalFloat, context.packNormalFormat)) {
        KX_LOG_CRITICAL(nullptr) << "Failed to recompress normals after feature computation on a submesh"
                                 << suffix;
        return false;
    }
    return true;
}

}  // namespace tq::migration::ferrygate
