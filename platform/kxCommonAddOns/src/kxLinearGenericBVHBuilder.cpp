#include "kxCommonAddOns/kxLinearGenericBVHBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxPageAdvice.h"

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

// Primitives whose box has no finite centre (empty boxes) sort as if centred on the origin: the
// centre along one axis, 0 where it is not finite.
[[gnu::always_inline]] inline float centreAlong(const kxBBox& box, int axis) {
    const float centre = (box.min[axis] + box.max[axis]) * 0.5f;
    return std::fabs(centre) <= std::numeric_limits<float>::max() ? centre : 0.0f;
}

// A box accumulated in named locals, so the loops keep it in registers: the same selects as
// kxBBox::extend, so the same bounds.
struct Bounds {
    float x0 = std::numeric_limits<float>::infinity(), y0 = x0, z0 = x0;
    float x1 = -std::numeric_limits<float>::infinity(), y1 = x1, z1 = x1;

    static float lower(float value, float bound) { return value < bound ? value : bound; }
    static float upper(float value, float bound) { return value > bound ? value : bound; }
    void add(const kxBBox& box) {
        x0 = lower(box.min[0], x0), y0 = lower(box.min[1], y0), z0 = lower(box.min[2], z0);
        x1 = upper(box.max[0], x1), y1 = upper(box.max[1], y1), z1 = upper(box.max[2], z1);
    }
    // The box's centre (centreAlong on each axis); inlined, so the partition loops keep the bounds
    // in registers.
    [[gnu::always_inline]] void addCentreOf(const kxBBox& box) {
        const float x = centreAlong(box, 0), y = centreAlong(box, 1), z = centreAlong(box, 2);
        x0 = lower(x, x0), y0 = lower(y, y0), z0 = lower(z, z0);
        x1 = upper(x, x1), y1 = upper(y, y1), z1 = upper(z, z1);
    }
    kxBBox box() const { return kxBBox(x0, y0, z0, x1, y1, z1); }
};

// Storage for count items that its owner constructs, so that the pages are first touched by the
// fills (on the pool) rather than by a serial clearing. Boxes, points and indices: their destructors
// do nothing and are not run.
template <class T>
class RawList {
public:
    explicit RawList(size_t count)
        : mItems(static_cast<T*>(std::malloc(std::max<size_t>(count, 1) * sizeof(T)))), mCount(count) {
        if (mItems == nullptr) throw std::bad_alloc();
    }

    T* data() { return mItems.get(); }
    const T* data() const { return mItems.get(); }
    size_t capacity() const { return mCount; }
    T& operator[](size_t i) { return mItems.get()[i]; }
    const T& operator[](size_t i) const { return mItems.get()[i]; }

private:
    struct Free {
        void operator()(T* items) const { std::free(items); }
    };
    std::unique_ptr<T, Free> mItems;
    size_t mCount;
};

// The primitive-index list with the boxes in list order (entry i belongs to indices[i]), so the
// sweeps read them in sequence; centres are computed from the boxes where they are read (the same
// values, and a third less memory to sweep). Ranges are split in place; the scratch lists
// are used at the positions of the range being split, so disjoint ranges may be split at once.
struct Lists {
    // list (its capacity reserved) becomes the identity. With a pool, the lists' pages (and those of
    // the further regions) are faulted in on it first, and the lists filled on it.
    Lists(const kxLinearGenericBVHBuilder::tPrimitiveContainerInterface& container,
          std::vector<uint32_t>& list, kx::ConcurrentPool* pool, std::vector<kxPageRegion> regions)
        : indices(list),
          listBoxes(container.primitiveCount()),
          scratch(container.primitiveCount()),
          scratchBoxes(container.primitiveCount()),
          binOf(container.primitiveCount()) {
        const uint32_t count = container.primitiveCount();
        if (pool != nullptr) {
            const std::vector<kxPageRegion> own = ownRegions();
            regions.insert(regions.end(), own.begin(), own.end());
            kxPopulatePages(regions, pool);
        }
        indices.resize(count);
        const auto fill = [&](uint32_t first, uint32_t last) {
            for (uint32_t i = first; i < last; ++i) {
                indices[i] = i;
                new (&listBoxes[i]) kxBBox(container.primitiveBox(i));
                new (&scratchBoxes[i]) kxBBox();
                scratch[i] = 0;
                binOf[i] = 0;
            }
        };
        constexpr uint32_t kFillChunk = 8192;
        if (pool != nullptr && count > kFillChunk) {
            std::vector<uint32_t> firsts;
            for (uint32_t first = 0; first < count; first += std::min(kFillChunk, count - first)) {
                firsts.push_back(first);
            }
            kx::concurrent::Map(
                firsts, [&](uint32_t first) { fill(first, first + std::min(kFillChunk, count - first)); }, 1,
                pool, nullptr);
        } else {
            fill(0, count);
        }
    }

    // The memory of the lists but the index list.
    std::vector<kxPageRegion> ownRegions() {
        return {kxPageRegionOf(listBoxes), kxPageRegionOf(scratch), kxPageRegionOf(scratchBoxes),
                kxPageRegionOf(binOf)};
    }

