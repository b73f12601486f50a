#pragma once

#include <Wm5Segment3.h>

#include "wm4/Wm4Vector3.h"

namespace Wm4 {

// A segment as centre, unit direction and extent (half length), over Wild Magic 5's.
template <class Real>
class Segment3 : public Wm5::Segment3<Real> {
public:
    using Base = Wm5::Segment3<Real>;
    using Base::Base;
    Segment3() = default;
    Segment3(const Base& segment) : Base(segment) {}
};

}  // namespace Wm4
