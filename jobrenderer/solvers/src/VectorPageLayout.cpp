/*
 * Fits the camera's view into the page area inside the margins, keeping its aspect ratio and
 * centring it, then derives the pixel size of the buffers to render. Lengths are in millimetres
 * until they are multiplied by pixelsPerMm. On a result other than Ok the layout is only partly
 * filled.
 */
#include "jobrenderer/solvers/VectorPageLayout.h"

#include <cmath>

namespace tq {
namespace solvers {

VectorPageLayoutResult computeVectorPageLayout(const VectorialExportOutput& output,
                                               VectorPageLayout& layout) {
    layout = VectorPageLayout();
    layout.usableWidth = output.pageWidth - (output.marginLeft + output.marginRight);
    layout.usableHeight = output.pageHeight - (output.marginTop + output.marginBottom);
    // Written as negated comparisons so that NaN is rejected as well.
    if (!(layout.usableWidth >= 1.0f) || !(layout.usableHeight >= 1.0f))
        return VectorPageLayoutResult::MarginsTooLarge;

    const float viewAspect =
        (output.camera.rMax - output.camera.rMin) / (output.camera.uMax - output.camera.uMin);
    // An area of 190 by 277 (ratio 0.69) with a view aspect of 1.5 takes the else branch: width
    // 190, height floor(126.67) = 126, and 75.5 of space above and below.
    if (layout.usableWidth / layout.usableHeight > viewAspect) {
        layout.drawWidth = std::floor(viewAspect * layout.usableHeight);
        layout.drawHeight = layout.usableHeight;
        layout.drawX = output.marginLeft + (layout.usableWidth - layout.drawWidth) * 0.5f;
        layout.drawY = output.marginTop;
    } else {
        layout.drawWidth = layout.usableWidth;
        layout.drawHeight = std::floor(layout.usableWidth / viewAspect);
        layout.drawX = output.marginLeft;
        layout.drawY = output.marginTop + (layout.usableHeight - layout.drawHeight) * 0.5f;
    }

    if (output.draft) {
        // This factor is dpi / 25.4, so the two values must change together.
        layout.pixelsPerMm = 2.952756f;
        layout.dpi = 75.0f;
    } else {
        layout.pixelsPerMm = 11.811024f;
        layout.dpi = 300.0f;
    }
    layout.pixelSize[0] = layout.drawWidth * layout.pixelsPerMm;
    layout.pixelSize[1] = layout.drawHeight * layout.pixelsPerMm;
    // Compared as floats first: a view that is not finite or far too large never reaches the casts.
    const float limit = float(kMaxVectorBufferSide) + 1.0f;
    for (const float side : layout.pixelSize) {
        // NaN fails here and infinity fails the next test.
        if (!(side >= 1.0f)) return VectorPageLayoutResult::NoDrawingSurface;
        if (!(side < limit)) return VectorPageLayoutResult::SurfaceTooLarge;
    }
    layout.pixelWidth = int32_t(layout.pixelSize[0]);
    layout.pixelHeight = int32_t(layout.pixelSize[1]);
    // The casts truncate, so the float limit lies one above the maximum; this checks the final
    // integers exactly.
    if (layout.pixelWidth > kMaxVectorBufferSide || layout.pixelHeight > kMaxVectorBufferSide)
        return VectorPageLayoutResult::SurfaceTooLarge;
    return VectorPageLayoutResult::Ok;
}

}  // namespace solvers
}  // namespace tq
