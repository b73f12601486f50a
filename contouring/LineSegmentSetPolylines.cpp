// Polylines with line and arc features: the builder, which runs the steps of PolylineBuilding.h in
// turn, and its output; the entry points of LineSegmentSet.

#include <algorithm>
#include <memory>
#include <vector>

#include "ContouringInternal.h"
#include "PolylineBuilding.h"
#include "PolylineJoining.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxPageAdvice.h"

namespace ctr {

using ArcFeature = LineSegmentSet::ArcFeature;

// Reverses a polyline in place, following next from this feature, so it should be called on the
// first one. Each range is reversed, then the ranges are exchanged between features, first with
// last. Features [0,4) and [4,6) over 0 1 1 2 and 2 3 become 2 1 1 0 and 3 2; the first feature
// then owns [4,6), so the walk reads 3 2 2 1 1 0.
void ArcFeature::reverseIndexBuffer(uint32_t* indices, std::vector<bool>* marks,
                                    std::vector<unsigned char>* flags) {
    std::vector<ArcFeature*> chain;
    for (ArcFeature* f = this; f != nullptr; f = f->next) {
        chain.push_back(f);
    }
    for (ArcFeature* f : chain) {
        std::reverse(indices + f->indexBegin, indices + f->indexEnd);
        // Marks and flags are per segment, and segment s owns indices 2s and 2s + 1, so the ranges
        // have to begin and end on even indices.
        const size_t s0 = f->indexBegin / 2, s1 = f->indexEnd / 2;
        // An empty range must be skipped, since s1 - 1 would wrap around when s1 is 0.
        if (marks != nullptr && s1 > s0) {
            for (size_t a = s0, b = s1 - 1; a < b; ++a, --b) {
                const bool t = (*marks)[a];
                (*marks)[a] = (*marks)[b];
                (*marks)[b] = t;
            }
        }
        if (flags != nullptr) {
            std::reverse(flags->begin() + long(s0), flags->begin() + long(s1));
        }
    }
    // The chain holds at least this feature, so size() - 1 cannot wrap.
    for (size_t a = 0, b = chain.size() - 1; a < b; ++a, --b) {
        std::swap(chain[a]->indexBegin, chain[b]->indexBegin);
        std::swap(chain[a]->indexEnd, chain[b]->indexEnd);
    }
}

namespace {

constexpr uint32_t kMaxVertices = 1u << 30;
// Staying below 2^29 segments keeps the input index count below 2^30, which fits both int and the
// 32-bit index ranges of the features.
constexpr size_t kMaxSegments = size_t(1) << 29;

}  // namespace

#pragma GCC visibility push(hidden)
namespace polylines {

namespace {

// ---- step 6: output

// The heads left by the duplicate removal, in their order; each job of heads counts its features
// and indices, then writes them at its place.
void writeOutput(const PolylineArrays& polylines, const std::vector<HeadEntry>& heads, size_t featureBase,
                 kx::kxPointer<kx::kxIndexBuffer>& outLines, std::vector<ArcFeature>& outFeatures,
                 std::vector<bool>& outMarks, std::vector<unsigned char>* flags) {
    // Rounded up, so a partly filled last job counts too. Dividing a chunk's first head by the job
    // size gives its job number, which requires chunks to start at multiples of that size.
    const size_t jobs = (heads.size() + kHeadsPerGatherJob - 1) / kHeadsPerGatherJob;
    // Job j stores its counts in slot j + 1, so the running sum leaves each job's start in slot j
    // and the total in the last slot. Counts 3, 0, 2 are stored as 0, 3, 0, 2 and become 0, 3, 3,
    // 5.
    std::vector<size_t> featureStart(jobs + 1, 0), indexStart(jobs + 1, 0);
    polylines.forChunks(heads.size(), kHeadsPerGatherJob, [&](size_t first, size_t last) {
        size_t features = 0, indices = 0;
        for (size_t h = first; h < last; ++h) {
            // The writing pass repeats this test and the same walk. If the two differed, jobs
            // would write outside the places counted for them.
            if (!PolylineArrays::isHead(heads[h].head)) continue;
            for (const ArcFeature* f = heads[h].head; f != nullptr; f = f->next) {
                ++features;
                indices += f->indexEnd - f->indexBegin;
            }
        }
        featureStart[first / kHeadsPerGatherJob + 1] = features;
        indexStart[first / kHeadsPerGatherJob + 1] = indices;
    });
    for (size_t j = 0; j < jobs; ++j) {
        featureStart[j + 1] += featureStart[j];
        indexStart[j + 1] += indexStart[j];
    }
    const size_t indexCount = indexStart[jobs];
    // Sized before the jobs take pointers into it, since growing the vector while they write would
    // move its storage. Entries below featureBase are left alone.
    outFeatures.resize(featureBase + featureStart[jobs]);
    // Every index is written below, on the pool that asks for its pages.
    kx::kxIndexBuffer* buffer = kx::kxIndexBuffer::createUnset(int(indexCount), polylines.pool);
    uint32_t* out = buffer->GetData();
    std::vector<unsigned char> newFlags;
    if (polylines.withFlags) newFlags.resize(indexCount / 2);
    // One byte per mark, because neighbouring elements of a vector<bool> share a word and jobs
    // writing them at the same time would race.
    std::vector<unsigned char> marks;  // per output segment; packed into outMarks below
    if (polylines.marked) marks.resize(indexCount / 2);
    polylines.forChunks(heads.size(), kHeadsPerGatherJob, [&](size_t first, size_t last) {
        // Each job starts at its own offsets from the counting pass, so the jobs write to separate
        // ranges without locking and the output order does not depend on their timing.
        ArcFeature* feature = outFeatures.data() + featureBase + featureStart[first / kHeadsPerGatherJob];
        uint32_t cursor = uint32_t(indexStart[first / kHeadsPerGatherJob]);
        for (size_t h = first; h < last; ++h) {
            if (!PolylineArrays::isHead(heads[h].head)) continue;
            for (const ArcFeature* f = heads[h].head; f != nullptr; f = f->next) {
                // The output feature gets its range in the new buffer, null for both pointers and
                // just the kind bits within kKindMask. Polylines thus lie one after another, no
                // longer linked to the working features.
                const uint32_t n = f->indexEnd - f->indexBegin;
                std::copy(polylines.indices.begin() + f->indexBegin, polylines.indices.begin() + f->indexEnd,
                          out + cursor);
                const uint32_t s0 = f->indexBegin / 2, s1 = f->indexEnd / 2, o = cursor / 2;
                if (polylines.marked) {
                    for (uint32_t s = s0; s < s1; ++s) marks[o + s - s0] = polylines.marks[s] ? 1 : 0;
                }
                if (polylines.withFlags)
                    std::copy(polylines.flags.begin() + s0, polylines.flags.begin() + s1,
                              newFlags.begin() + o);
                *feature++ = ArcFeature{cursor, cursor + n, nullptr, nullptr, f->kindBits & kKindMask};
                cursor += n;
            }
        }
    });
    // Marks are appended after whatever outMarks already holds, so a caller that wants one mark
    // per output segment, counted from 0, must pass an empty vector.
    if (polylines.marked) {
        const size_t base = outMarks.size();
        outMarks.resize(base + marks.size(), false);
        polylines.setMarks(marks.data(), marks.size(), outMarks, base);
    }
    outLines = buffer;
    // The caller's flags, one per input segment until now, are replaced by one per output segment
    // in the new order.
    if (polylines.withFlags) flags->swap(newFlags);
}

// The builder: the steps in turn over one set of polyline arrays.
class PolylineBuilder {
public:
    PolylineBuilder(const PolylineInput& input, kx::ConcurrentPool* pool)
        : mPolylines(input, kx::concurrent::SpreadingPool(pool)), mJoiner(mPolylines) {}

