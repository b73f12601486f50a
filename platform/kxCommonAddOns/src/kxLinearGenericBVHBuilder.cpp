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
    uint32_t depth;  // of the node
    kxBBox box;      // of the range's primitives
};

// Below this depth ranges are cut in half by count, which bounds the depth of any hierarchy to
// about this plus log2 of the primitive count (callers descend it recursively).
constexpr uint32_t kCostSplitDepth = 48;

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
        : mIndices(indices), mBins(binCount), mLeftBoxes(binCount) {
        const uint32_t count = container.primitiveCount();
        mBoxes.reserve(count);
        mCentres.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            mBoxes.push_back(container.primitiveBox(i));
            mCentres.push_back(centreOf(mBoxes.back()));
        }
        // The list starts as the identity.
        mListBoxes = mBoxes;
        mListCentres = mCentres;
        mScratch.resize(count);
        mScratchBoxes.resize(count);
        mScratchCentres.resize(count);
        mBinOf.resize(count);
    }

    kxBBox boxOf(uint32_t begin, uint32_t end) const {
        kxBBox box;
        for (uint32_t i = begin; i < end; ++i) box.extend(mListBoxes[i]);
        return box;
    }

    // Position in [begin + 1, end - 1] where the range is cut; the indices are reordered so that
    // the left part comes first, and the boxes of both parts are set.
    uint32_t split(uint32_t begin, uint32_t end, bool byCost, kxBBox& leftBox, kxBBox& rightBox) {
        kxBBox centres;
        for (uint32_t i = begin; i < end; ++i) centres.extend(mListCentres[i]);
        const Wm4::Vector3<float> spread = centres.getSize();
        int axis = 0;
        if (spread[1] > spread[axis]) axis = 1;
        if (spread[2] > spread[axis]) axis = 2;
        const float low = centres.min[axis];
        const float width = spread[axis];
        if (byCost && width > 0.0f && std::isfinite(width)) {
            const uint32_t cut = binnedSplit(begin, end, axis, low, width, leftBox, rightBox);
            if (cut != 0) return cut;
        }
        const uint32_t cut = medianSplit(begin, end, axis);
        leftBox = boxOf(begin, cut);
        rightBox = boxOf(cut, end);
        return cut;
    }

private:
    uint32_t binOf(const Wm4::Vector3<float>& centre, int axis, float low, float scale) const {
        const float position = (centre[axis] - low) * scale;
        const uint32_t last = uint32_t(mBins.size() - 1);
        if (!(position > 0.0f)) return 0;
        return position >= float(last) ? last : uint32_t(position);
    }

    // 0 when no boundary leaves primitives on both sides at a finite cost. The part boxes are the
    // unions of their bins' boxes, the same as the unions of their primitives' boxes.
    uint32_t binnedSplit(uint32_t begin, uint32_t end, int axis, float low, float width, kxBBox& leftBox,
                         kxBBox& rightBox) {
        const size_t binCount = mBins.size();
        const float scale = float(binCount) / width;
        for (Bin& bin : mBins) bin = Bin();
        for (uint32_t i = begin; i < end; ++i) {
            const uint32_t b = binOf(mListCentres[i], axis, low, scale);
            mBinOf[i] = b;
            Bin& bin = mBins[b];
            bin.box.extend(mListBoxes[i]);
            ++bin.count;
        }
        // Cost of the boundary after bin b: left area × left count + right area × right count.
        mLeftCost.assign(binCount, 0.0);
        kxBBox left;
        double leftCount = 0.0;
        for (size_t b = 0; b + 1 < binCount; ++b) {
            left.extend(mBins[b].box);
            mLeftBoxes[b] = left;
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
                rightBox = right;
            }
        }
        if (bestBin == binCount) return 0;
        leftBox = mLeftBoxes[bestBin];
        // Stable partition by the bins found above: the left part in place, the right one through
        // the scratch list.
        uint32_t write = begin, spilled = 0;
        for (uint32_t i = begin; i < end; ++i) {
            if (mBinOf[i] <= bestBin) {
                mIndices[write] = mIndices[i];
                mListBoxes[write] = mListBoxes[i];
                mListCentres[write] = mListCentres[i];
                ++write;
            } else {
                mScratch[spilled] = mIndices[i];
                mScratchBoxes[spilled] = mListBoxes[i];
                mScratchCentres[spilled] = mListCentres[i];
                ++spilled;
            }
        }
        std::copy(mScratch.begin(), mScratch.begin() + spilled, mIndices.begin() + write);
        std::copy(mScratchBoxes.begin(), mScratchBoxes.begin() + spilled, mListBoxes.begin() + write);
        std::copy(mScratchCentres.begin(), mScratchCentres.begin() + spilled, mListCentres.begin() + write);
        return write;
    }

    uint32_t medianSplit(uint32_t begin, uint32_t end, int axis) {
        const uint32_t middle = begin + (end - begin) / 2;
        std::nth_element(mIndices.begin() + begin, mIndices.begin() + middle, mIndices.begin() + end,
                         [&](uint32_t a, uint32_t b) {
                             const float ca = mCentres[a][axis], cb = mCentres[b][axis];
                             return ca < cb || (ca == cb && a < b);
                         });
        for (uint32_t i = begin; i < end; ++i) {
            mListBoxes[i] = mBoxes[mIndices[i]];
            mListCentres[i] = mCentres[mIndices[i]];
        }
        return middle;
    }

    std::vector<uint32_t>& mIndices;            // the hierarchy's primitive-index list, reordered
    std::vector<kxBBox> mBoxes;                 // box per primitive, read once from the container
    std::vector<Wm4::Vector3<float>> mCentres;  // box centre per primitive
    // The boxes and centres in list order (entry i belongs to mIndices[i]): the sweeps read them
    // in sequence.
    std::vector<kxBBox> mListBoxes;
    std::vector<Wm4::Vector3<float>> mListCentres;
    std::vector<kxBBox> mScratchBoxes;
    std::vector<Wm4::Vector3<float>> mScratchCentres;
    std::vector<Bin> mBins;          // split search, reused per range
    std::vector<kxBBox> mLeftBoxes;  // union of bins 0..b, per b, reused per range
    std::vector<double> mLeftCost;   // sweep costs, reused per range
    std::vector<uint32_t> mBinOf;    // bin of the primitive at each list position
    std::vector<uint32_t> mScratch;  // right parts during a partition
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
    tasks.push_back({0, 0, count, 0, splitter.boxOf(0, count)});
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
        const kxBBox& box = task.box;
        const uint32_t size = task.end - task.begin;
        if (size <= mMaxPrimitivesPerLeaf) {
            nodes[task.node] = kxGenericBVH::Node::makeLeaf(box, task.begin, size);
            continue;
        }
        kxBBox leftBox, rightBox;
        const uint32_t cut =
            splitter.split(task.begin, task.end, task.depth < kCostSplitDepth, leftBox, rightBox);
        const uint32_t left = uint32_t(nodes.size());
        nodes.emplace_back();
        nodes.emplace_back();
        nodes[task.node] = kxGenericBVH::Node::makeInner(box, left, left + 1);
        // Left range on top: nodes come out depth first, left subtree before the right one.
        tasks.push_back({left + 1, cut, task.end, task.depth + 1, rightBox});
        tasks.push_back({left, task.begin, cut, task.depth + 1, leftBox});
    }
    if (cancel != nullptr && cancel->shouldCancel()) {
        bvh.clear();
        return false;
    }
    return true;
}
