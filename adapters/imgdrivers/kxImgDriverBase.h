#pragma once
// What the three image drivers share: the extensions they answer to, the path variants of load and
// save, the refusal of images they cannot save, and the state of one call that their codec callbacks
// reach through the codec's user pointer, with the device steps every driver takes.

#include <initializer_list>
#include <string>
#include <vector>

#include "kxSceneGraph/kxCoreImageIODriver.h"

namespace kx {
namespace impl {

class kxImgDriverBase : public kxCoreImageIODriver {
public:
    // extensions: lower case, without the dot.
    explicit kxImgDriverBase(std::initializer_list<const char*> extensions);
    ~kxImgDriverBase() override = default;

    // 2 for the driver's extensions (exact, lower case, without the dot), else 0.
    int canLoad(const std::pair<kxIoDevice*, std::string>& deviceAndExtension,
                const LoadImageOptions& options) const override;
    int canSave(const std::string& extension, const SaveImageOptions& options) const override;

    // Open the file ("Fail to open file" on failure) and hand it to the device variant with the path's
    // extension. Saving truncates an existing file.
    bool loadImage(kxPointer<kxImage>& output, const std::string& utf8Path,
                   kxProgressNotifierInterface* progress, const LoadImageOptions& options) override;
    bool saveImage(const kxImage& image, const std::string& utf8Path, kxProgressNotifierInterface* progress,
                   const SaveImageOptions& options) override;
    using kxCoreImageIODriver::loadImage;
    using kxCoreImageIODriver::saveImage;

protected:
    // True when image has one of formats and pixel data; otherwise records "Unsupported image format"
    // or "Image has no pixel data".
    bool checkSavable(const kxImage& image, std::initializer_list<kxImage::FormatMode> formats);

private:
    std::vector<std::string> mExtensions;  // answered by canLoad and canSave
};

// State of one load or save call. The driver, device and notifier are borrowed for the call.
struct kxImgCallContext {
    kxImgCallContext(kxCoreImageIODriver& callDriver, kxIoDevice& callDevice,
                     kxProgressNotifierInterface* callProgress)
        : driver(&callDriver), device(&callDevice), progress(callProgress) {}
    kxImgCallContext(const kxImgCallContext&) = delete;
    kxImgCallContext& operator=(const kxImgCallContext&) = delete;

    // Marks the call failed and records message.
    void fail(const std::string& message) {
        failed = true;
        driver->addError(message);
    }
    // True, with the call marked failed, when the notifier asks to cancel.
    bool cancelled();
    // The read step of a load: 0 with the call failed when the device is in error ("Input device is in
    // error " + its message) or cancellation is asked (nothing recorded); otherwise reads up to capacity
    // bytes and keeps a positive count with the device not in error (wholeRequest: only the full
    // capacity), anything else failing with "Read error " + the device's message.
    size_t read(unsigned char* buffer, size_t capacity, bool wholeRequest);
    // Before a write: false, with the call failed, when the output device is in error ("Output device
    // is in error " + its message) or cancellation is asked.
    bool outputUsable();
    // Hands count bytes to the device; false, with the call failed, when it takes fewer (the caller
    // records its own text).
    bool writeAll(const unsigned char* bytes, size_t count);

    kxCoreImageIODriver* driver;            // driver of the call, receives the errors
    kxIoDevice* device;                     // source of a load, target of a save
    kxProgressNotifierInterface* progress;  // may be null
    kxPointer<kxImage> image;               // load: the image being decoded
    const kxImage* sourceImage = nullptr;   // save: the image being written
    bool failed = false;                    // a step failed or the call was cancelled
};

}  // namespace impl
}  // namespace kx
