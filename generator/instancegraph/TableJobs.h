#pragma once

// The body of the nine table jobs (tq::PgTableBuilderJob) and what they read: the root of the
// working instance tree, the id ranges, the build's dump, the tag and restriction groups and the
// configuration definitions. Everything is read only while the jobs run (the annotation job, which
// empties the annotation documents' group lists, excepted).
//
// Owners of the job code: TableJobs.cpp (body, instance statistics), DocumentAnchors.cpp (jobs 0 to
// 3), DocumentTables.cpp (jobs 4 and 5), AnnotationTables.cpp (job 6, handed over as
// TableJobContext::annotations), ConfigurationTables.cpp (job 7). Every job that fails logs
// "Cancel generation due to error" and cancels the run; the tables it began stay unended.

#include <functional>
#include <vector>

#include "base/kxCancelInterface.h"
#include "generator/instancegraph/TableJobFrame.h"
#include "generator/instancegraph/TableNodeAccess.h"
#include "generator/records/InstanceGraphRecords.h"
#include "generator/records/TagGroupAndRestrictionGroupCtx.h"
#include "kxPgDatabase/kxPostgreDump.h"
#include "kxSystem/kxAsciiTableBuilder.h"
#include "kxSystem/kxVariant.h"

namespace tq::server::instancegraph {

struct TableJobContext;

// Writes the annotation tables (job 6); false fails the job.
using AnnotationTableJob =
    std::function<bool(const TableJobContext&, kx::kxCancelInterface&, kx::kxVariant::kxVariantMapImpl&)>;

struct TableJobContext {
    const TableNode* root = nullptr;                         // the instance tree, numbered
    const GenerationCacheCounters* counters = nullptr;       // the id ranges
    kx::pg::kxPostgreDump* dump = nullptr;                   // where the tables go
    const TagGroupAndRestrictionGroupCtx* groups = nullptr;  // tag groups of the documents
    const std::vector<tConfDef>* configurations = nullptr;   // by internal configuration id
    AnnotationTableJob annotations;                          // job 6; empty: no annotation table
};

// One job: (duration in ms, statistics). Returns (0, empty) at once when cancel already says so.
TableJobResult RunTableJob(const TableJobContext& context, PgTableBuilderJob job,
                           kx::kxCancelInterface& cancel);

// The nine jobs on pool (null: the process-wide pool) under the cancellation of parent (may be null);
// see RunConcurrentTableJobs.
bool RunTableJobs(const TableJobContext& context, kx::ConcurrentPool* pool,
                  const kx::kxCancelInterfaceReadOnly* parent, kx::AsciiTableBuilder& timing,
                  kx::kxVariant::kxVariantMapImpl& statistics);

// Job code, each false on failure (after its own message, if any).
bool WriteAnchorTables(const TableJobContext& context, PgTableBuilderJob job, kx::kxCancelInterface& cancel,
                       kx::kxVariant::kxVariantMapImpl& statistics);
bool WriteJsonDocumentTable(const TableJobContext& context, PgTableBuilderJob job,
                            kx::kxCancelInterface& cancel, kx::kxVariant::kxVariantMapImpl& statistics);
bool WriteConfigurationTables(const TableJobContext& context, kx::kxCancelInterface& cancel,
                              kx::kxVariant::kxVariantMapImpl& statistics);
bool ComputeInstanceStatistics(const TableJobContext& context, kx::kxCancelInterface& cancel,
                               kx::kxVariant::kxVariantMapImpl& statistics);

// Begins and ends "Metadata"."JsonDocuments" without rows: the parent of the document tables, which
// the build run declares before the retrieval. False (after CRITICAL "Fail to declare table
// Metadata.JsonDocuments: <dump error>") on failure.
bool DeclareJsonDocumentsParent(kx::pg::kxPostgreDump& dump);

// Sets the integer at a '.'-separated path, replacing what was there.
inline void SetTableStatistic(kx::kxVariant::kxVariantMapImpl& statistics, const std::string& path,
                              int64_t value) {
    statistics.editValuePath(path.c_str(), kx::kxVariant(), '.') = kx::kxVariant(value);
}

// The sub-map at a '.'-separated path, created when missing.
inline kx::kxVariant::kxVariantMapImpl& TableStatisticMap(kx::kxVariant::kxVariantMapImpl& statistics,
                                                          const std::string& path) {
    return statistics.editAsTypePath(path.c_str(), kx::kxVariant::kxVariantMapImpl(), '.');
}

}  // namespace tq::server::instancegraph
