// The build's log folder as one zip archive, sent as the build's generation report.
#include <algorithm>

#include "generator/context/GenerationUtils.h"
#include "kxOpenSSL/kxIoDeviceHash.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceByteCounter.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxZipFileBuilder.h"
#include "wendrel/HttpHelpers.h"

namespace tq::server {

namespace {

bool packLogs(const std::string& folder, const std::vector<std::string>& files, const std::string& archive,
              const kx::kxCancelInterfaceReadOnly& cancel) {
    kx::zip::ZipFileBuilder builder(&cancel);
    if (!builder.startZipArchiveCreation(archive, 5)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to create file " << archive << " " << builder.getErrorMsg();
        return false;
    }
    for (const std::string& path : files) {
        const std::string name = path.substr(folder.size() + 1);
        if (!builder.addFile(path, name, kx::MimeTypeInfo::eFromName, -1)) {
            KX_LOG_CRITICAL(nullptr) << "Failed to pack build logs, failed to add " << name << " into zip "
                                     << builder.getErrorMsg();
            return false;
        }
    }
    if (!builder.finalizeZipArchiveCreation()) {
        KX_LOG_CRITICAL(nullptr) << "Failed to finalize zip archive " << builder.getErrorMsg();
        return false;
    }
    return true;
}

}  // namespace

bool GenerationUtils::uploadBuildLogs(const kx::kxCancelInterfaceReadOnly& cancel) {
    std::string folder = parser->logFolder;
    std::replace(folder.begin(), folder.end(), '\\', '/');
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!kx::kxDirUtils::DirExistsUtf8(folder)) {
        KX_LOG_CRITICAL(nullptr) << "Failed to pack build logs, folder not found: " << folder;
        return false;
    }
    std::vector<std::string> files;
    kx::kxDirUtils::GlobFileAndFolderUtf8(folder, &files, nullptr, {}, 4);
    if (files.empty()) {
        KX_LOG_CRITICAL(nullptr) << "Failed to pack build logs, no log files in folder: " << folder;
        return false;
    }
    const std::string archive = kx::kxDirUtils::JoinPath(folder, "log_" + parser->buildId + ".zip");
    bool uploaded = false;
    if (packLogs(folder, files, archive, cancel)) {
        kx::http::HttpUrl url(parser->directoryUrl);
        url.pushEncodedPath("/api/backend/build");
        url.pushNonEncodedPath(parser->buildId);
        url.pushEncodedPath("generationreport");
        kx::kxIoDeviceFileStream file(archive, kx::kxIoDevice::Read, false);
        kx::kxIoDeviceByteCounter counter;
        kx::kxIoDeviceHash md5(kx::kxIoDeviceHash::Md5);
        kx::kxIoDeviceHash sha256(kx::kxIoDeviceHash::Sha256);
        kx::kxIoDeviceDummy sink;
        bool read = file.isOpen() && sha256.beginDelegation(&sink, kx::kxIoDevice::Write) &&
                    md5.beginDelegation(&sha256, kx::kxIoDevice::Write) &&
                    counter.beginDelegation(&md5, kx::kxIoDevice::Write);
        std::vector<char> buffer(size_t(1) << 20);
        while (read) {
            const size_t got = file.readBytes(buffer.data(), buffer.size());
            if (got == 0) break;
            read = counter.writeBytes(buffer.data(), got) == got;
        }
        read = read && counter.endDelegation() && md5.endDelegation() && sha256.endDelegation() &&
               file.seek(0, kx::kxIoDeviceRandomAccess::FromBegin);
        if (!read) {
            KX_LOG_CRITICAL(nullptr) << "Failed to upload logs: fail to read " << archive;
        } else {
            kx::http::HttpHeaders headers;
            headers.addHeaderValue("Content-Encoding", "identity");
            headers.addHeaderValue("Content-Type", "application/zip");
            headers.addHeaderValue("Content-Length", std::to_string(counter.getByteCount()));
            headers.addHeaderValue("Digest",
                                   "md5=" + md5.getDigestBase64() + ",sha256=" + sha256.getDigestBase64());
            kx::http::HttpConnectionLocker connection(connectionPool, url);
            uploaded = kx::http::HttpHelpers::HttpPut(connection, url, file, 201, nullptr, nullptr, &headers,
                                                      nullptr);
            if (!uploaded)
                KX_LOG_CRITICAL(nullptr) << "Failed to upload logs: " << connection->getLastErrorMsg();
        }
    }
    kx::kxDirUtils::RemoveFileUtf8(archive);
    return uploaded;
}

}  // namespace tq::server
