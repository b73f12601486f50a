#pragma once

// Affine transformation of 3D space, kept in one of two forms:
//   RS form       Y = R (s . X) + t   (R a rotation, s a per-axis scale, "." component by component)
//   general form  Y = M X + t
// Three flags record which shortcuts hold (identity, RS form, uniform scale). A plain value type;
// const members may be called from several threads at once.

#include <cfloat>
#include <cmath>
#include <cstring>

#include "wm4/Wm4Math.h"
#include "wm4/Wm4Matrix3.h"
#include "wm4/Wm4Matrix4.h"
#include "wm4/Wm4Plane3.h"
#include "wm4/Wm4Vector3.h"

namespace kx {

template <class T>
class kxGenericTransformation {
public:
    using Vector3 = Wm4::Vector3<T>;
    using Matrix3 = Wm4::Matrix3<T>;
    using Matrix4 = Wm4::Matrix4<T>;
    using Plane3 = Wm4::Plane3<T>;

    kxGenericTransformation() { MakeIdentity(); }

    void MakeIdentity() {
        matrix = Matrix3::IDENTITY;
        translate = Vector3::ZERO;
        scale = Vector3::ONE;
        isIdentity = true;
        isRSMatrix = true;
        isUniformScale = true;
    }

    // Leaves isIdentity as it is; call recomputeIsIdentity afterwards when it matters.
    void MakeUnitScale() {
        scale = Vector3::ONE;
        isUniformScale = true;
    }

    bool IsIdentity() const { return isIdentity; }
    bool IsRSMatrix() const { return isRSMatrix; }
    bool IsUniformScale() const { return isRSMatrix && isUniformScale; }

    // All fifteen stored numbers are finite (the scale counts in the general form too).
    bool IsFinite() const;

    // R is taken as a rotation without any check.
    void SetRotate(const Matrix3& rotate) {
        matrix = rotate;
        isRSMatrix = true;
        isIdentity = identityTest();
    }
    const Matrix3& GetRotate() const { return matrix; }
    // Writable matrix; call recomputeIsIdentity after editing it.
    Matrix3& GetRotate() { return matrix; }

    // Switches to the general form; the stored scale stays but leaves the mapping.
    void SetMatrix(const Matrix3& linear) {
        matrix = linear;
        isRSMatrix = false;
        isUniformScale = false;
        isIdentity = identityTest();
    }
    const Matrix3& GetMatrix() const { return matrix; }

    void SetTranslate(const Vector3& translation) {
        translate = translation;
        isIdentity = identityTest();
    }
    const Vector3& GetTranslate() const { return translate; }

    // Neither scale setter leaves the general form.
    void SetScale(const Vector3& factors) {
        scale = factors;
        isUniformScale = scale[1] == scale[0] && scale[0] == scale[2];
        isIdentity = identityTest();
    }
    void SetUniformScale(T factor) {
        scale = Vector3(factor, factor, factor);
        isUniformScale = true;
        isIdentity = identityTest();
    }
    const Vector3& GetScale() const { return scale; }
    T GetUniformScale() const { return scale[0]; }

    void recomputeIsIdentity() { isIdentity = identityTest(); }

    // The stored flag itself (IsUniformScale also asks for the RS form).
    bool GetUniformScaleFlag() const { return isUniformScale; }
    // Replaces every stored value as given, flags included (stream records keep them all).
    void SetRaw(const Matrix3& linear, const Vector3& translation, const Vector3& factors, bool identity,
                bool rsMatrix, bool uniformScale) {
        matrix = linear;
        translate = translation;
        scale = factors;
        isIdentity = identity;
        isRSMatrix = rsMatrix;
        isUniformScale = uniformScale;
    }

    // Upper bound of the largest stretch factor of the linear part.
    T GetNorm() const;

    // Row-vector layout: (x, y, z, 1) * out = (x', y', z', 1).
    void GetHomogeneous(Matrix4& out) const;
    // Replaces the state by the decomposition of the upper 3x4 part of `h`; `transposed` true
    // reads the row-vector layout GetHomogeneous writes.
    void FromHomogeneousMatrix(const Matrix4& h, bool transposed);

    // Exact: matrix bytes, numeric translation and scale, flags.
    bool operator==(const kxGenericTransformation& other) const;
    bool operator!=(const kxGenericTransformation& other) const { return !(*this == other); }
    // Tolerant (1e-6 per matrix entry; squared distances for translation and scale); flags ignored.
    bool Equals(const kxGenericTransformation& other) const;

