#include "kxPrecomputedFeatureData.h"

#include <algorithm>
#include <cstring>

namespace kx {

kxPrecomputedFeatureData::kxPrecomputedFeatureData() = default;

kxPrecomputedFeatureData::~kxPrecomputedFeatureData() {
    std::vector<uint32_t>().swap(mSegmentOffsets);
    mIndexBuffer = nullptr;
    mVertexBuffer = nullptr;
}

void kxPrecomputedFeatureData::clear() {
    mVertexBuffer = nullptr;
    mIndexBuffer = nullptr;
    mLineCount = 0;
    mArcCount = 0;
    mSegmentOffsets.clear();
}

bool kxPrecomputedFeatureData::computeFromTriMesh(const kxVertexBuffer& vertexBuffer,
                                                  const kxIndexBuffer& lines,
                                                  const std::vector<bool>* creaseMarks,
                                                  std::vector<uint8_t>* segmentKinds, bool compactVertices,
                                                  const kxCancelInterfaceReadOnly& cancel,
                                                  std::string* errorText) {
    kxPointer<kxIndexBuffer> chains;
    std::vector<ctr::LineSegmentSet::ArcFeature> records;
    std::vector<bool> unusedMarks;
    if (!ctr::LineSegmentSet::BuildPolylinesImpl(vertexBuffer, lines, creaseMarks, segmentKinds, chains,
                                                 records, unusedMarks) ||
        !chains || chains->GetData() == nullptr) {
        if (errorText != nullptr) *errorText = "No feature lines";
        return false;
    }
    const uint32_t segmentCount = uint32_t(chains->GetIndexQuantity() / 2);
    if (segmentCount == 0) {
        if (errorText != nullptr) *errorText = "No resulting feature segments";
        return false;
    }
    if (cancel.shouldCancel()) {
        return false;
    }

    kxPointer<kxIndexBuffer> ordered(new kxIndexBuffer(int(2 * segmentCount), kxIndexBuffer::IBT_32BIT));
    std::vector<uint8_t> kinds;
    if (segmentKinds != nullptr) kinds.reserve(segmentKinds->size());
    std::vector<uint32_t> offsets;
    offsets.reserve(records.size() + 1);
    const uint32_t* source = chains->GetData();
    uint32_t* target = ordered->GetData();
    uint32_t written = 0;  // indices copied so far
    uint32_t counter = 0;  // segments of the features so far

    const auto copyRecord = [&](const ctr::LineSegmentSet::ArcFeature& record, bool feature) {
        const uint32_t begin = std::min(record.indexBegin, 2 * segmentCount);
        const uint32_t end = std::min(std::max(record.indexEnd, begin), 2 * segmentCount);
        const uint32_t count = end - begin;
        if (feature) offsets.push_back(counter);
        std::memcpy(target + written, source + begin, size_t(count) * sizeof(uint32_t));
        written += count;
        if (segmentKinds != nullptr) {
            for (uint32_t s = begin / 2; s < end / 2 && s < segmentKinds->size(); ++s) {
                kinds.push_back((*segmentKinds)[s]);
            }
        }
        if (feature) counter += count / 2;
    };
    for (const auto& record : records) {
        if (record.kindBits & ctr::LineSegmentSet::ArcFeature::kLine) copyRecord(record, true);
    }
    const uint32_t lineCount = uint32_t(offsets.size());
    for (const auto& record : records) {
        if ((record.kindBits & ctr::LineSegmentSet::ArcFeature::kLine) == 0 &&
            (record.kindBits & ctr::LineSegmentSet::ArcFeature::kArc)) {
            copyRecord(record, true);
        }
    }
    const uint32_t arcCount = uint32_t(offsets.size()) - lineCount;
    if (!offsets.empty()) offsets.push_back(counter);
    for (const auto& record : records) {
        if ((record.kindBits &
             (ctr::LineSegmentSet::ArcFeature::kLine | ctr::LineSegmentSet::ArcFeature::kArc)) == 0) {
            copyRecord(record, false);
        }
    }

    if (compactVertices) {
        kxPointer<kxVertexBuffer> compacted;
        ctr::LineSegmentSet::CreateFilteredVertexBufferPatched(vertexBuffer, *ordered, compacted);
        mVertexBuffer = compacted;
    } else {
        mVertexBuffer = nullptr;
    }
    mIndexBuffer = ordered;
    mLineCount = lineCount;
    mArcCount = arcCount;
    mSegmentOffsets.swap(offsets);
    if (segmentKinds != nullptr) segmentKinds->swap(kinds);
    return true;
}

bool kxPrecomputedFeatureData::computeFromTriMesh(const ctr::LineSegmentSet& lineSet,
                                                  std::vector<uint8_t>* segmentKinds, bool compactVertices,
                                                  const kxCancelInterfaceReadOnly& cancel,
                                                  std::string* errorText) {
    const kxVertexBuffer* vertices = lineSet.getVBuffer();
    const kxIndexBuffer* lines = lineSet.getIBuffer();
    if (vertices == nullptr || lines == nullptr) {
        if (errorText != nullptr) *errorText = "No feature lines";
        return false;
    }
    return computeFromTriMesh(*vertices, *lines,
                              lineSet.segmentMarks.empty() ? nullptr : &lineSet.segmentMarks, segmentKinds,
                              compactVertices, cancel, errorText);
}

}  // namespace kx