    std::vector<uint32_t>& indices;  // the hierarchy's primitive-index list, reordered
    RawList<kxBBox> listBoxes;       // box per list position, read once from the container
    RawList<uint32_t> scratch;       // right parts during a partition
    RawList<kxBBox> scratchBoxes;
    RawList<uint32_t> binOf;  // bin of the primitive at each list position
};

// The bounds of the centres of a split's two parts.
struct PartCentres {
    Bounds left;
    Bounds right;
};

// The split search of one thread over the shared lists.
class Splitter {
public:
    Splitter(Lists& lists, uint32_t binCount)
        : mLists(lists), mBins(binCount), mLeftBoxes(binCount), mLeftCost(binCount), mFilled(binCount) {}

    kxBBox boxOf(uint32_t begin, uint32_t end) const {
        Bounds bounds;
        const kxBBox* boxes = mLists.listBoxes.data();
        for (uint32_t i = begin; i < end; ++i) bounds.add(boxes[i]);
        return bounds.box();
    }

    // Position in [begin + 1, end - 1] where the range is cut; the indices are reordered so that
    // the left part comes first, and the boxes of both parts are set. With a pool, the passes over
    // the range run in chunks on it (the same cut, order and boxes as without). known, when given,
    // holds the bounds of the range's centres (those a split's partCentres gave); partCentres, when
    // given, receives the bounds of the centres of both parts (the partition computes them).
    uint32_t split(uint32_t begin, uint32_t end, bool byCost, kxBBox& leftBox, kxBBox& rightBox,
                   kx::ConcurrentPool* pool = nullptr, const Bounds* known = nullptr,
                   PartCentres* partCentres = nullptr) {
        const Chunks chunks(begin, end, pool);
        Bounds bounds;
        if (known != nullptr) {
            bounds = *known;
        } else {
            std::vector<Bounds> parts(chunks.count);
            chunks.run(
                [&](size_t c, uint32_t first, uint32_t last) { parts[c] = centreBounds(first, last); });
            bounds = parts[0];
            for (size_t c = 1; c < chunks.count; ++c) bounds.add(parts[c].box());
        }
        const kxBBox centres = bounds.box();
        const Wm4::Vector3<float> spread = centres.getSize();
        int axis = 0;
        if (spread[1] > spread[axis]) axis = 1;
        if (spread[2] > spread[axis]) axis = 2;
        const float low = centres.min[axis];
        const float width = spread[axis];
        if (byCost && width > 0.0f && std::isfinite(width)) {
            const uint32_t cut = binnedSplit(chunks, axis, low, width, leftBox, rightBox, partCentres);
            if (cut != 0) return cut;
        }
        const uint32_t cut = medianSplit(begin, end, axis);
        leftBox = boxOf(begin, cut);
        rightBox = boxOf(cut, end);
        if (partCentres != nullptr) *partCentres = {centreBounds(begin, cut), centreBounds(cut, end)};
        return cut;
    }

private:
    // A range cut into chunks, one per pool job; one chunk, run on the calling thread, without a
    // pool. Chunk bounds depend only on the range and the pool's thread count.
    struct Chunks {
        Chunks(uint32_t rangeBegin, uint32_t rangeEnd, kx::ConcurrentPool* runPool)
            : begin(rangeBegin), end(rangeEnd), pool(runPool) {
            constexpr uint32_t kChunk = 8192;
            if (pool != nullptr) {
                count = std::max<size_t>(
                    1, std::min<size_t>(size_t(pool->getThreadCount()) * 4, (end - begin) / kChunk));
            }
        }
        uint32_t first(size_t c) const { return begin + uint32_t(uint64_t(end - begin) * c / count); }
        // work(chunk, first, last) once per chunk.
        template <class Work>
        void run(const Work& work) const {
            if (count == 1) {
                work(size_t(0), begin, end);
                return;
            }
            std::vector<size_t> items(count);
            for (size_t c = 0; c < count; ++c) items[c] = c;
            kx::concurrent::Map(
                items, [&](size_t c) { work(c, first(c), first(c + 1)); }, 1, pool, nullptr);
        }

        uint32_t begin;
        uint32_t end;
        kx::ConcurrentPool* pool;
        size_t count = 1;
    };

    Bounds centreBounds(uint32_t begin, uint32_t end) const {
        Bounds bounds;
        const kxBBox* boxes = mLists.listBoxes.data();
        for (uint32_t i = begin; i < end; ++i) bounds.addCentreOf(boxes[i]);
        return bounds;
    }

