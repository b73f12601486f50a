#pragma once
// Values of a JSON object (a variant map) by "/"-separated key path.

#include "kxSystem/kxVariant.h"

namespace jsonschemaimpl {

// The value at a '/'-separated path (empty segments look up the empty key), or null when a segment is
// missing or a non-final segment holds no map.
const kx::kxVariant* findPathValue(const kx::kxVariant::kxVariantMapImpl& map, const char* path);
// The value at the path, created (null) when missing; non-map intermediate values become maps. A
// leading '/' is ignored; a null path gives the entry "avoidcrashkey".
kx::kxVariant& editPathValue(kx::kxVariant::kxVariantMapImpl& map, const char* path);

}  // namespace jsonschemaimpl
