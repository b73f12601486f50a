#pragma once
// Restriction-clause analysis of the foreign data wrapper: which WHERE clauses compare a column for
// equality with constants or parameters (directly, through = ANY or through an OR of such
// comparisons), the values they compare with, and which columns of the table a query needs.
//
// Everything here runs on the backend thread, allocates in the current memory context and reports
// failures with ereport; no C++ object with a destructor is alive across those calls.

#include <cstddef>

#include "kxPgIncludes.h"

namespace tq {
namespace pgFdw {

// Operators accepted in comparisons.
constexpr Oid kInt4EqOperator = 96;
constexpr Oid kTextEqOperator = 98;
constexpr Oid kArrayEqOperator = 1070;

struct AnalyseCtx {
    AnalyseCtx(TupleDesc& desc, PlanState* state, bool evaluateValues)
        : tupleDesc(desc), planState(state), evaluate(evaluateValues) {}

    TupleDesc& tupleDesc;  // maps a Var's attribute number to the column name
    PlanState* planState;  // evaluates parameters; null while planning
    bool evaluate;         // extract values (execution)
};

// Clears *values and analyses expr for column. True when the clause is recognised; *values then
// holds the compared texts (palloc'd C strings) when evaluating. A parameter that is null at
// execution is recognised and keeps no value: the comparison holds for no row.
bool analyseExprStringArray(Expr* expr, List** values, AnalyseCtx& ctx, const char* column);
bool analyseExprInt(Expr* expr, int32* value, AnalyseCtx& ctx, const char* column);
bool analyseExprBool(Expr* expr, bool* value, AnalyseCtx& ctx, const char* column);

// Column-name callback of parseVarName and iterateOverRequestedColumns.
typedef void (*ColumnNameCallback)(const char* name, void* user);

// Calls cb for every column referenced in expr. A whole-row reference calls it for every column.
void parseVarName(Expr* expr, TupleDesc tupleDesc, ColumnNameCallback cb, void* user);

// Calls cb for every column that the executor's plan outputs from the relation.
void iterateOverRequestedColumns(Oid relationId, ForeignScanState* node, ColumnNameCallback cb, void* user);

// A bytea of size data bytes in the current memory context.
bytea* allocateBytea(size_t size);
// A bytea holding a copy of [data, data + size).
bytea* BuildDocContent(const char* data, size_t size);

}  // namespace pgFdw
}  // namespace tq
