/*
 * Collects line segments, given as pairs of vertex indices, into an outline index buffer, and
 * stores feature segments with offsets that let an iterator walk them by kind. Segments reach the
 * outline builder singly, as polylines, or as the edges that one triangle alone uses;
 * createMetadata then drops repeated undirected pairs, passes the rest to a new metadata object
 * and empties the builder. Between calls, pending segments sit either in mSoup or in the two
 * parallel vectors, not both, and a true mDistinct means no pair repeats. mKeys and mOrder are
 * scratch space that each use refills.
 */
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxFeatureMetadata.h"
#include "kxSceneGraph/kxOutlineMetadata.h"
#include "kxSceneGraph/kxSceneContent.h"
#include "kxSystem/kxConcurrentPool.h"

namespace kx {

const kxRtti kxOutlineMetadata::TYPE("kx.kxOutlineMetadata", &kxMetadataInterface::TYPE);
const kxRtti kxFeatureMetadata::TYPE("kx.kxFeatureMetadata", &kxMetadataInterface::TYPE);

// ---- kxOutlineMetadata

kxOutlineMetadata::kxOutlineMetadata() : kxMetadataInterface(MetadataTypeId) {}

kxOutlineMetadata::~kxOutlineMetadata() = default;

// Stops at the first part that fails. Load reads the base part and then the buffer, so the order
// here has to match it.
bool kxOutlineMetadata::Save(kxBaseStream& stream) const {
    return kxObject::Save(stream) && impl::SaveOptionalObject(stream, mIBuffer.get());
}

bool kxOutlineMetadata::Load(kxBaseStream& stream) {
    return kxObject::Load(stream) && impl::LoadOptionalMember(stream, mIBuffer, "outline index buffer");
}

// Returns a new object that the caller takes over, or null when loading fails; a partly loaded
// object is deleted and does not get out.
kxRttiInterface* kxOutlineMetadata::Factory(kxBaseStream& stream) {
    kxOutlineMetadata* metadata = new kxOutlineMetadata();
    if (!metadata->Load(stream)) {
        delete metadata;
        return nullptr;
    }
    return metadata;
}

// ---- kxOutlineMetadataBuilder

namespace {

// A stable counting sort of pairs by their low end: forEach(add) calls add(lo, hi, number) for every
// pair, numbers ascending, lo in [low, low + range). Group g (lo = low + g) then holds the entries
// (hi << 32) | number in [g == 0 ? 0 : ends[g - 1], ends[g]), in add order.
template <class ForEach>
void groupByLow(uint32_t low, size_t range, std::vector<uint32_t>& ends, std::vector<uint64_t>& entries,
                const ForEach& forEach) {
    // Counts go one slot too high so that the prefix sum turns ends[g] into the start of group g.
    // With low 5, range 3 and low ends 5, 7, 5, the counts are 0, 2, 0, 1 and the sums 0, 2, 2, 3.
    ends.assign(range + 1, 0);
    forEach([&ends, low](uint32_t lo, uint32_t, uint32_t) { ++ends[lo - low + 1]; });
    for (size_t g = 1; g <= range; ++g) ends[g] += ends[g - 1];
    entries.resize(ends[range]);
    // This second pass must see the same pairs as the first, or entries would land outside their
    // groups. Each write advances ends[g] from the group's start to its end, so the sums 0, 2, 2,
    // 3 become 2, 2, 3, 3, and dropping the extra last slot leaves 2, 2, 3.
    forEach([&ends, &entries, low](uint32_t lo, uint32_t hi, uint32_t number) {
        entries[ends[lo - low]++] = (uint64_t(hi) << 32) | number;
    });
    ends.pop_back();
}

// visit(number, run) once per distinct pair of the groups (a run of entries with the same hi in one
// group), with the lowest number of the run and the run's length.
template <class Visit>
void forEachGroupRun(const std::vector<uint32_t>& ends, std::vector<uint64_t>& entries, const Visit& visit) {
    size_t begin = 0;
    for (const uint32_t end : ends) {
        uint64_t* group = entries.data() + begin;
        const size_t size = size_t(end) - begin;
        // Moved on before the size test, because the small-group branch leaves through continue
        // and the next group still needs its start.
        begin = end;
        // Small groups are compared pairwise without sorting. Here runs are visited in order of
        // first appearance, while sorted groups are visited by ascending hi, so callers must not
        // rely on the visiting order and instead mark numbers and scan them afterwards.
        if (size <= 16) {
            // Numbers ascend within a group: the first entry of a hi is the run's lowest number.
            for (size_t j = 0; j < size; ++j) {
                const uint32_t hi = uint32_t(group[j] >> 32);
                bool repeat = false;
                for (size_t k = 0; k < j && !repeat; ++k) repeat = uint32_t(group[k] >> 32) == hi;
                if (repeat) continue;
                uint32_t run = 1;
                for (size_t k = j + 1; k < size; ++k) run += uint32_t(group[k] >> 32) == hi ? 1u : 0u;
                visit(uint32_t(group[j]), run);
            }
            continue;
        }
        // Sorting the whole 64-bit entry orders by hi first and number second, so the first entry
        // of a run still carries its lowest number. This reorders the caller's entries in place.
        std::sort(group, group + size);
        for (size_t j = 0; j < size;) {
            size_t k = j + 1;
            while (k < size && (group[k] >> 32) == (group[j] >> 32)) ++k;
            visit(uint32_t(group[j]), uint32_t(k - j));
            j = k;
        }
    }
}

}  // namespace

kxOutlineMetadataBuilder::kxOutlineMetadataBuilder() = default;

// Members are destroyed in reverse declaration order: mOrder, mKeys, mSegmentEnds, mSegmentStarts.
kxOutlineMetadataBuilder::~kxOutlineMetadataBuilder() = default;

// Stores the segment in its given direction and ignores one whose ends coincide. A pending soup is
// first unpacked into the vectors so that the new segment follows its edges.
void kxOutlineMetadataBuilder::addSegment(uint32_t a, uint32_t b) {
    if (a == b) {
        return;
    }
    if (mSoup) spillSoup();
    // Only a lone segment is known to be distinct without a search. From the second one on the
    // flag is false, and createMetadata has to look for repeats.
    mDistinct = mDistinct && mSegmentStarts.empty();
    mSegmentStarts.push_back(a);
    mSegmentEnds.push_back(b);
}

// Joins consecutive indices, so 4, 7, 7, 9 gives 4-7 and 7-9, the 7-7 step being ignored by
// addSegment. A null pointer or fewer than two indices adds nothing.
void kxOutlineMetadataBuilder::addPolyline(const uint32_t* indices, uint32_t count) {
    for (uint32_t i = 1; indices != nullptr && i < count; ++i) {
        addSegment(indices[i - 1], indices[i]);
    }
}

// Unpacks the interleaved pairs of mSoup into the two vectors. Overwriting the vectors loses
// nothing, since mSoup is only created while they are empty.
void kxOutlineMetadataBuilder::spillSoup() {
    const size_t n = size_t(mSoup->GetIndexQuantity()) / 2;
    const uint32_t* pairs = mSoup->GetData();
    mSegmentStarts.resize(n);
    mSegmentEnds.resize(n);
    for (size_t i = 0; i < n; ++i) {
        mSegmentStarts[i] = pairs[2 * i];
        mSegmentEnds[i] = pairs[2 * i + 1];
    }
    mSoup.reset();
}

kxOutlineMetadata* kxOutlineMetadataBuilder::createMetadata() {
    if (mSoup) {
        // takeMetadata resets mSoup, so this local pointer holds the buffer until the call is
        // done.
        const kxPointer<kxIndexBuffer> soup = mSoup;
        return takeMetadata(soup.get());
    }
    const size_t n = mSegmentStarts.size();
    // Two indices per segment must fit an int: 0x3fffffff segments need 0x7ffffffe indices, the
    // largest even count that does. Outside that limit, as with no segments at all, the builder is
    // emptied and the result is null.
    if (n == 0 || n > size_t(0x3fffffff)) {
        mSegmentStarts.clear();
        mSegmentEnds.clear();
        mDistinct = true;
        return nullptr;
    }
    if (mDistinct) {
        // Every segment stays, in order.
        ConcurrentPool* const pool = spreadingFor(n);
        kxIndexBuffer* buffer = kxIndexBuffer::createUnset(int(n * 2), pool);
        uint32_t* out = buffer->GetData();
        // Segment i owns slots 2i and 2i + 1, so the ranges write to separate places and need no
        // locking.
        concurrent::MapRanges(pool, concurrent::SpreadRanges(pool), n,
                              [&](size_t, size_t first, size_t last) {
                                  for (size_t i = first; i < last; ++i) {
                                      out[2 * i] = mSegmentStarts[i];
                                      out[2 * i + 1] = mSegmentEnds[i];
                                  }
                              });
        return takeMetadata(buffer);
    }
    // From here repeats are removed regardless of direction, and the first occurrence keeps its
    // own direction: 3-5, 5-3, 3-7 becomes 3-5, 3-7.
    uint32_t low = 0xffffffffu, high = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t lo = std::min(mSegmentStarts[i], mSegmentEnds[i]);
        low = std::min(low, lo);
        high = std::max(high, lo);
    }
    std::vector<uint32_t> kept;
    kept.reserve(n);
    // Grouping needs a counter for every value between the lowest and highest low end, so it is
    // used only while that span stays in proportion to n. For 1000 segments the span must be below
    // 6096; wider spans are sorted by key instead.
    if (uint64_t(high - low) < 2 * uint64_t(n) + 4096) {
        groupByLow(low, size_t(high - low) + 1, mOrder, mKeys, [this, n](const auto& add) {
            for (size_t i = 0; i < n; ++i) {
                const uint32_t a = mSegmentStarts[i], b = mSegmentEnds[i];
                add(std::min(a, b), std::max(a, b), uint32_t(i));
            }
        });
        // The number reported for a run is its lowest segment index, hence its first occurrence.
        // Flagging it and scanning the flags yields the kept segments in insertion order.
        std::vector<uint8_t> first(n, 0);
        forEachGroupRun(mOrder, mKeys, [&first](uint32_t i, uint32_t) { first[i] = 1; });
        for (size_t i = 0; i < n; ++i) {
            if (first[i] != 0) kept.push_back(uint32_t(i));
        }
    } else {
        mKeys.resize(n);
        mOrder.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const uint32_t lo = std::min(mSegmentStarts[i], mSegmentEnds[i]);
            const uint32_t hi = std::max(mSegmentStarts[i], mSegmentEnds[i]);
            mKeys[i] = (uint64_t(lo) << 32) | hi;
            mOrder[i] = uint32_t(i);
        }
        // mOrder starts as 0 to n - 1 and the sort is stable, so among equal keys the earliest
        // segment comes first and is the one kept below.
        std::stable_sort(mOrder.begin(), mOrder.end(),
                         [this](uint32_t x, uint32_t y) { return mKeys[x] < mKeys[y]; });
        // Keep the first occurrence of every key, then restore first-seen order.
        for (size_t i = 0; i < n; ++i) {
            if (i == 0 || mKeys[mOrder[i]] != mKeys[mOrder[i - 1]]) {
                kept.push_back(mOrder[i]);
            }
        }
        std::sort(kept.begin(), kept.end());
    }
    kxIndexBuffer* buffer = kxIndexBuffer::createUnset(int(kept.size() * 2));
    uint32_t* out = buffer->GetData();
    for (size_t i = 0; i < kept.size(); ++i) {
        out[2 * i] = mSegmentStarts[kept[i]];
        out[2 * i + 1] = mSegmentEnds[kept[i]];
    }
    return takeMetadata(buffer);
}

