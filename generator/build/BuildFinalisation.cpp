// The end of a build after its dump: static files, generated and synchronised documents, reuse
// statistics and the statistics reports.
#include <chrono>
#include <memory>
#include <thread>

#include "base/kxIoDeviceByteContainer.h"
#include "generator/build/BuildQualityGrade.h"
#include "generator/build/CpuAndRamReport.h"
#include "generator/build/GeneratedDocUpload.h"
#include "generator/build/JsonDocIt.h"
#include "generator/context/GenerationCache.h"
#include "generator/context/GenerationUtils.h"
#include "gravik/kxJson2Variant.h"
#include "kxOpenSSL/kxIoDeviceHash.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceByteCounter.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"
#include "orvane/tqDocStoreSyncFromEs.h"
#include "wendrel/HttpHelpers.h"
#include "wendrel/MultiPartBuilder.h"

namespace tq::server {

namespace {

// The null test comes first: with no log instance the answer is true, and IsInstanceEnabled is not
// asked.
bool perfLines() { return kx::kxLog::msInstance == nullptr || kx::kxLog::IsInstanceEnabled(kx::kxLogDebug); }

// The start must be an earlier GetTimeBaseMs reading; a time since the epoch would give a
// meaningless difference.
std::string elapsed(int64_t start) {
    return kx::kxStringUtils::humanizeDuration(kx::kxSystemUtils::GetTimeBaseMs() - start, 1, false);
}

// Loads every file under the generated files folder into memory, computes its digests, then hands
// the whole batch to the directory updater in one call. One unreadable file fails the step before
// anything is sent.
bool uploadStaticFiles(GenerationUtils& context) {
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    std::vector<std::string> files;
    kx::kxDirUtils::GlobFileAndFolderUtf8(context.getGenFilesFolder(), &files, nullptr, {}, 4);
    std::vector<tq::directory::BuildStatusProgressUpdater::StaticFileInfo> records;
    // Each record holds a raw pointer to a device owned by the devices vector, and each device is
    // built over a block owned by buffers. Both vectors must therefore outlive the upload call.
    std::vector<std::vector<char>> buffers;
    std::vector<std::unique_ptr<kx::kxIoDeviceByteContainerReadOnly>> devices;
    records.reserve(files.size());
    buffers.reserve(files.size());
    for (const std::string& path : files) {
        std::string content, error;
        if (!kx::kxDirUtils::ReadFileUtf8(path, content, error)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to read data of " << path;
            return false;
        }
        buffers.emplace_back(content.begin(), content.end());
        tq::directory::BuildStatusProgressUpdater::StaticFileInfo record;
        // The extra 1 drops the separator: with folder "/gen", the path "/gen/a/b.js" is recorded
        // as "a/b.js". The folder must therefore come without a trailing slash.
        record.name = path.substr(context.getGenFilesFolder().size() + 1);
        record.size = buffers.back().size();
        kx::kxIoDeviceDummy sink;
        kx::kxIoDeviceHash sha256(kx::kxIoDeviceHash::Sha256), md5(kx::kxIoDeviceHash::Md5);
        // The hashes are chained so that one write feeds both: bytes go through md5, then sha256,
        // then into the dummy sink. Delegation ends from the outermost layer inwards, before
        // either digest is read.
        sha256.beginDelegation(&sink, kx::kxIoDevice::Write);
        md5.beginDelegation(&sha256, kx::kxIoDevice::Write);
        md5.writeBytes(buffers.back().data(), buffers.back().size());
        md5.endDelegation();
        sha256.endDelegation();
        record.sha256 = sha256.getDigest();
        record.md5 = md5.getDigest();
        // The device is built over the stored buffer and not over content, which is destroyed at
        // the end of this iteration.
        devices.push_back(
            std::make_unique<kx::kxIoDeviceByteContainerReadOnly>(buffers.back().data(), record.size));
        record.device = devices.back().get();
        records.push_back(std::move(record));
    }
    if (!context.getDirectoryUpdater()->uploadStaticFiles(context.buildProperties, records)) return false;
    if (perfLines()) {
        KX_LOG_DEBUG("perf") << "Prepare and upload static files in " << elapsed(start);
    }
    context.cpuRamWatcher.stampReference("Static files uploaded");
    return true;
}

// Starts the synchronisation, waits for it by polling, then checks its result. The cached document
// lists are released only on success.
bool syncMetadataDocuments(GenerationUtils& context, instancegraph::GenerationCache& cache) {
    const BackendParametersParser& parser = *context.parser;
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    DocStoreSyncFromEs sync(context.getHttpConnectionPool(), parser.directoryUrl,
                            context.getProgressNotifier(), parser.workerCount, 10000);
    // The iterator is built from the cached lists, so they stay filled until the synchronisation
    // has stopped.
    std::unique_ptr<BuildDocumentsIteratorInterface> iterator(new JsonDocIt(cache.retrievedDocumentsByKind));
    if (!sync.startDocStoreSync(parser.connectorIndexUrl, iterator, parser.projectId)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to start docstore sync";
        return false;
    }
    while (sync.isSyncRunning()) {
        // A cancel request does not leave the loop: cancelSync is repeated about every 15 ms until
        // the synchronisation reports that it has stopped, and the result check below then decides
        // the outcome.
        if (context.getProgressNotifier()->shouldCancel()) sync.cancelSync();
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    std::string text;
    bool success = false;
    sync.getAndClearLastResult(text, success);
    // The success flag alone is not enough: the result text must also be the project id that was
    // passed at the start.
    if (!success || text != parser.projectId) {
        KX_LOG_CRITICAL(nullptr) << "Fail to sync metadata doc";
        return false;
    }
    // Swapping with an empty temporary gives the memory of the lists back, which clear() need not
    // do. The lists hold raw pointers, so the documents themselves are not deleted here.
    std::vector<std::vector<instancegraph::tDocumentInfo*>>().swap(cache.retrievedDocumentsByKind);
    KX_LOG_INFO(nullptr) << "Synchronize metadata to doc store in " << elapsed(start);
    context.cpuRamWatcher.stampReference("Metadata documents uploaded");
    return true;
}

bool readReuseStatistics(GenerationUtils& context, kx::kxVariant::kxVariantMapImpl& statistics) {
    const BackendParametersParser& parser = *context.parser;
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    kx::http::HttpUrl url(parser.directoryUrl);
    url.pushEncodedPath("/api/backend/build");
    url.pushNonEncodedPath(parser.buildId);
    url.pushEncodedPath("reusestats");
    kx::kxVariant answer;
    {
        // The locker lives only in this block, which also covers the failure message because that
        // is read from the connection. The statistics are filled after it is gone.
        kx::http::HttpConnectionLocker connection(context.getHttpConnectionPool(), url);
        const bool got =
            kx::http::HttpHelpers::HttpGetJson(connection, url, answer, context.getProgressNotifier());
        if (!got || context.getProgressNotifier()->shouldCancel() || !answer.isMap()) {
            KX_LOG_CRITICAL(nullptr) << "Fail to retrieve reuse stats : " << connection->getLastErrorMsg();
            return false;
        }
    }
    const kx::kxVariant::kxVariantMapImpl& map = *answer.toMap();
    // A missing key gives the integer value of an empty variant, so an incomplete answer still
    // fills every entry instead of failing the build.
    auto entry = [&map](const char* key) {
        auto found = map.find(key);
        return found != map.end() ? found->second.toInteger() : kx::kxVariant().toInteger();
    };
    statistics.editValuePath("geometry.source model.mutualized across builds", kx::kxVariant(), '.') =
        entry("sourcemodel");
    for (const char* kind : {"instancemetadata", "linkmetadata", "partmetadata", "attacheddocument"}) {
        // The dots separate the levels of the path: "partmetadata" gives "product
        // structure.docs.partmetadata.mutualized across builds", four levels deep.
        const std::string path = std::string("product structure.docs.") + kind + ".mutualized across builds";
        statistics.editValuePath(path.c_str(), kx::kxVariant(), '.') = entry(kind);
    }
    KX_LOG_INFO(nullptr) << "Retrieve reuse stats in " << elapsed(start);
    return true;
}

// A statistics file written through its digests and byte counter.
struct DigestedFile {
    // Declared first and so destroyed last, after the layers that delegate to it.
    kx::kxIoDeviceFileStream file;
    kx::kxIoDeviceByteCounter counter;
    kx::kxIoDeviceHash md5{kx::kxIoDeviceHash::Md5};
    kx::kxIoDeviceHash sha256{kx::kxIoDeviceHash::Sha256};
    explicit DigestedFile(const std::string& path) : file(path, kx::kxIoDevice::Write, true) {}
    kx::kxIoDevice* begin() {
        // Links the chain from the file outwards, so written bytes pass sha256, md5, the counter
        // and then the file. The first failure returns null, and the caller must then not write.
        if (!file.isOpen() || !counter.beginDelegation(&file, kx::kxIoDevice::Write) ||
            !md5.beginDelegation(&counter, kx::kxIoDevice::Write) ||
            !sha256.beginDelegation(&md5, kx::kxIoDevice::Write))
            return nullptr;
        return &sha256;
    }
    bool end() {
        // Layers end in the reverse order of begin(), outermost first, and the first failure skips
        // the remaining ones.
        const bool ok = sha256.endDelegation() && md5.endDelegation() && counter.endDelegation();
        // close() stands before ok so that the file is closed even when a layer failed to end.
        return file.close() && ok;
    }
    // Read it after end(), when the hashes have seen the whole file.
    std::string digest() const {
        return "md5=" + md5.getDigestBase64() + ",sha256=" + sha256.getDigestBase64();
    }
};

// Escapes in a single pass over the source, so the ampersands it writes are not escaped again.
// Quotes are left alone: the result suits text between tags, not an attribute value.
std::string htmlEscaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

// Writes the same JSON text twice, inside an HTML page and as a plain file, then sends both files
// in one multipart request. Files already written stay in the log folder when a later step fails.
bool writeAndUploadReports(GenerationUtils& context, kx::kxVariant::kxVariantMapImpl& statistics) {
    const BackendParametersParser& parser = *context.parser;
    std::string json;
    const std::string htmlPath = parser.logFolder + "/generation_statistics.html";
    const std::string jsonPath = parser.logFolder + "/generation_statistics.json";
    DigestedFile html(htmlPath);
    kx::kxIoDevice* out = html.begin();
    if (out == nullptr || !kx::json::Json2Variant::Convert(statistics, json, true)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to save html stats file";
        return false;
    }
    const std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Generation report</title>"
        "</head><body><h1>Build " +
        htmlEscaped(parser.buildId) + "</h1><pre>" + htmlEscaped(json) + "</pre></body></html>\n";
    if (out->writeBytes(page.data(), page.size()) != page.size()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to save html stats file";
        return false;
    }
    // Must come before the headers are built: they take the digest and byte count of the finished
    // file.
    if (!html.end()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to compute html stats file hashes";
        return false;
    }
    DigestedFile jsonFile(jsonPath);
    out = jsonFile.begin();
    // The short-circuit order matters: end() runs only after a complete write.
    if (out == nullptr || out->writeBytes(json.data(), json.size()) != json.size() || !jsonFile.end()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to save json stats file";
        return false;
    }
    kx::http::MultiPartBuilder builder("");
    kx::http::HttpHeaders jsonHeaders, htmlHeaders;
    jsonHeaders.setHeaderValue("Content-Type", "application/json; charset=utf-8");
    jsonHeaders.setHeaderValue("x-perlanth-data-length", std::to_string(jsonFile.counter.getByteCount()));
    jsonHeaders.setHeaderValue("Digest", jsonFile.digest());
    htmlHeaders.setHeaderValue("Content-Type", "text/html; charset=utf-8");
    htmlHeaders.setHeaderValue("x-perlanth-data-length", std::to_string(html.counter.getByteCount()));
    htmlHeaders.setHeaderValue("Digest", html.digest());
    // Parts are queued by path and not by content, so both files must be complete and closed by
    // now.
    builder.queueSrcFileUtf8("generation_statistics_json", jsonPath, jsonHeaders);
    builder.queueSrcFileUtf8("generation_statistics_html", htmlPath, htmlHeaders);
    kx::http::HttpHeaders headers;
    // The boundary has to come from the builder that produces the body, or the receiver could not
    // split the parts.
    headers.setHeaderValue("Content-Type", builder.generateContentTypeHeaderValueWithBoundary("form-data"));
    headers.setHeaderValue("content-encoding", "identity");
    kx::http::HttpUrl url(parser.directoryUrl);
    url.pushEncodedPath("/api/backend/build");
    url.pushNonEncodedPath(parser.buildId);
    url.pushEncodedPath("generationstats");
    kx::http::HttpConnectionLocker connection(context.getHttpConnectionPool(), url);
    if (!kx::http::HttpHelpers::HttpPut(connection, url, builder, 201, nullptr, nullptr, &headers,
                                        context.getProgressNotifier())) {
        KX_LOG_CRITICAL(nullptr) << "Failed to upload generation statistics logs: "
                                 << connection->getLastErrorMsg();
        return false;
    }
    return true;
}

}  // namespace

// Runs the closing steps in order and stops at the first failure, so the reports are written and
// sent only when every upload and query before them succeeded. The synchronisation empties the
// cached document lists, so a step that needs them has to run before it.
bool finalizeGeneration(GenerationUtils& context, instancegraph::GenerationCache& cache,
                        kx::kxVariant::kxVariantMapImpl& statistics) {
    if (!uploadStaticFiles(context)) return false;
    if (!UploadGeneratedDoc(context, cache)) return false;
    if (!syncMetadataDocuments(context, cache)) return false;
    if (!readReuseStatistics(context, statistics)) return false;
    // Placed after the uploads, so the watcher already holds the reference stamps they set.
    addCpuAndRamStatistics(statistics, context.cpuRamWatcher, context.parser->workerCount);
    computeBuildQualityGrade(statistics, context.parser->buildParameters);
    // Taken before the reports are written, because it is part of their content; the time spent
    // sending them is not included.
    statistics["end ts (ms)"] = kx::kxSystemUtils::GetMSecElapsedSinceEpoch();
    return writeAndUploadReports(context, statistics);
}

}  // namespace tq::server
