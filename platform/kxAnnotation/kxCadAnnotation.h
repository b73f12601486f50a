#pragma once

// CAD annotations: conversions used by annotation documents.

#include "base/kxVariant.h"
#include "wm4/Wm4Vector3.h"

namespace kx {

class kxCadAnnotation {
public:
    // The JSON array [x, y, z] as a list of three reals.
    static kxVariant::kxVariantListImpl Vector3fToJson(const Wm4::Vector3<float>& vector);
};

}  // namespace kx
