#pragma once
// Debug output of the vectorisation: style sheets, stage drawings, measuring grids and matrix images.

#include <memory>
#include <opencv2/core/mat.hpp>
#include <string>

#include "kxSvg/kxSvgItems.h"

namespace tq {
namespace solvers {

// The style sheet of stage drawings (hover highlight of ".areas" paths, rounded joins, widths).
const std::string& stageDebugStyle();
// The hover-highlight sheet of final drawings when enabled, else the empty string.
std::string finalDebugStyle(bool enabled);

// Writes node as folder/name.svg in a document whose view box is (0, 0, width, height); nothing for
// a null node, a node without children or an empty folder. Failures are ignored.
void saveDebugSvg(const std::shared_ptr<kx::svg::Node>& node, const std::string& name, int32_t width,
                  int32_t height, const std::string& folder);

// Millimetre lines over widthPx x heightPx pixels, a 1 cm scale bar with its label and a pixel grid
// over one square centimetre.
std::shared_ptr<kx::svg::Node> createDebugGrid(int32_t widthPx, int32_t heightPx, float dpi);
std::shared_ptr<kx::svg::Node> createCentimeterGrid(float dpi);

// Saves an 8-bit matrix of 1, 3 (BGR) or 4 (BGRA) channels as an image (format from the extension);
// false for other matrix types or when the save fails.
bool saveMatAsImage(const std::string& path, const cv::Mat& matrix);

}  // namespace solvers
}  // namespace tq
