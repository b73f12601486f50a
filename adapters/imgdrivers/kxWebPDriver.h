#pragma once
// WebP driver ("webp") over libwebp and libwebpmux. Loads still images as 8-bit RGB or RGBA (with
// alpha) images, reading the whole source first; saves RGB and RGBA images, lossless at quality 100
// and above, lossy below, with the EXIF block in an "EXIF" chunk, in one device write. The caller's
// pointer changes only on success. Does not look at the progress notifier.
// Registered with the image manager by initializeKxImgDrivers.

#include "kxImgDriverBase.h"

namespace kx {

class kxWebPDriver : public impl::kxImgDriverBase {
public:
    kxWebPDriver() : kxImgDriverBase({"webp"}) {}
    ~kxWebPDriver() override = default;

    bool loadImage(kxPointer<kxImage>& output, kxIoDevice& device, const std::string& extension,
                   kxProgressNotifierInterface* progress, const LoadImageOptions& options) override;
    bool saveImage(const kxImage& image, kxIoDevice& device, const std::string& extension,
                   kxProgressNotifierInterface* progress, const SaveImageOptions& options) override;
    using kxImgDriverBase::loadImage;
    using kxImgDriverBase::saveImage;
};

}  // namespace kx
