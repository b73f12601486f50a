#pragma once
// Indexed triangle geometry (three indices per triangle) and its mesh form kxTriMesh.

#include "kxSceneGraph/kxBaseGeometry.h"

namespace kx {

class kxGeometry : public kxBaseGeometry {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxGeometry(kxVertexBuffer* vertexBuffer, kxIndexBuffer* indexBuffer);
    ~kxGeometry() override;

    static kxRttiInterface* Factory(kxBaseStream& stream);
};

}  // namespace kx
