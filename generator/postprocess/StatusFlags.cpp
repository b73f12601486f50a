/*
 * Sets status bits on the instance tree and reports how often they occur. One iterative
 * children-first walk serves both tree passes: propagation hands bits from a node to its parent,
 * and the low-definition pass turns two id sets into node flags. Both passes only add bits;
 * nothing here clears one. Counting and reporting work on plain bit fields apart from the tree and
 * meet in the counter map, which is keyed by the single flag.
 */
#include "generator/postprocess/StatusFlags.h"

#include <utility>

#include "kxSystem/kxStringUtils.h"

namespace tq {

namespace {

using Node = server::instancegraph::InstanceTreeNode;

struct FlagLabel {
    uint16_t flag;
    const char* label;
};
// Label lookup and counting both run over this table, so a flag missing here has an empty label
// and is never counted. The final dot of a label splits the statistics path: "Geometry missing."
// plus "leaf" puts "leaf (count)" one level below "Geometry missing".
const FlagLabel kLabels[] = {
    {PISF_ConversionGeometryMissing, "Geometry missing."},
    {PISF_ConversionGeometryPropagated, "Geometry missing (propagated)."},
    {PISF_InstanciationErrorPartMissing, "Instanciation error Part Missing."},
    {PISF_InstanciationErrorLoopDetectedOrDepthLimitReached, "Instanciation error Loop Detected."},
    {PISF_InstanciationErrorPropagated, "Instanciation error (propagated)."},
    {PISF_AccessRestricted, "Access Restricted part."},
    {PISF_ContainsAccessRestrictedSubParts, "Contains Access Restricted sub parts."},
    {PISF_MutualizedWithXFormTolerance, "Mutualized with xform tolerance."},
    {PISF_InstanciationErrorPartMalformed, "Instanciation error Part Malformed."},
    {PISF_RepresentedInStaticLD, "Represented in static LD."},
    {PISF_RepresentedInDynamicLD, "Represented in dynamic LD."},
};

// Post-order walk without recursion (trees can be deep): visit(node) once all its children were.
template <class Visit>
bool walkChildrenFirst(Node* root, const kx::kxCancelInterfaceReadOnly& cancel, Visit visit) {
    if (root == nullptr) return true;
    std::vector<std::pair<Node*, uint32_t>> stack{{root, 0}};
    while (!stack.empty()) {
        // next refers into the stack, so it is advanced before emplace_back, which may move the
        // elements and leave both names dangling; the continue then fetches the new top afresh.
        auto& [node, next] = stack.back();
        if (next < node->childCount) {
            // A cancelled walk leaves the changes made to the nodes visited so far.
            if (cancel.shouldCancel()) return false;
            Node* child = &node->children[next++];
            stack.emplace_back(child, 0);
            continue;
        }
        visit(*node);
        stack.pop_back();
    }
    return true;
}

bool isSet(const std::vector<bool>& set, uint32_t id) { return id < set.size() && set[id]; }

}  // namespace

const char* partInstanceStatusFlagLabel(uint16_t flag) {
    for (const FlagLabel& entry : kLabels) {
        // Whole values are compared, so two flags combined find no label.
        if (entry.flag == flag) return entry.label;
    }
    return "";
}

bool propagateStatusFlags(Node* node, const kx::kxCancelInterfaceReadOnly& cancel) {
    return walkChildrenFirst(node, cancel, [](Node& n) {
        // Comes before the parent test so that the root gets the bit too.
        if (n.tags != 0) n.flags |= PISF_AccessRestricted;
        if (n.parent == nullptr) return;
        // A child is finished before its parent, so a bit put on the parent here is seen when the
        // parent is visited and travels on: a leaf with 0x0002 gives its parent 0x0004, and that
        // gives the grandparent 0x0004.
        if (n.flags & (PISF_ConversionGeometryMissing | PISF_ConversionGeometryPropagated)) {
            n.parent->flags |= PISF_ConversionGeometryPropagated;
        }
        if (n.flags &
            (PISF_InstanciationErrorPartMissing | PISF_InstanciationErrorLoopDetectedOrDepthLimitReached |
             PISF_InstanciationErrorPropagated | PISF_InstanciationErrorPartMalformed)) {
            n.parent->flags |= PISF_InstanciationErrorPropagated;
        }
        if (n.flags & (PISF_AccessRestricted | PISF_ContainsAccessRestrictedSubParts)) {
            n.parent->flags |= PISF_ContainsAccessRestrictedSubParts;
        }
    });
}

bool markLowDefinitionRepresentation(Node* node, const kx::kxCancelInterfaceReadOnly& cancel,
                                     const std::vector<bool>& staticSet,
                                     const std::vector<bool>& dynamicSet) {
    return walkChildrenFirst(node, cancel, [&](Node& n) {
        // Nodes with id 0 stay unmarked even if slot 0 of a set is true.
        if (n.geometryInstanceId == 0) return;
        if (isSet(staticSet, n.geometryInstanceId)) n.flags |= PISF_RepresentedInStaticLD;
        if (isSet(dynamicSet, n.geometryInstanceId)) n.flags |= PISF_RepresentedInDynamicLD;
    });
}

void countStatusFlags(uint16_t field, StatusFlagCounters& counters) {
    for (const FlagLabel& entry : kLabels) {
        // One field can count for several flags: 0x1040 raises the counters of 0x1000 and 0x0040.
        if (field & entry.flag) ++counters[entry.flag];
    }
}

void writeStatusFlagStatistics(const StatusFlagCounters& counters, bool leaves, uint64_t rows,
                               kx::kxVariant::kxVariantMapImpl& statistics) {
    std::vector<uint16_t> reported = {PISF_AccessRestricted, PISF_ContainsAccessRestrictedSubParts,
                                      PISF_MutualizedWithXFormTolerance};
    if (leaves) {
        reported.insert(reported.end(), {PISF_ConversionGeometryMissing, PISF_RepresentedInStaticLD,
                                         PISF_RepresentedInDynamicLD});
    } else {
        reported.insert(reported.end(),
                        {PISF_ConversionGeometryPropagated, PISF_InstanciationErrorPropagated,
                         PISF_InstanciationErrorPartMissing, PISF_InstanciationErrorPartMalformed,
                         PISF_InstanciationErrorLoopDetectedOrDepthLimitReached});
    }
    const std::string kind = leaves ? "leaf" : "node";
    for (uint16_t flag : reported) {
        const auto found = counters.find(flag);
        // A flag never counted has no map entry and is reported as 0, so the keys written depend
        // on leaves alone.
        const uint64_t count = found == counters.end() ? 0 : found->second;
        const std::string base = std::string("status flags.") + partInstanceStatusFlagLabel(flag) + kind;
        statistics.editValuePath((base + " (count)").c_str(), kx::kxVariant(int64_t(count)), '.') =
            kx::kxVariant(int64_t(count));
        // A table without rows reports 0 % rather than the text of 0 / 0.
        const double ratio = rows == 0 ? 0.0 : double(count) / double(rows);
        statistics.editAsTypePath<std::string>((base + " (%)").c_str(),
                                               kx::kxStringUtils::humanizeNumberPercent(ratio, 3, 1), '.');
    }
}

}  // namespace tq
