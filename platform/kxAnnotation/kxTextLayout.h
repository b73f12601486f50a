#pragma once
// Text layout of annotation texts: a text area of lines made of segments, each segment a text with
// its properties, and the glyph layout that measures an area.
//
// Measuring uses fixed metrics (no font file is read): a glyph advances 0.6 em, a line is 1 em
// high, so a text of n bytes in size s is 0.6 n s wide and s high. The same text always gives the
// same size, on every machine.

#include <string>
#include <utility>
#include <vector>

namespace kx {
namespace text {

struct TextProperties {
    TextProperties() = default;
    TextProperties(std::string fontName, float fontSize) : font(std::move(fontName)), size(fontSize) {}
    std::string font;  // family name
    float size = 0;    // em size
};

struct TextSegment {
    TextSegment() = default;
    // type 0 is plain text; properties is an index into the property list given when measuring.
    TextSegment(std::string content, int segmentType, int propertiesIndex)
        : text(std::move(content)), type(segmentType), properties(propertiesIndex) {}
    std::string text;
    int type = 0;
    int properties = 0;
};

struct TextArea {
    std::vector<std::vector<TextSegment>> lines;  // top to bottom
};

struct LineInfo {
    float width = 0;
    float height = 0;
};

class TextSegmentToGlyph {
public:
    // rasterLoadBehaviour and scale are kept for the glyph raster; measuring uses only the scale.
    TextSegmentToGlyph(int rasterLoadBehaviour, float scale)
        : mRasterLoadBehaviour(rasterLoadBehaviour), mScale(scale) {}

    // Width (the widest line) and height (the sum of the lines) of area; lineInfos receives one entry
    // per line. A segment whose property index is outside properties measures nothing.
    std::pair<float, float> computeTextAreaSize(const TextArea& area,
                                                const std::vector<TextProperties>& properties,
                                                std::vector<LineInfo>& lineInfos) const;

private:
    int mRasterLoadBehaviour;
    float mScale;
};

}  // namespace text
}  // namespace kx
