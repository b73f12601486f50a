#pragma once
// The plain background of a raster output under the kernel's colour image, which the kernel drew over
// an opaque ground (kernelGroundColor): where the identifier image holds 0 (no opaque geometry) and
// the pixel is that ground, it becomes the background colour; elsewhere (opaque geometry, ghosts
// blended over the ground) it keeps the rendered colour, opaque. The result is RGBA8 with a
// transparent background, RGB8 otherwise. (A checker background is the kernel's ground plane.)

#include "jobrenderer/solvers/RasterExportParameters.h"
#include "kxSceneGraph/kxImage.h"
#include "kxSceneGraph/kxPointer.h"

namespace tq {
namespace solvers {

// color: RGB8 or RGBA8; ids: RGB8 or RGBA8 of the same size (identifier over red, green, blue).
// A pixel is the ground within 1 per channel. Null when the sizes or formats do not fit or the
// result cannot be allocated.
kx::kxPointer<kx::kxImage> composeRasterBackground(const kx::kxImage& color, const kx::kxImage& ids,
                                                   const RasterOutputParameters& output,
                                                   const Wm4::ColorRGBA& kernelGroundColor);

// The plain ground the kernel draws an output over: its background colour, opaque.
Wm4::ColorRGBA kernelGroundColor(const RasterOutputParameters& output);

// The identifier image as RGB8 (a copy for RGBA8, the image itself for RGB8); null for another format.
kx::kxPointer<kx::kxImage> rgbIdentifierImage(const kx::kxPointer<kx::kxImage>& ids);

}  // namespace solvers
}  // namespace tq