// Wraps the buffer in new metadata and returns the builder to its empty state, ready for another
// outline. The caller takes over the returned object.
kxOutlineMetadata* kxOutlineMetadataBuilder::takeMetadata(kxIndexBuffer* segments) {
    kxOutlineMetadata* metadata = new kxOutlineMetadata();
    metadata->setIndexBuffer(segments);
    mSoup.reset();
    mSegmentStarts.clear();
    mSegmentEnds.clear();
    mKeys.clear();
    mOrder.clear();
    mDistinct = true;
    return metadata;
}

// Discards whatever is pending from an earlier, unfinished build. The scratch vectors may keep old
// contents because each use overwrites them.
void kxOutlineMetadataBuilder::startBuilding(const kxVertexBuffer* /*vertices*/,
                                             const kxIndexBuffer* /*triangles*/) {
    mSoup.reset();
    mSegmentStarts.clear();
    mSegmentEnds.clear();
    mDistinct = true;
}

// Adds the edges whose undirected pair occurs exactly once among the triangles lying wholly within
// minIndex to maxIndex. Triangles 0 1 2 and 2 1 3 share the pair 1-2, which drops out, leaving
// 0-1, 2-0, 1-3, 3-2. Indices left over after the last full triple are ignored.
void kxOutlineMetadataBuilder::computeFaceContour(const int32_t* indices, uint32_t count, int32_t minIndex,
                                                  int32_t maxIndex) {
    if (indices == nullptr) {
        return;
    }
    if (mSoup) spillSoup();
    // The contour's pairs are distinct: alone in the builder, they need no de-duplication.
    const bool distinct = mDistinct && mSegmentStarts.empty();
    const uint32_t triangles = count / 3;
    // Every edge of the valid triangles with distinct ends: its pair (lowest end first) and its slot
    // 3 t + e.
    const auto forEachEdge = [=](const auto& visit) {
        for (uint32_t t = 0; t < triangles; ++t) {
            const int32_t* corner = indices + 3 * size_t(t);
            if (corner[0] < minIndex || corner[0] > maxIndex || corner[1] < minIndex ||
                corner[1] > maxIndex || corner[2] < minIndex || corner[2] > maxIndex) {
                continue;
            }
            for (int e = 0; e < 3; ++e) {
                const uint32_t a = uint32_t(corner[e]), b = uint32_t(corner[(e + 1) % 3]);
                // A triangle with a repeated corner, such as 4 4 6, skips 4-4 and reports the pair
                // 4-6 twice, so by itself it adds no contour edge.
                if (a != b) visit(std::min(a, b), std::max(a, b), 3 * t + uint32_t(e));
            }
        }
    };
    // Recovers the directed edge from its slot: slot 5 is triangle 1, edge 2, running from its
    // third corner back to its first.
    const auto addSlot = [this, indices](uint32_t slot) {
        const int32_t* corner = indices + 3 * size_t(slot / 3);
        addSegment(uint32_t(corner[slot % 3]), uint32_t(corner[(slot % 3 + 1) % 3]));
    };
    // The checks on the bounds come first so that the subtraction cannot overflow and minIndex
    // converts to unsigned unchanged. The span limit keeps the per-vertex tables in proportion to
    // the triangle count: 100 triangles allow a span below 4696.
    if (minIndex >= 0 && maxIndex >= minIndex &&
        uint64_t(maxIndex - minIndex) < 6 * uint64_t(triangles) + 4096) {
        // When no vertex is shared this adds everything and the grouping is skipped. When it
        // returns false it has added nothing, so the general path can start afresh.
        if (addEveryEdgeOfSoup(indices, triangles, minIndex, maxIndex)) {
            mDistinct = distinct;
            return;
        }
        // The edges grouped by their lowest end: the contour edges are the pairs seen once in their
        // group, added in slot order.
        groupByLow(uint32_t(minIndex), size_t(maxIndex - minIndex) + 1, mOrder, mKeys, forEachEdge);
        std::vector<uint8_t> single(3 * size_t(triangles), 0);
        size_t singles = 0;
        forEachGroupRun(mOrder, mKeys, [&single, &singles](uint32_t slot, uint32_t run) {
            if (run == 1) {
                single[slot] = 1;
                ++singles;
            }
        });
        mSegmentStarts.reserve(mSegmentStarts.size() + singles);
        mSegmentEnds.reserve(mSegmentEnds.size() + singles);
        for (uint32_t slot = 0; slot < single.size(); ++slot) {
            if (single[slot] != 0) addSlot(slot);
        }
        mKeys.clear();
        mOrder.clear();
        // addSegment cleared the flag at the second edge, so the value worked out before adding is
        // put back.
        mDistinct = distinct;
        return;
    }
    // One key per directed edge of the valid triangles; the key orders by the undirected pair, the
    // low bits by the edge number so that equal pairs stay in first-seen order.
    mKeys.clear();
    mOrder.clear();
    forEachEdge([this](uint32_t lo, uint32_t hi, uint32_t slot) {
        mKeys.push_back((uint64_t(lo) << 32) | hi);
        mOrder.push_back(slot);
    });
    // Sorts positions rather than the keys themselves, so that mOrder still gives the slot
    // belonging to each key.
    std::vector<uint32_t> byKey(mKeys.size());
    for (uint32_t i = 0; i < byKey.size(); ++i) byKey[i] = i;
    std::stable_sort(byKey.begin(), byKey.end(),
                     [this](uint32_t x, uint32_t y) { return mKeys[x] < mKeys[y]; });
    std::vector<uint32_t> single;
    for (size_t i = 0; i < byKey.size();) {
        size_t j = i + 1;
        while (j < byKey.size() && mKeys[byKey[j]] == mKeys[byKey[i]]) ++j;
        // A run of length one is an edge with a single use. Positions were assigned in slot order,
        // so sorting them afterwards restores the order of the triangles.
        if (j == i + 1) single.push_back(byKey[i]);
        i = j;
    }
    std::sort(single.begin(), single.end());
    for (uint32_t edge : single) addSlot(mOrder[edge]);
    mKeys.clear();
    mOrder.clear();
    mDistinct = distinct;
}

