#include "geomexport/DataSessionRequests.h"

#include <limits>

#include "geomexport/HierarchyReply.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxIoDeviceMemoryChunkAndSwapBuffer.h"
#include "wendrel/HttpHelpers.h"

namespace geomexport {

namespace {

// POSTs body to <proxy>/api/datasession/<id>/<route>; reply holds the answer's bytes. False with the
// connection's last error (or the JSON writer's) in reason.
bool postToDataSession(kx::http::HttpConnectionPool& pool, const kx::http::HttpUrl& proxyUrl,
                       const std::string& dataSessionId, const char* route,
                       const kx::kxVariant::kxVariantMapImpl& body, int timeoutSec, std::string& reply,
                       std::string& reason, const kx::kxCancelInterfaceReadOnly* cancel) {
    reply.clear();
    std::string json;
    if (!kx::json::Json2Variant::Convert(body, json, false, &reason)) return false;
    kx::kxIoDeviceMemoryChunkAndSwapBuffer sink(std::string(), 131072, 1048576,
                                                std::numeric_limits<uint64_t>::max());
    kx::http::HttpUrl url = proxyUrl;
    url.pushEncodedPath("api");
    url.pushEncodedPath("datasession");
    url.pushNonEncodedPath(dataSessionId);
    url.pushEncodedPath(route);
    {
        kx::http::HttpConnectionLocker connection(pool, url);
        kx::http::HttpResult result(&sink);
        kx::http::HttpConnectionParameters parameters;
        parameters.requestTimeoutSec = timeoutSec;
        if (!kx::http::HttpHelpers::HttpPostJson(json, connection, url, 200, &result, &parameters, nullptr,
                                                 cancel)) {
            reason = connection->getLastErrorMsg();
            return false;
        }
    }
    sink.seek(0, kx::kxIoDeviceRandomAccess::FromBegin);
    reply.resize(static_cast<size_t>(sink.size()));
    if (!reply.empty() && sink.readBytes(&reply[0], reply.size()) != reply.size()) {
        reason = "cannot read the buffered reply";
        return false;
    }
    return true;
}

}  // namespace

bool retrieveHierarchy(kx::http::HttpConnectionPool& pool, const kx::http::HttpUrl& proxyUrl,
                       const std::string& dataSessionId, const std::vector<int64_t>& workingSetIds,
                       std::vector<tq::solvers::HierarchyExportResult>& records, std::string& error,
                       const kx::kxCancelInterfaceReadOnly* cancel) {
    records.clear();
    kx::kxVariant::kxVariantListImpl ids;
    for (const int64_t id : workingSetIds) ids.push_back(kx::kxVariant(id));
    kx::kxVariant::kxVariantMapImpl body;
    body["workingsetids"] = kx::kxVariant(ids);
    std::string reply, reason;
    if (!postToDataSession(pool, proxyUrl, dataSessionId, "partinstanceleaveshierarchy", body, 120, reply,
                           reason, cancel)) {
        error = "Failed to retrieve partinstance leaves hierarchy " + reason;
        return false;
    }
    if (!decodeHierarchyReply(reply.data(), reply.size(), records, reason)) {
        error = "Failed to parse hierarchy result: " + reason;
        return false;
    }
    if (records.empty()) {
        error = "Export hierarchy result is empty!";
        return false;
    }
    return true;
}

bool fetchDocuments(kx::http::HttpConnectionPool& pool, const kx::http::HttpUrl& proxyUrl,
                    const std::string& dataSessionId, const kx::kxVariant::kxVariantMapImpl& body,
                    DocumentMap& documents, std::string& error, const kx::kxCancelInterfaceReadOnly* cancel) {
    std::string reply, reason;
    if (!postToDataSession(pool, proxyUrl, dataSessionId, "documents", body, 60, reply, reason, cancel)) {
        error = "Failed to retrieve documents: " + reason;
        return false;
    }
    return decodeDocumentsReply(reply.data(), reply.size(), documents, error);
}

}  // namespace geomexport
