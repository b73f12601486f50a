// Drives kx::svg::ReadSvgText (SVG text to the item model) over arbitrary bytes, then writes what it
// read back with kx::svg::WriteSvgText and segments it (outlines, arcs and tessellated fills); the
// first bytes also go through the colour parser as a colour text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "kxSvg/kxSvgDriver.h"
#include "kxSvg/kxSvgSegmenter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t rgba[4];
    (void)kx::svg::ParseSvgColor(std::string(reinterpret_cast<const char*>(data), size < 64 ? size : 64),
                                 rgba);
    kx::svg::ItemInterfacePointer item;
    std::string message;
    if (!kx::svg::ReadSvgText(reinterpret_cast<const char*>(data), size, item, message) || !item) return 0;
    std::string text;
    (void)kx::svg::WriteSvgText(*item, kx::svg::SaveOptions(), nullptr, text, message);
    if (item->isNode()) {
        kx::svg::SegmenterVisitor segmenter(static_cast<const kx::svg::Node&>(*item));
        (void)segmenter.hasError();
    }
    return 0;
}
