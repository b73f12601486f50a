#pragma once
// PNG driver ("png") over libpng 1.6. Loads every colour type and bit depth as 8-bit RGB (no
// transparency) or RGBA images, named by kxImageIOManager::GetImageName; saves RGB, RGBA and one-
// channel 8-bit images with the text chunks "Program Version", "Datetime" and, when the options carry
// an author, "Author". The caller's pointer is emptied at the start of a load and set only on success.
// Polls the progress notifier for cancellation.
// Registered with the image manager by initializeKxImgDrivers.

#include "kxImgDriverBase.h"

namespace kx {

class kxPNGDriver : public impl::kxImgDriverBase {
public:
    kxPNGDriver() : kxImgDriverBase({"png"}) {}
    ~kxPNGDriver() override = default;

    bool loadImage(kxPointer<kxImage>& output, kxIoDevice& device, const std::string& extension,
                   kxProgressNotifierInterface* progress, const LoadImageOptions& options) override;
    bool saveImage(const kxImage& image, kxIoDevice& device, const std::string& extension,
                   kxProgressNotifierInterface* progress, const SaveImageOptions& options) override;
    using kxImgDriverBase::loadImage;
    using kxImgDriverBase::saveImage;
};

}  // namespace kx
