/*
 * Builds a smaller vertex buffer that holds just the positions a line index buffer refers to, with
 * equal positions merged, and a map from old vertex numbers to new ones. The used vertices are
 * marked in the map, sorted so that equal positions become neighbours, then numbered run by run,
 * the map serving as mark, flag and result in turn. The patched variant runs the same steps and
 * then rewrites the line indices in place through the map.
 */
#include <algorithm>

#include "ContouringInternal.h"
#include "LineSegmentSet.h"

namespace ctr {

namespace {

constexpr uint32_t kRepresentative = 0x80000000u;

}  // namespace

void LineSegmentSet::CreateFilteredVertexBuffer(const kx::kxVertexBuffer& vertexBuffer, const kx::kxIndexBuffer& lines,
                                                kx::kxPointer<kx::kxVertexBuffer>& outVertices,
                                                std::vector<uint32_t>& map) {
    outVertices.reset();
    const uint32_t vertexCount = uint32_t(vertexBuffer.GetVertexQuantity());
    // Clears the low bit, so an odd trailing index is ignored: 7 indices count as 6.
    const size_t usedCount = size_t(lines.GetIndexQuantity()) & ~size_t(1);
    // New indices carry bit 31 while the map is built, so the source must stay below 2^31.
    if (!impl::hasPositions(vertexBuffer) || vertexCount >= kRepresentative ||
        !impl::indicesBelow(lines, usedCount, vertexCount)) {
        map.clear();
        return;
    }
    const impl::VertexView view(vertexBuffer);
    // Until numbering starts, 0 means unused and 1 means used. Unused vertices keep 0, which
    // afterwards looks the same as new index 0, so the map is meaningful just for vertices the
    // lines use.
    map.assign(vertexCount, 0);
    const uint32_t* indices = lines.GetData();
    for (size_t i = 0; i < usedCount; ++i) {
        map[indices[i]] = 1;
    }

    std::vector<uint32_t> order(vertexCount);
    for (uint32_t v = 0; v < vertexCount; ++v) {
        order[v] = v;
    }
    // usedPositionOrder: used vertices first, then ascending position (x, y, z).
    std::sort(order.begin(), order.end(), [&map, &view](uint32_t a, uint32_t b) {
        if (map[a] != map[b]) {
            return map[a] > map[b];
        }
        const float* pa = view.position(a);
        const float* pb = view.position(b);
        for (int c = 0; c < 3; ++c) {
            const int cmp = impl::compareForSort(pa[c], pb[c]);
            if (cmp != 0) {
                return cmp < 0;
            }
        }
        return false;
    });

    uint32_t newCount = 0;
    size_t i = 0;
    while (i < order.size() && map[order[i]] != 0) {
        const uint32_t representative = order[i];
        map[representative] = newCount | kRepresentative;
        ++i;
        // NaN coordinates never compare equal, so such vertices stay apart.
        while (i < order.size() && map[order[i]] == 1 &&
               impl::samePoint(view.position(order[i]), view.position(representative))) {
            map[order[i]] = newCount;
            ++i;
        }
        ++newCount;
    }

    kx::kxAttributes attributes;
    attributes.SetPositionChannels(3);
    kx::kxVertexBuffer* compact = new kx::kxVertexBuffer(attributes, int(newCount));
    for (uint32_t v = 0; v < vertexCount; ++v) {
        if ((map[v] & kRepresentative) != 0) {
            map[v] &= ~kRepresentative;
            compact->Position3(int(map[v])) = vertexBuffer.Position3(int(v));
        }
    }
    outVertices = compact;
}

void LineSegmentSet::CreateFilteredVertexBufferPatched(const kx::kxVertexBuffer& vertexBuffer, kx::kxIndexBuffer& lines,
                                                       kx::kxPointer<kx::kxVertexBuffer>& outVertices) {
    std::vector<uint32_t> map;
    CreateFilteredVertexBuffer(vertexBuffer, lines, outVertices, map);
    const size_t count = size_t(lines.GetIndexQuantity());
    // Every index is renumbered, an odd trailing one included: it must be in range too.
    if (!outVertices || !impl::indicesBelow(lines, count, uint32_t(map.size()))) {
        return;
    }
    uint32_t* indices = lines.GetData();
    for (size_t i = 0; i < count; ++i) {
        indices[i] = map[indices[i]];
    }
}

}  // namespace ctr