    // This becomes a after b (b applied first); this object must be neither a nor b.
    void Product(const kxGenericTransformation& a, const kxGenericTransformation& b);

    // withTranslation false transforms a direction.
    Vector3 ApplyForward(const Vector3& point, bool withTranslation) const;
    // `output` has room for `count` points and may be `input`; count <= 0 writes nothing.
    void ApplyForward(int count, const Vector3* input, Vector3* output, bool withTranslation) const;
    Vector3 ApplyInverse(const Vector3& point, bool withTranslation) const;
    // The translation is always removed.
    void ApplyInverse(int count, const Vector3* input, Vector3* output) const;
    Vector3 InvertVector(const Vector3& vector) const { return ApplyInverse(vector, false); }
    Plane3 ApplyForward(const Plane3& plane) const;
    // `out` must be another object than this one.
    void Inverse(kxGenericTransformation& out) const;
    // Unit normal of the transformed surface; the zero vector when degenerate.
    Vector3 ApplyNormal(const Vector3& normal) const;

private:
    static bool isIdentityMatrix(const Matrix3& m) {
        return std::memcmp(static_cast<const T*>(m), static_cast<const T*>(Matrix3::IDENTITY),
                           9 * sizeof(T)) == 0;
    }
    static Vector3 multiply(const Vector3& a, const Vector3& b) {
        return Vector3(a[0] * b[0], a[1] * b[1], a[2] * b[2]);
    }
    // transpose(m) * v
    static Vector3 transposeTimes(const Matrix3& m, const Vector3& v) {
        return Vector3(m(0, 0) * v[0] + m(1, 0) * v[1] + m(2, 0) * v[2],
                       m(0, 1) * v[0] + m(1, 1) * v[1] + m(2, 1) * v[2],
                       m(0, 2) * v[0] + m(1, 2) * v[1] + m(2, 2) * v[2]);
    }
    // v / |v|, or the zero vector when the length is zero, NaN or too small to invert.
    static Vector3 normalizedOrZero(const Vector3& v) {
        const T length = std::sqrt(v.Dot(v));
        if (length == T(0) || std::isnan(length)) {
            return Vector3::ZERO;
        }
        const T inverse = T(1) / length;
        if (static_cast<double>(inverse) > DBL_MAX) {
            return Vector3::ZERO;
        }
        return Vector3(v * inverse);
    }

    bool identityTest() const {
        return translate[0] == T(0) && translate[1] == T(0) && translate[2] == T(0) && scale[0] == T(1) &&
               scale[1] == T(1) && scale[2] == T(1) && isIdentityMatrix(matrix);
    }
    // R diag(s) in RS form, M otherwise.
    Matrix3 linearPart() const { return isRSMatrix ? Matrix3(matrix.TimesDiagonal(scale)) : matrix; }
    // 1/s x, 1/s y, 1/s z from one division in double precision.
    Vector3 reciprocalScale() const {
        const double sx = scale[0];
        const double sy = scale[1];
        const double sz = scale[2];
        const double d = 1.0 / (sx * sy * sz);
        return Vector3(static_cast<T>(sy * sz * d), static_cast<T>(sx * sz * d), static_cast<T>(sx * sy * d));
    }

    Matrix3 matrix;       // rotation in RS form, whole linear part otherwise (row-major)
    Vector3 translate;    // translation t
    Vector3 scale;        // per-axis scale; part of the mapping in RS form only
    bool isIdentity;      // known to be the identity (false may be a missed shortcut)
    bool isRSMatrix;      // RS form in force
    bool isUniformScale;  // the three scale factors are equal (meaningful in RS form)
};

template <class T>
bool kxGenericTransformation<T>::IsFinite() const {
    const T* entries = matrix;
    for (int i = 0; i < 9; ++i) {
        const double value = entries[i];
        if (!(value >= -DBL_MAX && value <= DBL_MAX)) {
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        const double t = translate[i];
        const double s = scale[i];
        if (!(t >= -DBL_MAX && t <= DBL_MAX) || !(s >= -DBL_MAX && s <= DBL_MAX)) {
            return false;
        }
    }
    return true;
}

template <class T>
T kxGenericTransformation<T>::GetNorm() const {
    if (isRSMatrix) {
        const T a0 = std::fabs(scale[0]);
        const T a1 = std::fabs(scale[1]);
        const T a2 = std::fabs(scale[2]);
        const T smallest = std::min(a0, std::min(a1, a2));
        const T largest = std::max(a0, std::max(a1, a2));
        if (smallest != T(1) || largest != T(1)) {
            return largest;
        }
    }
    T norm = 0;
    for (int r = 0; r < 3; ++r) {
        const T rowSum = std::fabs(matrix(r, 0)) + std::fabs(matrix(r, 1)) + std::fabs(matrix(r, 2));
        norm = std::max(norm, rowSum);
    }
    return norm;
}

template <class T>
void kxGenericTransformation<T>::GetHomogeneous(Matrix4& out) const {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out(i, j) = isRSMatrix ? matrix(j, i) * scale[i] : matrix(j, i);
        }
        out(i, 3) = T(0);
        out(3, i) = translate[i];
    }
    out(3, 3) = T(1);
}

