#pragma once

#include <Wm5Vector2.h>

#include "wm4/Wm4Math.h"

namespace Wm4 {

// Wild Magic 5's vector under its Wild Magic 4 name; components in memory order.
template <class Real>
class Vector2 : public Wm5::Vector2<Real> {
public:
    using Base = Wm5::Vector2<Real>;
    using Base::Base;
    Vector2() = default;  // uninitialised, as in the kit
    Vector2(const Base& vector) : Base(vector) {}
};

using Vector2f = Vector2<float>;
using Vector2d = Vector2<double>;

}  // namespace Wm4
