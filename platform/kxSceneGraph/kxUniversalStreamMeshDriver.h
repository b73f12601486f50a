#pragma once
// Universal streams: a header naming the chain of filter devices the content went through, then a
// scene object file (kxSceneObjectFile.h) through that chain. The stored geometry records of data
// version 3.3 are such streams.
//
// Byte layout (all integers little-endian):
//
//   offset  size  content
//   0       4     magic "KXUS"
//   4       4     format version, u32 = 1
//   8       4     chain length n, u32, at most kMaxChainLength
//   12      4n    device types (kx::kxIoDeviceDelegable::DelegableType values: 258 zip, 259 LZMA,
//                 513 AES, ...) in save order: the first one is applied to the content first
//   12+4n   ...   the scene object file, through the chain, up to the end of the device
//
// Type 257 (raw) names no device and is skipped on both ways. Loading needs a registered
// decompressor (data way Read) for every other type of the chain, saving a registered compressor
// (data way Write); the stream owns no device. Loads inflate at most 4 GiB.
//
// Failures are "Fail to load universal stream: ..." and "Fail to save universal stream: ..." texts.
// One load or save at a time per driver; devices are borrowed.

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/kxIoDevice.h"
#include "kxCompress/kxIoDeviceDelegable.h"
#include "kxSceneGraph/kxCoreMeshDriver.h"
#include "kxSceneGraph/kxFileStreamMeshDriver.h"

namespace kx {

class kxUniversalStream {
public:
    static constexpr char kMagic[4] = {'K', 'X', 'U', 'S'};
    static constexpr uint32_t kFormatVersion = 1;
    static constexpr uint32_t kMaxChainLength = 8;
    static constexpr int kRawType = 257;

    // Makes device (borrowed, not null) available as the filter of type for the way it supports.
    // Registering a device twice changes nothing.
    void registerIoDeviceDelegable(int type, kxIoDeviceDelegable* device);
    void unregisterIoDeviceDelegable(kxIoDeviceDelegable* device);
    const std::vector<std::pair<int, kxIoDeviceDelegable*>>& getIoDeviceDelegables() const {
        return mDevices;
    }

    // Types the next saves apply, in order (empty: the content as it is).
    void setSaveDelegableChain(const std::vector<int>& types) { mSaveChain = types; }
    const std::vector<int>& getSaveDelegableChain() const { return mSaveChain; }

    // Reads the header; chain gets the types in save order. False, with error, for another magic or
    // version, a chain longer than kMaxChainLength or a header cut short.
    static bool readHeader(kxIoDevice& device, std::vector<int>& chain, std::string& error);

    // The first registered device of type for way that is not filtering yet, null when there is none
    // (a chain naming one type twice needs two devices of it).
    kxIoDeviceDelegable* findDevice(int type, kxIoDevice::DataWay way) const;

private:
    std::vector<std::pair<int, kxIoDeviceDelegable*>> mDevices;  // registered, in order
    std::vector<int> mSaveChain;                                 // of the next saves
};

class kxUniversalStreamMeshDriver : public kxCoreMeshDriver {
public:
    kxUniversalStreamMeshDriver();

    kxUniversalStream& getStream() { return mStream; }

    // 2 when device is random access and starts with the magic (its position is kept), else 0.
    int canLoad(const std::pair<kxIoDevice*, std::string>& deviceAndExtension,
                const LoadMeshOptions& options) const override;
    // Reads device, or the file at path when device is null; the reason of a failure is the last
    // message.
    bool loadMeshes(std::vector<kxPointer<kxObject>>& objects, const std::string& path, kxIoDevice* device,
                    const LoadMeshOptions& options) override;

    // Appends the objects of the stream on device; progress may be null. False, objects unchanged,
    // on a damaged or truncated stream, a missing device or a cancellation (getLastError).
    bool loadMeshes(std::vector<kxPointer<kxObject>>& objects, kxIoDevice& device,
                    kxProgressNotifierInterface* progress, const LoadMeshOptions& options,
                    kxImageCatalog& images);
    // Writes objects as one stream through the save chain. False on a missing device, a failed write
    // or a cancellation (the device may hold part of the stream).
    bool saveMeshes(const std::vector<kxPointer<kxObject>>& objects, kxIoDevice& device,
                    kxProgressNotifierInterface* progress, const SaveMeshOptions& options);

    const std::string& getLastError() const { return mLastError; }

private:
    kxUniversalStream mStream;
    kxFileStreamMeshDriver mInner;  // the scene object file inside the chain
    std::string mLastError;         // of the last load or save
};

}  // namespace kx
