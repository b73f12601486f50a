#pragma once

#include <Wm5Quaternion.h>

#include "wm4/Wm4Matrix3.h"

namespace Wm4 {

// Components stored w, x, y, z.
template <class Real>
class Quaternion : public Wm5::Quaternion<Real> {
public:
    using Base = Wm5::Quaternion<Real>;
    using Base::Base;
    Quaternion() = default;  // uninitialised, as in the kit
    Quaternion(const Base& quaternion) : Base(quaternion) {}
};

using Quaternionf = Quaternion<float>;
using Quaterniond = Quaternion<double>;

}  // namespace Wm4
