#pragma once
// Text layout of annotation texts: a text area of lines made of segments, each segment a text with
// its properties, and the glyph layout that measures an area.
//
// Measuring (computeTextAreaSize) uses fixed metrics (no font file is read): a glyph advances
// 0.6 em, a line is 1 em high, so a text of n bytes in size s is 0.6 n s wide and s high. The same
// text always gives the same size, on every machine.
//
// Laying out (convertTextArea) reads fonts: fontconfig resolves a family to a font file, FreeType
// gives metrics and glyph rasters. Glyphs are rasterised at kPixelsPerEm × scale pixels per em
// whatever the text size, so a glyph of one font is one raster for every size; glyph boxes are in
// drawing units. A family that fontconfig cannot resolve (no font strongly bound to the name) falls
// back to kDefaultFamily with one WARNING per family.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kxSceneGraph/kxImage.h"
#include "kxSceneGraph/kxPointer.h"
#include "wm4/Wm4Vector2.h"

namespace kx {
namespace text {

struct TextProperties {
    TextProperties() = default;
    TextProperties(std::string fontName, float fontSize) : font(std::move(fontName)), size(fontSize) {}
    std::string font;  // family name
    float size = 0;    // em size
};

constexpr const char* kDefaultFamily = "Arial";
constexpr int kPixelsPerEm = 48;

struct TextSegment {
    TextSegment() = default;
    // type 0 is plain text; properties is an index into the property list given when measuring.
    TextSegment(std::string content, int segmentType, int propertiesIndex)
        : text(std::move(content)), type(segmentType), properties(propertiesIndex) {}
    // A segment carrying its own properties, as convertTextArea reads them.
    TextSegment(std::string content, int segmentType, TextProperties ownProperties)
        : text(std::move(content)), type(segmentType), properties(-1), style(std::move(ownProperties)) {}
    std::string text;  // UTF-8
    int type = 0;
    int properties = 0;
    TextProperties style;  // used by convertTextArea
};

struct TextArea {
    std::vector<std::vector<TextSegment>> lines;  // top to bottom
};

// Per line, in drawing units with y up from the line's baseline. computeTextAreaSize fills width and
// height only.
struct LineInfo {
    float xOffset = 0;         // added to every glyph's x (0: lines start at their origin)
    float verticalOffset = 0;  // of the glyph boxes and of the decoration line (the underline position)
    float lineEnd = 0;         // pen position after the last glyph
    float width = 0;
    float height = 0;
};

class Font {
public:
    // One rasterised glyph: its coverage bitmap (width × height bytes, top row first) and metrics in
    // pixels at the font's raster size. Owned by its font; the address stays valid as long as the
    // layout engine that made it.
    struct Glyph {
        uint32_t codePoint = 0;
        int width = 0;      // bitmap pixels
        int height = 0;     // bitmap pixels
        int left = 0;       // pen to the bitmap's left edge
        int top = 0;        // baseline to the bitmap's top row (up)
        float advance = 0;  // pixels
        std::vector<uint8_t> bitmap;
    };

    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // The glyph of a code point (the font's missing-glyph shape when it has none); null when FreeType
    // fails on it.
    const Glyph* glyph(uint32_t codePoint);
    int pixelsPerEm() const { return mPixelsPerEm; }
    // Underline position (negative: below the baseline) and line height, in pixels.
    float underlinePosition() const { return mUnderline; }
    float lineHeight() const { return mLineHeight; }
    const std::string& file() const { return mFile; }
    const std::string& family() const { return mFamily; }

private:
    friend class TextSegmentToGlyph;
    struct Face;
    Font() = default;
    // Renders a glyph not yet in mGlyphs into it.
    const Glyph* load(uint32_t codePoint);

    std::unique_ptr<Face> mFace;
    std::string mFile;
    std::string mFamily;
    int mPixelsPerEm = kPixelsPerEm;
    bool mRasters = true;
    float mUnderline = 0;
    float mLineHeight = 0;
    std::map<uint32_t, std::unique_ptr<Glyph>> mGlyphs;
    // The glyphs of code points below 256 once looked up (null: FreeType failed), for the common
    // texts to skip the map.
    const Glyph* mByteGlyphs[256] = {};
    bool mByteKnown[256] = {};
};

struct GlyphData {
    const Font::Glyph* glyph = nullptr;
    float layoutX = 0;           // pen position of the glyph on its line
    float position[2] = {0, 0};  // lower-left corner of the glyph box minus the line's verticalOffset
    float boxSize[2] = {0, 0};   // width, height
};

class TextSegmentToGlyph {
public:
    // rasterLoadBehaviour 2 renders glyph bitmaps while laying out; other values give metrics only
    // (glyphs of size 0). scale multiplies the text sizes and the raster size.
    TextSegmentToGlyph(int rasterLoadBehaviour, float scale);
    ~TextSegmentToGlyph();
    TextSegmentToGlyph(const TextSegmentToGlyph&) = delete;
    TextSegmentToGlyph& operator=(const TextSegmentToGlyph&) = delete;

    // Lays area out with each segment's own properties (style); an empty family is kDefaultFamily.
    // Appends the glyphs, in text order, to glyphs and one entry per laid-out line to lineInfos
    // (replacing its content); usedProperties, when given, receives the properties of each segment.
    // size is the widest line and the sum of the line heights. False, with no line, when no font can
    // be loaded; characters a font cannot render are left out.
    bool convertTextArea(const TextArea& area, std::vector<GlyphData>& glyphs,
                         std::vector<TextProperties>* usedProperties, std::vector<LineInfo>& lineInfos,
                         Wm4::Vector2<float>& size);

    // The font of a family (resolved and loaded once); null when nothing can be loaded.
    Font* font(const std::string& family);

    // Width (the widest line) and height (the sum of the lines) of area; lineInfos receives one entry
    // per line. A segment whose property index is outside properties measures nothing.
    std::pair<float, float> computeTextAreaSize(const TextArea& area,
                                                const std::vector<TextProperties>& properties,
                                                std::vector<LineInfo>& lineInfos) const;

private:
    struct Library;

    int mRasterLoadBehaviour;
    float mScale;
    std::unique_ptr<Library> mLibrary;                          // FreeType, made on first layout
    std::map<std::string, std::unique_ptr<Font>> mFontsByFile;  // one font per resolved file
    std::map<std::string, Font*> mFontsByFamily;
};

// Places every glyph of places in one RGBA image `width` pixels wide and at most maxHeight high
// (white, alpha the coverage), in rows from the image's first row, spacingX / spacingY empty pixels
// between neighbours and along the border. A glyph is stored bottom row first, as texture
// coordinates address it: its place (x, y) is the pixel of its bottom-left corner, and rows y to
// y + height − 1 hold its rows from the bottom up. The image is as high as its rows (at least 1).
// Glyphs that do not fit keep place (0, 0) and are counted in failed; glyphs without pixels take
// (0, 0) and are not counted. False when no image can be made.
bool PackGlyphs(std::map<const Font::Glyph*, Wm4::Vector2<unsigned short>>& places, int width, int maxHeight,
                kxPointer<kxImage>& image, int spacingX, int spacingY, unsigned& failed);

}  // namespace text
}  // namespace kx
