// Text layout: fixed-metric measuring, families resolved by fontconfig, glyphs and their boxes
// against FreeType read directly, the glyph atlas.

#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <string>

#include "kxAnnotation/kxTextLayout.h"
#include "kxSystem/testsupport/LogCapture.h"

namespace {

using namespace kx::text;

// Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is
// returned.
std::string baseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// One line of one segment.
TextArea oneLine(const std::string& text, const std::string& family, float size) {
    TextArea area;
    area.lines.push_back({TextSegment(text, 0, TextProperties(family, size))});
    return area;
}

TEST(TextLayout, MeasuringKeepsItsFixedMetrics) {
    TextArea area;
    // The last argument is an index into the properties passed below: "abcd" is measured at size
    // 10, "ef" at size 20.
    area.lines.push_back({TextSegment("abcd", 0, 0), TextSegment("ef", 0, 1)});
    area.lines.push_back({TextSegment("xyz", 0, 5)});  // index outside: nothing measured
    std::vector<LineInfo> lines;
    const auto size = TextSegmentToGlyph(2, 1.0f).computeTextAreaSize(
        area, {TextProperties("Arial", 10), TextProperties("Arial", 20)}, lines);
    ASSERT_EQ(lines.size(), 2u);
    // Each character counts 0.6 of its text size: 24 for "abcd" plus 24 for "ef" makes 48. The
    // height is that of the largest size in the line, 20.
    EXPECT_FLOAT_EQ(lines[0].width, 0.6f * 10 * 4 + 0.6f * 20 * 2);
    EXPECT_FLOAT_EQ(lines[0].height, 20);
    EXPECT_EQ(lines[1].width, 0);
    EXPECT_FLOAT_EQ(size.first, 48);
    EXPECT_FLOAT_EQ(size.second, 20);
}

TEST(TextLayout, FamiliesResolveToTheInstalledFontsAndUnknownOnesFallBackOnce) {
    struct Case {
        const char* family;
        const char* file;
        bool warns;
    };
    const Case cases[] = {
        {"Arial", "LiberationSans-Regular.ttf", false},
        {"", "LiberationSans-Regular.ttf", false},
        {"Times New Roman", "LiberationSerif-Regular.ttf", false},
        {"Courier New", "LiberationMono-Regular.ttf", false},
        {"No Such Family 4711", "LiberationSans-Regular.ttf", true},
    };
    kxtest::LogCapture log;
    TextSegmentToGlyph engine(2, 1.0f);
    for (const Case& c : cases) {
        // Cleared once per family and not per round, so a single line after two lookups shows that
        // the second one stays silent.
        log.clear();
        for (int round = 0; round < 2; ++round) {
            Font* font = engine.font(c.family);
            ASSERT_NE(font, nullptr) << c.family;
            EXPECT_EQ(baseName(font->file()), c.file) << c.family;
        }
        ASSERT_EQ(log.lines().size(), c.warns ? 1u : 0u) << c.family;
        if (c.warns) {
            EXPECT_EQ(log.lines()[0], std::string("WARNING:Font family \"") + c.family +
                                          "\" is not installed, using \"Arial\"");
        }
    }
    EXPECT_EQ(engine.font("Arial"), engine.font("arial"));  // one font per file
}

// The glyphs of a layout are FreeType's own at kPixelsPerEm, scaled to the text size.
TEST(TextLayout, GlyphsAndBoxesAreThoseOfFreeType) {
    // The text laid out by a fresh engine, then again from its glyph cache (code points below 256
    // from the font's table, U+0150 from its map): both times FreeType's own bitmaps and metrics.
    TextSegmentToGlyph engine(2, 1.0f);
    const float size = 15.0f;
    // The bytes C5 90 encode U+0150: (5 << 6) | 0x10 = 0x150. Six bytes therefore give the five
    // code points below.
    const char* text = "Ag j\xC5\x90";
    const std::vector<FT_ULong> codes = {'A', 'g', ' ', 'j', 0x150};
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    // Opens the very file the engine resolved, so both sides read the same font.
    ASSERT_EQ(FT_New_Face(library, engine.font("Arial")->file().c_str(), 0, &face), 0);
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, kPixelsPerEm), 0);
    // Converts pixels of the kPixelsPerEm raster to units of the requested text size.
    const float unit = size / float(kPixelsPerEm);
    // FreeType gives underline_position in font design units, hence the division by units_per_EM
    // before scaling. It is negative below the baseline.
    const float underline =
        float(face->underline_position) * float(kPixelsPerEm) / float(face->units_per_EM) * unit;
    // Glyph pointers of the first pass. They can be compared later because the engine that owns
    // the glyphs outlives both passes.
    std::vector<const Font::Glyph*> first;
    for (const char* pass : {"fresh", "cached"}) {
        std::vector<GlyphData> glyphs;
        std::vector<LineInfo> lines;
        Wm4::Vector2<float> extent;
        ASSERT_TRUE(engine.convertTextArea(oneLine(text, "Arial", size), glyphs, nullptr, lines, extent))
            << pass;
        ASSERT_EQ(glyphs.size(), codes.size()) << pass;
        ASSERT_EQ(lines.size(), 1u) << pass;
        EXPECT_FLOAT_EQ(lines[0].verticalOffset, underline) << pass;
        EXPECT_LT(lines[0].verticalOffset, 0) << pass;
        EXPECT_EQ(lines[0].xOffset, 0) << pass;
        float pen = 0;
        for (size_t i = 0; i < codes.size(); ++i) {
            // A face has one glyph slot, which the next load overwrites, so all comparisons for
            // this glyph come before the loop advances.
            ASSERT_EQ(FT_Load_Char(face, codes[i], FT_LOAD_RENDER), 0);
            const FT_GlyphSlot slot = face->glyph;
            const GlyphData& glyph = glyphs[i];
            ASSERT_NE(glyph.glyph, nullptr);
            EXPECT_EQ(glyph.glyph->codePoint, codes[i]) << pass << i;
            EXPECT_EQ(glyph.glyph->width, int(slot->bitmap.width)) << pass << i;
            EXPECT_EQ(glyph.glyph->height, int(slot->bitmap.rows)) << pass << i;
            // Compares the pixels as one run of bytes, which relies on the slot's rows being
            // packed with a pitch equal to the width.
            EXPECT_TRUE(
                std::equal(glyph.glyph->bitmap.begin(), glyph.glyph->bitmap.end(), slot->bitmap.buffer))
                << pass << i;
            EXPECT_FLOAT_EQ(glyph.layoutX, pen) << pass << i;
            EXPECT_FLOAT_EQ(glyph.boxSize[0], float(slot->bitmap.width) * unit) << pass << i;
            EXPECT_FLOAT_EQ(glyph.boxSize[1], float(slot->bitmap.rows) * unit) << pass << i;
            // layoutX is the bare pen position; the box additionally starts at the glyph's left
            // bearing, bitmap_left.
            EXPECT_FLOAT_EQ(glyph.position[0], pen + float(slot->bitmap_left) * unit) << pass << i;
            // position[1] is measured from the line's vertical offset, so adding that offset gives
            // the height over the baseline. bitmap_top is the top edge, and subtracting the rows
            // gives the bottom: a top of 10 with 14 rows ends at -4, below the baseline.
            EXPECT_FLOAT_EQ(glyph.position[1] + lines[0].verticalOffset,
                            float(slot->bitmap_top - int(slot->bitmap.rows)) * unit)
                << pass << i;
            // The advance is in 26.6 fixed point, 64 units to the pixel.
            pen += float(slot->advance.x) / 64.0f * unit;
        }
        EXPECT_EQ(glyphs[2].glyph->width, 0);  // the space has no pixels
        EXPECT_FLOAT_EQ(lines[0].lineEnd, pen) << pass;
        EXPECT_FLOAT_EQ(extent[0], pen) << pass;
        EXPECT_FLOAT_EQ(extent[1], float(face->size->metrics.height) / 64.0f * unit) << pass;
        // The second pass reuses the first one's glyphs.
        std::vector<const Font::Glyph*> used;
        for (const GlyphData& glyph : glyphs) used.push_back(glyph.glyph);
        if (first.empty()) {
            first = used;
        } else {
            EXPECT_EQ(used, first);
        }
    }
    // The face goes first: FT_Done_FreeType also destroys the library's remaining faces, after
    // which this handle would dangle.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

