// Operations of the hidden-line drawing on line segment sets: fusing sets into world coordinates,
// removing the segments another set holds, and baking the visible pieces.

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "ContouringInternal.h"
#include "LineSegmentSet.h"

namespace ctr {

namespace {

// Stands for a segment without a clip record: it reaches from end to end, and its equal weights
// make the perspective formula in the baking reduce to t = s.
const SegmentClipRecord kIdentityClip{0.0f, 1.0f, 1.0f, 1.0f};

// Whole segments only: the division drops an odd trailing index, and a set without an index buffer
// counts as empty.
size_t segmentCount(const LineSegmentSet& set) {
    return set.getIBuffer() != nullptr ? size_t(set.getIBuffer()->GetIndexQuantity()) / 2 : 0;
}

// A set whose segments can be read: both buffers, positions, 32-bit indices below the vertex count.
bool readable(const LineSegmentSet* set) {
    if (set == nullptr || set->getVBuffer() == nullptr || set->getIBuffer() == nullptr ||
        !impl::hasPositions(*set->getVBuffer())) {
        return false;
    }
    return impl::indicesBelow(*set->getIBuffer(), segmentCount(*set) * 2,
                              uint32_t(set->getVBuffer()->GetVertexQuantity()));
}

kx::kxVertexBuffer* newPositionBuffer(size_t vertexCount) {
    kx::kxAttributes attributes;
    attributes.SetPositionChannels(3);
    return new kx::kxVertexBuffer(attributes, int(vertexCount));
}

// Points ordered on x, then y, then z; NaN after every number (a strict weak order for sorting).
int comparePoints(const float* p, const float* q) {
    for (int c = 0; c < 3; ++c) {
        const int order = impl::compareForSort(p[c], q[c]);
        if (order != 0) {
            return order;
        }
    }
    return 0;
}

bool hasNaN(const float* p) { return std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2]); }

// A segment reduced to its lower and upper end points.
struct SegmentPoints {
    // Bare pointers to coordinates held elsewhere, so the vertex positions must stay in place for
    // as long as these are compared.
    const float* lower;
    const float* upper;
};

// Ordering the two ends makes direction irrelevant: a segment stored as A-B and one stored as B-A
// yield the same pair and later compare as equal. The indices must already be known to lie below
// the vertex count.
SegmentPoints segmentPoints(const impl::VertexView& view, const uint32_t* indices, size_t k) {
    const float* p = view.position(indices[2 * k]);
    const float* q = view.position(indices[2 * k + 1]);
    return comparePoints(q, p) < 0 ? SegmentPoints{q, p} : SegmentPoints{p, q};
}

// Lexicographic order on the lower point, then the upper one. Two segments are the same when
// neither is less than the other, which is how the removal below tests for a match. Points with
// NaN are kept out by the caller there.
bool segmentLess(const SegmentPoints& u, const SegmentPoints& v) {
    const int lower = comparePoints(u.lower, v.lower);
    return lower < 0 || (lower == 0 && comparePoints(u.upper, v.upper) < 0);
}

void copyPlacement(const LineSegmentSet& source, LineSegmentSet& target) {
    target.setLocalTransformation(source.getLocalTransformation());
    target.setWorldTransformation(source.getWorldTransformation());
    target.setColor(source.getColor());
    target.setWidth(source.getWidth());
}

}  // namespace

