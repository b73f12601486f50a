#pragma once
// The page layout of one vector export output: the drawing area, in millimetres from the page's
// top-left corner, with the view's width-to-height ratio and a whole number of millimetres in its
// free dimension, centred where the view leaves room; and the size of the rendered buffers (300
// dots per inch, 75 for a draft page).

#include <cstdint>

#include "jobrenderer/solvers/VectorExportParameters.h"

namespace tq {
namespace solvers {

struct VectorPageLayout {
    float usableWidth = 0, usableHeight = 0;
    float drawX = 0, drawY = 0, drawWidth = 0, drawHeight = 0;
    float pixelsPerMm = 0;
    float dpi = 0;
    float pixelSize[2] = {0, 0};  // drawing size in pixels, not truncated
    int32_t pixelWidth = 0, pixelHeight = 0;
};

enum class VectorPageLayoutResult {
    Ok,
    MarginsTooLarge,   // usable width or height below 1 mm
    NoDrawingSurface,  // a buffer side below 1 pixel
    SurfaceTooLarge,   // a buffer side above kMaxVectorBufferSide
};

constexpr int32_t kMaxVectorBufferSide = 32768;

// Bytes a pixel of the three rendered buffers (colour, ids, edges) take together.
constexpr uint64_t kVectorBufferBytesPerPixel = 12;

// The layout of output's page for its view window; layout is filled as far as the result allows.
VectorPageLayoutResult computeVectorPageLayout(const VectorialExportOutput& output, VectorPageLayout& layout);

// Bytes of the rendered buffers of a computed layout.
inline uint64_t vectorBufferBytes(const VectorPageLayout& layout) {
    return uint64_t(layout.pixelWidth) * uint64_t(layout.pixelHeight) * kVectorBufferBytesPerPixel;
}

}  // namespace solvers
}  // namespace tq
