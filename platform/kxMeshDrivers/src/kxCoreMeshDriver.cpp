/*
 * Gives mesh drivers their shared behaviour and picks a loader among the drivers in kxIoManager's
 * list. canLoad turns a driver's own mLoadExtensions into a score, and chooseLoadDriver compares
 * the scores in list order. A refused reference is both recorded and reported as a message.
 */
#include "kxMeshDrivers/kxCoreMeshDriver.h"

#include "kxMeshDrivers/kxMeshManager.h"
#include "kxSceneGraph/kxIoManager.h"

namespace kx {

int kxCoreMeshDriver::canLoad(const std::pair<kxIoDevice*, std::string>& deviceAndExtension,
                              const LoadMeshOptions& /*options*/) const {
    // Neither the device nor the options count here, so chooseLoadDriver can pass a null device.
    // The answer is 2 for a listed extension and 0 otherwise.
    return mLoadExtensions.count(deviceAndExtension.second) != 0 ? 2 : 0;
}

std::string kxCoreMeshDriver::refusalMessage(const std::string& reference) {
    return "External reference '" + reference + "' is outside the model's folder";
}

void kxCoreMeshDriver::refuseReference(const std::string& reference) {
    mRefusedReferences.push_back(reference);
    addMessage(refusalMessage(reference));
}

void kxCoreMeshDriver::getLoadExtensions(std::set<std::string>& extensions) const {
    extensions.insert(mLoadExtensions.begin(), mLoadExtensions.end());
}

void kxMeshManager::getLoadExtensions(std::set<std::string>& extensions) {
    extensions.clear();
    if (kxIoManager::msInstance == nullptr) {
        return;
    }
    for (const kxCoreMeshDriver* driver : kxIoManager::msInstance->meshDrivers) {
        if (driver != nullptr) {
            driver->getLoadExtensions(extensions);
        }
    }
}

kxCoreMeshDriver* kxMeshManager::chooseLoadDriver(const std::string& extension,
                                                  const LoadMeshOptions& options) {
    if (kxIoManager::msInstance == nullptr) {
        return nullptr;
    }
    kxCoreMeshDriver* acceptable = nullptr;
    for (kxCoreMeshDriver* driver : kxIoManager::msInstance->meshDrivers) {
        if (driver == nullptr) {
            continue;
        }
        const int answer = driver->canLoad({nullptr, extension}, options);
        // An answer of 2 ends the search, while the first 1 is just kept in reserve. Answers 0, 1,
        // 1, 2 select the fourth driver, and 0, 1, 1 the second.
        if (answer == 2) {
            return driver;
        }
        if (answer == 1 && acceptable == nullptr) {
            acceptable = driver;
        }
    }
    return acceptable;
}

}  // namespace kx
