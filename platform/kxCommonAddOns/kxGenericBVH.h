#pragma once
// Bounding-volume hierarchy over the primitives of a container (kxLinearGenericBVHBuilder fills it).
//
// Two lists: the primitive-index list (positions in the container; every leaf lists a run of it) and
// the node list, node 0 being the root. A node is its box and two words A and B:
//   leaf  : both top bits of A set; its primitives are the B entries of the primitive-index list
//           from position A & 0x3FFFFFFF;
//   inner : children A & 0x3FFFFFFF (left) and B & 0x0FFFFFFF (right); the builder stores the right
//           child right after the left one and every inner node has two children.
// An empty hierarchy (no node) stands for an empty container.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kxCommonAddOns/kxBBox.h"

class kxGenericBVH {
public:
    static constexpr uint32_t LeafFlags = 0xC0000000u;
    static constexpr uint32_t FirstMask = 0x3FFFFFFFu;
    static constexpr uint32_t RightMask = 0x0FFFFFFFu;

    struct Node {
        kxBBox box;
        uint32_t A = 0;
        uint32_t B = 0;

        bool isLeaf() const { return (A & LeafFlags) == LeafFlags; }
        // Leaf accessors.
        uint32_t firstPrimitive() const { return A & FirstMask; }
        uint32_t primitiveCount() const { return B; }
        // Inner-node accessors.
        uint32_t leftChild() const { return A & FirstMask; }
        uint32_t rightChild() const { return B & RightMask; }

        static Node makeLeaf(const kxBBox& box, uint32_t first, uint32_t count) {
            return Node{box, LeafFlags | (first & FirstMask), count};
        }
        static Node makeInner(const kxBBox& box, uint32_t left, uint32_t right) {
            return Node{box, left & FirstMask, right & RightMask};
        }
    };
    static_assert(sizeof(Node) == 32, "node is a box and two words");

    const std::vector<uint32_t>& getPrimitiveIndices() const { return mPrimitiveIndices; }
    std::vector<uint32_t>& editPrimitiveIndices() { return mPrimitiveIndices; }
    const std::vector<Node>& getNodes() const { return mNodes; }
    std::vector<Node>& editNodes() { return mNodes; }

    bool isEmpty() const { return mNodes.empty(); }
    // Empties both lists and frees their storage.
    void clear() {
        std::vector<uint32_t>().swap(mPrimitiveIndices);
        std::vector<Node>().swap(mNodes);
    }
    // Bytes held by the object and its two lists.
    size_t getMemoryUsed() const {
        return sizeof(*this) + mPrimitiveIndices.capacity() * sizeof(uint32_t) +
               mNodes.capacity() * sizeof(Node);
    }

    // Depth-first query from the root. Helper provides
    //   bool visitNode(const kxBBox& nodeBox)    descend into the node (or its primitives) when true;
    //   void visitPrimitive(uint32_t primitive)  called with each primitive index of a visited leaf.
    // An inner node pushes its children from the left to the right one inclusive, so the right child
    // is visited first. Children at or before their parent, and indices outside the lists, are skipped.
    template <class Helper>
    void traverseBVH(Helper& helper) const;

private:
    std::vector<uint32_t> mPrimitiveIndices;  // container positions, leaf runs one after the other
    std::vector<Node> mNodes;                 // node 0 is the root
};

template <class Helper>
void kxGenericBVH::traverseBVH(Helper& helper) const {
    if (mNodes.empty()) {
        return;
    }
    const size_t nodeCount = mNodes.size();
    const size_t indexCount = mPrimitiveIndices.size();
    std::vector<uint32_t> stack;
    stack.reserve(256);
    stack.push_back(0);
    while (!stack.empty()) {
        const uint32_t index = stack.back();
        stack.pop_back();
        const Node& node = mNodes[index];
        if (!helper.visitNode(node.box)) {
            continue;
        }
        if (node.isLeaf()) {
            const size_t first = node.firstPrimitive();
            const size_t end = first + node.primitiveCount();
            for (size_t position = first; position < end && position < indexCount; ++position) {
                helper.visitPrimitive(mPrimitiveIndices[position]);
            }
        } else {
            const uint32_t left = node.leftChild();
            const uint32_t right = node.rightChild();
            // Children come after their parent; anything else would loop.
            for (uint32_t child = left > index ? left : index + 1; child <= right && child < nodeCount;
                 ++child) {
                stack.push_back(child);
            }
        }
    }
}
