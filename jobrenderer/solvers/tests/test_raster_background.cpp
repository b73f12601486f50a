// The background under the rendered picture: a plain colour, transparency, ghosts the kernel blended
// over its plain ground kept, and the identifier image's RGB form, on small hand-made images.
#include <gtest/gtest.h>

#include "jobrenderer/solvers/RasterBackground.h"

namespace {

kx::kxPointer<kx::kxImage> image(kx::kxImage::FormatMode format, int width, int height, uint8_t fill) {
    kx::kxPointer<kx::kxImage> result(new kx::kxImage(format, width, height));
    EXPECT_TRUE(result->AllocateData());
    for (uint64_t i = 0; i < result->GetByteSize(); ++i) result->GetData()[i] = fill;
    return result;
}

TEST(RasterBackground, ColourAndTransparency) {
    // 40 x 2 pixels rendered as 7; geometry (id 0x030201) on pixel (35, 1) only.
    kx::kxPointer<kx::kxImage> color = image(kx::kxImage::IT_RGB888, 40, 2, 7);
    kx::kxPointer<kx::kxImage> ids = image(kx::kxImage::IT_RGB888, 40, 2, 0);
    uint8_t* hit = ids->GetRow(1) + 35 * 3;
    hit[0] = 1;
    hit[1] = 2;
    hit[2] = 3;
    // The kernel's ground is 7; a ghost (no identifier) at (5, 1), a ground pixel off by one at (6, 1).
    const Wm4::ColorRGBA ground(7.0f / 255.0f, 7.0f / 255.0f, 7.0f / 255.0f, 1.0f);
    uint8_t* ghost = color->GetRow(1) + 5 * 3;
    ghost[0] = 90, ghost[1] = 91, ghost[2] = 92;
    color->GetRow(1)[6 * 3 + 2] = 8;
    tq::solvers::RasterOutputParameters output;
    output.transparentBackground = true;
    output.backgroundColor = Wm4::ColorRGBA(1.0f, 0.5f, 0.0f, 0.0f);
    kx::kxPointer<kx::kxImage> clear = tq::solvers::composeRasterBackground(*color, *ids, output, ground);
    ASSERT_TRUE(clear);
    ASSERT_EQ(clear->GetFormat(), kx::kxImage::IT_RGBA8888);
    const uint8_t* background = clear->GetRow(0);
    EXPECT_EQ(background[0], 255);
    EXPECT_EQ(background[1], 128);
    EXPECT_EQ(background[2], 0);
    EXPECT_EQ(background[3], 0);
    EXPECT_EQ(clear->GetRow(1)[35 * 4 + 3], 255);  // the geometry opaque
    EXPECT_EQ(clear->GetRow(1)[5 * 4 + 3], 255);   // the ghost too
    EXPECT_EQ(clear->GetRow(1)[6 * 4 + 3], 0);     // the ground within 1 is background
    output.transparentBackground = false;
    kx::kxPointer<kx::kxImage> opaque = tq::solvers::composeRasterBackground(*color, *ids, output, ground);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->GetFormat(), kx::kxImage::IT_RGB888);
    EXPECT_EQ(opaque->GetRow(0)[1], 128);
    EXPECT_EQ(opaque->GetRow(1)[35 * 3], 7);      // the geometry keeps its colour
    EXPECT_EQ(opaque->GetRow(1)[5 * 3 + 2], 92);  // so does the ghost
    EXPECT_EQ(opaque->GetRow(1)[6 * 3 + 2], 0);   // the ground within 1 is background
    // Sizes that differ, or a format without bytes per channel, give nothing.
    kx::kxPointer<kx::kxImage> other = image(kx::kxImage::IT_RGB888, 39, 2, 0);
    EXPECT_FALSE(tq::solvers::composeRasterBackground(*color, *other, output, ground));
    kx::kxPointer<kx::kxImage> depth = image(kx::kxImage::IT_R32F, 40, 2, 0);
    EXPECT_FALSE(tq::solvers::composeRasterBackground(*depth, *ids, output, ground));
}

TEST(RasterBackground, IdentifierImageAsRgb) {
    kx::kxPointer<kx::kxImage> rgba = image(kx::kxImage::IT_RGBA8888, 2, 1, 0);
    const uint8_t bytes[8] = {1, 2, 3, 255, 9, 8, 7, 255};
    for (int i = 0; i < 8; ++i) rgba->GetData()[i] = bytes[i];
    kx::kxPointer<kx::kxImage> rgb = tq::solvers::rgbIdentifierImage(rgba);
    ASSERT_TRUE(rgb);
    ASSERT_EQ(rgb->GetFormat(), kx::kxImage::IT_RGB888);
    const uint8_t* out = rgb->GetData();
    EXPECT_EQ(out[0] | out[1] << 8 | out[2] << 16, 0x030201);
    EXPECT_EQ(out[3] | out[4] << 8 | out[5] << 16, 0x070809);
    kx::kxPointer<kx::kxImage> same = image(kx::kxImage::IT_RGB888, 2, 1, 0);
    EXPECT_EQ(tq::solvers::rgbIdentifierImage(same).get(), same.get());
    EXPECT_FALSE(tq::solvers::rgbIdentifierImage(image(kx::kxImage::IT_R32F, 2, 1, 0)));
}

TEST(RasterBackground, KernelGroundIsTheOpaqueColour) {
    tq::solvers::RasterOutputParameters output;
    output.backgroundColor = Wm4::ColorRGBA(0.25f, 0.5f, 0.75f, 0.0f);
    const Wm4::ColorRGBA plain = tq::solvers::kernelGroundColor(output);
    EXPECT_EQ(plain.R(), 0.25f);
    EXPECT_EQ(plain.B(), 0.75f);
    EXPECT_EQ(plain.A(), 1.0f);
}

}  // namespace
