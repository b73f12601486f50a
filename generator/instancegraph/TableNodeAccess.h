#pragma once

// What the table jobs and the tag and restriction groups read of a working instance-tree node, in
// one place: the node's children, part, link, ids, tags and documents.

#include <cstdint>
#include <utility>
#include <vector>

#include "base/kxCancelInterface.h"
#include "generator/instancegraph/DocumentVisitors.h"
#include "generator/records/GrowableArray.h"
#include "generator/records/InstanceGraphRecords.h"

namespace tq::server::instancegraph {

using TableNode = InstanceTreeNodeInternal;

inline uint64_t NodeChildCount(const TableNode& node) { return node.childCount(); }
inline const TableNode* NodeChild(const TableNode& node, uint64_t i) { return node.childAt(i); }
inline TableNode* NodeChild(TableNode& node, uint64_t i) { return node.childAt(i); }
inline uint32_t NodePartId(const TableNode& node) {
    return node.part != nullptr && node.part->id != nullptr ? node.part->id->partId : 0u;
}
inline const uint8_t* NodePartTextId(const TableNode& node) {
    return node.part != nullptr && node.part->id != nullptr ? node.part->id->id : nullptr;
}
inline bool NodeHasLink(const TableNode& node) { return node.childLink != nullptr; }
inline uint32_t NodeLinkId(const TableNode& node) {
    return node.linkId != nullptr ? node.linkId->linkId : 0u;
}
inline const uint8_t* NodeLinkTextId(const TableNode& node) {
    return node.linkId != nullptr ? node.linkId->id : nullptr;
}
inline uint32_t NodeLinkTags(const TableNode& node) {
    return node.childLink != nullptr ? node.childLink->extraTagBits : 0u;
}

// The instance id of the first (last) leaf below node, or node's own for a leaf.
inline uint32_t FirstLeafInstanceId(const TableNode& node) {
    const TableNode* at = &node;
    while (NodeChildCount(*at) > 0) at = NodeChild(*at, 0);
    return at->instanceId;
}
inline uint32_t LastLeafInstanceId(const TableNode& node) {
    const TableNode* at = &node;
    while (NodeChildCount(*at) > 0) at = NodeChild(*at, NodeChildCount(*at) - 1);
    return at->instanceId;
}

}  // namespace tq::server::instancegraph
namespace tq::server::instancegraph {

constexpr uint64_t kWalkPrefetchDistance = 8;

// Pre-order walk from root with an explicit stack (the depth comes from the input): enter(node) before
// the node's children, leave(node) after them. cancel is asked before each child; the walk returns
// false when it says so or when enter returns false (leave is then not called for the open nodes).
template <class Enter, class Leave>
bool WalkTableTree(const TableNode& root, const kx::kxCancelInterfaceReadOnly& cancel, Enter&& enter,
                   Leave&& leave) {
    struct Level {
        const TableNode* node;
        uint64_t next;  // index of the next child to walk
    };
    std::vector<Level> stack;
    if (!enter(root)) return false;
    stack.push_back({&root, 0});
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next == NodeChildCount(*top.node)) {
            leave(*top.node);
            stack.pop_back();
            continue;
        }
        if (cancel.shouldCancel()) return false;
        // The nodes lie apart in memory: fetch a later sibling while this one is visited.
        if (top.next + kWalkPrefetchDistance < NodeChildCount(*top.node)) {
            __builtin_prefetch(NodeChild(*top.node, top.next + kWalkPrefetchDistance));
        }
        const TableNode* child = NodeChild(*top.node, top.next++);
        if (!enter(*child)) return false;
        stack.push_back({child, 0});
    }
    return true;
}

template <class Enter>
bool WalkTableTree(const TableNode& root, const kx::kxCancelInterfaceReadOnly& cancel, Enter&& enter) {
    return WalkTableTree(root, cancel, std::forward<Enter>(enter), [](const TableNode&) {});
}

}  // namespace tq::server::instancegraph
