/*
 * Fetches the export hierarchy and the metadata documents of a data session by JSON POST requests
 * and stores them in the caller's containers. The three public functions share one POST helper: it
 * buffers the whole reply, which a decoder then turns into records or documents. retrieveHierarchy
 * comes first in the flow, as its record type is the input of retrievePartMetadata, which asks
 * fetchDocuments for the documents in batches and merges each batch before requesting the next.
 * Failures return false with a text in error.
 */
#include "jobrenderer/geomexport/DataSessionRequests.h"

#include <limits>
#include <set>

#include "gravik/kxJson2Variant.h"
#include "jobrenderer/geomexport/HierarchyReply.h"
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
    // A body that cannot be converted fails here, before any connection is taken.
    if (!kx::json::Json2Variant::Convert(body, json, false, &reason)) return false;
    kx::kxIoDeviceMemoryChunkAndSwapBuffer sink(std::string(), 131072, 1048576,
                                                std::numeric_limits<uint64_t>::max());
    // The URL is extended on a copy, so the caller's proxyUrl can serve further requests. The
    // session id is the one segment passed as not yet encoded.
    kx::http::HttpUrl url = proxyUrl;
    url.pushEncodedPath("api");
    url.pushEncodedPath("datasession");
    url.pushNonEncodedPath(dataSessionId);
    url.pushEncodedPath(route);
    {
        // The block limits the connection's lifetime: the error text is read while the connection
        // is still held, and the reply is copied after it has been given up.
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
    // Rewinds, since the answer has just been written to the sink and must be read from its start.
    sink.seek(0, kx::kxIoDeviceRandomAccess::FromBegin);
    reply.resize(static_cast<size_t>(sink.size()));
    // The empty test keeps a reply of zero bytes from being read at all; it counts as success here
    // and is left to the decoder. A short read is a failure.
    if (!reply.empty() && sink.readBytes(&reply[0], reply.size()) != reply.size()) {
        reason = "cannot read the buffered reply";
        return false;
    }
    return true;
}

}  // namespace

// Example: the ids 7 and 9 are sent as {"workingsetids":[7,9]}. records is cleared first, so
// results of an earlier call do not survive a failure.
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
    // A well-formed reply without records is also an error, so true guarantees at least one
    // record.
    if (records.empty()) {
        error = "Export hierarchy result is empty!";
        return false;
    }
    return true;
}

// body maps a document kind to a list of ids, as built by retrievePartMetadata. A transport error
// gets a prefix here, while the decoder writes its own text straight into error.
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

namespace {

using IdLists = std::map<uint32_t, std::vector<std::string>>;

// The list of key (an absent key gives an empty list). Lists stay: instances of one link share it.
std::vector<std::string> listOf(const IdLists& lists, uint32_t key) {
    // find is used rather than operator[], which would add an empty list for each unknown key.
    const auto found = lists.find(key);
    return found != lists.end() ? found->second : std::vector<std::string>();
}

}  // namespace

