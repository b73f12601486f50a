#pragma once
// An arc of circle as an implicit binary hierarchy of sub-arcs: node 0 is the whole arc, the
// children of node n are 2n + 1 (lower half of its angular range) and 2n + 2 (upper half), and the
// 1,024 nodes of level 10 (1,023 to 2,046) are the leaves, measured through their chords. A fixed-size
// record for the caller's stack; it owns nothing.

#include <cstdint>

#include "kxCommonAddOns/kxBBox.h"
#include "wm4/Wm4Vector3.h"

namespace kx {

class kxSubArcHierarchy {
public:
    static constexpr uint32_t kDepth = 10;
    static constexpr uint32_t kFirstLeaf = 1023;
    static constexpr uint32_t kLastNode = 2046;

    // World-space centre and unit directions; radius, tolerance and the sweep (degrees) as given.
    kxSubArcHierarchy(const Wm4::Vector3<float>& centre, const Wm4::Vector3<float>& start,
                      const Wm4::Vector3<float>& side, float radius, float radiusTolerance, float angle);

    static uint32_t NodeLevel(uint32_t node) { return 31u - uint32_t(__builtin_clz(node + 1)); }
    static bool IsLeaf(uint32_t node) { return NodeLevel(node) >= kDepth; }

    // Box of a node of level 0 to 10: its end points and the extreme points inside its range.
    kxBBox getNodeBox(uint32_t node) const;
    // End points of a leaf's chord.
    void getLeafChord(uint32_t node, Wm4::Vector3<float>& from, Wm4::Vector3<float>& to) const;
    // radiusTolerance plus the sagitta of one leaf.
    float getPrecisionTerm() const;

    Wm4::Vector3<float> center;
    Wm4::Vector3<float> startDirection;  // u
    Wm4::Vector3<float> sideDirection;   // v
    Wm4::Vector3<float> normal;          // u x v
    float radius;
    float radiusTolerance;
    float angle;  // sweep in degrees
    Wm4::Vector3<float> extremePoints[6];
    uint32_t extremeLeaves[6];
    uint32_t extremeCount;
    uint32_t depth;

private:
    void nodeRange(uint32_t node, uint32_t& level, uint32_t& index, float& t0, float& t1) const;
    Wm4::Vector3<float> pointAt(float t) const;
};

}  // namespace kx
