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
// Loading needs a registered decompressor (data way Read) for every type of the chain, saving a
// registered compressor (data way Write); type 257 (raw) is a pass-through device and may be left
// out. The stream owns no device. Loads inflate at most 4 GiB.
//
// Failures are "Fail to load universal stream: ..." and "Fail to save universal stream: ..." texts.
// One load or save at a time per driver; devices are borrowed.

#include <string>
#include <utility>
#include <vector>

#include "kxSceneGraph/kxCoreMeshDriver.h"
#include "kxSceneGraph/kxFileStreamMeshDriver.h"
#include "kxSceneGraph/kxUniversalStream.h"

namespace kx {

class kxUniversalStreamMeshDriver : public kxCoreMeshDriver {
public:
    kxUniversalStreamMeshDriver();
    kxUniversalStreamMeshDriver(const kxUniversalStreamMeshDriver&) = delete;
    kxUniversalStreamMeshDriver& operator=(const kxUniversalStreamMeshDriver&) = delete;

    kxUniversalStream& getStream() { return mStream; }
    const kxUniversalStream& getStream() const { return mStream; }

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
    kxUniversalStream mStream;      // filter devices and save chain
    kxFileStreamMeshDriver mInner;  // the scene object file inside the chain
    std::string mLastError;         // of the last load or save
};

}  // namespace kx