// Fills parts, and instances unless it is null, in rounds of collect, fetch and merge. Parts
// already in the map on entry are neither requested nor merged again. After false, the entries
// added so far remain in both maps.
bool retrievePartMetadata(kx::http::HttpConnectionPool& pool, const kx::http::HttpUrl& proxyUrl,
                          const std::string& dataSessionId,
                          const std::vector<tq::solvers::HierarchyExportResult>& records,
                          ExportPartMap& parts, ExportInstanceMap* instances, std::string& error,
                          const kx::kxCancelInterfaceReadOnly* cancel, size_t batchThreshold) {
    error.clear();
    size_t next = 0;
    // Without records no request is made; otherwise the loop body runs at least once.
    if (records.empty()) return true;
    do {
        kx::kxVariant::kxVariantMapImpl body;
        std::set<std::string> inBatch;
        IdLists partIds, linkIds, instanceIds;
        // inBatch spans all three kinds, so an id is requested once per batch, under the first
        // kind that names it; all merges search the same documents map. A kind's list is created
        // with its first id, so kinds without ids stay out of the body.
        const auto add = [&](const char* kind, const std::vector<std::string>& ids) {
            for (const std::string& id : ids) {
                if (!inBatch.insert(id).second) continue;
                kx::kxVariant& list = body[kind];
                if (!list.isList()) list = kx::kxVariant(kx::kxVariant::kxVariantListImpl());
                list.editList()->push_back(kx::kxVariant(id));
            }
        };
        while (next < records.size()) {
            const tq::solvers::HierarchyExportResult& record = records[next++];
            // Must be determined before parts[record.partId] below inserts the entry, as it also
            // decides whether the part's ids are requested.
            const bool newPart = parts.find(record.partId) == parts.end();
            if (newPart) {
                parts[record.partId].definition =
                    kx::kxPointer<kx::kxInstanceDefId>(new kx::kxInstanceDefId());
                partIds[record.partId] = record.partMetadataDocIds;
            }
            if (instances != nullptr) {
                // An existing entry keeps its link id and metadata; the id lists below are noted
                // for every record all the same.
                if (instances->find(record.partInstanceId) == instances->end()) {
                    ExportInstanceEntry& entry = (*instances)[record.partInstanceId];
                    entry.linkId = record.linkId;
                    entry.instanceId = static_cast<int32_t>(record.partInstanceId);
                }
                linkIds[static_cast<uint32_t>(record.linkId)] = record.linkMetadataDocIds;
                instanceIds[record.partInstanceId] = record.instanceMetadataDocIds;
            }
            // Part ids are requested only for a new part, matching partIds, while link and
            // instance ids are requested with each record. A link met again in a later batch thus
            // has its documents at hand for the new instances.
            if (newPart) add("partmetadata", record.partMetadataDocIds);
            if (instances != nullptr) {
                add("linkmetadata", record.linkMetadataDocIds);
                add("instancemetadata", record.instanceMetadataDocIds);
            }
            // Tested after a whole record, so one record's ids are never split over two batches.
            // With a threshold of 3 and two new ids per record, the batch ends after the second
            // record with 4 ids. A threshold of 0 gives one record per batch.
            if (inBatch.size() >= batchThreshold) break;
        }
        DocumentMap documents;
        std::string fetchError;
        if (!fetchDocuments(pool, proxyUrl, dataSessionId, body, documents, fetchError, cancel)) {
            error = "Failed to retrieve metadata documents, got error: " + fetchError;
            return false;
        }
        // Returns false with error still empty from the clear at the top, unlike the failures
        // around it.
        if (cancel != nullptr && cancel->shouldCancel()) return false;
        std::string mergeError;
        for (auto& pending : partIds) {
            // The list can be moved out because each part occurs once in partIds, which lives for
            // this batch only.
            const std::vector<std::string> ids = std::move(pending.second);
            if (ids.empty()) continue;
            if (!mergeMetadataDocuments(parts[pending.first].definition->metadata, ids, documents, 3,
                                        mergeError)) {
                error = "Error while retrieving part metadata documents: " + mergeError;
                return false;
            }
        }
        if (instances != nullptr) {
            // Visits all instances, including those of earlier batches. Filled metadata is left
            // alone, and an instance whose link or id is not in this batch gets an empty list and
            // is skipped. Instances 10 and 11 of link 5 both merge the list linkIds[5].
            for (auto& item : *instances) {
                ExportInstanceEntry& entry = item.second;
                if (entry.linkMetadata.empty()) {
                    const std::vector<std::string> ids = listOf(linkIds, static_cast<uint32_t>(entry.linkId));
                    if (!ids.empty() &&
                        !mergeMetadataDocuments(entry.linkMetadata, ids, documents, 4, mergeError)) {
                        error = "Error while retrieving link metadata documents: " + mergeError;
                        return false;
                    }
                }
                if (entry.instanceMetadata.empty()) {
                    const std::vector<std::string> ids = listOf(instanceIds, item.first);
                    if (!ids.empty() &&
                        !mergeMetadataDocuments(entry.instanceMetadata, ids, documents, 6, mergeError)) {
                        error = "Error while retrieving instance metadata documents: " + mergeError;
                        return false;
                    }
                }
            }
        }
    } while (next < records.size());
    return true;
}

}  // namespace geomexport