    // Bins of the centres in [begin, end) added to bins, each position's bin noted.
    void binRange(uint32_t begin, uint32_t end, int axis, float low, float scale, Bin* bins) const {
        const uint32_t last = uint32_t(mBins.size() - 1);
        const float lastPosition = float(last);
        const kxBBox* boxes = mLists.listBoxes.data();
        uint32_t* binOf = mLists.binOf.data();
        for (uint32_t i = begin; i < end; ++i) {
            const float position = (centreAlong(boxes[i], axis) - low) * scale;
            const uint32_t b = !(position > 0.0f) ? 0 : position >= lastPosition ? last : uint32_t(position);
            binOf[i] = b;
            Bin& bin = bins[b];
            const kxBBox& box = boxes[i];
            bin.box.min[0] = Bounds::lower(box.min[0], bin.box.min[0]);
            bin.box.min[1] = Bounds::lower(box.min[1], bin.box.min[1]);
            bin.box.min[2] = Bounds::lower(box.min[2], bin.box.min[2]);
            bin.box.max[0] = Bounds::upper(box.max[0], bin.box.max[0]);
            bin.box.max[1] = Bounds::upper(box.max[1], bin.box.max[1]);
            bin.box.max[2] = Bounds::upper(box.max[2], bin.box.max[2]);
            ++bin.count;
        }
    }

    // 0 when no boundary leaves primitives on both sides at a finite cost. The part boxes are the
    // unions of their bins' boxes, the same as the unions of their primitives' boxes. Chunk bins
    // merge in chunk order with the same selects, so they are the bins of one pass.
    uint32_t binnedSplit(const Chunks& chunks, int axis, float low, float width, kxBBox& leftBox,
                         kxBBox& rightBox, PartCentres* partCentres) {
        Lists& l = mLists;
        const uint32_t begin = chunks.begin, end = chunks.end;
        const size_t binCount = mBins.size();
        const float scale = float(binCount) / width;
        Bin* bins = mBins.data();
        for (size_t b = 0; b < binCount; ++b) bins[b] = Bin();
        if (chunks.count == 1) {
            binRange(begin, end, axis, low, scale, bins);
        } else {
            std::vector<std::vector<Bin>> parts(chunks.count, std::vector<Bin>(binCount));
            chunks.run([&](size_t c, uint32_t first, uint32_t last) {
                binRange(first, last, axis, low, scale, parts[c].data());
            });
            for (const std::vector<Bin>& part : parts) {
                for (size_t b = 0; b < binCount; ++b) {
                    Bin& bin = bins[b];
                    for (int a = 0; a < 3; ++a) {
                        bin.box.min[a] = Bounds::lower(part[b].box.min[a], bin.box.min[a]);
                        bin.box.max[a] = Bounds::upper(part[b].box.max[a], bin.box.max[a]);
                    }
                    bin.count += part[b].count;
                }
            }
        }
        // Cost of the boundary after bin b: left area × left count + right area × right count. An
        // empty bin adds nothing to either side, so the boundaries around it cost the same and cut
        // alike: the sweeps visit the filled bins only, the boundary after filled bin u standing for
        // those up to the next filled bin (the descending search keeps the same cut and boxes).
        size_t* filled = mFilled.data();
        size_t filledCount = 0;
        for (size_t bin = 0; bin < binCount; ++bin) {
            if (bins[bin].count != 0) filled[filledCount++] = bin;
        }
        if (filledCount < 2) return 0;
        Bounds left;
        double leftCount = 0.0;
        for (size_t u = 0; u + 1 < filledCount; ++u) {
            left.add(bins[filled[u]].box);
            mLeftBoxes[u] = left.box();
            leftCount += bins[filled[u]].count;
            mLeftCost[u] = double(mLeftBoxes[u].getHalfArea()) * leftCount;
        }
        Bounds right;
        uint32_t rightCount = 0;
        double bestCost = std::numeric_limits<double>::infinity();
        size_t best = filledCount;
        for (size_t u = filledCount - 1; u > 0; --u) {
            right.add(bins[filled[u]].box);
            rightCount += bins[filled[u]].count;
            const kxBBox rightPart = right.box();
            const double cost = mLeftCost[u - 1] + double(rightPart.getHalfArea()) * rightCount;
            if (cost < bestCost) {
                bestCost = cost;
                best = u - 1;
                rightBox = rightPart;
            }
        }
        if (best == filledCount) return 0;
        const size_t bestBin = filled[best];
        leftBox = mLeftBoxes[best];
        uint32_t* indices = l.indices.data();
        kxBBox* listBoxes = l.listBoxes.data();
        uint32_t* scratch = l.scratch.data();
        kxBBox* scratchBoxes = l.scratchBoxes.data();
        const uint32_t* binOf = l.binOf.data();
        if (chunks.count == 1) {
            // Stable partition by the bins found above: the left part in place, the right one
            // through the scratch lists.
            uint32_t write = begin, spilled = begin;
            if (partCentres != nullptr) {
                // The same with the parts' centre bounds, in the order of each part.
                Bounds leftCentres, rightCentres;
                for (uint32_t i = begin; i < end; ++i) {
                    const kxBBox box = listBoxes[i];
                    if (binOf[i] <= bestBin) {
                        indices[write] = indices[i];
                        listBoxes[write] = box;
                        leftCentres.addCentreOf(box);
                        ++write;
                    } else {
                        scratch[spilled] = indices[i];
                        scratchBoxes[spilled] = box;
                        rightCentres.addCentreOf(box);
                        ++spilled;
                    }
                }
                *partCentres = {leftCentres, rightCentres};
            } else {
                for (uint32_t i = begin; i < end; ++i) {
                    if (binOf[i] <= bestBin) {
                        indices[write] = indices[i];
                        listBoxes[write] = listBoxes[i];
                        ++write;
                    } else {
                        scratch[spilled] = indices[i];
                        scratchBoxes[spilled] = listBoxes[i];
                        ++spilled;
                    }
                }
            }
            std::copy(scratch + begin, scratch + spilled, indices + write);
            std::copy(scratchBoxes + begin, scratchBoxes + spilled, listBoxes + write);
            return write;
        }
        // The same stable partition by chunks: each chunk's left and right parts written to the
        // scratch lists at their places, then the whole range copied back.
        std::vector<uint32_t> leftOf(chunks.count + 1, 0);
        chunks.run([&](size_t c, uint32_t first, uint32_t last) {
            uint32_t n = 0;
            for (uint32_t i = first; i < last; ++i) n += binOf[i] <= bestBin ? 1 : 0;
            leftOf[c + 1] = n;
        });
        for (size_t c = 0; c < chunks.count; ++c) leftOf[c + 1] += leftOf[c];
        const uint32_t leftTotal = leftOf[chunks.count];
        std::vector<PartCentres> chunkCentres(partCentres != nullptr ? chunks.count : 0);
        chunks.run([&](size_t c, uint32_t first, uint32_t last) {
            uint32_t write = begin + leftOf[c];
            uint32_t spilled = begin + leftTotal + (first - begin - leftOf[c]);
            if (partCentres != nullptr) {
                PartCentres& centres = chunkCentres[c];
                for (uint32_t i = first; i < last; ++i) {
                    const bool toLeft = binOf[i] <= bestBin;
                    const uint32_t to = toLeft ? write++ : spilled++;
                    scratch[to] = indices[i];
                    scratchBoxes[to] = listBoxes[i];
                    (toLeft ? centres.left : centres.right).addCentreOf(listBoxes[i]);
                }
                return;
            }
            for (uint32_t i = first; i < last; ++i) {
                const uint32_t to = binOf[i] <= bestBin ? write++ : spilled++;
                scratch[to] = indices[i];
                scratchBoxes[to] = listBoxes[i];
            }
        });
        if (partCentres != nullptr) {
            // Merged in chunk order: the bounds of one pass over each part.
            *partCentres = chunkCentres[0];
            for (size_t c = 1; c < chunks.count; ++c) {
                partCentres->left.add(chunkCentres[c].left.box());
                partCentres->right.add(chunkCentres[c].right.box());
            }
        }
        chunks.run([&](size_t, uint32_t first, uint32_t last) {
            std::copy(scratch + first, scratch + last, indices + first);
            std::copy(scratchBoxes + first, scratchBoxes + last, listBoxes + first);
        });
        return begin + leftTotal;
    }

