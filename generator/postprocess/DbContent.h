#pragma once
// The build's database content, written by the post-process jobs 2 to 8 into the build's dump
// (files of this folder):
//   DbContentTables.cpp       writeDbContentJob: the dispatch; "Skimwave"."SourceModels",
//                             "Materials", "Geometries", "SourceModelsMaterials"
//   PartInstanceTables.cpp    "Metadata"."PartInstancesLeaves" / "PartInstancesNodes"
//   GroupTables.cpp           "Metadata"."TagGroup2RestrictionGroups", "RestrictionGroups",
//                             "TagGroups"
//   BuildPropertiesTable.cpp  "Skimwave"."BuildProperties" and the build-properties document
//
// Every table: declared, filled row by row, its statistics written, then ended. A failure or a
// cancellation ends the job with false and leaves the table it was writing open (never ended), so
// that the dump cannot be ended as complete.
//
// Threads: the jobs run at the same time on the build's pool, each on its own tables and its own
// statistics map. They only read the generation cache, except job 3, which empties its material
// list, and job 8, which completes the restriction groups' resource lists (no other job reads them).

#include <functional>
#include <vector>

#include "base/kxCancelInterface.h"
#include "generator/PostProcessMTJob.h"
#include "generator/context/GenerationCache.h"
#include "generator/context/GenerationUtils.h"
#include "generator/gendata/GenerationBlobDataProcessor.h"
#include "generator/postprocess/StaticLowDef.h"
#include "generator/records/InstanceGraphRecords.h"
#include "kxPgDatabase/kxPostgreDump.h"
#include "kxSystem/kxVariant.h"

namespace tq::server {

// What the database jobs read; built by the driver, shared by every job. Nothing owned.
struct PostProcessJobContext {
    kx::pg::kxPostgreDump* dump = nullptr;  // the build's "data.pg"
    instancegraph::GenerationCache* generationCache = nullptr;
    GenerationUtils* generationUtils = nullptr;
    GenerationBlobDataProcessor::GenerationBlobExtractedData* extractedData = nullptr;
    const PostProcessThreadResult* staticLowDefResult = nullptr;
};

// The tables of job (2 to 8). False for any other value (nothing written), when a table cannot be
// declared or ended, on a failure the job logs, or when cancelled (jobs 2 and 4 ask the build's
// progress updater, the others cancel).
bool writeDbContentJob(const PostProcessJobContext& context, PostProcessMTJob job,
                       kx::kxCancelInterface& cancel, kx::kxVariant::kxVariantMapImpl& statistics);

// "Metadata"."PartInstancesLeaves" (leaves true) or "PartInstancesNodes", children of
// "Metadata"."PartInstances", with the "product structure." and "status flags." statistics.
bool writePartInstanceTable(const PostProcessJobContext& context, bool leaves, kx::kxCancelInterface& cancel,
                            kx::kxVariant::kxVariantMapImpl& statistics);

// largest = max(largest, depth of every node under node, node counting as depth 0). False when
// cancelled (asked before each child).
bool computeInstanceTreeDepth(const instancegraph::InstanceTreeNode& node,
                              const kx::kxCancelInterfaceReadOnly& cancel, uint16_t& largest);

// Calls visitor(node, depth) in depth-first pre-order, children in stored order, depth counted from
// node. False when cancelled (asked before each child). No recursion: any depth is walked.
bool visitInstanceTree(const instancegraph::InstanceTreeNode& node,
                       const kx::kxCancelInterfaceReadOnly& cancel,
                       const std::function<void(const instancegraph::InstanceTreeNode&, uint32_t)>& visitor);

// The restriction-group and tag-group tables. sourceModelsByBuildId: slot i the record of build id i.
bool writeRestrictionAndTagGroupTables(
    const PostProcessJobContext& context,
    const std::vector<instancegraph::tSourceModelInfo*>& sourceModelsByBuildId, kx::kxCancelInterface& cancel,
    kx::kxVariant::kxVariantMapImpl& statistics);

// The build-properties row; on success the document is the build context's buildProperties and a
// copy goes to statistics under "properties".
bool writeBuildPropertiesTable(const PostProcessJobContext& context,
                               kx::kxVariant::kxVariantMapImpl& statistics);

// The build-properties document (keys ordered), as the row holds it.
kx::kxVariant::kxVariantMapImpl makeBuildProperties(const PostProcessJobContext& context);

// Declares "Metadata"."PartInstances" without rows (the parent of the part-instance tables, with
// their fourteen columns), as the generation run does before post-processing. False on failure.
bool declarePartInstancesTable(kx::pg::kxPostgreDump& dump);

}  // namespace tq::server