// Counts first, allocates once, then copies. Both loops skip sets by the same readable() test,
// which keeps the totals in step with what is written. The vertices are moved into world
// coordinates, so no source transformation is copied to the result. Returns null when there is
// nothing to fuse or the totals are too large; otherwise the caller receives a newly allocated
// set.
LineSegmentSet* LineSegmentSet::FuseLineSegmentSets(const std::vector<LineSegmentSet*>& sets) {
    size_t segments = 0, vertexTotal = 0;
    for (const LineSegmentSet* set : sets) {
        if (readable(set)) {
            segments += segmentCount(*set);
            vertexTotal += size_t(set->getVBuffer()->GetVertexQuantity());
        }
    }
    // Buffer sizes are passed as int, and each segment takes two indices, hence half of INT_MAX as
    // the limit for segments.
    if (segments == 0 || vertexTotal == 0 || segments > size_t(INT_MAX / 2) ||
        vertexTotal > size_t(INT_MAX)) {
        return nullptr;
    }
    kx::kxPointer<kx::kxVertexBuffer> vb(newPositionBuffer(vertexTotal));
    kx::kxPointer<kx::kxIndexBuffer> ib(
        new kx::kxIndexBuffer(int(segments * 2), kx::kxIndexBuffer::IBT_32BIT));
    std::vector<std::vector<RationalInterval>> intervals(segments);
    std::vector<SegmentClipRecord> clips(segments, kIdentityClip);
    uint32_t* indices = ib->GetData();
    size_t vertexOffset = 0, segmentOffset = 0;
    for (const LineSegmentSet* set : sets) {
        if (!readable(set)) {
            continue;
        }
        const size_t n = segmentCount(*set);
        const uint32_t* source = set->getIBuffer()->GetData();
        for (size_t i = 0; i < 2 * n; ++i) {
            // Indices shift by the number of vertices already written: if the first set has 4
            // vertices, segment 0-1 of the second becomes 4-5.
            indices[2 * segmentOffset + i] = source[i] + uint32_t(vertexOffset);
        }
        const kx::kxVertexBuffer& vertices = *set->getVBuffer();
        const kx::kxGenericTransformation<float>& world = set->getWorldTransformation();
        for (int i = 0; i < vertices.GetVertexQuantity(); ++i) {
            vb->Position3(int(vertexOffset) + i) = world.ApplyForward(vertices.Position3(i), true);
        }
        // A set may hold fewer interval lists or clip records than segments. The minimum stops the
        // copy at whichever ends first; segments beyond it keep an empty list and the identity
        // clip they were initialised with.
        std::copy(set->occludedIntervals.begin(),
                  set->occludedIntervals.begin() + std::min(set->occludedIntervals.size(), n),
                  intervals.begin() + segmentOffset);
        std::copy(set->clipRecords.begin(), set->clipRecords.begin() + std::min(set->clipRecords.size(), n),
                  clips.begin() + segmentOffset);
        vertexOffset += size_t(vertices.GetVertexQuantity());
        segmentOffset += n;
    }
    LineSegmentSet* fused = new LineSegmentSet();
    fused->VBuffer = vb;
    fused->IBuffer = ib;
    fused->occludedIntervals = std::move(intervals);
    fused->clipRecords = std::move(clips);
    fused->UpdateMS(false, false, -2);
    return fused;
}

