#pragma once

// The resource lists of the restriction groups, gathered from the compact instance tree during
// post-processing: per group the source models, geometries, materials, inner nodes and leaves
// reached only under its tag combinations; and the restriction group of every built source model.
//
// A resource key that the graph generation did not create (a geometry reached under two unrelated
// tag combinations and under no document) becomes a new group with the next id.

#include <vector>

#include "base/kxCancelInterface.h"
#include "generator/context/GenerationCache.h"
#include "generator/records/GrowableArray.h"
#include "generator/records/InstanceGraphRecords.h"
#include "generator/records/TagGroupAndRestrictionGroupCtx.h"

namespace tq::server::instancegraph {

// Fills the five resource lists of ctx's groups and the source models' restriction groups.
// sourceModelsByBuildId: slot i the record of build id i (slot 0 and unused slots null). False on
// cancellation or failure (CRITICAL line); the caller then writes none of the group tables.
bool computeRestrictionGroupTables(InstanceTreeNode& root,
                                   const std::vector<tSourceModelInfo*>& sourceModelsByBuildId,
                                   GenerationCache& cache, kx::kxCancelInterface& cancel,
                                   TagGroupAndRestrictionGroupCtx& ctx);

// Appends range (its first not below the list's last first); true when it merged into the last range.
bool appendIdRange(IdRangeArray& list, const IdRange& range, bool& stored);
// Appends the normalised run [begin, end), coalescing at the junction. False when the list could not grow.
bool appendIdRanges(IdRangeArray& list, const IdRange* begin, const IdRange* end);

}  // namespace tq::server::instancegraph
