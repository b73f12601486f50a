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

    // Record after the kxObject record: line and arc counts (u32), two presence bytes with the two
    // buffers as stream objects, the edge data (u32 count + bytes).
    bool Load(kxBaseStream& stream) override;
    bool Save(kxBaseStream& stream) const override;

    static kxRttiInterface* Factory(kxBaseStream& stream);

private:
    uint32_t offsetEntry(uint64_t position) const;

    kxPointer<kxIndexBuffer> mSegments;         // segment vertex pairs, may be null
    kxPointer<kxIndexBuffer> mPrimitiveOffsets;  // first segment per primitive, may be null
    uint32_t mLineCount = 0;                    // straight-line primitives
    uint32_t mArcCount = 0;                     // arc primitives
    std::vector<uint8_t> mEdgeData;             // opaque per-edge bytes
};

}  // namespace kx
