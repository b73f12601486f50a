/*
 * Turns the clauses, columns and options of a query into the record of one scan and hands out its
 * rows. CreateConnectorStep1 splits the clauses at planning; at execution CreateConnectorStep2
 * evaluates the ones taken, BeginScan settles the columns and IterateScan returns one row per
 * call. Both halves recognise clauses through ScanExpressions, so they agree on what was taken.
 * Rows come from parallel cached lists, which are refilled by a request once used up. Errors leave
 * through ereport(ERROR), which jumps over C++ destructors, so no object that owns heap memory may
 * be alive at that point.
 */
#include "esConnector.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kxJsonObjectText.h"
#include "kxSystem/kxJsonString.h"
#include "pgFdwClauseAnalysis.h"

namespace tq {
namespace pgFdwElaticSearch {

namespace {

// Expected type of each filled column, by position.
const Oid kColumnTypes[5] = {TEXTOID, BYTEAOID, FLOAT4OID, TEXTOID, TEXTOID};

// Output target for the JSON converter. appendBinaryStringInfo raises an ERROR when the buffer
// cannot grow, so a return means that all bytes were written.
struct StringInfoDevice {
    StringInfo out;
    size_t writeBytes(const char* data, size_t size) {
        appendBinaryStringInfo(out, data, static_cast<int>(size));
        return size;
    }
};

// Leading blanks skipped, trailing characters ignored; false unless a value above 0 fits in int32.
bool parsePositiveInt(const char* text, int32_t& value) {
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    // "250ms" gives 250, while "abc", "0" and "3000000000" are refused. On refusal value keeps its
    // content.
    if (end == text || errno == ERANGE || parsed <= 0 || parsed > INT32_MAX) {
        return false;
    }
    value = static_cast<int32_t>(parsed);
    return true;
}

// Sets flags and never clears them, so several walks can add to the same record. The user pointer
// must be a RequestedColumns. An unknown column gives a warning only, and the query goes on.
void parseEsSearchVarNameCallback(const char* name, void* user) {
    pgFdw::RequestedColumns* columns = static_cast<pgFdw::RequestedColumns*>(user);
    if (strcmp(name, "doccontent") == 0) {
        columns->docContent = 1;
    } else if (strcmp(name, "score") == 0) {
        columns->score = 1;
    } else if (strcmp(name, "docname") == 0) {
        columns->docName = 1;
    } else if (strcmp(name, "param") == 0) {
        columns->param = 1;
    } else if (strcmp(name, "doctype") == 0) {
        columns->docType = 1;
    } else {
        ereport(WARNING, (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("unhandled column %s", name)));
    }
}

// Result of the clause walk at execution.
struct ClauseValues {
    List* docNames = NIL;          // C strings of the docname clauses
    bool docNamesPresent = false;  // a docname clause was present
    List* params = NIL;            // C strings of the param clause
    List* docTypes = NIL;          // C strings of the doctype clauses
    bool noRows = false;           // a clause compares with no value: it holds for no row
};

// One walk with two uses. Without a node it plans: recognised clauses move to taken, the others
// stay in clauses, and values may be null. With a node it executes: the clauses are evaluated and
// their strings gathered in values, which must then be given, and the clause list is left as it
// is.
void ScanExpressions(List** clauses, Oid foreignTableId, List** taken, ClauseValues* values,
                     ForeignScanState* node, bool split) {
    Relation relation = table_open(foreignTableId, AccessShareLock);
    if (*clauses == NIL) {
        table_close(relation, AccessShareLock);
        return;
    }
    TupleDesc tupleDesc = RelationGetDescr(relation);
    PlanState* planState = node != nullptr ? &node->ss.ps : nullptr;
    pgFdw::AnalyseCtx ctx(tupleDesc, planState, planState != nullptr);
    const bool executing = ctx.evaluate;
    List* remaining = NIL;
    ListCell* cell = nullptr;
    foreach (cell, *clauses) {
        Expr* clause = static_cast<Expr*>(lfirst(cell));
        List* found = NIL;
        if (pgFdw::analyseExprStringArray(clause, &found, ctx, "docname")) {
            if (executing) {
                values->docNamesPresent = true;
                values->docNames = list_concat(values->docNames, found);
            } else if (split) {
                *taken = lappend(*taken, clause);
            }
        } else if (pgFdw::analyseExprStringArray(clause, &found, ctx, "param")) {
            // Counts only a clause that yielded strings. Planning passes no values, so a second
            // param clause is reported at execution.
            if (values != nullptr && values->params != NIL) {
                ereport(ERROR, (errcode(ERRCODE_FDW_ERROR), errmsg("need only one param clause")));
            }
            if (executing) {
                values->params = found;
            } else if (split) {
                *taken = lappend(*taken, clause);
            }
        } else if (pgFdw::analyseExprStringArray(clause, &found, ctx, "doctype")) {
            if (executing) {
                values->docTypes = list_concat(values->docTypes, found);
            } else if (split) {
                *taken = lappend(*taken, clause);
            }
        } else {
            if (executing) {
                // Every clause given to execution was recognised at planning.
                ereport(ERROR, (errcode(ERRCODE_FDW_ERROR), errmsg("Error while deparsing query clauses")));
            }
            if (split) {
                // Clauses that are not recognised stay with PostgreSQL, which checks them on the
                // returned rows.
                remaining = lappend(remaining, clause);
            }
            continue;
        }
        // For example, docname = ANY('{}') is recognised but yields no string. Without this flag
        // it would look like a missing clause.
        if (executing && found == NIL) {
            // Null parameters and empty arrays compare equal to nothing.
            values->noRows = true;
        }
    }
    if (split) {
        // Frees the list cells only; the clause nodes live on in taken or remaining.
        list_free(*clauses);
        *clauses = remaining;
    }
    table_close(relation, AccessShareLock);
}

// Compact form of a "query" value, palloc'd; ERROR unless it is exactly one JSON object.
char* checkedQueryText(const char* text) {
    // The result leaves the try block in a malloc buffer, because a PostgreSQL allocation can
    // raise an ERROR and jump over the destructors of the two strings.
    char* copy = nullptr;
    bool failed = false;
    char reason[256] = "";
    // No C++ exception may pass into the C code of the backend, so every one becomes a reason text
    // here.
    try {
        std::string canonical;
        std::string error;
        if (kx::json::CanonicalJsonObject(text, canonical, &error)) {
            copy = static_cast<char*>(malloc(canonical.size() + 1));
            if (copy != nullptr) {
                memcpy(copy, canonical.c_str(), canonical.size() + 1);
            } else {
                failed = true;
                snprintf(reason, sizeof(reason), "out of memory");
            }
        } else {
            failed = true;
            // The text is copied because error is destroyed at the end of the block; it is cut to
            // 255 characters if longer.
            snprintf(reason, sizeof(reason), "%s", error.c_str());
        }
    } catch (...) {
        failed = true;
        snprintf(reason, sizeof(reason), "out of memory");
    }
    // Raised only here, after the strings of the try block are gone.
    if (failed) {
        ereport(ERROR, (errcode(ERRCODE_FDW_ERROR), errmsg("Malformed fdw param query=%s ", text),
                        errdetail("The query must be exactly one JSON object: %s.", reason)));
    }
    // Moves the text to palloc memory, so that pfree and the reset of the query's memory apply to
    // it.
    char* result = pstrdup(copy);
    free(copy);
    return result;
}

// Each entry has the form key=value. The query must be null or palloc'd on entry, and a later
// query replaces an earlier one, while the filters add up.
void ParseParam(List* params, char** query, List** includes, List** excludes) {
    ListCell* cell = nullptr;
    foreach (cell, params) {
        const char* text = static_cast<const char*>(lfirst(cell));
        // Splits at the first "=", so the value may contain more of them: query={"a":"b=c"} has
        // the key "query" and keeps the rest whole.
        const char* equal = strchr(text, '=');
        if (text[0] == '\0' || equal == nullptr) {
            ereport(ERROR, (errcode(ERRCODE_FDW_ERROR), errmsg("Malformed fdw param %s ", text)));
        }
        const size_t keyLength = static_cast<size_t>(equal - text);
        const char* value = equal + 1;
        // The length is compared as well, so that neither "quer" nor "queryx" passes for "query".
        if (keyLength == 5 && strncmp(text, "query", 5) == 0) {
            if (*query != nullptr) {
                pfree(*query);
            }
            *query = checkedQueryText(value);
        } else if (keyLength == 19 && strncmp(text, "sourceincludefilter", 19) == 0) {
            *includes = lappend(*includes, cstring_to_text(value));
        } else if (keyLength == 19 && strncmp(text, "sourceexcludefilter", 19) == 0) {
            *excludes = lappend(*excludes, cstring_to_text(value));
        } else {
            ereport(ERROR, (errcode(ERRCODE_FDW_ERROR), errmsg("Unknown fdw param %s ", text)));
        }
    }
}

// The old text is freed before the new one is copied, so value must not point into field. The
// field itself must be null or palloc'd.
void replaceText(char*& field, const char* value) {
    if (field != nullptr) {
        pfree(field);
    }
    field = pstrdup(value);
}

}  // namespace

void appendJsonEscaped(StringInfo out, const char* text, size_t length) {
    StringInfoDevice device{out};
    if (!kx::json::Utf8StringToJsonStringIoDevice(text, text + length, device, nullptr)) {
        ereport(ERROR, (errcode(ERRCODE_FDW_INVALID_HANDLE), errmsg("utf8 to json conversion error")));
    }
}

void CreateConnectorStep1(List** clauses, PathTarget* target, Oid foreignTableId,
                          pgFdw::ConnectorPlanData* plan, List** taken, PlannerInfo* root) {
    // Clears the reserved bytes too, which the plan record requires to be zero.
    memset(plan, 0, sizeof(*plan));
    // limit_tuples is a double; -1 means no limit.
    const double limit = root->limit_tuples;
    // Converting a double beyond the int64 range is undefined, so anything above 9.0e18 becomes
    // INT64_MAX. A limit of 10 stays 10, and any negative value becomes -1.
    plan->limitTuples = limit < 0 ? -1 : (limit > 9.0e18 ? INT64_MAX : static_cast<int64_t>(limit));
    ScanExpressions(clauses, foreignTableId, taken, nullptr, nullptr, true);

    Relation relation = table_open(foreignTableId, AccessShareLock);
    TupleDesc tupleDesc = RelationGetDescr(relation);
    ListCell* cell = nullptr;
    // Covers the output columns only; those read by clauses left to PostgreSQL are added by
    // markColumnsOfLocalClauses.
    foreach (cell, target->exprs) {
        pgFdw::parseVarName(static_cast<Expr*>(lfirst(cell)), tupleDesc, parseEsSearchVarNameCallback,
                            &plan->columns);
    }
    table_close(relation, AccessShareLock);
}

void markColumnsOfLocalClauses(List* clauses, Index relid, Oid foreignTableId,
                               pgFdw::RequestedColumns* columns) {
    Bitmapset* attributes = nullptr;
    ListCell* cell = nullptr;
    foreach (cell, clauses) {
        // Adds to the same set on each pass, and takes only columns of the relation relid.
        pull_varattnos(static_cast<Node*>(lfirst(cell)), relid, &attributes);
    }
    if (attributes == nullptr) {
        return;
    }
    Relation relation = table_open(foreignTableId, AccessShareLock);
    TupleDesc tupleDesc = RelationGetDescr(relation);
    // pull_varattnos shifts attribute numbers so that the negative ones of system columns fit into
    // a set. Number 0 stands for the whole row, which needs every column.
    const bool wholeRow = bms_is_member(0 - FirstLowInvalidHeapAttributeNumber, attributes);
    for (int i = 0; i < tupleDesc->natts; ++i) {
        const Form_pg_attribute attribute = TupleDescAttr(tupleDesc, i);
        // The loop counts from 0 and attribute numbers from 1, hence i + 1. Dropped columns are
        // skipped, as their names are only placeholders.
        if (!attribute->attisdropped &&
            (wholeRow || bms_is_member(i + 1 - FirstLowInvalidHeapAttributeNumber, attributes))) {
            parseEsSearchVarNameCallback(NameStr(attribute->attname), columns);
        }
    }
    table_close(relation, AccessShareLock);
    bms_free(attributes);
}

// Builds the record in a fixed order: clause values, params, plan data, defaults, type filter,
// search mode, then table options, which override the defaults.
ElasticSearchConnector* CreateConnectorStep2(const pgFdw::ConnectorPlanData* plan, Oid foreignTableId,
                                             uint32_t kind, ForeignScanState* node) {
    if (kind != pgFdw::ConnectorTypeElasticSearch && kind != pgFdw::ConnectorTypeElasticSearchScroll) {
        return nullptr;
    }
    ForeignScan* scan = reinterpret_cast<ForeignScan*>(node->ss.ps.plan);
    // A shallow copy: the clause nodes still belong to the plan, so only the cells are freed at
    // the end.
    List* exprs = list_copy(scan->fdw_exprs);
    List* taken = NIL;
    ClauseValues values;
    ScanExpressions(&exprs, foreignTableId, &taken, &values, node, false);
    if (taken != NIL) {
        ereport(ERROR, (errcode(ERRCODE_FDW_ERROR), errmsg("Error while deparsing query clauses")));
    }

    // Zeroed memory gives the fields not set below their start state: empty lists, read position 0
    // and no scroll identifier.
    ElasticSearchConnector* conn =
        static_cast<ElasticSearchConnector*>(palloc0(sizeof(ElasticSearchConnector)));
    conn->connectorType = kind;
    conn->searchMode = 1;
    conn->batchSize = 10;
    conn->foreignTableId = foreignTableId;
    conn->limitTuples = -1;
    conn->requestTimeoutSeconds = kDefaultRequestTimeoutSeconds;
    conn->noRows = values.noRows;

    ParseParam(values.params, &conn->query, &conn->sourceIncludeFilter, &conn->sourceExcludeFilter);
    // Tests for the presence of the clause and not for names, so an empty docname array next to a
    // query is refused too.
    if (values.docNamesPresent && conn->query != nullptr) {
        ereport(ERROR, (errcode(ERRCODE_FDW_ERROR),
                        errmsg("docname and query clause not supported on same select")));
    }
    // Without a plan record there is no limit, and the columns come from BeginScan alone.
    if (plan != nullptr) {
        conn->limitTuples = plan->limitTuples;
        conn->requestedColumns = plan->columns;
    }
    // Copied although they are literals, because replaceText frees the old value when an option
    // overrides it.
    conn->scrollTimeout = pstrdup("5m");
    conn->indexList = pstrdup("_all");

    if (values.docTypes != NIL) {
        StringInfoData prefix;
        initStringInfo(&prefix);
        // For the types a and b the prefix becomes "query":{"bool":{"filter":{"terms":{"type":[
        // "a","b"]}}, and so ends inside the bool object. A further member of bool has to follow
        // before the suffix closes bool and query.
        appendStringInfoString(&prefix, "\"query\":{\"bool\":{\"filter\":{\"terms\":{\"type\":[");
        bool first = true;
        ListCell* cell = nullptr;
        foreach (cell, values.docTypes) {
            const char* type = static_cast<const char*>(lfirst(cell));
            appendStringInfoString(&prefix, first ? " \"" : ",\"");
            appendJsonEscaped(&prefix, type, strlen(type));
            appendStringInfoChar(&prefix, '"');
            first = false;
        }
        appendStringInfoString(&prefix, "]}},");
        // The connector takes over the buffer, so it is not freed here.
        conn->typeFilterPrefix = prefix.data;
        conn->typeFilterSuffix = pstrdup("}}");
    }

    if (conn->query != nullptr) {
        conn->searchMode = 1;
    } else if (!values.docNamesPresent) {
        // A clause that holds for no row makes a search condition unnecessary, as IterateScan then
        // ends before sending anything.
        if (!conn->noRows) {
            ereport(ERROR, (errcode(ERRCODE_FDW_ERROR), errmsg("need docname or query clause")));
        }
    } else {
        conn->searchMode = 2;
        ListCell* cell = nullptr;
        foreach (cell, values.docNames) {
            conn->docNames = lappend(conn->docNames, cstring_to_text(static_cast<const char*>(lfirst(cell))));
        }
    }

    ForeignTable* table = GetForeignTable(foreignTableId);
    ListCell* cell = nullptr;
    // Numbers that do not parse, such as a batchsize of "0", leave the default in place without a
    // message. Options with other names are passed over.
    foreach (cell, table->options) {
        DefElem* option = static_cast<DefElem*>(lfirst(cell));
        const char* name = option->defname;
        if (strcmp(name, "batchsize") == 0) {
            int32_t value = 0;
            if (parsePositiveInt(defGetString(option), value)) {
                conn->batchSize = value;
            }
        } else if (strcmp(name, "requesttimeout") == 0) {
            int32_t value = 0;
            if (parsePositiveInt(defGetString(option), value)) {
                conn->requestTimeoutSeconds = value;
            }
        } else if (strcmp(name, "baseurl") == 0) {
            replaceText(conn->baseUrl, defGetString(option));
        } else if (strcmp(name, "indexlist") == 0) {
            replaceText(conn->indexList, defGetString(option));
        } else if (strcmp(name, "scrolltimeout") == 0) {
            replaceText(conn->scrollTimeout, defGetString(option));
        }
    }
    // baseurl is the one option read here that is required and has no default. This is checked
    // even when the scan will return no rows.
    if (conn->baseUrl == nullptr) {
        ereport(ERROR, (errcode(ERRCODE_FDW_ERROR), errmsg("missing options on elastic search table")));
    }
    // The connector holds its own copies of these strings, and the types are already written into
    // the prefix, so nothing in it points to them.
    list_free_deep(values.docNames);
    list_free_deep(values.params);
    list_free_deep(values.docTypes);
    list_free(exprs);
    return conn;
}

void BeginScan(ElasticSearchConnector* conn, ForeignScanState* node) {
    // Adds to the columns noted at planning, so it must run before the fetch flags are derived
    // from them.
    pgFdw::iterateOverRequestedColumns(conn->foreignTableId, node, parseEsSearchVarNameCallback,
                                       &conn->requestedColumns);
    // The length of the id list is the row count of the cache, so ids are needed even if the query
    // does not ask for the name.
    conn->fetchDocId = true;
    conn->fetchDocContent = conn->requestedColumns.docContent != 0;
    conn->fetchScore = conn->requestedColumns.score != 0;
    conn->fetchDocType = conn->requestedColumns.docType != 0;

    // Rows are filled by position: a column of another type would receive a datum it cannot read.
    TupleDesc tupleDesc = node->ss.ss_ScanTupleSlot->tts_tupleDescriptor;
    // Only the first five columns have an expected type; IterateScan leaves any further ones null.
    for (int i = 0; i < tupleDesc->natts && i < 5; ++i) {
        const Form_pg_attribute attribute = TupleDescAttr(tupleDesc, i);
        if (!attribute->attisdropped && attribute->atttypid != kColumnTypes[i]) {
            ereport(ERROR, (errcode(ERRCODE_FDW_INVALID_DATA_TYPE),
                            errmsg("Fail to scan foreign table: column %d (\"%s\") must be of type %s", i + 1,
                                   NameStr(attribute->attname), format_type_be(kColumnTypes[i]))));
        }
    }
}

// With 10 ids cached and 10 returned this is 0, which makes IterateScan fetch the next batch.
int cachedRowCount(const ElasticSearchConnector* conn) {
    return list_length(conn->cachedDocIds) - conn->cacheReadPos;
}

void freeCache(ElasticSearchConnector* conn) {
    list_free_deep(conn->cachedDocIds);
    conn->cachedDocIds = NIL;
    // Entries of these two may be null pointers, which list_free_deep would pass to pfree.
    for (List** list : {&conn->cachedDocContents, &conn->cachedScores}) {
        ListCell* cell = nullptr;
        foreach (cell, *list) {
            if (lfirst(cell) != nullptr) {
                pfree(lfirst(cell));
            }
        }
        list_free(*list);
        *list = NIL;
    }
    list_free_deep(conn->cachedDocTypes);
    conn->cachedDocTypes = NIL;
    list_free_deep(conn->cachedHighlights);
    conn->cachedHighlights = NIL;
    // Has to go back together with the lists: a position of 10 over an empty list would count as
    // -10 rows.
    conn->cacheReadPos = 0;
}

// Returns one row per call. At the end of the scan the slot is left untouched, and the caller
// takes an empty slot as the end.
void IterateScan(ElasticSearchConnector* conn, ForeignScanState*, TupleTableSlot*& slot) {
    if (cachedRowCount(conn) <= 0) {
        // Checked before the refill, so no request is sent for such a scan.
        if (conn->noRows) {
            return;
        }
        // The rows of the consumed batch are no longer referenced.
        freeCache(conn);
        if (conn->connectorType == pgFdw::ConnectorTypeElasticSearch) {
            UpdateConnectorCacheStdMode(conn);
        } else if (conn->connectorType == pgFdw::ConnectorTypeElasticSearchScroll) {
            UpdateConnectorCacheScrollMode(conn);
        } else {
            ereport(ERROR, (errcode(ERRCODE_FDW_INVALID_HANDLE),
                            errmsg("elasticsearch IterateScan invalid connector type")));
        }
        // A refill that brings no row ends the scan.
        if (cachedRowCount(conn) <= 0) {
            return;
        }
    }
    const int rows = list_length(conn->cachedDocIds);
    // The lists are read at the same position, so a shorter one would give a row the values of
    // another hit or be read past its end. Only fetched columns have a filled list.
    if ((conn->fetchDocContent && list_length(conn->cachedDocContents) != rows) ||
        (conn->fetchScore && list_length(conn->cachedScores) != rows) ||
        (conn->fetchDocType && list_length(conn->cachedDocTypes) != rows)) {
        ereport(ERROR, (errcode(ERRCODE_FDW_INVALID_HANDLE),
                        errmsg("Fail to read the search result cache: its lists differ in length")));
    }
    const int pos = conn->cacheReadPos++;
    ++conn->returnedRowCount;

    const int natts = slot->tts_tupleDescriptor->natts;
    Datum* values = slot->tts_values;
    bool* nulls = slot->tts_isnull;
    // A virtual tuple needs a value and a null flag for every column. All start as null, so
    // columns that were not fetched, and param in any case, are returned as null.
    for (int i = 0; i < natts; ++i) {
        values[i] = 0;
        nulls[i] = true;
    }
    if (natts > 0) {
        // The datum points into the cache and is not a copy, so the batch must stay allocated
        // until the next call.
        values[0] = PointerGetDatum(list_nth(conn->cachedDocIds, pos));
        nulls[0] = false;
    }
    if (natts > 1 && conn->fetchDocContent) {
        void* content = list_nth(conn->cachedDocContents, pos);
        if (content != nullptr) {
            values[1] = PointerGetDatum(content);
            nulls[1] = false;
        }
    }
    if (natts > 2 && conn->fetchScore) {
        const float4* score = static_cast<const float4*>(list_nth(conn->cachedScores, pos));
        if (score != nullptr) {
            // Passes the number itself, unlike the text and bytea columns, which pass pointers.
            values[2] = Float4GetDatum(*score);
            nulls[2] = false;
        }
    }
    if (natts > 3 && conn->fetchDocType) {
        values[3] = PointerGetDatum(list_nth(conn->cachedDocTypes, pos));
        nulls[3] = false;
    }
    // Marks the slot as filled, so it comes after all values and flags are set.
    ExecStoreVirtualTuple(slot);
}

}  // namespace pgFdwElaticSearch
}  // namespace tq
