#pragma once

#include <Wm5Plane3.h>

#include "wm4/Wm4Vector3.h"

namespace Wm4 {

// The points X with Normal . X = Constant; stored as the normal, then the constant.
template <class Real>
class Plane3 : public Wm5::Plane3<Real> {
public:
    using Base = Wm5::Plane3<Real>;
    using Base::Base;
    Plane3() = default;  // uninitialised, as in the kit
    Plane3(const Base& plane) : Base(plane) {}
};

using Plane3f = Plane3<float>;
using Plane3d = Plane3<double>;

}  // namespace Wm4
