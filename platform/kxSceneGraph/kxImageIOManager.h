#pragma once
// The image side of the I/O manager: the list of image drivers, consulted in list order, and loading
// and saving by extension through the best-scoring driver.
//
// Drivers are registered by the libraries that own them (kxIoManager::registerDriver); the list only
// refers to them. Not guarded: register drivers at library start, before loads and saves begin.

#include <string>
#include <vector>

#include "kxSceneGraph/kxCoreImageIODriver.h"

namespace kx {

class kxImageIOManager {
public:
    // The driver with the highest non-zero score, the first of equals; null when none. extension is
    // lower case without the dot.
    kxCoreImageIODriver* findLoadDriver(kxIoDevice* device, const std::string& extension,
                                        const LoadImageOptions& options) const;
    kxCoreImageIODriver* findSaveDriver(const std::string& extension, const SaveImageOptions& options) const;

    // By the path's extension (lower-cased) or the given one. False when no driver answers
    // ("No image driver for extension <ext>") or the driver fails; errors, when given, receives the
    // texts the driver recorded during the call.
    bool loadImage(kxPointer<kxImage>& output, const std::string& utf8Path,
                   kxProgressNotifierInterface* progress, const LoadImageOptions& options,
                   std::vector<std::string>* errors = nullptr) const;
    bool loadImage(kxPointer<kxImage>& output, kxIoDevice& device, const std::string& extension,
                   kxProgressNotifierInterface* progress, const LoadImageOptions& options,
                   std::vector<std::string>* errors = nullptr) const;
    bool saveImage(const kxImage& image, const std::string& utf8Path, kxProgressNotifierInterface* progress,
                   const SaveImageOptions& options, std::vector<std::string>* errors = nullptr) const;
    bool saveImage(const kxImage& image, kxIoDevice& device, const std::string& extension,
                   kxProgressNotifierInterface* progress, const SaveImageOptions& options,
                   std::vector<std::string>* errors = nullptr) const;

    // The name of an image loaded from utf8Path: the options' name when set, else the path's file
    // name (without folders), else empty.
    static std::string GetImageName(const LoadImageOptions& options, const std::string& utf8Path);

    std::vector<kxCoreImageIODriver*> imageDrivers;  // consulted in this order; not owned
};

}  // namespace kx
