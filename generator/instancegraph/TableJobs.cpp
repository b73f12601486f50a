/*
 * Runs one table job chosen by its enum value and computes the instance statistics itself; the
 * other job bodies are reached through the context or through functions declared in the header.
 * RunTableJobs hands RunTableJob to the concurrent frame, which calls it on pool threads. A body
 * returns a bool and writes statistics straight into its job's own result; RunTableJob then adds
 * the duration or, on false, cancels the run for the other jobs as well.
 */
#include "generator/instancegraph/TableJobs.h"

#include <vector>

#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxNumericStatistics.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq::server::instancegraph {

namespace {

// Moves the caller's result out, so the caller must return at once and not read it again.
// Statistics gathered before the failure travel along; the frame drops them because the run is
// cancelled.
TableJobResult failJob(kx::kxCancelInterface& cancel, TableJobResult& result) {
    KX_LOG_CRITICAL(nullptr) << "Cancel generation due to error";
    cancel.cancel();
    result.first = 0;
    return std::move(result);
}

}  // namespace

TableJobResult RunTableJob(const TableJobContext& context, PgTableBuilderJob job,
                           kx::kxCancelInterface& cancel) {
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    TableJobResult result{0, kx::kxVariant::kxVariantMapImpl()};
    if (cancel.shouldCancel()) {
        return result;
    }
    bool done = false;
    switch (job) {
        case JsonPartMdDocAnchors:
        case JsonLinkMdDocAnchors:
        case JsonInstanceMdDocAnchors:
        case JsonAttachedDocAnchors:
            done = WriteAnchorTables(context, job, cancel, result.second);
            break;
        case JsonMetadataDocuments:
        case JsonAttachedDocuments:
            done = WriteJsonDocumentTable(context, job, cancel, result.second);
            break;
        case Annotation:
            // An empty function counts as success, so a build without annotations does not fail
            // the run.
            done = !context.annotations || context.annotations(context, cancel, result.second);
            break;
        case ConfsGroup:
            done = WriteConfigurationTables(context, cancel, result.second);
            break;
        case PartsAndClassIdStats:
            done = ComputeInstanceStatistics(context, cancel, result.second);
            break;
        // done stays false here, so a value without a case fails the run instead of passing
        // unnoticed.
        default:
            break;
    }
    if (!done) {
        return failJob(cancel, result);
    }
    result.first = kx::kxSystemUtils::GetTimeBaseMs() - start;
    return result;
}

bool RunTableJobs(const TableJobContext& context, kx::ConcurrentPool* pool,
                  const kx::kxCancelInterfaceReadOnly* parent, kx::AsciiTableBuilder& timing,
                  kx::kxVariant::kxVariantMapImpl& statistics) {
    return RunConcurrentTableJobs(pool, parent, timing, statistics,
                                  [&context](PgTableBuilderJob job, kx::kxCancelInterface& cancel) {
                                      return RunTableJob(context, job, cancel);
                                  });
}

bool ComputeInstanceStatistics(const TableJobContext& context, kx::kxCancelInterface& cancel,
                               kx::kxVariant::kxVariantMapImpl& statistics) {
    const GenerationCacheCounters& ids = *context.counters;
    // Both ends of the range count: ids 5 to 7 give 3 slots, and id 6 lands in slot 1. The walk
    // indexes without a check, so the ids in the tree must lie within the counters' ranges.
    std::vector<int32_t> perClass(ids.lastInstanceClassId - ids.firstInstanceClassId + 1, 0);
    std::vector<int32_t> perPart(ids.lastPartId - ids.firstPartId + 1, 0);
    const bool walked = WalkTableTree(*context.root, cancel, [&](const TableNode& node) {
        ++perClass[node.partClassId - ids.firstInstanceClassId];
        ++perPart[NodePartId(node) - ids.firstPartId];
        return true;
    });
    if (!walked) {
        return false;
    }
    kx::NumericStatistics<int64_t> classes;
    // Classes without an instance take part as zeros and so pull the average down; the same holds
    // for parts below.
    for (const int32_t count : perClass) classes.add(count);
    classes.toVariant(TableStatisticMap(statistics, "product structure.instance / instance class"), 10);
    // This is the width of the id range, not the number of classes met in the walk.
    SetTableStatistic(statistics, "product structure.instance class", static_cast<int64_t>(perClass.size()));

    kx::NumericStatistics<int64_t> parts(1);
    parts.reserve(perPart.size());
    for (const int32_t count : perPart) parts.add(count);
    parts.toVariant(TableStatisticMap(statistics, "product structure.instance / part"), 10);
    SetTableStatistic(statistics, "product structure.part", static_cast<int64_t>(perPart.size()));
    return true;
}

}  // namespace tq::server::instancegraph
