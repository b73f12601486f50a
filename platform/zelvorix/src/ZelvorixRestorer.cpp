/*
 * Restores a build from a pack stream to a directory server over HTTP. Opening the stream reads
 * the version and build properties, requires a usable "buildid" and remembers the device;
 * restoring needs that earlier call and reads the same device again. The restore extracts the
 * whole pack into a temporary folder, digests each file and sorts it by entry name into static
 * files, statistics or report. Only then does it begin processing at the directory, upload the
 * groups in that order and end processing with the combined result. The upload helpers read by
 * path, so the folder must outlive them.
 */
#include <stdlib.h>

#include <memory>

#include "ZelvorixFormat.h"
#include "kxOpenSSL/kxIoDeviceHash.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceByteCounter.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"
#include "orvane/tqBuildStatusProgressUpdater.h"
#include "wendrel/HttpConnectionPool.h"
#include "wendrel/HttpHelpers.h"
#include "wendrel/MultiPartBuilder.h"
#include "zelvorix/tqZelvorixRestorer.h"

namespace tq {

namespace {

// Entries below this folder go up as static files with the prefix cut off: "staticfiles/js/app.js"
// is uploaded as "js/app.js".
const std::string kStaticPrefix = "staticfiles/";
const std::string kReportName = "generationreport.zip";
// Each pair holds the entry name in the pack and the form part name for the upload.
// restoreZelvorix recognises statistics by the first column and uploadStatistics looks up the
// second, so a new row gets another file sent, as JSON if its name ends in ".json" and as HTML
// otherwise.
const char* const kStatisticsFiles[][2] = {{"generation_statistics.json", "generation_statistics_json"},
                                           {"generation_statistics.html", "generation_statistics_html"}};

// A private temporary folder, removed with its content on destruction.
struct TemporaryFolder {
    std::string path;
    bool create() {
        // An empty TMPDIR counts as unset; used as it is, it would put the folder at the file
        // system root.
        const char* base = ::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zelvorix-XXXXXX";
        // mkdtemp replaces the X characters in place, so the buffer must be writable, and it gives
        // access to the owner only, which matters for decrypted content. path is set after success
        // only, so the destructor clears nothing when creation failed.
        if (::mkdtemp(&pattern[0]) == nullptr) return false;
        path = pattern;
        return true;
    }
    ~TemporaryFolder() {
        if (!path.empty()) kx::kxDirUtils::ClearFolderUtf8(path, true, nullptr, nullptr);
    }
};

// Size and digests of a file, read once.
bool digestFile(const std::string& path, uint64_t& size, std::vector<unsigned char>& md5,
                std::vector<unsigned char>& sha256) {
    kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Read, false);
    kx::kxIoDeviceDummy sink;
    kx::kxIoDeviceByteCounter counter;
    kx::kxIoDeviceHash md5Device(kx::kxIoDeviceHash::Md5), shaDevice(kx::kxIoDeviceHash::Sha256);
    // The chain is built from the far end: the counter writes to the sink, SHA-256 to the counter,
    // MD5 to SHA-256. One pass of the file into md5Device thus feeds all three. Delegation ends
    // the other way round, from MD5 down, so that each device finishes while its target is still
    // working.
    if (!file.isOpen() || !counter.beginDelegation(&sink, kx::kxIoDevice::Write) ||
        !shaDevice.beginDelegation(&counter, kx::kxIoDevice::Write) ||
        !md5Device.beginDelegation(&shaDevice, kx::kxIoDevice::Write) || !file.writeBackToDevice(md5Device) ||
        !md5Device.endDelegation() || !shaDevice.endDelegation() || !counter.endDelegation()) {
        return false;
    }
    // The outputs are assigned only after every step has succeeded; on false they keep their
    // former values.
    size = counter.getByteCount();
    md5 = md5Device.getDigest();
    sha256 = shaDevice.getDigest();
    return true;
}

// The Base64 text is made from the raw digest bytes, not from their hex form.
std::string digestHeader(const std::vector<unsigned char>& md5, const std::vector<unsigned char>& sha256) {
    return "md5=" + kx::base64Encode(md5, kx::Base64CharSet::Standard) +
           ",sha256=" + kx::base64Encode(sha256, kx::Base64CharSet::Standard);
}

struct LocalFile {
    // For static files restoreZelvorix replaces this with the name after the prefix, while path
    // keeps the full location.
    std::string name;  // entry name in the pack
    std::string path;  // extracted copy
    uint64_t size = 0;
    std::vector<unsigned char> md5, sha256;
};

// Sends all statistics files in a single multipart PUT. The builder is given paths, so the
// extracted files must exist until HttpPut returns.
bool uploadStatistics(kx::http::HttpConnectionPool& pool, const kx::http::HttpUrl& buildUrl,
                      const std::vector<LocalFile>& statistics, const kx::kxCancelInterfaceReadOnly& cancel) {
    kx::http::MultiPartBuilder builder;
    for (const LocalFile& file : statistics) {
        kx::http::HttpHeaders headers;
        // The length is tested first because size() - 5 would wrap around for a shorter name.
        // "generation_statistics.json" has 26 characters, so the comparison starts at 21 and finds
        // ".json".
        const bool json = file.name.size() > 5 && file.name.compare(file.name.size() - 5, 5, ".json") == 0;
        headers.setHeaderValue("Content-Type",
                               json ? "application/json; charset=utf-8" : "text/html; charset=utf-8");
        headers.setHeaderValue("x-perlanth-data-length", std::to_string(file.size));
        headers.setHeaderValue("Digest", digestHeader(file.md5, file.sha256));
        std::string part;
        // The caller passes only names from the first column, so the loop finds a part name for
        // each file.
        for (const auto& known : kStatisticsFiles) {
            if (file.name == known[0]) part = known[1];
        }
        builder.queueSrcFileUtf8(part, file.path, headers);
    }
    kx::http::HttpHeaders headers;
    // The header must come from the same builder as the body, since it names the boundary that
    // separates the parts.
    headers.setHeaderValue("Content-Type", builder.generateContentTypeHeaderValueWithBoundary("form-data"));
    kx::http::HttpUrl url(buildUrl);
    url.pushEncodedPath("generationstats");
    kx::http::HttpConnectionLocker connection(pool, url);
    if (!kx::http::HttpHelpers::HttpPut(connection, url, builder, 201, nullptr, nullptr, &headers, &cancel)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to restore generation statistics: "
                                 << connection->getLastErrorMsg();
        return false;
    }
    return true;
}

bool uploadReport(kx::http::HttpConnectionPool& pool, const kx::http::HttpUrl& buildUrl,
                  const LocalFile& report, const kx::kxCancelInterfaceReadOnly& cancel) {
    kx::kxIoDeviceFileStream file(report.path, kx::kxIoDevice::Read, false);
    kx::http::HttpHeaders headers;
    headers.setHeaderValue("Content-Type", "application/zip");
    headers.setHeaderValue("Digest", digestHeader(report.md5, report.sha256));
    kx::http::HttpUrl url(buildUrl);
    url.pushEncodedPath("generationreport");
    kx::http::HttpConnectionLocker connection(pool, url);
    // The file is tested before the request, and the message below follows the same order: for a
    // file that did not open, the connection's last error would say nothing useful.
    if (!file.isOpen() ||
        !kx::http::HttpHelpers::HttpPut(connection, url, file, 201, nullptr, nullptr, &headers, &cancel)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to restore generation report: "
                                 << (file.isOpen() ? connection->getLastErrorMsg()
                                                   : file.getDeviceErrorMsg());
        return false;
    }
    return true;
}

}  // namespace

