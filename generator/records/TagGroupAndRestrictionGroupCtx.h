#pragma once

// Numbering of the build's tag combinations (tag groups) and of the sets of alternative tag
// combinations under which resources are reached (restriction groups).
//
// Tag group 1 is the combination 0; restriction group 1 is the key {0}. The graph generation creates
// the context and hands it to the generation cache, which owns it until the end of the build.
// TagAndRestrictionGroups.h fills it from the instance tree (ids and metadata-document lists);
// RestrictionGroupTables.h adds the resource lists during post-processing.

#include <cstdint>
#include <map>
#include <set>

#include "generator/records/GrowableArray.h"

namespace tq::server::instancegraph {

// The content of one restriction group. Every list starts with room for one entry; copies are deep.
struct RestrictionGroupInfo {
    IdRangeArray sourceModelBuildIds;  // resource lists, normalised id ranges
    IdRangeArray geometryBuildIds;
    IdRangeArray materialBuildIds;
    IdRangeArray partInstanceNodeIds;  // instance-tree nodes with children
    IdRangeArray partInstanceLeafIds;  // instance-tree nodes without children
    IdMixArray partMdDocIds;           // metadata-document ids, mix-array encoded
    IdMixArray linkMdDocIds;
    IdMixArray instanceMdDocIds;
    int16_t id = 0;  // restriction-group id, 0 while none is assigned
};

class TagGroupAndRestrictionGroupCtx {
public:
    using RestrictionGroupKey = std::set<uint32_t>;  // ascending tag combinations
    using RestrictionGroupInfoMap = std::map<RestrictionGroupKey, RestrictionGroupInfo>;

    TagGroupAndRestrictionGroupCtx();

    // The combination's tag group id; a new combination gets the map's size after its insertion.
    uint16_t getTagGroupId(uint32_t combination);
    const std::map<uint32_t, uint16_t>& getTagGroups() const { return mTagGroups; }

    RestrictionGroupInfoMap pRestrictionGroupInfoMap;  // restriction groups by key

private:
    std::map<uint32_t, uint16_t> mTagGroups;  // tag combination -> tag group id
};

}  // namespace tq::server::instancegraph
