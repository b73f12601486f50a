#pragma once
// The contouring library's container of independent segments: a non-strip line geometry (segment k
// = indices 2k, 2k + 1 of its index buffer) with per-segment marks, hidden intervals and clip
// records.
//
// Files: LineSegmentSet.cpp (class, builders, Clone), LineSegmentSetPolylines.cpp (polylines with
// line and arc features, over the steps of PolylineBuilding.h), LineSegmentSetFilteredVertexBuffer.cpp
// (compacted vertex buffers),
// LineSegmentSetOperations.cpp (fusing, removing common segments, baking visible pieces).
//
// Sets are reference counted and start without references: whoever keeps one takes a reference
// through kx::kxPointer (or deletes it). Buffers are shared with the builders' inputs, never copied.
// The three own members are public, in memory only (not streamed), each empty or indexed by
// segment. No locks: one set is used by one thread at a time.

#include <cstdint>
#include <vector>

#include "base/kxCancelInterface.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxLine.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "wm4/kxGenericTransformation.h"

namespace ctr {

// The part of a segment inside the view volume: parameters along the segment (0 at its first
// vertex, 1 at its second) and the perspective divisors there. Identity: (0, 1, 1, 1).
struct SegmentClipRecord {
    float tStart;
    float tEnd;
    float wStart;
    float wEnd;
};

// One hidden part of a segment, from startNumerator/startDenominator to
// endNumerator/endDenominator (denominators > 0; fractions not reduced).
struct RationalInterval {
    int64_t startNumerator;
    int64_t startDenominator;
    int64_t endNumerator;
    int64_t endDenominator;
};

class LineSegmentSet : public kx::kxLine {
public:
    // One feature: a contiguous range of a line index buffer, linked to its neighbours in the same
    // polyline while the builder runs (the output carries no links).
    struct ArcFeature {
        static constexpr uint32_t kArc = 1u;
        static constexpr uint32_t kLine = 2u;

        uint32_t indexBegin;   // first index (even)
        uint32_t indexEnd;     // one past the last index; 0 on a removed polyline head
        ArcFeature* previous;  // preceding feature of the polyline, null at its head
        ArcFeature* next;      // following feature, null at its end
        uint32_t kindBits;     // bit 0 arc, bit 1 line; bits 2-31 polyline number while building

        // Called on a polyline head: reverses every feature's indices (and marks and flags, when
        // given, at segment positions indexBegin/2 ...) and exchanges the ranges of the features
        // from both ends inward, so that walking from the head yields the segments reversed.
        void reverseIndexBuffer(uint32_t* indices, std::vector<bool>* marks,
                                std::vector<unsigned char>* flags);
    };

    LineSegmentSet();
    ~LineSegmentSet() override;

    // Copies the line state into target (a LineSegmentSet, or a new one when null), then the
    // hidden intervals and clip records; marks are cleared, not copied. False for a target of
    // another class or a failing base copy.
    bool Clone(kx::kxRttiInterface*& target) const override;

    // Crease edges of a triangle mesh as a new set sharing the
    // vertex buffer; segmentMarks filled when withMarks. Null for a missing buffer, a failed or
    // cancelled computation, or a mesh without crease edge.
    static LineSegmentSet* GetCreaseEdgesFromMesh(const kx::kxVertexBuffer* vertexBuffer,
                                                  const kx::kxIndexBuffer* triangles,
                                                  const kx::kxCancelInterfaceReadOnly& cancel, float angle,
                                                  bool withMarks);
    // The same for a mesh (not null), placed like it: its local and world transformations.
    static LineSegmentSet* GetCreaseEdgesFromTriMesh(const kx::kxTriMesh* mesh,
                                                     const kx::kxCancelInterfaceReadOnly& cancel, float angle,
                                                     bool withMarks);
    // A set over the two given buffers (shared) placed by transformation (local and world). Null for
    // a missing buffer or a line index out of range.
    static LineSegmentSet* GetOutlineEdgesFromMesh(const kx::kxVertexBuffer* vertexBuffer,
                                                   kx::kxPointer<kx::kxIndexBuffer> lines,
                                                   const kx::kxGenericTransformation<float>& transformation);
    // Over the mesh's (not null) vertices, placed by its world transformation.
    static LineSegmentSet* GetOutlineEdgesFromTriMesh(const kx::kxTriMesh* mesh,
                                                      kx::kxPointer<kx::kxIndexBuffer> lines);

