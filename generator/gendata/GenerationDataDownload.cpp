/*
 * Asks the geometry pool for blobs, information or source-model data in one POST, and streams the
 * answer through a GenerationDataMultipartParser on the calling thread. The mode picks the two
 * query values; the parser then hands finished parts to the callbacks or the target while the
 * transfer is still running. Success needs both an accepted POST and a parser that has consumed
 * the whole answer. The path helper lays out the generator cache for the files the parser stores.
 */
#include "generator/gendata/GenerationDataDownload.h"

#include "generator/gendata/GenerationDataMultipartParser.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxHex.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "skimwaveCore/zqGeometryPoolManager.h"
#include "wendrel/HttpConnectionPool.h"
#include "wendrel/HttpHelpers.h"

namespace tq::server {

std::string sourceModelIdToHex(const std::string& sourceModelId) {
    std::vector<unsigned char> bytes;
    kx::base64Decode(sourceModelId, bytes, kx::Base64CharSet::UrlSafeUnpadded);
    return kx::hex::encode(bytes.data(), bytes.size());
}

std::string generatorCachePath(const std::string& cacheFolder, const std::string& sourceModelId,
                               const char* extension) {
    std::vector<unsigned char> bytes;
    kx::base64Decode(sourceModelId, bytes, kx::Base64CharSet::UrlSafeUnpadded);
    // The decoded bytes, not the text, give both subfolder and file name. Base64 text is
    // case-sensitive, so two ids could clash on a file system that ignores case; their hexadecimal
    // forms differ.
    return kx::kxDirUtils::JoinPath(
        cacheFolder, zq::zqGeometryPoolManager::GetSourceModelSubfolder(bytes.data(), bytes.size()),
        kx::hex::encode(bytes.data(), bytes.size()) + extension);
}

bool downloadGenerationData(GenerationUtils& context, unsigned char mode, const std::string& body,
                            GenerationBlobCallback onBlob, GenerationInfoCallback onInfo,
                            SourceModelDataTarget* target, DownloadStatistics* statistics,
                            const kx::kxCancelInterfaceReadOnly* cancel) {
    const char* sourceModelData = nullptr;
    const char* generationData = nullptr;
    switch (mode) {
        case RequestGenerationData:
            sourceModelData = "none";
            generationData = "data";
            break;
        case RequestGenerationInfo:
            sourceModelData = "none";
            generationData = "info";
            break;
        case RequestSourceModelData:
            sourceModelData = "data";
            generationData = "none";
            break;
        // Leaves before a connection is taken or a request counted.
        default:
            return false;
    }
    const BackendParametersParser& parameters = *context.parser;
    kx::http::HttpUrl url(parameters.directoryUrl);
    url.pushNonEncodedPath("api");
    url.pushNonEncodedPath("backend");
    url.pushNonEncodedPath("geometrypool");
    url.pushNonEncodedPath(parameters.geometryPoolId);
    url.pushNonEncodedPath("sourcemodel");
    url.addQueryItem("sourcemodeldata", sourceModelData);
    url.addQueryItem("generationdata", generationData);

    kx::http::HttpConnectionPool& pool = context.getHttpConnectionPool();
    kx::http::HttpConnectionLocker connection(pool, url);
    kx::http::HttpConnectionParameters connectionParameters = pool.getDefaultConnectionParameters();
    connectionParameters.lowSpeedLimitBytesPerSec = 1;
    connectionParameters.tcpKeepAliveIdleSec = 120;
    // The answer's parts are decompressed and parsed as they arrive: fewer, larger reads.
    connectionParameters.receiveBufferBytes = 256 << 10;

    // The parser is built before a header has arrived, on the same object that result is given.
    // Both locals are declared first so that they outlive the parser.
    kx::http::HttpHeaders answerHeaders;
    std::vector<char> workBuffer;
    GenerationDataMultipartParser parser(answerHeaders, workBuffer, parameters.generatorCacheFolder,
                                         std::move(onBlob), std::move(onInfo), target, statistics);
    // Counted before sending, so a failed request is included.
    if (statistics != nullptr) ++statistics->requestCount;
    kx::http::HttpResult result(&parser, &answerHeaders);
    const bool posted = kx::http::HttpHelpers::HttpPostJson(body, connection, url, 200, &result,
                                                            &connectionParameters, nullptr, cancel);
    // An unfinished parser is reported as a partial answer when the POST succeeded or status 200
    // came in. If posted is false and the status is 404, say, the next check reports the
    // connection's error instead.
    if (!parser.isAllDataConsumed() && (posted || result.getHttpStatus() == 200)) {
        KX_LOG_CRITICAL(nullptr) << "Got partial or invalid response";
        return false;
    }
    if (!posted) {
        KX_LOG_CRITICAL(nullptr) << "Failed to download generation data: " << connection->getLastErrorMsg();
        return false;
    }
    return true;
}

}  // namespace tq::server
