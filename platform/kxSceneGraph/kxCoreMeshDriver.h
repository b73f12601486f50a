#pragma once
// Base of the mesh and CAD file drivers. A driver answers whether it can load a file extension (0
// no, 1 yes, 2 yes and preferred) and loads a file or a device into scene objects (one top kxNode
// for the CAD and mesh drivers); a driver with save extensions answers the same for saving and
// writes scene objects to a file, or to a device when isSupportIoDevice. Drivers are registered in
// kx::kxIoManager::msInstance->meshDrivers.
//
// Each load or save first empties the driver's message list and then fills it with what it has to
// say (warnings, and the reason of a failure). One load or save at a time per driver object.

#include <list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/kxIoDevice.h"
#include "kxSceneGraph/kxMeshOptions.h"
#include "kxSceneGraph/kxObject.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSystem/kxProgressNotifier.h"

namespace kx {

class kxCoreMeshDriver {
public:
    kxCoreMeshDriver() = default;
    kxCoreMeshDriver(const kxCoreMeshDriver&) = delete;
    kxCoreMeshDriver& operator=(const kxCoreMeshDriver&) = delete;
    virtual ~kxCoreMeshDriver() = default;

    // 2 when the extension (lower case, without dot) is one of the driver's, else 0. The device,
    // when given, is not read.
    virtual int canLoad(const std::pair<kxIoDevice*, std::string>& deviceAndExtension,
                        const LoadMeshOptions& options) const;
    // Appends the loaded top objects to objects; false on failure (the reason is in the messages).
    // The CAD and mesh drivers take a path only (device null); stream drivers read device.
    virtual bool loadMeshes(std::vector<kxPointer<kxObject>>& objects, const std::string& path,
                            kxIoDevice* device, const LoadMeshOptions& options) = 0;
    virtual void getLoadExtensions(std::set<std::string>& extensions) const;

    // 2 when the extension (lower case, without dot) is one of the driver's save extensions, else 0.
    virtual int canSave(const std::string& extension, const SaveMeshOptions& options) const;
    virtual void getSaveExtensions(std::set<std::string>& extensions) const;
    // Whether the device form of saveMeshes writes (the path form always does).
    virtual bool isSupportIoDevice() const { return false; }
    // Writes objects as one file of the driver's format; false, with the reason in the messages, on
    // failure (base: no saving). progress may be null and is polled for cancellation.
    virtual bool saveMeshes(const std::vector<kxPointer<kxObject>>& objects, const std::string& path,
                            kxProgressNotifierInterface* progress, const SaveMeshOptions& options);
    virtual bool saveMeshes(const std::vector<kxPointer<kxObject>>& objects, kxIoDevice& device,
                            kxProgressNotifierInterface* progress, const SaveMeshOptions& options);

    // Messages of the last load or save, in order.
    const std::list<std::string>& getMessages() const { return mMessages; }
    // External references the last load refused, as the file wrote them, in order: a file outside
    // the model's folder (after normalisation and symlink resolution), an absolute path or a URL.
    // A load that refuses one fails.
    const std::list<std::string>& getRefusedReferences() const { return mRefusedReferences; }
    // "External reference '<reference>' is outside the model's folder"
    static std::string refusalMessage(const std::string& reference);

protected:
    void clearMessages() {
        mMessages.clear();
        mRefusedReferences.clear();
    }
    void addMessage(const std::string& message) { mMessages.push_back(message); }
    // Keeps the reference and adds its refusal message.
    void refuseReference(const std::string& reference);

    std::set<std::string> mLoadExtensions;  // lower case, without dot
    std::set<std::string> mSaveExtensions;  // lower case, without dot

private:
    std::list<std::string> mMessages;           // of the last load
    std::list<std::string> mRefusedReferences;  // of the last load
};

}  // namespace kx