    // Chains the segments of lines into polylines and cuts them into straight lines, arcs and
    // plain pieces. mask (may be null; empty means none): one mark per input segment, marked
    // segments are line candidates. flags (may be null): one byte per input segment, replaced by one
    // byte per output segment (input flag & 3). On success outLines is a new buffer of every output
    // polyline's segments, outFeatures one entry per feature in output order and, with a mask, one
    // mark per output segment is appended to outMarks. False, with outLines, outMarks and flags
    // untouched, when no segment survives, when an index is out of range (or the buffers exceed
    // 2^30 vertices or 2^29 segments), or when mask or flags are shorter than the segment count.
    static bool BuildPolylinesImpl(const kx::kxVertexBuffer& vertexBuffer, const kx::kxIndexBuffer& lines,
                                   const std::vector<bool>* mask, std::vector<unsigned char>* flags,
                                   kx::kxPointer<kx::kxIndexBuffer>& outLines,
                                   std::vector<ArcFeature>& outFeatures, std::vector<bool>& outMarks);
    // BuildPolylinesImpl on a whole set (its segmentMarks as mask); a new set, vertex buffer
    // compacted when filterVertices, else shared. Null when the builder fails.
    static LineSegmentSet* BuildPolylines(const LineSegmentSet& source, std::vector<ArcFeature>& outFeatures,
                                          bool filterVertices);

    // A new position-only vertex buffer holding each distinct position that lines uses once, in
    // ascending (x, y, z) order; map receives, per source vertex, its new index (0 when unused).
    // An index out of range leaves outVertices null and map empty.
    static void CreateFilteredVertexBuffer(const kx::kxVertexBuffer& vertexBuffer,
                                           const kx::kxIndexBuffer& lines,
                                           kx::kxPointer<kx::kxVertexBuffer>& outVertices,
                                           std::vector<uint32_t>& map);
    // The same, then every index of lines is renumbered in place.
    static void CreateFilteredVertexBufferPatched(const kx::kxVertexBuffer& vertexBuffer,
                                                  kx::kxIndexBuffer& lines,
                                                  kx::kxPointer<kx::kxVertexBuffer>& outVertices);

    // A new set (no reference taken) of the segments of every set that has both buffers, with
    // vertices in world coordinates (each set's world transformation applied) and the sets'
    // hidden intervals and clip records carried per segment (empty lists and identity records
    // where a set has none). Sets with an index at or beyond their vertex count, or without
    // positions, are skipped like null entries. Null when nothing is left.
    static LineSegmentSet* FuseLineSegmentSets(const std::vector<LineSegmentSet*>& sets);
    // Removes from target, in place, every segment that other also holds: the same two end-point
    // positions (each set's own, untransformed), in either direction, compared exactly. Kept
    // segments keep their order, hidden intervals and clip records; target is left without an
    // index buffer when nothing is kept. A segment with a NaN coordinate is never common.
    static void RemoveCommonSegments(LineSegmentSet* target, const LineSegmentSet* other);
    // A new plain set (no reference taken) of the visible pieces of source's segments: each
    // segment's clip record and hidden intervals applied, perspective-correct. Shares source's
    // buffers when source has no hidden intervals. Null for a missing set or buffer, or when
    // nothing is visible.
    static LineSegmentSet* BakeVisibleSegments(const LineSegmentSet* source);

    std::vector<bool> segmentMarks;                                // perpendicular mark per segment
    std::vector<std::vector<RationalInterval>> occludedIntervals;  // hidden parts per segment
    std::vector<SegmentClipRecord> clipRecords;                    // visible part per segment
};

}  // namespace ctr