    // The lower half by centre along axis (ties by primitive index) first. The keys carry their
    // list positions, so the boxes follow through the scratch lists.
    uint32_t medianSplit(uint32_t begin, uint32_t end, int axis) {
        Lists& l = mLists;
        const uint32_t middle = begin + (end - begin) / 2;
        mKeys.clear();
        for (uint32_t i = begin; i < end; ++i)
            mKeys.push_back({centreAlong(l.listBoxes[i], axis), l.indices[i], i});
        std::nth_element(mKeys.begin(), mKeys.begin() + (middle - begin), mKeys.end(),
                         [](const Key& a, const Key& b) {
                             return a.centre < b.centre || (a.centre == b.centre && a.index < b.index);
                         });
        for (uint32_t i = begin; i < end; ++i) {
            const Key& key = mKeys[i - begin];
            l.indices[i] = key.index;
            l.scratchBoxes[i] = l.listBoxes[key.position];
        }
        std::copy(l.scratchBoxes.data() + begin, l.scratchBoxes.data() + end, l.listBoxes.data() + begin);
        return middle;
    }

    struct Key {
        float centre;       // along the split axis
        uint32_t index;     // of the primitive
        uint32_t position;  // in the list before the split
    };

    Lists& mLists;
    std::vector<Bin> mBins;          // split search, reused per range
    std::vector<kxBBox> mLeftBoxes;  // union of the filled bins 0..u, per u, reused per range
    std::vector<double> mLeftCost;   // sweep cost of the boundary after filled bin u, reused per range
    std::vector<size_t> mFilled;     // the bins holding primitives, ascending, reused per range
    std::vector<Key> mKeys;          // median split, reused per range
};

// Where buildDepthFirst puts the children of a split node: appended as a pair to a list.
struct AppendedNodes {
    std::vector<kxGenericBVH::Node>& nodes;

    uint32_t pair() {
        const uint32_t left = uint32_t(nodes.size());
        nodes.emplace_back();
        nodes.emplace_back();
        return left;
    }
    kxGenericBVH::Node& operator[](uint32_t index) { return nodes[index]; }
};

// The same into a list already of its final size, from next on: the nodes of a subtree whose place
// in the list is known (with one primitive per leaf, n primitives take 2n - 1 nodes).
struct PlacedNodes {
    kxGenericBVH::Node* nodes;
    uint32_t next;  // the next pair's left node

