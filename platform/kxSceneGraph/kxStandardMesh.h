#pragma once
// Standard shapes as triangle meshes in a given vertex layout.

#include "base/kxGenericTransformation.h"
#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxTriMesh.h"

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

private:
    kxAttributes mAttributes;
    bool mInside;
    kxGenericTransformation<float> mTransformation;
};

}  // namespace kx
