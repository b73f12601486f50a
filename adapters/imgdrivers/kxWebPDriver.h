#pragma once
// WebP driver ("webp") over libwebp and libwebpmux. Loads still images as 8-bit RGB or RGBA (with
// alpha) images, reading the whole source first; saves RGB and RGBA images, lossless at quality 100
// and above, lossy below, with the EXIF block in an "EXIF" chunk, in one device write. The caller's
// pointer changes only on success. Does not look at the progress notifier.
// Registered with the image manager by initializeKxImgDrivers.

#include "kxSceneGraph/kxCoreImageIODriver.h"

namespace kx {

class kxWebPDriver : public kxCoreImageIODriver {
public:
    kxWebPDriver() = default;
    ~kxWebPDriver() override = default;

    // 2 for the driver's extensions (exact, lower case, without the dot), else 0.
    int canLoad(const std::pair<kxIoDevice*, std::string>& deviceAndExtension,
                const LoadImageOptions& options) const override;
    int canSave(const std::string& extension, const SaveImageOptions& options) const override;

    bool loadImage(kxPointer<kxImage>& output, const std::string& utf8Path,
                   kxProgressNotifierInterface* progress, const LoadImageOptions& options) override;
    bool loadImage(kxPointer<kxImage>& output, kxIoDevice& device, const std::string& extension,
                   kxProgressNotifierInterface* progress, const LoadImageOptions& options) override;
    bool saveImage(const kxImage& image, const std::string& utf8Path, kxProgressNotifierInterface* progress,
                   const SaveImageOptions& options) override;
    bool saveImage(const kxImage& image, kxIoDevice& device, const std::string& extension,
                   kxProgressNotifierInterface* progress, const SaveImageOptions& options) override;
};

}  // namespace kx
