/*
 * Answers the format questions of a mesh driver from two extension sets, collects refused
 * references, and rejects both forms of saving. Messages gather in the driver until a save attempt
 * clears them.
 */
#include "kxSceneGraph/kxCoreMeshDriver.h"

namespace kx {

// Decides by the extension alone; the device in the pair is not consulted. The result is 2 for a
// listed extension and 0 otherwise.
int kxCoreMeshDriver::canLoad(const std::pair<kxIoDevice*, std::string>& deviceAndExtension,
                              const LoadMeshOptions& /*options*/) const {
    return mLoadExtensions.count(deviceAndExtension.second) != 0 ? 2 : 0;
}

std::string kxCoreMeshDriver::refusalMessage(const std::string& reference) {
    return "External reference '" + reference + "' is outside the model's folder";
}

// Keeps the raw reference as well as the readable message, so the list can be examined without
// parsing text.
void kxCoreMeshDriver::refuseReference(const std::string& reference) {
    mRefusedReferences.push_back(reference);
    addMessage(refusalMessage(reference));
}

int kxCoreMeshDriver::canSave(const std::string& extension, const SaveMeshOptions& /*options*/) const {
    return mSaveExtensions.count(extension) != 0 ? 2 : 0;
}

// Adds to the caller's set without clearing it, so several drivers can fill the same one.
void kxCoreMeshDriver::getSaveExtensions(std::set<std::string>& extensions) const {
    extensions.insert(mSaveExtensions.begin(), mSaveExtensions.end());
}

bool kxCoreMeshDriver::saveMeshes(const std::vector<kxPointer<kxObject>>& /*objects*/,
                                  const std::string& path, kxProgressNotifierInterface* /*progress*/,
                                  const SaveMeshOptions& /*options*/) {
    // Clearing first leaves this failure as the only message.
    clearMessages();
    addMessage("Fail to save " + path + ": the driver does not save");
    return false;
}

bool kxCoreMeshDriver::saveMeshes(const std::vector<kxPointer<kxObject>>& /*objects*/, kxIoDevice& /*device*/,
                                  kxProgressNotifierInterface* /*progress*/,
                                  const SaveMeshOptions& /*options*/) {
    clearMessages();
    addMessage("Fail to save: the driver does not save to a device");
    return false;
}

void kxCoreMeshDriver::getLoadExtensions(std::set<std::string>& extensions) const {
    extensions.insert(mLoadExtensions.begin(), mLoadExtensions.end());
}

}  // namespace kx
