#pragma once

#include <Wm5Matrix4.h>

#include "wm4/Wm4Vector4.h"

namespace Wm4 {

// Wild Magic 5's matrix (row-major storage, entry (r, c) is row r, column c) with the
// Wild Magic 4 inverse.
template <class Real>
class Matrix4 : public Wm5::Matrix4<Real> {
public:
    using Base = Wm5::Matrix4<Real>;
    using Base::Base;
    Matrix4(bool makeZero = true) : Base(makeZero) {}
    Matrix4(const Base& matrix) : Base(matrix) {}

    // The zero matrix when |determinant| <= Math<Real>::ZERO_TOLERANCE.
    Matrix4 Inverse() const { return Base::Inverse(Math<Real>::ZERO_TOLERANCE); }
};

using Matrix4f = Matrix4<float>;
using Matrix4d = Matrix4<double>;

}  // namespace Wm4
