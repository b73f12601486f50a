/*
 * Cuts a bounding-volume hierarchy into at most visiblerCount nodes and hands them on to be turned
 * into visiblers. The hierarchy grows while it is being cut: a sorted list of open nodes supplies
 * the one with the longest diagonal, which is replaced by its two children until the target is
 * reached or nothing can be split. Nodes that cannot be split collect in a second list. Both lists
 * hold pointers into the hierarchy kept in mPrivate, so it has to stay in place until
 * createVisiblerSets has finished with them.
 */
#include "generator/visibler/zqVisiblerBuilder.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

#include "generator/visibler/zqVisiblerBuilderPrivate.h"
#include "kxSystem/kxLogObject.h"

namespace zqVisibler {

// The diagonal is computed once here, so sorting compares stored floats. A box measuring 3 by 4 by
// 12 gives sqrt(9 + 16 + 144) = 13.
NodeEntry::NodeEntry(const kxGenericBVH::Node& hierarchyNode) : node(&hierarchyNode) {
    const float dx = hierarchyNode.box.max[0] - hierarchyNode.box.min[0];
    const float dy = hierarchyNode.box.max[1] - hierarchyNode.box.min[1];
    const float dz = hierarchyNode.box.max[2] - hierarchyNode.box.min[2];
    diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
}

zqVisiblerBuilder::zqVisiblerBuilder(uint32_t unit)
    : mPrivate(std::make_unique<zqVisiblerBuilderPrivate>()), mUnit(unit) {}

// Defined here, where zqVisiblerBuilderPrivate is complete; the header only forward-declares it,
// and unique_ptr needs the full type to delete it.
zqVisiblerBuilder::~zqVisiblerBuilder() = default;

bool zqVisiblerBuilder::generateVisiblers(const std::vector<VisiblerPrimitive>& primitives,
                                          uint32_t geometryInstanceCount,
                                          const kx::kxCancelInterfaceReadOnly* cancel, uint64_t visiblerCount,
                                          const std::string& genFilesFolder,
                                          kx::kxVariant::kxVariantMapImpl& statistics) {
    // Must come before primitiveCount(), which reports 0 while this pointer is null.
    mPrivate->primitives = &primitives;
    KX_LOG_DEBUG(nullptr) << "Fill visiblers BVH with " << mPrivate->primitiveCount() << " items";
    // The hierarchy is grown only where the splitting below reaches: each split is the one the whole
    // hierarchy would hold. Each split adds one entry, so fewer than visiblerCount splits are made;
    // with a pool, the next open nodes are split ahead beside the one taken (at most every entry
    // ever open, 2 visiblerCount - 1, is split: 4 visiblerCount - 1 nodes).
    const uint64_t count = mPrivate->primitiveCount();
    // NodeEntry points into the node vector, so growth must not move it. With 1000 primitives and
    // 100 visiblers this gives min(2000, 400) + 1 = 401 nodes.
    const size_t nodeReserve =
        size_t(std::min<uint64_t>(2 * count, 4 * std::max<uint64_t>(visiblerCount, 1)) + 1);
    mPrivate->bvh.clear();
    std::unique_ptr<kxLinearGenericBVHBuilder::OnDemand> hierarchyBuilder;
    try {
        kxLinearGenericBVHBuilder builder;
        builder.setMaxPrimitivesPerLeaf(1);
        builder.setPool(mPool);
        hierarchyBuilder = std::make_unique<kxLinearGenericBVHBuilder::OnDemand>(
            builder, *mPrivate, mPrivate->bvh, 20, nodeReserve);
    } catch (const std::exception& e) {
        KX_LOG_CRITICAL(nullptr) << "Exception while building bvh " << e.what();
    } catch (...) {
        KX_LOG_CRITICAL(nullptr) << "Unknown Exeception while building bvh";
    }
    // An exception above leaves hierarchyBuilder null, so it ends here too.
    if (hierarchyBuilder == nullptr || !hierarchyBuilder->ready() ||
        (cancel != nullptr && cancel->shouldCancel())) {
        if (hierarchyBuilder != nullptr && count != 0)
            KX_LOG_CRITICAL(nullptr) << "Fail to build visiblers bvh";
        mPrivate->bvh.clear();
        KX_LOG_CRITICAL(nullptr) << "Fail to instanciate visiblers";
        return false;
    }
    KX_LOG_DEBUG(nullptr) << "Visiblers BVH construction done";
    if (visiblerCount == 0) {
        KX_LOG_CRITICAL(nullptr) << "Invalid visibler count";
        return false;
    }
    const std::vector<kxGenericBVH::Node>& hierarchy = mPrivate->bvh.getNodes();
    std::vector<NodeEntry> open;
    std::vector<NodeEntry> closed;
    // A root that cannot be split starts in closed, so the loop is skipped and it becomes the
    // single visibler.
    const NodeEntry root(hierarchy[0]);
    (hierarchyBuilder->splittable(0) ? open : closed).push_back(root);

    KX_LOG_DEBUG(nullptr) << "Start node splitting, target is " << visiblerCount;
    uint32_t sinceCheck = 0;
    uint64_t swept = 0;  // primitives of the split ranges
    while (!open.empty() && uint64_t(open.size() + closed.size()) < visiblerCount) {
        // Cancellation is polled once every 64 splits.
        if (cancel != nullptr && ++sinceCheck == 64) {
            sinceCheck = 0;
            if (cancel->shouldCancel()) {
                KX_LOG_CRITICAL(nullptr) << "Fail to build visiblers bvh";
                KX_LOG_CRITICAL(nullptr) << "Fail to instanciate visiblers";
                return false;
            }
        }
        const NodeEntry split = open.back();
        open.pop_back();
        const uint32_t index = uint32_t(split.node - hierarchy.data());
        // An earlier batch may already have split this node.
        if (!hierarchyBuilder->isSplit(index)) {
            // Splits depend only on their node: the next open nodes are split beside this one, one
            // per thread, as their turns would.
            std::vector<uint32_t> batch{index};
            // Walks from the longest remaining diagonal down. These nodes stay in open, and their
            // children enter the lists only when their own turn comes, so batching leaves the cut
            // unchanged.
            for (auto next = open.rbegin();
                 next != open.rend() && batch.size() < hierarchyBuilder->threadCount(); ++next) {
                const uint32_t other = uint32_t(next->node - hierarchy.data());
                if (hierarchyBuilder->splittable(other) && !hierarchyBuilder->isSplit(other))
                    batch.push_back(other);
            }
            hierarchyBuilder->splitAll(batch);
        }
        const uint32_t left = hierarchyBuilder->split(index);
        swept += hierarchyBuilder->primitiveCount(index);
        for (const uint32_t child : {left, left + 1}) {
            const NodeEntry entry(hierarchy[child]);
            if (!hierarchyBuilder->splittable(child)) {
                closed.push_back(entry);
            } else {
                open.push_back(entry);
                // Keeps the longest diagonal at the back. From 2, 5, 9 the 9 is taken; children of
                // 6 and 3 make 2, 3, 5, 6, so 6 is next.
                std::sort(open.begin(), open.end());
            }
        }
    }
    // If 8 primitives have the root and then a child of 4 split, swept is 12 and the average 1.5.
    KX_LOG_DEBUG("perf") << "Visiblers cut: " << (hierarchy.size() - 1) / 2 << " splits, each primitive in "
                         << double(swept) / double(count) << " of them on average";
    // The entries point into mPrivate->bvh, which outlives the builder released here.
    hierarchyBuilder.reset();
    return createVisiblerSets(open, closed, int32_t(std::min<uint32_t>(geometryInstanceCount, INT32_MAX)),
                              genFilesFolder, statistics, cancel);
}

}  // namespace zqVisibler
