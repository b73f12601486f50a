#include "kxSceneGraph/kxCoreMeshDriver.h"

namespace kx {

int kxCoreMeshDriver::canLoad(const std::pair<kxIoDevice*, std::string>& deviceAndExtension,
                              const LoadMeshOptions& /*options*/) const {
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

}  // namespace kx
