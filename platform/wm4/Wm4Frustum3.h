#pragma once

#include <Wm5Frustum3.h>

#include "wm4/Wm4Vector3.h"

namespace Wm4 {

// An orthogonal view frustum: origin E, unit direction D, up U and right R, near and far extents
// DMin < DMax along D, and the half extents UBound and RBound of the near rectangle. Update() must
// follow a change of the four extents (it refreshes DMax / DMin, -2 UBound DMax and -2 RBound DMax).
template <class Real>
class Frustum3 : public Wm5::Frustum3<Real> {
public:
    using Base = Wm5::Frustum3<Real>;
    using Base::Base;
    Frustum3() = default;  // uninitialised, as in the kit
    Frustum3(const Base& frustum) : Base(frustum) {}
};

using Frustum3f = Frustum3<float>;
using Frustum3d = Frustum3<double>;

}  // namespace Wm4
