#pragma once

#include <Wm5Vector4.h>

#include "wm4/Wm4Math.h"

namespace Wm4 {

// Wild Magic 5's vector under its Wild Magic 4 name; components in memory order.
template <class Real>
class Vector4 : public Wm5::Vector4<Real> {
public:
    using Base = Wm5::Vector4<Real>;
    using Base::Base;
    Vector4() = default;  // uninitialised, as in the kit
    Vector4(const Base& vector) : Base(vector) {}
};

using Vector4f = Vector4<float>;
using Vector4d = Vector4<double>;

}  // namespace Wm4
