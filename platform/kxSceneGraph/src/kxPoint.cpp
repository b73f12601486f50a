/*
 * Builds point geometry from a count: a vertex buffer with three position channels and an index
 * buffer that refers to each vertex once.
 */
#include "kxSceneGraph/kxPoint.h"

namespace kx {

const kxRtti kxPoint::TYPE("kx.kxPoint", &kxBaseGeometry::TYPE);

namespace {
kxVertexBuffer* pointVertices(int count) {
    kxAttributes attributes;
    attributes.SetPositionChannels(3);
    return new kxVertexBuffer(attributes, count);
}
kxIndexBuffer* pointIndices(int count) {
    kxIndexBuffer* indices = new kxIndexBuffer(count, kxIndexBuffer::IBT_32BIT);
    for (int i = 0; i < indices->GetIndexQuantity(); ++i) {
        // Count 3 gives indices 0, 1, 2. The uint32_t values go with the 32-bit index type chosen
        // above.
        indices->GetData()[i] = uint32_t(i);
    }
    return indices;
}
}  // namespace

kxPoint::kxPoint(int count) : kxBaseGeometry(pointVertices(count), pointIndices(count)) {}

kxPoint::~kxPoint() = default;

}  // namespace kx
