/*
 * Turns the kernel's colour and identifier renderings into output images. The scene is drawn on
 * the opaque ground from kernelGroundColor, and composeRasterBackground then tells geometry from
 * ground, pixel by pixel, to put the requested background, possibly transparent, in place of the
 * ground. The ground passed to it must be the one the colour image was drawn on, or empty pixels
 * would pass for geometry. rgbIdentifierImage separately brings an identifier image down to three
 * channels.
 */
#include "jobrenderer/solvers/RasterBackground.h"

#include <cmath>
#include <cstdlib>

namespace tq {
namespace solvers {

namespace {

uint8_t toByte(float value) {
    // The negated test sends NaN to 0 along with negative values, so lround only sees values
    // between 0 and 1. 0.5 gives 127.5, rounded to 128.
    if (!(value > 0.0f)) return 0;
    if (value >= 1.0f) return 255;
    return uint8_t(std::lround(value * 255.0f));
}

bool isRgbOrRgba(const kx::kxImage& image) {
    return image.GetFormat() == kx::kxImage::IT_RGB888 || image.GetFormat() == kx::kxImage::IT_RGBA8888;
}

}  // namespace

Wm4::ColorRGBA kernelGroundColor(const RasterOutputParameters& output) {
    // The requested alpha is left out here; composeRasterBackground brings it in.
    return Wm4::ColorRGBA(output.backgroundColor.R(), output.backgroundColor.G(), output.backgroundColor.B(),
                          1.0f);
}

kx::kxPointer<kx::kxImage> composeRasterBackground(const kx::kxImage& color, const kx::kxImage& ids,
                                                   const RasterOutputParameters& output,
                                                   const Wm4::ColorRGBA& kernelGround) {
    // Both images must have the same size, since one x and y serve for the two.
    if (!isRgbOrRgba(color) || !isRgbOrRgba(ids) || color.GetWidth() != ids.GetWidth() ||
        color.GetHeight() != ids.GetHeight() || color.GetData() == nullptr || ids.GetData() == nullptr) {
        return nullptr;
    }
    const bool alpha = output.transparentBackground;
    kx::kxPointer<kx::kxImage> result(new kx::kxImage(
        alpha ? kx::kxImage::IT_RGBA8888 : kx::kxImage::IT_RGB888, color.GetWidth(), color.GetHeight()));
    if (!result->AllocateData()) return nullptr;
    const uint8_t plain[4] = {toByte(output.backgroundColor.R()), toByte(output.backgroundColor.G()),
                              toByte(output.backgroundColor.B()),
                              alpha ? toByte(output.backgroundColor.A()) : uint8_t(255)};
    // Kept as int so that the differences below can be negative.
    const int ground[3] = {toByte(kernelGround.R()), toByte(kernelGround.G()), toByte(kernelGround.B())};
    // Each image has its own step, so an RGBA colour image can go with RGB identifiers.
    const int inStep = color.GetBytesPerPixel(), idStep = ids.GetBytesPerPixel(), outStep = alpha ? 4 : 3;
    for (int y = 0; y < color.GetHeight(); ++y) {
        const uint8_t* in = color.GetRow(uint64_t(y));
        const uint8_t* id = ids.GetRow(uint64_t(y));
        uint8_t* out = result->GetRow(uint64_t(y));
        for (int x = 0; x < color.GetWidth(); ++x, in += inStep, id += idStep, out += outStep) {
            bool geometry = (id[0] | id[1] | id[2]) != 0;
            // A pixel without an identifier still counts as geometry if a channel is more than 1
            // away from the ground. With a ground of 128, 129 is taken as ground and 130 as
            // geometry; the margin of 1 absorbs rounding.
            for (int c = 0; c < 3 && !geometry; ++c) geometry = std::abs(int(in[c]) - ground[c]) > 1;
            if (geometry) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                if (alpha) out[3] = 255;
            } else {
                for (int c = 0; c < outStep; ++c) out[c] = plain[c];
            }
        }
    }
    return result;
}

kx::kxPointer<kx::kxImage> rgbIdentifierImage(const kx::kxPointer<kx::kxImage>& ids) {
    if (!ids || ids->GetData() == nullptr) return nullptr;
    // Hands back the same image, not a copy, so a change to the result would also change the
    // caller's image.
    if (ids->GetFormat() == kx::kxImage::IT_RGB888) return ids;
    if (ids->GetFormat() != kx::kxImage::IT_RGBA8888) return nullptr;
    kx::kxPointer<kx::kxImage> rgb(
        new kx::kxImage(kx::kxImage::IT_RGB888, ids->GetWidth(), ids->GetHeight()));
    if (!rgb->AllocateData()) return nullptr;
    const uint8_t* in = ids->GetData();
    uint8_t* out = rgb->GetData();
    // Drops the fourth byte of each pixel and copies the other three unchanged, because a rounded
    // or blended identifier would name something else.
    for (uint64_t i = 0; i < ids->GetQuantity(); ++i, in += 4, out += 3) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
    }
    return rgb;
}

}  // namespace solvers
}  // namespace tq