    uint32_t pair() {
        const uint32_t left = next;
        next += 2;
        return left;
    }
    kxGenericBVH::Node& operator[](uint32_t index) { return nodes[index]; }
};

// Builds the hierarchy below the task's node into nodes (which holds that node), depth first as the
// class comment says. False when cancel asks to stop.
template <class Nodes>
bool buildDepthFirst(Splitter& splitter, const Task& root, Nodes nodes, uint32_t maxPrimitivesPerLeaf,
                     const kx::kxCancelInterfaceReadOnly* cancel) {
    std::vector<Task> tasks;
    tasks.push_back(root);
    uint32_t sinceCheck = 0;
    while (!tasks.empty()) {
        if (cancel != nullptr && ++sinceCheck == 1024) {
            sinceCheck = 0;
            if (cancel->shouldCancel()) return false;
        }
        const Task task = tasks.back();
        tasks.pop_back();
        const uint32_t size = task.end - task.begin;
        if (size <= maxPrimitivesPerLeaf) {
            nodes[task.node] = kxGenericBVH::Node::makeLeaf(task.box, task.begin, size);
            continue;
        }
        kxBBox leftBox, rightBox;
        const uint32_t cut =
            splitter.split(task.begin, task.end, task.depth < kCostSplitDepth, leftBox, rightBox);
        const uint32_t left = nodes.pair();
        nodes[task.node] = kxGenericBVH::Node::makeInner(task.box, left, left + 1);
        // Left range on top: nodes come out depth first, left subtree before the right one.
        tasks.push_back({left + 1, cut, task.end, task.depth + 1, rightBox});
        tasks.push_back({left, task.begin, cut, task.depth + 1, leftBox});
    }
    return true;
}

// Ranges of at least this many primitives are split before the pool builds the subtrees.
constexpr uint32_t kParallelRange = 16384;

struct SplitResult {
    uint32_t cut = 0;
    kxBBox left;
    kxBBox right;
};

// A range split before the parallel part: its children in the top list, or its subtree's index.
struct TopRange {
    Task task;
    int32_t left = -1;  // top list entries of the two parts, -1 for a subtree
    int32_t right = -1;
    int32_t subtree = -1;
};

// The large ranges split before the pool builds the subtrees below them: top[0] is the root's
// range; subtreeRoots lists the top entries whose subtrees the pool builds.
struct TopSplits {
    std::vector<TopRange> top;
    std::vector<uint32_t> subtreeRoots;
};

// Splits the ranges of at least kParallelRange primitives from the root down; the ranges of one
// depth are disjoint and split at once (on the pool, or each with its passes on the pool when there
// are fewer ranges than threads). Splits depend only on the range, so the result is the serial one.
TopSplits splitTopRanges(Splitter& splitter, Lists& lists, const Task& root, uint32_t binCount,
                         kx::ConcurrentPool* pool) {
    TopSplits splits;
    std::vector<TopRange>& top = splits.top;
    top.resize(1);
    top[0].task = root;
    std::vector<uint32_t> level{0}, splitting;
    std::vector<SplitResult> results;
    while (!level.empty()) {
        splitting.clear();
        for (const uint32_t entry : level) {
            if (top[entry].task.end - top[entry].task.begin < kParallelRange) {
                top[entry].subtree = int32_t(splits.subtreeRoots.size());
                splits.subtreeRoots.push_back(entry);
            } else {
                splitting.push_back(entry);
            }
        }
        if (splitting.size() < size_t(pool->getThreadCount())) {
            results.assign(splitting.size(), SplitResult());
            for (size_t k = 0; k < splitting.size(); ++k) {
                const Task& task = top[splitting[k]].task;
                results[k].cut = splitter.split(task.begin, task.end, task.depth < kCostSplitDepth,
                                                results[k].left, results[k].right, pool);
            }
        } else {
            kx::concurrent::Map(
                splitting, results,
                [&lists, &top, binCount](uint32_t entry) {
                    Splitter local(lists, binCount);
                    const Task& task = top[entry].task;
                    SplitResult result;
                    result.cut = local.split(task.begin, task.end, task.depth < kCostSplitDepth, result.left,
                                             result.right);
                    return result;
                },
                1, pool, nullptr);
        }
        level.clear();
        for (size_t k = 0; k < splitting.size(); ++k) {
            const Task task = top[splitting[k]].task;
            const SplitResult& split = results[k];
            top[splitting[k]].left = int32_t(top.size());
            top[splitting[k]].right = int32_t(top.size() + 1);
            level.push_back(uint32_t(top.size()));
            level.push_back(uint32_t(top.size() + 1));
            top.push_back(TopRange{Task{0, task.begin, split.cut, task.depth + 1, split.left}});
            top.push_back(TopRange{Task{0, split.cut, task.end, task.depth + 1, split.right}});
        }
    }
    return splits;
}

bool cancelled(const kx::kxCancelInterfaceReadOnly* cancel) {
    return cancel != nullptr && cancel->shouldCancel();
}

