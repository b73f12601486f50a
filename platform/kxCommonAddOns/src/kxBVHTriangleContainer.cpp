/*
 * Computes one bounding box per triangle of an indexed mesh, so that box t belongs to the indices
 * 3t to 3t + 2. The box list gets its final size first, then one fill routine writes it, either in
 * a single pass or in chunks on the pool, with equal results.
 */
#include "kxCommonAddOns/kxBVHTriangleContainer.h"

#include <algorithm>
#include <cstring>

#include "kxSystem/kxConcurrentPool.h"

namespace {

uint32_t indexAt(const kx::kxIndexBuffer& indexBuffer, size_t position) {
    if (indexBuffer.GetIndexType() == kx::kxIndexBuffer::IBT_32BIT) {
        return indexBuffer.GetData()[position];
    }
    uint16_t index;
    // 16-bit indices are copied out bytewise, at two bytes per position, and widened.
    std::memcpy(&index, static_cast<const unsigned char*>(indexBuffer.GetRawData()) + position * 2, 2);
    return index;
}

}  // namespace

kxBVHTriangleContainer::kxBVHTriangleContainer(const kx::kxVertexBuffer* vertexBuffer,
                                               const kx::kxIndexBuffer* indexBuffer,
                                               kx::ConcurrentPool* pool) {
    if (vertexBuffer == nullptr || indexBuffer == nullptr || !vertexBuffer->GetAttributes().HasPosition()) {
        return;
    }
    const uint32_t vertexCount = uint32_t(vertexBuffer->GetVertexQuantity());
    // Leftover indices are dropped: 7 indices give 2 triangles.
    const size_t triangleCount = size_t(indexBuffer->GetIndexQuantity()) / 3;
    mBoxes.resize(triangleCount);
    const auto fill = [this, vertexBuffer, indexBuffer, vertexCount](size_t first, size_t last) {
        for (size_t t = first; t < last; ++t) {
            kxBBox& box = mBoxes[t];
            for (size_t corner = 0; corner < 3; ++corner) {
                const uint32_t vertex = indexAt(*indexBuffer, 3 * t + corner);
                if (vertex >= vertexCount) {
                    // One bad index discards the corners already added; the empty box keeps its
                    // slot, so later triangles keep their numbers.
                    box.setEmpty();
                    break;
                }
                box.extend(vertexBuffer->Position3(int(vertex)));
            }
        }
    };
    constexpr size_t kChunk = 16384;
    if (pool == nullptr || pool->getThreadCount() <= 1 || pool->isCallingThreadInRun() ||
        triangleCount <= kChunk) {
        fill(0, triangleCount);
        return;
    }
    std::vector<size_t> firsts;
    for (size_t first = 0; first < triangleCount; first += kChunk) firsts.push_back(first);
    // Chunks write disjoint elements of the presized list, so they need no lock; 40000 triangles
    // start chunks at 0, 16384 and 32768, the last ending at 40000.
    kx::concurrent::Map(
        firsts,
        [&fill, triangleCount](size_t first) { fill(first, std::min(triangleCount, first + kChunk)); }, 1,
        pool, nullptr);
}

kxBVHTriangleContainer::kxBVHTriangleContainer(const kx::kxTriMesh& mesh, kx::ConcurrentPool* pool)
    : kxBVHTriangleContainer(mesh.getVBuffer(), mesh.getIBuffer(), pool) {}
