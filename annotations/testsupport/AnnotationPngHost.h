#pragma once
// The callbacks a viewer hands the annotation renderer: base64 payloads, PNG images decoded by the
// image driver with its limits (other formats, bad base64 or a bad PNG give no image).

#include <string>
#include <vector>

#include "annotations/preprocessing/CadAnnotationViewPreprocessor.h"
#include "base/kxIoDeviceByteContainer.h"
#include "kxPNGDriver.h"
#include "kxSystem/kxBase64.h"

namespace kxtest {

inline kx::AnnotationRendererCallbacks AnnotationPngHost() {
    kx::AnnotationRendererCallbacks callbacks;
    callbacks.loadBytes = [](const char* text, unsigned long length, std::vector<char>& bytes) {
        std::vector<unsigned char> decoded;
        if (kx::base64Decode(text, length, decoded))
            bytes.insert(bytes.end(), decoded.begin(), decoded.end());
    };
    callbacks.loadImage = [](const std::string& payload, const std::string& format, void*) {
        std::vector<unsigned char> decoded;
        kx::kxPointer<kx::kxImage> image;
        if (format != "png" || !kx::base64Decode(payload, decoded)) return image;
        kx::kxIoDeviceByteContainerReadOnly device(reinterpret_cast<const char*>(decoded.data()),
                                                   decoded.size());
        if (!kx::kxPNGDriver().loadImage(image, device, "png", nullptr, kx::LoadImageOptions()))
            image.reset();
        return image;
    };
    return callbacks;
}

}  // namespace kxtest
