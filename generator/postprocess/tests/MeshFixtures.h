/*
 * Builds meshes in memory whose shape and counts are known in advance, plus the bytes of a weights
 * file. The two closed solids go through one helper that turns point and index lists into a mesh;
 * the plate fills its own buffers, as it also carries normals, material names and metadata. A
 * weights file fits a plate only when given that plate's triangle and vertex counts.
 */
#pragma once
// Small triangle meshes for the post-processing tests.

#include <cstdint>
#include <string>
#include <vector>

#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "skimwaveCore/SourceModelPsMetadata.h"
#include "skimwaveCore/zqMirror.h"
#include "skimwaveCore/zqSimplificationWeights.h"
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
        // Bit 0 of the corner number picks x, bit 1 y and bit 2 z, so corner 5 is (hi x, lo y, hi
        // z). The index list below relies on this numbering; with lo below hi its triangles face
        // outwards.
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
        // A fan from (0,0) covers the L although it is not convex, because the whole outline can
        // be seen from that corner: the areas 1, 0.5, 0.5 and 1 add up to 3. top is the index
        // offset of the ring.
        for (uint32_t t = 1; t < 5; ++t) triangles.insert(triangles.end(), {top, top + t, top + t + 1});
    }
    for (uint32_t e = 0; e < 6; ++e) {
        // The modulo joins the last edge, 5 to 0. Two triangles per edge and four per cap make 20.
        const uint32_t n = (e + 1) % 6;
        triangles.insert(triangles.end(), {e, n, e + 6, n, n + 6, e + 6});
    }
    return makeMesh(points, triangles);
}

// G x G quads per material, two materials side by side, normals +z, plain float normals.
inline kx::kxPointer<kx::kxNode> gridPlate(int g, uint32_t firstMaterial) {
    kx::kxPointer<kx::kxNode> node = new kx::kxNode();
    for (uint32_t material = 0; material < 2; ++material) {
        kx::kxAttributes layout;
        layout.SetPositionChannels(3);
        layout.SetNormalChannels(3);
        const int side = g + 1;
        kx::kxPointer<kx::kxVertexBuffer> vertices = new kx::kxVertexBuffer(layout, side * side);
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                // The materials share no vertices along the seam at x = g. The small z ripple
                // depends on the local x; with g = 6 it is 0 on both sides of the seam, so the
                // halves meet.
                vertices->Position3(y * side + x) =
                    Wm4::Vector3<float>(float(material * g + x), float(y), 0.01f * float((x * y) % 3));
                vertices->Normal3(y * side + x) = Wm4::Vector3<float>(0.0f, 0.0f, 1.0f);
            }
        }
        kx::kxPointer<kx::kxIndexBuffer> indices = new kx::kxIndexBuffer(6 * g * g);
        uint32_t* out = indices->GetData();
        for (int y = 0; y < g; ++y) {
            for (int x = 0; x < g; ++x) {
                const uint32_t a = uint32_t(y * side + x), b = a + 1, c = a + uint32_t(side), d = c + 1;
                // Both triangles run counterclockwise seen from +z, in agreement with the normals.
                for (uint32_t v : {a, b, d, a, d, c}) *out++ = v;
            }
        }
        kx::kxPointer<kx::kxTriMesh> mesh = new kx::kxTriMesh(vertices.get(), indices.get());
        mesh->SetName(zq::zqMirror::PreFixNameWithMaterialId("plate", firstMaterial + material));
        node->AttachChild(mesh.get());
    }
    node->setMetadata(new zq::SourceModelPsMetadata());
    return node;
}

// A ".weights" file of the given steps (file order) with every one of vertexCount vertices marked.
inline std::string weightsFileBytes(uint32_t triangleCount, uint32_t vertexCount,
                                    const std::vector<zq::SimplificationWeight>& records) {
    std::string bytes;
    const auto put = [&bytes](const void* data, size_t size) {
        bytes.append(static_cast<const char*>(data), size);
    };
    // The length covers itself, the three counts and the records (8 + 12 + 8 per record), not the
    // vertex mask: six records give 68.
    const uint64_t length = 20 + 8 * uint64_t(records.size());
    const uint32_t n = uint32_t(records.size()), words = (vertexCount + 63) / 64;
    put(&length, 8);
    put(&triangleCount, 4);
    put(&vertexCount, 4);
    put(&n, 4);
    for (const zq::SimplificationWeight& r : records) put(&r, 8);
    put(&words, 4);
    for (uint32_t w = 0; w < words; ++w) {
        const uint32_t bits = vertexCount - 64 * w;
        // 98 vertices need two words: the first is full, the second has its low 34 bits set. A
        // full word is handled apart, because shifting a 64-bit value by 64 is undefined.
        const uint64_t word = bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
        put(&word, 8);
    }
    return bytes;
}

}  // namespace postprocesstest
