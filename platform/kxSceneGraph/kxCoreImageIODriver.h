#pragma once
// Interface of an image file driver. Drivers are reached through kxImageIOManager by extension
// (lower case, without the dot). A driver records each failure as a text in its error list and
// answers false; it never throws on bad input. The error list is not guarded: one thread at a time
// per driver.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/kxIoDevice.h"
#include "kxSceneGraph/kxImage.h"
#include "kxSceneGraph/kxImageOptions.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSystem/kxDriverErrorList.h"
#include "kxSystem/kxProgressNotifier.h"

namespace kx {

class kxCoreImageIODriver {
public:
    kxCoreImageIODriver() = default;
    kxCoreImageIODriver(const kxCoreImageIODriver&) = delete;
    kxCoreImageIODriver& operator=(const kxCoreImageIODriver&) = delete;
    virtual ~kxCoreImageIODriver() = default;

    // Scores: 0 cannot; higher is better (the drivers of libkxImgDrivers answer 2).
    virtual int canLoad(const std::pair<kxIoDevice*, std::string>& deviceAndExtension,
                        const LoadImageOptions& options) const = 0;
    virtual int canSave(const std::string& extension, const SaveImageOptions& options) const = 0;

    // On success output holds the new image; on failure it is left as the driver's documentation
    // says. progress may be null.
    virtual bool loadImage(kxPointer<kxImage>& output, const std::string& utf8Path,
                           kxProgressNotifierInterface* progress, const LoadImageOptions& options) = 0;
    virtual bool loadImage(kxPointer<kxImage>& output, kxIoDevice& device, const std::string& extension,
                           kxProgressNotifierInterface* progress, const LoadImageOptions& options) = 0;
    virtual bool saveImage(const kxImage& image, const std::string& utf8Path,
                           kxProgressNotifierInterface* progress, const SaveImageOptions& options) = 0;
    virtual bool saveImage(const kxImage& image, kxIoDevice& device, const std::string& extension,
                           kxProgressNotifierInterface* progress, const SaveImageOptions& options) = 0;

    // Appends message (kept to 1024 entries and 1024 characters as kxDriverErrorList does);
    // position >= 0 appends " @<position>".
    void addError(const std::string& message, int64_t position = -1) {
        ++mErrorCount;
        if (position >= 0) {
            mErrors.addErrorMessage(message + " @" + std::to_string(position));
        } else {
            mErrors.addErrorMessage(message);
        }
    }
    const kxDriverErrorList& getErrorList() const { return mErrors; }
    // Texts added since the driver was made, dropped ones included.
    uint64_t getErrorCount() const { return mErrorCount; }
    std::vector<std::string> getErrorMessages() const { return mErrors.getErrorMessages(); }
    void clearErrors() { mErrors.clear(); }

private:
    kxDriverErrorList mErrors;  // oldest first
    uint64_t mErrorCount = 0;   // every addError so far
};

}  // namespace kx
