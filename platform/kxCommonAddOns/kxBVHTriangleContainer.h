#pragma once
// Primitive container over the triangles of indexed geometry: primitive t is the triangle of the
// indices 3t, 3t+1 and 3t+2 (the kxTriMesh triangle accessor's numbering), its box that of the three
// stored positions (no transformation). The boxes are computed by the constructor; the buffers are
// not kept.
//
// A triangle with an index outside the vertex buffer gets the empty box. Buffers without positions,
// or null buffers, give no triangle. 16-bit and 32-bit index buffers are both read. With a pool, the
// boxes are computed in chunks on it (the same boxes; on the calling thread from inside its runs).

#include <cstdint>
#include <vector>

#include "kxCommonAddOns/kxLinearGenericBVHBuilder.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"

class kxBVHTriangleContainer : public kxLinearGenericBVHBuilder::tPrimitiveContainerInterface {
public:
    kxBVHTriangleContainer(const kx::kxVertexBuffer* vertexBuffer, const kx::kxIndexBuffer* indexBuffer,
                           kx::ConcurrentPool* pool = nullptr);
    explicit kxBVHTriangleContainer(const kx::kxTriMesh& mesh, kx::ConcurrentPool* pool = nullptr);

    const kxBBox& primitiveBox(uint32_t index) const override { return mBoxes[index]; }
    uint32_t primitiveCount() const override { return uint32_t(mBoxes.size()); }

private:
    std::vector<kxBBox> mBoxes;  // one box per triangle
};
