// Extension entry points: module magic, initialisation, the handler returning the callbacks of the
// foreign data wrapper, and the option validator.

#include <curl/curl.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "esConnector.h"
#include "pgFdwClauseAnalysis.h"

extern "C" {
PG_MODULE_MAGIC;

PGDLLEXPORT void _PG_init(void);
PGDLLEXPORT void _PG_fini(void);
PGDLLEXPORT Datum perlanthpgfdwinterfacehandler(PG_FUNCTION_ARGS);
PGDLLEXPORT Datum perlanthpgfdwinterfacevalidator(PG_FUNCTION_ARGS);
PG_FUNCTION_INFO_V1(perlanthpgfdwinterfacehandler);
PG_FUNCTION_INFO_V1(perlanthpgfdwinterfacevalidator);
}

namespace {

using tq::pgFdw::ConnectorPlanData;
using tq::pgFdwElaticSearch::ElasticSearchConnector;

constexpr double kRowEstimate = 250000.0;
constexpr Cost kStartupCost = 10000000.0;
constexpr Cost kTotalCost = 20000000.0;

// Bytes of the plan constant behind its varlena header: the connector kind, then the plan record.
constexpr size_t kPlanDataSize = sizeof(uint32_t) + sizeof(ConnectorPlanData);

bool validKind(uint32_t kind) {
    return kind == tq::pgFdw::ConnectorTypeElasticSearch ||
           kind == tq::pgFdw::ConnectorTypeElasticSearchScroll;
}

MemoryContext queryMemory(ForeignScanState* node) {
    return node->ss.ps.ps_ExprContext->ecxt_per_query_memory;
}

ElasticSearchConnector* connectorOf(ForeignScanState* node) {
    return static_cast<ElasticSearchConnector*>(node->fdw_state);
}

void torquanePgFdwGetForeignRelSize(PlannerInfo*, RelOptInfo* baserel, Oid) { baserel->rows = kRowEstimate; }

void torquanePgFdwGetForeignPaths(PlannerInfo* root, RelOptInfo* baserel, Oid) {
    ForeignPath* path = create_foreignscan_path(root, baserel, nullptr, baserel->rows, kStartupCost,
                                                kTotalCost, NIL, nullptr, nullptr, NIL);
    add_path(baserel, reinterpret_cast<Path*>(path));
}

ForeignScan* torquanePgFdwGetForeignPlan(PlannerInfo* root, RelOptInfo* baserel, Oid foreignTableId,
                                         ForeignPath*, List* tlist, List* scanClauses, Plan* outerPlan) {
    List* clauses = extract_actual_clauses(scanClauses, false);

    uint32_t kind = 0;
    ForeignTable* table = GetForeignTable(foreignTableId);
    ListCell* cell = nullptr;
    foreach (cell, table->options) {
        DefElem* option = static_cast<DefElem*>(lfirst(cell));
        if (strcmp(option->defname, "connectortype") != 0) {
            continue;
        }
        const char* value = defGetString(option);
        if (strcmp(value, "elasticsearch") == 0) {
            kind = tq::pgFdw::ConnectorTypeElasticSearch;
            break;
        }
        if (strcmp(value, "elasticsearchscroll") == 0) {
            kind = tq::pgFdw::ConnectorTypeElasticSearchScroll;
            break;
        }
    }
    if (kind == 0) {
        ereport(ERROR, (errcode(ERRCODE_FDW_INVALID_OPTION_NAME), errmsg("unsupported connector type")));
    }

    ConnectorPlanData planData;
    List* taken = NIL;
    tq::pgFdwElaticSearch::CreateConnectorStep1(&clauses, baserel->reltarget, foreignTableId, &planData,
                                                &taken, root);
    // A condition left to PostgreSQL must see the real values of its columns, not nulls.
    tq::pgFdwElaticSearch::markColumnsOfLocalClauses(clauses, baserel->relid, foreignTableId,
                                                     &planData.columns);

    bytea* value = tq::pgFdw::allocateBytea(kPlanDataSize);
    memcpy(VARDATA(value), &kind, sizeof(kind));
    memcpy(VARDATA(value) + sizeof(kind), &planData, sizeof(planData));
    Const* constant = makeConst(BYTEAOID, -1, InvalidOid, static_cast<int>(VARSIZE(value)),
                                PointerGetDatum(value), false, false);
    if (constant == nullptr) {
        ereport(ERROR, (errcode(ERRCODE_FDW_INVALID_OPTION_NAME), errmsg("need valid connectortype option")));
    }
    return make_foreignscan(tlist, clauses, baserel->relid, taken, list_make1(constant), NIL, NIL, outerPlan);
}

// Builds the connector of the scan from its plan and begins it.
void createConnector(ForeignScanState* node) {
    ForeignScan* plan = reinterpret_cast<ForeignScan*>(node->ss.ps.plan);
    if (plan->fdw_private == NIL) {
        ereport(ERROR, (errcode(ERRCODE_FDW_INVALID_HANDLE), errmsg("fdw ctx is null")));
    }
    if (list_length(plan->fdw_private) != 1 || !IsA(linitial(plan->fdw_private), Const)) {
        ereport(ERROR, (errcode(ERRCODE_FDW_INVALID_HANDLE), errmsg("null connector pointer")));
    }
    Const* constant = static_cast<Const*>(linitial(plan->fdw_private));
    if (constant->constisnull || constant->consttype != BYTEAOID) {
        ereport(ERROR, (errcode(ERRCODE_FDW_INVALID_HANDLE), errmsg("null connector pointer")));
    }
    bytea* value = DatumGetByteaPP(constant->constvalue);
    const size_t dataSize = VARSIZE_ANY_EXHDR(value);
    const char* data = VARDATA_ANY(value);
    uint32_t kind = 0;
    if (dataSize < sizeof(kind)) {
        ereport(ERROR,
                (errcode(ERRCODE_FDW_INVALID_HANDLE), errmsg("begin foreign scan invalid connector type")));
    }
    memcpy(&kind, data, sizeof(kind));
    if (!validKind(kind)) {
        ereport(ERROR,
                (errcode(ERRCODE_FDW_INVALID_HANDLE), errmsg("begin foreign scan invalid connector type")));
    }
    // A shorter record than the current one is ignored rather than read past its end.
    ConnectorPlanData planData;
    const ConnectorPlanData* planRecord = nullptr;
    if (dataSize >= sizeof(kind) + sizeof(planData)) {
        memcpy(&planData, data + sizeof(kind), sizeof(planData));
        planRecord = &planData;
    }
    ElasticSearchConnector* conn = tq::pgFdwElaticSearch::CreateConnectorStep2(
        planRecord, RelationGetRelid(node->ss.ss_currentRelation), kind, node);
    if (conn == nullptr) {
        ereport(ERROR, (errcode(ERRCODE_FDW_INVALID_HANDLE), errmsg("null connector pointer")));
    }
    node->fdw_state = conn;
    if (!validKind(conn->connectorType)) {
        ereport(ERROR,
                (errcode(ERRCODE_FDW_INVALID_HANDLE), errmsg("begin foreign scan invalid connector type")));
    }
    tq::pgFdwElaticSearch::BeginScan(conn, node);
}

void torquanePgFdwBeginForeignScan(ForeignScanState* node, int) {
    MemoryContext previous = MemoryContextSwitchTo(queryMemory(node));
    createConnector(node);
    MemoryContextSwitchTo(previous);
}

TupleTableSlot* torquanePgFdwIterateForeignScan(ForeignScanState* node) {
    TupleTableSlot* slot = node->ss.ss_ScanTupleSlot;
    ExecClearTuple(slot);
    MemoryContext previous = MemoryContextSwitchTo(queryMemory(node));
    ElasticSearchConnector* conn = connectorOf(node);
    if (conn == nullptr || !validKind(conn->connectorType)) {
        ereport(ERROR,
                (errcode(ERRCODE_FDW_INVALID_HANDLE), errmsg("iterate foreign scan invalid connector type")));
    }
    tq::pgFdwElaticSearch::IterateScan(conn, node, slot);
    MemoryContextSwitchTo(previous);
    return slot;
}

void endConnector(ForeignScanState* node) {
    ElasticSearchConnector* conn = connectorOf(node);
    if (conn == nullptr || !validKind(conn->connectorType)) {
        ereport(ERROR,
                (errcode(ERRCODE_FDW_INVALID_HANDLE), errmsg("end foreign scan invalid connector type")));
    }
    node->fdw_state = nullptr;
    tq::pgFdwElaticSearch::EndScan(conn, node);
}

void torquanePgFdwReScanForeignScan(ForeignScanState* node) {
    MemoryContext previous = MemoryContextSwitchTo(queryMemory(node));
    endConnector(node);
    createConnector(node);
    MemoryContextSwitchTo(previous);
}

void torquanePgFdwEndForeignScan(ForeignScanState* node) {
    MemoryContext previous = MemoryContextSwitchTo(queryMemory(node));
    // A scan whose begin failed half-way has no connector to end.
    if (node->fdw_state != nullptr) {
        endConnector(node);
    }
    MemoryContextSwitchTo(previous);
}

void torquanePgFdwExplainForeignScan(ForeignScanState*, ExplainState*) {}

// Options of a foreign table; the wrapper, servers and user mappings take none.
struct TableOption {
    const char* name;
    bool positiveInteger;  // the value must be an integer above 0
};
const TableOption kTableOptions[] = {
    {"connectortype", false}, {"baseurl", false},       {"indexlist", false},
    {"batchsize", true},      {"scrolltimeout", false}, {"requesttimeout", true},
};

bool isPositiveIntegerText(const char* text) {
    errno = 0;
    char* end = nullptr;
    const long value = strtol(text, &end, 10);
    while (end != text && *end == ' ') {
        ++end;
    }
    return end != text && *end == '\0' && errno != ERANGE && value > 0 && value <= INT32_MAX;
}

}  // namespace

