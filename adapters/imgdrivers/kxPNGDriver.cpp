/*
 * Connects the PNG codec to images and devices through callbacks that share one call context. On a
 * load, onImageReady allocates the image and gives libpng its row addresses; on a save, onFillRows
 * gives the rows of the source image and onWrite passes the encoded bytes to the device. The
 * context also tracks the memory libpng takes through onAllocate, so blocks left behind when an
 * operation breaks off are freed with it. The context therefore has to outlive the codec call.
 */
#include "kxPNGDriver.h"

#include <cstdlib>
#include <new>
#include <set>
#include <string>

#include "kxImgDriverUtils.h"
#include "kxPngCodec.h"
#include "kxSceneGraph/kxImageIOManager.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxSoftwareVersion.h"
#include "kxSystem/kxSystemUtils.h"

namespace kx {

namespace {

// The call's state with libpng's blocks not released yet.
struct PngCallContext : impl::kxImgCallContext {
    using kxImgCallContext::kxImgCallContext;
    // Frees what onRelease was not called for. Blocks released normally have left the set already
    // and are not freed twice.
    ~PngCallContext() {
        for (void* block : blocks) {
            std::free(block);
        }
    }
    std::set<void*> blocks;  // libpng's allocations, freed with the context
    bool loaded = false;     // the image is allocated and libpng decodes into it
};

// The methods below pass a PngCallContext address, and the cast has to name that same type, not
// its base.
PngCallContext& contextOf(void* user) { return *static_cast<PngCallContext*>(user); }

void onError(const char* message, uint32_t severity, void* user) {
    PngCallContext& c = contextOf(user);
    if (impl::ShouldCancel(c.progress)) {
        return;
    }
    // Warnings are only logged and the call goes on, unlike in the JPEG driver, where they fail
    // it.
    if (severity == 0) {
        KX_LOG_DEBUG("png") << "Warning : " << message;
        return;
    }
    c.fail(message != nullptr ? message : "");
    KX_LOG_DEBUG("png") << "Error : " << message;
}

// libpng needs exactly the length it asks for, so a short read counts as an error here.
size_t onRead(unsigned char* buffer, size_t length, void* user) {
    return contextOf(user).read(buffer, length, true);
}

bool onImageReady(unsigned char** rows, uint32_t bytesPerPixel, uint32_t width, uint32_t height, void* user) {
    PngCallContext& c = contextOf(user);
    if (bytesPerPixel != 3 && bytesPerPixel != 4) {
        c.fail("Unexpected image format");
        return false;
    }
    // Three bytes per pixel become RGB888 and four RGBA8888; other counts were refused above, so
    // the row layout matches what libpng writes.
    kxPointer<kxImage> image = new kxImage(bytesPerPixel == 3 ? kxImage::IT_RGB888 : kxImage::IT_RGBA8888,
                                           static_cast<int>(width), static_cast<int>(height));
    std::string error;
    if (!image->AllocateData(&error)) {
        c.fail(error);
        return false;
    }
    // libpng decodes straight into the image.
    for (uint32_t r = 0; r < height; ++r) {
        rows[r] = image->GetRow(r);
    }
    c.image = image;
    // Set last: a refused format or a failed allocation leaves it false, and loadImage then
    // reports failure.
    c.loaded = true;
    return true;
}

bool onWrite(const unsigned char* bytes, size_t length, void* user) {
    PngCallContext& c = contextOf(user);
    // Checked before each block, so a cancellation also takes effect in the middle of a save.
    if (!c.outputUsable()) {
        return false;
    }
    if (!c.writeAll(bytes, length)) {
        c.fail("Write error " + c.device->getDeviceErrorMsg());
        return false;
    }
    return true;
}

// Passes no data on, since onWrite has already handed the bytes to the device; it only reports
// whether the save may continue.
bool onFlush(void* user) { return contextOf(user).outputUsable(); }

// Fills the whole table of row addresses at once. They point into the source image, which must
// stay unchanged until PngWrite returns.
bool onFillRows(unsigned char** rows, uint32_t height, void* user) {
    PngCallContext& c = contextOf(user);
    if (!c.outputUsable()) {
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
    // A request for 0 bytes still takes 1, so null means only that memory ran out.
    void* block = std::malloc(size > 0 ? size : 1);
    if (block == nullptr) {
        return nullptr;
    }
    // An exception must not pass through libpng's C code, so a failed insert becomes a null
    // result. The block is freed here because the context does not know it.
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
    // Taken out of the set before the free, or the context's destructor would free the block
    // again.
    contextOf(user).blocks.erase(block);
    std::free(block);
}

}  // namespace

bool kxPNGDriver::loadImage(kxPointer<kxImage>& output, kxIoDevice& device, const std::string&,
                            kxProgressNotifierInterface* progress, const LoadImageOptions& options) {
    output.reset();
    PngCallContext context(*this, device, progress);
    impl::PngRead(onError, onRead, onImageReady, onAllocate, onRelease, &context, kxImage::GetMaxByteSize());
    if (context.failed || !context.loaded) {
        return false;
    }
    output = context.image;
    // Only a file stream has a path to name the image by. For other devices the cast gives null
    // and GetImageName gets an empty path with the options.
    const auto* file = dynamic_cast<const kxIoDeviceFileStream*>(&device);
    output->SetName(
        kxImageIOManager::GetImageName(options, file != nullptr ? file->getFilePath() : std::string()));
    return true;
}

bool kxPNGDriver::saveImage(const kxImage& image, kxIoDevice& device, const std::string&,
                            kxProgressNotifierInterface* progress, const SaveImageOptions& options) {
    if (!checkSavable(image, {kxImage::IT_RGB888, kxImage::IT_RGBA8888, kxImage::IT_R8I, kxImage::IT_R8UI})) {
        return false;
    }
    // 3 for RGB888, 4 for RGBA8888 and 1 for the two one-channel formats.
    const uint32_t channels = static_cast<uint32_t>(image.GetBytesPerPixel());
    // Date and version are kept in named strings because PngWrite gets bare pointers to their
    // text, which have to stay valid until it returns.
    const std::string date = kxSystemUtils::GetCurrentDateTimeISO(true);
    const std::string version = GetSoftwareVersionForStream().toString();
    PngCallContext context(*this, device, progress);
    context.sourceImage = &image;
    // An empty author is passed as null rather than as an empty text.
    impl::PngWrite(onError, onWrite, onFlush, onFillRows, onAllocate, onRelease, &context, channels,
                   static_cast<uint32_t>(image.GetWidth()), static_cast<uint32_t>(image.GetHeight()),
                   version.c_str(), date.c_str(), options.author.empty() ? nullptr : options.author.c_str());
    return !context.failed;
}

}  // namespace kx
