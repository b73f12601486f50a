#pragma once

#include <Wm5Vector3.h>

#include "wm4/Wm4Math.h"

namespace Wm4 {

// Wild Magic 5's vector under its Wild Magic 4 name; components in memory order.
template <class Real>
class Vector3 : public Wm5::Vector3<Real> {
public:
    using Base = Wm5::Vector3<Real>;
    using Base::Base;
    Vector3() = default;  // uninitialised, as in the kit
    Vector3(const Base& vector) : Base(vector) {}
};

using Vector3f = Vector3<float>;
using Vector3d = Vector3<double>;

}  // namespace Wm4
