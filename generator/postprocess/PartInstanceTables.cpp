// The part-instance tables: one row per leaf ("Metadata"."PartInstancesLeaves") or per instance with
// children ("Metadata"."PartInstancesNodes"), both children of "Metadata"."PartInstances".

#include <algorithm>
#include <array>
#include <limits>

#include "generator/postprocess/DbContent.h"
#include "generator/postprocess/StatusFlags.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxNumericStatistics.h"

namespace tq::server {

namespace {

using instancegraph::InstanceTreeNode;

// Follows the first child at each level, so a node without children returns itself. It reads
// children[0] only where childCount is not zero.
const InstanceTreeNode& firstLeaf(const InstanceTreeNode& node) {
    const InstanceTreeNode* n = &node;
    while (n->childCount != 0) n = &n->children[0];
    return *n;
}

// The mirror of firstLeaf: takes the last child at each level. With firstLeaf it gives the two
// ends of the run of leaves below a node, and for a leaf both ends are the leaf itself.
const InstanceTreeNode& lastLeaf(const InstanceTreeNode& node) {
    const InstanceTreeNode* n = &node;
    while (n->childCount != 0) n = &n->children[n->childCount - 1];
    return *n;
}

void setInteger(kx::kxVariant::kxVariantMapImpl& statistics, const char* path, int64_t value) {
    statistics.editValuePath(path, kx::kxVariant(), '.') = kx::kxVariant(value);
}

}  // namespace

// Visits node and everything below it, parents before children and children in order, with an
// explicit stack so that a deep tree cannot exhaust the call stack. A root with children A and B,
// where A has one child A1, gives root 0, A 1, A1 2, B 1. Returns false on cancellation, when the
// visitor has already seen part of the tree.
bool visitInstanceTree(const InstanceTreeNode& node, const kx::kxCancelInterfaceReadOnly& cancel,
                       const std::function<void(const InstanceTreeNode&, uint32_t)>& visitor) {
    // Per open node: the node and the index of its next child.
    std::vector<std::pair<const InstanceTreeNode*, uint32_t>> stack;
    visitor(node, 0);
    stack.emplace_back(&node, 0);
    while (!stack.empty()) {
        // Both names are references into the vector: the emplace_back below may move its storage,
        // so next is advanced before it and neither name is used after it.
        auto& [current, next] = stack.back();
        if (next >= current->childCount) {
            stack.pop_back();
            continue;
        }
        if (cancel.shouldCancel()) return false;
        const InstanceTreeNode& child = current->children[next++];
        // The child is not on the stack yet, so the stack holds exactly its open ancestors and its
        // size is the child's depth.
        visitor(child, uint32_t(stack.size()));
        stack.emplace_back(&child, 0);
    }
    return true;
}

// Raises largest to the greatest depth found and never lowers it: the value passed in is the
// starting point, so the caller sets it first. After a cancellation it covers only the nodes
// visited so far.
bool computeInstanceTreeDepth(const InstanceTreeNode& node, const kx::kxCancelInterfaceReadOnly& cancel,
                              uint16_t& largest) {
    uint32_t deepest = largest;
    const bool complete = visitInstanceTree(
        node, cancel,
        [&deepest](const InstanceTreeNode&, uint32_t depth) { deepest = std::max(deepest, depth); });
    // Clamped rather than cast: a depth of 70000 becomes 65535, where a plain cast would wrap to
    // 4464.
    largest = uint16_t(std::min<uint32_t>(deepest, std::numeric_limits<uint16_t>::max()));
    return complete;
}

// Fills one of the two tables: both runs walk the whole tree and row() drops the nodes of the
// other kind. A cancellation returns false without a log, the other failures log first.
bool writePartInstanceTable(const PostProcessJobContext& context, bool leaves, kx::kxCancelInterface& cancel,
                            kx::kxVariant::kxVariantMapImpl& statistics) {
    const char* table = leaves ? "PartInstancesLeaves" : "PartInstancesNodes";
    // The empty column list leaves the columns to the parent table, so declarePartInstancesTable
    // has to put that one into the dump first.
    kx::pg::kxPostgreCopyStreamWriter* writer =
        context.dump->dumpFromMemoryTableBegin("Metadata", table, {}, "Metadata", "PartInstances");
    if (writer == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "Fail to declare table Metadata." << table << ": "
                                 << context.dump->getErrorText();
        return false;
    }
    const InstanceTreeNode* root = context.generationCache->instanceTreeRoot;
    if (root == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "Fail to write Metadata." << table << ": the build has no instance tree";
        return false;
    }
    kx::NumericStatistics<int64_t> depths, children;
    StatusFlagCounters flags;
    uint64_t withoutGeometry = 0;
    // Per depth: instances with children, leaves with geometry, leaves without geometry.
    std::vector<std::array<uint32_t, 3>> levels;
    if (leaves) {
        uint16_t largest = 0;
        // A walk of its own before the rows: levels needs its size before row() can index it.
        // Depth 0 counts too, so a greatest depth of 3 makes 4 levels.
        if (!computeInstanceTreeDepth(*root, cancel, largest)) return false;
        levels.assign(size_t(largest) + 1, {0, 0, 0});
    }
    // Called for each node of the tree. The values streamed below must keep the order and the
    // widths of the 14 columns in declarePartInstancesTable, hence the cast of depth to 16 bits.
    const auto row = [&](const InstanceTreeNode& n, uint32_t depth) {
        const bool isLeaf = n.childCount == 0;
        if (leaves) {
            // The greatest depth is capped at 65535, so anything deeper is counted in the last
            // level instead of past the end.
            std::array<uint32_t, 3>& level = levels[std::min<size_t>(depth, levels.size() - 1)];
            ++level[!isLeaf ? 0 : n.geometryInstanceId != 0 ? 1 : 2];
        }
        // Comes after the level counts on purpose: the leaf run also counts the instances with
        // children, for which it writes no row.
        if (isLeaf != leaves) return;
        countStatusFlags(n.flags, flags);
        depths.add(depth);
        children.add(n.childCount);
        if (n.geometryInstanceId == 0) ++withoutGeometry;
        // The root has no parent and gets 0 in both parent columns.
        const InstanceTreeNode* parent = n.parent;
        *writer << kx::pg::pgStreamTupleBegin << n.instanceId << n.partId
                << (parent != nullptr ? parent->instanceId : 0u) << (parent != nullptr ? parent->partId : 0u)
                << n.linkId << n.linkTransformationId << firstLeaf(n).instanceId << lastLeaf(n).instanceId
                << uint16_t(depth) << n.flags << n.tagGroup << n.restrictionGroup << n.partClassId
                << n.geometryInstanceId << kx::pg::pgStreamTupleEnd;
    };
    if (!visitInstanceTree(*root, cancel, row)) return false;

    // row() adds one depth per row written, so the count of depths is the number of rows.
    const uint64_t rows = depths.getCount();
    writeStatusFlagStatistics(flags, leaves, rows, statistics);
    if (leaves) {
        kx::kxVariant::kxVariantListImpl levelInfo;
        // The list index is the depth: entry 0 describes the root's level.
        for (const std::array<uint32_t, 3>& level : levels) {
            kx::kxVariant::kxVariantMapImpl entry;
            entry["instance node"] = kx::kxVariant(int64_t(level[0]));
            entry["instance leaf"] = kx::kxVariant(int64_t(level[1]));
            entry["instance leaf without geometry"] = kx::kxVariant(int64_t(level[2]));
            levelInfo.push_back(kx::kxVariant(entry));
        }
        statistics.editValuePath("product structure.level info", kx::kxVariant(), '.') =
            kx::kxVariant(levelInfo);
        depths.toVariant(
            statistics.editAsTypePath("product structure.tree depth", kx::kxVariant::kxVariantMapImpl(), '.'),
            10);
        setInteger(statistics, "product structure.instance leaf without geometry", int64_t(withoutGeometry));
        setInteger(statistics, "product structure.instance leaf", int64_t(rows));
    } else {
        children.toVariant(statistics.editAsTypePath("product structure.children / node",
                                                     kx::kxVariant::kxVariantMapImpl(), '.'),
                           10);
        setInteger(statistics, "product structure.instance node", int64_t(rows));
    }
    // The statistics are already filled at this point, so a false from here does not mean that
    // they are untouched.
    if (!context.dump->dumpFromMemoryTableEnd(writer)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to end table: " << context.dump->getErrorText();
        return false;
    }
    return true;
}

// Declares the parent table with its columns and ends it at once, without a row of its own: the
// rows go to the two child tables. A column added or moved here needs the same change in the tuple
// of writePartInstanceTable.
bool declarePartInstancesTable(kx::pg::kxPostgreDump& dump) {
    using kx::pg::PgInt16;
    using kx::pg::PgInt32;
    kx::pg::kxPostgreCopyStreamWriter* writer =
        dump.dumpFromMemoryTableBegin("Metadata", "PartInstances",
                                      {{"instanceid", PgInt32},
                                       {"partid", PgInt32},
                                       {"parentinstanceid", PgInt32},
                                       {"parentpartid", PgInt32},
                                       {"linkid", PgInt32},
                                       {"xformid", PgInt32},
                                       {"subleafmin", PgInt32},
                                       {"subleafmax", PgInt32},
                                       {"depth", PgInt16},
                                       {"statusbitfield", PgInt16},
                                       {"taggroupid", PgInt16},
                                       {"restrictiongroupid", PgInt16},
                                       {"instanceclassid", PgInt32},
                                       {"geometryinstanceid", PgInt32}},
                                      "", "");
    // The order of the test matters: the table is ended only when there is a writer to end.
    if (writer == nullptr || !dump.dumpFromMemoryTableEnd(writer)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to declare table Metadata.PartInstances: " << dump.getErrorText();
        return false;
    }
    return true;
}

}  // namespace tq::server
