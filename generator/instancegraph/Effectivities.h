#pragma once

// Effectivities: the attribute maps of configurations and of effectivity lists, the reading of a
// configuration document into its definition, and the selection of the build's configurations by an
// effectivity list into a pooled conf-id array (InstanceGraphRecords.h).
//
// An item of an effectivity list selects a configuration when, for every attribute both name, the
// configuration's effectivity and the item share a value, and for no attribute both name the
// configuration's exclusion and the item share one. A link is effective in the union of the
// configurations its items select. The readers keep no state.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "generator/records/InstanceGraphRecords.h"
#include "kxSystem/kxPagedMemoryPool.h"
#include "kxSystem/kxVariant.h"

namespace tq::server::instancegraph {

// Clears out, then converts every entry of in: a text gives one value, an integer or a boolean its
// text form, a list its items' texts; each list is sorted byte-wise. False at the first entry of
// another kind (real number, null, map); out then holds the entries before it.
bool readEffectivityMap(const kx::kxVariant::kxVariantMapImpl& in, EffectivityMap& out);

// True when the two ascending lists share a value; false when either is empty.
bool hasCommonValue(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Reads "name" and "description" (the configuration schema's defaults when absent), "effectivity"
// and "exclusion" (when maps) of a configuration document into conf. False when an expression is
// refused.
bool readConfDefinition(tConfDef& conf, const kx::kxVariant::kxVariantMapImpl& document);

// The ordering that numbers configurations: document ids byte-wise, a prefix first.
bool compareConfDefByDocumentId(const tConfDef& a, const tConfDef& b);

// out = the conf-id array of the configurations of confs (never the placeholder 0) that the items of
// effectivities select, from pool; null when none is selected. False with one message appended to
// errors for an empty list ("Reject linkmd doc with empty effectivity field") or an item that does
// not read ("Fail to parse child effectivity"); out stays null and nothing is allocated.
bool readEffectivityConfIds(const kx::kxVariant::kxVariantListImpl& effectivities,
                            const std::vector<tConfDef>& confs, uint32_t*& out,
                            kx::PagedMemoryPool<uint32_t>& pool, std::list<std::string>& errors);

// The path of node in the instance tree: the root part id, then per level the link id and the part
// id, joined by '/'; with link, its link id and its child part id follow. An id record without bytes
// gives an empty segment.
std::string instancePathText(const InstanceTreeNodeInternal& node, const ChildLink* link);

}  // namespace tq::server::instancegraph
