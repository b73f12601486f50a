#include "kxCommonAddOns/kxBVHTriangleContainer.h"

#include <cstring>

namespace {

uint32_t indexAt(const kx::kxIndexBuffer& indexBuffer, size_t position) {
    if (indexBuffer.GetIndexType() == kx::kxIndexBuffer::IBT_32BIT) {
        return indexBuffer.GetData()[position];
    }
    uint16_t index;
    std::memcpy(&index, static_cast<const unsigned char*>(indexBuffer.GetRawData()) + position * 2, 2);
    return index;
}

}  // namespace

kxBVHTriangleContainer::kxBVHTriangleContainer(const kx::kxVertexBuffer* vertexBuffer,
                                               const kx::kxIndexBuffer* indexBuffer) {
    if (vertexBuffer == nullptr || indexBuffer == nullptr || !vertexBuffer->GetAttributes().HasPosition()) {
        return;
    }
    const uint32_t vertexCount = uint32_t(vertexBuffer->GetVertexQuantity());
    const size_t triangleCount = size_t(indexBuffer->GetIndexQuantity()) / 3;
    mBoxes.resize(triangleCount);
    for (size_t t = 0; t < triangleCount; ++t) {
        kxBBox& box = mBoxes[t];
        for (size_t corner = 0; corner < 3; ++corner) {
            const uint32_t vertex = indexAt(*indexBuffer, 3 * t + corner);
            if (vertex >= vertexCount) {
                box.setEmpty();
                break;
            }
            box.extend(vertexBuffer->Position3(int(vertex)));
        }
    }
}

kxBVHTriangleContainer::kxBVHTriangleContainer(const kx::kxTriMesh& mesh)
    : kxBVHTriangleContainer(mesh.getVBuffer(), mesh.getIBuffer()) {}
