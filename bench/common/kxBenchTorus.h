#pragma once
// The benches' generated part: a torus of 2 x u x v triangles, named "part<index>", in a node of its
// own. place(i, j, a, b) gives the position of the vertex at angle a around the axis (step i)
// and b around the tube (step j); the normal is the tube's. objTorusPart writes the same part as an
// OBJ object.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxMaterialState.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"

namespace kxbench {

template <class Place>
kx::kxPointer<kx::kxNode> torusPart(uint32_t index, int u, int v, Place place) {
    constexpr float kPi = 3.14159265f;
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    kx::kxPointer<kx::kxVertexBuffer> vb(new kx::kxVertexBuffer(layout, u * v));
    for (int i = 0; i < u; ++i) {
        const float a = 2.0f * kPi * float(i) / float(u);
        for (int j = 0; j < v; ++j) {
            const float b = 2.0f * kPi * float(j) / float(v);
            vb->Normal3(i * v + j) =
                Wm4::Vector3<float>(std::cos(a) * std::cos(b), std::sin(a) * std::cos(b), std::sin(b));
            vb->Position3(i * v + j) = place(i, j, a, b);
        }
    }
    kx::kxPointer<kx::kxIndexBuffer> ib(new kx::kxIndexBuffer(6 * u * v));
    uint32_t* out = ib->GetData();
    for (int i = 0; i < u; ++i) {
        for (int j = 0; j < v; ++j) {
            const uint32_t a = uint32_t(i * v + j), b = uint32_t(((i + 1) % u) * v + j),
                           c = uint32_t(((i + 1) % u) * v + (j + 1) % v), d = uint32_t(i * v + (j + 1) % v);
            *out++ = a, *out++ = b, *out++ = c;
            *out++ = a, *out++ = c, *out++ = d;
        }
    }
    kx::kxPointer<kx::kxTriMesh> mesh(new kx::kxTriMesh(vb.get(), ib.get()));
    mesh->SetName("part" + std::to_string(index));
    mesh->setMaterialState(new kx::kxMaterialState(Wm4::ColorRGB(0.2f * float(index % 5), 0.5f, 0.7f)));
    kx::kxPointer<kx::kxNode> node(new kx::kxNode());
    node->AttachChild(mesh.get());
    return node;
}

// torusPart's vertices and triangles appended to out as OBJ text: an object "part<index>", its
// positions with three decimals, its faces numbered from first (the OBJ number of the part's
// first vertex; 1 for a file's first part).
template <class Place>
void objTorusPart(std::string& out, uint32_t index, int u, int v, uint64_t first, Place place) {
    constexpr float kPi = 3.14159265f;
    char line[96];
    const auto add = [&out, &line](char* end) { out.append(line, end); };
    out += "o part" + std::to_string(index) + "\n";
    for (int i = 0; i < u; ++i) {
        const float a = 2.0f * kPi * float(i) / float(u);
        for (int j = 0; j < v; ++j) {
            const float b = 2.0f * kPi * float(j) / float(v);
            const Wm4::Vector3<float> p = place(i, j, a, b);
            char* end = line;
            *end++ = 'v';
            for (int k = 0; k < 3; ++k) {
                *end++ = ' ';
                end = std::to_chars(end, line + sizeof(line), p[k], std::chars_format::fixed, 3).ptr;
            }
            *end++ = '\n';
            add(end);
        }
    }
    const auto face = [&line, &add](uint64_t x, uint64_t y, uint64_t z) {
        char* end = line;
        *end++ = 'f';
        for (const uint64_t corner : {x, y, z}) {
            *end++ = ' ';
            end = std::to_chars(end, line + sizeof(line), corner).ptr;
        }
        *end++ = '\n';
        add(end);
    };
    for (int i = 0; i < u; ++i) {
        for (int j = 0; j < v; ++j) {
            const uint64_t a = first + uint64_t(i * v + j), b = first + uint64_t(((i + 1) % u) * v + j),
                           c = first + uint64_t(((i + 1) % u) * v + (j + 1) % v),
                           d = first + uint64_t(i * v + (j + 1) % v);
            face(a, b, c);
            face(a, c, d);
        }
    }
}

}  // namespace kxbench
