/*
 * Saves and loads meshes through a chain of filter devices placed between an inner driver and the
 * target device. A save writes a header that lists the filter types, then the inner driver writes
 * its content through the chain. A load reads that header, rebuilds the chain from it and lets the
 * inner driver read from the top. Both directions build from the last type to the first, so the
 * first type ends up next to the inner driver. Filters are looked up in mStream and started with
 * beginDelegation, and endChain has to stop the started ones on success and on failure alike.
 */
#include "kxSceneGraph/kxUniversalStreamMeshDriver.h"

#include <algorithm>
#include <cstring>

#include "kxSystem/kxIoDeviceFileStream.h"

namespace kx {

namespace {

// Largest content a load inflates.
constexpr uint64_t kMaxLoadedBytes = UINT32_MAX;

// Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void encodeU32(uint32_t value, char* bytes) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Ends every running delegation from the top of the chain down; false when one does not end
// cleanly (a stream cut short, a device error).
bool endChain(std::vector<kxIoDeviceDelegable*>& chain) {
    bool ok = true;
    // The front of the chain is the filter nearest the content, because the builders insert at the
    // front. Ending it first means that the device below it is still running and can take its last
    // bytes.
    for (kxIoDeviceDelegable* device : chain) {
        // A failure is remembered but does not stop the loop, so the filters further down are
        // ended too.
        if (device->isDelegating() && !device->endDelegation()) ok = false;
    }
    chain.clear();
    return ok;
}

}  // namespace

kxUniversalStreamMeshDriver::kxUniversalStreamMeshDriver() = default;

// Answers 2 when the next four bytes are the format's magic and 0 otherwise. A device without
// random access also gets 0, since the probed bytes could not be put back.
int kxUniversalStreamMeshDriver::canLoad(const std::pair<kxIoDevice*, std::string>& deviceAndExtension,
                                         const LoadMeshOptions& /*options*/) const {
    auto* device = dynamic_cast<kxIoDeviceRandomAccess*>(deviceAndExtension.first);
    if (device == nullptr) return 0;
    const int64_t start = device->getCurrentPos();
    char magic[4] = {};
    const bool match =
        device->readBytes(magic, 4) == 4 && std::memcmp(magic, kxUniversalStream::kMagic, 4) == 0;
    // The position is restored on a mismatch too, so whoever reads the device next starts at the
    // same byte.
    device->seek(start, kxIoDeviceRandomAccess::FromBegin);
    return match ? 2 : 0;
}

bool kxUniversalStreamMeshDriver::loadMeshes(std::vector<kxPointer<kxObject>>& objects,
                                             const std::string& path, kxIoDevice* device,
                                             const LoadMeshOptions& options) {
    clearMessages();
    kxImageCatalog images;
    bool ok = false;
    // A given device takes precedence; the path is opened only when the device is null.
    if (device != nullptr) {
        ok = loadMeshes(objects, *device, nullptr, options, images);
    } else {
        kxIoDeviceFileStream file(path, kxIoDevice::Read, false);
        if (!file.isOpen()) {
            mLastError = "Fail to load universal stream: cannot open " + path;
        } else {
            ok = loadMeshes(objects, file, nullptr, options, images);
        }
    }
    if (!ok) addMessage(mLastError);
    return ok;
}

bool kxUniversalStreamMeshDriver::loadMeshes(std::vector<kxPointer<kxObject>>& objects, kxIoDevice& device,
                                             kxProgressNotifierInterface* progress,
                                             const LoadMeshOptions& options, kxImageCatalog& images) {
    mLastError.clear();
    std::vector<int> types;
    std::string error;
    if (!kxUniversalStream::readHeader(device, types, error)) {
        mLastError = "Fail to load universal stream: " + error;
        return false;
    }
    // Decompressors from the last saved stage (nearest to the bytes) to the first.
    std::vector<kxIoDeviceDelegable*> chain;
    kxIoDevice* top = &device;
    // With saved types {A, B} the content went through A, then B, then to the device. Loading
    // therefore starts B on the device and A on B, and the inner driver reads from A.
    for (auto type = types.rbegin(); type != types.rend(); ++type) {
        kxIoDeviceDelegable* filter = mStream.findDevice(*type, kxIoDevice::Read);
        // A raw stage changes nothing: without its device it is skipped.
        if (filter == nullptr && *type == kxUniversalStream::kRawType) continue;
        if (filter == nullptr) {
            // Filters already started are layered over the caller's device, so they are ended
            // before returning.
            endChain(chain);
            mLastError = "Fail to load universal stream: no device for type " + std::to_string(*type);
            return false;
        }
        // The limit is set before the filter starts, and on each filter of the chain separately.
        filter->setMaxUncompressedBytes(kMaxLoadedBytes);
        if (!filter->beginDelegation(top, kxIoDevice::Read)) {
            endChain(chain);
            mLastError =
                "Fail to load universal stream: device of type " + std::to_string(*type) + " does not start";
            return false;
        }
        chain.insert(chain.begin(), filter);
        top = filter;
    }
    // Objects are gathered in a local list, so the caller's list stays unchanged unless the chain
    // also ends properly.
    std::vector<kxPointer<kxObject>> loaded;
    const bool read = mInner.loadMeshes(loaded, *top, progress, options, images);
    if (!read) {
        mLastError = "Fail to load universal stream: " + mInner.getLastError();
        endChain(chain);
        return false;
    }
    // The inner driver may have read all it needs while a filter still finds its stream cut short.
    // In that case the loaded objects are discarded.
    if (!endChain(chain)) {
        mLastError = "Fail to load universal stream: the filtered content does not end cleanly";
        return false;
    }
    objects.insert(objects.end(), loaded.begin(), loaded.end());
    return true;
}

bool kxUniversalStreamMeshDriver::saveMeshes(const std::vector<kxPointer<kxObject>>& objects,
                                             kxIoDevice& device, kxProgressNotifierInterface* progress,
                                             const SaveMeshOptions& options) {
    mLastError.clear();
    const std::vector<int>& types = mStream.getSaveDelegableChain();
    if (types.size() > kxUniversalStream::kMaxChainLength) {
        mLastError = "Fail to save universal stream: device chain too long";
        return false;
    }
    // Four bytes each for magic, version and type count, then four per type: two types make a
    // header of 20 bytes.
    std::vector<char> header(12 + 4 * types.size());
    std::memcpy(header.data(), kxUniversalStream::kMagic, 4);
    encodeU32(kxUniversalStream::kFormatVersion, header.data() + 4);
    encodeU32(static_cast<uint32_t>(types.size()), header.data() + 8);
    for (size_t i = 0; i < types.size(); ++i)
        encodeU32(static_cast<uint32_t>(types[i]), header.data() + 12 + 4 * i);
    // The header goes straight to the device before a filter starts, so a load can read it without
    // knowing the chain.
    if (device.writeBytes(header.data(), header.size()) != header.size() || device.hasDeviceError()) {
        mLastError = "Fail to save universal stream: " + device.getDeviceErrorMsg();
        return false;
    }
    // Compressors from the last stage (writing to the device) to the first (taking the content).
    std::vector<kxIoDeviceDelegable*> chain;
    kxIoDevice* top = &device;
    for (auto type = types.rbegin(); type != types.rend(); ++type) {
        kxIoDeviceDelegable* filter = mStream.findDevice(*type, kxIoDevice::Write);
        // A skipped raw type stays listed in the header; loading skips it by the same rule.
        if (filter == nullptr && *type == kxUniversalStream::kRawType) continue;
        if (filter == nullptr || !filter->beginDelegation(top, kxIoDevice::Write)) {
            endChain(chain);
            mLastError = "Fail to save universal stream: no device for type " + std::to_string(*type);
            return false;
        }
        chain.insert(chain.begin(), filter);
        top = filter;
    }
    if (!mInner.saveMeshes(objects, *top, progress, options)) {
        mLastError = "Fail to save universal stream: " + mInner.getLastError();
        endChain(chain);
        return false;
    }
    // Filters may hand over their last bytes only while ending, so the device's error state is
    // checked after endChain.
    if (!endChain(chain) || device.hasDeviceError()) {
        mLastError = "Fail to save universal stream: the filtered content does not end cleanly";
        return false;
    }
    return true;
}

}  // namespace kx