// Sorts the segments of other by position, looks up each comparable target segment by binary
// search, and closes the gaps in the target's buffers in place, keeping the order of the
// survivors. Positions are compared exactly and as stored, with no transformation applied, so both
// sets must already be in the same coordinate space.
void LineSegmentSet::RemoveCommonSegments(LineSegmentSet* target, const LineSegmentSet* other) {
    if (target == nullptr || other == nullptr) {
        return;
    }
    const size_t targetCount = segmentCount(*target);
    // Segments of other that can be compared, in segment order.
    std::vector<uint32_t> sorted;
    std::vector<SegmentPoints> otherPoints;
    // If other cannot be read, the sorted list stays empty and no segment counts as common, but
    // the rest of the function still runs and brings the per-segment lists to the segment count.
    if (readable(other)) {
        const impl::VertexView view(*other->getVBuffer());
        const uint32_t* indices = other->getIBuffer()->GetData();
        const size_t otherCount = segmentCount(*other);
        otherPoints.resize(otherCount);
        for (size_t k = 0; k < otherCount; ++k) {
            otherPoints[k] = segmentPoints(view, indices, k);
            // A NaN coordinate equals nothing, so such a segment could not be common to both sets;
            // leaving it out here matches the same test on the target side.
            if (!hasNaN(otherPoints[k].lower) && !hasNaN(otherPoints[k].upper)) {
                sorted.push_back(uint32_t(k));
            }
        }
        std::sort(sorted.begin(), sorted.end(), [&otherPoints](uint32_t a, uint32_t b) {
            return segmentLess(otherPoints[a], otherPoints[b]);
        });
    }
    uint32_t* indices = target->getIBuffer() != nullptr ? target->getIBuffer()->GetData() : nullptr;
    if (targetCount > 0 && indices == nullptr) {
        return;  // 16-bit indices: not a buffer of these sets
    }
    const kx::kxVertexBuffer* targetVertices = target->getVBuffer();
    const bool comparable =
        !sorted.empty() && targetVertices != nullptr && impl::hasPositions(*targetVertices);
    std::unique_ptr<impl::VertexView> view(comparable ? new impl::VertexView(*targetVertices) : nullptr);
    size_t kept = 0;
    for (size_t k = 0; k < targetCount; ++k) {
        bool common = false;
        // Target segments with an index beyond the vertices are not looked up, as their positions
        // cannot be read; they are kept like any segment without a match.
        if (comparable && indices[2 * k] < view->count() && indices[2 * k + 1] < view->count()) {
            const SegmentPoints points = segmentPoints(*view, indices, k);
            // Rejects segments outside the sorted range before searching. It also sets up the
            // search: once past these tests, the first entry is not greater than the segment. The
            // list is not empty here, because comparable requires that.
            if (!hasNaN(points.lower) && !hasNaN(points.upper) &&
                !segmentLess(points, otherPoints[sorted.front()]) &&
                !segmentLess(otherPoints[sorted.back()], points)) {
                size_t low = 0, high = sorted.size();
                // Keeps entry low not greater than the segment, and entry high, if there is one,
                // greater. With 4 entries and a match at 2, low/high go from 0/4 to 2/4 to 2/3.
                // The loop then stops, and just entry low needs the equality test.
                while (high - low > 1) {
                    const size_t middle = (low + high) / 2;
                    if (segmentLess(points, otherPoints[sorted[middle]])) {
                        high = middle;
                    } else {
                        low = middle;
                    }
                }
                common = !segmentLess(points, otherPoints[sorted[low]]) &&
                         !segmentLess(otherPoints[sorted[low]], points);
            }
        }
        if (common) {
            continue;
        }
        // kept never exceeds k, so writing here cannot overwrite a segment that is still to be
        // read.
        indices[2 * kept] = indices[2 * k];
        indices[2 * kept + 1] = indices[2 * k + 1];
        if (target->occludedIntervals.size() > k) {
            // Swapping moves the interval list without copying its contents; the list left at k is
            // passed over or cut off by the resize at the end.
            std::swap(target->occludedIntervals[kept], target->occludedIntervals[k]);
        }
        if (target->clipRecords.size() > k) {
            std::swap(target->clipRecords[kept], target->clipRecords[k]);
        }
        ++kept;
    }
    // With no segment left the target gives up its index buffer altogether, so callers must expect
    // getIBuffer() to be null afterwards.
    if (kept > 0) {
        target->getIBuffer()->resizeIndexBuffer(int(kept * 2));
    } else {
        target->IBuffer.reset();
    }
    target->occludedIntervals.resize(kept);
    target->clipRecords.resize(kept, SegmentClipRecord{0.0f, 0.0f, 0.0f, 0.0f});
}