template <class T>
void kxGenericTransformation<T>::FromHomogeneousMatrix(const Matrix4& h, bool transposed) {
    Vector3 axis[3];
    Vector3 translation;
    Matrix3 linear;
    for (int k = 0; k < 3; ++k) {
        for (int r = 0; r < 3; ++r) {
            const T value = transposed ? h(k, r) : h(r, k);
            axis[k][r] = value;
            linear(r, k) = value;
        }
        translation[k] = transposed ? h(3, k) : h(k, 3);
    }

    Vector3 unit[3];
    for (int k = 0; k < 3; ++k) {
        unit[k] = normalizedOrZero(axis[k]);
    }

    // Orthonormal when transpose(Q) and inverse(Q) agree column by column.
    Matrix3 q(unit[0], unit[1], unit[2], true);
    const Matrix3 difference = Matrix3(q.Transpose()) - Matrix3(q.Inverse());
    const T tolerance = static_cast<T>(1e-6);
    bool orthonormal = true;
    for (int c = 0; c < 3; ++c) {
        const T sum = difference(0, c) * difference(0, c) + difference(1, c) * difference(1, c) +
                      difference(2, c) * difference(2, c);
        if (!(sum < tolerance)) {
            orthonormal = false;
        }
    }

    bool rsForm = false;
    bool uniform = false;
    Vector3 factors = Vector3::ZERO;
    if (orthonormal) {
        if (unit[0].Dot(unit[1].Cross(unit[2])) < T(0)) {
            unit[0] = -unit[0];
            q = Matrix3(unit[0], unit[1], unit[2], true);
        }
        for (int k = 0; k < 3; ++k) {
            factors[k] = axis[k].Dot(unit[k]);
        }
        rsForm = std::fabs(axis[1].Dot(unit[0])) < tolerance && std::fabs(axis[2].Dot(unit[0])) < tolerance &&
                 std::fabs(axis[0].Dot(unit[1])) < tolerance && std::fabs(axis[2].Dot(unit[1])) < tolerance &&
                 std::fabs(axis[0].Dot(unit[2])) < tolerance && std::fabs(axis[1].Dot(unit[2])) < tolerance;
        uniform =
            std::fabs(factors[1] - factors[0]) < tolerance && std::fabs(factors[2] - factors[1]) < tolerance;
    }

    MakeIdentity();
    if (static_cast<double>(translation.Dot(translation)) >= 1e-6) {
        SetTranslate(translation);
    }
    if (!rsForm) {
        SetMatrix(linear);
        return;
    }
    const auto nearIdentity = [](const Matrix3& m) {
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                const double expected = r == c ? 1.0 : 0.0;
                if (!(std::fabs(static_cast<double>(m(r, c)) - expected) < 1e-6)) {
                    return false;
                }
            }
        }
        return true;
    };
    if (nearIdentity(linear)) {
        return;
    }
    if (!nearIdentity(q)) {
        SetRotate(q);
    }
    if (uniform) {
        if (std::fabs(factors[0] - T(1)) > tolerance) {
            SetUniformScale(factors[0]);
        }
    } else {
        SetScale(factors);
    }
}

