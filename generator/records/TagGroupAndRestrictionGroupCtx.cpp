/*
 * Hands out tag group ids from 1 in the order in which combinations are first asked for, with tag
 * group 1 and restriction group 1 seeded at construction.
 */
#include "generator/records/TagGroupAndRestrictionGroupCtx.h"

namespace tq::server::instancegraph {

TagGroupAndRestrictionGroupCtx::TagGroupAndRestrictionGroupCtx() {
    mTagGroups.emplace(0u, uint16_t(1));
    RestrictionGroupInfo first;
    first.id = 1;
    pRestrictionGroupInfoMap.emplace(RestrictionGroupKey{0u}, first);
}

uint16_t TagGroupAndRestrictionGroupCtx::getTagGroupId(uint32_t combination) {
    const auto found = mTagGroups.find(combination);
    if (found != mTagGroups.end()) {
        return found->second;
    }
    // No entry is ever erased, so the size follows the last id.
    const auto id = static_cast<uint16_t>(mTagGroups.size() + 1);
    mTagGroups.emplace(combination, id);
    return id;
}

}  // namespace tq::server::instancegraph
