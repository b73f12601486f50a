#pragma once
// The measurable edge features of one triangle mesh: straight lines and arcs of circle, each a chain
// of consecutive segments of a reordered line index buffer, followed by the segments of no feature.
//
// After a successful computation:
//   mIndexBuffer     line list (32-bit): line features, then arc features, then the other segments;
//                    within a feature the chain order (first index of the first segment and second
//                    index of the last segment are its end points)
//   mSegmentOffsets  first segment of each feature (lines, then arcs) and one final entry (the first
//                    other segment); empty when there is no feature
//   mVertexBuffer    compacted vertices in the compacting mode, empty otherwise (the indices then
//                    refer to the caller's vertex buffer)
// One object is used by one thread at a time; objects share nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "LineSegmentSet.h"
#include "base/kxCancelInterface.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxVertexBuffer.h"

namespace kx {

class kxPrecomputedFeatureData {
public:
    kxPrecomputedFeatureData();
    ~kxPrecomputedFeatureData();

    // Releases both buffers, zeroes the counts and empties the offsets.
    void clear();

    // Features of the feature lines `lines` (a line list over vertexBuffer). creaseMarks (may be
    // null): one mark per input segment for the polyline builder. segmentKinds (may be null): one
    // edge-kind byte per input segment, reordered on success to follow mIndexBuffer. shouldCancel is
    // asked once. On failure the object keeps its content and errorText (may be null) receives
    // "No feature lines" or "No resulting feature segments" (nothing on cancellation).
    bool computeFromTriMesh(const kxVertexBuffer& vertexBuffer, const kxIndexBuffer& lines,
                            const std::vector<bool>* creaseMarks, std::vector<uint8_t>* segmentKinds,
                            bool compactVertices, const kxCancelInterfaceReadOnly& cancel,
                            std::string* errorText);
    // The same over a segment set (its crease marks when it has some).
    bool computeFromTriMesh(const ctr::LineSegmentSet& lineSet, std::vector<uint8_t>* segmentKinds,
                            bool compactVertices, const kxCancelInterfaceReadOnly& cancel,
                            std::string* errorText);

    kxPointer<kxVertexBuffer> mVertexBuffer;  // compacted vertices, or empty
    kxPointer<kxIndexBuffer> mIndexBuffer;    // feature line list
    uint32_t mLineCount = 0;                  // line features
    uint32_t mArcCount = 0;                   // arc features
    std::vector<uint32_t> mSegmentOffsets;    // lines + arcs + 1 entries, or empty
};

}  // namespace kx