template <class T>
bool kxGenericTransformation<T>::operator==(const kxGenericTransformation& other) const {
    return std::memcmp(static_cast<const T*>(matrix), static_cast<const T*>(other.matrix), 9 * sizeof(T)) ==
               0 &&
           translate[0] == other.translate[0] && translate[1] == other.translate[1] &&
           translate[2] == other.translate[2] && scale[0] == other.scale[0] && scale[1] == other.scale[1] &&
           scale[2] == other.scale[2] && isIdentity == other.isIdentity && isRSMatrix == other.isRSMatrix &&
           isUniformScale == other.isUniformScale;
}

template <class T>
bool kxGenericTransformation<T>::Equals(const kxGenericTransformation& other) const {
    const T* mine = matrix;
    const T* theirs = other.matrix;
    for (int i = 0; i < 9; ++i) {
        if (!(static_cast<double>(std::fabs(mine[i] - theirs[i])) < 1e-6)) {
            return false;
        }
    }
    const Vector3 dt = translate - other.translate;
    const Vector3 ds = scale - other.scale;
    return static_cast<double>(dt.Dot(dt)) < 1e-6 && static_cast<double>(ds.Dot(ds)) < 1e-6;
}

template <class T>
void kxGenericTransformation<T>::Product(const kxGenericTransformation& a, const kxGenericTransformation& b) {
    if (a.isIdentity) {
        *this = b;
        return;
    }
    if (b.isIdentity) {
        *this = a;
        return;
    }
    if (a.isRSMatrix && b.isRSMatrix) {
        if (a.isUniformScale) {
            const T alpha = a.scale[0];
            SetRotate(Matrix3(a.matrix * b.matrix));
            SetTranslate(Vector3(alpha * Vector3(a.matrix * b.translate) + a.translate));
            if (b.isUniformScale) {
                SetUniformScale(alpha * b.scale[0]);
            } else {
                SetScale(Vector3(alpha * b.scale));
            }
            return;
        }
        if (isIdentityMatrix(a.matrix) && isIdentityMatrix(b.matrix)) {
            SetRotate(Matrix3::IDENTITY);
            SetTranslate(Vector3(a.linearPart() * b.translate + a.translate));
            SetScale(multiply(a.scale, b.scale));
            return;
        }
    }
    const Matrix3 la = a.linearPart();
    matrix = la * b.linearPart();
    isRSMatrix = false;
    isUniformScale = false;
    translate = la * b.translate + a.translate;
    isIdentity = identityTest();
}

template <class T>
typename kxGenericTransformation<T>::Vector3 kxGenericTransformation<T>::ApplyForward(
    const Vector3& point, bool withTranslation) const {
    if (isIdentity) {
        return point;
    }
    Vector3 result = isRSMatrix ? Vector3(matrix * multiply(scale, point)) : Vector3(matrix * point);
    if (withTranslation) {
        result += translate;
    }
    return result;
}

template <class T>
void kxGenericTransformation<T>::ApplyForward(int count, const Vector3* input, Vector3* output,
                                              bool withTranslation) const {
    if (count <= 0) {
        return;
    }
    if (isIdentity) {
        const size_t bytes = static_cast<size_t>(count) * sizeof(Vector3);
        Wm4::System::Memcpy(output, bytes, input, bytes);
        return;
    }
    const Vector3 offset = withTranslation ? translate : Vector3::ZERO;
    if (isRSMatrix) {
        for (int i = 0; i < count; ++i) {
            Vector3 result = matrix * multiply(scale, input[i]);
            if (withTranslation) {
                result += offset;
            }
            output[i] = result;
        }
        return;
    }
    for (int i = 0; i < count; ++i) {
        Vector3 result = matrix * input[i];
        if (withTranslation) {
            result += offset;
        }
        output[i] = result;
    }
}

template <class T>
typename kxGenericTransformation<T>::Vector3 kxGenericTransformation<T>::ApplyInverse(
    const Vector3& point, bool withTranslation) const {
    if (isIdentity) {
        return point;
    }
    const Vector3 q = withTranslation ? Vector3(point - translate) : point;
    if (isRSMatrix) {
        const Vector3 v = transposeTimes(matrix, q);
        if (isUniformScale) {
            const T factor = scale[0];
            if (factor == T(0)) {
                const T largest = Wm4::Math<T>::MAX_REAL;
                return Vector3(largest, largest, largest);
            }
            return Vector3(v * (T(1) / factor));
        }
        return multiply(v, reciprocalScale());
    }
    return Vector3(matrix.Inverse() * q);
}

