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

void kxOutlineMetadataBuilder::startBuilding(const kxVertexBuffer* /*vertices*/,
                                             const kxIndexBuffer* /*triangles*/) {
    mSegmentStarts.clear();
    mSegmentEnds.clear();
}

void kxOutlineMetadataBuilder::computeFaceContour(const int32_t* indices, uint32_t count, int32_t minIndex,
                                                  int32_t maxIndex) {
    if (indices == nullptr) {
        return;
    }
    // One key per directed edge of the valid triangles; the key orders by the undirected pair, the
    // low bits by the edge number so that equal pairs stay in first-seen order.
    mKeys.clear();
    mOrder.clear();
    const uint32_t triangles = count / 3;
    for (uint32_t t = 0; t < triangles; ++t) {
        const int32_t* corner = indices + 3 * size_t(t);
        if (corner[0] < minIndex || corner[0] > maxIndex || corner[1] < minIndex || corner[1] > maxIndex ||
            corner[2] < minIndex || corner[2] > maxIndex) {
            continue;
        }
        for (int e = 0; e < 3; ++e) {
            const uint32_t a = uint32_t(corner[e]), b = uint32_t(corner[(e + 1) % 3]);
            if (a == b) continue;
            mKeys.push_back((uint64_t(std::min(a, b)) << 32) | std::max(a, b));
            mOrder.push_back(3 * t + uint32_t(e));
        }
    }
    std::vector<uint32_t> byKey(mKeys.size());
    for (uint32_t i = 0; i < byKey.size(); ++i) byKey[i] = i;
    std::stable_sort(byKey.begin(), byKey.end(),
                     [this](uint32_t x, uint32_t y) { return mKeys[x] < mKeys[y]; });
    std::vector<uint32_t> single;
    for (size_t i = 0; i < byKey.size();) {
        size_t j = i + 1;
        while (j < byKey.size() && mKeys[byKey[j]] == mKeys[byKey[i]]) ++j;
        if (j == i + 1) single.push_back(byKey[i]);
        i = j;
    }
    std::sort(single.begin(), single.end());
    for (uint32_t edge : single) {
        const uint32_t slot = mOrder[edge];
        const int32_t* corner = indices + 3 * size_t(slot / 3);
        addSegment(uint32_t(corner[slot % 3]), uint32_t(corner[(slot % 3 + 1) % 3]));
    }
    mKeys.clear();
    mOrder.clear();
}

kxOutlineMetadata* kxOutlineMetadataBuilder::finishBuilding() { return createMetadata(); }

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
