#pragma once
// The geometric export's requests to the job's data session through the proxy back-end:
// <proxy>/api/datasession/<data session>/partinstanceleaveshierarchy and .../documents (POST of a
// compact JSON body, 200 expected, the binary reply kept in memory and decoded). The data-session
// identifier is one encoded path segment.

#include <cstdint>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "geomexport/MetadataDocuments.h"
#include "jobs/solvers/ExportTaskContext.h"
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

}  // namespace geomexport
