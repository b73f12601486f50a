#pragma once

// Tag groups and restriction groups of the instance tree: every node gets its tag group (of its own
// link's tags) and restriction group (of its accumulated tags), every document of the tree the
// restriction group of all the combinations under which it is reached, every used configuration
// both, and every restriction group the ids of its part, link and instance metadata documents.

#include <map>
#include <vector>

#include "base/kxCancelInterface.h"
#include "generator/records/InstanceGraphRecords.h"
#include "generator/records/TagGroupAndRestrictionGroupCtx.h"

namespace kx {
class ConcurrentPool;
}  // namespace kx

namespace tq::server::instancegraph {

using RestrictionGroupKey = TagGroupAndRestrictionGroupCtx::RestrictionGroupKey;
using RestrictionGroupSimplification = std::map<RestrictionGroupKey, RestrictionGroupKey>;

// Minimises every key of keys (a map from restriction-group key to anything): a combination that
// contains another of its key goes. For each key that changes, simplified[old key] = minimised key.
// False (after the CRITICAL "Some restricted resources depends on too many disting tag groups") when
// a minimised key holds more than 64 combinations.
template <class Map>
bool simplifyRestrictionGroupTagCombinations(const Map& keys, RestrictionGroupSimplification& simplified);
bool SimplifyRestrictionGroupKey(const RestrictionGroupKey& key, RestrictionGroupKey& minimised);

// Fills ctx from the numbered tree; confs are the configuration definitions. False on cancellation or
// on a limit (more than 2048 tag groups, more than 32767 restriction groups), with its CRITICAL line.
// The walks run per piece of the tree on pool when it has several threads.
bool ComputeTagAndRestrictionGroups(InstanceTreeNodeInternal& root, std::vector<tConfDef>& confs,
                                    kx::kxCancelInterface& cancel, TagGroupAndRestrictionGroupCtx& ctx,
                                    kx::ConcurrentPool* pool = nullptr);

template <class Map>
bool simplifyRestrictionGroupTagCombinations(const Map& keys, RestrictionGroupSimplification& simplified) {
    for (const auto& entry : keys) {
        if (entry.first.empty()) continue;
        RestrictionGroupKey minimised;
        if (!SimplifyRestrictionGroupKey(entry.first, minimised)) return false;
        if (minimised.size() < entry.first.size()) simplified[entry.first] = std::move(minimised);
    }
    return true;
}

}  // namespace tq::server::instancegraph
