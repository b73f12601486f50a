#include <algorithm>

#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxFeatureMetadata.h"
#include "kxSceneGraph/kxOutlineMetadata.h"
#include "kxSceneGraph/kxSceneContent.h"

namespace kx {

const kxRtti kxOutlineMetadata::TYPE("kx.kxOutlineMetadata", &kxMetadataInterface::TYPE);
const kxRtti kxFeatureMetadata::TYPE("kx.kxFeatureMetadata", &kxMetadataInterface::TYPE);

// ---- kxOutlineMetadata

kxOutlineMetadata::kxOutlineMetadata() : kxMetadataInterface(MetadataTypeId) {}

kxOutlineMetadata::~kxOutlineMetadata() = default;

bool kxOutlineMetadata::Save(kxBaseStream& stream) const {
    return kxObject::Save(stream) && impl::SaveOptionalObject(stream, mIBuffer.get());
}

bool kxOutlineMetadata::Load(kxBaseStream& stream) {
    return kxObject::Load(stream) && impl::LoadOptionalMember(stream, mIBuffer, "outline index buffer");
}

kxRttiInterface* kxOutlineMetadata::Factory(kxBaseStream& stream) {
    kxOutlineMetadata* metadata = new kxOutlineMetadata();
    if (!metadata->Load(stream)) {
        delete metadata;
        return nullptr;
    }
    return metadata;
}

// ---- kxOutlineMetadataBuilder

kxOutlineMetadataBuilder::kxOutlineMetadataBuilder() = default;

// Members are destroyed in reverse declaration order: mOrder, mKeys, mSegmentEnds, mSegmentStarts.
kxOutlineMetadataBuilder::~kxOutlineMetadataBuilder() = default;

void kxOutlineMetadataBuilder::addSegment(uint32_t a, uint32_t b) {
    if (a == b) {
        return;
    }
    mSegmentStarts.push_back(a);
    mSegmentEnds.push_back(b);
}

void kxOutlineMetadataBuilder::addPolyline(const uint32_t* indices, uint32_t count) {
    for (uint32_t i = 1; indices != nullptr && i < count; ++i) {
        addSegment(indices[i - 1], indices[i]);
    }
}

kxOutlineMetadata* kxOutlineMetadataBuilder::createMetadata() {
    const size_t n = mSegmentStarts.size();
    if (n == 0 || n > size_t(0x3fffffff)) {
        mSegmentStarts.clear();
        mSegmentEnds.clear();
        return nullptr;
    }
    mKeys.resize(n);
    mOrder.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t lo = std::min(mSegmentStarts[i], mSegmentEnds[i]);
        const uint32_t hi = std::max(mSegmentStarts[i], mSegmentEnds[i]);
        mKeys[i] = (uint64_t(lo) << 32) | hi;
        mOrder[i] = uint32_t(i);
    }
    std::stable_sort(mOrder.begin(), mOrder.end(),
                     [this](uint32_t x, uint32_t y) { return mKeys[x] < mKeys[y]; });
    // Keep the first occurrence of every key, then restore first-seen order.
    std::vector<uint32_t> kept;
    kept.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (i == 0 || mKeys[mOrder[i]] != mKeys[mOrder[i - 1]]) {
            kept.push_back(mOrder[i]);
        }
    }
    std::sort(kept.begin(), kept.end());
    kxIndexBuffer* buffer = new kxIndexBuffer(int(kept.size() * 2), kxIndexBuffer::IBT_32BIT);
    uint32_t* out = buffer->GetData();
    for (size_t i = 0; i < kept.size(); ++i) {
        out[2 * i] = mSegmentStarts[kept[i]];
        out[2 * i + 1] = mSegmentEnds[kept[i]];
    }
    kxOutlineMetadata* metadata = new kxOutlineMetadata();
    metadata->setIndexBuffer(buffer);
    mSegmentStarts.clear();
    mSegmentEnds.clear();
    mKeys.clear();
    mOrder.clear();
    return metadata;
}

// ---- kxFeatureMetadata

kxFeatureMetadata::kxFeatureMetadata() : kxMetadataInterface(MetadataTypeId) {}

kxFeatureMetadata::~kxFeatureMetadata() = default;

