#pragma once
// PostgreSQL server headers for the C++ extensions, with C linkage, and the small helpers every
// extension source shares.
//
// Error unwinding: ereport(ERROR) leaves by longjmp, which skips C++ destructors. Code that holds
// C++ objects with destructors either raises nothing while they live or guards the region with
// PG_TRY/PG_FINALLY (see kxPgGuard below). No C++ exception may leave a function the server calls.

#include <exception>
#include <new>

extern "C" {
#include "postgres.h"

#include "fmgr.h"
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

namespace kx {
namespace pg {

// Switches the current memory context for the scope and restores the previous one on normal exit.
// On an ERROR the server resets the current context itself, so no restore is needed there.
class MemoryContextSwitch {
public:
    explicit MemoryContextSwitch(MemoryContext target) : mPrevious(MemoryContextSwitchTo(target)) {}
    ~MemoryContextSwitch() { MemoryContextSwitchTo(mPrevious); }
    MemoryContextSwitch(const MemoryContextSwitch&) = delete;
    MemoryContextSwitch& operator=(const MemoryContextSwitch&) = delete;

private:
    MemoryContext mPrevious;  // context current before the switch
};

// Runs f, turning a C++ exception into a PostgreSQL ERROR raised after the exception object is gone.
// f itself may raise PostgreSQL errors as long as it holds no C++ object with a destructor then.
template <typename F>
void callGuarded(const char* what, F&& f) {
    bool failed = false;
    bool outOfMemory = false;
    try {
        f();
    } catch (const std::bad_alloc&) {
        failed = true;
        outOfMemory = true;
    } catch (...) {
        failed = true;
    }
    if (outOfMemory) {
        ereport(ERROR, (errcode(ERRCODE_OUT_OF_MEMORY), errmsg("Fail to allocate memory in %s", what)));
    }
    if (failed) {
        ereport(ERROR, (errcode(ERRCODE_INTERNAL_ERROR), errmsg("Unexpected failure in %s", what)));
    }
}

}  // namespace pg
}  // namespace kx
