/*
 * Selects a driver for an SVG file or device and runs it, opening and closing the file for
 * path-based calls. The manager asks its registered drivers in list order and hands the request to
 * the first that fully accepts it. That driver's path overload opens a stream and passes it to its
 * device overload, which does the reading or writing. Messages gathered in the driver are then
 * copied out to the caller, as one string or appended to a list.
 */
#include "kxSvg/kxSvgIODriver.h"

#include <cstdio>

#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"

namespace kx {
namespace svg {

bool kxCoreSvgIODriver::loadSvg(ItemInterfacePointer& item, const std::string& path,
                                kxProgressNotifierInterface* progress, const LoadOptions& options) {
    // Messages of an earlier call are dropped first, because the same driver object serves many
    // requests. When the file can't be opened, item is left untouched.
    clearErrorMessages();
    kxIoDeviceFileStream file(path, kxIoDevice::Read, true);
    if (!file.isOpen()) {
        addErrorMessage("Fail to open file " + path + " : " + file.getDeviceErrorMsg());
        return false;
    }
    return loadSvg(item, file, kxDirUtils::ExtractFileExtension(path, true, 1), progress, options);
}

bool kxCoreSvgIODriver::saveSvg(const ItemInterface& item, const std::string& path,
                                kxProgressNotifierInterface* progress, const SaveOptions& options) {
    clearErrorMessages();
    kxIoDeviceFileStream file(path, kxIoDevice::Write, true);
    // Returning here skips the removal at the end, so a file that exists but can't be opened for
    // writing is not deleted.
    if (!file.isOpen()) {
        addErrorMessage("Fail to open file " + path + " : " + file.getDeviceErrorMsg());
        return false;
    }
    bool saved = saveSvg(item, file, kxDirUtils::ExtractFileExtension(path, true, 1), progress, options);
    // close() stands left of && so that it runs after a failed save too, which means the removal
    // below acts on a closed file. Its failure is reported only if writing had succeeded;
    // otherwise the earlier messages already explain the result.
    if (!file.close() && saved) {
        addErrorMessage("Fail to close file " + path + " : " + file.getDeviceErrorMsg());
        saved = false;
    }
    // A failed save leaves no file behind.
    if (!saved) std::remove(path.c_str());
    return saved;
}

kxSvgIOManager& kxSvgIOManager::edit() {
    // Built on the first call, so drivers can be registered whatever the order in which static
    // objects are initialised.
    static kxSvgIOManager sManager;
    return sManager;
}

// Only the answer 2 counts as acceptance; any other value passes the driver over. List order
// decides between several that accept, so a driver inserted at the front takes precedence. The
// result is null when none accepts, and the list keeps its pointer.
kxCoreSvgIODriver* kxSvgIOManager::findLoader(kxIoDevice* device, const std::string& extension,
                                              const LoadOptions& options) const {
    for (kxCoreSvgIODriver* driver : drivers) {
        if (driver != nullptr && driver->canLoad({device, extension}, options) == 2) return driver;
    }
    return nullptr;
}

kxCoreSvgIODriver* kxSvgIOManager::findSaver(const std::string& extension, const SaveOptions& options) const {
    for (kxCoreSvgIODriver* driver : drivers) {
        if (driver != nullptr && driver->canSave(extension, options) == 2) return driver;
    }
    return nullptr;
}

namespace {
// The operation runs while the arguments are evaluated, so the error list read here already holds
// its messages. The string is replaced on success as well, which clears text left from an earlier
// call.
bool report(bool ok, const kxCoreSvgIODriver& driver, std::string* errors) {
    if (errors != nullptr) *errors = driver.getErrorList().toString();
    return ok;
}
bool noDriver(const std::string& extension, std::string* errors) {
    if (errors != nullptr) *errors = "No svg driver for extension " + extension;
    return false;
}
}  // namespace

bool kxSvgIOManager::load(ItemInterfacePointer& item, const std::string& path,
                          kxProgressNotifierInterface* progress, const LoadOptions& options,
                          std::string* errors) const {
    const std::string extension = kxDirUtils::ExtractFileExtension(path, true, 1);
    // The device is null because the choice is made from the extension alone, before any file is
    // opened.
    kxCoreSvgIODriver* driver = findLoader(nullptr, extension, options);
    if (driver == nullptr) return noDriver(extension, errors);
    return report(driver->loadSvg(item, path, progress, options), *driver, errors);
}

bool kxSvgIOManager::save(const ItemInterface& item, const std::string& path,
                          kxProgressNotifierInterface* progress, const SaveOptions& options,
                          std::string* errors) const {
    const std::string extension = kxDirUtils::ExtractFileExtension(path, true, 1);
    kxCoreSvgIODriver* driver = findSaver(extension, options);
    if (driver == nullptr) return noDriver(extension, errors);
    return report(driver->saveSvg(item, path, progress, options), *driver, errors);
}

// With no path to take it from, the extension comes from the caller. The device is used as handed
// in: this method neither opens nor closes it.
bool kxSvgIOManager::save(const ItemInterface& item, kxIoDevice& device, const std::string& extension,
                          kxProgressNotifierInterface* progress, const SaveOptions& options,
                          std::string* errors) const {
    kxCoreSvgIODriver* driver = findSaver(extension, options);
    if (driver == nullptr) return noDriver(extension, errors);
    return report(driver->saveSvg(item, device, extension, progress, options), *driver, errors);
}

namespace {
// Adds to what messages already holds, so one list can collect the results of several saves,
// whereas report overwrites its string.
bool appendMessages(bool ok, const kxCoreSvgIODriver& driver, std::vector<std::string>& messages) {
    for (std::string& message : driver.getErrorList().getErrorMessages())
        messages.push_back(std::move(message));
    return ok;
}
}  // namespace

bool kxSvgIOManager::saveSvg(const ItemInterface& item, const std::string& path,
                             kxProgressNotifierInterface* progress, const SaveOptions& options,
                             std::vector<std::string>& messages) const {
    const std::string extension = kxDirUtils::ExtractFileExtension(path, true, 1);
    kxCoreSvgIODriver* driver = findSaver(extension, options);
    if (driver == nullptr) {
        messages.push_back("No svg driver for extension " + extension);
        return false;
    }
    return appendMessages(driver->saveSvg(item, path, progress, options), *driver, messages);
}

bool kxSvgIOManager::saveSvg(const ItemInterface& item, kxIoDevice& device, const std::string& extension,
                             kxProgressNotifierInterface* progress, const SaveOptions& options,
                             std::vector<std::string>& messages) const {
    kxCoreSvgIODriver* driver = findSaver(extension, options);
    if (driver == nullptr) {
        messages.push_back("No svg driver for extension " + extension);
        return false;
    }
    return appendMessages(driver->saveSvg(item, device, extension, progress, options), *driver, messages);
}

}  // namespace svg
}  // namespace kx
