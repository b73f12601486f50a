#pragma once
// The mesh drivers registered with kx::kxIoManager::msInstance, seen as one manager.

#include <set>
#include <string>

#include "kxMeshDrivers/kxCoreMeshDriver.h"

namespace kx {

class kxMeshManager {
public:
    // Replaces extensions with every extension a registered driver can load.
    static void getLoadExtensions(std::set<std::string>& extensions);
    // The driver for an extension: the first registered one answering 2, else the first answering
    // 1, else null.
    static kxCoreMeshDriver* chooseLoadDriver(const std::string& extension, const LoadMeshOptions& options);
};

}  // namespace kx
