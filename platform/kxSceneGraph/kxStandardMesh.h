#pragma once
// Standard shapes as triangle meshes in a given vertex layout.

#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "wm4/kxGenericTransformation.h"

namespace kx {

class kxStandardMesh {
public:
    // Meshes in the layout of attributes (positions needed; normals written when it has three normal
    // channels, other channels left zero). inside true turns the triangles, and the normals, inward.
    // transformation (may be null, not kept) is applied to positions and normals.
    explicit kxStandardMesh(const kxAttributes& attributes, bool inside = false,
                            const kxGenericTransformation<float>* transformation = nullptr);

    // The box [-xExtent, xExtent] × [-yExtent, yExtent] × [-zExtent, zExtent]: four vertices per face
    // with the face normal, two triangles per face, counter-clockwise seen from outside, 32-bit
    // indices. A new mesh that holds no reference yet (the caller takes the first one); null when
    // the layout has no three position channels.
    kxTriMesh* Box(float xExtent, float yExtent, float zExtent) const;
    // The other shapes are centred on the origin around the z axis, with 32-bit indices, in the same
    // ownership and layout terms as Box; sample counts below 2 (3 around the axis) are raised to them.
    // A disk in the plane z = 0 facing +z: a centre vertex and shellSamples - 1 rings.
    kxTriMesh* Disk(int shellSamples, int radialSamples, float radius) const;
    // A cylinder from z = -height / 2 to height / 2 with axialSamples rings; closed adds a fan on
    // each end.
    kxTriMesh* Cylinder(int axialSamples, int radialSamples, float radius, float height, bool closed) const;
    // A sphere: the two poles and zSamples - 2 rings between them.
    kxTriMesh* Sphere(int zSamples, int radialSamples, float radius) const;
    // The half z >= 0 of the sphere, open at z = 0: the pole and zSamples - 1 rings.
    kxTriMesh* HalfSphere(int zSamples, int radialSamples, float radius) const;

private:
    // A mesh of vertexCount vertices and triangleCount triangles; null without three position channels.
    kxTriMesh* newMesh(int vertexCount, int triangleCount) const;
    // Position and normal of a vertex through the transformation (normals flipped inside).
    void setVertex(kxVertexBuffer* vertices, int index, const Wm4::Vector3<float>& position,
                   const Wm4::Vector3<float>& normal) const;
    // Writes triangle (a, b, c), turned when inside.
    void setTriangle(uint32_t*& out, uint32_t a, uint32_t b, uint32_t c) const;
    // Rings [first, first + ringCount) of `around` vertices each, joined side by side; outward: each
    // ring is wider than the one before in the same plane (else higher along z).
    void joinRings(uint32_t*& out, int first, int ringCount, int around, bool outward) const;

    kxAttributes mAttributes;
    bool mInside;
    kxGenericTransformation<float> mTransformation;
};

}  // namespace kx