// One primitive per leaf: the numbering of the top ranges laid out first (nodes has its final
// size), then each subtree built by the pool in its place.
bool buildPlacedSubtrees(const TopSplits& splits, Lists& lists, std::vector<kxGenericBVH::Node>& nodes,
                         uint32_t binCount, const kx::kxCancelInterfaceReadOnly* cancel,
                         kx::ConcurrentPool* pool) {
    struct Placement {
        uint32_t root;   // node of the subtree's root
        uint32_t first;  // the place of its first pair
    };
    const std::vector<TopRange>& top = splits.top;
    const std::vector<uint32_t>& subtreeRoots = splits.subtreeRoots;
    std::vector<Placement> placements(subtreeRoots.size());
    uint32_t next = 1;
    std::vector<std::pair<uint32_t, uint32_t>> stack{{0u, 0u}};  // top entry, node
    while (!stack.empty()) {
        const auto [entry, node] = stack.back();
        stack.pop_back();
        const TopRange& range = top[entry];
        if (range.subtree < 0) {
            const uint32_t left = next;
            next += 2;
            nodes[node] = kxGenericBVH::Node::makeInner(range.task.box, left, left + 1);
            stack.push_back({uint32_t(range.right), left + 1});
            stack.push_back({uint32_t(range.left), left});
            continue;
        }
        placements[size_t(range.subtree)] = {node, next};
        next += 2 * (range.task.end - range.task.begin) - 2;
    }
    std::vector<uint32_t> subtreeIndices(subtreeRoots.size());
    for (uint32_t i = 0; i < subtreeIndices.size(); ++i) subtreeIndices[i] = i;
    kxGenericBVH::Node* list = nodes.data();
    std::vector<uint8_t> done;
    const bool built = kx::concurrent::Map(
        subtreeIndices, done,
        [&lists, &top, &subtreeRoots, &placements, list, binCount, cancel](uint32_t subtree) {
            Splitter local(lists, binCount);
            Task task = top[subtreeRoots[subtree]].task;
            task.node = placements[subtree].root;
            return uint8_t(
                buildDepthFirst(local, task, PlacedNodes{list, placements[subtree].first}, 1u, cancel) ? 1
                                                                                                       : 0);
        },
        1, pool, nullptr);
    bool complete = built && !cancelled(cancel);
    for (const uint8_t one : done) complete = complete && one != 0;
    if (!complete) return false;
    kxDropPages(lists.ownRegions(), pool);
    return true;
}

// The subtrees built by the pool in lists of their own, then appended in the serial build's
// numbering: a split range's parts as a pair, the left one's hierarchy first; a subtree's nodes
// below its root follow in their own order.
bool buildAppendedSubtrees(const TopSplits& splits, Lists& lists, std::vector<kxGenericBVH::Node>& nodes,
                           uint32_t binCount, uint32_t maxPerLeaf,
                           const kx::kxCancelInterfaceReadOnly* cancel, kx::ConcurrentPool* pool) {
    const std::vector<TopRange>& top = splits.top;
    std::vector<std::vector<kxGenericBVH::Node>> subtrees;
    const bool built = kx::concurrent::Map(
        splits.subtreeRoots, subtrees,
        [&lists, &top, binCount, maxPerLeaf, cancel](uint32_t entry) {
            Splitter local(lists, binCount);
            std::vector<kxGenericBVH::Node> subtree;
            Task task = top[entry].task;
            subtree.reserve(size_t(2) * (task.end - task.begin) - 1);  // every split leaves both parts
            subtree.emplace_back();
            task.node = 0;
            if (!buildDepthFirst(local, task, AppendedNodes{subtree}, maxPerLeaf, cancel)) subtree.clear();
            return subtree;
        },
        1, pool, nullptr);
    bool complete = built && !cancelled(cancel);
    for (const std::vector<kxGenericBVH::Node>& subtree : subtrees) complete = complete && !subtree.empty();
    if (!complete) return false;
    std::vector<std::pair<uint32_t, uint32_t>> stack{{0u, 0u}};  // top entry, node
    while (!stack.empty()) {
        const auto [entry, node] = stack.back();
        stack.pop_back();
        const TopRange& range = top[entry];
        if (range.subtree < 0) {
            const uint32_t left = uint32_t(nodes.size());
            nodes.emplace_back();
            nodes.emplace_back();
            nodes[node] = kxGenericBVH::Node::makeInner(range.task.box, left, left + 1);
            stack.push_back({uint32_t(range.right), left + 1});
            stack.push_back({uint32_t(range.left), left});
            continue;
        }
        const std::vector<kxGenericBVH::Node>& subtree = subtrees[size_t(range.subtree)];
        const uint32_t base = uint32_t(nodes.size()) - 1;  // local node i > 0 becomes base + i
        auto renumbered = [base](const kxGenericBVH::Node& n) {
            return n.isLeaf()
                       ? n
                       : kxGenericBVH::Node::makeInner(n.box, base + n.leftChild(), base + n.rightChild());
        };
        nodes[node] = renumbered(subtree[0]);
        for (size_t i = 1; i < subtree.size(); ++i) nodes.push_back(renumbered(subtree[i]));
    }
    std::vector<kxPageRegion> scratch = lists.ownRegions();
    for (std::vector<kxGenericBVH::Node>& subtree : subtrees) scratch.push_back(kxPageRegionOf(subtree));
    kxDropPages(scratch, pool);
    return true;
}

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
    const bool parallel = mPool != nullptr && mPool->getThreadCount() > 1 && count >= 2 * kParallelRange;
    indices.reserve(count);
    nodes.reserve(size_t(2) * count - 1);
    binCount = std::clamp<uint32_t>(binCount, 2, 256);
    Lists lists(container, indices, parallel ? mPool : nullptr,
                {kxPageRegionOf(indices), kxPageRegionOf(nodes)});
    nodes.emplace_back();
    // With one primitive per leaf every subtree's size is known, so the node list takes its final
    // size beside the top splits (which do not touch it) and the pool builds the subtrees in place.
    const bool placed = parallel && mMaxPrimitivesPerLeaf == 1;
    std::thread sizing;
    if (placed) sizing = std::thread([&nodes, count] { nodes.resize(size_t(2) * count - 1); });
    struct Joiner {
        std::thread& thread;
        ~Joiner() {
            if (thread.joinable()) thread.join();
        }
    } joiner{sizing};

    Splitter splitter(lists, binCount);
    const Task root{0, 0, count, 0, splitter.boxOf(0, count)};
    bool built;
    if (!parallel) {
        built = buildDepthFirst(splitter, root, AppendedNodes{nodes}, mMaxPrimitivesPerLeaf, cancel) &&
                !cancelled(cancel);
    } else {
        const TopSplits splits = splitTopRanges(splitter, lists, root, binCount, mPool);
        if (placed) {
            sizing.join();
            built = buildPlacedSubtrees(splits, lists, nodes, binCount, cancel, mPool);
        } else {
            built =
                buildAppendedSubtrees(splits, lists, nodes, binCount, mMaxPrimitivesPerLeaf, cancel, mPool);
        }
    }
    if (!built) bvh.clear();
    return built;
}

