#pragma once
// Small triangle meshes for the post-processing tests.

#include <cstdint>
#include <vector>

#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "wm4/Wm4Vector3.h"

namespace postprocesstest {

inline kx::kxPointer<kx::kxTriMesh> makeMesh(const std::vector<Wm4::Vector3<float>>& points,
                                             const std::vector<uint32_t>& triangles) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    kx::kxPointer<kx::kxVertexBuffer> vertices(new kx::kxVertexBuffer(layout, int(points.size())));
    for (size_t v = 0; v < points.size(); ++v) vertices->Position3(int(v)) = points[v];
    kx::kxPointer<kx::kxIndexBuffer> indices(new kx::kxIndexBuffer(int(triangles.size())));
    for (size_t i = 0; i < triangles.size(); ++i) indices->GetData()[i] = triangles[i];
    return kx::kxPointer<kx::kxTriMesh>(new kx::kxTriMesh(vertices.get(), indices.get()));
}

// The closed surface of the box [lo, hi] (12 triangles over its 8 corners).
inline kx::kxPointer<kx::kxTriMesh> makeBoxShell(const Wm4::Vector3<float>& lo,
                                                 const Wm4::Vector3<float>& hi) {
    std::vector<Wm4::Vector3<float>> corners;
    for (int c = 0; c < 8; ++c) {
        corners.emplace_back((c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]);
    }
    return makeMesh(corners, {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                              2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5});
}

// The closed surface of the L-shaped prism over (0,0) (2,0) (2,1) (1,1) (1,2) (0,2), z from 0 to 1.
inline kx::kxPointer<kx::kxTriMesh> makeLPrism() {
    const float outline[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    std::vector<Wm4::Vector3<float>> points;
    for (float z : {0.0f, 1.0f}) {
        for (const auto& p : outline) points.emplace_back(p[0], p[1], z);
    }
    std::vector<uint32_t> triangles;
    for (uint32_t top : {0u, 6u}) {
        for (uint32_t t = 1; t < 5; ++t) triangles.insert(triangles.end(), {top, top + t, top + t + 1});
    }
    for (uint32_t e = 0; e < 6; ++e) {
        const uint32_t n = (e + 1) % 6;
        triangles.insert(triangles.end(), {e, n, e + 6, n, n + 6, e + 6});
    }
    return makeMesh(points, triangles);
}

}  // namespace postprocesstest
