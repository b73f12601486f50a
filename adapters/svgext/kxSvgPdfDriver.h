#pragma once
// PDF output of SVG item trees (extension "pdf"): one page sized on the drawing's view box, one user
// unit being one millimetre (a 210 x 297 view box gives an A4 page). Saving only; loading is refused.
// The document is written block by block to the device; the progress notifier's cancellation is
// polled before each item and each block.

#include "kxSvg/kxSvgIODriver.h"

namespace kx {
namespace svg {

class kxSvgPdfDriver : public kxCoreSvgIODriver {
public:
    kxSvgPdfDriver() = default;
    ~kxSvgPdfDriver() override = default;

    // Always 0.
    int canLoad(const std::pair<kxIoDevice*, std::string>& deviceAndExtension,
                const LoadOptions& options) const override;
    // 2 for exactly "pdf".
    int canSave(const std::string& extension, const SaveOptions& options) const override;

    // Always false; nothing is read and the error list is left as it is.
    bool loadSvg(ItemInterfacePointer& item, const std::string& path, kxProgressNotifierInterface* progress,
                 const LoadOptions& options) override;
    bool loadSvg(ItemInterfacePointer& item, kxIoDevice& device, const std::string& extension,
                 kxProgressNotifierInterface* progress, const LoadOptions& options) override;

    // A failed save may leave a partly written file.
    bool saveSvg(const ItemInterface& item, const std::string& path, kxProgressNotifierInterface* progress,
                 const SaveOptions& options) override;
    bool saveSvg(const ItemInterface& item, kxIoDevice& device, const std::string& extension,
                 kxProgressNotifierInterface* progress, const SaveOptions& options) override;
};

}  // namespace svg
}  // namespace kx
