#pragma once

#include <Wm5Ray3.h>

#include "wm4/Wm4Vector3.h"

namespace Wm4 {

// A ray as origin and unit direction, over Wild Magic 5's.
template <class Real>
class Ray3 : public Wm5::Ray3<Real> {
public:
    using Base = Wm5::Ray3<Real>;
    using Base::Base;
    Ray3() = default;
    Ray3(const Base& ray) : Base(ray) {}
};

}  // namespace Wm4
