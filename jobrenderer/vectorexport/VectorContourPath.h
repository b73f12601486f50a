#pragma once
// Small helpers of the vectorisation: contours into path builders, stable colours, resolution.

#include <opencv2/core/types.hpp>
#include <string>
#include <vector>

#include "kxSvg/kxSvgItems.h"

namespace tq {
namespace solvers {

// Adds the contour as one open-ended sub-path of lines between consecutive points (no closing line
// of its own, no scaling); an empty contour adds nothing.
void appendContourToPath(const std::vector<cv::Point>& contour, kx::svg::PathBuilder& builder);

// "#RRGGBB" from the low 24 bits of the text's digest (little-endian): the same text, the same colour.
std::string colorFromText(const std::string& text);
// The colour tag of the first three digest bytes (byte 2 gives the first two digits).
std::string colorTagFromDigest(const unsigned char* digest);

// dpi / 25.4 in single precision.
float pixelsPerMillimeter(float dpi);

}  // namespace solvers
}  // namespace tq
