#pragma once

#include <Wm5Matrix3.h>

#include "wm4/Wm4Vector3.h"

namespace Wm4 {

// Wild Magic 5's matrix (row-major storage, entry (r, c) is row r, column c) with the
// Wild Magic 4 inverse.
template <class Real>
class Matrix3 : public Wm5::Matrix3<Real> {
public:
    using Base = Wm5::Matrix3<Real>;
    using Base::Base;
    Matrix3(bool makeZero = true) : Base(makeZero) {}
    Matrix3(const Base& matrix) : Base(matrix) {}

    // The zero matrix when |determinant| <= Math<Real>::ZERO_TOLERANCE.
    Matrix3 Inverse() const { return Base::Inverse(Math<Real>::ZERO_TOLERANCE); }
};

using Matrix3f = Matrix3<float>;
using Matrix3d = Matrix3<double>;

}  // namespace Wm4
