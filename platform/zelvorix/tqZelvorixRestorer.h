#pragma once
// Restores a pack file into a directory: the build is registered with the properties of the pack,
// its static files, generation statistics and generation report are uploaded through the build
// upload routes and its processing is ended as a success.
//
// The pack is read and fully checked into a private temporary folder before the first request;
// nothing is sent for a corrupted pack or a wrong pass phrase. Transfers run one after the other,
// and the static files are opened one at a time, while each is sent.

#include <cstdint>
#include <string>

#include "base/kxCancelInterface.h"
#include "base/kxIoDevice.h"
#include "kxSystem/kxVariant.h"
#include "wendrel/HttpUrl.h"

namespace tq {

class ZelvorixRestorer {
public:
    // directoryUrl carries the credentials. workerCount: 1 to 8 (kept for the transfers).
    ZelvorixRestorer(const kx::http::HttpUrl& directoryUrl, int64_t workerCount);
    ~ZelvorixRestorer();
    ZelvorixRestorer(const ZelvorixRestorer&) = delete;
    ZelvorixRestorer& operator=(const ZelvorixRestorer&) = delete;

    // Reads the header of the pack; device (borrowed until restoreZelvorix returns) must be a
    // random-access device opened for reading. False after a CRITICAL line.
    bool openZelvorixStream(kx::kxIoDevice& device, const kx::kxCancelInterfaceReadOnly& cancel);
    // restart: the build may already be registered on the directory. False after a CRITICAL line
    // (also when cancelled).
    bool restoreZelvorix(const std::string& passphrase, const kx::kxCancelInterfaceReadOnly& cancel,
                         bool restart);

private:
    kx::http::HttpUrl mDirectoryUrl;
    int64_t mWorkerCount;
    kx::kxIoDeviceRandomAccess* mDevice = nullptr;  // borrowed pack file, set by openZelvorixStream
    kx::kxVariant::kxVariantMapImpl mBuildProperties;
    uint32_t mVersion = 0;
};

}  // namespace tq
