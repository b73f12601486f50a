#pragma once
// Triangle mesh: a kxGeometry whose index buffer lists triangles.

#include <cstdint>

#include "kxSceneGraph/kxGeometry.h"

namespace kx {

class kxTriMesh : public kxGeometry {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxTriMesh(kxVertexBuffer* vertexBuffer, kxIndexBuffer* indexBuffer);
    ~kxTriMesh() override;

    // Index count / 3, truncated; 0 without an index buffer.
    int GetTriangleQuantity() const { return IBuffer ? IBuffer->GetIndexQuantity() / 3 : 0; }
    // The three indices of triangle i; false when i is out of range or the buffer is not 32-bit.
    virtual bool GetTriangle(int i, uint32_t& v0, uint32_t& v1, uint32_t& v2) const;

    // Recomputes area-weighted vertex normals when the layout has three normal channels.
    void UpdateModelNormals(int flags) override;

    static kxRttiInterface* Factory(kxBaseStream& stream);
};

}  // namespace kx