template <class T>
void kxGenericTransformation<T>::ApplyInverse(int count, const Vector3* input, Vector3* output) const {
    if (count <= 0) {
        return;
    }
    if (isIdentity) {
        const size_t bytes = static_cast<size_t>(count) * sizeof(Vector3);
        Wm4::System::Memcpy(output, bytes, input, bytes);
        return;
    }
    if (isRSMatrix && isUniformScale) {
        const T inverse = T(1) / scale[0];
        for (int i = 0; i < count; ++i) {
            output[i] = transposeTimes(matrix, Vector3(input[i] - translate)) * inverse;
        }
        return;
    }
    if (isRSMatrix) {
        const Vector3 factors = reciprocalScale();
        for (int i = 0; i < count; ++i) {
            output[i] = multiply(transposeTimes(matrix, Vector3(input[i] - translate)), factors);
        }
        return;
    }
    const Matrix3 inverse = matrix.Inverse();
    for (int i = 0; i < count; ++i) {
        output[i] = inverse * Vector3(input[i] - translate);
    }
}

template <class T>
typename kxGenericTransformation<T>::Plane3 kxGenericTransformation<T>::ApplyForward(
    const Plane3& plane) const {
    if (isIdentity) {
        return plane;
    }
    if (isRSMatrix && isUniformScale) {
        const Vector3 normal = matrix * plane.Normal;
        return Plane3(normal, scale[0] * plane.Constant + normal.Dot(translate));
    }
    Vector3 normal;
    if (isRSMatrix) {
        normal = matrix * multiply(Vector3(plane.Normal), reciprocalScale());
    } else {
        normal = transposeTimes(matrix.Inverse(), Vector3(plane.Normal));
    }
    const T k = T(1) / normal.Length();
    normal = normal * k;
    return Plane3(normal, k * plane.Constant + normal.Dot(translate));
}

template <class T>
void kxGenericTransformation<T>::Inverse(kxGenericTransformation& out) const {
    if (isIdentity) {
        out = *this;
        return;
    }
    if (isRSMatrix && isUniformScale) {
        const T inverse = T(1) / scale[0];
        out.matrix = matrix.Transpose();
        out.scale = Vector3(inverse, inverse, inverse);
        out.translate = -(inverse * transposeTimes(matrix, translate));
        out.isRSMatrix = true;
        out.isUniformScale = true;
    } else if (isRSMatrix && std::fabs(scale[0]) == std::fabs(scale[1]) &&
               std::fabs(scale[1]) == std::fabs(scale[2])) {
        // Equal magnitudes: the signs move into the rotation and the inverse stays in RS form.
        const T inverse = T(1) / std::fabs(scale[0]);
        Matrix3 rotation = matrix.Transpose();
        int negatives = 0;
        for (int i = 0; i < 3; ++i) {
            if (!(scale[i] > T(0))) {
                for (int c = 0; c < 3; ++c) {
                    rotation(i, c) = -rotation(i, c);
                }
            }
            if (scale[i] < T(0)) {
                ++negatives;
            }
        }
        if (negatives % 2 == 1) {
            for (int r = 0; r < 3; ++r) {
                rotation(r, 0) = -rotation(r, 0);
            }
            out.scale = Vector3(-inverse, inverse, inverse);
            out.isUniformScale = false;
        } else {
            out.scale = Vector3(inverse, inverse, inverse);
            out.isUniformScale = true;
        }
        out.matrix = rotation;
        out.isRSMatrix = true;
        out.translate = -(rotation * multiply(out.scale, translate));
    } else if (isRSMatrix) {
        Matrix3 linear = matrix.Transpose();
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                linear(r, c) = linear(r, c) / scale[r];
            }
        }
        out.matrix = linear;
        out.scale = Vector3::ONE;
        out.isRSMatrix = false;
        out.isUniformScale = false;
        out.translate = -(linear * translate);
    } else {
        out.matrix = matrix.Inverse();
        out.scale = Vector3::ONE;
        out.isRSMatrix = false;
        out.isUniformScale = false;
        out.translate = -(out.matrix * translate);
    }
    out.isIdentity = out.identityTest();
}

template <class T>
typename kxGenericTransformation<T>::Vector3 kxGenericTransformation<T>::ApplyNormal(
    const Vector3& normal) const {
    kxGenericTransformation inverse;
    Inverse(inverse);
    return normalizedOrZero(transposeTimes(inverse.linearPart(), normal));
}

}  // namespace kx