ZelvorixRestorer::ZelvorixRestorer(const kx::http::HttpUrl& directoryUrl, int64_t workerCount)
    : mDirectoryUrl(directoryUrl), mWorkerCount(workerCount) {}

ZelvorixRestorer::~ZelvorixRestorer() = default;

// Reads and checks what the pack says about itself, without asking for a passphrase. The device is
// kept as a plain pointer and not owned, so the caller must keep it alive until restoreZelvorix
// has returned.
bool ZelvorixRestorer::openZelvorixStream(kx::kxIoDevice& device,
                                          const kx::kxCancelInterfaceReadOnly& cancel) {
    // Random access is required because the pack is read more than once: here and again by a
    // second reader in restoreZelvorix.
    auto* file = dynamic_cast<kx::kxIoDeviceRandomAccess*>(&device);
    if (file == nullptr || !file->good()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open zelvorix stream: "
                                 << (file == nullptr ? std::string("not a file") : file->getDeviceErrorMsg());
        return false;
    }
    if (cancel.shouldCancel()) return false;
    zelvorix::PackReader reader(*file);
    std::string error;
    if (!reader.open(error)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open zelvorix stream: " << error;
        return false;
    }
    mVersion = reader.version();
    mBuildProperties = reader.buildProperties();
    auto id = mBuildProperties.find("buildid");
    // The id becomes a single component of the upload URL. IsAcceptableEntryName takes '/' as a
    // separator, so an id such as "a/b" is only stopped by the extra search.
    if (id == mBuildProperties.end() || !id->second.isString() ||
        !zelvorix::IsAcceptableEntryName(id->second.toString()) ||
        id->second.toString().find('/') != std::string::npos) {
        KX_LOG_CRITICAL(nullptr)
            << "Fail to open zelvorix stream: the build properties hold no usable \"buildid\"";
        return false;
    }
    // Set after the last check, because restoreZelvorix takes a non-null mDevice as the sign that
    // a stream is open.
    mDevice = file;
    return true;
}

