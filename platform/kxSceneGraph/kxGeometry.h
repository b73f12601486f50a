#pragma once
// Indexed triangle geometry (three indices per triangle) and its mesh form kxTriMesh.

#include <vector>

#include "kxSceneGraph/kxBaseGeometry.h"

namespace kx {

class kxGeometry : public kxBaseGeometry {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxGeometry(kxVertexBuffer* vertexBuffer, kxIndexBuffer* indexBuffer);
    ~kxGeometry() override;

    static kxRttiInterface* Factory(kxBaseStream& stream);

    // Drawn after the main index buffer: the second one as quads, the further ones as quad strips.
    // Shared, may be empty; not part of the stream record.
    kxPointer<kxIndexBuffer> SecondIBuffer;
    std::vector<kxPointer<kxIndexBuffer>> FurtherIBuffers;
    kxIndexBuffer* getSecondIBuffer() const { return SecondIBuffer.get(); }

    // Weight of the vertex colours against the material colour, 0 to 1.
    float vertexColorBlendAmount = 0.0f;
    // Render flags; bits 4 to 19 exclude the cut planes of identifiers 0 to 15 from the item.
    uint32_t renderFlags = 0;

    // The world transformation as a row-vector matrix (GetRowVectorMatrix), 16 floats row by row,
    // valid until the next call on this geometry.
    const float* getWorldMatrix() const;

private:
    mutable float mWorldMatrix[16] = {};
};

}  // namespace kx