extern "C" {

void _PG_init(void) {
    curl_global_sslset(CURLSSLBACKEND_OPENSSL, nullptr, nullptr);
    curl_global_init(CURL_GLOBAL_ALL);
}

void _PG_fini(void) {}

Datum perlanthpgfdwinterfacehandler(PG_FUNCTION_ARGS) {
    (void)fcinfo;
    FdwRoutine* routine = makeNode(FdwRoutine);
    routine->GetForeignRelSize = torquanePgFdwGetForeignRelSize;
    routine->GetForeignPaths = torquanePgFdwGetForeignPaths;
    routine->GetForeignPlan = torquanePgFdwGetForeignPlan;
    routine->BeginForeignScan = torquanePgFdwBeginForeignScan;
    routine->IterateForeignScan = torquanePgFdwIterateForeignScan;
    routine->ReScanForeignScan = torquanePgFdwReScanForeignScan;
    routine->EndForeignScan = torquanePgFdwEndForeignScan;
    routine->ExplainForeignScan = torquanePgFdwExplainForeignScan;
    PG_RETURN_POINTER(routine);
}

Datum perlanthpgfdwinterfacevalidator(PG_FUNCTION_ARGS) {
    List* options = untransformRelOptions(PG_GETARG_DATUM(0));
    const Oid catalog = PG_GETARG_OID(1);
    ListCell* cell = nullptr;
    foreach (cell, options) {
        DefElem* option = static_cast<DefElem*>(lfirst(cell));
        const TableOption* known = nullptr;
        for (const TableOption& candidate : kTableOptions) {
            if (strcmp(candidate.name, option->defname) == 0) {
                known = &candidate;
            }
        }
        if (known == nullptr || catalog != ForeignTableRelationId) {
            ereport(
                ERROR,
                (errcode(ERRCODE_FDW_INVALID_OPTION_NAME), errmsg("invalid option \"%s\"", option->defname),
                 catalog == ForeignTableRelationId
                     ? errhint("Valid options of a foreign table are connectortype, baseurl, indexlist, "
                               "batchsize, scrolltimeout and requesttimeout.")
                     : errhint("Only foreign tables take options.")));
        }
        const char* value = defGetString(option);
        if (known->positiveInteger && !isPositiveIntegerText(value)) {
            ereport(ERROR, (errcode(ERRCODE_FDW_INVALID_ATTRIBUTE_VALUE),
                            errmsg("invalid value for option \"%s\": \"%s\"", option->defname, value),
                            errhint("The value must be an integer greater than 0.")));
        }
    }
    PG_RETURN_VOID();
}

}  // extern "C"
