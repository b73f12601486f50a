#pragma once
// JPEG driver ("jpg", "jpeg") over libjpeg-turbo. Loads colour JPEG files as 8-bit RGB images
// (greyscale and CMYK files are refused; libjpeg warnings about corrupt data fail the load); saves RGB
// and RGBA images (alpha dropped) at the options' quality with the EXIF block in an APP1 marker. The
// caller's pointer changes only on success. Polls the progress notifier for cancellation.
// Registered with the image manager by initializeKxImgDrivers.

#include "kxSceneGraph/kxCoreImageIODriver.h"

namespace kx {

class kxLibJpegTurboDriver : public kxCoreImageIODriver {
public:
    kxLibJpegTurboDriver() = default;
    ~kxLibJpegTurboDriver() override = default;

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
