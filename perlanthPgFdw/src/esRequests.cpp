/*
 * Runs the search requests of a scan and moves the answers into the row cache of the connector.
 * The two update functions build URL and body, then DoCurlRequest streams the answer into a fresh
 * parser and appends its rows; EndScan releases what the scan holds. PostgreSQL errors leave by a
 * long jump that skips C++ destructors, so C++ exceptions are caught near their source and texts
 * cross over as malloc copies before an error is raised. The scroll identifier, the counters and
 * the connection cache in conn link one call to the next.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "esConnector.h"
#include "esTransfer.h"
#include "pgFdwClauseAnalysis.h"
#include "pgFdwSearchResultParser.h"

namespace tq {
namespace pgFdwElaticSearch {

namespace {

// Transfer outcome with its texts in the current memory context, so that errors can be raised
// without a C++ object alive.
struct RequestOutcome {
    int curlCode;
    long httpStatus;
    bool aborted;
    // runTransfer sets both texts to at least an empty string, so messages can print them
    // unchecked.
    char* curlError;
    char* answerStart;
};

// Uses malloc because palloc could raise an error and jump over a live std::string of the caller.
// Returns null when memory is short.
char* mallocCopy(const std::string& text) {
    char* copy = static_cast<char*>(malloc(text.size() + 1));
    if (copy != nullptr) {
        memcpy(copy, text.c_str(), text.size() + 1);
    }
    return copy;
}

// Takes ownership of text and frees it. Null, the sign of an earlier failure, becomes an empty
// string.
char* pallocFromMalloc(char* text) {
    if (text == nullptr) {
        return pstrdup("");
    }
    char* copy = pstrdup(text);
    free(text);
    return copy;
}

// Bytes of an answer shown in a message: printable ASCII only.
char* printableAnswer(const char* text) {
    char* copy = pstrdup(text);
    for (char* p = copy; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x7F) {
            *p = '?';
        }
    }
    return copy;
}

// A C++ failure leaves the URL in the message empty; the unstripped one is not used instead.
char* messageUrl(const char* url) {
    char* copy = nullptr;
    try {
        copy = mallocCopy(urlForMessages(url));
    } catch (...) {
        copy = nullptr;
    }
    return pallocFromMalloc(copy);
}

char* escapedComponent(const char* text) {
    char* copy = nullptr;
    try {
        copy = mallocCopy(escapeUrlComponent(text));
    } catch (...) {
        copy = nullptr;
    }
    // An empty result counts as a failure because escapeUrlComponent signals failure that way. The
    // error is raised outside the try block, when the temporary strings are gone.
    if (copy == nullptr || copy[0] == '\0') {
        free(copy);
        ereport(ERROR,
                (errcode(ERRCODE_FDW_ERROR), errmsg("Fail to encode the scroll identifier for a URL")));
    }
    return pallocFromMalloc(copy);
}

// Called by EndScan and by the reset callback of the memory context, which also covers scans ended
// by an error. Clearing share turns the second call into a no-op.
void releaseConnections(void* arg) {
    ConnectionShareHolder* holder = static_cast<ConnectionShareHolder*>(arg);
    destroyConnectionShare(holder->share);
    holder->share = nullptr;
}

// The scan's connection cache, created on first use in the current (query) memory context.
void* connectionShareOf(ElasticSearchConnector* conn) {
    if (conn->connections == nullptr) {
        ConnectionShareHolder* holder =
            static_cast<ConnectionShareHolder*>(palloc0(sizeof(ConnectionShareHolder)));
        MemoryContextCallback* callback =
            static_cast<MemoryContextCallback*>(palloc0(sizeof(MemoryContextCallback)));
        callback->func = releaseConnections;
        callback->arg = holder;
        // Registered while share is still null, so that a share created on the next line is
        // covered from the start and an allocation error before it leaves no libcurl object
        // behind.
        MemoryContextRegisterResetCallback(CurrentMemoryContext, callback);
        holder->share = createConnectionShare();
        conn->connections = holder;
    }
    // Null if the share could not be created; requests then run without it, and no new attempt is
    // made because conn->connections is set.
    return conn->connections->share;
}

// Only reads the flags. It runs inside a libcurl callback, where CHECK_FOR_INTERRUPTS could jump
// across the library's frames; DoCurlRequest raises the error after the transfer has returned.
bool cancelRequested() { return InterruptPending && (QueryCancelPending || ProcDiePending); }

RequestOutcome runTransfer(ElasticSearchConnector* conn, const char* url, const char* body,
                           kx::kxIoDevice* sink, bool deleteFlag) {
    TransferRequest request;
    request.url = url;
    request.body = body;
    request.deleteMethod = deleteFlag;
    request.sink = sink;
    const long timeoutMs = static_cast<long>(conn->requestTimeoutSeconds) * 1000L;
    request.timeoutMs = timeoutMs;
    request.connectTimeoutMs = std::min(timeoutMs, static_cast<long>(kConnectTimeoutSeconds) * 1000L);
    request.shouldAbort = cancelRequested;
    request.connectionShare = connectionShareOf(conn);

    RequestOutcome result{};
    char* curlError = nullptr;
    char* answerStart = nullptr;
    {
        // The block ends the life of outcome before pallocFromMalloc, which can raise an error and
        // would skip the destructors of its strings.
        TransferOutcome outcome;
        performTransfer(request, outcome);
        result.curlCode = outcome.curlCode;
        result.httpStatus = outcome.httpStatus;
        result.aborted = outcome.aborted;
        curlError = mallocCopy(outcome.curlError);
        answerStart = mallocCopy(outcome.answerStart);
    }
    result.curlError = pallocFromMalloc(curlError);
    result.answerStart = pallocFromMalloc(answerStart);
    return result;
}

text* serverText(const std::string& utf8, const char* what) {
    if (memchr(utf8.data(), '\0', utf8.size()) != nullptr) {
        ereport(ERROR, (errcode(ERRCODE_FDW_ERROR),
                        errmsg("Fail to read the search result: a %s holds a NUL character", what)));
    }
    const int length = static_cast<int>(utf8.size());
    char* converted = pg_any_to_server(utf8.data(), length, PG_UTF8);
    // pg_any_to_server returns its input pointer when nothing needs converting, and the known
    // length still holds. A converted text is a new NUL-terminated string whose length may differ.
    if (converted == utf8.data()) {
        return cstring_to_text_with_len(utf8.data(), length);
    }
    return cstring_to_text(converted);
}

// Moves the parser's lists into the cache; the parser is kept alive by the caller.
void appendToCache(ElasticSearchConnector* conn, const pgFdw::SearchResultParser& parser) {
    for (const std::string& id : parser.getDocIdList()) {
        conn->cachedDocIds = lappend(conn->cachedDocIds, serverText(id, "document identifier"));
    }
    for (const std::string& content : parser.getDocContentList()) {
        // Empty content becomes a null entry instead of being skipped, so later entries keep their
        // positions.
        conn->cachedDocContents =
            lappend(conn->cachedDocContents,
                    content.empty() ? nullptr : pgFdw::BuildDocContent(content.data(), content.size()));
    }
    for (const std::string& score : parser.getScoreList()) {
        float4* value = nullptr;
        // A hit may come without a score, for example when the search sorts by a field. It gets a
        // null pointer, while "1.5" becomes a palloc'd float4.
        if (!score.empty() && score != "null") {
            char* text = pnstrdup(score.data(), score.size());
            value = static_cast<float4*>(palloc(sizeof(float4)));
            *value = DatumGetFloat4(DirectFunctionCall1(float4in, CStringGetDatum(text)));
            pfree(text);
        }
        conn->cachedScores = lappend(conn->cachedScores, value);
    }
    for (const std::string& type : parser.getDocTypeList()) {
        conn->cachedDocTypes = lappend(conn->cachedDocTypes, serverText(type, "document type"));
    }
    for (const std::string& highlight : parser.getHighlightList()) {
        conn->cachedHighlights = lappend(conn->cachedHighlights, serverText(highlight, "highlight"));
    }
}

pgFdw::SearchResultParser* newParser(ElasticSearchConnector* conn) {
    pgFdw::SearchResultParser* parser = nullptr;
    try {
        parser = new pgFdw::SearchResultParser(conn->batchSize, conn->fetchDocContent, conn->fetchScore,
                                               conn->fetchDocType, false);
    } catch (...) {
        parser = nullptr;
    }
    if (parser == nullptr) {
        ereport(ERROR, (errcode(ERRCODE_OUT_OF_MEMORY), errmsg("Fail to create the search result parser")));
    }
    return parser;
}

// Runs f(parser) with a fresh parser that is deleted however f leaves.
template <typename F>
void withParser(ElasticSearchConnector* conn, F f) {
    // A raw pointer, since an error raised in f would skip the destructor of a smart pointer.
    // PG_FINALLY runs on both ways out and then lets the error travel on.
    pgFdw::SearchResultParser* parser = newParser(conn);
    PG_TRY();
    { f(parser); }
    PG_FINALLY();
    { delete parser; }
    PG_END_TRY();
}

char* parserDeviceError(const pgFdw::SearchResultParser& parser) {
    char* copy = nullptr;
    try {
        copy = mallocCopy(parser.getDeviceErrorMsg());
    } catch (...) {
        copy = nullptr;
    }
    return pallocFromMalloc(copy);
}

// complete receives the verdict of finish; an exception counts as incomplete, with an empty text.
// The caller owns the returned copy.
char* parserFinishError(pgFdw::SearchResultParser& parser, bool& complete) {
    char* copy = nullptr;
    try {
        std::string error;
        complete = parser.finish(&error);
        copy = mallocCopy(error);
    } catch (...) {
        complete = false;
        copy = nullptr;
    }
    return pallocFromMalloc(copy);
}

void appendStandardUrl(ElasticSearchConnector* conn, StringInfo url) {
    appendStringInfo(url, "%s/%s/_search", conn->baseUrl, conn->indexList);
}

}  // namespace

// Sends one request and, if a parser is given, caches its rows. Rows are appended only after the
// checks for cancellation, HTTP status, transfer error and incomplete answer have passed, so a
// failed request adds none. An empty body makes it a GET, or a DELETE with deleteFlag.
void DoCurlRequest(ElasticSearchConnector* conn, const char* url, const char* body,
                   pgFdw::SearchResultParser* parser, bool deleteFlag) {
    if (message_level_is_interesting(DEBUG1)) {
        ereport(DEBUG1, (errcode(ERRCODE_FDW_ERROR),
                         errmsg("About to exec curl query %s with content %s", messageUrl(url), body)));
    }
    RequestOutcome outcome = runTransfer(conn, url, body, parser, deleteFlag);
    if (outcome.aborted) {
        // Normally raises the cancel or termination error itself; the ereport below applies if it
        // returns.
        CHECK_FOR_INTERRUPTS();
        ereport(ERROR,
                (errcode(ERRCODE_QUERY_CANCELED), errmsg("canceling statement during a search request")));
    }
    // Without a parser the status and transfer errors are ignored, so a failed DELETE in EndScan
    // does not fail the query. Cancellation has already been handled above.
    if (parser == nullptr) {
        return;
    }
    // Must come before the curlCode test: the write callback breaks off a failed answer once 512
    // bytes are kept, and the resulting write error would hide the status.
    if (outcome.httpStatus >= 300) {
        ereport(ERROR, (errcode(ERRCODE_FDW_ERROR),
                        errmsg("ElasticSearch answered with HTTP status %ld, query on %s was %s, ",
                               outcome.httpStatus, messageUrl(url), body),
                        errdetail("The answer starts with: %s", printableAnswer(outcome.answerStart))));
    }
    if (outcome.curlCode != 0) {
        // Data refused by the parser also appears as a write error in curlCode, so the parser's
        // own message is preferred.
        if (parser->hasDeviceError()) {
            ereport(ERROR,
                    (errcode(ERRCODE_FDW_ERROR), errmsg("ElasticSearch error, query was '%s', error was '%s'",
                                                        body, parserDeviceError(*parser))));
        }
        ereport(ERROR,
                (errcode(ERRCODE_FDW_ERROR),
                 errmsg("Curl error (%i), query on %s was %s, ", outcome.curlCode, messageUrl(url), body),
                 errdetail("%s", outcome.curlError)));
    }
    bool complete = false;
    char* finishError = parserFinishError(*parser, complete);
    if (!complete) {
        ereport(ERROR,
                (errcode(ERRCODE_FDW_ERROR), errmsg("Elasticsearhc result parser error, query was %s", body),
                 errdetail("%s", finishError)));
    }
    pfree(finishError);
    appendToCache(conn, *parser);
}

void UpdateConnectorCacheStdMode(ElasticSearchConnector* conn) {
    // A query search makes a single request, so later calls add nothing. Mode 2 may come back for
    // further names.
    if (conn->searchMode == 1 && conn->requestCount != 0) {
        return;
    }
    if (conn->searchMode != 1 && conn->searchMode != 2) {
        ereport(ERROR, (errcode(ERRCODE_FDW_ERROR), errmsg("Unsupported search mode")));
    }
    ++conn->requestCount;
    while (true) {
        StringInfoData url;
        initStringInfo(&url);
        appendStandardUrl(conn, &url);
        StringInfoData body;
        initStringInfo(&body);
        appendStringInfoChar(&body, '{');
        bool send = true;
        AppendBasePostContent(conn, &body, send, false);
        appendStringInfoChar(&body, '}');
        if (send) {
            withParser(conn, [&](pgFdw::SearchResultParser* parser) {
                DoCurlRequest(conn, url.data, body.data, parser, false);
                // Read here because withParser deletes the parser on return.
                conn->totalHitCount = parser->getTotalHitCount(nullptr);
            });
            // Hits beyond the batch cannot be fetched in this mode. With batchSize 1000, a total
            // of 1001 and no limit raise the error; a limit of 10 does not, as the batch covers
            // it.
            if (conn->batchSize < conn->totalHitCount &&
                (conn->limitTuples == -1 || conn->batchSize < conn->limitTuples)) {
                ereport(ERROR, (errcode(ERRCODE_FDW_ERROR),
                                errmsg("es search result bigger than batch size, use a scroll")));
            }
        }
        pfree(url.data);
        pfree(body.data);
        // The names of a batch may match no document, so further batches are tried until rows
        // arrive or docNames is empty. Testing send prevents an endless loop: a page of 0 takes no
        // names from the list.
        if (conn->searchMode == 2 && cachedRowCount(conn) <= 0 && conn->docNames != NIL && send) {
            continue;
        }
        return;
    }
}

// The first call opens the scroll with a POST and returns if that gave rows. Otherwise, and on
// later calls, one further page is fetched with the latest scroll identifier.
void UpdateConnectorCacheScrollMode(ElasticSearchConnector* conn) {
    if (!conn->scrollStarted) {
        conn->scrollStarted = true;
        StringInfoData body;
        initStringInfo(&body);
        appendStringInfoChar(&body, '{');
        bool send = true;
        AppendBasePostContent(conn, &body, send, true);
        appendStringInfoChar(&body, '}');
        StringInfoData url;
        initStringInfo(&url);
        appendStringInfo(&url, "%s/%s/_search/?scroll=%s", conn->baseUrl, conn->indexList,
                         conn->scrollTimeout);
        withParser(conn, [&](pgFdw::SearchResultParser* parser) {
            DoCurlRequest(conn, url.data, body.data, parser, false);
            conn->totalHitCount = parser->getTotalHitCount(nullptr);
            if (conn->scrollId != nullptr) {
                pfree(conn->scrollId);
                conn->scrollId = nullptr;
            }
            const std::string& id = parser->getScrollId();
            if (!id.empty()) {
                // Copied because id belongs to the parser, which is deleted when withParser
                // returns.
                conn->scrollId = pnstrdup(id.data(), id.size());
            }
        });
        pfree(url.data);
        pfree(body.data);
        if (cachedRowCount(conn) > 0) {
            return;
        }
    }
    if (conn->scrollId == nullptr || conn->returnedRowCount >= conn->totalHitCount) {
        return;
    }
    StringInfoData url;
    initStringInfo(&url);
    char* escapedId = escapedComponent(conn->scrollId);
    appendStringInfo(&url, "%s/_search/scroll?scroll=%s&scroll_id=%s", conn->baseUrl, conn->scrollTimeout,
                     escapedId);
    pfree(escapedId);
    withParser(conn, [&](pgFdw::SearchResultParser* parser) {
        DoCurlRequest(conn, url.data, "", parser, false);
        const int64_t received = static_cast<int64_t>(parser->getDocIdList().size());
        pfree(conn->scrollId);
        conn->scrollId = nullptr;
        const std::string& id = parser->getScrollId();
        // The new identifier is kept only while more rows are due. With a total of 250, 100
        // returned and 100 received, 200 differs from 250 and it is kept; with 200 returned and 50
        // received it is dropped, and the next call stops at the null check above.
        if (received != 0 && conn->returnedRowCount + received != conn->totalHitCount && !id.empty()) {
            conn->scrollId = pnstrdup(id.data(), id.size());
        }
    });
    pfree(url.data);
}

// Frees conn itself, so the caller must not use it afterwards.
void EndScan(ElasticSearchConnector* conn, ForeignScanState*) {
    if (conn == nullptr) {
        return;
    }
    // Gives a remaining scroll back to the server, which would otherwise hold its search context
    // until the scroll time-out.
    if (conn->scrollId != nullptr) {
        StringInfoData url;
        initStringInfo(&url);
        char* escapedId = escapedComponent(conn->scrollId);
        appendStringInfo(&url, "%s/_search/scroll?&scroll_id=%s", conn->baseUrl, escapedId);
        pfree(escapedId);
        DoCurlRequest(conn, url.data, "", nullptr, true);
        pfree(url.data);
    }
    // Done after the DELETE, which can still use a kept connection. The holder is not freed
    // because the reset callback still points to it.
    if (conn->connections != nullptr) {
        releaseConnections(conn->connections);
    }
    freeCache(conn);
    list_free_deep(conn->docNames);
    list_free_deep(conn->sourceIncludeFilter);
    list_free_deep(conn->sourceExcludeFilter);
    for (char** text : {&conn->baseUrl, &conn->indexList, &conn->query, &conn->typeFilterPrefix,
                        &conn->typeFilterSuffix, &conn->scrollTimeout, &conn->scrollId}) {
        if (*text != nullptr) {
            pfree(*text);
            *text = nullptr;
        }
    }
    pfree(conn);
}

}  // namespace pgFdwElaticSearch
}  // namespace tq
