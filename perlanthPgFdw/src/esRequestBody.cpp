/*
 * Writes the inside of a JSON search body; the caller adds the outer braces. AppendBasePostContent
 * chooses the query part by searchMode, then adds the page size and the "_source" member, which
 * starts with its own comma and so must follow another member. In mode 2 it consumes
 * conn->docNames, so repeated calls walk through that list. List strings are escaped on the way,
 * whereas conn->query and the type filter texts are copied as they are and must already be JSON.
 */
#include "esConnector.h"

namespace tq {
namespace pgFdwElaticSearch {

namespace {

void appendQuotedDatum(StringInfo body, Datum datum) {
    char* value = TextDatumGetCString(datum);
    appendStringInfoChar(body, '"');
    appendJsonEscaped(body, value, strlen(value));
    appendStringInfoChar(body, '"');
    pfree(value);
}

void appendSourceMember(ElasticSearchConnector* conn, StringInfo body) {
    if (conn->fetchDocContent) {
        // With no member written, Elasticsearch returns the whole source.
        if (conn->sourceIncludeFilter == NIL && conn->sourceExcludeFilter == NIL) {
            return;
        }
        appendStringInfoString(body, ",\"_source\":{");
        bool includesWritten = false;
        if (conn->sourceIncludeFilter != NIL || conn->fetchDocType) {
            appendStringInfoString(body, "\"includes\":[");
            bool comma = false;
            StringListToJson(body, conn->sourceIncludeFilter, comma);
            if (conn->fetchDocType) {
                appendStringInfoString(body, comma ? ",\"type\"" : "\"type\"");
            }
            appendStringInfoChar(body, ']');
            includesWritten = true;
        }
        if (conn->sourceExcludeFilter != NIL) {
            if (includesWritten) {
                appendStringInfoChar(body, ',');
            }
            appendStringInfoString(body, "\"excludes\":[");
            bool comma = false;
            StringListToJson(body, conn->sourceExcludeFilter, comma);
            appendStringInfoChar(body, ']');
        }
        appendStringInfoChar(body, '}');
    } else if (conn->fetchDocType) {
        appendStringInfoString(body, ",\"_source\":\"type\"");
    } else {
        appendStringInfoString(body, ",\"_source\":false");
    }
}

}  // namespace

// comma goes in and out: true means that the array already has an element, so the caller can
// continue it after the list. An empty list leaves it unchanged.
void StringListToJson(StringInfo body, List* list, bool& comma) {
    ListCell* cell = nullptr;
    foreach (cell, list) {
        if (comma) {
            appendStringInfoChar(body, ',');
        }
        appendQuotedDatum(body, PointerGetDatum(lfirst(cell)));
        comma = true;
    }
}

void AppendBasePostContent(ElasticSearchConnector* conn, StringInfo body, bool& send, bool scroll) {
    int64_t page = conn->batchSize;
    // A negative limitTuples means no limit. With batchSize 1000, a limit of 10 gives a page of 10
    // and a limit of 5000 leaves 1000.
    if (conn->limitTuples >= 0 && conn->limitTuples < page) {
        page = conn->limitTuples;
    }
    send = true;
    const bool typeFilter = conn->typeFilterPrefix != nullptr && conn->typeFilterSuffix != nullptr;
    if (conn->searchMode == 1) {
        if (typeFilter) {
            appendStringInfoString(body, conn->typeFilterPrefix);
            appendStringInfoString(body, "\"must\":");
            appendStringInfoString(body, conn->query);
            appendStringInfoString(body, conn->typeFilterSuffix);
        } else {
            appendStringInfoString(body, "\"query\":");
            appendStringInfoString(body, conn->query);
        }
        appendStringInfo(body, ",\"size\":%u", static_cast<unsigned>(page));
        if (!scroll) {
            // Counting one hit past the page is enough to reveal that rows are left over: a page
            // of 1000 lets the total reach 1001. A scroll gets no such cap because it compares its
            // row count with the full total.
            appendStringInfo(body, ",\"track_total_hits\":%u", static_cast<unsigned>(page + 1));
        }
        appendSourceMember(conn, body);
        return;
    }
    if (conn->searchMode != 2) {
        ereport(ERROR, (errcode(ERRCODE_FDW_ERROR), errmsg("Unsupported search mode")));
    }
    appendStringInfoString(body, typeFilter ? conn->typeFilterPrefix : "\"query\":{");
    appendStringInfoString(body, typeFilter ? "\"must\":{\"ids\":{\"values\":[" : "\"ids\":{\"values\":[");
    int64_t written = 0;
    // Each written name is freed and unlinked, so the next call starts at the first unsent one. A
    // scroll sends all names at once and lets size split the answer.
    while (conn->docNames != NIL && (scroll || written < page)) {
        if (written > 0) {
            appendStringInfoChar(body, ',');
        }
        void* name = linitial(conn->docNames);
        appendQuotedDatum(body, PointerGetDatum(name));
        pfree(name);
        conn->docNames = list_delete_first(conn->docNames);
        ++written;
    }
    appendStringInfoString(body, "]}}");
    if (typeFilter) {
        appendStringInfoString(body, conn->typeFilterSuffix);
    }
    if (scroll) {
        appendStringInfo(body, ",\"size\":%u", static_cast<unsigned>(page));
    } else {
        appendStringInfo(body, ",\"size\":%u,\"track_total_hits\":%u", static_cast<unsigned>(written),
                         static_cast<unsigned>(written + 1));
    }
    appendSourceMember(conn, body);
    // False when no name was written, because the list or the page was empty.
    send = written > 0;
}

}  // namespace pgFdwElaticSearch
}  // namespace tq
