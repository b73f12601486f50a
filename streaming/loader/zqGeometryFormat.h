#pragma once
// Forms of the geometry the loader and the low-definition builder hand to the renderer.
//
//   GeometryFormat     0 full precision: float normals, the material id as a float in texture
//                      coordinate unit 0; 1, 2, 3 compact (20 bytes a vertex): the normal as three
//                      16-bit integers in user 16-bit signed unit 0 (normal format "short", which
//                      the G-buffer programs read as normalised floats), the low 16 bits of the
//                      material id in user 16-bit unsigned channel unit 1; 2 and 3 also allow
//                      16-bit indices (at most 65,535 vertices)
//   LowDefMeshCulling  the two children of a baked low-definition model: 0 drawn with back faces
//                      culled, 1 without face culling

#include <cstdint>

#include "skimwaveCore/zqNormalFormat.h"

namespace zq {

enum GeometryFormat : uint32_t {
    GeometryFormatFull = 0,
    GeometryFormatCompact = 1,
    GeometryFormatCompact16 = 2,
    GeometryFormatCompact16Alt = 3,
};

// The normal format of the vertex buffers of a geometry format.
inline NormalFormat NormalFormatOfGeometry(uint32_t geometryFormat) {
    return geometryFormat == GeometryFormatFull ? NormalFloat : NormalShort;
}

enum LowDefMeshCulling : uint32_t {
    LowDefMeshCulled = 0,
    LowDefMeshNotCulled = 1,
};

}  // namespace zq