TEST(TextLayout, GlyphsAreSharedAcrossTextsAndSizesAndUtf8IsDecoded) {
    TextSegmentToGlyph engine(2, 1.0f);
    std::vector<GlyphData> glyphs;
    std::vector<LineInfo> lines;
    std::vector<TextProperties> used;
    Wm4::Vector2<float> extent;
    ASSERT_TRUE(engine.convertTextArea(oneLine("AA", "Arial", 7.5f), glyphs, &used, lines, extent));
    ASSERT_TRUE(
        engine.convertTextArea(oneLine("A\xC3\xA9\xFF", "Arial", 15), glyphs, nullptr, lines, extent));
    ASSERT_EQ(glyphs.size(), 5u);  // appended
    EXPECT_EQ(glyphs[0].glyph, glyphs[1].glyph);
    EXPECT_EQ(glyphs[0].glyph, glyphs[2].glyph);
    EXPECT_FLOAT_EQ(glyphs[2].boxSize[0], 2 * glyphs[0].boxSize[0]);
    // C3 A9 decodes to (3 << 6) | 0x29 = 0xE9.
    EXPECT_EQ(glyphs[3].glyph->codePoint, 0xE9u);
    EXPECT_EQ(glyphs[4].glyph->codePoint, 0xFFFDu);  // malformed byte
    // One entry for the segment, not one per glyph; the second call passed null and added nothing.
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(used[0].font, "Arial");
    EXPECT_EQ(used[0].size, 7.5f);

    // Metrics only: same advances, no pixels.
    TextSegmentToGlyph metrics(0, 1.0f);
    std::vector<GlyphData> bare;
    ASSERT_TRUE(metrics.convertTextArea(oneLine("AA", "Arial", 7.5f), bare, nullptr, lines, extent));
    ASSERT_EQ(bare.size(), 2u);
    EXPECT_EQ(bare[0].glyph->width, 0);
    EXPECT_FLOAT_EQ(bare[1].layoutX, glyphs[1].layoutX);

    // Two lines stack downwards; an empty area lays out nothing.
    TextArea two = oneLine("A", "Arial", 10);
    two.lines.push_back({TextSegment("A", 0, TextProperties("Arial", 10))});
    std::vector<GlyphData> stacked;
    ASSERT_TRUE(engine.convertTextArea(two, stacked, nullptr, lines, extent));
    ASSERT_EQ(lines.size(), 2u);
    // The vertical axis points up, so the first line has the larger position and the difference is
    // one line height.
    EXPECT_FLOAT_EQ(stacked[0].position[1] - stacked[1].position[1], lines[0].height);
    EXPECT_FLOAT_EQ(extent[1], lines[0].height + lines[1].height);
    // The failed call also clears lines, which still held two entries from the call before.
    EXPECT_FALSE(engine.convertTextArea(TextArea(), stacked, nullptr, lines, extent));
    EXPECT_TRUE(lines.empty());
}