    // Each step works on what the previous one left in mPolylines or mHeads, so the order is
    // fixed. It returns false if chain building leaves no indices, before the output buffer, marks
    // or flags are written. Pages are dropped last because writeOutput still reads the working
    // lists.
    bool run(kx::kxPointer<kx::kxIndexBuffer>& outLines, std::vector<ArcFeature>& outFeatures,
             std::vector<bool>& outMarks, std::vector<unsigned char>* flags) {
        const size_t outputBase = outFeatures.size();
        mAdjacency.build(mPolylines.input, mPolylines.pool);
        buildChains(mAdjacency, mPolylines);
        if (mPolylines.indices.empty()) {
            return false;
        }
        classifyPolylines(mPolylines);
        mJoiner.join(outFeatures, outputBase);
        removeDuplicates(mPolylines, mHeads);
        writeOutput(mPolylines, mHeads, outputBase, outLines, outFeatures, outMarks, flags);
        dropPages();
        return true;
    }

private:
    // The pages of the large lists, read no more once the output is written, dropped on the pool:
    // their frees then have next to nothing left to release on the calling thread.
    void dropPages() {
        // Dropping pages is worthwhile just when a pool can do it; without one the lists are
        // simply freed with the builder.
        if (mPolylines.pool == nullptr) return;
        std::vector<kxPageRegion> regions;
        mAdjacency.addRegions(regions);
        mPolylines.addRegions(regions);
        mJoiner.addRegions(regions);
        regions.push_back(kxPageRegionOf(mHeads));
        kxDropPages(regions, mPolylines.pool);
    }

