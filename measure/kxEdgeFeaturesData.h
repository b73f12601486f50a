#pragma once
// The measurable edge features of one geometry in one shape class of placements: the compacted
// feature vertices, the feature line list (lines, arcs, other segments; see
// kxPrecomputedFeatureData), a hierarchy over the features (one per leaf) and the transformation
// from the stored coordinates to the geometry's own frame.
//
// Counted by reference without atomic operations: the measure cache keeps every reference change
// on its driving thread. Computed by one thread, read-only once published.
//
// Files: kxEdgeFeaturesData.cpp (computation, hierarchy, representation), kxEdgeFeaturesPicking.cpp
// (picking, feature extraction).

#include <cstdint>
#include <vector>

#include "base/kxCancelInterface.h"
#include "kxCommonAddOns/kxGenericBVH.h"
#include "kxPrecomputedFeatureData.h"
#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxLine.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSingleFeature.h"
#include "wm4/kxGenericTransformation.h"

namespace kx {

class kxEdgeFeaturesData {
public:
    // Feature references: bits 0-29 the feature number, bit 30 its last end point, bit 31 its first.
    static constexpr uint32_t kNoFeature = 0xFFFFFFFFu;
    static constexpr uint32_t kFirstEndPoint = 0x80000000u;
    static constexpr uint32_t kLastEndPoint = 0x40000000u;
    static constexpr uint32_t kFeatureMask = 0x3FFFFFFFu;

    kxEdgeFeaturesData();
    ~kxEdgeFeaturesData();

    void IncrementReferences() { ++mReferences; }
    void DecrementReferences() {
        if (--mReferences == 0) delete this;
    }

    // Bytes held, as the measure cache counts them.
    uint64_t getCPUSize() const;

    // Crease edges at angle degrees, their features (compacted) and the hierarchy. The
    // transformation is not used. False when the mesh has no crease edge, no feature line, or on
    // cancellation.
    bool computeEdgeFeatures(const kxVertexBuffer* vertexBuffer, const kxIndexBuffer* indexBuffer,
                             const kxGenericTransformation<float>& transformation,
                             const kxCancelInterfaceReadOnly& cancel, float angle);
    // mesh must not be null.
    bool computeEdgeFeatures(const kxTriMesh* mesh, const kxCancelInterfaceReadOnly& cancel, float angle);
    // Takes over the buffers (shared) and the offsets (exchanged) of data, then builds the hierarchy.
    bool computeEdgeFeaturesFromPrecomputed(kxPrecomputedFeatureData& data,
                                            const kxCancelInterfaceReadOnly& cancel);
    bool computeFeaturesBVH(const kxCancelInterfaceReadOnly& cancel);

    // A line over the feature buffers placed by transformation, or null when there is no feature
    // buffer or transformation belongs to another shape class.
    kxPointer<kxLine> createFeaturesRepresentation(
        const kxGenericTransformation<float>& transformation) const;

    // The nearest feature or end point under the pick radius (pixels) around pickPoint, or
    // kNoFeature. *depth (may be null) is the largest depth accepted on entry and the result's depth
    // on return.
    uint32_t pickFeature(const kxCamera* camera, const Wm4::Vector2<float>& viewport,
                         const Wm4::Vector2<float>& pickPoint,
                         const kxGenericTransformation<float>& placement, float radius, float* depth) const;
    // A new point, line or arc feature (no reference taken) for a feature reference, or null.
    kxSingleFeature* getFeature(uint32_t reference) const;

    uint32_t getFeatureCount() const { return mLineCount + mArcCount; }

    kxGenericTransformation<float> mTransformation;  // stored coordinates to the geometry's frame
    std::vector<uint32_t> mSegmentOffsets;           // first segment per feature, then one final entry
    kxGenericBVH mBVH;                               // over the features
    kxPointer<kxVertexBuffer> mVertexBuffer;         // compacted feature vertices
    kxPointer<kxIndexBuffer> mIndexBuffer;           // feature line list
    uint32_t mReferences = 0;                        // intrusive, non-atomic
    uint32_t mLineCount = 0;
    uint32_t mArcCount = 0;
};

}  // namespace kx
