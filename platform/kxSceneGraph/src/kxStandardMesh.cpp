#include "kxSceneGraph/kxStandardMesh.h"

#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxVertexBuffer.h"

namespace kx {

kxStandardMesh::kxStandardMesh(const kxAttributes& attributes, bool inside,
                               const kxGenericTransformation<float>* transformation)
    : mAttributes(attributes), mInside(inside) {
    if (transformation != nullptr) {
        mTransformation = *transformation;
    }
}

kxTriMesh* kxStandardMesh::Box(float xExtent, float yExtent, float zExtent) const {
    if (mAttributes.GetPositionChannels() < 3) {
        return nullptr;
    }
    using Vec3 = Wm4::Vector3<float>;
    const float extent[3] = {xExtent, yExtent, zExtent};
    kxVertexBuffer* vertices = new kxVertexBuffer(mAttributes, 24);
    kxIndexBuffer* indices = new kxIndexBuffer(36);
    uint32_t* index = indices->GetData();
    const bool withNormals = mAttributes.GetNormalChannels() >= 3;
    int vertex = 0;
    for (int axis = 0; axis < 3; ++axis) {
        const int u = (axis + 1) % 3;
        const int v = (axis + 2) % 3;
        for (const float side : {-1.0f, 1.0f}) {
            // Corners in the order (-u,-v), (+u,-v), (+u,+v), (-u,+v) around the face.
            const float signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            Vec3 normal(0.0f, 0.0f, 0.0f);
            normal[axis] = mInside ? -side : side;
            for (int c = 0; c < 4; ++c) {
                Vec3 p;
                p[axis] = side * extent[axis];
                p[u] = signs[c][0] * extent[u];
                p[v] = signs[c][1] * extent[v];
                vertices->Position3(vertex + c) = mTransformation.ApplyForward(p, true);
                if (withNormals) {
                    vertices->Normal3(vertex + c) = mTransformation.ApplyNormal(normal);
                }
            }
            // u × v points along +axis: (0,1,2) is counter-clockwise seen from the + side.
            const bool flip = (side > 0.0f) == mInside;
            const uint32_t base = uint32_t(vertex);
            const uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
            for (int t = 0; t < 2; ++t) {
                const uint32_t* corners = quad + 3 * t;
                *index++ = base + corners[0];
                *index++ = base + (flip ? corners[2] : corners[1]);
                *index++ = base + (flip ? corners[1] : corners[2]);
            }
            vertex += 4;
        }
    }
    return new kxTriMesh(vertices, indices);
}

}  // namespace kx