// Handles triangles that share no vertex: a first pass marks vertices and counts valid triangles,
// a second writes their edges. Returns false, with the builder untouched, as soon as a vertex
// turns out to be used twice.
bool kxOutlineMetadataBuilder::addEveryEdgeOfSoup(const int32_t* indices, uint32_t triangles,
                                                  int32_t minIndex, int32_t maxIndex) {
    const auto inside = [minIndex, maxIndex](const int32_t* corner) {
        return corner[0] >= minIndex && corner[0] <= maxIndex && corner[1] >= minIndex &&
               corner[1] <= maxIndex && corner[2] >= minIndex && corner[2] <= maxIndex;
    };
    // emit(a, b, c) for each triangle of [first, last) whose three corners are in the range.
    const auto eachInside = [&](size_t first, size_t last, const auto& emit) {
        for (size_t t = first; t < last; ++t) {
            const int32_t* corner = indices + 3 * t;
            if (inside(corner)) emit(uint32_t(corner[0]), uint32_t(corner[1]), uint32_t(corner[2]));
        }
    };
    // No vertex in two slots: an edge's two ends then lie in one triangle only, whose three pairs
    // differ, so every edge of a valid triangle is alone in the contour. The second use of a vertex,
    // in whichever range, finds its mark set.
    ConcurrentPool* const pool = spreadingFor(triangles);
    const size_t ranges = concurrent::SpreadRanges(pool);
    const std::unique_ptr<std::atomic<uint8_t>[]> used(
        new std::atomic<uint8_t>[size_t(maxIndex - minIndex) + 1]());
    std::atomic<bool> shared{false};
    std::vector<size_t> firstValid(ranges + 1, 0);
    concurrent::MapRanges(pool, ranges, triangles, [&](size_t r, size_t first, size_t last) {
        size_t valid = 0;
        for (size_t t = first; t < last && !shared.load(std::memory_order_relaxed); ++t) {
            const int32_t* corner = indices + 3 * t;
            for (int c = 0; c < 3; ++c) {
                if (corner[c] < minIndex || corner[c] > maxIndex) continue;
                // The exchange reads and sets the mark in one atomic step, so of two uses of a
                // vertex on different threads exactly one finds it already set. Relaxed ordering
                // is enough, as no other data is published through the mark.
                if (used[size_t(corner[c] - minIndex)].exchange(1, std::memory_order_relaxed) != 0) {
                    shared.store(true, std::memory_order_relaxed);
                }
            }
            valid += inside(corner) ? 1 : 0;
        }
        firstValid[r + 1] = valid;
    });
    if (shared.load()) return false;
    // After this sum, firstValid[r] is the number of valid triangles before range r: counts 2, 0,
    // 3 become 0, 2, 2, 5. The writing passes must use the same pool, range count and triangle
    // count, since these offsets belong to that split.
    for (size_t r = 0; r < ranges; ++r) firstValid[r + 1] += firstValid[r];
    const size_t edges = 3 * firstValid[ranges];
    // With no valid triangle, no buffer is made and the path below adds zero segments. The upper
    // limit keeps twice the edge count within an int.
    if (mSegmentStarts.empty() && mDistinct && edges != 0 && edges <= size_t(0x3fffffff)) {
        // Alone in the builder: written straight as the outline's segments.
        mSoup = kxIndexBuffer::createUnset(int(2 * edges), pool);
        uint32_t* const out = mSoup->GetData();
        concurrent::MapRanges(pool, ranges, triangles, [&](size_t r, size_t first, size_t last) {
            // Each triangle takes six indices, so a range preceded by 2 valid triangles starts at
            // index 12 and does not overlap its neighbours.
            uint32_t* pairs = out + 6 * firstValid[r];
            eachInside(first, last, [&](uint32_t a, uint32_t b, uint32_t c) {
                *pairs++ = a;
                *pairs++ = b;
                *pairs++ = b;
                *pairs++ = c;
                *pairs++ = c;
                *pairs++ = a;
            });
        });
        return true;
    }
    // Existing segments stay in front, and the vectors are resized once before the ranges start,
    // so the data pointers taken inside remain valid.
    const size_t before = mSegmentStarts.size();
    mSegmentStarts.resize(before + 3 * firstValid[ranges]);
    mSegmentEnds.resize(before + 3 * firstValid[ranges]);
    concurrent::MapRanges(pool, ranges, triangles, [&](size_t r, size_t first, size_t last) {
        uint32_t* starts = mSegmentStarts.data() + before + 3 * firstValid[r];
        uint32_t* ends = mSegmentEnds.data() + before + 3 * firstValid[r];
        eachInside(first, last, [&](uint32_t a, uint32_t b, uint32_t c) {
            *starts++ = a;
            *starts++ = b;
            *starts++ = c;
            *ends++ = b;
            *ends++ = c;
            *ends++ = a;
        });
    });
    return true;
}

