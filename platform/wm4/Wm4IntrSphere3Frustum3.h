#pragma once

#include <Wm5IntrSphere3Frustum3.h>

#include "wm4/Wm4Frustum3.h"
#include "wm4/Wm4Sphere3.h"

namespace Wm4 {

// Test() is true when the sphere and the frustum overlap. The query keeps the addresses of both
// objects: they must outlive it.
template <class Real>
class IntrSphere3Frustum3 : public Wm5::IntrSphere3Frustum3<Real> {
public:
    using Base = Wm5::IntrSphere3Frustum3<Real>;
    using Base::Base;
};

using IntrSphere3Frustum3f = IntrSphere3Frustum3<float>;
using IntrSphere3Frustum3d = IntrSphere3Frustum3<double>;

}  // namespace Wm4