uint32_t kxFeatureMetadata::offsetEntry(uint64_t position) const {
    const kxIndexBuffer* offsets = mPrimitiveOffsets.get();
    if (offsets == nullptr || offsets->GetData() == nullptr ||
        position >= uint64_t(offsets->GetIndexQuantity())) {
        return 0;
    }
    return offsets->GetData()[position];
}

bool kxFeatureMetadata::Save(kxBaseStream& stream) const {
    const uint32_t dataSize = uint32_t(mEdgeData.size());
    return kxObject::Save(stream) && stream.writele(4, 1, &mLineCount) && stream.writele(4, 1, &mArcCount) &&
           impl::SaveOptionalObject(stream, mSegments.get()) &&
           impl::SaveOptionalObject(stream, mPrimitiveOffsets.get()) && stream.writele(4, 1, &dataSize) &&
           (dataSize == 0 || stream.writele(1, int(dataSize), mEdgeData.data()));
}

bool kxFeatureMetadata::Load(kxBaseStream& stream) {
    uint32_t dataSize = 0;
    if (!kxObject::Load(stream) || !stream.readle(4, 1, &mLineCount) || !stream.readle(4, 1, &mArcCount) ||
        !impl::LoadOptionalMember(stream, mSegments, "feature segment buffer") ||
        !impl::LoadOptionalMember(stream, mPrimitiveOffsets, "feature offset buffer") ||
        !stream.readle(4, 1, &dataSize) || dataSize > 0x7fffffffu || !stream.canRead(1, int64_t(dataSize))) {
        return false;
    }
    mEdgeData.resize(dataSize);
    return dataSize == 0 || stream.readle(1, int(dataSize), mEdgeData.data());
}

void kxFeatureMetadata::setFromEdgeData(kxIndexBuffer* segments, std::vector<uint8_t>&& edgeKinds,
                                        uint32_t lineCount, uint32_t arcCount,
                                        const std::vector<uint32_t>& segmentOffsets) {
    mSegments = segments;
    mEdgeData = std::move(edgeKinds);
    mLineCount = lineCount;
    mArcCount = arcCount;
    if (segmentOffsets.empty()) {
        mPrimitiveOffsets = nullptr;
        return;
    }
    kxIndexBuffer* offsets = new kxIndexBuffer(int(segmentOffsets.size()), kxIndexBuffer::IBT_32BIT);
    std::copy(segmentOffsets.begin(), segmentOffsets.end(), offsets->GetData());
    mPrimitiveOffsets = offsets;
}

kxFeatureMetadata::Iterator kxFeatureMetadata::getIterator(uint32_t type) const {
    Iterator it;
    it.mOwner = this;
    it.mType = type;
    const uint32_t segmentCount =
        mSegments && mSegments->GetData() != nullptr ? uint32_t(mSegments->GetIndexQuantity() / 2) : 0;
    const uint32_t features = mPrimitiveOffsets ? mLineCount + mArcCount : 0;
    const uint32_t others = features > 0 ? getSegmentOffsetStdSegments() : 0;
    if (type == PT_LINE && features > 0) {
        it.mBegin = 0;
        it.mEnd = mLineCount;
    } else if (type == PT_ARC && features > 0) {
        it.mBegin = mLineCount;
        it.mEnd = mLineCount + mArcCount;
    } else if (type == PT_OTHER) {
        it.mBegin = others < segmentCount ? others : segmentCount;
        it.mEnd = segmentCount;
    }
    it.mCurrent = it.mBegin;
    it.load();
    return it;
}

void kxFeatureMetadata::Iterator::load() {
    if (atEnd()) {
        return;
    }
    if (mType == PT_OTHER) {
        mFirstSegment = mCurrent;
        mEndSegment = mCurrent + 1;
        return;
    }
    mFirstSegment = mOwner->offsetEntry(mCurrent);
    mEndSegment = mOwner->offsetEntry(uint64_t(mCurrent) + 1);
    if (mEndSegment < mFirstSegment) {
        mEndSegment = mFirstSegment;
    }
}

void kxFeatureMetadata::Iterator::nextPrimitive() {
    if (!atEnd()) {
        ++mCurrent;
        load();
    }
}

kxRttiInterface* kxFeatureMetadata::Factory(kxBaseStream& stream) {
    kxFeatureMetadata* metadata = new kxFeatureMetadata();
    if (!metadata->Load(stream)) {
        delete metadata;
        return nullptr;
    }
    return metadata;
}

}  // namespace kx
