#pragma once
// PostgreSQL server headers for the C++ extensions, with C linkage.
//
// Error unwinding: ereport(ERROR) leaves by longjmp, which skips C++ destructors. Code that holds
// C++ objects with destructors either raises nothing while they live or guards the region with
// PG_TRY/PG_FINALLY. No C++ exception may leave a function the server calls.

// Extensions are built with hidden visibility; what the server calls is marked PGDLLEXPORT, which the
// version 15 headers leave empty outside Windows.
#ifndef PGDLLEXPORT
#define PGDLLEXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// postgres.h comes before every other server header.
// clang-format off
#include "postgres.h"
// clang-format on

#include "access/htup_details.h"
#include "access/reloptions.h"
#include "access/table.h"
#include "catalog/pg_foreign_data_wrapper.h"
#include "catalog/pg_foreign_server.h"
#include "catalog/pg_foreign_table.h"
#include "catalog/pg_type.h"
#include "catalog/pg_user_mapping.h"
#include "commands/defrem.h"
#include "commands/explain.h"
#include "executor/executor.h"
#include "executor/tuptable.h"
#include "fmgr.h"
#include "foreign/fdwapi.h"
#include "foreign/foreign.h"
#include "lib/stringinfo.h"
#include "mb/pg_wchar.h"
#include "miscadmin.h"
#include "nodes/makefuncs.h"
#include "nodes/nodeFuncs.h"
#include "nodes/pg_list.h"
#include "optimizer/optimizer.h"
#include "optimizer/pathnode.h"
#include "optimizer/planmain.h"
#include "optimizer/restrictinfo.h"
#include "utils/array.h"
#include "utils/builtins.h"
#include "utils/elog.h"
#include "utils/lsyscache.h"
#include "utils/memutils.h"
#include "utils/rel.h"
}

#if PG_VERSION_NUM < 150000
#error "PostgreSQL 15 or later is required"
#endif
