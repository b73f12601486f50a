// Job 7: the configurations the structure uses, and the configuration groups: the leaf instances
// partitioned by the set of configurations in which they exist.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "generator/instancegraph/TableJobs.h"
#include "kxSystem/kxHashHelper.h"
#include "kxSystem/kxLogObject.h"

namespace tq::server::instancegraph {

namespace {

using kx::pg::pgStreamTupleBegin;
using kx::pg::pgStreamTupleEnd;

// Fills the "Metadata"."Configurations" and "Metadata"."ConfGroups" tables through the dump's copy
// writers and records row and leaf counts as statistics. WriteConfigurationTables writes the
// definitions first, then walks the table tree with a stack of effective configuration sets, one
// entry per ancestor with an effectivity. A leaf adds its instance id to the range array chosen by
// the top of that stack. The groups are written only after the walk, since later leaves can still
// join an earlier group. The intersections and the run encoding need conf ids in ascending order.
constexpr size_t kMaxConfigurationGroups = 1000000;

// Hashes the raw bytes of the ids in their stored order, so a set must have one spelling: {2, 5}
// and {5, 2} would be two different keys.
struct ConfSetHasher {
    size_t operator()(const std::vector<int32_t>& set) const {
        return kx::HashHelper::Hash32(set.data(), set.size() * sizeof(int32_t));
    }
};

using GroupMap = std::unordered_map<std::vector<int32_t>, IdRangeArray, ConfSetHasher>;

// One ancestor with an effectivity: its effective set and the group of that set, once a leaf
// below needed it.
struct PathEntry {
    std::vector<int32_t> set;
    // Null until a leaf asks, then spares the other leaves under this entry the hashing and lookup
    // of the set. It may point into the group map because an unordered_map keeps its elements in
    // place when it rehashes.
    IdRangeArray* group = nullptr;
};

struct ConfigurationGroups {
    IdRangeArray unconfigured;    // leaves without effectivity on their path
    IdRangeArray overconfigured;  // leaves whose effectivities exclude each other
    GroupMap groups;              // non-empty effective set -> its leaves
};

// A list that is present but holds no ids still counts as an effectivity: it gives an empty set,
// which makes the leaves below overconfigured.
bool hasEffectivity(const TableNode& node) { return node.effectivityConfIds != nullptr; }

// Assigns every leaf of the tree to its configuration group.
bool walkConfigurationGroups(const TableNode& root, kx::kxCancelInterface& cancel, ConfigurationGroups& out) {
    std::vector<PathEntry> path;
    path.reserve(101);
    std::vector<int32_t> work;
    bool tooMany = false;
    const auto enter = [&](const TableNode& node) {
        if (hasEffectivity(node)) {
            const uint32_t count = ConfIdCount(node.effectivityConfIds);
            const uint16_t* ids = ConfIdValues(node.effectivityConfIds);
            work.assign(ids, ids + count);
            // A nested effectivity can only narrow the outer one. With {1, 2, 5} outside and {2,
            // 5, 7} on the node, the entry pushed is {2, 5}; a further {7} below gives the empty
            // set, and everything under it stays empty. set_intersection needs both inputs sorted
            // and returns a sorted result, so the stack keeps that order as long as the node lists
            // have it.
            if (!path.empty()) {
                const std::vector<int32_t>& outer = path.back().set;
                std::vector<int32_t> both;
                std::set_intersection(work.begin(), work.end(), outer.begin(), outer.end(),
                                      std::back_inserter(both));
                work.swap(both);
            }
            // Pushed for leaves too, so that a leaf's own effectivity takes part in choosing its
            // group.
            path.push_back({work, nullptr});
        }
        if (NodeChildCount(node) > 0) return true;
        IdRangeArray* group = nullptr;
        // An empty stack and an empty set on top are different cases: the first means no
        // constraint at all, the second means no configuration satisfies the path.
        if (path.empty()) {
            group = &out.unconfigured;
        } else if (path.back().set.empty()) {
            group = &out.overconfigured;
        } else if (path.back().group != nullptr) {
            group = path.back().group;
        } else {
            // Creates the group on first use. Two entries in different branches with equal sets
            // reach the same group here, each caching its own pointer.
            group = &out.groups[path.back().set];
            // Tested after the insertion, so exactly kMaxConfigurationGroups groups are accepted
            // and the next new set cancels the generation.
            if (out.groups.size() > kMaxConfigurationGroups) {
                KX_LOG_CRITICAL(nullptr) << "Too many configuration groups";
                KX_LOG_CRITICAL(nullptr)
                    << "Cancel generation : got an error in pre func during instance tree traversal";
                cancel.cancel();
                tooMany = true;
                return false;
            }
            path.back().group = group;
        }
        return addIdRange(*group, static_cast<int32_t>(node.instanceId),
                          static_cast<int32_t>(node.instanceId));
    };
    // Must pop under the same condition under which enter pushed; otherwise siblings would inherit
    // the set of a branch already left.
    const auto leave = [&](const TableNode& node) {
        if (hasEffectivity(node)) path.pop_back();
    };
    return WalkTableTree(root, cancel, enter, leave) && !tooMany;
}

// Both ends of a range are included, so {3..5, 9..9} counts 3 + 1 = 4. The cast comes before the
// subtraction to keep the arithmetic in 64 bits.
int64_t idCount(const IdRangeArray& ranges) {
    int64_t total = 0;
    for (const IdRange& range : ranges) total += static_cast<int64_t>(range.last) - range.first + 1;
    return total;
}

// Conf ids as runs of consecutive ids, flattened to first, last, first, last...
std::vector<int32_t> confRuns(const std::vector<int32_t>& ids) {
    std::vector<int32_t> runs;
    for (const int32_t id : ids) {
        // Extends the open run when the id follows its last one, otherwise opens a run whose first
        // and last are the same id. {1, 2, 3, 7} grows as 1,1 then 1,2 then 1,3 then 1,3,7,7. An
        // unsorted input would split runs.
        if (!runs.empty() && runs.back() + 1 == id) {
            runs.back() = id;
        } else {
            runs.push_back(id);
            runs.push_back(id);
        }
    }
    return runs;
}

bool writeConfigurations(const TableJobContext& context, kx::kxVariant::kxVariantMapImpl& statistics) {
    kx::pg::kxPostgreDump& dump = *context.dump;
    kx::pg::kxPostgreCopyStreamWriter* writer =
        dump.dumpFromMemoryTableBegin("Metadata", "Configurations",
                                      {{"confid", kx::pg::PgInt32},
                                       {"docname", kx::pg::PgText},
                                       {"name", kx::pg::PgText},
                                       {"description", kx::pg::PgText},
                                       {"effectivityandexclusion", kx::pg::PgJson},
                                       {"taggroupid", kx::pg::PgInt16},
                                       {"restrictiongroupid", kx::pg::PgInt16}},
                                      "", "");
    if (writer == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "Fail to declare conf table";
        return false;
    }
    int64_t rows = 0;
    std::string unreferenced;
    int16_t position = 0;
    for (const tConfDef& definition : *context.configurations) {
        if (definition.used != 0) {
            // A used definition must sit at the index equal to its conf id. Position advances for
            // unused definitions as well, so skipping their rows does not shift the check for
            // later ones.
            if (definition.confId != position) {
                KX_LOG_CRITICAL(nullptr) << "Bad internal conf id";
                return false;
            }
            *writer << pgStreamTupleBegin << static_cast<int32_t>(definition.confId) << definition.documentId
                    << definition.name << definition.description << definition.definitionText
                    << definition.tagGroup << static_cast<int16_t>(definition.restrictionGroup)
                    << pgStreamTupleEnd;
            // Counts written rows only, so the statistic leaves out unreferenced definitions.
            ++rows;
        } else if (definition.confId != 0) {
            if (!unreferenced.empty()) unreferenced += " ,";
            unreferenced += "'" + definition.documentId + "'";
        }
        ++position;
    }
    if (!dump.dumpFromMemoryTableEnd(writer)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to finalize conf declaration";
        return false;
    }
    if (!unreferenced.empty()) {
        KX_LOG_INFO(nullptr)
            << "Following configurations were not bundled as they were not referenced by structure documents "
            << unreferenced;
    }
    SetTableStatistic(statistics, "product structure.configurations", rows);
    return true;
}

}  // namespace

bool WriteConfigurationTables(const TableJobContext& context, kx::kxCancelInterface& cancel,
                              kx::kxVariant::kxVariantMapImpl& statistics) {
    if (!writeConfigurations(context, statistics)) {
        return false;
    }
    ConfigurationGroups groups;
    // Runs before ConfGroups is declared, so a cancelled or failed walk does not open that table.
    if (!walkConfigurationGroups(*context.root, cancel, groups)) {
        return false;
    }
    kx::pg::kxPostgreDump& dump = *context.dump;
    kx::pg::kxPostgreCopyStreamWriter* writer = dump.dumpFromMemoryTableBegin(
        "Metadata", "ConfGroups",
        {{"confidrangearray", kx::pg::PgInt32Array}, {"instanceleafmixarray", kx::pg::PgInt32Array}}, "", "");
    if (writer == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "Fail to declare ConfGroups table";
        return false;
    }
    IdMixArray mix(1);
    if (mix.failed()) {
        return false;
    }
    // Completes a row whose start and first column the caller has already streamed: it adds the
    // leaf array and ends the tuple. The one mix buffer serves every row in turn.
    const auto writeLeaves = [&](const IdRangeArray& leaves) {
        if (!IdMixArray::encodeRanges(leaves.begin(), leaves.end(), mix)) return false;
        writer->writeArrayValue<uint32_t, kx::pg::PgInt32>(mix.data(), static_cast<uint32_t>(mix.size()));
        *writer << pgStreamTupleEnd;
        return true;
    };
    // The first column tells the special rows apart: an empty array for unconfigured leaves, null
    // for overconfigured ones. Neither row is written when it would have no leaves.
    if (groups.unconfigured.size() > 0) {
        *writer << pgStreamTupleBegin << std::vector<int32_t>{};
        if (!writeLeaves(groups.unconfigured)) return false;
    }
    if (groups.overconfigured.size() > 0) {
        *writer << pgStreamTupleBegin << kx::pg::pgStreamNull;
        if (!writeLeaves(groups.overconfigured)) return false;
    }
    int64_t configured = 0;
    // Rows come in the map's iteration order, which is unspecified. The sets are never empty here,
    // so no row can be taken for the unconfigured one.
    for (const auto& [set, leaves] : groups.groups) {
        *writer << pgStreamTupleBegin << confRuns(set);
        if (!writeLeaves(leaves)) return false;
        configured += idCount(leaves);
    }
    SetTableStatistic(statistics, "product structure.unconfigured instance leaves",
                      idCount(groups.unconfigured));
    SetTableStatistic(statistics, "product structure.overconfigured instance leaves",
                      idCount(groups.overconfigured));
    SetTableStatistic(statistics, "product structure.configured instance leaves", configured);
    if (!dump.dumpFromMemoryTableEnd(writer)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to finalize ConfGroups table";
        return false;
    }
    return true;
}

}  // namespace tq::server::instancegraph
