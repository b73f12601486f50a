#include "kxSceneGraph/kxImageIOManager.h"

#include "kxSystem/kxDirUtils.h"

namespace kx {

namespace {

// Texts the driver added to its list since `before` entries (the list keeps at most 1024).
void collectNewErrors(const kxCoreImageIODriver& driver, size_t before, std::vector<std::string>* errors) {
    if (errors == nullptr) {
        return;
    }
    const std::vector<std::string> all = driver.getErrorMessages();
    const size_t start = before < all.size() ? before : all.size();
    errors->insert(errors->end(), all.begin() + static_cast<std::ptrdiff_t>(start), all.end());
}

void noDriver(const std::string& extension, std::vector<std::string>* errors) {
    if (errors != nullptr) {
        errors->push_back("No image driver for extension " + extension);
    }
}

}  // namespace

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
    kxCoreImageIODriver* driver = findLoadDriver(nullptr, extension, options);
    if (driver == nullptr) {
        noDriver(extension, errors);
        return false;
    }
    const size_t before = driver->getErrorList().size();
    const bool ok = driver->loadImage(output, utf8Path, progress, options);
    collectNewErrors(*driver, before, errors);
    return ok;
}

bool kxImageIOManager::loadImage(kxPointer<kxImage>& output, kxIoDevice& device, const std::string& extension,
                                 kxProgressNotifierInterface* progress, const LoadImageOptions& options,
                                 std::vector<std::string>* errors) const {
    kxCoreImageIODriver* driver = findLoadDriver(&device, extension, options);
    if (driver == nullptr) {
        noDriver(extension, errors);
        return false;
    }
    const size_t before = driver->getErrorList().size();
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
    const size_t before = driver->getErrorList().size();
    const bool ok = driver->saveImage(image, utf8Path, progress, options);
    collectNewErrors(*driver, before, errors);
    return ok;
}

bool kxImageIOManager::saveImage(const kxImage& image, kxIoDevice& device, const std::string& extension,
                                 kxProgressNotifierInterface* progress, const SaveImageOptions& options,
                                 std::vector<std::string>* errors) const {
    kxCoreImageIODriver* driver = findSaveDriver(extension, options);
    if (driver == nullptr) {
        noDriver(extension, errors);
        return false;
    }
    const size_t before = driver->getErrorList().size();
    const bool ok = driver->saveImage(image, device, extension, progress, options);
    collectNewErrors(*driver, before, errors);
    return ok;
}

std::string kxImageIOManager::GetImageName(const LoadImageOptions& options, const std::string& utf8Path) {
    if (!options.imageName.empty()) {
        return options.imageName;
    }
    const size_t slash = utf8Path.find_last_of('/');
    return slash == std::string::npos ? utf8Path : utf8Path.substr(slash + 1);
}

}  // namespace kx
