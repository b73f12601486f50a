#include <memory>

#include "ZelvorixFormat.h"
#include "ZelvorixZip.h"
#include "kxOpenSSL/kxIoDeviceHash.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceByteCounter.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxProgressNotifierConsoleView.h"
#include "kxSystem/kxSystemUtils.h"
#include "wendrel/HttpConnectionPool.h"
#include "wendrel/HttpHelpers.h"
#include "zelvorix/tqZelvorixPackFromDirectory.h"

namespace tq {

namespace {

bool isStatisticsFile(const std::string& name) {
    return name == "generation_statistics.json" || name == "generation_statistics.html";
}

// The private working folder beside the destination, removed with its content on destruction.
struct WorkFolder {
    std::string path;
    bool create(const std::string& destination) {
        std::string pattern = destination + ".tmp-XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr) return false;
        path = pattern;
        return true;
    }
    ~WorkFolder() {
        if (!path.empty()) kx::kxDirUtils::ClearFolderUtf8(path, true, nullptr, nullptr);
    }
};

struct Listed {
    std::string name;
    int64_t size = -1;        // -1: not given
    std::string md5, sha256;  // base64, empty when not given
};

bool downloadFile(kx::http::HttpConnectionPool& pool, const kx::http::HttpUrl& buildUrl, const Listed& entry,
                  const std::string& path, const kx::kxCancelInterfaceReadOnly& cancel) {
    if (!kx::kxDirUtils::MkpathUtf8(kx::kxDirUtils::ExtractFolder(path))) {
        KX_LOG_CRITICAL(nullptr) << "Fail to create folder for " << path;
        return false;
    }
    kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Write, true);
    kx::kxIoDeviceByteCounter counter;
    kx::kxIoDeviceHash md5(kx::kxIoDeviceHash::Md5), sha256(kx::kxIoDeviceHash::Sha256);
    if (!file.isOpen() || !counter.beginDelegation(&file, kx::kxIoDevice::Write) ||
        !sha256.beginDelegation(&counter, kx::kxIoDevice::Write) ||
        !md5.beginDelegation(&sha256, kx::kxIoDevice::Write)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to create " << path << ": " << file.getDeviceErrorMsg();
        return false;
    }
    kx::http::HttpUrl url(buildUrl);
    url.pushEncodedPath("file");
    url.addQueryItem("name", entry.name);
    kx::http::HttpResult result(&md5);
    kx::http::HttpConnectionLocker connection(pool, url);
    const bool got = kx::http::HttpHelpers::HttpGet(connection, url, &result, nullptr, nullptr, &cancel);
    const bool ended =
        md5.endDelegation() && sha256.endDelegation() && counter.endDelegation() && file.close();
    if (!got || !ended) {
        if (!cancel.shouldCancel())
            KX_LOG_CRITICAL(nullptr) << "Fail to download build file " << entry.name << ": "
                                     << (got ? file.getDeviceErrorMsg() : connection->getLastErrorMsg());
        return false;
    }
    const bool sizeOk = entry.size < 0 || counter.getByteCount() == static_cast<uint64_t>(entry.size);
    const bool md5Ok = entry.md5.empty() || entry.md5 == md5.getDigestBase64();
    const bool shaOk = entry.sha256.empty() || entry.sha256 == sha256.getDigestBase64();
    if (!sizeOk || !md5Ok || !shaOk) {
        KX_LOG_CRITICAL(nullptr) << "Fail to download build file " << entry.name << ": "
                                 << (!sizeOk ? "length" : "digest") << " mismatch";
        return false;
    }
    return true;
}

}  // namespace

ZelvorixPackFromDirectory::ZelvorixPackFromDirectory(const kx::http::HttpUrl& directoryUrl,
                                                     const std::string& buildId, uint32_t workerCount,
                                                     bool noGenerationStatistics)
    : mDirectoryUrl(directoryUrl),
      mBuildId(buildId),
      mWorkerCount(workerCount),
      mNoGenerationStatistics(noGenerationStatistics) {}

