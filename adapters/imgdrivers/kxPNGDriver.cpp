#include "kxPNGDriver.h"

#include <cstdlib>
#include <new>
#include <set>

#include "base/kxLogObject.h"
#include "kxImgDriverUtils.h"
#include "kxPngCodec.h"
#include "kxSceneGraph/kxImageIOManager.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxSoftwareVersion.h"
#include "kxSystem/kxSystemUtils.h"

namespace kx {

namespace {

// State of one load or save call, handed to the codec routines as their user pointer.
struct PngCallContext {
    kxPNGDriver* driver = nullptr;
    kxIoDevice* device = nullptr;
    kxPointer<kxImage> image;  // load: the image being decoded
    kxProgressNotifierInterface* progress = nullptr;
    std::set<void*> blocks;                // libpng's blocks not released yet
    const kxImage* sourceImage = nullptr;  // save: the image being written
    bool failed = false;
    bool loaded = false;

    PngCallContext() = default;
    PngCallContext(const PngCallContext&) = delete;
    PngCallContext& operator=(const PngCallContext&) = delete;
    ~PngCallContext() {
        for (void* block : blocks) {
            std::free(block);
        }
    }
};

PngCallContext& contextOf(void* user) { return *static_cast<PngCallContext*>(user); }

void onError(const char* message, uint32_t severity, void* user) {
    PngCallContext& c = contextOf(user);
    if (impl::ShouldCancel(c.progress)) {
        return;
    }
    if (severity == 0) {
        KX_LOG_DEBUG("png") << "Warning : " << message;
        return;
    }
    c.failed = true;
    c.driver->addError(message != nullptr ? message : "");
    KX_LOG_DEBUG("png") << "Error : " << message;
}

size_t onRead(unsigned char* buffer, size_t length, void* user) {
    PngCallContext& c = contextOf(user);
    if (c.device->hasDeviceError()) {
        c.failed = true;
        c.driver->addError("Input device is in error " + c.device->getDeviceErrorMsg());
        return 0;
    }
    if (impl::ShouldCancel(c.progress)) {
        c.failed = true;
        return 0;
    }
    const size_t got = c.device->readBytes(reinterpret_cast<char*>(buffer), length);
    if (got == length) {
        return got;
    }
    c.failed = true;
    c.driver->addError("Read error " + c.device->getDeviceErrorMsg());
    return 0;
}

bool onImageReady(unsigned char** rows, uint32_t bytesPerPixel, uint32_t width, uint32_t height, void* user) {
    PngCallContext& c = contextOf(user);
    if (bytesPerPixel != 3 && bytesPerPixel != 4) {
        c.failed = true;
        c.driver->addError("Unexpected image format");
        return false;
    }
    kxPointer<kxImage> image = new kxImage(bytesPerPixel == 3 ? kxImage::IT_RGB888 : kxImage::IT_RGBA8888,
                                           static_cast<int>(width), static_cast<int>(height));
    std::string error;
    if (!image->AllocateData(&error)) {
        c.failed = true;
        c.driver->addError(error);
        return false;
    }
    // libpng decodes straight into the image.
    for (uint32_t r = 0; r < height; ++r) {
        rows[r] = image->GetRow(r);
    }
    c.image = image;
    c.loaded = true;
    return true;
}

bool deviceUsable(PngCallContext& c) {
    if (c.device->hasDeviceError()) {
        c.failed = true;
        c.driver->addError("Output device is in error " + c.device->getDeviceErrorMsg());
        return false;
    }
    if (impl::ShouldCancel(c.progress)) {
        c.failed = true;
        return false;
    }
    return true;
}

bool onWrite(const unsigned char* bytes, size_t length, void* user) {
    PngCallContext& c = contextOf(user);
    if (!deviceUsable(c)) {
        return false;
    }
    if (c.device->writeBytes(reinterpret_cast<const char*>(bytes), length) == length) {
        return true;
    }
    c.failed = true;
    c.driver->addError("Write error " + c.device->getDeviceErrorMsg());
    return false;
}

bool onFlush(void* user) { return deviceUsable(contextOf(user)); }

bool onFillRows(unsigned char** rows, uint32_t height, void* user) {
    PngCallContext& c = contextOf(user);
    if (!deviceUsable(c)) {
        return false;
    }
    for (uint32_t r = 0; r < height; ++r) {
        // libpng only reads the rows it is given.
        rows[r] = const_cast<unsigned char*>(c.sourceImage->GetRow(r));
    }
    return true;
}

void* onAllocate(size_t size, void* user) {
    PngCallContext& c = contextOf(user);
    void* block = std::malloc(size > 0 ? size : 1);
    if (block == nullptr) {
        return nullptr;
    }
    try {
        c.blocks.insert(block);
    } catch (const std::bad_alloc&) {
        std::free(block);
        return nullptr;
    }
    return block;
}

void onRelease(void* block, void* user) {
    if (block == nullptr) {
        return;
    }
    contextOf(user).blocks.erase(block);
    std::free(block);
}

}  // namespace

int kxPNGDriver::canLoad(const std::pair<kxIoDevice*, std::string>& deviceAndExtension,
                         const LoadImageOptions&) const {
    return deviceAndExtension.second == "png" ? 2 : 0;
}

int kxPNGDriver::canSave(const std::string& extension, const SaveImageOptions&) const {
    return extension == "png" ? 2 : 0;
}

bool kxPNGDriver::loadImage(kxPointer<kxImage>& output, const std::string& utf8Path,
                            kxProgressNotifierInterface* progress, const LoadImageOptions& options) {
    return impl::LoadImageFromPath(*this, output, utf8Path, progress, options);
}

bool kxPNGDriver::saveImage(const kxImage& image, const std::string& utf8Path,
                            kxProgressNotifierInterface* progress, const SaveImageOptions& options) {
    return impl::SaveImageToPath(*this, image, utf8Path, progress, options);
}

bool kxPNGDriver::loadImage(kxPointer<kxImage>& output, kxIoDevice& device, const std::string&,
                            kxProgressNotifierInterface* progress, const LoadImageOptions& options) {
    output.reset();
    PngCallContext context;
    context.driver = this;
    context.device = &device;
    context.progress = progress;
    impl::PngRead(onError, onRead, onImageReady, onAllocate, onRelease, &context, kxImage::GetMaxByteSize());
    if (context.failed || !context.loaded) {
        return false;
    }
    output = context.image;
    const auto* file = dynamic_cast<const kxIoDeviceFileStream*>(&device);
    output->SetName(
        kxImageIOManager::GetImageName(options, file != nullptr ? file->getFilePath() : std::string()));
    return true;
}

bool kxPNGDriver::saveImage(const kxImage& image, kxIoDevice& device, const std::string&,
                            kxProgressNotifierInterface* progress, const SaveImageOptions& options) {
    uint32_t channels = 0;
    switch (image.GetFormat()) {
        case kxImage::IT_RGB888:
            channels = 3;
            break;
        case kxImage::IT_RGBA8888:
            channels = 4;
            break;
        case kxImage::IT_R8I:
        case kxImage::IT_R8UI:
            channels = 1;
            break;
        default:
            addError("Unsupported image format");
            return false;
    }
    if (image.GetData() == nullptr) {
        addError("Image has no pixel data");
        return false;
    }
    const std::string date = kxSystemUtils::GetCurrentDateTimeISO(true);
    const std::string version = GetSoftwareVersionForStream().toString();
    PngCallContext context;
    context.driver = this;
    context.device = &device;
    context.progress = progress;
    context.sourceImage = &image;
    impl::PngWrite(onError, onWrite, onFlush, onFillRows, onAllocate, onRelease, &context, channels,
                   static_cast<uint32_t>(image.GetWidth()), static_cast<uint32_t>(image.GetHeight()),
                   version.c_str(), date.c_str(), options.author.empty() ? nullptr : options.author.c_str());
    return !context.failed;
}

}  // namespace kx
