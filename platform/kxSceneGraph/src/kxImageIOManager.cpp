/*
 * Routes image loading and saving to whichever registered driver rates itself highest for the
 * request. Each operation finds a driver, notes its error count, runs it, and then hands the
 * caller just the errors added by that run. Path and device variants follow the same steps and
 * differ in where the extension comes from. The manager reads its driver list but does not change
 * it here.
 */
#include "kxSceneGraph/kxImageIOManager.h"

#include "kxSystem/kxDirUtils.h"

namespace kx {

namespace {

// Texts the driver added since its error count was `before` (those its list still keeps).
void collectNewErrors(const kxCoreImageIODriver& driver, uint64_t before, std::vector<std::string>* errors) {
    if (errors == nullptr) {
        return;
    }
    const std::vector<std::string> all = driver.getErrorMessages();
    // The count keeps growing while the list may have dropped older texts, so the number to copy
    // is capped by the list's size. With a count going from 5 to 8, a list of 10 texts yields its
    // last 3, and a list of 2 yields both.
    const uint64_t added = driver.getErrorCount() - before;
    const size_t n = added < all.size() ? static_cast<size_t>(added) : all.size();
    // Appended after whatever the caller's list already holds.
    errors->insert(errors->end(), all.end() - static_cast<std::ptrdiff_t>(n), all.end());
}

void noDriver(const std::string& extension, std::vector<std::string>* errors) {
    if (errors != nullptr) {
        errors->push_back("No image driver for extension " + extension);
    }
}

}  // namespace

// A driver must score above 0 to be chosen. The comparison is strict, so on a tie the driver
// earlier in the list wins: scores 1, 3, 3 select the second. Null means that no driver accepts
// the request.
kxCoreImageIODriver* kxImageIOManager::findLoadDriver(kxIoDevice* device, const std::string& extension,
                                                      const LoadImageOptions& options) const {
    kxCoreImageIODriver* best = nullptr;
    int bestScore = 0;
    const std::pair<kxIoDevice*, std::string> query(device, extension);
    for (kxCoreImageIODriver* driver : imageDrivers) {
        const int score = driver->canLoad(query, options);
        if (score > bestScore) {
            best = driver;
            bestScore = score;
        }
    }
    return best;
}

// Same rule as for loading, but a driver judges by extension and options alone, without seeing the
// device.
kxCoreImageIODriver* kxImageIOManager::findSaveDriver(const std::string& extension,
                                                      const SaveImageOptions& options) const {
    kxCoreImageIODriver* best = nullptr;
    int bestScore = 0;
    for (kxCoreImageIODriver* driver : imageDrivers) {
        const int score = driver->canSave(extension, options);
        if (score > bestScore) {
            best = driver;
            bestScore = score;
        }
    }
    return best;
}

bool kxImageIOManager::loadImage(kxPointer<kxImage>& output, const std::string& utf8Path,
                                 kxProgressNotifierInterface* progress, const LoadImageOptions& options,
                                 std::vector<std::string>* errors) const {
    const std::string extension = kxDirUtils::ExtractFileExtension(utf8Path, true, 1);
    // No device is open yet, so the drivers are asked with a null one and have to decide by the
    // extension and options.
    kxCoreImageIODriver* driver = findLoadDriver(nullptr, extension, options);
    if (driver == nullptr) {
        noDriver(extension, errors);
        return false;
    }
    // Has to be read before the driver runs, as it marks where this operation's errors begin.
    const uint64_t before = driver->getErrorCount();
    const bool ok = driver->loadImage(output, utf8Path, progress, options);
    // Errors are collected on success too, so a caller may receive messages along with a true
    // result.
    collectNewErrors(*driver, before, errors);
    return ok;
}

// The caller supplies the extension because there is no path to take it from.
bool kxImageIOManager::loadImage(kxPointer<kxImage>& output, kxIoDevice& device, const std::string& extension,
                                 kxProgressNotifierInterface* progress, const LoadImageOptions& options,
                                 std::vector<std::string>* errors) const {
    kxCoreImageIODriver* driver = findLoadDriver(&device, extension, options);
    if (driver == nullptr) {
        noDriver(extension, errors);
        return false;
    }
    const uint64_t before = driver->getErrorCount();
    const bool ok = driver->loadImage(output, device, extension, progress, options);
    collectNewErrors(*driver, before, errors);
    return ok;
}

bool kxImageIOManager::saveImage(const kxImage& image, const std::string& utf8Path,
                                 kxProgressNotifierInterface* progress, const SaveImageOptions& options,
                                 std::vector<std::string>* errors) const {
    const std::string extension = kxDirUtils::ExtractFileExtension(utf8Path, true, 1);
    kxCoreImageIODriver* driver = findSaveDriver(extension, options);
    if (driver == nullptr) {
        noDriver(extension, errors);
        return false;
    }
    const uint64_t before = driver->getErrorCount();
    const bool ok = driver->saveImage(image, utf8Path, progress, options);
    collectNewErrors(*driver, before, errors);
    return ok;
}

// The extension alone tells the drivers which format is wanted, as no path is given.
bool kxImageIOManager::saveImage(const kxImage& image, kxIoDevice& device, const std::string& extension,
                                 kxProgressNotifierInterface* progress, const SaveImageOptions& options,
                                 std::vector<std::string>* errors) const {
    kxCoreImageIODriver* driver = findSaveDriver(extension, options);
    if (driver == nullptr) {
        noDriver(extension, errors);
        return false;
    }
    const uint64_t before = driver->getErrorCount();
    const bool ok = driver->saveImage(image, device, extension, progress, options);
    collectNewErrors(*driver, before, errors);
    return ok;
}

// A name set in the options wins over the path. Otherwise the part after the last '/' is used,
// extension included: "textures/wood.png" gives "wood.png". A path without '/' is returned whole,
// and one ending in '/' gives an empty name.
std::string kxImageIOManager::GetImageName(const LoadImageOptions& options, const std::string& utf8Path) {
    if (!options.imageName.empty()) {
        return options.imageName;
    }
    const size_t slash = utf8Path.find_last_of('/');
    return slash == std::string::npos ? utf8Path : utf8Path.substr(slash + 1);
}

}  // namespace kx
