#include "pgFdwClauseAnalysis.h"

namespace tq {
namespace pgFdw {

namespace {

// Text and text[] values, kept as C strings in a List.
struct analyseOpExprStringArrayFunctor {
    typedef List* value_type;

    static bool acceptsType(Oid type) { return type == TEXTOID || type == TEXTARRAYOID; }
    static bool acceptsArrayType(Oid type) { return acceptsType(type); }

    // Arrays of any dimension are flattened in storage order; null elements hold no value.
    static void ExtractValue(Datum datum, Oid type, List** out) {
        if (type == TEXTARRAYOID) {
            ArrayType* array = DatumGetArrayTypeP(datum);
            if (ARR_ELEMTYPE(array) != TEXTOID) {
                return;
            }
            Datum* elements = nullptr;
            bool* nulls = nullptr;
            int count = 0;
            deconstruct_array(array, TEXTOID, -1, false, TYPALIGN_INT, &elements, &nulls, &count);
            for (int i = 0; i < count; ++i) {
                if (!nulls[i]) {
                    *out = lappend(*out, TextDatumGetCString(elements[i]));
                }
            }
            pfree(elements);
            pfree(nulls);
            return;
        }
        *out = lappend(*out, text_to_cstring(DatumGetTextPP(datum)));
    }
    static void keep(Datum datum, Oid type, List** out) { ExtractValue(datum, type, out); }
};

struct analyseOpExprIntFunctor {
    typedef int32 value_type;
    static bool acceptsType(Oid type) { return type == INT4OID; }
    static bool acceptsArrayType(Oid type) { return type == INT4OID; }
    static void keep(Datum datum, Oid, int32* out) { *out = DatumGetInt32(datum); }
};

struct analyseOpExprBoolFunctor {
    typedef bool value_type;
    static bool acceptsType(Oid type) { return type == BOOLOID; }
    static bool acceptsArrayType(Oid type) { return type == BOOLOID; }
    static void keep(Datum datum, Oid, bool* out) { *out = datum != 0; }
};

bool isColumn(Node* node, AnalyseCtx& ctx, const char* column) {
    if (node == nullptr || !IsA(node, Var)) {
        return false;
    }
    const Var* var = reinterpret_cast<Var*>(node);
    if (var->varattno < 1 || var->varattno > ctx.tupleDesc->natts) {
        return false;
    }
    return strcmp(NameStr(TupleDescAttr(ctx.tupleDesc, var->varattno - 1)->attname), column) == 0;
}

template <typename Kind>
bool evaluateParam(Param* param, typename Kind::value_type* out, AnalyseCtx& ctx) {
    if (param->paramkind != PARAM_EXTERN || !Kind::acceptsType(param->paramtype)) {
        return false;
    }
    if (ctx.planState == nullptr || !ctx.evaluate) {
        return true;
    }
    ExprContext* econtext = ctx.planState->ps_ExprContext;
    bool isNull = false;
    Datum value = 0;
    {
        MemoryContext previous = MemoryContextSwitchTo(econtext->ecxt_per_tuple_memory);
        ExprState* state = ExecInitExpr(reinterpret_cast<Expr*>(param), ctx.planState);
        value = ExecEvalExpr(state, econtext, &isNull);
        MemoryContextSwitchTo(previous);
    }
    if (!isNull) {
        Kind::keep(value, param->paramtype, out);
    }
    // A null compares equal to nothing: recognised, no value kept.
    return true;
}

template <typename Kind>
bool analyseConst(Const* value, typename Kind::value_type* out, AnalyseCtx& ctx) {
    if (value->constisnull || !Kind::acceptsType(value->consttype)) {
        return false;
    }
    if (ctx.evaluate) {
        Kind::keep(value->constvalue, value->consttype, out);
    }
    return true;
}

template <typename Kind>
bool analyseExprRecurse(Expr* expr, typename Kind::value_type* out, AnalyseCtx& ctx, const char* column);

template <typename Kind>
bool analyzeOpExpr(OpExpr* op, typename Kind::value_type* out, AnalyseCtx& ctx, const char* column) {
    if (op->opno != kInt4EqOperator && op->opno != kTextEqOperator && op->opno != kArrayEqOperator) {
        return false;
    }
    if (list_length(op->args) != 2) {
        return false;
    }
    Node* first = static_cast<Node*>(linitial(op->args));
    Node* second = static_cast<Node*>(lsecond(op->args));
    Node* var = nullptr;
    Node* valueSide = nullptr;
    if (IsA(first, Var)) {
        var = first;
        valueSide = second;
    } else if (IsA(second, Var)) {
        var = second;
        valueSide = first;
    } else {
        return false;
    }
    if (!isColumn(var, ctx, column)) {
        return false;
    }
    switch (nodeTag(valueSide)) {
        case T_Const:
            return analyseConst<Kind>(reinterpret_cast<Const*>(valueSide), out, ctx);
        case T_Param:
            return evaluateParam<Kind>(reinterpret_cast<Param*>(valueSide), out, ctx);
        case T_ArrayExpr: {
            ArrayExpr* array = reinterpret_cast<ArrayExpr*>(valueSide);
            if (!Kind::acceptsArrayType(array->array_typeid) || array->multidims || array->elements == NIL) {
                return false;
            }
            bool any = false;
            ListCell* cell = nullptr;
            foreach (cell, array->elements) {
                if (analyseExprRecurse<Kind>(static_cast<Expr*>(lfirst(cell)), out, ctx, column)) {
                    any = true;
                }
            }
            return any;
        }
        default:
            if (ctx.evaluate) {
                ereport(ERROR,
                        (errcode(ERRCODE_FDW_ERROR), errmsg("fail to extract clause of type %i for %s",
                                                            static_cast<int>(nodeTag(valueSide)), column)));
            }
            return true;
    }
}

template <typename Kind>
bool analyseScalarArrayOpExpr(ScalarArrayOpExpr* op, typename Kind::value_type* out, AnalyseCtx& ctx,
                              const char* column) {
    if (op->opno != kTextEqOperator || !op->useOr || list_length(op->args) != 2) {
        return false;
    }
    if (!isColumn(static_cast<Node*>(linitial(op->args)), ctx, column)) {
        return false;
    }
    Node* valueSide = static_cast<Node*>(lsecond(op->args));
    if (IsA(valueSide, Const)) {
        return analyseConst<Kind>(reinterpret_cast<Const*>(valueSide), out, ctx);
    }
    if (IsA(valueSide, Param)) {
        return evaluateParam<Kind>(reinterpret_cast<Param*>(valueSide), out, ctx);
    }
    return false;
}

template <typename Kind>
bool analyseBoolExpr(BoolExpr* expr, typename Kind::value_type* out, AnalyseCtx& ctx, const char* column) {
    if (expr->boolop != OR_EXPR) {
        return false;
    }
    int recognised = 0;
    int refused = 0;
    ListCell* cell = nullptr;
    foreach (cell, expr->args) {
        Node* arg = static_cast<Node*>(lfirst(cell));
        bool ok = false;
        if (IsA(arg, ScalarArrayOpExpr) || IsA(arg, OpExpr)) {
            ok = analyseExprRecurse<Kind>(reinterpret_cast<Expr*>(arg), out, ctx, column);
        } else if (IsA(arg, BoolExpr) && reinterpret_cast<BoolExpr*>(arg)->boolop == OR_EXPR) {
            ok = analyseBoolExpr<Kind>(reinterpret_cast<BoolExpr*>(arg), out, ctx, column);
        }
        ++(ok ? recognised : refused);
    }
    if (recognised > 0 && refused > 0) {
        ereport(ERROR, (errcode(ERRCODE_FDW_ERROR), errmsg("inconsistant OR clause")));
    }
    return recognised > 0;
}

template <typename Kind>
bool analyseExprRecurse(Expr* expr, typename Kind::value_type* out, AnalyseCtx& ctx, const char* column) {
    if (expr == nullptr) {
        return false;
    }
    switch (nodeTag(expr)) {
        case T_ScalarArrayOpExpr:
            return analyseScalarArrayOpExpr<Kind>(reinterpret_cast<ScalarArrayOpExpr*>(expr), out, ctx,
                                                  column);
        case T_BoolExpr:
            return analyseBoolExpr<Kind>(reinterpret_cast<BoolExpr*>(expr), out, ctx, column);
        case T_OpExpr:
            return analyzeOpExpr<Kind>(reinterpret_cast<OpExpr*>(expr), out, ctx, column);
        default:
            return false;
    }
}

void allColumns(TupleDesc tupleDesc, ColumnNameCallback cb, void* user) {
    for (int i = 0; i < tupleDesc->natts; ++i) {
        const Form_pg_attribute attribute = TupleDescAttr(tupleDesc, i);
        if (!attribute->attisdropped) {
            cb(NameStr(attribute->attname), user);
        }
    }
}

void iterateOverPlan(Oid relationId, ColumnNameCallback cb, void* user, Plan* plan, TupleDesc& tupleDesc) {
    for (; plan != nullptr; plan = plan->righttree) {
        ListCell* cell = nullptr;
        foreach (cell, plan->targetlist) {
            TargetEntry* entry = static_cast<TargetEntry*>(lfirst(cell));
            if (entry->resorigtbl != relationId) {
                continue;
            }
            // Column 0 is a whole-row reference; other numbers outside the table name no column.
            if (entry->resorigcol == 0) {
                allColumns(tupleDesc, cb, user);
            } else if (entry->resorigcol >= 1 && entry->resorigcol <= tupleDesc->natts) {
                cb(NameStr(TupleDescAttr(tupleDesc, entry->resorigcol - 1)->attname), user);
            }
        }
        if (plan->lefttree != nullptr) {
            iterateOverPlan(relationId, cb, user, plan->lefttree, tupleDesc);
        }
    }
}

}  // namespace

bool analyseExprStringArray(Expr* expr, List** values, AnalyseCtx& ctx, const char* column) {
    *values = NIL;
    return analyseExprRecurse<analyseOpExprStringArrayFunctor>(expr, values, ctx, column);
}

bool analyseExprInt(Expr* expr, int32* value, AnalyseCtx& ctx, const char* column) {
    *value = 0;
    return analyseExprRecurse<analyseOpExprIntFunctor>(expr, value, ctx, column);
}

bool analyseExprBool(Expr* expr, bool* value, AnalyseCtx& ctx, const char* column) {
    *value = false;
    return analyseExprRecurse<analyseOpExprBoolFunctor>(expr, value, ctx, column);
}

void parseVarName(Expr* expr, TupleDesc tupleDesc, ColumnNameCallback cb, void* user) {
    if (expr == nullptr) {
        return;
    }
    ListCell* cell = nullptr;
    switch (nodeTag(expr)) {
        case T_Var: {
            const Var* var = reinterpret_cast<Var*>(expr);
            if (var->varattno == 0) {
                allColumns(tupleDesc, cb, user);
                return;
            }
            if (var->varattno < 1 || var->varattno > tupleDesc->natts) {
                ereport(ERROR, (errcode(ERRCODE_FDW_ERROR), errmsg("fail to retrieve column name")));
            }
            cb(NameStr(TupleDescAttr(tupleDesc, var->varattno - 1)->attname), user);
            return;
        }
        case T_FuncExpr:
            foreach (cell, reinterpret_cast<FuncExpr*>(expr)->args) {
                parseVarName(static_cast<Expr*>(lfirst(cell)), tupleDesc, cb, user);
            }
            return;
        case T_OpExpr:
            foreach (cell, reinterpret_cast<OpExpr*>(expr)->args) {
                parseVarName(static_cast<Expr*>(lfirst(cell)), tupleDesc, cb, user);
            }
            return;
        case T_ScalarArrayOpExpr:
            foreach (cell, reinterpret_cast<ScalarArrayOpExpr*>(expr)->args) {
                parseVarName(static_cast<Expr*>(lfirst(cell)), tupleDesc, cb, user);
            }
            return;
        case T_CoerceViaIO:
            parseVarName(reinterpret_cast<CoerceViaIO*>(expr)->arg, tupleDesc, cb, user);
            return;
        case T_CaseExpr: {
            CaseExpr* caseExpr = reinterpret_cast<CaseExpr*>(expr);
            parseVarName(caseExpr->defresult, tupleDesc, cb, user);
            if (caseExpr->arg != nullptr) {
                parseVarName(caseExpr->arg, tupleDesc, cb, user);
            }
            foreach (cell, caseExpr->args) {
                parseVarName(static_cast<Expr*>(lfirst(cell)), tupleDesc, cb, user);
            }
            return;
        }
        case T_CaseWhen: {
            CaseWhen* when = reinterpret_cast<CaseWhen*>(expr);
            parseVarName(when->expr, tupleDesc, cb, user);
            parseVarName(when->result, tupleDesc, cb, user);
            return;
        }
        default:
            return;
    }
}

void iterateOverRequestedColumns(Oid relationId, ForeignScanState* node, ColumnNameCallback cb, void* user) {
    Relation relation = table_open(relationId, AccessShareLock);
    TupleDesc tupleDesc = RelationGetDescr(relation);
    PlannedStmt* statement = node->ss.ps.state->es_plannedstmt;
    if (statement != nullptr) {
        iterateOverPlan(relationId, cb, user, statement->planTree, tupleDesc);
    }
    table_close(relation, AccessShareLock);
}

bytea* allocateBytea(size_t size) {
    if (size > MaxAllocSize - VARHDRSZ) {
        ereport(ERROR, (errcode(ERRCODE_OUT_OF_MEMORY)));
    }
    bytea* value = static_cast<bytea*>(palloc(size + VARHDRSZ));
    if (value == nullptr) {
        ereport(ERROR, (errcode(ERRCODE_OUT_OF_MEMORY)));
    }
    SET_VARSIZE(value, size + VARHDRSZ);
    return value;
}

bytea* BuildDocContent(const char* data, size_t size) {
    bytea* value = allocateBytea(size);
    if (size > 0) {
        memcpy(VARDATA(value), data, size);
    }
    return value;
}

}  // namespace pgFdw
}  // namespace tq
