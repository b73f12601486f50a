/*
 * Turns an indexed triangle mesh into crease and border edge records, then merges the segments of
 * a line buffer into such records. Both passes orient each edge by its end positions, sort an
 * array of ids with one shared comparison, and walk the sorted result linearly. The merge relies
 * on the records arriving in that same order, which is how the crease pass emits them. Vertex
 * indices share a word with the perpendicular mark, so they have to be masked before they are
 * compared.
 */
#pragma once
// The crease-edge computation as first written: every half-edge sorted by an indirect comparison of
// its end-point positions. Kept as the reference of the differential tests and of the benchmark.

#include <algorithm>
#include <cmath>
#include <vector>

#include "ContouringInternal.h"
#include "CreaseEdgeInfo.h"
#include "wm4/Wm4Math.h"

namespace ctrtest {
namespace reference {

using ctr::CreaseEdgeInfo;
using ctr::impl::VertexView;

// Puts the lexicographically smaller position first, so the two half-edges of neighbouring
// triangles, which run in opposite directions, become equal keys. From (0,0,1) to (0,0,0), x and y
// tie and z decides: the ends swap. Coincident ends fall back to the smaller index.
inline void orientCanonically(const VertexView& view, uint32_t& i, uint32_t& j) {
    const float* pi = view.position(i);
    const float* pj = view.position(j);
    for (int c = 0; c < 3; ++c) {
        if (pi[c] < pj[c]) {
            return;
        }
        if (!(pi[c] == pj[c])) {
            std::swap(i, j);
            return;
        }
    }
    if (!(i < j)) {
        std::swap(i, j);
    }
}

// Orders by the start position, then the end position, and only then by vertex indices. Edges at
// the same place therefore end up adjacent even when their vertices are split, and distinct index
// pairs still get a definite order.
inline bool edgeLess(const VertexView& view, uint32_t a1, uint32_t b1, uint32_t a2, uint32_t b2) {
    const float* p[2] = {view.position(a1), view.position(b1)};
    const float* q[2] = {view.position(a2), view.position(b2)};
    for (int e = 0; e < 2; ++e) {
        for (int c = 0; c < 3; ++c) {
            const int order = ctr::impl::compareForSort(p[e][c], q[e][c]);
            if (order != 0) {
                return order < 0;
            }
        }
    }
    if (a1 != a2) {
        return a1 < a2;
    }
    return b1 < b2;
}

inline float dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

struct EdgeVector {
    float e[3];
    float tolerance;
};

inline EdgeVector edgeVector(const VertexView& view, uint32_t a, uint32_t b) {
    const float* pa = view.position(a);
    const float* pb = view.position(b);
    EdgeVector v;
    for (int c = 0; c < 3; ++c) {
        v.e[c] = pb[c] - pa[c];
    }
    // The factor is 1/1024 of the edge length, so the test against a unit normal does not depend
    // on scale: it accepts about 0.056 degrees away from a right angle.
    v.tolerance = std::sqrt(dot(v.e, v.e)) * 0.0009765625f;
    return v;
}

// The comparison is strict, so a zero-length edge, with tolerance 0, is never perpendicular.
inline bool perpendicular(const float* normal, const EdgeVector& v) {
    return std::fabs(dot(normal, v.e)) < v.tolerance;
}

inline void append(std::vector<CreaseEdgeInfo>& edges, uint32_t a, uint32_t b, bool mark) {
    edges.push_back(CreaseEdgeInfo{a, b | (mark ? CreaseEdgeInfo::kPerpendicularMark : 0u)});
}

inline bool ComputeCreaseEdgeInfo(std::vector<CreaseEdgeInfo>& edges, const kx::kxVertexBuffer* vertexBuffer,
                                  const kx::kxIndexBuffer* triangles, float angle,
                                  const kx::kxCancelInterfaceReadOnly& cancel) {
    edges.clear();
    if (vertexBuffer == nullptr || triangles == nullptr || !ctr::impl::hasPositions(*vertexBuffer) ||
        !ctr::impl::hasNormals(*vertexBuffer)) {
        return false;
    }
    const VertexView view(*vertexBuffer);
    const uint32_t triangleCount = uint32_t(triangles->GetIndexQuantity()) / 3;
    // Indices must also stay below the mark's value, since the mark is or-ed into the second index
    // of a record.
    const uint32_t vertexLimit = std::min<uint32_t>(view.count(), CreaseEdgeInfo::kPerpendicularMark);
    if (!ctr::impl::indicesBelow(*triangles, size_t(triangleCount) * 3, vertexLimit)) {
        return false;
    }
    const uint32_t* indices = triangles->GetData();

    std::vector<uint32_t> edgeIndices;
    std::vector<uint32_t> ids;
    edgeIndices.reserve(size_t(triangleCount) * 6);
    ids.reserve(size_t(triangleCount) * 3);
    for (uint32_t block = 0; block < triangleCount; block += 1000) {
        const uint32_t end = std::min(triangleCount, block + 1000);
        for (uint32_t t = block; t < end; ++t) {
            const uint32_t* tri = indices + size_t(t) * 3;
            for (int k = 0; k < 3; ++k) {
                uint32_t i = tri[k];
                uint32_t j = tri[(k + 1) % 3];
                orientCanonically(view, i, j);
                edgeIndices.push_back(i);
                edgeIndices.push_back(j);
                // Half-edge id h owns pairs 2h and 2h + 1; sorting moves the ids alone and leaves
                // the pairs in place.
                ids.push_back(3 * t + uint32_t(k));
            }
        }
        // Cancellation is polled once per block of 1000 triangles, and nothing is kept if it
        // strikes here.
        if (cancel.shouldCancel()) {
            edges.clear();
            return false;
        }
    }

    const uint32_t* pairs = edgeIndices.data();
    std::sort(ids.begin(), ids.end(), [&view, pairs](uint32_t x, uint32_t y) {
        return edgeLess(view, pairs[2 * size_t(x)], pairs[2 * size_t(x) + 1], pairs[2 * size_t(y)],
                        pairs[2 * size_t(y) + 1]);
    });
    edges.reserve(size_t(triangleCount) * 3 / 8);

    if (triangleCount > 0) {
        // The angle is in degrees. With 30 the threshold is about 0.866, so normals 90 degrees
        // apart (dot product 0) make a crease.
        const float threshold = std::cos(Wm4::Math<float>::DEG_TO_RAD * angle);
        size_t g = 0;
        while (g < ids.size()) {
            if (cancel.shouldCancel()) {
                break;
            }
            const uint32_t a = pairs[2 * size_t(ids[g])];
            const uint32_t b = pairs[2 * size_t(ids[g]) + 1];
            // A group is every half-edge lying between the same two positions, whatever its vertex
            // indices; the sort has made them contiguous.
            size_t groupEnd = g + 1;
            while (
                groupEnd < ids.size() &&
                ctr::impl::samePoint(view.position(a), view.position(pairs[2 * size_t(ids[groupEnd])])) &&
                ctr::impl::samePoint(view.position(b), view.position(pairs[2 * size_t(ids[groupEnd]) + 1]))) {
                ++groupEnd;
            }
            const EdgeVector ev = edgeVector(view, a, b);
            const float* na = view.normal(a);
            const float* nb = view.normal(b);
            // A half-edge without a partner is a border and is recorded whatever the angle.
            if (groupEnd == g + 1) {
                append(edges, a, b, perpendicular(na, ev) && perpendicular(nb, ev));
            } else {
                bool referenceAppended = false;
                // Each further half-edge is compared with the group's first one only. A difference
                // at either end is enough for a crease; shared vertices have identical normals and
                // normally drop out here.
                for (size_t m = g + 1; m < groupEnd; ++m) {
                    const uint32_t c = pairs[2 * size_t(ids[m])];
                    const uint32_t d = pairs[2 * size_t(ids[m]) + 1];
                    const float* nc = view.normal(c);
                    const float* nd = view.normal(d);
                    if (!(dot(na, nc) < threshold || dot(nb, nd) < threshold)) {
                        continue;
                    }
                    const bool mark = perpendicular(na, ev) && perpendicular(nb, ev) &&
                                      perpendicular(nc, ev) && perpendicular(nd, ev);
                    // The first half-edge is written once, ahead of its first differing partner,
                    // which also guarantees the two records read below.
                    if (!referenceAppended) {
                        append(edges, a, b, mark);
                        referenceAppended = true;
                    }
                    append(edges, c, d, mark);
                    const size_t n = edges.size();
                    // Three or more triangles on one edge can repeat an index pair; the repeat is
                    // dropped, and the mark is ignored in the comparison.
                    if (edges[n - 1].vertex0 == edges[n - 2].vertex0 &&
                        (edges[n - 1].vertex1 & CreaseEdgeInfo::kIndexMask) ==
                            (edges[n - 2].vertex1 & CreaseEdgeInfo::kIndexMask)) {
                        edges.pop_back();
                    }
                }
            }
            g = groupEnd;
        }
    }
    return !cancel.shouldCancel();
}

// The merge of a line buffer's segments into records in edge order, as first written: the segments
// sorted by edgeLess, then walked beside the records. For valid buffers and indices only.
inline bool ComputeEdgeInfoFromIBuffer(std::vector<CreaseEdgeInfo>& edges,
                                       const kx::kxVertexBuffer* vertexBuffer, kx::kxIndexBuffer* lines,
                                       std::vector<unsigned char>& flags) {
    const VertexView view(*vertexBuffer);
    const size_t segmentCount = lines != nullptr ? size_t(lines->GetIndexQuantity()) / 2 : 0;
    // Flag values: 2 for a record no segment matched, 3 for a record matched by a segment, 1 for a
    // segment appended as a new record.
    flags.assign(edges.size(), 2);
    if (lines == nullptr) {
        return true;
    }
    uint32_t* segments = lines->GetData();
    for (size_t k = 0; k < segmentCount; ++k) {
        // This rewrites the caller's line buffer: segments may come back with their ends swapped.
        orientCanonically(view, segments[2 * k], segments[2 * k + 1]);
    }
    std::vector<uint32_t> ids(segmentCount);
    for (size_t k = 0; k < segmentCount; ++k) {
        ids[k] = uint32_t(k);
    }
    std::sort(ids.begin(), ids.end(), [&](uint32_t x, uint32_t y) {
        return edgeLess(view, segments[2 * size_t(x)], segments[2 * size_t(x) + 1], segments[2 * size_t(y)],
                        segments[2 * size_t(y) + 1]);
    });
    std::vector<bool> consumed(segmentCount, false);
    const size_t recordCount = edges.size();
    size_t s = 0, r = 0;
    while (s < segmentCount && r < recordCount) {
        const uint32_t a = segments[2 * size_t(ids[s])];
        const uint32_t b = segments[2 * size_t(ids[s]) + 1];
        const uint32_t ea = edges[r].vertex0;
        const uint32_t eb = edges[r].vertex1 & CreaseEdgeInfo::kIndexMask;
        // A match needs equal vertex indices, not merely equal positions. Each record takes one
        // segment, so a duplicate segment stays unconsumed and is appended below.
        if (a == ea && b == eb) {
            flags[r] = 3;
            consumed[s] = true;
            ++s;
            ++r;
        } else if (edgeLess(view, a, b, ea, eb)) {
            ++s;
        } else {
            ++r;
        }
    }
    // Unmatched segments go after the existing records. Records A, C with segments B, C give A, C,
    // B with flags 2, 3, 1. Here k, like consumed, counts sorted positions.
    for (size_t k = 0; k < segmentCount; ++k) {
        if (consumed[k]) {
            continue;
        }
        const uint32_t a = segments[2 * size_t(ids[k])];
        const uint32_t b = segments[2 * size_t(ids[k]) + 1];
        const EdgeVector ev = edgeVector(view, a, b);
        append(edges, a, b, perpendicular(view.normal(a), ev) && perpendicular(view.normal(b), ev));
        flags.push_back(1);
    }
    return true;
}

}  // namespace reference
}  // namespace ctrtest
