#pragma once
// Oriented box: centre, three mutually perpendicular unit axes and the half lengths along them. A
// point C + y0·A0 + y1·A1 + y2·A2 lies in the box when |yi| <= Extent[i] for every i. In memory:
// the centre, the three axes, the three extents (15 reals).

#include <Wm5Box3.h>

#include "wm4/Wm4Vector3.h"

namespace Wm4 {

template <class Real>
class Box3 {
public:
    Box3() = default;  // uninitialised, as in the kit
    Box3(const Vector3<Real>& center, const Vector3<Real> axis[3], const Real extent[3]) : Center(center) {
        for (int i = 0; i < 3; ++i) {
            Axis[i] = axis[i];
            Extent[i] = extent[i];
        }
    }
    Box3(const Vector3<Real>& center, const Vector3<Real>& axis0, const Vector3<Real>& axis1,
         const Vector3<Real>& axis2, Real extent0, Real extent1, Real extent2)
        : Center(center), Axis{axis0, axis1, axis2}, Extent{extent0, extent1, extent2} {}
    explicit Box3(const Wm5::Box3<Real>& box)
        : Box3(box.Center, box.Axis[0], box.Axis[1], box.Axis[2], box.Extent[0], box.Extent[1],
               box.Extent[2]) {}

    Wm5::Box3<Real> toWm5() const {
        return Wm5::Box3<Real>(Center, Axis[0], Axis[1], Axis[2], Extent[0], Extent[1], Extent[2]);
    }

    // Corners C ± E0·A0 ± E1·A1 ± E2·A2; corner i takes the + sign on axis a when bit a of i is set.
    void ComputeVertices(Vector3<Real> vertex[8]) const {
        for (int i = 0; i < 8; ++i) {
            Vector3<Real> corner = Center;
            for (int a = 0; a < 3; ++a) {
                const Real signedExtent = (i >> a) & 1 ? Extent[a] : -Extent[a];
                corner = corner + Axis[a] * signedExtent;
            }
            vertex[i] = corner;
        }
    }

    Vector3<Real> Center;
    Vector3<Real> Axis[3];
    Real Extent[3];
};

using Box3f = Box3<float>;
using Box3d = Box3<double>;

static_assert(sizeof(Box3<float>) == 60, "Box3<float> is 15 floats");

}  // namespace Wm4
