#pragma once
// A line of text in a picture read back against FreeType: the picture's ink (pixels darker than half
// grey) against the text rasterised by FreeType from a font file, its ink box scaled onto the
// picture's. The match is the intersection over union of the two ink masks (1 for the same
// shapes); comparing the expected text with look-alikes ("R5" with "RS") tells which one stands
// there.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <string>
#include <vector>

namespace kxtest {

// An ink mask, rows top first, and the box of its ink.
struct InkMask {
    int width = 0, height = 0;
    std::vector<unsigned char> ink;  // 1 or 0
    int left = 0, top = 0, right = -1, bottom = -1;

    bool empty() const { return right < left || bottom < top; }
    void box() {
        left = width, top = height, right = -1, bottom = -1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                if (!ink[size_t(y) * size_t(width) + size_t(x)]) continue;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    }
};

// The ink of an 8-bit grey picture (rows top first).
inline InkMask InkOf(const std::vector<unsigned char>& grey, int width, int height) {
    InkMask mask;
    mask.width = width, mask.height = height;
    mask.ink.resize(size_t(width) * size_t(height));
    for (size_t i = 0; i < mask.ink.size() && i < grey.size(); ++i) mask.ink[i] = grey[i] < 128 ? 1 : 0;
    mask.box();
    return mask;
}

// text on one line by FreeType at 256 pixels per em (pen advances, no kerning); empty on failure.
inline InkMask InkOfText(const std::string& fontFile, const std::string& text) {
    InkMask mask;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0) return mask;
    if (FT_New_Face(library, fontFile.c_str(), 0, &face) == 0 && FT_Set_Pixel_Sizes(face, 0, 256) == 0) {
        const int ascent = 320, size = 400;  // room above and below the baseline
        mask.width = int(text.size()) * size + size, mask.height = 2 * size;
        mask.ink.assign(size_t(mask.width) * size_t(mask.height), 0);
        int pen = size / 2;
        for (char c : text) {
            if (FT_Load_Char(face, FT_ULong(static_cast<unsigned char>(c)), FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot slot = face->glyph;
            for (int row = 0; row < int(slot->bitmap.rows); ++row)
                for (int column = 0; column < int(slot->bitmap.width); ++column) {
                    const int x = pen + slot->bitmap_left + column, y = ascent - slot->bitmap_top + row;
                    if (x < 0 || y < 0 || x >= mask.width || y >= mask.height) continue;
                    if (slot->bitmap.buffer[row * slot->bitmap.pitch + column] >= 128)
                        mask.ink[size_t(y) * size_t(mask.width) + size_t(x)] = 1;
                }
            pen += int(slot->advance.x >> 6);
        }
        mask.box();
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return mask;
}

// The intersection over union of picture's ink and reference's, the reference's ink box stretched
// onto the picture's; 0 when either has no ink.
inline double InkMatch(const InkMask& picture, const InkMask& reference) {
    if (picture.empty() || reference.empty()) return 0.0;
    const int w = picture.right - picture.left + 1, h = picture.bottom - picture.top + 1;
    const int rw = reference.right - reference.left + 1, rh = reference.bottom - reference.top + 1;
    size_t both = 0, either = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool a =
                picture.ink[size_t(picture.top + y) * size_t(picture.width) + size_t(picture.left + x)];
            const int rx = reference.left + int((x + 0.5) * rw / w),
                      ry = reference.top + int((y + 0.5) * rh / h);
            const bool b = reference.ink[size_t(ry) * size_t(reference.width) + size_t(rx)];
            both += a && b;
            either += a || b;
        }
    return either == 0 ? 0.0 : double(both) / double(either);
}

}  // namespace kxtest
