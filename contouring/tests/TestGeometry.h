#pragma once
// Small geometry builders for the contouring tests.

#include <cmath>
#include <cstdint>
#include <vector>

#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "wm4/Wm4Matrix4.h"

namespace ctrtest {

struct P3 {
    float x, y, z;
};

inline kx::kxVertexBuffer* makeVertices(const std::vector<P3>& positions,
                                        const std::vector<P3>* normals = nullptr) {
    kx::kxAttributes attributes;
    attributes.SetPositionChannels(3);
    if (normals != nullptr) {
        attributes.SetNormalChannels(3);
    }
    kx::kxVertexBuffer* vb = new kx::kxVertexBuffer(attributes, int(positions.size()));
    for (size_t i = 0; i < positions.size(); ++i) {
        vb->Position3(int(i)) = Wm4::Vector3<float>(positions[i].x, positions[i].y, positions[i].z);
        if (normals != nullptr) {
            const P3& n = (*normals)[i];
            vb->Normal3(int(i)) = Wm4::Vector3<float>(n.x, n.y, n.z);
        }
    }
    return vb;
}

inline kx::kxIndexBuffer* makeIndices(const std::vector<uint32_t>& indices) {
    kx::kxIndexBuffer* ib = new kx::kxIndexBuffer(int(indices.size()), kx::kxIndexBuffer::IBT_32BIT);
    for (size_t i = 0; i < indices.size(); ++i) {
        ib->GetData()[i] = indices[i];
    }
    return ib;
}

inline std::vector<uint32_t> indicesOf(const kx::kxIndexBuffer& ib) {
    return std::vector<uint32_t>(ib.GetData(), ib.GetData() + ib.GetIndexQuantity());
}

// Cube [0,1]^3 with split vertices per face (4 per face, face normals), 12 triangles.
inline void makeSplitCube(std::vector<P3>& positions, std::vector<P3>& normals,
                          std::vector<uint32_t>& triangles) {
    const P3 corners[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                           {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    // Faces as corner quads, counter-clockwise seen from outside, with their normal.
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                             {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
    const P3 faceNormals[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}};
    for (int f = 0; f < 6; ++f) {
        const uint32_t base = uint32_t(positions.size());
        for (int k = 0; k < 4; ++k) {
            positions.push_back(corners[faces[f][k]]);
            normals.push_back(faceNormals[f]);
        }
        for (uint32_t t : {0u, 1u, 2u, 0u, 2u, 3u}) {
            triangles.push_back(base + t);
        }
    }
}

// A new triangle mesh (no reference taken) over positions, placed at the identity.
inline kx::kxTriMesh* makeTriMesh(const std::vector<P3>& positions, const std::vector<uint32_t>& triangles) {
    return new kx::kxTriMesh(makeVertices(positions), makeIndices(triangles));
}

// Row-vector view projections, the viewer looking along +z (depth grows with z).
// Orthographic: x and y divided by the half sizes, z from near (-1) to far (1).
inline Wm4::Matrix4<float> orthographic(float halfWidth, float halfHeight, float nearZ, float farZ) {
    return Wm4::Matrix4<float>(1.0f / halfWidth, 0, 0, 0, 0, 1.0f / halfHeight, 0, 0, 0, 0,
                               2.0f / (farZ - nearZ), 0, 0, 0, -(farZ + nearZ) / (farZ - nearZ), 1);
}
// Perspective from the origin: w = z, x and y divided by z · tan(half angle).
inline Wm4::Matrix4<float> perspective(float tanHalfX, float tanHalfY, float nearZ, float farZ) {
    return Wm4::Matrix4<float>(1.0f / tanHalfX, 0, 0, 0, 0, 1.0f / tanHalfY, 0, 0, 0, 0,
                               (farZ + nearZ) / (farZ - nearZ), 1, 0, 0,
                               -2.0f * farZ * nearZ / (farZ - nearZ), 0);
}

// The box [low, high] with split vertices per face and face normals (counter-clockwise seen from
// outside), as a new mesh (no reference taken).
inline kx::kxTriMesh* makeBox(const P3& low, const P3& high) {
    std::vector<P3> positions, normals;
    std::vector<uint32_t> triangles;
    makeSplitCube(positions, normals, triangles);
    for (P3& p : positions) {
        p = P3{low.x + p.x * (high.x - low.x), low.y + p.y * (high.y - low.y),
               low.z + p.z * (high.z - low.z)};
    }
    return new kx::kxTriMesh(makeVertices(positions, &normals), makeIndices(triangles));
}

// Row-vector rotation of the world before a view: yaw about y, then pitch about x.
inline Wm4::Matrix4<float> rotation(double yaw, double pitch) {
    const float cy = float(std::cos(yaw)), sy = float(std::sin(yaw));
    const float cp = float(std::cos(pitch)), sp = float(std::sin(pitch));
    const Wm4::Matrix4<float> aboutY(cy, 0, -sy, 0, 0, 1, 0, 0, sy, 0, cy, 0, 0, 0, 0, 1);
    const Wm4::Matrix4<float> aboutX(1, 0, 0, 0, 0, cp, sp, 0, 0, -sp, cp, 0, 0, 0, 0, 1);
    return Wm4::Matrix4<float>(aboutY * aboutX);
}

// FNV-1a over 64-bit words, each taken lowest byte first: a digest of a result recorded once.
struct Digest {
    uint64_t value = 14695981039346656037ull;
    void add(uint64_t word) {
        for (int b = 0; b < 8; ++b) {
            value ^= (word >> (8 * b)) & 0xffu;
            value *= 1099511628211ull;
        }
    }
};

}  // namespace ctrtest
