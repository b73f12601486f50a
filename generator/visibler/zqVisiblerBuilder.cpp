#include "generator/visibler/zqVisiblerBuilder.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "generator/visibler/zqVisiblerBuilderPrivate.h"
#include "kxSystem/kxLogObject.h"

namespace zqVisibler {

NodeEntry::NodeEntry(const kxGenericBVH::Node& hierarchyNode) : node(&hierarchyNode) {
    const float dx = hierarchyNode.box.max[0] - hierarchyNode.box.min[0];
    const float dy = hierarchyNode.box.max[1] - hierarchyNode.box.min[1];
    const float dz = hierarchyNode.box.max[2] - hierarchyNode.box.min[2];
    diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
}

zqVisiblerBuilder::zqVisiblerBuilder(uint32_t unit)
    : mPrivate(std::make_unique<zqVisiblerBuilderPrivate>()), mUnit(unit) {}

zqVisiblerBuilder::~zqVisiblerBuilder() = default;

bool zqVisiblerBuilder::generateVisiblers(const std::vector<VisiblerPrimitive>& primitives,
                                          uint32_t geometryInstanceCount,
                                          const kx::kxCancelInterfaceReadOnly* cancel, uint64_t visiblerCount,
                                          const std::string& genFilesFolder,
                                          kx::kxVariant::kxVariantMapImpl& statistics) {
    if (!buildBvh(primitives, cancel)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to instanciate visiblers";
        return false;
    }
    if (visiblerCount == 0) {
        KX_LOG_CRITICAL(nullptr) << "Invalid visibler count";
        return false;
    }
    const std::vector<kxGenericBVH::Node>& hierarchy = mPrivate->bvh.getNodes();
    std::vector<NodeEntry> open;
    std::vector<NodeEntry> closed;
    const NodeEntry root(hierarchy[0]);
    (root.node->isLeaf() ? closed : open).push_back(root);

    KX_LOG_DEBUG(nullptr) << "Start node splitting, target is " << visiblerCount;
    while (!open.empty() && uint64_t(open.size() + closed.size()) < visiblerCount) {
        const NodeEntry split = open.back();
        open.pop_back();
        for (const uint32_t child : {split.node->leftChild(), split.node->rightChild()}) {
            const NodeEntry entry(hierarchy[child]);
            if (entry.node->isLeaf()) {
                closed.push_back(entry);
            } else {
                open.push_back(entry);
                std::sort(open.begin(), open.end());
            }
        }
    }
    return createVisiblerSets(open, closed, int32_t(std::min<uint32_t>(geometryInstanceCount, INT32_MAX)),
                              genFilesFolder, statistics, cancel);
}

bool zqVisiblerBuilder::buildBvh(const std::vector<VisiblerPrimitive>& primitives,
                                 const kx::kxCancelInterfaceReadOnly* cancel) {
    mPrivate->primitives = &primitives;
    KX_LOG_DEBUG(nullptr) << "Fill visiblers BVH with " << mPrivate->primitiveCount() << " items";
    if (mPrivate->primitiveCount() == 0) {
        return false;
    }
    mPrivate->bvh.clear();
    try {
        kxLinearGenericBVHBuilder builder;
        builder.setMaxPrimitivesPerLeaf(1);
        builder.setPool(mPool);
        if (!builder.build(*mPrivate, mPrivate->bvh, cancel, 20)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to build visiblers bvh";
            return false;
        }
    } catch (const std::exception& e) {
        KX_LOG_CRITICAL(nullptr) << "Exception while building bvh " << e.what();
        return false;
    } catch (...) {
        KX_LOG_CRITICAL(nullptr) << "Unknown Exeception while building bvh";
        return false;
    }
    KX_LOG_DEBUG(nullptr) << "Visiblers BVH construction done";
    return true;
}

}  // namespace zqVisibler
