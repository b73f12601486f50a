#pragma once
// Outline metadata: the outline edges of a mesh as a line index buffer (segment k = indices 2k,
// 2k + 1, into the mesh's vertex buffer). kxOutlineMetadataBuilder collects segments and makes
// one outline without duplicates.
//
// Face contour: the edges of a triangle list that exactly one triangle uses (by vertex index, in
// either direction): the border of each face a tessellator wrote with its own vertices.

#include <cstdint>
#include <vector>

#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxMetadataInterface.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxVertexBuffer.h"

namespace kx {

class ConcurrentPool;

class kxOutlineMetadata : public kxMetadataInterface {
public:
    static constexpr uint32_t MetadataTypeId = 1;
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxOutlineMetadata();
    ~kxOutlineMetadata() override;

    // Possibly null.
    kxPointer<kxIndexBuffer> getIBuffer() const { return mIBuffer; }
    void setIndexBuffer(kxIndexBuffer* buffer) { mIBuffer = buffer; }

    // Record after the kxObject record: presence byte, then the index buffer as a stream object.
    bool Load(kxBaseStream& stream) override;
    bool Save(kxBaseStream& stream) const override;

    static kxRttiInterface* Factory(kxBaseStream& stream);

private:
    kxPointer<kxIndexBuffer> mIBuffer;  // outline segments, may be null
};

class kxOutlineMetadataBuilder {
public:
    kxOutlineMetadataBuilder();
    // Releases the four work arrays, the last-declared first.
    ~kxOutlineMetadataBuilder();

    // Segments from a to b; a == b is ignored. (a, b) and (b, a) are the same segment.
    void addSegment(uint32_t a, uint32_t b);
    void addPolyline(const uint32_t* indices, uint32_t count);
    uint32_t getSegmentCount() const {
        return uint32_t(mSegmentStarts.size() + (mSoup ? size_t(mSoup->GetIndexQuantity()) / 2 : 0));
    }

    // Face contour of a mesh: startBuilding empties the builder (the buffers are borrowed until
    // finishBuilding), computeFaceContour adds the contour edges of count / 3 triangles of indices;
    // a triangle with an index outside [minIndex, maxIndex] is ignored whole. finishBuilding is
    // createMetadata (null without an edge).
    void startBuilding(const kxVertexBuffer* vertices, const kxIndexBuffer* triangles);
    // The pool a large triangle soup's contour (and its outline's copy) is made on; null, the default:
    // the calling thread. The segments are the same.
    void setPool(ConcurrentPool* pool) { mPool = pool; }
    void computeFaceContour(const int32_t* indices, uint32_t count, int32_t minIndex, int32_t maxIndex);
    kxOutlineMetadata* finishBuilding();

    // A new outline of every distinct segment in first-seen order, or null when none was added.
    // The builder is emptied.
    kxOutlineMetadata* createMetadata();

private:
    // Adds every edge of the valid triangles, in slot order, when no vertex of [minIndex, maxIndex]
    // is a corner of two slots (a triangle soup, whose edges are all alone); false, adding nothing,
    // otherwise.
    bool addEveryEdgeOfSoup(const int32_t* indices, uint32_t triangles, int32_t minIndex, int32_t maxIndex);
    // A new outline of segments; the builder is emptied.
    kxOutlineMetadata* takeMetadata(kxIndexBuffer* segments);
    // Moves mSoup's segments into the lists, where the next addition goes.
    void spillSoup();
    // mPool for a pass over this many items when it spreads (see concurrent::SpreadingPool), else
    // null.
    ConcurrentPool* spreadingFor(size_t items) const;

    std::vector<uint32_t> mSegmentStarts;  // first vertex of each added segment
    std::vector<uint32_t> mSegmentEnds;    // second vertex of each added segment
    std::vector<uint64_t> mKeys;           // canonical pair of each segment, for de-duplication
    std::vector<uint32_t> mOrder;          // segment numbers sorted by key
    bool mDistinct = true;                 // no two added segments have the same pair
    ConcurrentPool* mPool = nullptr;       // see setPool
    // The contour of a soup added to an empty builder, written as the outline's segments (the lists
    // are then empty): what createMetadata would copy from the lists.
    kxPointer<kxIndexBuffer> mSoup;
};

}  // namespace kx
