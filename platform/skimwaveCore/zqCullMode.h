#pragma once
// Face culling of a source model's geometry.
//
//   code  text    meaning
//   0     "none"  both faces drawn
//   1     "cw"    back faces culled, front faces clockwise (counter-clockwise in mirrored instances)
//   2     "ccw"   back faces culled, front faces counter-clockwise (clockwise in mirrored instances)
//   3     "auto"  decided per source model from its geometry

#include <cstdint>
#include <string>

namespace zq {

enum CullMode : uint8_t { CullNone = 0, CullClockwise = 1, CullCounterClockwise = 2, CullAuto = 3 };

// The code of a text of the table (exact); CullAuto for any other text.
CullMode StringToCullMode(const std::string& text);
std::string CullModeToString(uint8_t mode);

}  // namespace zq
