/*
 * Turns a mesh into measurable lines and arcs and keeps a box hierarchy over them for picking.
 * Crease edges become a segment set, the set becomes features, and
 * computeEdgeFeaturesFromPrecomputed takes that result over before computeFeaturesBVH builds the
 * hierarchy from one box per feature. A step that fails or is cancelled returns false and the
 * later ones are skipped. None of these steps sets mTransformation, yet
 * createFeaturesRepresentation compares against it and places its line with it, so it has to come
 * from the owner of the object.
 */
#include "kxEdgeFeaturesData.h"

#include <limits>

#include "LineSegmentSet.h"
#include "kxCommonAddOns/kxBVHPrimitiveContainerCache.h"
#include "kxCommonAddOns/kxLinearGenericBVHBuilder.h"
#include "kxTransformationEquivalent.h"

namespace kx {

namespace {

// The features of an edge-features object, for the hierarchy builder.
struct tFeaturesContainer {
    const kxEdgeFeaturesData* data;
};

// Box k belongs to feature k, so the primitive numbers in the finished hierarchy are feature
// numbers. When a buffer is absent or the offsets are too short, the list still has one entry per
// feature, each left in its default state.
void computeBVHPrimitiveBoxes(const tFeaturesContainer& container, std::vector<kxBBox>& boxes) {
    const kxEdgeFeaturesData& data = *container.data;
    const uint32_t features = data.getFeatureCount();
    boxes.assign(features, kxBBox());
    const kxVertexBuffer* vertices = data.mVertexBuffer.get();
    const kxIndexBuffer* indices = data.mIndexBuffer.get();
    if (vertices == nullptr || indices == nullptr || indices->GetData() == nullptr ||
        data.mSegmentOffsets.size() < size_t(features) + 1) {
        return;
    }
    const uint32_t* index = indices->GetData();
    const uint32_t indexCount = uint32_t(indices->GetIndexQuantity());
    const uint32_t vertexCount = uint32_t(vertices->GetVertexQuantity());
    for (uint32_t k = 0; k < features; ++k) {
        const uint32_t first = data.mSegmentOffsets[k];
        const uint32_t next = data.mSegmentOffsets[k + 1];
        // Segment s uses the index slots 2s and 2s + 1: offsets 4 and 7 give segments 4 to 6 and
        // slots 8 to 13. Only the first segment adds its start point, which relies on each later
        // segment starting where the previous one ended.
        for (uint32_t s = first; s < next && 2 * s + 1 < indexCount; ++s) {
            if (s == first && index[2 * s] < vertexCount)
                boxes[k].extend(vertices->Position3(int(index[2 * s])));
            if (index[2 * s + 1] < vertexCount) boxes[k].extend(vertices->Position3(int(index[2 * s + 1])));
        }
    }
}

}  // namespace

kxEdgeFeaturesData::kxEdgeFeaturesData() = default;

kxEdgeFeaturesData::~kxEdgeFeaturesData() {
    std::vector<uint32_t>().swap(mSegmentOffsets);
    mBVH.clear();
    mIndexBuffer = nullptr;
    mVertexBuffer = nullptr;
}

uint64_t kxEdgeFeaturesData::getCPUSize() const {
    uint64_t size = 8;
    if (mVertexBuffer) size = uint64_t(mVertexBuffer->GetDataSize()) + 592;
    if (mIndexBuffer) size += uint64_t(mIndexBuffer->GetIndexQuantity()) * mIndexBuffer->GetIndexSize() + 120;
    size += mBVH.getMemoryUsed();
    if (!mSegmentOffsets.empty()) size += 4ull * (uint64_t(mLineCount) + mArcCount);
    return size;
}

bool kxEdgeFeaturesData::computeEdgeFeatures(const kxVertexBuffer* vertexBuffer,
                                             const kxIndexBuffer* indexBuffer,
                                             const kxGenericTransformation<float>& /*transformation*/,
                                             const kxCancelInterfaceReadOnly& cancel, float angle) {
    // The marks make the polyline builder consider straight lines: without them it finds arcs only.
    kxPointer<ctr::LineSegmentSet> set(
        ctr::LineSegmentSet::GetCreaseEdgesFromMesh(vertexBuffer, indexBuffer, cancel, angle, true));
    if (!set) {
        return false;
    }
    kxPrecomputedFeatureData data;
    if (!data.computeFromTriMesh(*set, nullptr, true, cancel, nullptr)) {
        return false;
    }
    return computeEdgeFeaturesFromPrecomputed(data, cancel);
}

bool kxEdgeFeaturesData::computeEdgeFeatures(const kxTriMesh* mesh, const kxCancelInterfaceReadOnly& cancel,
                                             float angle) {
    return computeEdgeFeatures(mesh->getVBuffer(), mesh->getIBuffer(), mesh->getWorldTransformation(), cancel,
                               angle);
}

bool kxEdgeFeaturesData::computeEdgeFeaturesFromPrecomputed(kxPrecomputedFeatureData& data,
                                                            const kxCancelInterfaceReadOnly& cancel) {
    mVertexBuffer = data.mVertexBuffer;
    mIndexBuffer = data.mIndexBuffer;
    mLineCount = data.mLineCount;
    mArcCount = data.mArcCount;
    // The exchange hands data the offsets this object held before, so data no longer describes its
    // own features afterwards.
    mSegmentOffsets.swap(data.mSegmentOffsets);
    return computeFeaturesBVH(cancel);
}

bool kxEdgeFeaturesData::computeFeaturesBVH(const kxCancelInterfaceReadOnly& cancel) {
    if (getFeatureCount() != 0) {
        kxLinearGenericBVHBuilder builder;
        builder.setMaxPrimitivesPerLeaf(1);
        if (cancel.shouldCancel()) {
            return false;
        }
        kxBVHPrimitiveContainerCache<tFeaturesContainer> container(tFeaturesContainer{this});
        builder.build(container, mBVH, &cancel, 10);
    } else {
        // Without features the builder does not run. Cutting the list to a single leaf root drops
        // any tree left by an earlier computation.
        std::vector<kxGenericBVH::Node>& nodes = mBVH.editNodes();
        if (nodes.empty()) {
            nodes.push_back(kxGenericBVH::Node{kxBBox(), 0, 0});
        } else {
            nodes.resize(1);
        }
        nodes[0].A = kxGenericBVH::LeafFlags;
        nodes[0].B = 0;
    }
    // The flag is read again because cancellation may arrive during the build. After false the
    // hierarchy must not be relied on.
    return !cancel.shouldCancel();
}

kxPointer<kxLine> kxEdgeFeaturesData::createFeaturesRepresentation(
    const kxGenericTransformation<float>& transformation) const {
    if (!mIndexBuffer) {
        return nullptr;
    }
    kxGenericTransformation<float> representative;
    kxTransformationEquivalent(transformation).getTransform(representative);
    kxGenericTransformation<float> inverse;
    representative.Inverse(inverse);
    // The vertices are stored as the class representative places them, so mTransformation has to
    // be its inverse. If the representative doubles sizes, a point at 3 is stored at 6 and
    // mTransformation takes it back to 3. Another class would need other stored vertices.
    if (!inverse.Equals(mTransformation)) {
        return nullptr;
    }
    kxPointer<kxLine> line(new kxLine(mVertexBuffer.get(), mIndexBuffer.get(), false));
    line->UpdateMS(false, false, -2);
    line->setDirtyDown(false);
    kxGenericTransformation<float> local;
    // Applied right to left: stored coordinates go to the geometry's own frame first, then to the
    // requested placement.
    local.Product(transformation, mTransformation);
    line->setLocalTransformation(local);
    return line;
}

}  // namespace kx
