/*
 * Maps world-space edges and triangles into a bounded integer grid laid over normalized projection
 * space, and grid points back to world space. Points are multiplied as row vectors by the
 * view-projection matrix, clipped in homogeneous coordinates against the bounds, and only then
 * divided by w and scaled to grid indices. Clipping before the divide keeps points with negative w
 * out of the result. The grid scale is derived from the inverse matrix, the bounds and the bit
 * sizes as they stand when updateRatios runs, and both quantizing and unprojecting rely on it.
 */
#include "DiscreteProjectionSpace.h"

#include <algorithm>
#include <cmath>

namespace ctr {

namespace {

constexpr int kPlaneCount = 6;

// Plane p: axis p / 2, lower bound for even p. A point exactly on a plane is inside.
bool outside(const Wm4::Vector4<float>& point, int plane, float bound) {
    const int axis = plane / 2;
    // Comparing against bound * w avoids a division, so w may be zero or negative here. Passing
    // both planes of an axis needs min * w <= c <= max * w, which a negative w cannot meet when
    // min < max.
    return (plane & 1) == 0 ? bound * point[3] > point[axis] : point[axis] > bound * point[3];
}

// The intersection of the edge from -> to with the plane, from the edge's midpoint: the same point
// whichever way the edge is walked. s is the step from the midpoint along to - from.
Wm4::Vector4<float> intersect(const Wm4::Vector4<float>& from, const Wm4::Vector4<float>& to, int plane,
                              float bound, float& s) {
    const int axis = plane / 2;
    Wm4::Vector4<float> m, d;
    for (int c = 0; c < 4; ++c) {
        m[c] = (from[c] + to[c]) / 2.0f;
        d[c] = to[c] - from[c];
    }
    // Solves m[axis] + s * d[axis] = bound * (m[3] + s * d[3]). The ends must lie on different
    // sides of the plane, or the divisor can be zero. Swapping the ends negates both d and s, so s
    // * d, and with it the point, stays the same. An edge from x = 0 to x = 4 with w = 1 and bound
    // 1 gives s = (1 - 2) / 4 = -0.25 and x = 1.
    s = (bound * m[3] - m[axis]) / (d[axis] - bound * d[3]);
    Wm4::Vector4<float> point;
    for (int c = 0; c < 4; ++c) {
        point[c] = m[c] + s * d[c];
    }
    return point;
}

Wm4::Vector4<float> homogeneous(const Wm4::Vector3<float>& p) {
    return Wm4::Vector4<float>(p[0], p[1], p[2], 1.0f);
}

}  // namespace

DiscreteProjectionSpace::DiscreteProjectionSpace()
    : viewProjection(Wm4::Matrix4<float>::IDENTITY),
      inverseViewProjection(Wm4::Matrix4<float>::IDENTITY),
      boundsMin(-1.0f, -1.0f, -1.0f),
      boundsMax(1.0f, 1.0f, 1.0f),
      ratios(1.0f, 1.0f, 1.0f),
      inverseRatios(1.0f, 1.0f, 1.0f),
      xyBitSize(kDefaultXYBitSize),
      zBitSize(kDefaultZBitSize) {
    // Runs after all the initializers because it reads the bounds, the inverse matrix and the bit
    // sizes; it replaces the ratios of 1 set above.
    updateRatios();
}

// The inverse is neither computed nor checked here: the caller must pass a matching pair, since
// clipping uses one matrix and unprojecting the other.
void DiscreteProjectionSpace::setViewProjection(const Wm4::Matrix4<float>& viewProjectionMatrix,
                                                const Wm4::Matrix4<float>& inverseViewProjectionMatrix) {
    viewProjection = viewProjectionMatrix;
    inverseViewProjection = inverseViewProjectionMatrix;
}

bool DiscreteProjectionSpace::setVoxelBitSize(uint32_t xyBits, uint32_t zBits) {
    // x and y each take xyBits, hence the factor of two. The single limits are tested first, so a
    // huge xyBits is refused before the doubled sum could wrap. A refusal leaves the sizes and
    // ratios unchanged.
    if (xyBits < 2 || zBits < 2 || xyBits > kMaxBitSize || zBits > kMaxBitSize ||
        2 * xyBits + zBits > kMaxTotalBits) {
        return false;
    }
    xyBitSize = xyBits;
    zBitSize = zBits;
    updateRatios();
    return true;
}

void DiscreteProjectionSpace::updateRatios() {
    const Wm4::Vector2<float> size = computeFrustumSizeXY();
    const float rangeX = boundsMax[0] - boundsMin[0];
    const float rangeY = boundsMax[1] - boundsMin[1];
    const float rangeZ = boundsMax[2] - boundsMin[2];
    // The fields are public: keep the shifts defined whatever was stored.
    const float maxXY = float((uint32_t(1) << std::min<uint32_t>(xyBitSize, 31)) - 1u);
    const float maxZ = float((uint32_t(1) << std::min<uint32_t>(zBitSize, 31)) - 1u);
    const float worldX = size[0] * rangeX;
    const float worldY = size[1] * rangeY;
    float cellsX, cellsY;
    // The longer world side gets the full index range and the shorter one a proportional share,
    // which keeps cells about square in world units at normalized depth 0. With 4 bits and sides
    // of 4 and 1, x gets 15 cells and y gets 1 * 15 / 4 = 3.75. The floor of 1 keeps the inverse
    // ratios finite for a very thin side.
    if (worldX >= worldY) {
        cellsX = maxXY;
        cellsY = std::max(1.0f, worldY * maxXY / worldX);
    } else {
        cellsY = maxXY;
        cellsX = std::max(1.0f, worldX * maxXY / worldY);
    }
    ratios = Wm4::Vector3<float>(cellsX / rangeX, cellsY / rangeY, maxZ / rangeZ);
    inverseRatios = Wm4::Vector3<float>(rangeX / cellsX, rangeY / cellsY, rangeZ / maxZ);
}

// Measures the world length of one normalized unit along x and along y from the centre at depth 0;
// identity matrices give (1, 1).
Wm4::Vector2<float> DiscreteProjectionSpace::computeFrustumSizeXY() const {
    auto unprojectNormalized = [this](float x, float y) {
        const Wm4::Vector4<float> p = Wm4::Vector4<float>(x, y, 0.0f, 1.0f) * inverseViewProjection;
        return Wm4::Vector3<float>(p[0] / p[3], p[1] / p[3], p[2] / p[3]);
    };
    const Wm4::Vector3<float> o = unprojectNormalized(0.0f, 0.0f);
    const Wm4::Vector3<float> x = unprojectNormalized(1.0f, 0.0f);
    const Wm4::Vector3<float> y = unprojectNormalized(0.0f, 1.0f);
    return Wm4::Vector2<float>((x - o).Length(), (y - o).Length());
}

std::pair<float, float> DiscreteProjectionSpace::clipEdgeWorld(const Wm4::Vector3<float>& a,
                                                               const Wm4::Vector3<float>& b,
                                                               BakedVertex& gridA, BakedVertex& gridB,
                                                               float& wA, float& wB) const {
    Wm4::Vector4<float> p = homogeneous(a) * viewProjection;
    Wm4::Vector4<float> q = homogeneous(b) * viewProjection;
    float t0 = 0.0f, t1 = 1.0f;
    for (int plane = 0; plane < kPlaneCount; ++plane) {
        const float bound = (plane & 1) == 0 ? boundsMin[plane / 2] : boundsMax[plane / 2];
        const bool pOut = outside(p, plane, bound);
        const bool qOut = outside(q, plane, bound);
        if (pOut && qOut) {
            // Both ends beyond one plane: the reversed range, start 1 and end 0, marks an empty
            // result, and the grid and w outputs are left unwritten.
            return {1.0f, 0.0f};
        }
        if (!pOut && !qOut) {
            continue;
        }
        float s;
        const Wm4::Vector4<float> point = intersect(p, q, plane, bound, s);
        // s runs from -0.5 to 0.5 over the part still left, so it is shifted and rescaled to the
        // whole edge. If the range is already [0, 0.25], s = 0 gives 0.125. The projection is
        // linear before the divide, so t is also the parameter along the world edge from a to b.
        const float t = (s + 0.5f) * (t1 - t0) + t0;
        if (pOut) {
            p = point;
            t0 = t;
        } else {
            q = point;
            t1 = t;
        }
    }
    gridA = quantizeClamped(p);
    gridB = quantizeClamped(q);
    wA = p[3];
    wB = q[3];
    return {t0, t1};
}

// Clips the triangle in polygon plane by plane, swapping the two caller arrays after each cut, so
// the result is wherever polygon points on return. A convex polygon gains at most one vertex per
// plane, so both arrays need room for 3 + 6 = 9. On false, count and edgeCodes are not written.
bool DiscreteProjectionSpace::clipTriangle(Wm4::Vector4<float>*& polygon, Wm4::Vector4<float>*& scratch,
                                           uint32_t& count, uint32_t& edgeCodes) const {
    uint32_t n = 3;
    uint32_t codes = 0x39;  // vertex i ends the source edge of code i + 1
    for (int plane = 0; plane < kPlaneCount; ++plane) {
        const float bound = (plane & 1) == 0 ? boundsMin[plane / 2] : boundsMax[plane / 2];
        bool out[9];
        uint32_t outCount = 0;
        for (uint32_t i = 0; i < n; ++i) {
            out[i] = outside(polygon[i], plane, bound);
            outCount += out[i] ? 1u : 0u;
        }
        if (outCount == 0) {
            continue;
        }
        if (outCount == n) {
            return false;
        }
        uint32_t written = 0;
        uint32_t writtenCodes = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t previous = i == 0 ? n - 1 : i - 1;
            const uint32_t code = (codes >> (2 * i)) & 3u;
            if (out[previous] != out[i]) {
                float s;
                scratch[written] = intersect(polygon[previous], polygon[i], plane, bound, s);
                // Each vertex carries two bits naming the source edge that ends at it. Leaving the
                // inside, the new point still ends that source edge and keeps its code. Entering,
                // the edge to the new point runs along the clip plane and gets 0, while the inside
                // vertex written next keeps the source code.
                writtenCodes |= (out[i] ? code : 0u) << (2 * written);
                ++written;
            }
            if (!out[i]) {
                scratch[written] = polygon[i];
                writtenCodes |= code << (2 * written);
                ++written;
            }
        }
        std::swap(polygon, scratch);
        n = written;
        codes = writtenCodes;
    }
    count = n;
    edgeCodes = codes;
    return true;
}

