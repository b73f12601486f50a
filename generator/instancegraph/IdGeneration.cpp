#include <algorithm>
#include <climits>
#include <vector>

#include "generator/context/GenerationCache.h"
#include "generator/instancegraph/Builder.h"
#include "generator/instancegraph/DocumentVisitors.h"
#include "generator/instancegraph/InstantiationCache.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"

namespace tq::server::instancegraph {

namespace {

using Node = InstanceTreeNodeInternal;

// Pre-order over every node, the visitor may change the node it is given.
template <class Visit>
bool walk(Node& root, const kx::kxCancelInterfaceReadOnly& cancel, Visit visit) {
    return walkPreOrder(root, cancel,
                        [&](const Node& node, uint32_t) { return visit(const_cast<Node&>(node)); });
}

struct ClassBounds {
    int32_t minimum = INT32_MAX;
    int32_t maximum = 0;
    void add(uint32_t id) {
        minimum = std::min(minimum, static_cast<int32_t>(id));
        maximum = std::max(maximum, static_cast<int32_t>(id));
    }
};

}  // namespace

bool Builder::generateIds(InstanceTreeNodeInternal& root) {
    kx::kxProgressNotifierBase& cancel = cancelInterface();
    GenerationCacheCounters& ranges = generationCache->counters;
    if (root.children == nullptr) {
        KX_LOG_CRITICAL("") << "Root node should have at least one child";
        return false;
    }
    std::vector<tConfDef>& configurations = instantiationCache->configurations;

    uint32_t counter = 1;
    ranges.firstLeafInstanceId = 1;
    ClassBounds leaves;
    ClassBounds inners;
    if (!walk(root, cancel, [&](Node& node) {
            for (uint32_t i = 0; i < ConfIdCount(node.effectivityConfIds); ++i) {
                const auto c = static_cast<int16_t>(ConfIdValues(node.effectivityConfIds)[i]);
                if (c < 1 || static_cast<size_t>(c) >= configurations.size()) {
                    KX_LOG_CRITICAL("") << "Unexpected conf internal id";
                    KX_LOG_CRITICAL("")
                        << "Cancel generation : got an error in pre func during instance tree traversal";
                    cancel.cancel();
                    return false;
                }
                configurations[static_cast<size_t>(c)].used = 1;
            }
            if (node.children == nullptr) {
                node.instanceId = counter++;
                leaves.add(node.partClassId);
            } else {
                inners.add(node.partClassId);
            }
            return true;
        })) {
        return false;
    }
    ranges.lastLeafInstanceId = counter - 1;
    ranges.firstNodeInstanceId = counter;
    if (!walk(root, cancel, [&](Node& node) {
            if (node.children != nullptr) {
                node.instanceId = counter++;
            }
            return true;
        })) {
        return false;
    }
    ranges.lastNodeInstanceId = counter - 1;
    if (ranges.lastLeafInstanceId < ranges.firstLeafInstanceId ||
        ranges.lastNodeInstanceId < ranges.firstNodeInstanceId) {
        KX_LOG_CRITICAL("") << "Need at least one node and one leaf to generate a build";
        return false;
    }

    ranges.firstPartId = counter;
    if (!walk(root, cancel, [&](Node& node) {
            if (node.part != nullptr && node.part->id != nullptr && node.part->id->partId == 0) {
                node.part->id->partId = counter++;
            }
            return true;
        })) {
        return false;
    }
    ranges.lastPartId = counter - 1;
    ranges.firstLinkId = counter++;
    if (!walk(root, cancel, [&](Node& node) {
            if (node.parent != nullptr && node.linkId != nullptr && node.linkId->linkId == 0) {
                const_cast<LinkIdInfo*>(node.linkId)->linkId = counter++;
            }
            return true;
        })) {
        return false;
    }
    ranges.lastLinkId = counter - 1;
    ranges.firstInstanceClassId = counter;

    // Provisional class ids become dense: leaf classes first, then inner classes, by first visit.
    const int64_t spread =
        std::max<int64_t>(int64_t(leaves.maximum) - leaves.minimum, int64_t(inners.maximum) - inners.minimum);
    std::vector<uint32_t> table(static_cast<size_t>(spread + 1), 0);
    auto renumber = [&](bool leafPass, int32_t offset) {
        return walk(root, cancel, [&](Node& node) {
            if ((node.children == nullptr) == leafPass) {
                uint32_t& slot = table[static_cast<size_t>(static_cast<int32_t>(node.partClassId) - offset)];
                if (slot == 0) {
                    slot = counter++;
                }
                node.partClassId = slot;
            }
            return true;
        });
    };
    if (!renumber(true, leaves.minimum)) {
        return false;
    }
    std::fill(table.begin(), table.end(), 0);
    if (!renumber(false, inners.minimum)) {
        return false;
    }
    ranges.lastInstanceClassId = counter - 1;

    // Document ids: each kind in turn, numbered by first visit, in one walk: a document gets its
    // rank within its kind, the offset of its kind is added once every kind is counted.
    const DocType kinds[] = {DocType_PartMetadata, DocType_LinkMetadata, DocType_InstanceMetadata,
                             DocType_AttachedDocument, DocType_Annotation};
    std::vector<std::vector<tDocumentInfo*>> numbered(DocType_Count);
    std::vector<bool> counted(DocType_Count, false);
    for (const DocType kind : kinds) counted[kind] = true;
    const NodeDocumentFunction number = [&](const tDocumentInfo& document, const Node&) {
        if (document.docId == 0 && document.kind < DocType_Count && counted[document.kind]) {
            std::vector<tDocumentInfo*>& list = numbered[document.kind];
            list.push_back(const_cast<tDocumentInfo*>(&document));
            list.back()->docId = static_cast<uint32_t>(list.size());
        }
    };
    if (!walk(root, cancel, [&](Node& node) {
            visitNodeDocuments(node, number);
            return true;
        })) {
        return false;
    }
    counter = 1;
    for (const DocType kind : kinds) {
        ranges.firstDocId[kind] = counter;
        for (tDocumentInfo* document : numbered[kind]) document->docId += counter - 1;
        counter += static_cast<uint32_t>(numbered[kind].size());
        ranges.lastDocId[kind] = counter - 1;
        if (ranges.lastDocId[kind] < ranges.firstDocId[kind]) {
            ranges.firstDocId[kind] = 0;
            ranges.lastDocId[kind] = 0;
        }
    }
    return true;
}

}  // namespace tq::server::instancegraph
