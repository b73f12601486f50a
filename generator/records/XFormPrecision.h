#pragma once

#include "wm4/kxGenericTransformation.h"

namespace tq::server::instancegraph {

// The single-precision form: matrix, translation and, in RS form, the scale (else a unit scale).
kx::kxGenericTransformation<float> toSinglePrecision(const kx::kxGenericTransformation<double>& xform);

}  // namespace tq::server::instancegraph
