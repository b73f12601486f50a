#pragma once
// Gzip-compressed SVG files (extension "svgz"): the plain SVG driver behind a gzip filter (level 5,
// 3 MiB buffer). The path variants are the plain driver's.

#include "kxSvg/kxSvgDriver.h"

namespace kx {
namespace svg {

class kxSvgzDriver : public kxSvgDriver {
public:
    kxSvgzDriver() = default;
    ~kxSvgzDriver() override = default;

    // 2 for exactly "svgz".
    int canLoad(const std::pair<kxIoDevice*, std::string>& deviceAndExtension,
                const LoadOptions& options) const override;
    int canSave(const std::string& extension, const SaveOptions& options) const override;

    using kxSvgDriver::loadSvg;
    using kxSvgDriver::saveSvg;
    // On failure item keeps its value.
    bool loadSvg(ItemInterfacePointer& item, kxIoDevice& device, const std::string& extension,
                 kxProgressNotifierInterface* progress, const LoadOptions& options) override;
    bool saveSvg(const ItemInterface& item, kxIoDevice& device, const std::string& extension,
                 kxProgressNotifierInterface* progress, const SaveOptions& options) override;
};

}  // namespace svg
}  // namespace kx
