// The endpoint index filled on the pool, and its frozen copy for the first trials.

#include "PolylineEndpointIndex.h"

#include <algorithm>

namespace ctr {
#pragma GCC visibility push(hidden)
namespace polylines {

// Node k always holds heads[k], and each job writes only the rows of its own vertices and the
// nodes of the ends there, so the jobs need no lock. ranges must not be zero.
void EndpointIndex::fillOnPool(uint32_t vertexCount, const EndVertices& ends, const FeatureRefs& heads,
                               size_t spare, size_t ranges, kx::ConcurrentPool* pool) {
    const size_t count = ends.size();
    mFirst.resize(vertexCount);  // each vertex range's job sets its rows
    mLast.resize(vertexCount);
    mNodes.clear();
    // Reserved before the resize, so that up to spare later calls of add do not move the nodes.
    mNodes.reserve(count + spare);
    mNodes.resize(count);  // every node is written by the job of its vertex
    // Rounded up so that every vertex falls in a part below ranges: 10 vertices in 4 ranges give
    // width 3, and vertex 9 goes to part 3. At least 1, as it is a divisor.
    const uint32_t width = uint32_t(std::max<uint64_t>((uint64_t(vertexCount) + ranges - 1) / ranges, 1));
    std::vector<Unset<uint32_t>> byPart(count);
    const std::vector<size_t> partStart = partOnPool(
        count, ranges, ranges, [&](size_t k) { return size_t(ends[k] / width); },
        [&](size_t k, size_t at) { byPart[at] = uint32_t(k); }, pool);
    kx::concurrent::MapIndices(
        ranges,
        [&](size_t p) {
            // Rounding up can carry late ranges past the end: 5 vertices in 4 ranges have width 2,
            // and range 3 (6 to 8) is clamped to an empty 5 to 5.
            const uint32_t v0 = uint32_t(std::min<uint64_t>(uint64_t(p) * width, vertexCount));
            const uint32_t v1 = uint32_t(std::min<uint64_t>(uint64_t(p + 1) * width, vertexCount));
            for (uint32_t v = v0; v < v1; ++v) mFirst[v] = mLast[v] = kNone;
            for (size_t q = partStart[p]; q < partStart[p + 1]; ++q) {
                const uint32_t k = byPart[q];
                const uint32_t v = ends[k];
                mNodes[k] = Node{heads[k], kNone};
                if (mFirst[v] == kNone) {
                    mFirst[v] = k;
                } else {
                    // Ends 7, 3, 7 chain node 0 to node 2 at vertex 7.
                    mNodes[mLast[v]].next = k;
                }
                mLast[v] = k;
            }
        },
        pool);
}

// The last nodes are not copied, since a frozen list is only walked. A later add writes next of a
// list's tail in the index, which the copy does not see.
void EndpointIndex::freeze(Frozen& frozen, size_t ranges, kx::ConcurrentPool* pool) const {
    frozen.first.resize(mFirst.size());
    frozen.next.resize(mNodes.size());
    kx::concurrent::MapRanges(pool, ranges, mFirst.size(), [&](size_t, size_t first, size_t last) {
        std::copy(mFirst.begin() + long(first), mFirst.begin() + long(last),
                  frozen.first.begin() + long(first));
    });
    kx::concurrent::MapRanges(pool, ranges, mNodes.size(), [&](size_t, size_t first, size_t last) {
        for (size_t n = first; n < last; ++n) frozen.next[n] = mNodes[n].next;
    });
}

}  // namespace polylines
#pragma GCC visibility pop
}  // namespace ctr
