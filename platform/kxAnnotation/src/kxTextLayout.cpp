#include "kxAnnotation/kxTextLayout.h"

namespace kx {
namespace text {

std::pair<float, float> TextSegmentToGlyph::computeTextAreaSize(const TextArea& area,
                                                                const std::vector<TextProperties>& properties,
                                                                std::vector<LineInfo>& lineInfos) const {
    (void)mRasterLoadBehaviour;
    lineInfos.clear();
    float width = 0;
    float height = 0;
    for (const std::vector<TextSegment>& line : area.lines) {
        LineInfo info;
        for (const TextSegment& segment : line) {
            if (segment.properties < 0 || size_t(segment.properties) >= properties.size()) {
                continue;
            }
            const float size = properties[size_t(segment.properties)].size * mScale;
            info.width += 0.6f * size * float(segment.text.size());
            if (size > info.height) info.height = size;
        }
        lineInfos.push_back(info);
        if (info.width > width) width = info.width;
        height += info.height;
    }
    return {width, height};
}

}  // namespace text
}  // namespace kx
