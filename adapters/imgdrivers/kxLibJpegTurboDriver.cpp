#include "kxLibJpegTurboDriver.h"

#include <vector>

#include "base/kxLogObject.h"
#include "kxImgDriverUtils.h"
#include "kxJpegCodec.h"

namespace kx {

namespace {

// State of one load or save call, handed to the codec routines as their user pointer.
struct JpegCallContext {
    kxLibJpegTurboDriver* driver = nullptr;
    kxIoDevice* device = nullptr;
    kxProgressNotifierInterface* progress = nullptr;
    kxPointer<kxImage> loadedImage;        // load: the image being filled
    const kxImage* sourceImage = nullptr;  // save: the image being written
    bool failed = false;
};

JpegCallContext& contextOf(void* user) { return *static_cast<JpegCallContext*>(user); }

void onError(const char* message, uint32_t severity, void* user) {
    JpegCallContext& c = contextOf(user);
    c.failed = true;
    if (message != nullptr && severity != 0) {
        c.driver->addError(message);
    }
    KX_LOG_DEBUG("jpeg") << message;
}

size_t onRead(unsigned char* buffer, size_t capacity, void* user) {
    JpegCallContext& c = contextOf(user);
    if (c.device->hasDeviceError()) {
        c.failed = true;
        c.driver->addError("Input device is in error " + c.device->getDeviceErrorMsg());
        return 0;
    }
    if (impl::ShouldCancel(c.progress)) {
        c.failed = true;
        return 0;
    }
    const size_t got = c.device->readBytes(reinterpret_cast<char*>(buffer), capacity);
    if (got > 0 && got <= capacity && !c.device->hasDeviceError()) {
        return got;
    }
    c.failed = true;
    c.driver->addError("Read error " + c.device->getDeviceErrorMsg());
    return 0;
}

bool onImageReady(uint32_t width, uint32_t height, uint32_t components, void* user) {
    JpegCallContext& c = contextOf(user);
    if (impl::ShouldCancel(c.progress)) {
        c.failed = true;
        return false;
    }
    if (components != 3) {
        c.failed = true;
        c.driver->addError("Unssuported img format");
        return false;
    }
    kxPointer<kxImage> image =
        new kxImage(kxImage::IT_RGB888, static_cast<int>(width), static_cast<int>(height));
    std::string error;
    if (!image->AllocateData(&error)) {
        c.failed = true;
        c.driver->addError(error);
        return false;
    }
    c.loadedImage = image;
    return true;
}

unsigned char* onLoadRow(uint32_t row, void* user) {
    JpegCallContext& c = contextOf(user);
    if (impl::ShouldCancel(c.progress)) {
        c.failed = true;
        return nullptr;
    }
    return c.loadedImage->GetRow(row);
}

unsigned char* onSaveRow(uint32_t row, void* user) {
    JpegCallContext& c = contextOf(user);
    if (impl::ShouldCancel(c.progress)) {
        c.failed = true;
        return nullptr;
    }
    // libjpeg only reads the rows it is given; RGBA rows go as they are.
    return const_cast<unsigned char*>(c.sourceImage->GetRow(row));
}

bool onWrite(const unsigned char* bytes, size_t count, void* user) {
    JpegCallContext& c = contextOf(user);
    if (impl::ShouldCancel(c.progress)) {
        c.failed = true;
        return false;
    }
    if (c.device->writeBytes(reinterpret_cast<const char*>(bytes), count) == count) {
        return true;
    }
    c.failed = true;
    c.driver->addError("Fail to write all bytes");
    return false;
}

}  // namespace

int kxLibJpegTurboDriver::canLoad(const std::pair<kxIoDevice*, std::string>& deviceAndExtension,
                                  const LoadImageOptions&) const {
    return deviceAndExtension.second == "jpg" || deviceAndExtension.second == "jpeg" ? 2 : 0;
}

int kxLibJpegTurboDriver::canSave(const std::string& extension, const SaveImageOptions&) const {
    return extension == "jpg" || extension == "jpeg" ? 2 : 0;
}

bool kxLibJpegTurboDriver::loadImage(kxPointer<kxImage>& output, const std::string& utf8Path,
                                     kxProgressNotifierInterface* progress, const LoadImageOptions& options) {
    return impl::LoadImageFromPath(*this, output, utf8Path, progress, options);
}

bool kxLibJpegTurboDriver::saveImage(const kxImage& image, const std::string& utf8Path,
                                     kxProgressNotifierInterface* progress, const SaveImageOptions& options) {
    return impl::SaveImageToPath(*this, image, utf8Path, progress, options);
}

bool kxLibJpegTurboDriver::loadImage(kxPointer<kxImage>& output, kxIoDevice& device, const std::string&,
                                     kxProgressNotifierInterface* progress, const LoadImageOptions&) {
    JpegCallContext context;
    context.driver = this;
    context.device = &device;
    context.progress = progress;
    impl::JpegDecompress(onError, onRead, onImageReady, onLoadRow, &context);
    if (context.failed || !context.loadedImage) {
        return false;
    }
    output = context.loadedImage;
    return true;
}

bool kxLibJpegTurboDriver::saveImage(const kxImage& image, kxIoDevice& device, const std::string&,
                                     kxProgressNotifierInterface* progress, const SaveImageOptions& options) {
    const int quality = impl::ClampQuality(options.quality);
    JpegCallContext context;
    context.driver = this;
    context.device = &device;
    context.progress = progress;
    context.sourceImage = &image;
    if (image.GetFormat() != kxImage::IT_RGBA8888 && image.GetFormat() != kxImage::IT_RGB888) {
        addError("Unsupported image format");
        return false;
    }
    if (image.GetData() == nullptr) {
        addError("Image has no pixel data");
        return false;
    }
    std::vector<unsigned char> exif;
    impl::BuildExifBlock(exif, options);
    impl::JpegCompress(static_cast<uint32_t>(image.GetWidth()), static_cast<uint32_t>(image.GetHeight()),
                       static_cast<uint32_t>(image.GetBytesPerPixel()), quality, exif.data(), exif.size(),
                       onError, onSaveRow, onWrite, &context);
    return !context.failed;
}

}  // namespace kx