struct kxLinearGenericBVHBuilder::OnDemand::State {
    State(const tPrimitiveContainerInterface& container, kxGenericBVH& hierarchy, kx::ConcurrentPool* runPool,
          uint32_t maxPerLeaf, uint32_t bins)
        : bvh(hierarchy),
          pool(runPool),
          maxPrimitivesPerLeaf(maxPerLeaf),
          binCount(bins),
          lists(container, hierarchy.editPrimitiveIndices(), runPool,
                {kxPageRegionOf(hierarchy.editPrimitiveIndices())}),
          splitter(lists, bins) {}

    // The box of the whole list, in chunks on the pool (min and max: the serial bounds).
    kxBBox rootBox(uint32_t count) {
        static constexpr uint32_t kChunk = 1u << 20;
        if (pool == nullptr || count < 2 * kChunk) return splitter.boxOf(0, count);
        std::vector<uint32_t> firsts;
        for (uint32_t first = 0; first < count; first += std::min(kChunk, count - first))
            firsts.push_back(first);
        std::vector<kxBBox> parts;
        kx::concurrent::Map(
            firsts, parts,
            [this, count](uint32_t first) {
                return splitter.boxOf(first, first + std::min(kChunk, count - first));
            },
            1, pool, nullptr);
        Bounds bounds;
        for (const kxBBox& part : parts) bounds.add(part);
        return bounds.box();
    }

    struct Cut {
        uint32_t at = 0;
        kxBBox left, right;
        PartCentres centres;
    };

    // The cut of an unsplit node by splitter, on runPool's chunks when given. The partition gives
    // the parts' centre bounds, which their own splits would sweep for.
    Cut cutOf(uint32_t node, Splitter& by, kx::ConcurrentPool* runPool) {
        const kxGenericBVH::Node& range = bvh.getNodes()[node];
        const uint32_t begin = range.firstPrimitive(), end = begin + range.primitiveCount();
        const Bounds* known = centresKnown[node] != 0 ? &centres[node] : nullptr;
        Cut cut;
        cut.at = by.split(begin, end, depths[node] < kCostSplitDepth, cut.left, cut.right, runPool, known,
                          &cut.centres);
        return cut;
    }

    // The children of node from its cut, appended as a pair; the node's left child.
    uint32_t place(uint32_t node, const Cut& cut) {
        std::vector<kxGenericBVH::Node>& nodes = bvh.editNodes();
        const kxGenericBVH::Node range = nodes[node];
        const uint32_t begin = range.firstPrimitive(), end = begin + range.primitiveCount();
        const uint32_t left = uint32_t(nodes.size());
        nodes.push_back(kxGenericBVH::Node::makeLeaf(cut.left, begin, cut.at - begin));
        nodes.push_back(kxGenericBVH::Node::makeLeaf(cut.right, cut.at, end - cut.at));
        nodes[node] = kxGenericBVH::Node::makeInner(range.box, left, left + 1);
        for (int k = 0; k < 2; ++k) {
            depths.push_back(depths[node] + 1);
            counts.push_back(k == 0 ? cut.at - begin : end - cut.at);
            centresKnown.push_back(1);
        }
        centres.push_back(cut.centres.left);
        centres.push_back(cut.centres.right);
        return left;
    }

