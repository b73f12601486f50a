#pragma once
// Feature metadata: the geometric features of a mesh's edges as segments (two vertex indices
// each) grouped into primitives, in this order: straight lines, arcs of circle, other segments.
//
//   segment index buffer     32-bit; line segments, then arc segments, then the other segments
//   primitive offset buffer  32-bit; first segment number of each line (line count entries), of
//                            each arc (arc count entries), then the first other segment: line
//                            count + arc count + 1 entries
//   edge data                bytes set with setFromEdgeData, carried along unchanged

#include <cstdint>
#include <vector>

#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxMetadataInterface.h"
#include "kxSceneGraph/kxPointer.h"

namespace kx {

class kxFeatureMetadata : public kxMetadataInterface {
public:
    static constexpr uint32_t MetadataTypeId = 2;
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxFeatureMetadata();
    ~kxFeatureMetadata() override;

    kxPointer<kxIndexBuffer> getSegmentIBuffer() const { return mSegments; }
    void setSegmentIBuffer(kxIndexBuffer* buffer) { mSegments = buffer; }
    kxPointer<kxIndexBuffer> getPrimitiveOffsetIBuffer() const { return mPrimitiveOffsets; }
    void setPrimitiveOffsetIBuffer(kxIndexBuffer* buffer) { mPrimitiveOffsets = buffer; }
    uint32_t getLineCount() const { return mLineCount; }
    void setLineCount(uint32_t count) { mLineCount = count; }
    uint32_t getArcCount() const { return mArcCount; }
    void setArcCount(uint32_t count) { mArcCount = count; }

    // Number of the first arc segment and of the first other segment, read from the offset
    // buffer; 0 when the buffer is missing or too short.
    uint32_t getSegmentOffsetArcsOfCircle() const { return offsetEntry(mLineCount); }
    uint32_t getSegmentOffsetStdSegments() const { return offsetEntry(uint64_t(mLineCount) + mArcCount); }

    void setFromEdgeData(const std::vector<uint8_t>& data) { mEdgeData = data; }
    const std::vector<uint8_t>& getEdgeData() const { return mEdgeData; }

    // The features of a mesh's edges: the segment buffer (shared), one edge-kind byte per segment
    // (moved in as the edge data), the two counts and the segment offsets (line count + arc count + 1
    // entries, or empty when there is no feature), copied into a new offset buffer.
    void setFromEdgeData(kxIndexBuffer* segments, std::vector<uint8_t>&& edgeKinds, uint32_t lineCount,
                         uint32_t arcCount, const std::vector<uint32_t>& segmentOffsets);

    // Primitive types of the iterator.
    enum PrimitiveType : uint32_t { PT_LINE = 0, PT_ARC = 1, PT_OTHER = 2 };

    // Walks the primitives of one type: lines and arcs are the features of the offset buffer
    // (numbered from 0 within their type); every other segment is one primitive of type PT_OTHER,
    // numbered by its position after the first other segment.
    class Iterator {
    public:
        bool atEnd() const { return mCurrent >= mEnd; }
        uint32_t primitiveNumber() const { return mCurrent - mBegin; }
        uint32_t firstSegment() const { return mFirstSegment; }
        // One past the last segment.
        uint32_t endSegment() const { return mEndSegment; }
        void nextPrimitive();

    private:
        friend class kxFeatureMetadata;
        void load();

        const kxFeatureMetadata* mOwner = nullptr;
        uint32_t mType = PT_LINE;    // PrimitiveType
        uint32_t mBegin = 0;         // first primitive slot of the type
        uint32_t mEnd = 0;           // one past its last slot
        uint32_t mCurrent = 0;       // current slot
        uint32_t mFirstSegment = 0;  // segments of the current primitive
        uint32_t mEndSegment = 0;
    };
    Iterator getIterator(uint32_t type) const;

    // Record after the kxObject record: line and arc counts (u32), two presence bytes with the two
    // buffers as stream objects, the edge data (u32 count + bytes).
    bool Load(kxBaseStream& stream) override;
    bool Save(kxBaseStream& stream) const override;

    static kxRttiInterface* Factory(kxBaseStream& stream);

private:
    uint32_t offsetEntry(uint64_t position) const;

    kxPointer<kxIndexBuffer> mSegments;          // segment vertex pairs, may be null
    kxPointer<kxIndexBuffer> mPrimitiveOffsets;  // first segment per primitive, may be null
    uint32_t mLineCount = 0;                     // straight-line primitives
    uint32_t mArcCount = 0;                      // arc primitives
    std::vector<uint8_t> mEdgeData;              // opaque per-edge bytes
};

}  // namespace kx
