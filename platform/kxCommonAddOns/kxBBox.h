#pragma once
// Axis-aligned box in single precision: minimum x, y, z then maximum x, y, z (24 bytes, no padding).
// The empty box is (+inf, +inf, +inf, -inf, -inf, -inf): extending it by a point gives that point.
// Every test treats the box as closed.

#include <limits>

#include "wm4/Wm4Box3.h"
#include "wm4/Wm4Vector3.h"

class kxBBox {
public:
    // The empty box.
    kxBBox()
        : min(std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
              std::numeric_limits<float>::infinity()),
          max(-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
              -std::numeric_limits<float>::infinity()) {}
    kxBBox(const Wm4::Vector3<float>& minimum, const Wm4::Vector3<float>& maximum)
        : min(minimum), max(maximum) {}
    kxBBox(float minX, float minY, float minZ, float maxX, float maxY, float maxZ)
        : min(minX, minY, minZ), max(maxX, maxY, maxZ) {}

    // True when the minimum exceeds the maximum on some axis (or a bound is NaN).
    bool isEmpty() const { return !(min[0] <= max[0] && min[1] <= max[1] && min[2] <= max[2]); }
    void setEmpty() { *this = kxBBox(); }

    // NaN coordinates are ignored.
    void extend(const Wm4::Vector3<float>& point) {
        // Selects rather than branches: compiles to minss / maxss, with the same NaN and zero rules.
        for (int a = 0; a < 3; ++a) {
            min[a] = point[a] < min[a] ? point[a] : min[a];
            max[a] = point[a] > max[a] ? point[a] : max[a];
        }
    }
    // An empty box changes nothing.
    void extend(const kxBBox& box) {
        for (int a = 0; a < 3; ++a) {
            min[a] = box.min[a] < min[a] ? box.min[a] : min[a];
            max[a] = box.max[a] > max[a] ? box.max[a] : max[a];
        }
    }

    Wm4::Vector3<float> getCenter() const {
        return Wm4::Vector3<float>((min[0] + max[0]) * 0.5f, (min[1] + max[1]) * 0.5f,
                                   (min[2] + max[2]) * 0.5f);
    }
    // Maximum minus minimum per axis.
    Wm4::Vector3<float> getSize() const {
        return Wm4::Vector3<float>(max[0] - min[0], max[1] - min[1], max[2] - min[2]);
    }
    // The largest side.
    float getMaxExtent() const {
        const Wm4::Vector3<float> size = getSize();
        float largest = size[0];
        if (size[1] > largest) largest = size[1];
        if (size[2] > largest) largest = size[2];
        return largest;
    }
    // Half the surface area; 0 for an empty box.
    float getHalfArea() const {
        if (isEmpty()) return 0.0f;
        const Wm4::Vector3<float> size = getSize();
        return size[0] * size[1] + size[1] * size[2] + size[2] * size[0];
    }

    // Inclusive on every axis: boxes that share a face, an edge or a corner overlap.
    bool overlaps(const kxBBox& other) const {
        return other.max[0] >= min[0] && max[0] >= other.min[0] && other.max[1] >= min[1] &&
               max[1] >= other.min[1] && other.max[2] >= min[2] && max[2] >= other.min[2];
    }
    bool contains(const Wm4::Vector3<float>& point) const {
        return point[0] >= min[0] && point[0] <= max[0] && point[1] >= min[1] && point[1] <= max[1] &&
               point[2] >= min[2] && point[2] <= max[2];
    }

    // Separating-axis test of the closed box against the closed triangle, in double precision: a
    // triangle that touches a face, an edge or a corner overlaps. Degenerate triangles (segments,
    // points) and flat boxes are handled; an empty box or a non-finite coordinate never overlaps.
    bool overlapsTriangle(const Wm4::Vector3<float>& p0, const Wm4::Vector3<float>& p1,
                          const Wm4::Vector3<float>& p2) const;

    // The same box as an oriented box: centre, the unit axes x, y, z, half sizes.
    Wm4::Box3<float> convert() const;

    Wm4::Vector3<float> min;
    Wm4::Vector3<float> max;
};

static_assert(sizeof(kxBBox) == 24, "kxBBox is six floats");
