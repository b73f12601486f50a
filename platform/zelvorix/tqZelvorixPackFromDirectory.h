#pragma once
// Packs a build of a directory into a pack file: the build's file list and properties from
// "/api/backend/build/<id>/files", each file from "/api/backend/build/<id>/file?name=<name>"
// (length and digests checked), zipped and written as a pack (tqZelvorix.h) beside a private
// temporary folder next to the destination, which is removed afterwards. Transfers run one after
// the other.

#include <cstdint>
#include <string>

#include "base/kxCancelInterface.h"
#include "wendrel/HttpUrl.h"

namespace tq {

class ZelvorixPackFromDirectory {
public:
    // noGenerationStatistics: leave "generation_statistics.json" and "generation_statistics.html" out.
    ZelvorixPackFromDirectory(const kx::http::HttpUrl& directoryUrl, const std::string& buildId,
                              uint32_t workerCount, bool noGenerationStatistics);

    // checksumFile, when not empty, receives the MD5 and SHA-256 of the pack file
    // ("MD5 (<file name>) = <hex>" and "SHA256 (<file name>) = <hex>" lines). False after a
    // CRITICAL line; no destination file is left behind then.
    bool packZelvorix(const std::string& destination, const std::string& passphrase,
                      const std::string& checksumFile, const kx::kxCancelInterfaceReadOnly& cancel);

private:
    kx::http::HttpUrl mDirectoryUrl;
    std::string mBuildId;
    uint32_t mWorkerCount;
    bool mNoGenerationStatistics;
};

}  // namespace tq
