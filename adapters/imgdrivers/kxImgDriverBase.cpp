/*
 * Picks a driver by file extension, opens paths as file devices for the device-based loadImage and
 * saveImage overloads, and wraps device access in kxImgCallContext. The context checks for device
 * errors and cancellation around transfers and records trouble in its failed flag, so a cancelled
 * call ends the same way as a failed one.
 */
#include "kxImgDriverBase.h"

#include <algorithm>

#include "kxImgDriverUtils.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"

namespace kx {
namespace impl {

kxImgDriverBase::kxImgDriverBase(std::initializer_list<const char*> extensions)
    : mExtensions(extensions.begin(), extensions.end()) {}

int kxImgDriverBase::canLoad(const std::pair<kxIoDevice*, std::string>& deviceAndExtension,
                             const LoadImageOptions&) const {
    // The comparison is exact, so the extension must be spelled as in the driver's list. A match
    // scores 2 and anything else 0.
    return std::find(mExtensions.begin(), mExtensions.end(), deviceAndExtension.second) != mExtensions.end()
               ? 2
               : 0;
}

int kxImgDriverBase::canSave(const std::string& extension, const SaveImageOptions&) const {
    return std::find(mExtensions.begin(), mExtensions.end(), extension) != mExtensions.end() ? 2 : 0;
}

bool kxImgDriverBase::loadImage(kxPointer<kxImage>& output, const std::string& utf8Path,
                                kxProgressNotifierInterface* progress, const LoadImageOptions& options) {
    kxIoDeviceFileStream file(utf8Path, kxIoDevice::Read, true);
    if (!file.isOpen()) {
        addError("Fail to open file");
        return false;
    }
    return loadImage(output, file, kxDirUtils::ExtractFileExtension(utf8Path, true, 1), progress, options);
}

bool kxImgDriverBase::saveImage(const kxImage& image, const std::string& utf8Path,
                                kxProgressNotifierInterface* progress, const SaveImageOptions& options) {
    kxIoDeviceFileStream file(utf8Path, kxIoDevice::Write, true);
    if (!file.isOpen()) {
        addError("Fail to open file");
        return false;
    }
    return saveImage(image, file, kxDirUtils::ExtractFileExtension(utf8Path, true, 1), progress, options);
}

bool kxImgDriverBase::checkSavable(const kxImage& image, std::initializer_list<kxImage::FormatMode> formats) {
    if (std::find(formats.begin(), formats.end(), image.GetFormat()) == formats.end()) {
        addError("Unsupported image format");
        return false;
    }
    if (image.GetData() == nullptr) {
        addError("Image has no pixel data");
        return false;
    }
    return true;
}

bool kxImgCallContext::cancelled() {
    // Cancelling sets failed without adding a message.
    if (!ShouldCancel(progress)) return false;
    failed = true;
    return true;
}

size_t kxImgCallContext::read(unsigned char* buffer, size_t capacity, bool wholeRequest) {
    if (device->hasDeviceError()) {
        fail("Input device is in error " + device->getDeviceErrorMsg());
        return 0;
    }
    if (cancelled()) return 0;
    const size_t got = device->readBytes(reinterpret_cast<char*>(buffer), capacity);
    // With wholeRequest a short read is a failure; otherwise any non-empty read without a device
    // error will do. If 512 bytes are asked for and 200 arrive, the first case fails and returns
    // 0, while the second returns 200.
    const bool enough =
        wholeRequest ? got == capacity : got > 0 && got <= capacity && !device->hasDeviceError();
    if (enough) return got;
    fail("Read error " + device->getDeviceErrorMsg());
    return 0;
}

bool kxImgCallContext::outputUsable() {
    if (device->hasDeviceError()) {
        fail("Output device is in error " + device->getDeviceErrorMsg());
        return false;
    }
    return !cancelled();
}

bool kxImgCallContext::writeAll(const unsigned char* bytes, size_t count) {
    // A partial write counts as failure, since the bytes left over are not tried again.
    if (device->writeBytes(reinterpret_cast<const char*>(bytes), count) == count) return true;
    failed = true;
    return false;
}

}  // namespace impl
}  // namespace kx