bool ZelvorixPackFromDirectory::packZelvorix(const std::string& destination, const std::string& passphrase,
                                             const std::string& checksumFile,
                                             const kx::kxCancelInterfaceReadOnly& cancel) {
    (void)mWorkerCount;
    kx::http::HttpConnectionPool pool;
    kx::http::HttpUrl buildUrl(mDirectoryUrl);
    buildUrl.pushEncodedPath("/api/backend/build");
    buildUrl.pushNonEncodedPath(mBuildId);
    kx::http::HttpUrl listUrl(buildUrl);
    listUrl.pushEncodedPath("files");
    kx::kxVariant answer;
    {
        kx::http::HttpConnectionLocker connection(pool, listUrl);
        if (!kx::http::HttpHelpers::HttpGetJson(connection, listUrl, answer, &cancel) || !answer.isMap()) {
            if (!cancel.shouldCancel())
                KX_LOG_CRITICAL(nullptr) << "Fail to list the files of build " << mBuildId << ": "
                                         << connection->getLastErrorMsg();
            return false;
        }
    }
    const kx::kxVariant::kxVariantMapImpl& listing = *answer.toMap();
    auto properties = listing.find("buildproperties");
    auto files = listing.find("files");
    if (properties == listing.end() || !properties->second.isMap() || files == listing.end() ||
        !files->second.isList()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to list the files of build " << mBuildId << ": unexpected answer";
        return false;
    }
    std::vector<Listed> entries;
    for (const kx::kxVariant& item : *files->second.toList()) {
        if (!item.isMap()) {
            KX_LOG_CRITICAL(nullptr) << "Fail to list the files of build " << mBuildId
                                     << ": unexpected entry";
            return false;
        }
        const kx::kxVariant::kxVariantMapImpl& map = *item.toMap();
        Listed entry;
        entry.name = map.textAt("name");
        // Names become paths of the working folder and entries of the pack.
        if (!zelvorix::IsAcceptableEntryName(entry.name)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to pack build " << mBuildId << ": refused file name \""
                                     << entry.name << "\"";
            return false;
        }
        auto size = map.find("size");
        if (size != map.end() && size->second.isInteger()) entry.size = size->second.toInteger();
        entry.md5 = map.textAt("md5");
        entry.sha256 = map.textAt("sha256");
        if (mNoGenerationStatistics && isStatisticsFile(entry.name)) continue;
        entries.push_back(entry);
    }
    // A name listed twice, or as a file and a folder, would lose one of the files.
    {
        std::vector<std::pair<std::string, bool>> names;
        names.reserve(entries.size());
        for (const Listed& entry : entries) names.emplace_back(entry.name, false);
        std::string error;
        if (!zelvorix::checkEntryNames(names, error)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to pack build " << mBuildId << ": " << error;
            return false;
        }
    }

    WorkFolder work;
    if (!work.create(destination)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to create a working folder beside " << destination;
        return false;
    }
    zelvorix::ZipArchive archive;
    const std::string zipPath = work.path + "/content.zip";
    std::string error;
    if (!archive.create(zipPath, 5, error)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to zip build files: " << error;
        return false;
    }
    {
        kx::kxProgressNotifierConsoleView progress(nullptr, 50, &cancel);
        kx::kxProgressNotifierInterface::beginStepGroup(progress, static_cast<double>(entries.size()));
        for (const Listed& entry : entries) {
            if (cancel.shouldCancel()) return false;
            const std::string path = work.path + "/files/" + entry.name;
            if (!downloadFile(pool, buildUrl, entry, path, cancel)) return false;
            if (!archive.addFile(path, entry.name, error)) {
                KX_LOG_CRITICAL(nullptr) << "Fail to zip build files: " << error;
                return false;
            }
            progress.incrementCurrentStepProgress(1.0);
        }
    }
    if (!archive.close(&cancel, error)) {
        if (!cancel.shouldCancel()) KX_LOG_CRITICAL(nullptr) << "Fail to zip build files: " << error;
        return false;
    }
    kx::kxVariant::kxVariantMapImpl packInfo;
    packInfo["buildid"] = kx::kxVariant(mBuildId);
    packInfo["filecount"] = kx::kxVariant(static_cast<int64_t>(entries.size()));
    packInfo["packedat"] = kx::kxVariant(static_cast<int64_t>(kx::kxSystemUtils::GetMSecElapsedSinceEpoch()));
    packInfo["cipher"] = kx::kxVariant(std::string(passphrase.empty() ? "none" : "AES-256-GCM"));
    packInfo["generationstatistics"] = kx::kxVariant(!mNoGenerationStatistics);
    std::string md5, sha256;
    if (!zelvorix::WritePackFromZipUtf8(zipPath, *properties->second.toMap(), packInfo, passphrase,
                                        destination, zelvorix::kCurrentFileVersion, error, cancel, &md5,
                                        &sha256)) {
        if (!cancel.shouldCancel()) KX_LOG_CRITICAL(nullptr) << "Fail to write zelvorix: " << error;
        return false;
    }
    if (!checksumFile.empty()) {
        std::string folder, name;
        kx::kxDirUtils::SplitFolderFilename(destination, folder, name);
        const std::string content =
            "MD5 (" + name + ") = " + md5 + "\nSHA256 (" + name + ") = " + sha256 + "\n";
        if (!kx::kxDirUtils::WriteFileAtomicallyUtf8(checksumFile, content, 0644, error)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to write checksum file " << checksumFile << ": " << error;
            kx::kxDirUtils::RemoveFileUtf8(destination);
            return false;
        }
    }
    KX_LOG_INFO(nullptr) << "Zelvorix of build " << mBuildId << " written: " << entries.size() << " files";
    return true;
}

}  // namespace tq
