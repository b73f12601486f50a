#pragma once
// Search connector of the foreign data wrapper: the record of one scan and the functions that set
// it up, build request bodies, send requests and hand out rows.
//
// Files: esConnector.cpp (options, clause sorting, set-up, rows), esRequestBody.cpp (request bodies),
// esRequests.cpp (requests, scroll handling, end of scan), esTransfer.cpp (the HTTP transfer).
// Everything runs on the backend thread; the record and its lists live in the query's memory.

#include <cstdint>

#include "kxPgIncludes.h"

namespace tq {
namespace pgFdw {

enum ConnectorTypes : uint32_t { ConnectorTypeElasticSearch = 1, ConnectorTypeElasticSearchScroll = 2 };

// Columns of a foreign table, by position, and the flags of those a query needs.
struct RequestedColumns {
    uint8_t docName;
    uint8_t docContent;
    uint8_t score;
    uint8_t docType;
    uint8_t param;
};

// The planning record carried in the plan behind the connector kind (little-endian, 16 bytes).
struct ConnectorPlanData {
    int64_t limitTuples;       // hard row limit of the query level; -1 for none
    RequestedColumns columns;  // columns the planner needs from the scan
    uint8_t reserved[3];       // zero
};
static_assert(sizeof(ConnectorPlanData) == 16, "the plan record is 16 bytes");

}  // namespace pgFdw

namespace pgFdwElaticSearch {

// Default of the "requesttimeout" option, in seconds.
constexpr int kDefaultRequestTimeoutSeconds = 30;
// Upper bound of the connect phase of a request, in seconds.
constexpr int kConnectTimeoutSeconds = 10;

// Owner of the connection cache of a scan. It lives in the query's memory, whose reset releases the
// cache also when the statement fails before the end of the scan.
struct ConnectionShareHolder {
    void* share;  // libcurl connection cache, or null
};

struct ElasticSearchConnector {
    uint32_t connectorType;         // 1 standard mode, 2 scroll mode
    uint32_t searchMode;            // 1 by query text, 2 by document names
    List* docNames;                 // text datums still to request (mode 2)
    List* cachedDocIds;             // text datums of fetched hits
    List* cachedDocContents;        // bytea of each hit's source, null for an empty source (fetchDocContent)
    List* cachedScores;             // float4* of each hit's score, null for a null score (fetchScore)
    List* cachedDocTypes;           // text datums of each hit's type (fetchDocType)
    List* cachedHighlights;         // highlight texts; never returned
    int cacheReadPos;               // next entry of the cached lists to return
    char* baseUrl;                  // option "baseurl"
    char* indexList;                // option "indexlist", default "_all"
    char* typeFilterPrefix;         // opening of the type filter; null without doctype values
    char* typeFilterSuffix;         // its closing; null without doctype values
    List* sourceIncludeFilter;      // text datums of "sourceincludefilter"
    List* sourceExcludeFilter;      // text datums of "sourceexcludefilter"
    char* query;                    // compact JSON object of "query"; null when absent
    int32_t batchSize;              // option "batchsize", default 10
    int64_t limitTuples;            // from the plan record, else -1
    Oid foreignTableId;             // the foreign table
    int64_t totalHitCount;          // total of the last standard response or of the first scroll response
    int64_t returnedRowCount;       // rows returned so far
    int64_t requestCount;           // standard-mode refills that sent or tried to send
    char* scrollTimeout;            // option "scrolltimeout", default "5m"
    char* scrollId;                 // current scroll identifier, or null
    bool scrollStarted;             // the first scroll request was sent
    bool noRows;                    // a pushed-down comparison holds for no row: nothing is sent
    int32_t requestTimeoutSeconds;  // option "requesttimeout": whole-request time-out
    ConnectionShareHolder* connections;        // connection cache of the scan; null before the first request
    bool fetchDocId;                           // always true
    bool fetchDocContent;                      // requestedColumns.docContent
    bool fetchScore;                           // requestedColumns.score
    bool fetchDocType;                         // requestedColumns.docType
    pgFdw::RequestedColumns requestedColumns;  // the columns the query needs
};

// Planning half: takes from *clauses the clauses the search engine answers (into *taken) and fills plan.
void CreateConnectorStep1(List** clauses, PathTarget* target, Oid foreignTableId,
                          pgFdw::ConnectorPlanData* plan, List** taken, PlannerInfo* root);
// Marks the columns that the clauses PostgreSQL checks itself read from the scanned relation relid, so
// that the scan fetches them.
void markColumnsOfLocalClauses(List* clauses, Index relid, Oid foreignTableId,
                               pgFdw::RequestedColumns* columns);
// Execution half: the connector of a scan, or null for an unknown kind. plan may be null.
ElasticSearchConnector* CreateConnectorStep2(const pgFdw::ConnectorPlanData* plan, Oid foreignTableId,
                                             uint32_t kind, ForeignScanState* node);
void BeginScan(ElasticSearchConnector* conn, ForeignScanState* node);
// Fills slot with the next row, or leaves it empty at the end of the scan.
void IterateScan(ElasticSearchConnector* conn, ForeignScanState* node, TupleTableSlot*& slot);

// Request body members (without the enclosing braces) appended to body; send tells whether the
// request is worth sending. Consumes names of docNames in standard mode 2.
void AppendBasePostContent(ElasticSearchConnector* conn, StringInfo body, bool& send, bool scroll);
// Appends the elements of list (text datums) as JSON strings, "," before each but the first unless
// comma is already true.
void StringListToJson(StringInfo body, List* list, bool& comma);

}  // namespace pgFdwElaticSearch
namespace pgFdw {
class SearchResultParser;
}
namespace pgFdwElaticSearch {

// One request; parser null for the scroll release, whose outcome is ignored. ERROR on failure.
void DoCurlRequest(ElasticSearchConnector* conn, const char* url, const char* body,
                   pgFdw::SearchResultParser* parser, bool deleteFlag);
void UpdateConnectorCacheStdMode(ElasticSearchConnector* conn);
void UpdateConnectorCacheScrollMode(ElasticSearchConnector* conn);
// Releases an open scroll on the engine and frees the connector.
void EndScan(ElasticSearchConnector* conn, ForeignScanState* node);

// Number of cached rows not yet returned.
int cachedRowCount(const ElasticSearchConnector* conn);
// Frees the cached lists and their values.
void freeCache(ElasticSearchConnector* conn);

// Appends the JSON string body of the UTF-8 text; ERROR HV00B "utf8 to json conversion error" when
// it is not valid UTF-8.
void appendJsonEscaped(StringInfo out, const char* text, size_t length);

}  // namespace pgFdwElaticSearch
}  // namespace tq
