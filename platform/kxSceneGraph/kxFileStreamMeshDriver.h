#pragma once
// Mesh driver over scene object files (kxSceneObjectFile.h): loads the objects a file holds and saves
// a list of objects as one file. The stored high-definition geometries of a build are such files.
//
// A device that cannot seek is read to its end first (in bounded steps, at most 4 GiB), so that every
// count of the file is checked against the bytes it really holds. The stream factories of the
// objects must be registered; the scene content classes are registered here, other libraries
// register theirs (zq::RegisterStreamingCoreFactories for the streaming core's metadata).
//
// One load or save at a time per driver; the device is borrowed.

#include <map>
#include <string>
#include <vector>

#include "base/kxIoDevice.h"
#include "kxSceneGraph/kxImage.h"
#include "kxSceneGraph/kxMeshOptions.h"
#include "kxSceneGraph/kxObject.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSystem/kxProgressNotifier.h"

namespace kx {

// Images a mesh stream refers to, by name. Scene object files carry none: loads leave it as it is.
using kxImageCatalog = std::map<std::string, kxPointer<kxImage>>;

class kxFileStreamMeshDriver {
public:
    // Appends the objects of the file on device to objects. progress may be null; its cancellation is
    // asked before and after reading. Without options.loadMetadata the metadata entries of the loaded
    // spatials are dropped. False, objects unchanged, on a cancellation or a damaged, truncated or
    // unknown file (getLastError tells which).
    bool loadMeshes(std::vector<kxPointer<kxObject>>& objects, kxIoDevice& device,
                    kxProgressNotifierInterface* progress, const LoadMeshOptions& options,
                    kxImageCatalog& images);
    // Writes objects (at least one, none null) as one file. progress may be null and is asked before
    // writing. False on a cancellation or a failed write (the device may hold part of the file).
    bool saveMeshes(const std::vector<kxPointer<kxObject>>& objects, kxIoDevice& device,
                    kxProgressNotifierInterface* progress, const SaveMeshOptions& options);
    // The same without the header: appends objects to the file a saveMeshes began on device, so that
    // the saves together form one file.
    bool appendMeshes(const std::vector<kxPointer<kxObject>>& objects, kxIoDevice& device,
                      kxProgressNotifierInterface* progress, const SaveMeshOptions& options);

    // Reason of the last failed load or save, empty after a success.
    const std::string& getLastError() const { return mLastError; }

private:
    bool save(const std::vector<kxPointer<kxObject>>& objects, kxIoDevice& device,
              kxProgressNotifierInterface* progress, const SaveMeshOptions& options, bool withHeader);

    std::string mBuffer;     // the file read from a device that cannot seek
    std::string mLastError;  // of the last call
};

}  // namespace kx
