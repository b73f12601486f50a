#pragma once
// The build's visiblers: a bounded number of axis-aligned boxes, each standing for a set of
// geometry instances, chosen by cutting a bounding-volume hierarchy of the visibler input
// (one primitive per leaf) where its open nodes have the longest diagonals. The hierarchy is grown
// from the root only as far as the cut reaches (the nodes the whole hierarchy would hold there). The result
// is the file "visiblers.bin.br" (zqVisibler::FileStreaming) and the entries under "visiblers" of the build's
// statistics map.
//
// Visibler order, which is the order of the file's boxes and lists: the leaves reached by the
// splitting, in the order they were reached, then the open nodes in ascending order of diagonal.
//
// One builder per visibler step, used on one thread. The primitive vector must outlive the builder.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "kxCommonAddOns/kxBBox.h"
#include "kxCommonAddOns/kxGenericBVH.h"
#include "kxSystem/kxVariant.h"

namespace kx {
class ConcurrentPool;
}

namespace zqVisibler {

// One visibler input primitive: a box in build coordinates and the geometry instance (1 to the
// build's geometry-instance count) it belongs to. Several primitives may share an instance.
struct VisiblerPrimitive {
    uint32_t geometryInstanceId = 0;
    kxBBox box;
};

// A candidate visibler: a node of the visibler hierarchy and the length of its box's diagonal.
struct NodeEntry {
    explicit NodeEntry(const kxGenericBVH::Node& hierarchyNode);

    bool operator<(const NodeEntry& other) const { return diagonal < other.diagonal; }

    const kxGenericBVH::Node* node;  // into the builder's hierarchy, valid until it is cleared
    float diagonal;                  // sqrt(dx² + dy² + dz²), single precision
};

class zqVisiblerBuilderPrivate;

class zqVisiblerBuilder {
public:
    // unit: the build unit (a zq::zqUnit code), for lengths in metres and volumes in litres.
    explicit zqVisiblerBuilder(uint32_t unit);
    zqVisiblerBuilder(const zqVisiblerBuilder&) = delete;
    zqVisiblerBuilder& operator=(const zqVisiblerBuilder&) = delete;
    ~zqVisiblerBuilder();

    // The whole visibler step: min(visiblerCount, primitive count) visiblers written to
    // genFilesFolder + "/visiblers.bin.br", their statistics under "visiblers" of statistics.
    // False after a logged failure (no primitive, visiblerCount 0, hierarchy not built or cancelled,
    // file not written); statistics written before a failure stay. Primitives whose id lies outside
    // 1 to geometryInstanceCount stand for no instance (one WARNING line counts them). cancel may be
    // null.
    bool generateVisiblers(const std::vector<VisiblerPrimitive>& primitives, uint32_t geometryInstanceCount,
                           const kx::kxCancelInterfaceReadOnly* cancel, uint64_t visiblerCount,
                           const std::string& genFilesFolder, kx::kxVariant::kxVariantMapImpl& statistics);
    // Pool that runs the passes of the large splits (the same hierarchy as without); null, the
    // default, splits on the calling thread.
    void setPool(kx::ConcurrentPool* pool) { mPool = pool; }

private:
    bool createVisiblerSets(const std::vector<NodeEntry>& nodes, const std::vector<NodeEntry>& leaves,
                            int32_t geometryInstanceCount, const std::string& genFilesFolder,
                            kx::kxVariant::kxVariantMapImpl& statistics,
                            const kx::kxCancelInterfaceReadOnly* cancel);
    // The instance lists of the leaves, then of the nodes (collectGeometryIds), on the pool when
    // there is one; complete is false when the pool's run was cut short.
    std::vector<std::vector<int32_t>> gatherInstanceLists(const std::vector<NodeEntry>& leaves,
                                                          const std::vector<NodeEntry>& nodes,
                                                          bool& complete) const;
    // The geometry-instance ids of the primitives under node, ascending, each once.
    void collectGeometryIds(const kxGenericBVH::Node& node, std::vector<int32_t>& ids) const;
    // Overlap statistics of the visibler boxes; false when their hierarchy cannot be built.
    bool computeExtendedStats(const std::vector<kxBBox>& boxes, kx::kxVariant::kxVariantMapImpl& statistics,
                              const kx::kxCancelInterfaceReadOnly* cancel);

    std::unique_ptr<zqVisiblerBuilderPrivate> mPrivate;
    uint32_t mUnit;  // zq::zqUnit code of the build
    kx::ConcurrentPool* mPool = nullptr;
};

}  // namespace zqVisibler
