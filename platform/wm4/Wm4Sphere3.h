#pragma once

#include <Wm5Sphere3.h>

#include "wm4/Wm4Vector3.h"

namespace Wm4 {

// The points X with |X - Center| = Radius.
template <class Real>
class Sphere3 : public Wm5::Sphere3<Real> {
public:
    using Base = Wm5::Sphere3<Real>;
    using Base::Base;
    Sphere3() = default;  // uninitialised, as in the kit
    Sphere3(const Base& sphere) : Base(sphere) {}
};

using Sphere3f = Sphere3<float>;
using Sphere3d = Sphere3<double>;

}  // namespace Wm4