// Turns the gaps between hidden intervals into real segments. A first pass counts pieces and new
// vertices so that the buffers can be allocated at their exact size, and a second pass fills them.
// Returns null when input buffers are missing or unusable, or when no piece is visible. The result
// takes over placement, colour and width, but not the intervals or clip records, which are now
// part of its geometry.
LineSegmentSet* LineSegmentSet::BakeVisibleSegments(const LineSegmentSet* source) {
    if (source == nullptr || source->getVBuffer() == nullptr || source->getIBuffer() == nullptr) {
        return nullptr;
    }
    const size_t segments = segmentCount(*source);
    const size_t lists = source->occludedIntervals.size();
    const size_t clips = source->clipRecords.size();
    // With no segments or no interval lists there is nothing to cut, so the new set shares the
    // source's buffers instead of copying them. Changing those buffers through one set therefore
    // shows in the other.
    if (std::min(segments, lists) == 0) {
        LineSegmentSet* shared = new LineSegmentSet();
        shared->VBuffer = source->VBuffer;
        shared->IBuffer = source->IBuffer;
        copyPlacement(*source, *shared);
        shared->UpdateMS(true, false, -2);
        return shared;
    }
    const kx::kxVertexBuffer& vertices = *source->getVBuffer();
    const uint32_t vertexCount = uint32_t(vertices.GetVertexQuantity());
    const uint32_t* indices = source->getIBuffer()->GetData();
    if (!impl::hasPositions(vertices) || indices == nullptr) {
        return nullptr;
    }
    // A piece runs between two points of its segment: s = 0 (A), s = 1 (B) or an interval bound.
    enum class End { A, B, Bound };
    struct Piece {
        End startKind, endKind;
        const RationalInterval* start;  // the interval whose end starts the piece (kind Bound)
        const RationalInterval* end;    // the interval whose start ends it (kind Bound)
    };
    // Lists the visible gaps of segment k. Hidden intervals 1/4 to 1/2 and 3/4 to 1 give two
    // pieces, A to 1/4 and 1/2 to 3/4; the tail is left out because the last interval reaches 1. A
    // single interval from 0 to 1 gives none. This relies on intervals sorted along the segment,
    // without overlaps and with positive denominators. The pieces point into the source's lists.
    auto piecesOf = [&](size_t k, std::vector<Piece>& pieces) {
        pieces.clear();
        const std::vector<RationalInterval>* hidden = k < lists ? &source->occludedIntervals[k] : nullptr;
        const size_t q = hidden != nullptr ? hidden->size() : 0;
        if (q == 0) {
            pieces.push_back(Piece{End::A, End::B, nullptr, nullptr});
            return;
        }
        const std::vector<RationalInterval>& list = *hidden;
        if (list[0].startNumerator != 0) {
            pieces.push_back(Piece{End::A, End::Bound, nullptr, &list[0]});
        }
        for (size_t j = 0; j + 1 < q; ++j) {
            pieces.push_back(Piece{End::Bound, End::Bound, &list[j], &list[j + 1]});
        }
        if (list[q - 1].endNumerator < list[q - 1].endDenominator) {
            pieces.push_back(Piece{End::Bound, End::B, &list[q - 1], nullptr});
        }
    };
    auto clipOf = [&](size_t k) { return k < clips ? source->clipRecords[k] : kIdentityClip; };
    auto valid = [&](size_t k) { return indices[2 * k] < vertexCount && indices[2 * k + 1] < vertexCount; };

    // First pass: pieces, new vertices, and the source vertices reused at s = 0 and s = 1.
    std::vector<Piece> pieces;
    // UINT32_MAX means the vertex is not reused. The first pass writes 0 as a plain mark, and the
    // numbering loop later replaces the marks with new indices.
    std::vector<uint32_t> renumber(vertexCount, UINT32_MAX);
    size_t pieceCount = 0, newVertices = 0;
    for (size_t k = 0; k < segments; ++k) {
        if (!valid(k)) {
            continue;  // an index beyond the vertices: nothing of it can be drawn
        }
        piecesOf(k, pieces);
        const SegmentClipRecord clip = clipOf(k);
        for (const Piece& piece : pieces) {
            ++pieceCount;
            // A source vertex is reused just when the piece starts at A and the clip leaves A
            // where it is; otherwise the point is computed and needs a vertex of its own. Reuse
            // lets segments that met at a source vertex still share it.
            if (piece.startKind == End::A && clip.tStart == 0.0f) {
                renumber[indices[2 * k]] = 0;
            } else {
                ++newVertices;
            }
            if (piece.endKind == End::B && clip.tEnd == 1.0f) {
                renumber[indices[2 * k + 1]] = 0;
            } else {
                ++newVertices;
            }
        }
    }
    // Every segment is either fully hidden or has an index out of range.
    if (pieceCount == 0) {
        return nullptr;
    }
    // Reused vertices take the numbers 0 to reused - 1 in source order, and computed ones follow.
    // Marks on vertices 1, 4 and 5 become 0, 1 and 2.
    uint32_t reused = 0;
    for (uint32_t v = 0; v < vertexCount; ++v) {
        if (renumber[v] != UINT32_MAX) {
            renumber[v] = reused++;
        }
    }
    kx::kxPointer<kx::kxVertexBuffer> vb(newPositionBuffer(size_t(reused) + newVertices));
    kx::kxPointer<kx::kxIndexBuffer> ib(
        new kx::kxIndexBuffer(int(pieceCount * 2), kx::kxIndexBuffer::IBT_32BIT));
    for (uint32_t v = 0; v < vertexCount; ++v) {
        if (renumber[v] != UINT32_MAX) {
            vb->Position3(int(renumber[v])) = vertices.Position3(int(v));
        }
    }
    // Second pass: each piece's start then end; new vertices numbered as they are first written.
    uint32_t* out = ib->GetData();
    uint32_t next = reused;
    size_t written = 0;
    // Must make the same choices as the first pass, from the validity test to the exact
    // comparisons of tStart and tEnd, because the buffers were sized from its counts.
    for (size_t k = 0; k < segments; ++k) {
        if (!valid(k)) {
            continue;
        }
        piecesOf(k, pieces);
        const SegmentClipRecord clip = clipOf(k);
        const Wm4::Vector3<float>& p0 = vertices.Position3(int(indices[2 * k]));
        const Wm4::Vector3<float>& p1 = vertices.Position3(int(indices[2 * k + 1]));
        Wm4::Vector3<float> a, b;
        // a and b are the ends of the clipped part of the segment. The interval parameter s runs
        // between them, not between the original end points.
        for (int c = 0; c < 3; ++c) {
            a[c] = p0[c] * (1.0f - clip.tStart) + p1[c] * clip.tStart;
            b[c] = p0[c] * (1.0f - clip.tEnd) + p1[c] * clip.tEnd;
        }
        auto newVertex = [&](const Wm4::Vector3<float>& position) {
            vb->Position3(int(next)) = position;
            return next++;
        };
        // The point at s = numerator / denominator, perspective-correct between A and B.
        auto bound = [&](int64_t numerator, int64_t denominator) {
            const float s = float(numerator) / float(denominator);
            // Maps 0 to 0 and 1 to 1 and shifts what lies between according to the weights. With
            // wStart 1 and wEnd 3, s = 0.5 gives 0.5 / (-2 * 0.5 + 3) = 0.25; with equal weights t
            // equals s.
            const float t = clip.wStart * s / ((clip.wStart - clip.wEnd) * s + clip.wEnd);
            Wm4::Vector3<float> position;
            for (int c = 0; c < 3; ++c) {
                position[c] = a[c] * (1.0f - t) + b[c] * t;
            }
            return newVertex(position);
        };
        for (const Piece& piece : pieces) {
            if (piece.startKind == End::A) {
                out[written++] = clip.tStart == 0.0f ? renumber[indices[2 * k]] : newVertex(a);
            } else {
                out[written++] = bound(piece.start->endNumerator, piece.start->endDenominator);
            }
            if (piece.endKind == End::B) {
                out[written++] = clip.tEnd == 1.0f ? renumber[indices[2 * k + 1]] : newVertex(b);
            } else {
                out[written++] = bound(piece.end->startNumerator, piece.end->startDenominator);
            }
        }
    }
    LineSegmentSet* baked = new LineSegmentSet();
    baked->VBuffer = vb;
    baked->IBuffer = ib;
    copyPlacement(*source, *baked);
    baked->UpdateMS(true, false, -2);
    return baked;
}

}  // namespace ctr
