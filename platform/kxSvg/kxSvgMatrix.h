#pragma once
// 3x3 single-precision matrix of 2D affine transformations: stored row by row, applied to column
// vectors, translation in the third column. A point (x, y) maps to
// (m[0]·x + m[1]·y + m[2], m[3]·x + m[4]·y + m[5]).

#include <cstring>

namespace kx {
namespace svg {

struct Matrix3f {
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    Matrix3f() = default;
    Matrix3f(float m00, float m01, float m02, float m10, float m11, float m12, float m20 = 0, float m21 = 0,
             float m22 = 1)
        : m{m00, m01, m02, m10, m11, m12, m20, m21, m22} {}

    // The SVG form matrix(a b c d e f).
    static Matrix3f FromSvg(float a, float b, float c, float d, float e, float f) {
        return Matrix3f(a, c, e, b, d, f);
    }

    float operator()(int row, int column) const { return m[row * 3 + column]; }
    float& operator()(int row, int column) { return m[row * 3 + column]; }

    Matrix3f operator*(const Matrix3f& o) const {
        Matrix3f r;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                r.m[i * 3 + j] = m[i * 3] * o.m[j] + m[i * 3 + 1] * o.m[3 + j] + m[i * 3 + 2] * o.m[6 + j];
            }
        }
        return r;
    }

    void apply(float x, float y, float& outX, float& outY) const {
        outX = m[0] * x + m[1] * y + m[2];
        outY = m[3] * x + m[4] * y + m[5];
    }

    // Bit-for-bit comparison.
    bool sameBits(const Matrix3f& o) const { return std::memcmp(m, o.m, sizeof(m)) == 0; }

    static const Matrix3f IDENTITY;
};

inline const Matrix3f Matrix3f::IDENTITY{};

}  // namespace svg
}  // namespace kx
