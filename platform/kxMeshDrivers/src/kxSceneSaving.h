#pragma once
// What the scene writers share: the node tree of saved objects walked into placed meshes.

#include <list>
#include <string>
#include <vector>

#include "kxSceneGraph/kxBaseGeometry.h"
#include "kxSceneGraph/kxObject.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxSpatial.h"
#include "wm4/kxGenericTransformation.h"

namespace kx {
namespace scenesave {

// A geometry's triangles when it has positions and triangles whose indices all lie inside its
// vertices; false otherwise (reason set).
bool triangleGeometry(const kxBaseGeometry& geometry, std::string& reason);
// Index position i of a buffer of either width.
uint32_t indexAt(const kxIndexBuffer& indices, size_t position);
// The 4x4 matrix (row-major, translation in the last column) of a transformation.
void homogeneous(const kxGenericTransformation<float>& t, float out[16]);

}  // namespace scenesave
}  // namespace kx
