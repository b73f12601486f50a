#include "kxSceneGraph/kxStandardMesh.h"

#include <algorithm>
#include <cmath>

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

kxTriMesh* kxStandardMesh::newMesh(int vertexCount, int triangleCount) const {
    if (mAttributes.GetPositionChannels() < 3) {
        return nullptr;
    }
    return new kxTriMesh(new kxVertexBuffer(mAttributes, vertexCount), new kxIndexBuffer(3 * triangleCount));
}

void kxStandardMesh::setVertex(kxVertexBuffer* vertices, int index, const Wm4::Vector3<float>& position,
                               const Wm4::Vector3<float>& normal) const {
    vertices->Position3(index) = mTransformation.ApplyForward(position, true);
    if (mAttributes.GetNormalChannels() >= 3) {
        vertices->Normal3(index) =
            mTransformation.ApplyNormal(Wm4::Vector3<float>(normal * (mInside ? -1.0f : 1.0f)));
    }
}

void kxStandardMesh::setTriangle(uint32_t*& out, uint32_t a, uint32_t b, uint32_t c) const {
    *out++ = a;
    *out++ = mInside ? c : b;
    *out++ = mInside ? b : c;
}

void kxStandardMesh::joinRings(uint32_t*& out, int first, int ringCount, int around, bool outward) const {
    for (int r = 0; r + 1 < ringCount; ++r) {
        const uint32_t lower = uint32_t(first + r * around);
        const uint32_t upper = lower + uint32_t(around);
        for (int i = 0; i < around; ++i) {
            const uint32_t next = uint32_t((i + 1) % around);
            if (outward) {
                setTriangle(out, lower + uint32_t(i), upper + next, lower + next);
                setTriangle(out, lower + uint32_t(i), upper + uint32_t(i), upper + next);
            } else {
                setTriangle(out, lower + uint32_t(i), lower + next, upper + next);
                setTriangle(out, lower + uint32_t(i), upper + next, upper + uint32_t(i));
            }
        }
    }
}

namespace {
Wm4::Vector3<float> onCircle(int i, int around, float radius, float z) {
    const double angle = 2.0 * 3.14159265358979323846 * double(i) / double(around);
    return Wm4::Vector3<float>(float(radius * std::cos(angle)), float(radius * std::sin(angle)), z);
}
}  // namespace

kxTriMesh* kxStandardMesh::Disk(int shellSamples, int radialSamples, float radius) const {
    const int shells = std::max(shellSamples, 2);
    const int around = std::max(radialSamples, 3);
    const int rings = shells - 1;
    kxTriMesh* mesh = newMesh(1 + rings * around, around * (2 * rings - 1));
    if (mesh == nullptr) {
        return nullptr;
    }
    kxVertexBuffer* vertices = mesh->getVBuffer();
    const Wm4::Vector3<float> up(0.0f, 0.0f, 1.0f);
    setVertex(vertices, 0, Wm4::Vector3<float>(0.0f, 0.0f, 0.0f), up);
    for (int r = 0; r < rings; ++r) {
        for (int i = 0; i < around; ++i) {
            setVertex(vertices, 1 + r * around + i,
                      onCircle(i, around, radius * float(r + 1) / float(rings), 0.0f), up);
        }
    }
    uint32_t* out = mesh->getIBuffer()->GetData();
    for (int i = 0; i < around; ++i) {
        setTriangle(out, 0, uint32_t(1 + i), uint32_t(1 + (i + 1) % around));
    }
    joinRings(out, 1, rings, around, true);
    return mesh;
}

