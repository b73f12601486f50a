#pragma once

#include <Wm5Matrix2.h>

#include "wm4/Wm4Vector2.h"

namespace Wm4 {

// Wild Magic 5's matrix (row-major storage, entry (r, c) is row r, column c) with the
// Wild Magic 4 inverse.
template <class Real>
class Matrix2 : public Wm5::Matrix2<Real> {
public:
    using Base = Wm5::Matrix2<Real>;
    using Base::Base;
    Matrix2(bool makeZero = true) : Base(makeZero) {}
    Matrix2(const Base& matrix) : Base(matrix) {}

    // The zero matrix when |determinant| <= Math<Real>::ZERO_TOLERANCE.
    Matrix2 Inverse() const { return Base::Inverse(Math<Real>::ZERO_TOLERANCE); }
};

using Matrix2f = Matrix2<float>;
using Matrix2d = Matrix2<double>;

}  // namespace Wm4
