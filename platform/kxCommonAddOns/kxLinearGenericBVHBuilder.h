#pragma once
// Top-down builder of a kxGenericBVH over the boxes of a primitive container.
//
// Each range of primitives is split along the axis where their box centres spread most, at the
// boundary of the bin-count equal bins that minimises the surface-area cost; ranges whose centres
// coincide (or whose cost cannot be told apart), and every range below depth 48, are cut in half by
// count, so no hierarchy is much deeper than 48 + log2(primitive count). Splitting goes on until a
// range holds at most getMaxPrimitivesPerLeaf() primitives, so with 1 every leaf holds exactly one.
// The two children of a node are appended as a pair when it is split, so every child comes after
// its parent and the right child right after the left one. Ranges are split in place, so the
// primitives under any node are one run of the primitive-index list. Deterministic: the same boxes
// give the same hierarchy.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/kxCancelInterface.h"
#include "kxCommonAddOns/kxGenericBVH.h"

namespace kx {
class ConcurrentPool;
}

class kxLinearGenericBVHBuilder {
public:
    // What the builder reads of the primitives. The boxes must not change during a build; a build
    // with a pool reads them from its threads.
    class tPrimitiveContainerInterface {
    public:
        virtual ~tPrimitiveContainerInterface() = default;
        virtual const kxBBox& primitiveBox(uint32_t index) const = 0;
        virtual uint32_t primitiveCount() const = 0;
    };

    // Largest number of primitives the node encoding can address (node indices fit 28 bits).
    static constexpr uint32_t MaxPrimitiveCount = 1u << 27;
    static constexpr uint32_t DefaultMaxPrimitivesPerLeaf = 4;

    kxLinearGenericBVHBuilder() = default;

    // 0 is taken as 1.
    void setMaxPrimitivesPerLeaf(uint32_t count) { mMaxPrimitivesPerLeaf = count == 0 ? 1 : count; }
    uint32_t getMaxPrimitivesPerLeaf() const { return mMaxPrimitivesPerLeaf; }
    // Pool that builds the subtrees of large containers; null (the default) builds on the calling
    // thread. The hierarchy is the same either way. Not owned.
    void setPool(kx::ConcurrentPool* pool) { mPool = pool; }

    // Replaces the content of bvh with a hierarchy over every primitive of container. binCount is the
    // number of bins of the split search, clamped to [2, 256]. An empty container leaves bvh empty
    // and succeeds. Returns false, with bvh empty, when cancel asks to stop or the container holds
    // more than MaxPrimitiveCount primitives. cancel may be null.
    bool build(const tPrimitiveContainerInterface& container, kxGenericBVH& bvh,
               const kx::kxCancelInterfaceReadOnly* cancel = nullptr, uint32_t binCount = 10) const;

    class OnDemand;

private:
    uint32_t mMaxPrimitivesPerLeaf = DefaultMaxPrimitivesPerLeaf;
    kx::ConcurrentPool* mPool = nullptr;
};

// The hierarchy of build() grown from the root on demand: the root holds every primitive, and each
// split() cuts one node's range exactly as build() cuts it (the same boxes and the same runs of the
// primitive-index list below it), its two children appended as a pair. A node not split is stored as
// a leaf over its whole run. Nodes are numbered in the order of the splits, not in build()'s. With
// the builder's pool, the passes over large ranges run on it. The container must outlive this
// object; the scratch lists are freed with it, bvh keeps the nodes and the index list.
class kxLinearGenericBVHBuilder::OnDemand {
public:
    // Room for nodeReserve nodes is reserved, so references to the nodes stay valid until the node
    // count exceeds it. ready() is false, bvh empty, for an empty container or one of more than
    // MaxPrimitiveCount primitives.
    OnDemand(const kxLinearGenericBVHBuilder& builder, const tPrimitiveContainerInterface& container,
             kxGenericBVH& bvh, uint32_t binCount = 10, size_t nodeReserve = 0);
    OnDemand(const OnDemand&) = delete;
    OnDemand& operator=(const OnDemand&) = delete;
    ~OnDemand();

    bool ready() const;
    // Whether node holds more than the builder's primitives per leaf (split() cuts it).
    bool splittable(uint32_t node) const;
    // Whether node has been cut.
    bool isSplit(uint32_t node) const;
    // The primitives under node.
    uint32_t primitiveCount(uint32_t node) const;
    // Cuts a splittable node (once: a node already cut keeps its children); returns its left child
    // (the right one follows), 0 for a node that is not splittable.
    uint32_t split(uint32_t node);
    // Cuts the splittable nodes of candidates not cut yet at once, each on one thread of the pool
    // (their ranges are disjoint), their children appended in the candidates' order; as many as the
    // reserved room holds. With fewer of them than threads, only the first, its passes on the pool;
    // without a pool, one after the other.
    void splitAll(const std::vector<uint32_t>& candidates);
    // The threads that splitAll uses (1 without a pool).
    size_t threadCount() const;

private:
    struct State;
    std::unique_ptr<State> mState;
};
