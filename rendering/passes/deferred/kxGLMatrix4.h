#pragma once
// 4 x 4 float matrices in OpenGL's column-major order, as the lighting passes build and upload them
// (untransposed). A camera's row-vector matrix read as 16 floats is already its column-major form.

#include <cmath>

#include "wm4/Wm4Matrix4.h"
#include "wm4/Wm4Vector3.h"
#include "wm4/Wm4Vector4.h"

namespace kx {

struct kxGLMatrix4 {
    float m[16];  // column c, row r at m[4 * c + r]

    static kxGLMatrix4 Identity() {
        kxGLMatrix4 out{};
        out.m[0] = out.m[5] = out.m[10] = out.m[15] = 1.0f;
        return out;
    }
    // The camera matrix M (row-vector form) as the column-vector matrix M^T.
    static kxGLMatrix4 FromRowForm(const Wm4::Matrix4<float>& rowForm) {
        kxGLMatrix4 out;
        const float* data = static_cast<const float*>(rowForm);
        for (int i = 0; i < 16; ++i) out.m[i] = data[i];
        return out;
    }
    static kxGLMatrix4 Translation(const Wm4::Vector3<float>& t) {
        kxGLMatrix4 out = Identity();
        out.m[12] = t[0], out.m[13] = t[1], out.m[14] = t[2];
        return out;
    }
    static kxGLMatrix4 Scale(const Wm4::Vector3<float>& s) {
        kxGLMatrix4 out = Identity();
        out.m[0] = s[0], out.m[5] = s[1], out.m[10] = s[2];
        return out;
    }
    // Counter-clockwise by angle radians about the unit axis (identity for angle 0 or a zero axis).
    static kxGLMatrix4 Rotation(const Wm4::Vector3<float>& axis, float angle) {
        kxGLMatrix4 out = Identity();
        const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
        const float x = axis[0], y = axis[1], z = axis[2];
        const float r[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                               {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                               {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) out.m[4 * col + row] = r[row][col];
        return out;
    }
    kxGLMatrix4 operator*(const kxGLMatrix4& b) const {
        kxGLMatrix4 out;
        for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 4; ++row) {
                float sum = 0.0f;
                for (int k = 0; k < 4; ++k) sum += m[4 * k + row] * b.m[4 * col + k];
                out.m[4 * col + row] = sum;
            }
        return out;
    }
    Wm4::Vector4<float> operator*(const Wm4::Vector4<float>& v) const {
        Wm4::Vector4<float> out;
        for (int row = 0; row < 4; ++row)
            out[row] = m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2] + m[12 + row] * v[3];
        return out;
    }
    float operator()(int row, int col) const { return m[4 * col + row]; }
    kxGLMatrix4 transposed() const {
        kxGLMatrix4 out;
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col) out.m[4 * row + col] = m[4 * col + row];
        return out;
    }
};

}  // namespace kx
