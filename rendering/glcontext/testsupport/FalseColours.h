#pragma once
// Identifier pictures for the eye: the identifiers of an 8-bit RGB or RGBA picture (red the low
// byte) painted in false colours, each identifier a hue of its own (the golden-ratio sequence, so
// that neighbouring identifiers lie far apart), identifier 0 (nothing drawn) white. The raw picture
// keeps the identifiers; the false-colour one is written beside it.

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kxtest {

// The false colour of an identifier, as 8-bit red, green, blue.
inline void FalseColour(uint32_t id, unsigned char rgb[3]) {
    if (id == 0) {
        rgb[0] = rgb[1] = rgb[2] = 255;
        return;
    }
    const double hue = std::fmod(double(id) * 0.6180339887498949, 1.0) * 6.0;
    const double value = 0.92, chroma = value * 0.8, low = value - chroma;
    const double rising = chroma * (1.0 - std::fabs(std::fmod(hue, 2.0) - 1.0));
    double r = 0, g = 0, b = 0;
    switch (int(hue)) {
        case 0:
            r = chroma, g = rising;
            break;
        case 1:
            r = rising, g = chroma;
            break;
        case 2:
            g = chroma, b = rising;
            break;
        case 3:
            g = rising, b = chroma;
            break;
        case 4:
            r = rising, b = chroma;
            break;
        default:
            r = chroma, b = rising;
            break;
    }
    rgb[0] = static_cast<unsigned char>((r + low) * 255.0 + 0.5);
    rgb[1] = static_cast<unsigned char>((g + low) * 255.0 + 0.5);
    rgb[2] = static_cast<unsigned char>((b + low) * 255.0 + 0.5);
}

// count pixels of channels bytes (3 or 4) painted in place; an alpha channel becomes opaque.
inline void PaintFalseColours(unsigned char* pixels, size_t count, int channels) {
    for (size_t i = 0; i < count; ++i) {
        unsigned char* p = pixels + i * size_t(channels);
        FalseColour(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16, p);
        if (channels == 4) p[3] = 255;
    }
}

}  // namespace kxtest