// Returns null without a pool or below 65536 items, and otherwise what SpreadingPool gives for
// mPool.
ConcurrentPool* kxOutlineMetadataBuilder::spreadingFor(size_t items) const {
    constexpr size_t kSpreadFrom = size_t(1) << 16;
    return mPool != nullptr && items >= kSpreadFrom ? concurrent::SpreadingPool(mPool) : nullptr;
}

kxOutlineMetadata* kxOutlineMetadataBuilder::finishBuilding() { return createMetadata(); }

// ---- kxFeatureMetadata

kxFeatureMetadata::kxFeatureMetadata() : kxMetadataInterface(MetadataTypeId) {}

kxFeatureMetadata::~kxFeatureMetadata() = default;

// Answers 0 for a missing buffer or a position past its end. The 64-bit position lets callers ask
// for the entry after the last 32-bit number without wrapping to 0.
uint32_t kxFeatureMetadata::offsetEntry(uint64_t position) const {
    const kxIndexBuffer* offsets = mPrimitiveOffsets.get();
    if (offsets == nullptr || offsets->GetData() == nullptr ||
        position >= uint64_t(offsets->GetIndexQuantity())) {
        return 0;
    }
    return offsets->GetData()[position];
}

// Writes both counts, the two optional buffers, then the byte count and the bytes. Load depends on
// exactly this order.
bool kxFeatureMetadata::Save(kxBaseStream& stream) const {
    const uint32_t dataSize = uint32_t(mEdgeData.size());
    return kxObject::Save(stream) && stream.writele(4, 1, &mLineCount) && stream.writele(4, 1, &mArcCount) &&
           impl::SaveOptionalObject(stream, mSegments.get()) &&
           impl::SaveOptionalObject(stream, mPrimitiveOffsets.get()) && stream.writele(4, 1, &dataSize) &&
           (dataSize == 0 || stream.writele(1, int(dataSize), mEdgeData.data()));
}

