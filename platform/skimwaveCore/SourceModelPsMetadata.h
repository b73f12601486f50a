#pragma once
// Product-structure facts of a source model. So far: the sub-part levels of a source model, a bit
// mask over the names of the product-structure levels:
//   "nogeometry" (no bit, alone), "geometry" 1, "root" 2, "body" 4, "assembly" 8, "part" 16,
//   "component" 32, "geometricset" 64, "geometryparent" 128.

#include <cstdint>

#include "base/kxVariant.h"

namespace zq {

class SourceModelPsMetadata {
public:
    // ORs the bits of a list of level names into mask (mask is set to 0 first). False, with mask
    // holding the bits read so far, when value is not a list of known names.
    static bool SubPartLevelMaskFromVariant(const kx::kxVariant& value, int32_t& mask);
};

}  // namespace zq
