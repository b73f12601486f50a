#include "skimwaveCore/zqMeshAnalyser.h"

#include <cstring>

namespace zq {

bool MeshAnalyser::determineIdealMaterial(const kx::kxTriMesh& mesh, uint32_t materialCount,
                                          uint32_t& material) {
    const kx::kxVertexBuffer* vertices = mesh.getVBuffer();
    const kx::kxIndexBuffer* triangles = mesh.getIBuffer();
    if (vertices == nullptr || triangles == nullptr || triangles->GetData() == nullptr ||
        vertices->GetData() == nullptr) {
        return false;
    }
    const kx::kxAttributes& layout = vertices->GetAttributes();
    const int offset = layout.GetUserOffset(kx::kxAttributes::UC_UINT32, 0);
    if (offset < 0 || layout.GetUserChannels(kx::kxAttributes::UC_UINT32, 0) < 1 ||
        layout.GetPositionChannels() != 3) {
        return false;
    }
    const uint32_t vertexCount = uint32_t(vertices->GetVertexQuantity());
    const uint32_t triangleCount = uint32_t(triangles->GetIndexQuantity()) / 3;
    if (triangleCount == 0 || materialCount == 0) return false;
    mAreas.assign(materialCount, 0.0);
    const uint32_t* index = triangles->GetData();
    const size_t stride = size_t(vertices->GetVertexSize());
    for (uint32_t t = 0; t < triangleCount; ++t) {
        const uint32_t a = index[3 * t], b = index[3 * t + 1], c = index[3 * t + 2];
        if (a >= vertexCount || b >= vertexCount || c >= vertexCount) return false;
        uint32_t id = 0;
        std::memcpy(&id, vertices->GetData() + a * stride + size_t(offset), 4);
        if (id >= materialCount) return false;
        const auto e1 = vertices->Position3(int(b)) - vertices->Position3(int(a));
        const auto e2 = vertices->Position3(int(c)) - vertices->Position3(int(a));
        mAreas[id] += 0.5 * double(e1.Cross(e2).Length());
    }
    material = 0;
    for (uint32_t m = 1; m < materialCount; ++m) {
        if (mAreas[m] > mAreas[material]) material = m;
    }
    return true;
}

}  // namespace zq
