#pragma once
// Polyline heads by end vertex, for the joining (PolylineJoining.h): each vertex's entries in
// insertion order; entries are never removed. The fill on the pool and the frozen copy of the first
// trials are in PolylineEndpointIndex.cpp.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "PolylineBuilding.h"

namespace ctr {
#pragma GCC visibility push(hidden)
namespace polylines {

class EndpointIndex {
public:
    void init(uint32_t vertexCount) {
        mFirst.assign(vertexCount, kNone);
        mLast.assign(vertexCount, kNone);
        mNodes.clear();
    }
    void add(uint32_t vertex, ArcFeature* head) {
        const uint32_t node = uint32_t(mNodes.size());
        mNodes.push_back(Node{head, kNone});
        if (mFirst[vertex] == kNone) {
            mFirst[vertex] = node;
        } else {
            mNodes[mLast[vertex]].next = node;
        }
        mLast[vertex] = node;
    }
    // fn(head) for the vertex's entries in order, until it returns true; whether it did.
    template <class Fn>
    bool anyAt(uint32_t vertex, const Fn& fn) const {
        for (uint32_t n = mFirst[vertex]; n != kNone; n = mNodes[n].next) {
            if (fn(mNodes[n].head)) return true;
        }
        return false;
    }

    // As init, then add(ends[k], heads[k]) for k in order, with room for spare more entries. The ends
    // are first parted by vertex range (ranges of k count their parts, then place their ends there in
    // order); each job then sets the rows of one vertex range from its part, in the order of k. ends
    // and heads have one size.
    void fillOnPool(uint32_t vertexCount, const EndVertices& ends, const FeatureRefs& heads, size_t spare,
                    size_t ranges, kx::ConcurrentPool* pool);

    // The rows as fillOnPool left them, apart from the index: node k is heads[k] there, and the
    // entries added later never change them.
    struct Frozen {
        // fn(k) for the vertex's nodes in order, until it returns true; whether it did.
        template <class Fn>
        bool anyAt(uint32_t vertex, const Fn& fn) const {
            for (uint32_t n = first[vertex]; n != kNone; n = next[n]) {
                if (fn(n)) return true;
            }
            return false;
        }
        std::vector<Unset<uint32_t>> first;  // per vertex
        std::vector<Unset<uint32_t>> next;   // per node

        // The memory of the copy.
        void addRegions(std::vector<kxPageRegion>& regions) {
            regions.push_back(kxPageRegionOf(first));
            regions.push_back(kxPageRegionOf(next));
        }
    };
    // Copies the rows into frozen, right after fillOnPool, in ranges on the pool.
    void freeze(Frozen& frozen, size_t ranges, kx::ConcurrentPool* pool) const;

    // The memory of the index.
    void addRegions(std::vector<kxPageRegion>& regions) {
        regions.push_back(kxPageRegionOf(mFirst));
        regions.push_back(kxPageRegionOf(mLast));
        regions.push_back(kxPageRegionOf(mNodes));
    }

private:
    static constexpr uint32_t kNone = 0xffffffffu;
    struct Node {
        Node() {}  // left unset: the lists are sized first and filled by jobs
        Node(ArcFeature* h, uint32_t n) : head(h), next(n) {}
        ArcFeature* head;
        uint32_t next;
    };
    std::vector<Unset<uint32_t>> mFirst, mLast;  // per vertex: first and last node, kNone when empty
    std::vector<Node> mNodes;
};

}  // namespace polylines
#pragma GCC visibility pop
}  // namespace ctr
