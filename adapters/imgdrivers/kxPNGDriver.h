#pragma once
// PNG driver ("png") over libpng 1.6. Loads every colour type and bit depth as 8-bit RGB (no
// transparency) or RGBA images, named by kxImageIOManager::GetImageName; saves RGB, RGBA and one-
// channel 8-bit images with the text chunks "Program Version", "Datetime" and, when the options carry
// an author, "Author". The caller's pointer is emptied at the start of a load and set only on success.
// Polls the progress notifier for cancellation.
// Registered with the image manager by initializeKxImgDrivers.

#include "kxSceneGraph/kxCoreImageIODriver.h"

namespace kx {

class kxPNGDriver : public kxCoreImageIODriver {
public:
    kxPNGDriver() = default;
    ~kxPNGDriver() override = default;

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