kxTriMesh* kxStandardMesh::Cylinder(int axialSamples, int radialSamples, float radius, float height,
                                    bool closed) const {
    const int rings = std::max(axialSamples, 2);
    const int around = std::max(radialSamples, 3);
    const int side = rings * around;
    kxTriMesh* mesh = newMesh(side + (closed ? 2 : 0), 2 * around * (rings - 1) + (closed ? 2 * around : 0));
    if (mesh == nullptr) {
        return nullptr;
    }
    kxVertexBuffer* vertices = mesh->getVBuffer();
    for (int r = 0; r < rings; ++r) {
        const float z = -0.5f * height + height * float(r) / float(rings - 1);
        for (int i = 0; i < around; ++i) {
            const Wm4::Vector3<float> p = onCircle(i, around, radius, z);
            setVertex(vertices, r * around + i, p, Wm4::Vector3<float>(p[0] / radius, p[1] / radius, 0.0f));
        }
    }
    uint32_t* out = mesh->getIBuffer()->GetData();
    joinRings(out, 0, rings, around, false);
    if (closed) {
        const uint32_t bottom = uint32_t(side);
        const uint32_t top = bottom + 1;
        setVertex(vertices, int(bottom), Wm4::Vector3<float>(0.0f, 0.0f, -0.5f * height),
                  Wm4::Vector3<float>(0.0f, 0.0f, -1.0f));
        setVertex(vertices, int(top), Wm4::Vector3<float>(0.0f, 0.0f, 0.5f * height),
                  Wm4::Vector3<float>(0.0f, 0.0f, 1.0f));
        const uint32_t last = uint32_t((rings - 1) * around);
        for (int i = 0; i < around; ++i) {
            const uint32_t next = uint32_t((i + 1) % around);
            setTriangle(out, bottom, next, uint32_t(i));
            setTriangle(out, top, last + uint32_t(i), last + next);
        }
    }
    return mesh;
}

kxTriMesh* kxStandardMesh::Sphere(int zSamples, int radialSamples, float radius) const {
    const int rings = std::max(zSamples, 3) - 2;
    const int around = std::max(radialSamples, 3);
    kxTriMesh* mesh = newMesh(rings * around + 2, 2 * around * rings);
    if (mesh == nullptr) {
        return nullptr;
    }
    kxVertexBuffer* vertices = mesh->getVBuffer();
    for (int r = 0; r < rings; ++r) {
        const double polar = 3.14159265358979323846 * double(r + 1) / double(rings + 1);
        const float z = float(-std::cos(polar));
        const float ring = float(std::sin(polar));
        for (int i = 0; i < around; ++i) {
            const Wm4::Vector3<float> n = onCircle(i, around, ring, z);
            setVertex(vertices, r * around + i, n * radius, n);
        }
    }
    const uint32_t south = uint32_t(rings * around);
    const uint32_t north = south + 1;
    setVertex(vertices, int(south), Wm4::Vector3<float>(0.0f, 0.0f, -radius), Wm4::Vector3<float>(0, 0, -1));
    setVertex(vertices, int(north), Wm4::Vector3<float>(0.0f, 0.0f, radius), Wm4::Vector3<float>(0, 0, 1));
    uint32_t* out = mesh->getIBuffer()->GetData();
    joinRings(out, 0, rings, around, false);
    const uint32_t last = uint32_t((rings - 1) * around);
    for (int i = 0; i < around; ++i) {
        const uint32_t next = uint32_t((i + 1) % around);
        setTriangle(out, south, next, uint32_t(i));
        setTriangle(out, north, last + uint32_t(i), last + next);
    }
    return mesh;
}

kxTriMesh* kxStandardMesh::HalfSphere(int zSamples, int radialSamples, float radius) const {
    const int rings = std::max(zSamples, 2) - 1;
    const int around = std::max(radialSamples, 3);
    kxTriMesh* mesh = newMesh(rings * around + 1, around * (2 * rings - 1));
    if (mesh == nullptr) {
        return nullptr;
    }
    kxVertexBuffer* vertices = mesh->getVBuffer();
    for (int r = 0; r < rings; ++r) {
        const double polar = 0.5 * 3.14159265358979323846 * double(r) / double(rings);
        const float z = float(std::sin(polar));
        const float ring = float(std::cos(polar));
        for (int i = 0; i < around; ++i) {
            const Wm4::Vector3<float> n = onCircle(i, around, ring, z);
            setVertex(vertices, r * around + i, n * radius, n);
        }
    }
    const uint32_t pole = uint32_t(rings * around);
    setVertex(vertices, int(pole), Wm4::Vector3<float>(0.0f, 0.0f, radius), Wm4::Vector3<float>(0, 0, 1));
    uint32_t* out = mesh->getIBuffer()->GetData();
    joinRings(out, 0, rings, around, false);
    const uint32_t last = uint32_t((rings - 1) * around);
    for (int i = 0; i < around; ++i) {
        setTriangle(out, pole, last + uint32_t(i), last + uint32_t((i + 1) % around));
    }
    return mesh;
}

}  // namespace kx
