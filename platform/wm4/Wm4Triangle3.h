#pragma once

#include <Wm5Triangle3.h>

#include "wm4/Wm4Vector3.h"

namespace Wm4 {

// A triangle by its three corners, over Wild Magic 5's.
template <class Real>
class Triangle3 : public Wm5::Triangle3<Real> {
public:
    using Base = Wm5::Triangle3<Real>;
    using Base::Base;
    Triangle3() = default;
    Triangle3(const Base& triangle) : Base(triangle) {}
};

}  // namespace Wm4
