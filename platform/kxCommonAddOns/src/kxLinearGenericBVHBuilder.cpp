#include "kxCommonAddOns/kxLinearGenericBVHBuilder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

struct Task {
    uint32_t node;   // node to fill
    uint32_t begin;  // range of the primitive-index list
    uint32_t end;
};

struct Bin {
    kxBBox box;
    uint32_t count = 0;
};

// Primitives whose box has no finite centre (empty boxes) sort as if centred on the origin.
Wm4::Vector3<float> centreOf(const kxBBox& box) {
    Wm4::Vector3<float> centre = box.getCenter();
    for (int a = 0; a < 3; ++a) {
        if (!std::isfinite(centre[a])) centre[a] = 0.0f;
    }
    return centre;
}

class Splitter {
public:
    Splitter(const kxLinearGenericBVHBuilder::tPrimitiveContainerInterface& container,
             std::vector<uint32_t>& indices, uint32_t binCount)
        : mContainer(container), mIndices(indices), mBins(binCount) {
        const uint32_t count = container.primitiveCount();
        mCentres.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            mCentres.push_back(centreOf(container.primitiveBox(i)));
        }
    }

    kxBBox boxOf(uint32_t begin, uint32_t end) const {
        kxBBox box;
        for (uint32_t i = begin; i < end; ++i) box.extend(mContainer.primitiveBox(mIndices[i]));
        return box;
    }

    // Position in [begin + 1, end - 1] where the range is cut; the indices are reordered so that
    // the left part comes first.
    uint32_t split(uint32_t begin, uint32_t end) {
        kxBBox centres;
        for (uint32_t i = begin; i < end; ++i) centres.extend(mCentres[mIndices[i]]);
        const Wm4::Vector3<float> spread = centres.getSize();
        int axis = 0;
        if (spread[1] > spread[axis]) axis = 1;
        if (spread[2] > spread[axis]) axis = 2;
        const float low = centres.min[axis];
        const float width = spread[axis];
        if (width > 0.0f && std::isfinite(width)) {
            const uint32_t cut = binnedSplit(begin, end, axis, low, width);
            if (cut != 0) return cut;
        }
        return medianSplit(begin, end, axis);
    }

private:
    uint32_t binOf(uint32_t primitive, int axis, float low, float scale) const {
        const float position = (mCentres[primitive][axis] - low) * scale;
        const uint32_t last = uint32_t(mBins.size() - 1);
        if (!(position > 0.0f)) return 0;
        return position >= float(last) ? last : uint32_t(position);
    }

    // 0 when no boundary leaves primitives on both sides at a finite cost.
    uint32_t binnedSplit(uint32_t begin, uint32_t end, int axis, float low, float width) {
        const size_t binCount = mBins.size();
        const float scale = float(binCount) / width;
        for (Bin& bin : mBins) bin = Bin();
        for (uint32_t i = begin; i < end; ++i) {
            Bin& bin = mBins[binOf(mIndices[i], axis, low, scale)];
            bin.box.extend(mContainer.primitiveBox(mIndices[i]));
            ++bin.count;
        }
        // Cost of the boundary after bin b: left area × left count + right area × right count.
        mLeftCost.assign(binCount, 0.0);
        kxBBox left;
        double leftCount = 0.0;
        for (size_t b = 0; b + 1 < binCount; ++b) {
            left.extend(mBins[b].box);
            leftCount += mBins[b].count;
            mLeftCost[b] = double(left.getHalfArea()) * leftCount;
        }
        kxBBox right;
        uint32_t rightCount = 0;
        double bestCost = std::numeric_limits<double>::infinity();
        size_t bestBin = binCount;
        for (size_t b = binCount - 1; b > 0; --b) {
            right.extend(mBins[b].box);
            rightCount += mBins[b].count;
            const uint32_t leftPrimitives = (end - begin) - rightCount;
            if (rightCount == 0 || leftPrimitives == 0) continue;
            const double cost = mLeftCost[b - 1] + double(right.getHalfArea()) * rightCount;
            if (cost < bestCost) {
                bestCost = cost;
                bestBin = b - 1;
            }
        }
        if (bestBin == binCount) return 0;
        const uint32_t* middle = std::stable_partition(
            mIndices.data() + begin, mIndices.data() + end,
            [&](uint32_t primitive) { return binOf(primitive, axis, low, scale) <= bestBin; });
        return uint32_t(middle - mIndices.data());
    }

    uint32_t medianSplit(uint32_t begin, uint32_t end, int axis) {
        const uint32_t middle = begin + (end - begin) / 2;
        std::nth_element(mIndices.begin() + begin, mIndices.begin() + middle, mIndices.begin() + end,
                         [&](uint32_t a, uint32_t b) {
                             const float ca = mCentres[a][axis], cb = mCentres[b][axis];
                             return ca < cb || (ca == cb && a < b);
                         });
        return middle;
    }

    const kxLinearGenericBVHBuilder::tPrimitiveContainerInterface& mContainer;
    std::vector<uint32_t>& mIndices;            // the hierarchy's primitive-index list, reordered
    std::vector<Wm4::Vector3<float>> mCentres;  // box centre per primitive
    std::vector<Bin> mBins;                     // split search, reused per range
    std::vector<double> mLeftCost;              // sweep costs, reused per range
};

}  // namespace

bool kxLinearGenericBVHBuilder::build(const tPrimitiveContainerInterface& container, kxGenericBVH& bvh,
                                      const kx::kxCancelInterfaceReadOnly* cancel, uint32_t binCount) const {
    bvh.clear();
    const uint32_t count = container.primitiveCount();
    if (count == 0) {
        return true;
    }
    if (count > MaxPrimitiveCount) {
        return false;
    }
    std::vector<uint32_t>& indices = bvh.editPrimitiveIndices();
    std::vector<kxGenericBVH::Node>& nodes = bvh.editNodes();
    indices.resize(count);
    for (uint32_t i = 0; i < count; ++i) indices[i] = i;
    nodes.reserve(size_t(2) * count - 1);
    nodes.emplace_back();

    Splitter splitter(container, indices, std::clamp<uint32_t>(binCount, 2, 256));
    std::vector<Task> tasks;
    tasks.push_back({0, 0, count});
    uint32_t sinceCheck = 0;
    while (!tasks.empty()) {
        if (cancel != nullptr && ++sinceCheck == 1024) {
            sinceCheck = 0;
            if (cancel->shouldCancel()) {
                bvh.clear();
                return false;
            }
        }
        const Task task = tasks.back();
        tasks.pop_back();
        const kxBBox box = splitter.boxOf(task.begin, task.end);
        const uint32_t size = task.end - task.begin;
        if (size <= mMaxPrimitivesPerLeaf) {
            nodes[task.node] = kxGenericBVH::Node::makeLeaf(box, task.begin, size);
            continue;
        }
        const uint32_t cut = splitter.split(task.begin, task.end);
        const uint32_t left = uint32_t(nodes.size());
        nodes.emplace_back();
        nodes.emplace_back();
        nodes[task.node] = kxGenericBVH::Node::makeInner(box, left, left + 1);
        // Left range on top: nodes come out depth first, left subtree before the right one.
        tasks.push_back({left + 1, cut, task.end});
        tasks.push_back({left, task.begin, cut});
    }
    if (cancel != nullptr && cancel->shouldCancel()) {
        bvh.clear();
        return false;
    }
    return true;
}