    // Must stay declared ahead of mJoiner, which is constructed from it: members are initialised
    // in declaration order, whatever the order in the initialiser list.
    PolylineArrays mPolylines;
    SegmentAdjacency mAdjacency;
    PolylineJoiner mJoiner;
    std::vector<HeadEntry> mHeads;  // polyline heads in output order, from the duplicate removal on
};

}  // namespace
}  // namespace polylines
#pragma GCC visibility pop

// Checks all sizes and indices up front, then runs the builder. outFeatures is cleared even on
// failure, while the checks leave the other outputs as they were.
bool impl::buildPolylinesOnPool(const kx::kxVertexBuffer& vertexBuffer, const kx::kxIndexBuffer& lines,
                                const std::vector<bool>* mask, std::vector<unsigned char>* flags,
                                kx::kxPointer<kx::kxIndexBuffer>& outLines,
                                std::vector<LineSegmentSet::ArcFeature>& outFeatures,
                                std::vector<bool>& outMarks, kx::ConcurrentPool* pool) {
    outFeatures.clear();
    const size_t segmentCount = size_t(lines.GetIndexQuantity()) / 2;
    const uint32_t vertexCount = uint32_t(vertexBuffer.GetVertexQuantity());
    if (segmentCount == 0 || !impl::hasPositions(vertexBuffer) || vertexCount >= kMaxVertices ||
        segmentCount >= kMaxSegments || !impl::indicesBelow(lines, segmentCount * 2, vertexCount)) {
        return false;
    }
    // A null or empty mask means no mask, but one that has entries must cover all segments. Flags
    // have no such exception: an empty vector fails, as there is at least one segment here. Longer
    // vectors are accepted.
    if ((mask != nullptr && !mask->empty() && mask->size() < segmentCount) ||
        (flags != nullptr && flags->size() < segmentCount)) {
        return false;
    }
    const polylines::PolylineInput input{vertexBuffer,
                                         vertexCount,
                                         lines.GetData(),
                                         segmentCount,
                                         mask,
                                         flags,
                                         mask != nullptr && !mask->empty(),
                                         flags != nullptr};
    polylines::PolylineBuilder builder(input, pool);
    return builder.run(outLines, outFeatures, outMarks, flags);
}

bool LineSegmentSet::BuildPolylinesImpl(const kx::kxVertexBuffer& vertexBuffer,
                                        const kx::kxIndexBuffer& lines, const std::vector<bool>* mask,
                                        std::vector<unsigned char>* flags,
                                        kx::kxPointer<kx::kxIndexBuffer>& outLines,
                                        std::vector<ArcFeature>& outFeatures, std::vector<bool>& outMarks) {
    return impl::buildPolylinesOnPool(vertexBuffer, lines, mask, flags, outLines, outFeatures, outMarks,
                                      nullptr);
}

// Returns a new set that the caller owns, or null if a buffer is missing or the build fails. The
// ranges in outFeatures refer to the new set's index buffer; filtering the vertices keeps them
// valid, because it changes index values but not their positions.
LineSegmentSet* LineSegmentSet::BuildPolylines(const LineSegmentSet& source,
                                               std::vector<ArcFeature>& outFeatures, bool filterVertices) {
    const kx::kxVertexBuffer* vb = source.getVBuffer();
    const kx::kxIndexBuffer* ib = source.getIBuffer();
    if (vb == nullptr || ib == nullptr) {
        outFeatures.clear();
        return nullptr;
    }
    kx::kxPointer<kx::kxIndexBuffer> lines;
    std::vector<bool> marks;
    // The source's segment marks serve as the mask, so a list that is not empty yet shorter than
    // the segment count makes the build fail. No flags are passed.
    if (!BuildPolylinesImpl(*vb, *ib, &source.segmentMarks, nullptr, lines, outFeatures, marks)) {
        return nullptr;
    }
    // Held by a unique_ptr until the end, so an exception in the steps below does not leak the
    // set.
    std::unique_ptr<LineSegmentSet> set(new LineSegmentSet());
    if (filterVertices) {
        kx::kxPointer<kx::kxVertexBuffer> compact;
        // Renumbers the freshly built line buffer in place; the source's own index buffer is not
        // touched.
        CreateFilteredVertexBufferPatched(*vb, *lines, compact);
        set->VBuffer = compact.get();
    } else {
        // The vertex buffer is shared with the source, not copied, and the cast removes its const.
        // Writing to vertices through the new set would change the source as well.
        set->VBuffer = const_cast<kx::kxVertexBuffer*>(vb);
    }
    set->IBuffer = lines.get();
    set->setLocalTransformation(source.getLocalTransformation());
    set->setWorldTransformation(source.getWorldTransformation());
    set->segmentMarks = std::move(marks);
    set->setColor(source.getColor());
    set->setWidth(source.getWidth());
    return set.release();
}

}  // namespace ctr