// The byte count is checked against the int range and against what the stream can supply before
// mEdgeData is resized, so a bad count does not cause a huge allocation. On failure, fields
// already read keep their new values.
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
    // Without offsets there are no addressable features: getIterator then gives empty line and arc
    // ranges and treats every segment as PT_OTHER.
    if (segmentOffsets.empty()) {
        mPrimitiveOffsets = nullptr;
        return;
    }
    kxIndexBuffer* offsets = new kxIndexBuffer(int(segmentOffsets.size()), kxIndexBuffer::IBT_32BIT);
    std::copy(segmentOffsets.begin(), segmentOffsets.end(), offsets->GetData());
    mPrimitiveOffsets = offsets;
}

// Lines and arcs share one numbering, lines first: with 3 lines and 2 arcs, the arcs are features
// 3 and 4. For PT_OTHER the iterator counts segments instead. It keeps a plain pointer to this
// object, which must outlive it.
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
        // Clamped so that an offset beyond the stored segments gives an empty range.
        it.mBegin = others < segmentCount ? others : segmentCount;
        it.mEnd = segmentCount;
    }
    it.mCurrent = it.mBegin;
    it.load();
    return it;
}

// Sets the segment range of the current item. A feature runs from its own offset to the next one:
// with offsets 0, 4, 6, feature 1 covers segments 4 and 5. At the end the previous range is left
// as it was.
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
    // A missing following offset reads as 0, and offsets may also descend; both become an empty
    // range, so the end does not precede the start.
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
