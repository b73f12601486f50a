#pragma once
// The plain SVG driver: reads SVG text (libxml2; no network access, no external entities) into the
// item model and writes the model back as SVG text. Extension "svg".
//
// Reading keeps svg, g (and nested svg, a, switch as groups), line, rect, circle, path, polyline,
// polygon, text (with its tspan text), image, and the title and desc of the root; other elements are
// skipped with their content. Presentation attributes and style declarations go into the items' own
// rendering properties.
//
// Messages: "Fail to read svg data : " + device message, "Fail to parse svg document : " + the
// parser's text, "Not an svg document : root element " + name, "Loading was cancelled",
// "Saving was cancelled", "Fail to write svg data : " + device message, "Unsupported svg item " + kind.

#include "kxSvg/kxSvgIODriver.h"

namespace kx {
namespace svg {

class kxSvgDriver : public kxCoreSvgIODriver {
public:
    kxSvgDriver() = default;
    ~kxSvgDriver() override = default;

    // 2 for exactly "svg".
    int canLoad(const std::pair<kxIoDevice*, std::string>& deviceAndExtension,
                const LoadOptions& options) const override;
    int canSave(const std::string& extension, const SaveOptions& options) const override;

    using kxCoreSvgIODriver::loadSvg;
    using kxCoreSvgIODriver::saveSvg;
    bool loadSvg(ItemInterfacePointer& item, kxIoDevice& device, const std::string& extension,
                 kxProgressNotifierInterface* progress, const LoadOptions& options) override;
    bool saveSvg(const ItemInterface& item, kxIoDevice& device, const std::string& extension,
                 kxProgressNotifierInterface* progress, const SaveOptions& options) override;
};

// SVG text of a tree (what saveSvg writes); false with message when an item kind is unknown.
bool WriteSvgText(const ItemInterface& item, const SaveOptions& options,
                  const kxCancelInterfaceReadOnly* cancel, std::string& text, std::string& message);
// Item tree of SVG text; false with message on failure.
bool ReadSvgText(const char* data, size_t size, ItemInterfacePointer& item, std::string& message);

}  // namespace svg
}  // namespace kx
