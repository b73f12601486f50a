#pragma once
// The background of a raster output under the kernel's colour image: where the identifier image
// holds 0 (no geometry) the pixel becomes the checker or the background colour, elsewhere it keeps
// the rendered colour, opaque. The result is RGBA8 with a transparent background, RGB8 otherwise.

#include "jobrenderer/solvers/RasterExportParameters.h"
#include "kxSceneGraph/kxImage.h"
#include "kxSceneGraph/kxPointer.h"

namespace tq {
namespace solvers {

// color: RGB8 or RGBA8; ids: RGB8 or RGBA8 of the same size (identifier over red, green, blue).
// Null when the sizes or formats do not fit or the result cannot be allocated.
kx::kxPointer<kx::kxImage> composeRasterBackground(const kx::kxImage& color, const kx::kxImage& ids,
                                                   const RasterOutputParameters& output);

// The identifier image as RGB8 (a copy for RGBA8, the image itself for RGB8); null for another format.
kx::kxPointer<kx::kxImage> rgbIdentifierImage(const kx::kxPointer<kx::kxImage>& ids);

}  // namespace solvers
}  // namespace tq
