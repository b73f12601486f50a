#pragma once
// One view of the exact hidden-line drawing: the world-to-clip transformation, the normalised view
// volume (-1..1 on every axis, depth growing away from the viewer) and an integer grid over it.
//
// Matrices apply to row vectors: a world point p maps to (p, 1) · viewProjection. Grid points are
// BakedVertex triples; every later visibility decision is taken in integers on them. The grid keeps
// 2 · xyBitSize + zBitSize <= 59, which bounds the plane and edge functions of baked triangles below
// 2^63, and at most 24 bits per axis, so that grid coordinates stay exact as floats (the hierarchy
// boxes over baked triangles are floats).
//
// A plain copyable value; nothing is allocated.

#include <cstdint>
#include <utility>

#include "wm4/Wm4Matrix4.h"
#include "wm4/Wm4Vector2.h"
#include "wm4/Wm4Vector3.h"
#include "wm4/Wm4Vector4.h"

namespace ctr {

// A grid point: column, row, quantised depth (larger is farther).
struct BakedVertex {
    int32_t x;
    int32_t y;
    int32_t z;
};

inline bool operator==(const BakedVertex& a, const BakedVertex& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
inline bool operator!=(const BakedVertex& a, const BakedVertex& b) { return !(a == b); }

class DiscreteProjectionSpace {
public:
    // Value of all three fields of a vertex outside the view volume (beyond any grid coordinate).
    static constexpr int32_t kOutsideCoordinate = 268435456;  // 2^28
    static constexpr uint32_t kMaxBitSize = 24;
    static constexpr uint32_t kMaxTotalBits = 59;  // 2 · xy + z
    static constexpr uint32_t kDefaultXYBitSize = 20;
    static constexpr uint32_t kDefaultZBitSize = 19;

    // Identity matrices, bounds (-1, -1, -1)..(1, 1, 1), the default bit sizes, ratios computed.
    DiscreteProjectionSpace();

    // Copies both matrices; the ratios are not recomputed (call updateRatios or setVoxelBitSize).
    void setViewProjection(const Wm4::Matrix4<float>& viewProjectionMatrix,
                           const Wm4::Matrix4<float>& inverseViewProjectionMatrix);
    // False, nothing changed, unless both sizes are in 2..kMaxBitSize and 2 · xy + z <= 59; else
    // stores them, updates the ratios and returns true.
    bool setVoxelBitSize(uint32_t xyBits, uint32_t zBits);
    // The longer side of the view gets 2^xyBitSize - 1 cells, the shorter side proportionally fewer
    // (at least one), so that a cell covers the same world length along x and y.
    void updateRatios();

    // World length of one normalised unit along x and y, measured in the normalised plane z = 0.
    Wm4::Vector2<float> computeFrustumSizeXY() const;

    // Clips the world segment a-b to the view volume: the kept parameter range (tStart, tEnd), 0 at
    // a and 1 at b, with the kept end points quantised into gridA (the one nearer a) and gridB and
    // their clip-space w in wA and wB. (1, 0), outputs untouched, when the segment lies wholly
    // outside one plane. Intersections are computed from the midpoint of the current piece, so
    // both directions of an edge give the same points.
    std::pair<float, float> clipEdgeWorld(const Wm4::Vector3<float>& a, const Wm4::Vector3<float>& b,
                                          BakedVertex& gridA, BakedVertex& gridB, float& wA, float& wB) const;

    // Sutherland-Hodgman clipping of the clip-space triangle polygon[0..2] against the six planes.
    // Both buffers belong to the caller and hold at least 9 vertices; the pointers are exchanged
    // after every plane that cuts, so polygon ends on the result. count is its vertex count;
    // edgeCodes holds 2 bits per result vertex i (bits 2i, 2i + 1): the source edge on which the
    // polygon edge ending at vertex i lies (1: 2->0, 2: 0->1, 3: 1->2, 0: along a plane); 0x39 for
    // an untouched triangle. False, count and edgeCodes untouched, when the triangle lies wholly
    // outside one plane.
    bool clipTriangle(Wm4::Vector4<float>*& polygon, Wm4::Vector4<float>*& scratch, uint32_t& count,
                      uint32_t& edgeCodes) const;

    // A clip-space point divided by its w, clamped to the bounds and quantised. A NaN coordinate
    // gives the lower end of its axis.
    BakedVertex quantizeClamped(const Wm4::Vector4<float>& clip) const;
    // A grid point back in world space: g · inverseRatios + boundsMin, then through the inverse
    // view projection and divided by w.
    Wm4::Vector3<float> unproject(const BakedVertex& grid) const;

    Wm4::Matrix4<float> viewProjection;         // world to clip space
    Wm4::Matrix4<float> inverseViewProjection;  // normalised space to world (then divide by w)
    Wm4::Vector3<float> boundsMin;              // (-1, -1, -1)
    Wm4::Vector3<float> boundsMax;              // (1, 1, 1)
    Wm4::Vector3<float> ratios;                 // grid cells per normalised unit
    Wm4::Vector3<float> inverseRatios;          // normalised units per grid cell
    uint32_t xyBitSize;
    uint32_t zBitSize;
};

}  // namespace ctr
