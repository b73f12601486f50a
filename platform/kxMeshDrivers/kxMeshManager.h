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

    // Writes one geometry (positions, normals when the layout has three normal channels, triangles
    // and the diffuse colour of its material) through Assimp's exporter for the file extension of
    // path (lower-cased: "obj", "stl", "ply", "dae", ...), as stored, no transformation applied.
    // False, with the reason appended to messages (may be null), when object is not a geometry with
    // positions and triangles, an index is outside the vertices, no exporter takes the extension or
    // the export fails. notifier (may be null) is polled once for cancellation before writing.
    static bool saveMesh(const kxObject* object, const std::string& path, kxProgressNotifierBase* notifier,
                         const SaveMeshOptions& options, std::list<std::string>* messages);
};

}  // namespace kx
