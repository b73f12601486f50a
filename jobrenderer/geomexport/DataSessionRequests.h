#pragma once
// The geometric export's requests to the job's data session through the proxy back-end:
// <proxy>/api/datasession/<data session>/partinstanceleaveshierarchy and .../documents (POST of a
// compact JSON body, 200 expected, the binary reply kept in memory and decoded). The data-session
// identifier is one encoded path segment.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "jobrenderer/geomexport/MetadataDocuments.h"
#include "jobs/solvers/ExportTaskContext.h"
#include "kxSceneGraph/kxInstanceMetaData.h"
#include "kxSceneGraph/kxPointer.h"
#include "wendrel/HttpConnectionPool.h"
#include "wendrel/HttpUrl.h"

namespace geomexport {

// The part-instance records of the working sets, in reply order (records cleared first). False with
// "Failed to retrieve partinstance leaves hierarchy <reason>", "Failed to parse hierarchy result:
// <decoding error>" or "Export hierarchy result is empty!".
bool retrieveHierarchy(kx::http::HttpConnectionPool& pool, const kx::http::HttpUrl& proxyUrl,
                       const std::string& dataSessionId, const std::vector<int64_t>& workingSetIds,
                       std::vector<tq::solvers::HierarchyExportResult>& records, std::string& error,
                       const kx::kxCancelInterfaceReadOnly* cancel);

// One documents request: body maps "partmetadata", "linkmetadata", "instancemetadata" to id lists.
// Received documents are added to documents. False with "Failed to retrieve documents: <reason>" or
// the decoding error.
bool fetchDocuments(kx::http::HttpConnectionPool& pool, const kx::http::HttpUrl& proxyUrl,
                    const std::string& dataSessionId, const kx::kxVariant::kxVariantMapImpl& body,
                    DocumentMap& documents, std::string& error, const kx::kxCancelInterfaceReadOnly* cancel);

// What the export keeps per part (keyed by part id) and per part instance (keyed by instance id).
struct ExportPartEntry {
    kx::kxPointer<kx::kxInstanceDefId> definition;  // its metadata receives the merged part metadata
    std::string name;
    bool isLeaf = false;
};
struct ExportInstanceEntry {
    kx::kxVariant::kxVariantMapImpl instanceMetadata;
    kx::kxVariant::kxVariantMapImpl linkMetadata;
    int32_t linkId = 0;
    int32_t instanceId = 0;
};
using ExportPartMap = std::map<uint32_t, ExportPartEntry>;
using ExportInstanceMap = std::map<uint32_t, ExportInstanceEntry>;

// Fetches the metadata documents the records name, in batches closed once they hold batchThreshold
// distinct ids, and merges them per part (the first record of a part), per link and per instance
// (instances may be null: no link or instance metadata). False with "Failed to retrieve metadata
// documents, got error: <error>", "Error while retrieving part|link|instance metadata documents:
// <merge error>", or an empty error when cancel asked to stop after a batch.
bool retrievePartMetadata(kx::http::HttpConnectionPool& pool, const kx::http::HttpUrl& proxyUrl,
                          const std::string& dataSessionId,
                          const std::vector<tq::solvers::HierarchyExportResult>& records,
                          ExportPartMap& parts, ExportInstanceMap* instances, std::string& error,
                          const kx::kxCancelInterfaceReadOnly* cancel, size_t batchThreshold = 5000);

}  // namespace geomexport
