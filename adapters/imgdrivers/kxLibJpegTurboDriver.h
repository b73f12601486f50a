#pragma once
// JPEG driver ("jpg", "jpeg") over libjpeg-turbo. Loads colour JPEG files as 8-bit RGB images
// (greyscale and CMYK files are refused; libjpeg warnings about corrupt data fail the load); saves RGB
// and RGBA images (alpha dropped) at the options' quality with the EXIF block in an APP1 marker. The
// caller's pointer changes only on success. Polls the progress notifier for cancellation.
// Registered with the image manager by initializeKxImgDrivers.

#include "kxImgDriverBase.h"

namespace kx {

class kxLibJpegTurboDriver : public impl::kxImgDriverBase {
public:
    kxLibJpegTurboDriver() : kxImgDriverBase({"jpg", "jpeg"}) {}
    ~kxLibJpegTurboDriver() override = default;

    bool loadImage(kxPointer<kxImage>& output, kxIoDevice& device, const std::string& extension,
                   kxProgressNotifierInterface* progress, const LoadImageOptions& options) override;
    bool saveImage(const kxImage& image, kxIoDevice& device, const std::string& extension,
                   kxProgressNotifierInterface* progress, const SaveImageOptions& options) override;
    using kxImgDriverBase::loadImage;
    using kxImgDriverBase::saveImage;
};

}  // namespace kx
