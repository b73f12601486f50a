#pragma once
// The mesh drivers registered with kx::kxIoManager::msInstance, seen as one manager.

#include <list>
#include <set>
#include <string>

#include "kxSceneGraph/kxCoreMeshDriver.h"
#include "kxSystem/kxProgressNotifier.h"

namespace kx {

class kxMeshManager {
public:
    // Replaces extensions with every extension a registered driver can load.
    static void getLoadExtensions(std::set<std::string>& extensions);
    // The driver for an extension: the first registered one answering 2, else the first answering
    // 1, else null.
    static kxCoreMeshDriver* chooseLoadDriver(const std::string& extension, const LoadMeshOptions& options);

    // The save driver for an extension, chosen as for loading.
    static kxCoreMeshDriver* chooseSaveDriver(const std::string& extension, const SaveMeshOptions& options);

    // Writes object (a node tree or a geometry) through the save driver of the file extension of
    // path (lower-cased), whose messages are appended to messages (may be null). Without such a
    // driver a geometry alone is written through Assimp's exporter for any extension it has ("ply",
    // ...): positions, normals when the layout has three normal channels, triangles and the diffuse
    // colour of its material, as stored, no transformation applied. False, with the reason in
    // messages, when no driver or exporter takes the extension ("No mesh driver found for extension
    // <ext>"), the object cannot be written or the save fails. notifier (may be null) is polled for
    // cancellation before writing.
    static bool saveMesh(const kxObject* object, const std::string& path, kxProgressNotifierBase* notifier,
                         const SaveMeshOptions& options, std::list<std::string>* messages);
    // The same to a device, through a save driver of extension that supports devices.
    static bool saveMesh(const kxObject* object, kxIoDevice& device, const std::string& extension,
                         kxProgressNotifierBase* notifier, const SaveMeshOptions& options,
                         std::list<std::string>* messages);
};

}  // namespace kx
