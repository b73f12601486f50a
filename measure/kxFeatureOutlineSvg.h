#pragma once
// The feature segments of a mesh's feature metadata as three orthographic SVG line drawings (x-y,
// y-z, x-z): one group per primitive type ("line", "arc", "other"), one group per primitive
// ("line_12"), one line per segment with the class list "_a-b_" plus " patch_contour" (edge-kind bit
// 1) and " crease" (bit 2).

#include "kxSceneGraph/kxFeatureMetadata.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSvg/kxSvgItems.h"

namespace kx {

// False, with the outputs untouched, when the vertex buffer is empty or the metadata has no segment
// buffer. Segments with an index outside the vertex buffer are skipped.
bool CreateSvgFromFeatureMetadata(const kxPointer<kxVertexBuffer>& vertexBuffer,
                                  const kxFeatureMetadata& metadata, svg::ItemInterfacePointer& outXY,
                                  svg::ItemInterfacePointer& outYZ, svg::ItemInterfacePointer& outXZ);

}  // namespace kx
