/*
 * Connects the JPEG codec to images and devices. Each load or save builds a call context on the
 * stack and passes its address as the codec's user pointer, and the callbacks cast it back to
 * reach the device, the notifier and the image. The codec returns no result, so success is read
 * from the context afterwards: a callback that stops the codec has marked it failed.
 */
#include "kxLibJpegTurboDriver.h"

#include <vector>

#include "kxImgDriverUtils.h"
#include "kxJpegCodec.h"
#include "kxSystem/kxLogObject.h"

namespace kx {

namespace {

// Valid only for a pointer that was passed as a kxImgCallContext, as both methods below do.
impl::kxImgCallContext& contextOf(void* user) { return *static_cast<impl::kxImgCallContext*>(user); }

// One failure can arrive here several times: a short write records "Fail to write all bytes" in
// onWrite, then the codec reports "Write error" and its closing message.
void onError(const char* message, uint32_t severity, void* user) {
    impl::kxImgCallContext& c = contextOf(user);
    c.failed = true;
    if (message != nullptr && severity != 0) {
        c.driver->addError(message);
    }
    KX_LOG_DEBUG("jpeg") << message;
}

// Partial reads are accepted, because the codec asks for a full buffer and the end of a file
// rarely fills it.
size_t onRead(unsigned char* buffer, size_t capacity, void* user) {
    return contextOf(user).read(buffer, capacity, false);
}

bool onImageReady(uint32_t width, uint32_t height, uint32_t components, void* user) {
    impl::kxImgCallContext& c = contextOf(user);
    if (c.cancelled()) {
        return false;
    }
    if (components != 3) {
        c.fail("Unssuported img format");
        return false;
    }
    kxPointer<kxImage> image =
        new kxImage(kxImage::IT_RGB888, static_cast<int>(width), static_cast<int>(height));
    std::string error;
    if (!image->AllocateData(&error)) {
        c.fail(error);
        return false;
    }
    // Stored only once its data is allocated, since onLoadRow takes row addresses from it. The
    // context's pointer keeps the image alive while libjpeg writes into those rows.
    c.image = image;
    return true;
}

unsigned char* onLoadRow(uint32_t row, void* user) {
    impl::kxImgCallContext& c = contextOf(user);
    if (c.cancelled()) {
        return nullptr;
    }
    return c.image->GetRow(row);
}

unsigned char* onSaveRow(uint32_t row, void* user) {
    impl::kxImgCallContext& c = contextOf(user);
    if (c.cancelled()) {
        return nullptr;
    }
    // libjpeg only reads the rows it is given; RGBA rows go as they are.
    return const_cast<unsigned char*>(c.sourceImage->GetRow(row));
}

bool onWrite(const unsigned char* bytes, size_t count, void* user) {
    impl::kxImgCallContext& c = contextOf(user);
    if (c.cancelled()) {
        return false;
    }
    if (!c.writeAll(bytes, count)) {
        c.fail("Fail to write all bytes");
        return false;
    }
    return true;
}

}  // namespace

bool kxLibJpegTurboDriver::loadImage(kxPointer<kxImage>& output, kxIoDevice& device, const std::string&,
                                     kxProgressNotifierInterface* progress, const LoadImageOptions&) {
    impl::kxImgCallContext context(*this, device, progress);
    impl::JpegDecompress(onError, onRead, onImageReady, onLoadRow, &context, kxImage::GetMaxByteSize());
    // The image is set before its first row is decoded, so its presence alone does not mean
    // success; failed rules out a partly decoded one.
    if (context.failed || !context.image) {
        return false;
    }
    output = context.image;
    return true;
}

bool kxLibJpegTurboDriver::saveImage(const kxImage& image, kxIoDevice& device, const std::string&,
                                     kxProgressNotifierInterface* progress, const SaveImageOptions& options) {
    const int quality = impl::ClampQuality(options.quality);
    if (!checkSavable(image, {kxImage::IT_RGBA8888, kxImage::IT_RGB888})) {
        return false;
    }
    impl::kxImgCallContext context(*this, device, progress);
    context.sourceImage = &image;
    // Lives in this frame because JpegCompress reads it through a bare pointer and may leave its
    // own frame by longjmp.
    std::vector<unsigned char> exif;
    impl::BuildExifBlock(exif, options);
    // The bytes per pixel serve as the component count: checkSavable has let through only RGB (3)
    // and RGBA (4).
    impl::JpegCompress(static_cast<uint32_t>(image.GetWidth()), static_cast<uint32_t>(image.GetHeight()),
                       static_cast<uint32_t>(image.GetBytesPerPixel()), quality, exif.data(), exif.size(),
                       onError, onSaveRow, onWrite, &context);
    return !context.failed;
}

}  // namespace kx