bool ZelvorixRestorer::restoreZelvorix(const std::string& passphrase,
                                       const kx::kxCancelInterfaceReadOnly& cancel, bool restart) {
    if (mDevice == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "Fail to restore zelvorix: no zelvorix stream is open";
        return false;
    }
    // Declared ahead of the readers and uploads that use its files, so it is removed after them on
    // every return.
    TemporaryFolder folder;
    if (!folder.create()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to restore zelvorix: no temporary folder";
        return false;
    }
    // The whole pack is checked and extracted before the directory hears of it.
    std::vector<zelvorix::FileInfo> entries;
    {
        zelvorix::PackReader reader(*mDevice);
        std::string error;
        if (!reader.open(error)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to restore zelvorix: " << error;
            return false;
        }
        const zelvorix::PackReader::Password check = reader.checkPassword(passphrase);
        if (check != zelvorix::PackReader::Password::Accepted) {
            error = reader.explainRefusal(check, cancel);
            // A cancelled restore returns false without a critical log entry, since nothing has
            // failed.
            if (!cancel.shouldCancel()) KX_LOG_CRITICAL(nullptr) << "Fail to restore zelvorix: " << error;
            return false;
        }
        const std::string zipPath = folder.path + "/content.zip";
        bool ok = false;
        {
            kx::kxIoDeviceFileStream zip(zipPath, kx::kxIoDevice::Write, true);
            // The archive must be closed before extractZipUtf8 opens it by path, and a failing
            // close counts as a failure because buffered bytes may be written only then.
            ok = zip.isOpen() && reader.readContent(&zip, true, cancel, error) && zip.close();
            if (!ok && error.empty()) error = zip.getDeviceErrorMsg();
        }
        if (ok) ok = zelvorix::extractZipUtf8(zipPath, folder.path + "/files", &entries, error);
        // Removed after success too: from here on only the extracted files are needed, so the
        // space need not be held during the uploads.
        kx::kxDirUtils::RemoveFileUtf8(zipPath);
        if (!ok) {
            if (!cancel.shouldCancel()) KX_LOG_CRITICAL(nullptr) << "Fail to restore zelvorix: " << error;
            return false;
        }
    }
    std::vector<LocalFile> statics, statistics;
    std::unique_ptr<LocalFile> report;
    for (const zelvorix::FileInfo& entry : entries) {
        LocalFile file;
        file.name = entry.name;
        file.path = folder.path + "/files/" + entry.name;
        // The size counted on disk must equal the one listed by the archive, so a file that
        // changed after extraction stops the restore before the directory is contacted.
        if (!digestFile(file.path, file.size, file.md5, file.sha256) || file.size != entry.size) {
            KX_LOG_CRITICAL(nullptr) << "Fail to restore zelvorix: cannot read extracted file " << entry.name;
            return false;
        }
        bool known = false;
        for (const auto& name : kStatisticsFiles) known = known || entry.name == name[0];
        // An entry name shorter than the prefix simply compares unequal. What follows the prefix
        // is not empty, because extractZipUtf8 lists no entry that ends in '/'.
        if (entry.name.compare(0, kStaticPrefix.size(), kStaticPrefix) == 0) {
            file.name = entry.name.substr(kStaticPrefix.size());
            statics.push_back(std::move(file));
        } else if (known) {
            statistics.push_back(std::move(file));
        } else if (entry.name == kReportName) {
            // Set at most once, as extractZipUtf8 refuses packs with duplicate names.
            report.reset(new LocalFile(std::move(file)));
        } else {
            KX_LOG_WARNING(nullptr) << "Zelvorix entry not restored: " << entry.name;
        }
    }
    if (cancel.shouldCancel()) return false;

    kx::http::HttpConnectionPool pool;
    directory::BuildStatusProgressUpdater updater(pool, mDirectoryUrl, false, &cancel);
    // Once this has succeeded, no return comes before endProcessing: a failed or cancelled upload
    // only clears ok, so the directory is still told the outcome.
    if (!updater.beginProcessing(mBuildProperties, restart)) return false;
    kx::http::HttpUrl buildUrl(mDirectoryUrl);
    buildUrl.pushEncodedPath("/api/backend/build");
    buildUrl.pushNonEncodedPath(mBuildProperties["buildid"].toString());

    // By path: each file is opened only while its part is sent.
    std::vector<directory::BuildStatusProgressUpdater::StaticFileInfo> records;
    for (const LocalFile& file : statics) {
        directory::BuildStatusProgressUpdater::StaticFileInfo record;
        record.name = file.name;
        record.path = file.path;
        record.size = file.size;
        record.md5 = file.md5;
        record.sha256 = file.sha256;
        records.push_back(std::move(record));
    }
    // Static files are handed over even when the list is empty, whereas missing statistics or a
    // missing report send nothing. Each step looks at cancel first and is skipped after an earlier
    // failure.
    bool ok = !cancel.shouldCancel() && updater.uploadStaticFiles(mBuildProperties, records);
    if (ok && !statistics.empty())
        ok = !cancel.shouldCancel() && uploadStatistics(pool, buildUrl, statistics, cancel);
    if (ok && report) ok = !cancel.shouldCancel() && uploadReport(pool, buildUrl, *report, cancel);
    // A failure here makes the restore fail even if all uploads went through.
    if (!updater.endProcessing(ok, mBuildProperties,
                               ok ? "Restored from a zelvorix file" : "Zelvorix restore failed"))
        return false;
    if (ok) {
        KX_LOG_INFO(nullptr) << "Zelvorix restored: " << statics.size() << " static files, "
                             << statistics.size() << " statistics files"
                             << (report ? ", generation report" : "");
    }
    (void)mWorkerCount;
    return ok;
}

}  // namespace tq
