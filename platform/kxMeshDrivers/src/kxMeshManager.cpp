/*
 * Answers load queries by walking kxIoManager's mesh drivers: which extensions they read together,
 * and which driver best suits one extension.
 */
#include "kxMeshDrivers/kxMeshManager.h"

#include "kxSceneGraph/kxIoManager.h"

namespace kx {

void kxMeshManager::getLoadExtensions(std::set<std::string>& extensions) {
    // Cleared before the drivers add to it, so without an instance the caller gets an empty set,
    // not its old content.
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
        if (answer == 2) {
            return driver;
        }
        // Without the null test a later driver answering 1 would replace an earlier one.
        if (answer == 1 && acceptable == nullptr) {
            acceptable = driver;
        }
    }
    return acceptable;
}

}  // namespace kx
