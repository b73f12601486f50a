#pragma once

// The instance tree cut into pre-order pieces for the pool: each piece is a node alone or a run of
// sibling subtrees, and the pieces in order give the tree's pre-order, so that work done per piece
// and merged in piece order numbers things as one walk would.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "generator/instancegraph/TableNodeAccess.h"
#include "kxSystem/kxConcurrentPool.h"

namespace tq::server::instancegraph {

// A node alone, or the whole subtrees of the children [begin, end) of node.
struct TreeSegment {
    TableNode* node = nullptr;
    bool alone = true;
    uint64_t begin = 0;
    uint64_t end = 0;
};

// Splits the runs of subtrees from the root down until there are at least target pieces or none
// can be split (at most 32 levels): a run of several children becomes up to eight runs, a run of one
// child that child alone and the run of its children.
inline std::vector<TreeSegment> SplitTree(TableNode& root, size_t target) {
    constexpr uint64_t kFan = 8;
    std::vector<TreeSegment> segments{{&root, true, 0, 0}, {&root, false, 0, root.childCount()}};
    for (int pass = 0; pass < 32 && segments.size() < target; ++pass) {
        std::vector<TreeSegment> next;
        next.reserve(segments.size() * 2);
        bool split = false;
        for (const TreeSegment& segment : segments) {
            const uint64_t count = segment.end - segment.begin;
            if (segment.alone) {
                next.push_back(segment);
                continue;
            }
            if (count == 0) continue;  // an empty run
            split = true;
            if (count == 1) {
                TableNode* child = segment.node->childAt(segment.begin);
                next.push_back({child, true, 0, 0});
                if (child->childCount() != 0) next.push_back({child, false, 0, child->childCount()});
                continue;
            }
            const uint64_t step = (count + kFan - 1) / kFan;
            for (uint64_t first = segment.begin; first < segment.end; first += step) {
                next.push_back({segment.node, false, first, std::min(segment.end, first + step)});
            }
        }
        segments.swap(next);
        if (!split) break;
    }
    return segments;
}

// The pieces for pool: the whole tree as one run without a pool of several threads.
inline std::vector<TreeSegment> SegmentsFor(TableNode& root, const kx::ConcurrentPool* pool) {
    const size_t threads = pool != nullptr ? static_cast<size_t>(pool->getThreadCount()) : 1;
    if (threads > 1) return SplitTree(root, threads * 32);
    return {{&root, true, 0, 0}, {&root, false, 0, root.childCount()}};
}

// Visits the nodes of segment in pre-order (see WalkTableTree); false when cancelled or visit said so.
template <class Visit>
bool WalkSegment(const TreeSegment& segment, const kx::kxCancelInterfaceReadOnly& cancel, Visit&& visit) {
    if (segment.alone) {
        return !cancel.shouldCancel() && visit(*segment.node);
    }
    for (uint64_t i = segment.begin; i < segment.end; ++i) {
        if (!WalkTableTree(*segment.node->childAt(i), cancel,
                           [&](const TableNode& node) { return visit(const_cast<TableNode&>(node)); })) {
            return false;
        }
    }
    return true;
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