    kxGenericBVH& bvh;
    kx::ConcurrentPool* pool;  // null: every pass on the calling thread
    uint32_t maxPrimitivesPerLeaf;
    uint32_t binCount;
    Lists lists;
    Splitter splitter;
    std::vector<uint32_t> depths;       // by node
    std::vector<uint32_t> counts;       // by node: its primitives
    std::vector<Bounds> centres;        // by node not split yet: the bounds of its centres
    std::vector<uint8_t> centresKnown;  // by node: whether centres holds them (the root's are not)
};

kxLinearGenericBVHBuilder::OnDemand::OnDemand(const kxLinearGenericBVHBuilder& builder,
                                              const tPrimitiveContainerInterface& container,
                                              kxGenericBVH& bvh, uint32_t binCount, size_t nodeReserve) {
    bvh.clear();
    const uint32_t count = container.primitiveCount();
    if (count == 0 || count > MaxPrimitiveCount) return;
    kx::ConcurrentPool* pool =
        builder.mPool != nullptr && builder.mPool->getThreadCount() > 1 ? builder.mPool : nullptr;
    bvh.editPrimitiveIndices().reserve(count);
    mState = std::make_unique<State>(container, bvh, pool, builder.mMaxPrimitivesPerLeaf,
                                     std::clamp<uint32_t>(binCount, 2, 256));
    std::vector<kxGenericBVH::Node>& nodes = bvh.editNodes();
    nodes.reserve(std::max<size_t>(nodeReserve, 1));
    mState->depths.reserve(nodes.capacity());
    mState->counts.reserve(nodes.capacity());
    mState->centres.reserve(nodes.capacity());
    mState->centresKnown.reserve(nodes.capacity());
    nodes.push_back(kxGenericBVH::Node::makeLeaf(mState->rootBox(count), 0, count));
    mState->depths.push_back(0);
    mState->counts.push_back(count);
    mState->centres.emplace_back();
    mState->centresKnown.push_back(0);
}

kxLinearGenericBVHBuilder::OnDemand::~OnDemand() = default;

bool kxLinearGenericBVHBuilder::OnDemand::ready() const { return mState != nullptr; }

bool kxLinearGenericBVHBuilder::OnDemand::splittable(uint32_t node) const {
    return mState != nullptr && node < mState->counts.size() &&
           mState->counts[node] > mState->maxPrimitivesPerLeaf;
}

bool kxLinearGenericBVHBuilder::OnDemand::isSplit(uint32_t node) const {
    return mState != nullptr && node < mState->counts.size() && !mState->bvh.getNodes()[node].isLeaf();
}

uint32_t kxLinearGenericBVHBuilder::OnDemand::primitiveCount(uint32_t node) const {
    return mState != nullptr && node < mState->counts.size() ? mState->counts[node] : 0;
}

uint32_t kxLinearGenericBVHBuilder::OnDemand::split(uint32_t node) {
    if (!splittable(node)) return 0;
    State& state = *mState;
    if (isSplit(node)) return state.bvh.getNodes()[node].leftChild();
    kx::ConcurrentPool* pool =
        state.pool != nullptr && state.counts[node] >= kParallelRange ? state.pool : nullptr;
    return state.place(node, state.cutOf(node, state.splitter, pool));
}

void kxLinearGenericBVHBuilder::OnDemand::splitAll(const std::vector<uint32_t>& candidates) {
    if (mState == nullptr) return;
    State& state = *mState;
    std::vector<uint32_t> batch;
    for (const uint32_t node : candidates) {
        if (splittable(node) && !isSplit(node) && std::find(batch.begin(), batch.end(), node) == batch.end())
            batch.push_back(node);
    }
    // The children must fit the reserved room.
    const std::vector<kxGenericBVH::Node>& nodes = state.bvh.getNodes();
    batch.resize(std::min(batch.size(), (nodes.capacity() - nodes.size()) / 2));
    if (batch.empty()) return;
    if (state.pool == nullptr || batch.size() < size_t(state.pool->getThreadCount())) {
        // Fewer ranges than threads: the first one with its passes on the pool, the others later.
        if (state.pool == nullptr) {
            for (const uint32_t node : batch) split(node);
        } else {
            split(batch[0]);
        }
        return;
    }
    // Disjoint ranges: each cut on one thread with a splitter of its own, then placed in order.
    std::vector<State::Cut> cuts;
    kx::concurrent::Map(
        batch, cuts,
        [&state](uint32_t node) {
            Splitter local(state.lists, state.binCount);
            return state.cutOf(node, local, nullptr);
        },
        1, state.pool, nullptr);
    for (size_t k = 0; k < batch.size(); ++k) state.place(batch[k], cuts[k]);
}

size_t kxLinearGenericBVHBuilder::OnDemand::threadCount() const {
    return mState != nullptr && mState->pool != nullptr ? size_t(mState->pool->getThreadCount()) : 1;
}
