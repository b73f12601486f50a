#pragma once
// Small meshes for the loader's tests: float positions and normals, 32-bit indices, the material
// index in the name.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "skimwaveCore/zqMirror.h"

namespace loadertest {

inline kx::kxAttributes floatLayout() {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    return layout;
}

// points: x, y, z per vertex; every normal (0, 0, 1).
inline kx::kxPointer<kx::kxTriMesh> makeMesh(const std::vector<float>& points,
                                             const std::vector<uint32_t>& indices, uint32_t material) {
    const int count = int(points.size() / 3);
    kx::kxPointer<kx::kxVertexBuffer> vb = new kx::kxVertexBuffer(floatLayout(), count);
    for (int v = 0; v < count; ++v) {
        vb->Position3(v) =
            Wm4::Vector3<float>(points[size_t(3 * v)], points[size_t(3 * v + 1)], points[size_t(3 * v + 2)]);
        vb->Normal3(v) = Wm4::Vector3<float>(0.0f, 0.0f, 1.0f);
    }
    kx::kxPointer<kx::kxIndexBuffer> ib = new kx::kxIndexBuffer(int(indices.size()));
    if (!indices.empty()) std::memcpy(ib->GetData(), indices.data(), indices.size() * 4);
    kx::kxPointer<kx::kxTriMesh> mesh = new kx::kxTriMesh(vb.get(), ib.get());
    mesh->SetName(zq::zqMirror::PreFixNameWithMaterialId("mesh", material));
    return mesh;
}

// A closed box from (0, 0, 0) to (2, 3, 4): 8 corners (corner i at x = 2 (i & 1), y = 3 (i >> 1 & 1),
// z = 4 (i >> 2)), 12 triangles wound outwards.
inline kx::kxPointer<kx::kxTriMesh> makeBox(uint32_t material = 0) {
    std::vector<float> points;
    for (int i = 0; i < 8; ++i) {
        points.push_back(2.0f * float(i & 1));
        points.push_back(3.0f * float((i >> 1) & 1));
        points.push_back(4.0f * float(i >> 2));
    }
    const std::vector<uint32_t> indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                           2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    return makeMesh(points, indices, material);
}

// The box's twelve edges as corner pairs.
inline std::vector<uint32_t> boxEdges() {
    return {0, 1, 2, 3, 4, 5, 6, 7, 0, 2, 1, 3, 4, 6, 5, 7, 0, 4, 1, 5, 2, 6, 3, 7};
}

}  // namespace loadertest