// Every glyph lands inside the image, apart from the others by the spacing, with its own pixels
// bottom row first.
TEST(TextLayout, PackedGlyphsKeepTheirPixelsApartInsideTheAtlas) {
    TextSegmentToGlyph engine(2, 1.0f);
    std::vector<GlyphData> glyphs;
    std::vector<LineInfo> lines;
    Wm4::Vector2<float> extent;
    ASSERT_TRUE(engine.convertTextArea(oneLine("The quick brown fox jumps over 12 lazy dogs!", "Arial", 10),
                                       glyphs, nullptr, lines, extent));
    std::map<const Font::Glyph*, Wm4::Vector2<unsigned short>> places;
    // Indexing inserts each glyph with the place (0, 0). Repeated letters share a glyph pointer
    // and so take one entry.
    for (const GlyphData& glyph : glyphs) places[glyph.glyph];
    struct Case {
        int width, maxHeight;
        bool allPlaced;
    };
    // The last two cases are too low or too narrow for all glyphs. PackGlyphs still returns true
    // for them and reports the glyphs left out in failed.
    for (const Case& c :
         {Case{1024, 2048, true}, Case{200, 2048, true}, Case{200, 60, false}, Case{20, 2048, false}}) {
        kx::kxPointer<kx::kxImage> image;
        unsigned failed = 0;
        ASSERT_TRUE(PackGlyphs(places, c.width, c.maxHeight, image, 1, 1, failed));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->GetWidth(), c.width);
        EXPECT_LE(image->GetHeight(), c.maxHeight);
        EXPECT_EQ(failed == 0, c.allPlaced) << c.width << " " << c.maxHeight << " " << failed;
        // One cell per image pixel: 0 is free, otherwise the number of the glyph drawn there.
        std::vector<std::vector<int>> owner(size_t(image->GetHeight()), std::vector<int>(size_t(c.width), 0));
        unsigned placedCount = 0;
        int index = 0;
        for (const auto& place : places) {
            const Font::Glyph& glyph = *place.first;
            // Counts from 1, since 0 marks a free pixel.
            ++index;
            if (glyph.width == 0) {
                EXPECT_EQ(place.second, Wm4::Vector2<unsigned short>(0, 0));
                continue;
            }
            const int x0 = place.second[0], y0 = place.second[1];
            if (x0 == 0 && y0 == 0) continue;  // left out (spacing keeps placed glyphs off the corner)
            ++placedCount;
            // The extra 1 is the spacing on the far side. It also keeps the loops below, which
            // look one pixel past the glyph, inside owner.
            ASSERT_LE(x0 + glyph.width + 1, c.width);
            ASSERT_LE(y0 + glyph.height + 1, image->GetHeight());
            // Looks at the glyph and a one-pixel border around it. This has to run before the
            // glyph is marked, or it would find its own pixels. Only glyph pixels are marked, so
            // neighbours may share a border.
            for (int y = y0 - 1; y <= y0 + glyph.height; ++y) {
                for (int x = x0 - 1; x <= x0 + glyph.width; ++x) {
                    EXPECT_EQ(owner[size_t(y)][size_t(x)], 0) << "overlap at " << x << "," << y;
                }
            }
            for (int y = y0; y < y0 + glyph.height; ++y) {
                for (int x = x0; x < x0 + glyph.width; ++x) owner[size_t(y)][size_t(x)] = index;
            }
            for (int y = 0; y < glyph.height; ++y) {
                // Four bytes per pixel, hence the factor on x0.
                const unsigned char* row = image->GetRow(uint64_t(y0 + y)) + 4 * x0;
                for (int x = 0; x < glyph.width; ++x) {
                    // The image stores the bottom row first and the glyph bitmap the top row
                    // first: with height 5, image row 0 of the glyph is bitmap row 4. Coverage
                    // sits in the fourth byte, while the first stays 255.
                    ASSERT_EQ(row[4 * x + 3], glyph.bitmap[size_t((glyph.height - 1 - y) * glyph.width + x)]);
                    ASSERT_EQ(row[4 * x], 255);
                }
            }
        }
        size_t drawn = 0;
        for (const auto& place : places) drawn += place.first->width > 0 ? 1 : 0;
        // Each distinct glyph with pixels is either placed or counted as failed; the space counts
        // as neither.
        EXPECT_EQ(placedCount + failed, drawn);
    }

    // Nothing to draw still gives a one-row image; a bad size gives none.
    std::map<const Font::Glyph*, Wm4::Vector2<unsigned short>> none;
    kx::kxPointer<kx::kxImage> image;
    // Starts at 7 so that the 0 below must have been written by the call.
    unsigned failed = 7;
    ASSERT_TRUE(PackGlyphs(none, 1024, 2048, image, 1, 1, failed));
    EXPECT_EQ(image->GetHeight(), 1);
    EXPECT_EQ(failed, 0u);
    EXPECT_FALSE(PackGlyphs(places, 0, 2048, image, 1, 1, failed));
    // The rejected width also resets the image that the previous call had set.
    EXPECT_FALSE(image);
}

}  // namespace
