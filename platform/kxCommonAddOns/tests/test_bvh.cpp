/*
 * Checks the bounding volume hierarchy over axis-aligned boxes: building it whole, in a pool or
 * split by split, walking it with a query, and deriving boxes from meshes and other sources.
 * Builder tests wrap a vector of boxes in Boxes, and checkHierarchy walks a result from the root
 * to verify links, containment and that each primitive sits in one leaf. The serial build is the
 * reference: digests pin it, and the pooled and on-demand builds must match its leaves, boxes and
 * index order. Cancelled builds and empty input must leave an empty hierarchy.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kxCommonAddOns/kxBVHPrimitiveContainerCache.h"
#include "kxCommonAddOns/kxBVHTriangleContainer.h"
#include "kxCommonAddOns/kxGenericBVH.h"
#include "kxCommonAddOns/kxLinearGenericBVHBuilder.h"
#include "kxSystem/kxConcurrentPool.h"

namespace {

using V = Wm4::Vector3<float>;
using Node = kxGenericBVH::Node;

// Feeds a plain vector of boxes to the builder; a primitive's index is its position in the vector.
// It owns the boxes, so a temporary Boxes(...) in a build call lives until that call has returned.
class Boxes : public kxLinearGenericBVHBuilder::tPrimitiveContainerInterface {
public:
    explicit Boxes(std::vector<kxBBox> boxes) : mBoxes(std::move(boxes)) {}
    const kxBBox& primitiveBox(uint32_t index) const override { return mBoxes[index]; }
    uint32_t primitiveCount() const override { return uint32_t(mBoxes.size()); }

private:
    std::vector<kxBBox> mBoxes;
};

// Low corners lie in [-100, 100) and edge lengths in [0, 5), so no box is empty. The seed is fixed
// by each caller, which makes a failure repeatable.
std::vector<kxBBox> randomBoxes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> position(-100.0f, 100.0f), size(0.0f, 5.0f);
    std::vector<kxBBox> boxes;
    for (size_t i = 0; i < count; ++i) {
        const V low(position(random), position(random), position(random));
        boxes.emplace_back(low, low + V(size(random), size(random), size(random)));
    }
    return boxes;
}

// Compares exactly, with no tolerance: a parent box short by one rounding step fails. An empty
// inner box fits in any outer one, so empty primitives can sit in any leaf.
bool containsBox(const kxBBox& outer, const kxBBox& inner) {
    if (inner.isEmpty()) return true;
    for (int a = 0; a < 3; ++a) {
        if (inner.min[a] < outer.min[a] || inner.max[a] > outer.max[a]) return false;
    }
    return true;
}

// Checks everything callers rely on; returns the number of leaves.
size_t checkHierarchy(const kxGenericBVH& bvh, const std::vector<kxBBox>& boxes, uint32_t maxPerLeaf) {
    const std::vector<Node>& nodes = bvh.getNodes();
    const std::vector<uint32_t>& indices = bvh.getPrimitiveIndices();
    EXPECT_EQ(indices.size(), boxes.size());
    std::vector<uint32_t> sorted = indices;
    std::sort(sorted.begin(), sorted.end());
    // Sorted, the list must read 0, 1, 2 and so on, which rules out missing and repeated
    // primitives together.
    for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], i) << "primitive listed once";

    std::vector<int> reached(nodes.size(), 0);
    // Counts positions in the index list, not primitives. As the list holds each primitive once,
    // one visit per position puts each primitive in exactly one leaf.
    std::vector<uint32_t> listed(indices.size(), 0);
    std::vector<uint32_t> stack = {0};
    size_t leaves = 0;
    while (!stack.empty()) {
        const uint32_t index = stack.back();
        stack.pop_back();
        ++reached[index];
        const Node& node = nodes[index];
        if (node.isLeaf()) {
            ++leaves;
            EXPECT_GE(node.primitiveCount(), 1u);
            EXPECT_LE(node.primitiveCount(), maxPerLeaf);
            for (uint32_t k = 0; k < node.primitiveCount(); ++k) {
                const uint32_t position = node.firstPrimitive() + k;
                ++listed[position];
                EXPECT_TRUE(containsBox(node.box, boxes[indices[position]]));
            }
        } else {
            // Children come after their parent in the node list, so links cannot form a cycle.
            EXPECT_GT(node.leftChild(), index);
            // The on-demand test relies on this adjacency: it takes left + 1 as the right child.
            EXPECT_EQ(node.rightChild(), node.leftChild() + 1);
            EXPECT_LT(node.rightChild(), nodes.size());
            EXPECT_TRUE(containsBox(node.box, nodes[node.leftChild()].box));
            EXPECT_TRUE(containsBox(node.box, nodes[node.rightChild()].box));
            stack.push_back(node.leftChild());
            stack.push_back(node.rightChild());
        }
    }
    for (int count : reached) EXPECT_EQ(count, 1) << "every node reached once";
    for (uint32_t count : listed) EXPECT_EQ(count, 1u) << "every list position in one leaf";
    // With two children per inner node, the inner nodes number one fewer than the leaves: 4 leaves
    // need 3 inner nodes, 7 in all.
    EXPECT_EQ(nodes.size(), 2 * leaves - 1);
    return leaves;
}

struct BuildCase {
    std::string name;
    std::vector<kxBBox> boxes;
    uint32_t maxPerLeaf;
};

// SerialHierarchiesArePinned pairs these cases with its digest rows by position, so a case added,
// removed or moved here needs the same change in that table. Changed boxes or seeds need new
// digests.
std::vector<BuildCase> buildCases() {
    std::vector<BuildCase> cases;
    cases.push_back({"one", {kxBBox(0, 0, 0, 1, 1, 1)}, 1});
    cases.push_back({"two", {kxBBox(0, 0, 0, 1, 1, 1), kxBBox(5, 0, 0, 6, 1, 1)}, 1});
    cases.push_back({"three", randomBoxes(3, 1), 1});
    cases.push_back({"random 1000 one per leaf", randomBoxes(1000, 2), 1});
    cases.push_back({"random 1000 four per leaf", randomBoxes(1000, 3), 4});
    // Equal boxes have equal centres, so position cannot divide them, yet each must still get its
    // own leaf.
    cases.push_back({"equal boxes", std::vector<kxBBox>(37, kxBBox(1, 1, 1, 2, 2, 2)), 1});
    // Empty boxes still count as primitives and must be listed in a leaf like the others.
    std::vector<kxBBox> withEmpty = randomBoxes(20, 4);
    withEmpty[3] = kxBBox();
    withEmpty[11] = kxBBox();
    cases.push_back({"with empty boxes", withEmpty, 1});
    // Boxes of zero volume on a 4 by 4 grid in the plane z = 0; i = 6 gives the point (2, 1, 0).
    std::vector<kxBBox> points;
    for (int i = 0; i < 16; ++i)
        points.emplace_back(V(float(i % 4), float(i / 4), 0), V(float(i % 4), float(i / 4), 0));
    cases.push_back({"flat grid of points", points, 1});
    return cases;
}

TEST(LinearGenericBVHBuilder, BuildsAValidHierarchy) {
    for (const BuildCase& c : buildCases()) {
        SCOPED_TRACE(c.name);
        for (uint32_t bins : {2u, 10u, 20u}) {
            Boxes container(c.boxes);
            kxLinearGenericBVHBuilder builder;
            builder.setMaxPrimitivesPerLeaf(c.maxPerLeaf);
            kxGenericBVH bvh;
            ASSERT_TRUE(builder.build(container, bvh, nullptr, bins));
            const size_t leaves = checkHierarchy(bvh, c.boxes, c.maxPerLeaf);
            if (c.maxPerLeaf == 1) {
                EXPECT_EQ(leaves, c.boxes.size());
            }
            kxBBox all;
            for (const kxBBox& box : c.boxes) all.extend(box);
            // Containment both ways means equality: the root box is the exact union, neither too
            // small nor loose.
            EXPECT_TRUE(containsBox(bvh.getNodes()[0].box, all) && containsBox(all, bvh.getNodes()[0].box));
        }
    }
}

TEST(LinearGenericBVHBuilder, SameBoxesGiveSameHierarchy) {
    const std::vector<kxBBox> boxes = randomBoxes(500, 5);
    kxGenericBVH first, second;
    kxLinearGenericBVHBuilder builder;
    ASSERT_TRUE(builder.build(Boxes(boxes), first, nullptr, 10));
    ASSERT_TRUE(builder.build(Boxes(boxes), second, nullptr, 10));
    EXPECT_EQ(first.getPrimitiveIndices(), second.getPrimitiveIndices());
    ASSERT_EQ(first.getNodes().size(), second.getNodes().size());
    for (size_t i = 0; i < first.getNodes().size(); ++i) {
        EXPECT_EQ(first.getNodes()[i].A, second.getNodes()[i].A);
        EXPECT_EQ(first.getNodes()[i].B, second.getNodes()[i].B);
    }
}

// FNV-1a digest of a hierarchy: its primitive list and its nodes, bit for bit.
uint64_t hierarchyDigest(const kxGenericBVH& bvh) {
    uint64_t digest = 1469598103934665603ull;
    const auto add = [&digest](const void* data, size_t size) {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        // Each byte is mixed into the product of all bytes before it, so order counts as well as
        // content. The multiplication wraps modulo 2^64, which is defined for unsigned integers.
        for (size_t k = 0; k < size; ++k) digest = (digest ^ bytes[k]) * 1099511628211ull;
    };
    for (const uint32_t index : bvh.getPrimitiveIndices()) add(&index, sizeof(index));
    for (const Node& node : bvh.getNodes()) {
        // Fields go in one by one rather than the whole Node, which keeps any padding bytes out.
        // The raw float bits count: 0.0 and -0.0 compare equal but give different digests.
        add(&node.box.min[0], 3 * sizeof(float));
        add(&node.box.max[0], 3 * sizeof(float));
        add(&node.A, sizeof(node.A));
        add(&node.B, sizeof(node.B));
    }
    return digest;
}

// The boxes of a torus' 2 × 25 × rings triangles, in the order a mesh lists them.
std::vector<kxBBox> torusTriangleBoxes(int rings, float major, float minor) {
    // Grid index i steps around the tube, j around the ring. The remainders give point 25 the same
    // bits as point 0, so the surface closes without a seam. Digests cover these bits, so even
    // reordering the arithmetic can change them.
    const auto at = [&](int i, int j) {
        const float u = 6.2831853f * float(i % 25) / 25.0f, w = 6.2831853f * float(j % rings) / float(rings);
        return V((major + minor * std::cos(u)) * std::cos(w), (major + minor * std::cos(u)) * std::sin(w),
                 minor * std::sin(u));
    };
    std::vector<kxBBox> boxes;
    for (int i = 0; i < 25; ++i) {
        for (int j = 0; j < rings; ++j) {
            kxBBox first, second;
            for (const V& p : {at(i, j), at(i + 1, j), at(i + 1, j + 1)}) first.extend(p);
            for (const V& p : {at(i, j), at(i + 1, j + 1), at(i, j + 1)}) second.extend(p);
            boxes.push_back(first);
            boxes.push_back(second);
        }
    }
    return boxes;
}

// Serial hierarchies, node for node, as digests recorded when each split took its range's centre
// bounds in a pass of its own: the build cases, a torus part, duplicated and coincident boxes.
TEST(LinearGenericBVHBuilder, SerialHierarchiesArePinned) {
    std::vector<BuildCase> cases = buildCases();
    cases.push_back({"torus of 1000", torusTriangleBoxes(20, 20.0f, 4.0f), 4});
    std::vector<kxBBox> duplicated = torusTriangleBoxes(4, 10.0f, 2.0f);
    duplicated.insert(duplicated.end(), duplicated.begin(), duplicated.end());
    cases.push_back({"duplicated torus", duplicated, 4});
    cases.push_back({"equal boxes four per leaf", std::vector<kxBBox>(37, kxBBox(1, 1, 1, 2, 2, 2)), 4});
    // Per case, with 2 and with 10 bins.
    const uint64_t digests[][2] = {
        {0xd6b8b5cec3cb1e1bull, 0xd6b8b5cec3cb1e1bull},  // one
        {0x967cb2e5d7bd6f0dull, 0x967cb2e5d7bd6f0dull},  // two
        {0xee0c342525649517ull, 0xee0c342525649517ull},  // three
        {0xddbb5afce0d7ac2full, 0xbdba554925386c96ull},  // random 1000 one per leaf
        {0xb3ecbf10dea854aeull, 0x76b06f1ceb7221aaull},  // random 1000 four per leaf
        {0xc785146e17c3bfa3ull, 0xc785146e17c3bfa3ull},  // equal boxes
        {0xbe77c45173645fe4ull, 0xbe81fad2ce6537c1ull},  // with empty boxes
        {0x8469aaeb062a665ull, 0x8469aaeb062a665ull},    // flat grid of points
        {0x58602cefed043b56ull, 0xf85c12771d6a7e24ull},  // torus of 1000
        {0x6a2a2f179f618bc9ull, 0x170374914b1b556bull},  // duplicated torus
        {0x53c4b08b4f8ac732ull, 0x53c4b08b4f8ac732ull},  // equal boxes four per leaf
    };
    // Cases and digests are matched by index only, so a missing row must stop the test before the
    // comparisons.
    ASSERT_EQ(cases.size(), std::size(digests));
    for (size_t k = 0; k < cases.size(); ++k) {
        const BuildCase& c = cases[k];
        for (int b = 0; b < 2; ++b) {
            const uint32_t bins = b == 0 ? 2u : 10u;
            kxLinearGenericBVHBuilder builder;
            builder.setMaxPrimitivesPerLeaf(c.maxPerLeaf);
            kxGenericBVH bvh;
            ASSERT_TRUE(builder.build(Boxes(c.boxes), bvh, nullptr, bins));
            const uint64_t digest = hierarchyDigest(bvh);
            // The message prints the digest obtained, in hexadecimal as the table has it, for when
            // a change to the hierarchy is intended.
            EXPECT_EQ(digest, digests[k][b]) << c.name << " bins " << bins << std::hex << " 0x" << digest;
        }
    }
}

// Subtrees built by a pool must give the serial hierarchy node for node: on scattered boxes, on
// clustered ones (deep cost splits) and on many equal boxes (median splits in the parallel part).
TEST(LinearGenericBVHBuilder, PoolBuildIsTheSerialBuild) {
    std::vector<kxBBox> clustered = randomBoxes(40000, 11);
    // Every third box shrinks to a hundredth and moves to x = 1000: a low corner at x = -50 lands
    // at 999.5. The rest stay within 105 of the origin on each axis, so a dense cluster faces a
    // sparse one.
    for (size_t i = 0; i < clustered.size(); i += 3) {
        const V shift(1000.0f, 0.0f, 0.0f);
        clustered[i] = kxBBox(clustered[i].min * 0.01f + shift, clustered[i].max * 0.01f + shift);
    }
    std::vector<kxBBox> equal = randomBoxes(20000, 12);
    equal.insert(equal.end(), 20000, kxBBox(1, 1, 1, 2, 2, 2));
    const std::vector<std::pair<std::string, std::vector<kxBBox>>> cases = {
        {"scattered", randomBoxes(40000, 10)}, {"clustered", clustered}, {"equal", equal}};
    kx::ConcurrentPool pool(4);
    for (const auto& [name, boxes] : cases) {
        SCOPED_TRACE(name);
        for (uint32_t perLeaf : {1u, 4u}) {
            kxLinearGenericBVHBuilder serial, parallel;
            serial.setMaxPrimitivesPerLeaf(perLeaf);
            parallel.setMaxPrimitivesPerLeaf(perLeaf);
            parallel.setPool(&pool);
            kxGenericBVH first, second;
            ASSERT_TRUE(serial.build(Boxes(boxes), first, nullptr, 10));
            ASSERT_TRUE(parallel.build(Boxes(boxes), second, nullptr, 10));
            checkHierarchy(second, boxes, perLeaf);
            EXPECT_EQ(first.getPrimitiveIndices(), second.getPrimitiveIndices());
            ASSERT_EQ(first.getNodes().size(), second.getNodes().size());
            // Differences are counted and reported once, since a mismatch near the root could
            // otherwise print tens of thousands of failures.
            size_t differing = 0;
            for (size_t i = 0; i < first.getNodes().size(); ++i) {
                const Node &a = first.getNodes()[i], &b = second.getNodes()[i];
                differing += a.A != b.A || a.B != b.B || a.box.min != b.box.min || a.box.max != b.box.max;
            }
            EXPECT_EQ(differing, 0u);
        }
    }
    class Stop : public kx::kxCancelInterfaceReadOnly {
        bool shouldCancel() const override { return true; }
    } stop;
    for (uint32_t perLeaf : {1u, 4u}) {
        kxLinearGenericBVHBuilder parallel;
        parallel.setMaxPrimitivesPerLeaf(perLeaf);
        parallel.setPool(&pool);
        kxGenericBVH bvh;
        // A cancelled build must leave no partial hierarchy. The second round reuses the pool, so
        // it must stay usable after a cancellation.
        EXPECT_FALSE(parallel.build(Boxes(randomBoxes(40000, 13)), bvh, &stop, 10)) << perLeaf;
        EXPECT_TRUE(bvh.isEmpty()) << perLeaf;
    }
}

TEST(LinearGenericBVHBuilder, OnDemandSplitsAreTheWholeHierarchys) {
    // Every node split on demand, walked beside the whole hierarchy: the same boxes, the same leaves
    // over the same runs of the same index list. Scattered, clustered (the pool's chunked passes),
    // equal boxes and a skewed row that goes below the cost-split depth (median splits).
    std::vector<kxBBox> clustered = randomBoxes(40000, 21);
    for (size_t i = 0; i < clustered.size(); i += 3) {
        const V shift(1000.0f, 0.0f, 0.0f);
        clustered[i] = kxBBox(clustered[i].min * 0.01f + shift, clustered[i].max * 0.01f + shift);
    }
    std::vector<kxBBox> equal = randomBoxes(3000, 22);
    equal.insert(equal.end(), 3000, kxBBox(1, 1, 1, 2, 2, 2));
    std::vector<kxBBox> skewed;
    // The exponents run from the smallest positive float, 2^-149, to the largest power of two a
    // float holds, 2^127: 277 boxes.
    for (int i = -149; i < 128; ++i)
        skewed.emplace_back(std::ldexp(1.0f, i), 0, 0, std::ldexp(1.0f, i), 1, 1);
    const std::vector<std::pair<std::string, std::vector<kxBBox>>> cases = {
        {"scattered", randomBoxes(5000, 20)}, {"clustered", clustered}, {"equal", equal}, {"skewed", skewed}};
    kx::ConcurrentPool pool(4);
    for (const auto& [name, boxes] : cases) {
        for (uint32_t perLeaf : {1u, 4u}) {
            for (kx::ConcurrentPool* runPool : {static_cast<kx::ConcurrentPool*>(nullptr), &pool}) {
                SCOPED_TRACE(name + ", " + std::to_string(perLeaf) + " per leaf" + (runPool ? ", pool" : ""));
                kxLinearGenericBVHBuilder builder;
                builder.setMaxPrimitivesPerLeaf(perLeaf);
                kxGenericBVH whole, grown;
                const Boxes container(boxes);
                // Built before setPool, so the reference is the serial hierarchy in both rounds.
                ASSERT_TRUE(builder.build(container, whole, nullptr, 20));
                builder.setPool(runPool);
                // 2n exceeds the 2n - 1 nodes that n boxes need at one per leaf, the largest
                // hierarchy possible here.
                kxLinearGenericBVHBuilder::OnDemand onDemand(builder, container, grown, 20, 2 * boxes.size());
                ASSERT_TRUE(onDemand.ready());
                // The two hierarchies may number the same node differently, so the walk carries
                // pairs of matching nodes instead of one index.
                std::vector<std::pair<uint32_t, uint32_t>> stack = {{0, 0}};  // whole node, grown node
                size_t leaves = 0;
                while (!stack.empty()) {
                    const auto [w, g] = stack.back();
                    stack.pop_back();
                    const Node wholeNode = whole.getNodes()[w];
                    ASSERT_EQ(wholeNode.box.min, grown.getNodes()[g].box.min);
                    ASSERT_EQ(wholeNode.box.max, grown.getNodes()[g].box.max);
                    if (wholeNode.isLeaf()) {
                        ASSERT_FALSE(onDemand.splittable(g));
                        // Zero can mean no split because node 0 is the root and never a left
                        // child.
                        EXPECT_EQ(onDemand.split(g), 0u);
                        // Looked up after split(), not before: a call that adds nodes may move the
                        // list and leave older references dangling.
                        const Node& leaf = grown.getNodes()[g];
                        ASSERT_TRUE(leaf.isLeaf());
                        ASSERT_EQ(leaf.firstPrimitive(), wholeNode.firstPrimitive());
                        ASSERT_EQ(leaf.primitiveCount(), wholeNode.primitiveCount());
                        ASSERT_EQ(onDemand.primitiveCount(g), wholeNode.primitiveCount());
                        ++leaves;
                        continue;
                    }
                    ASSERT_TRUE(onDemand.splittable(g));
                    if (runPool != nullptr && !onDemand.isSplit(g)) {
                        // Ahead of their turns: this node and those waiting, at once.
                        std::vector<uint32_t> batch{g};
                        // Takes up to five waiting nodes from the top of the stack, the ones the
                        // walk reaches next. Among them can be leaves and nodes an earlier batch
                        // has split already, and splitAll must cope with both.
                        for (auto next = stack.rbegin(); next != stack.rend() && batch.size() < 6; ++next)
                            batch.push_back(next->second);
                        onDemand.splitAll(batch);
                        ASSERT_TRUE(onDemand.isSplit(g));
                    }
                    const uint32_t left = onDemand.split(g);
                    ASSERT_NE(left, 0u);
                    ASSERT_EQ(grown.getNodes()[g].leftChild(), left);
                    stack.push_back({wholeNode.rightChild(), left + 1});
                    stack.push_back({wholeNode.leftChild(), left});
                }
                EXPECT_EQ(grown.getNodes().size(), whole.getNodes().size());
                // Fewest leaves possible, rounded up: 277 boxes at four per leaf need (277 + 3) /
                // 4 = 70.
                EXPECT_GE(leaves, (boxes.size() + perLeaf - 1) / perLeaf);
                // The index list is compared only after the walk, once all splits have had their
                // chance to reorder it.
                EXPECT_EQ(grown.getPrimitiveIndices(), whole.getPrimitiveIndices());
            }
        }
    }
    kxGenericBVH none;
    kxLinearGenericBVHBuilder builder;
    const Boxes empty({});
    // Here an empty container makes the object not ready, while build() counts it as success with
    // an empty result.
    EXPECT_FALSE(kxLinearGenericBVHBuilder::OnDemand(builder, empty, none).ready());
    EXPECT_TRUE(none.isEmpty());
}

TEST(LinearGenericBVHBuilder, RootSplitSeparatesDistantClusters) {
    std::vector<kxBBox> boxes;
    for (int i = 0; i < 8; ++i) {
        // The clusters alternate in the list, so halving it in list order would mix them; the
        // split has to go by position.
        const float x = (i % 2 == 0 ? 0.0f : 1000.0f) + float(i);
        boxes.emplace_back(x, 0, 0, x + 1, 1, 1);
    }
    kxGenericBVH bvh;
    kxLinearGenericBVHBuilder builder;
    builder.setMaxPrimitivesPerLeaf(1);
    ASSERT_TRUE(builder.build(Boxes(boxes), bvh, nullptr, 10));
    const Node& root = bvh.getNodes()[0];
    const kxBBox& left = bvh.getNodes()[root.leftChild()].box;
    const kxBBox& right = bvh.getNodes()[root.rightChild()].box;
    EXPECT_FALSE(left.overlaps(right));
    // Even boxes span x from 0 to 7 and odd ones 1001 to 1008, so the right split gives 7 + 7 =
    // 14. A child holding boxes of both clusters would measure about 1000.
    EXPECT_LT(left.getMaxExtent() + right.getMaxExtent(), 100.0f);
}

TEST(LinearGenericBVHBuilder, DepthStaysBoundedOnSkewedInput) {
    // Centres at 2^i over the whole float range: a cost split peels off a few boxes per level.
    std::vector<kxBBox> boxes;
    for (int i = -149; i < 128; ++i) {
        const float x = std::ldexp(1.0f, i);
        boxes.emplace_back(x, 0, 0, x, 1, 1);
    }
    kxGenericBVH bvh;
    kxLinearGenericBVHBuilder builder;
    builder.setMaxPrimitivesPerLeaf(1);
    ASSERT_TRUE(builder.build(Boxes(boxes), bvh, nullptr, 10));
    checkHierarchy(bvh, boxes, 1);
    std::vector<std::pair<uint32_t, uint32_t>> stack = {{0, 0}};
    uint32_t deepest = 0;
    while (!stack.empty()) {
        const auto [index, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        const Node& node = bvh.getNodes()[index];
        if (!node.isLeaf()) {
            stack.push_back({node.leftChild(), depth + 1});
            stack.push_back({node.rightChild(), depth + 1});
        }
    }
    // Nine halvings take 277 boxes down to single ones, since 2^9 = 512; peeling off one box per
    // level all the way could instead go 276 deep.
    EXPECT_LE(deepest, 48u + 9u);
}

TEST(LinearGenericBVHBuilder, EmptyContainerAndCancellation) {
    kxLinearGenericBVHBuilder builder;
    kxGenericBVH bvh;
    // Fills the hierarchy first, so that the empty build has old contents to remove.
    ASSERT_TRUE(builder.build(Boxes(randomBoxes(10, 6)), bvh));
    EXPECT_TRUE(builder.build(Boxes({}), bvh));
    EXPECT_TRUE(bvh.isEmpty());
    EXPECT_TRUE(bvh.getPrimitiveIndices().empty());

    class Stop : public kx::kxCancelInterfaceReadOnly {
        bool shouldCancel() const override { return true; }
    } stop;
    // Cancellation has to be noticed for a handful of boxes as well as for thousands.
    for (size_t count : {size_t(10), size_t(5000)}) {
        EXPECT_FALSE(builder.build(Boxes(randomBoxes(count, 7)), bvh, &stop, 10));
        EXPECT_TRUE(bvh.isEmpty());
        EXPECT_TRUE(bvh.getPrimitiveIndices().empty());
    }
}

// Records the query like a box-overlap helper would.
struct OverlapQuery {
    kxBBox query;
    const std::vector<kxBBox>* boxes;
    std::vector<uint32_t> hits;
    // False skips the whole subtree. That loses no hits because a node's box contains every box
    // below it, as checkHierarchy verifies.
    bool visitNode(const kxBBox& box) const { return box.overlaps(query); }
    void visitPrimitive(uint32_t primitive) {
        // A leaf's box can overlap the query while some of its primitives do not, so each is
        // tested again.
        if ((*boxes)[primitive].overlaps(query)) hits.push_back(primitive);
    }
};

TEST(GenericBVHTraversal, FindsWhatABruteForceQueryFinds) {
    const std::vector<kxBBox> boxes = randomBoxes(2000, 8);
    kxLinearGenericBVHBuilder builder;
    kxGenericBVH bvh;
    ASSERT_TRUE(builder.build(Boxes(boxes), bvh, nullptr, 20));
    const std::vector<kxBBox> queries = randomBoxes(100, 9);
    for (const kxBBox& query : queries) {
        OverlapQuery helper{query, &boxes, {}};
        bvh.traverseBVH(helper);
        std::vector<uint32_t> expected;
        for (uint32_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].overlaps(query)) expected.push_back(i);
        }
        // Hits arrive in traversal order, the expected ones in index order. Sorting keeps
        // duplicates, so a primitive visited twice still fails.
        std::sort(helper.hits.begin(), helper.hits.end());
        EXPECT_EQ(helper.hits, expected);
    }
}

TEST(GenericBVHTraversal, RightChildFirstAndMalformedLinksSkipped) {
    kxGenericBVH bvh;
    // Entries differ from their positions, which shows that the visitor receives the listed
    // primitive and not its place in the list.
    bvh.editPrimitiveIndices() = {7, 8, 9};
    const kxBBox box(0, 0, 0, 1, 1, 1);
    bvh.editNodes() = {Node::makeInner(box, 1, 2), Node::makeLeaf(box, 0, 1), Node::makeLeaf(box, 1, 5)};
    struct Order {
        std::vector<uint32_t> seen;
        bool visitNode(const kxBBox&) { return true; }
        void visitPrimitive(uint32_t primitive) { seen.push_back(primitive); }
    } order;
    bvh.traverseBVH(order);
    // Right leaf first; its run is cut at the end of the list.
    EXPECT_EQ(order.seen, (std::vector<uint32_t>{8, 9, 7}));

    // A child pointing back to its parent and one past the node list are not followed.
    bvh.editNodes() = {Node::makeInner(box, 0, 5)};
    order.seen.clear();
    bvh.traverseBVH(order);
    EXPECT_TRUE(order.seen.empty());
    kxGenericBVH empty;
    empty.traverseBVH(order);
    EXPECT_TRUE(order.seen.empty());
}

TEST(GenericBVH, MemoryUsedCountsBothListsAndClearFreesThem) {
    kxLinearGenericBVHBuilder builder;
    kxGenericBVH bvh;
    const size_t emptySize = bvh.getMemoryUsed();
    ASSERT_TRUE(builder.build(Boxes(randomBoxes(100, 10)), bvh));
    // A lower bound only, as the lists may hold more capacity than they use; 4 is the size of one
    // index in bytes.
    EXPECT_GE(bvh.getMemoryUsed(),
              emptySize + bvh.getNodes().size() * sizeof(Node) + bvh.getPrimitiveIndices().size() * 4);
    bvh.clear();
    EXPECT_EQ(bvh.getMemoryUsed(), emptySize);
}

// Builds a mesh of positions alone and returns a bare pointer; the tests put it straight into a
// kxPointer.
kx::kxTriMesh* makeMesh(const std::vector<V>& positions, const std::vector<uint32_t>& indices,
                        kx::kxIndexBuffer::IndexBufferType type = kx::kxIndexBuffer::IBT_32BIT) {
    kx::kxAttributes attributes;
    attributes.SetPositionChannels(3);
    auto* vb = new kx::kxVertexBuffer(attributes, int(positions.size()));
    for (size_t i = 0; i < positions.size(); ++i) vb->Position3(int(i)) = positions[i];
    auto* ib = new kx::kxIndexBuffer(int(indices.size()), type);
    for (size_t i = 0; i < indices.size(); ++i) {
        if (type == kx::kxIndexBuffer::IBT_32BIT) {
            ib->GetData()[i] = indices[i];
        } else {
            // GetData() writes 32-bit entries, so 16-bit ones go through the raw pointer. The cast
            // keeps the low 16 bits: 67636 becomes 2100.
            static_cast<uint16_t*>(ib->GetRawData())[i] = uint16_t(indices[i]);
        }
    }
    return new kx::kxTriMesh(vb, ib);
}

TEST(BVHTriangleContainer, OneBoxPerTriangleAndEmptyForBadIndices) {
    const std::vector<V> positions = {V(0, 0, 0), V(1, 0, 0), V(0, 2, 0), V(0, 0, 3)};
    // The trailing index does not make a triangle; triangle 2 names vertex 9.
    const std::vector<uint32_t> indices = {0, 1, 2, 0, 2, 3, 1, 9, 0, 2};
    for (auto type : {kx::kxIndexBuffer::IBT_32BIT, kx::kxIndexBuffer::IBT_16BIT}) {
        kx::kxPointer<kx::kxTriMesh> mesh(makeMesh(positions, indices, type));
        const kxBVHTriangleContainer container(*mesh);
        ASSERT_EQ(container.primitiveCount(), 3u);
        EXPECT_EQ(container.primitiveBox(0).min, V(0, 0, 0));
        EXPECT_EQ(container.primitiveBox(0).max, V(1, 2, 0));
        EXPECT_EQ(container.primitiveBox(1).max, V(0, 2, 3));
        // A triangle with a bad index keeps its slot with an empty box, so primitive numbers stay
        // equal to triangle numbers.
        EXPECT_TRUE(container.primitiveBox(2).isEmpty());
    }
    EXPECT_EQ(kxBVHTriangleContainer(nullptr, nullptr).primitiveCount(), 0u);
}

TEST(BVHTriangleContainer, PoolBoxesAreTheSerialBoxes) {
    std::mt19937 random(21);
    std::uniform_real_distribution<float> coordinate(-50.0f, 50.0f);
    std::vector<V> positions(30000);
    for (V& p : positions) p = V(coordinate(random), coordinate(random), coordinate(random));
    std::vector<uint32_t> indices(3 * 60000 + 1);
    for (size_t k = 0; k < indices.size(); ++k) {
        // Every 97th index past the vertices: its triangle's box is empty.
        indices[k] = k % 97 == 0 ? uint32_t(positions.size() + k) : uint32_t(random() % positions.size());
    }
    kx::ConcurrentPool pool(4);
    for (auto type : {kx::kxIndexBuffer::IBT_32BIT, kx::kxIndexBuffer::IBT_16BIT}) {
        SCOPED_TRACE(type);
        kx::kxPointer<kx::kxTriMesh> mesh(makeMesh(positions, indices, type));
        const kxBVHTriangleContainer serial(*mesh), spread(*mesh, &pool);
        ASSERT_EQ(spread.primitiveCount(), serial.primitiveCount());
        size_t differing = 0, empty = 0;
        for (uint32_t t = 0; t < serial.primitiveCount(); ++t) {
            const kxBBox &a = serial.primitiveBox(t), &b = spread.primitiveBox(t);
            differing += a.min != b.min || a.max != b.max;
            empty += a.isEmpty();
        }
        EXPECT_EQ(differing, 0u);
        // Some of the large indices wrap to valid vertices when stored in 16 bits, so the number
        // of empty boxes depends on the index type; the test asks only for a mix.
        EXPECT_GT(empty, 0u);
        EXPECT_LT(empty, size_t(serial.primitiveCount()));
    }
}

}  // namespace

// A source type of the cache, with its box hook next to it.
namespace sample {
struct Segments {
    std::vector<std::pair<V, V>> list;
};
// The cache template finds this function by argument-dependent lookup, so it must stay in the
// namespace of Segments. It appends one box per segment in list order, which makes a primitive's
// index its segment's position.
void computeBVHPrimitiveBoxes(const Segments& segments, std::vector<kxBBox>& boxes) {
    for (const auto& segment : segments.list) {
        kxBBox box;
        box.extend(segment.first);
        box.extend(segment.second);
        boxes.push_back(box);
    }
}
}  // namespace sample

namespace {

TEST(BVHPrimitiveContainerCache, BoxesComeFromTheSourceHook) {
    // The second segment's ends are out of order on x: (5, 5, 5) and (4, 6, 5) must give the box
    // from (4, 5, 5) to (5, 6, 5).
    sample::Segments segments{{{V(0, 0, 0), V(1, 1, 1)}, {V(5, 5, 5), V(4, 6, 5)}}};
    const kxBVHPrimitiveContainerCache<sample::Segments> cache(segments);
    ASSERT_EQ(cache.primitiveCount(), 2u);
    EXPECT_EQ(cache.primitiveBox(1).min, V(4, 5, 5));
    EXPECT_EQ(cache.primitiveBox(1).max, V(5, 6, 5));
    kxGenericBVH bvh;
    kxLinearGenericBVHBuilder builder;
    builder.setMaxPrimitivesPerLeaf(1);
    ASSERT_TRUE(builder.build(cache, bvh, nullptr, 10));
    // Two primitives in leaves of their own plus the root.
    EXPECT_EQ(bvh.getNodes().size(), 3u);
}

}  // namespace