BakedVertex DiscreteProjectionSpace::quantizeClamped(const Wm4::Vector4<float>& clip) const {
    int32_t grid[3];
    for (int axis = 0; axis < 3; ++axis) {
        float n = clip[axis] / clip[3];
        n = std::max(std::min(n, boundsMax[axis]), boundsMin[axis]);
        // A zero w with a zero coordinate gives NaN, which passes through the min and max above;
        // converting it to an integer would be undefined.
        if (std::isnan(n)) {
            n = boundsMin[axis];
        }
        // Truncates towards the lower bound: with bounds -1 to 1 and 15 cells the ratio is 7.5, so
        // 0 maps to index 7 and 1 to index 15.
        grid[axis] = int32_t((n - boundsMin[axis]) * ratios[axis]);
    }
    return BakedVertex{grid[0], grid[1], grid[2]};
}

Wm4::Vector3<float> DiscreteProjectionSpace::unproject(const BakedVertex& grid) const {
    // Gives the lower corner of the cell, not its centre, so a round trip can move a point by up
    // to one cell towards boundsMin.
    const Wm4::Vector4<float> n(float(grid.x) * inverseRatios[0] + boundsMin[0],
                                float(grid.y) * inverseRatios[1] + boundsMin[1],
                                float(grid.z) * inverseRatios[2] + boundsMin[2], 1.0f);
    const Wm4::Vector4<float> p = n * inverseViewProjection;
    return Wm4::Vector3<float>(p[0] / p[3], p[1] / p[3], p[2] / p[3]);
}

}  // namespace ctr
