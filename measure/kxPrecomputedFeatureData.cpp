/*
 * Turns the feature lines of a mesh into one line index buffer sorted by class: lines, arcs, then
 * the rest. The polyline builder delivers chains and records that name index ranges in them; a
 * counting pass and a copying pass, which can both run on a pool, then move each record to its
 * place. Results are built in locals and reach the members only after the last early return, so a
 * failed or cancelled run leaves the earlier content. The overload for a segment set only unpacks
 * it and forwards.
 */
#include "kxPrecomputedFeatureData.h"

#include <algorithm>
#include <cstring>

#include "kxSystem/kxConcurrentPool.h"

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
    // A builder failure, a missing chain buffer and one without data are all reported the same
    // way.
    if (!ctr::LineSegmentSet::BuildPolylinesImpl(vertexBuffer, lines, creaseMarks, segmentKinds, chains,
                                                 records, unusedMarks) ||
        !chains || chains->GetData() == nullptr) {
        if (errorText != nullptr) *errorText = "No feature lines";
        return false;
    }
    // Two indices make a segment; an odd last index is ignored, so 9 indices give 4 segments.
    const uint32_t segmentCount = uint32_t(chains->GetIndexQuantity() / 2);
    if (segmentCount == 0) {
        if (errorText != nullptr) *errorText = "No resulting feature segments";
        return false;
    }
    // Asked after the chains are built and before the sort. errorText stays untouched, which lets
    // a caller tell cancellation from failure.
    if (cancel.shouldCancel()) {
        return false;
    }

    // Stored order: the line records, then the arcs, then the others, each class in record order.
    // The records are taken in ranges, on the pool for many: the first pass counts what each range
    // brings to each class, the second copies every record to its place.
    using Feature = ctr::LineSegmentSet::ArcFeature;
    // The line bit is tested first: a record with both bits counts as a line.
    const auto classOf = [](const Feature& record) {
        return (record.kindBits & Feature::kLine) != 0 ? 0 : (record.kindBits & Feature::kArc) != 0 ? 1 : 2;
    };
    const uint32_t indexCount = 2 * segmentCount;
    const size_t kindCount = segmentKinds != nullptr ? segmentKinds->size() : 0;
    // Guarantees begin <= end <= indexCount for the copies below. With indexCount 10, a record
    // 8..14 becomes 8..10, and 12..6 becomes the empty 10..10.
    const auto clamped = [indexCount](const Feature& record, uint32_t& begin, uint32_t& end) {
        begin = std::min(record.indexBegin, indexCount);
        end = std::min(std::max(record.indexEnd, begin), indexCount);
    };
    // Kinds of a record: those of its segments that segmentKinds holds.
    const auto kindsOf = [kindCount](uint32_t begin, uint32_t end) {
        // segmentKinds may be shorter than the segment list. With 5 kinds, a record of indices
        // 6..14 covers segments 3 to 6 but has only the 2 kinds of segments 3 and 4.
        const size_t last = std::min<size_t>(end / 2, kindCount);
        return last > begin / 2 ? last - begin / 2 : 0;
    };
    // What a range brings to a class, then where it starts there.
    struct Share {
        uint64_t indices = 0, kinds = 0, records = 0, segments = 0;
    };
    // 32768 records; below that no pool is used.
    constexpr size_t kSpreadRecordsFrom = 1u << 15;
    ConcurrentPool* const pool = records.size() >= kSpreadRecordsFrom ? concurrent::SpreadingPool() : nullptr;
    const size_t ranges = concurrent::SpreadRanges(pool);
    std::vector<Share> shares(3 * ranges);  // class c of range r at c * ranges + r
    // Each range adds only to its own three shares, so the ranges need no lock.
    concurrent::MapRanges(pool, ranges, records.size(), [&](size_t r, size_t first, size_t last) {
        for (size_t k = first; k < last; ++k) {
            uint32_t begin = 0, end = 0;
            clamped(records[k], begin, end);
            Share& share = shares[size_t(classOf(records[k])) * ranges + r];
            share.indices += end - begin;
            share.kinds += kindsOf(begin, end);
            share.records += 1;
            share.segments += (end - begin) / 2;
        }
    });
    Share total;
    // Replaces each count by the sum of those before it. As the shares lie class by class, this
    // gives the stored order. With two ranges and index counts 4, 2 (lines), 6, 0 (arcs), 0, 8
    // (others), the starts become 0, 4, 6, 12, 12, 12 and the total 20.
    for (Share& share : shares) {
        const Share own = share;
        share = total;
        total.indices += own.indices;
        total.kinds += own.kinds;
        total.records += own.records;
        total.segments += own.segments;
    }
    // After the sums, the first arc share starts at the number of lines, and the first share of
    // the others at lines plus arcs.
    const uint32_t lineCount = uint32_t(shares[ranges].records);
    const uint32_t arcCount = uint32_t(shares[2 * ranges].records) - lineCount;
    const uint32_t written = uint32_t(total.indices);
    // One offset per line and arc, then the end of the arcs.
    std::vector<uint32_t> offsets(lineCount + arcCount != 0 ? lineCount + arcCount + 1 : 0);
    if (!offsets.empty()) offsets.back() = uint32_t(shares[2 * ranges].segments);

    // Every index is written: the records' copies, then zeros after the last.
    kxPointer<kxIndexBuffer> ordered(kxIndexBuffer::createUnset(int(indexCount), pool));
    std::vector<uint8_t> kinds(total.kinds);
    const uint32_t* source = chains->GetData();
    uint32_t* target = ordered->GetData();
    // Must split the records exactly as the counting pass did, with the same pool, range count and
    // size: the starts in shares fit only that split.
    concurrent::MapRanges(pool, ranges, records.size(), [&](size_t r, size_t first, size_t last) {
        // Private cursors, one per class, advanced as the range copies its records; the ranges
        // write to separate places.
        Share at[3] = {shares[r], shares[ranges + r], shares[2 * ranges + r]};
        for (size_t k = first; k < last; ++k) {
            uint32_t begin = 0, end = 0;
            clamped(records[k], begin, end);
            Share& next = at[classOf(records[k])];
            // next.records is the feature's number over all ranges, arcs counting on from the
            // lines. The others get no offset, as their numbers begin at the final entry set
            // above.
            if (&next != &at[2]) offsets[next.records] = uint32_t(next.segments);
            std::memcpy(target + next.indices, source + begin, size_t(end - begin) * sizeof(uint32_t));
            const size_t n = kindsOf(begin, end);
            // Without segmentKinds, kindCount is 0 and so is n, so the null pointer is never
            // followed.
            if (n != 0) std::memcpy(kinds.data() + next.kinds, segmentKinds->data() + begin / 2, n);
            next.indices += end - begin;
            next.kinds += n;
            next.records += 1;
            next.segments += (end - begin) / 2;
        }
    });
    // The buffer was created unset, so places no record filled would hold arbitrary indices. Zeros
    // turn them into segments from vertex 0 to itself.
    if (written < indexCount) {
        std::memset(target + written, 0, size_t(indexCount - written) * sizeof(uint32_t));
    }

    if (compactVertices) {
        kxPointer<kxVertexBuffer> compacted;
        ctr::LineSegmentSet::CreateFilteredVertexBufferPatched(vertexBuffer, *ordered, compacted);
        mVertexBuffer = compacted;
    } else {
        // Indices now refer to the caller's vertices, so a compacted buffer from an earlier run
        // must not stay.
        mVertexBuffer = nullptr;
    }
    mIndexBuffer = ordered;
    mLineCount = lineCount;
    mArcCount = arcCount;
    mSegmentOffsets.swap(offsets);
    // The caller's kinds are replaced only on success, and then follow the new segment order.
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
