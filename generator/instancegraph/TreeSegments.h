#pragma once

// The instance tree cut into pre-order pieces for the pool: each piece is a node alone or a node with
// its whole subtree, and the pieces in order give the tree's pre-order, so that work done per piece
// and merged in piece order numbers things as one walk would.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "generator/instancegraph/TableNodeAccess.h"
#include "kxSystem/kxConcurrentPool.h"

namespace tq::server::instancegraph {

struct TreeSegment {
    TableNode* node = nullptr;
    bool whole = false;  // the node's subtree with it
};

// Whole subtrees split from the root down until there are at least target pieces or none can be split
// (or 16 levels are split).
inline std::vector<TreeSegment> SplitTree(TableNode& root, size_t target) {
    std::vector<TreeSegment> segments{{&root, true}};
    for (int depth = 0; depth < 16 && segments.size() < target; ++depth) {
        std::vector<TreeSegment> next;
        next.reserve(segments.size() * 2);
        bool split = false;
        for (const TreeSegment& segment : segments) {
            if (!segment.whole || segment.node->childCount() == 0) {
                next.push_back(segment);
                continue;
            }
            split = true;
            next.push_back({segment.node, false});
            for (uint64_t i = 0; i < segment.node->childCount(); ++i) {
                next.push_back({segment.node->childAt(i), true});
            }
        }
        segments.swap(next);
        if (!split) break;
    }
    return segments;
}

// The pieces for pool: the whole tree alone without a pool of several threads.
inline std::vector<TreeSegment> SegmentsFor(TableNode& root, const kx::ConcurrentPool* pool) {
    const size_t threads = pool != nullptr ? static_cast<size_t>(pool->getThreadCount()) : 1;
    return threads > 1 ? SplitTree(root, threads * 32) : std::vector<TreeSegment>{{&root, true}};
}

// Visits the nodes of segment in pre-order (see WalkTableTree); false when cancelled or visit said so.
template <class Visit>
bool WalkSegment(const TreeSegment& segment, const kx::kxCancelInterfaceReadOnly& cancel, Visit&& visit) {
    if (!segment.whole) {
        return !cancel.shouldCancel() && visit(*segment.node);
    }
    return WalkTableTree(*segment.node, cancel,
                         [&](const TableNode& node) { return visit(const_cast<TableNode&>(node)); });
}

// job(i) for i below count, on pool when it has several threads, else in order on this thread (stopping
// at the first false). True when every job answered true.
template <class Job>
bool ForEachIndex(size_t count, kx::ConcurrentPool* pool, Job&& job) {
    if (pool == nullptr || pool->getThreadCount() < 2 || count < 2) {
        bool done = true;
        for (size_t i = 0; i < count && done; ++i) done = job(i);
        return done;
    }
    std::vector<size_t> indices(count);
    for (size_t i = 0; i < count; ++i) indices[i] = i;
    std::vector<uint8_t> done;
    kx::concurrent::Map(
        indices, done, [&](const size_t& i) { return static_cast<uint8_t>(job(i) ? 1 : 0); }, 1, pool,
        nullptr);
    return std::all_of(done.begin(), done.end(), [](uint8_t d) { return d != 0; });
}

}  // namespace tq::server::instancegraph
