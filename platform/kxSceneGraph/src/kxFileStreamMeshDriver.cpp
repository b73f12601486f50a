/*
 * Loads and saves scene objects through an I/O device in the scene object file format. Seekable
 * devices are parsed directly, while others are first read completely into a memory buffer.
 * Loading works on a local list, so the caller's vector is extended only after success. Saving and
 * appending share one routine and differ in whether the header is written.
 */
#include "kxSceneGraph/kxFileStreamMeshDriver.h"

#include <cstdint>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxSceneContent.h"
#include "kxSceneGraph/kxSceneObjectFile.h"

namespace kx {

namespace {

// Largest file read from a device that cannot seek.
constexpr uint64_t kMaxBufferedBytes = UINT32_MAX;

bool cancelled(const kxProgressNotifierInterface* progress) {
    return progress != nullptr && progress->shouldCancel();
}

// Clears the metadata of the object and, for nodes, of the whole subtree below it. Child slots may
// be empty and are skipped.
void dropMetadata(kxSpatial& spatial) {
    spatial.clearAllMetadata();
    if (kxNode* node = DynamicCast<kxNode>(&spatial)) {
        for (int i = 0; i < node->GetQuantity(); ++i) {
            if (kxSpatial* child = node->GetChild(i)) dropMetadata(*child);
        }
    }
}

bool parse(kxIoDevice& device, std::vector<kxPointer<kxObject>>& objects, std::string& error) {
    kxBaseStream stream(device);
    // Four raw bytes without a terminating zero, so this must not be used as a C string. They are
    // consumed here and handed on, because the reader continues right after them.
    char magic[4];
    if (!stream.readle(1, 4, magic)) {
        error = "Fail to load data: " + stream.errorText();
        return false;
    }
    return sceneobjectfile::readAfterMagic(stream, magic, true, objects, &error);
}

}  // namespace

bool kxFileStreamMeshDriver::loadMeshes(std::vector<kxPointer<kxObject>>& objects, kxIoDevice& device,
                                        kxProgressNotifierInterface* progress, const LoadMeshOptions& options,
                                        kxImageCatalog& /*images*/) {
    RegisterSceneContentFactories();
    mLastError.clear();
    if (cancelled(progress)) {
        mLastError = "Fail to load data: cancelled";
        return false;
    }
    std::vector<kxPointer<kxObject>> loaded;
    bool ok = false;
    // Random access is detected from the device's dynamic type.
    if (dynamic_cast<kxIoDeviceRandomAccess*>(&device) != nullptr) {
        ok = parse(device, loaded, mLastError);
    } else {
        mBuffer.clear();
        char block[65536];
        for (;;) {
            const size_t got = device.readBytes(block, sizeof block);
            // Tested before the byte count, so that a failed read returning 0 bytes is not taken
            // for the end of the data.
            if (device.hasDeviceError()) {
                mLastError = "Fail to load data: " + device.getDeviceErrorMsg();
                break;
            }
            // Checked before appending, so the buffer never grows past the limit. Exactly
            // kMaxBufferedBytes bytes are still accepted.
            if (mBuffer.size() + got > kMaxBufferedBytes) {
                mLastError = "Fail to load data: more than " + std::to_string(kMaxBufferedBytes) + " bytes";
                break;
            }
            mBuffer.append(block, got);
            // A read of 0 bytes marks the end of the input; parsing starts only now that the
            // buffer is complete.
            if (got == 0) {
                kxIoDeviceByteContainerReadOnly inner(mBuffer.data(), mBuffer.size());
                ok = parse(inner, loaded, mLastError);
                break;
            }
        }
        // The buffer keeps its capacity for the next load, not its bytes.
        mBuffer.clear();
    }
    if (!ok) {
        return false;
    }
    // Cancelling is polled before and after reading, not during it. A cancel seen here discards
    // the loaded objects.
    if (cancelled(progress)) {
        mLastError = "Fail to load data: cancelled";
        return false;
    }
    if (!options.loadMetadata) {
        for (const kxPointer<kxObject>& object : loaded) {
            if (kxSpatial* spatial = DynamicCast<kxSpatial>(object.get())) dropMetadata(*spatial);
        }
    }
    // Appends to what the caller already had in the vector instead of replacing it.
    objects.insert(objects.end(), loaded.begin(), loaded.end());
    return true;
}

bool kxFileStreamMeshDriver::saveMeshes(const std::vector<kxPointer<kxObject>>& objects, kxIoDevice& device,
                                        kxProgressNotifierInterface* progress,
                                        const SaveMeshOptions& options) {
    return save(objects, device, progress, options, true);
}

bool kxFileStreamMeshDriver::appendMeshes(const std::vector<kxPointer<kxObject>>& objects, kxIoDevice& device,
                                          kxProgressNotifierInterface* progress,
                                          const SaveMeshOptions& options) {
    return save(objects, device, progress, options, false);
}

bool kxFileStreamMeshDriver::save(const std::vector<kxPointer<kxObject>>& objects, kxIoDevice& device,
                                  kxProgressNotifierInterface* progress, const SaveMeshOptions& options,
                                  bool withHeader) {
    mLastError.clear();
    if (cancelled(progress)) {
        mLastError = "Fail to save data: cancelled";
        return false;
    }
    // An empty list is an error, so nothing is written to the device in that case.
    if (objects.empty()) {
        mLastError = "Fail to save data: no object";
        return false;
    }
    std::vector<const kxObject*> list;
    list.reserve(objects.size());
    for (const kxPointer<kxObject>& object : objects) list.push_back(object.get());
    // Without the header only the objects are written, which suits a device that already holds the
    // start of such a file.
    if (!withHeader) return sceneobjectfile::writeObjects(device, list, options.saveMetadata, &mLastError);
    return sceneobjectfile::write(device, list, options.saveMetadata, &mLastError);
}

}  // namespace kx
