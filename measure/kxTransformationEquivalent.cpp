/*
 * Factors the linear part of a transformation into an orthogonal matrix times an upper triangular
 * one, drops the first and divides the second by its largest diagonal entry. setTransform skips
 * this when the transformation's flags already show an identity or a uniform scale, and otherwise
 * classifies the result with a tolerance. The flags it leaves decide how getTransform rebuilds a
 * placement and how operator< ranks keys, so both test them before reading mShape.
 */
#include "kxTransformationEquivalent.h"

#include <cmath>

namespace kx {

namespace {
// Can be an absolute bound because the largest diagonal entry of a factored shape is 1.
constexpr float kTolerance = 0.001f;

struct Column {
    double v[3];
    double dot(const Column& o) const { return v[0] * o.v[0] + v[1] * o.v[1] + v[2] * o.v[2]; }
};
}  // namespace

kxTransformationEquivalent::kxTransformationEquivalent()
    : mShape{0, 0, 0, 0, 0, 0, 0, 0, 0}, mIsIdentity(true), mIsDiagonal(true) {}

kxTransformationEquivalent::kxTransformationEquivalent(const kxGenericTransformation<float>& transformation)
    : kxTransformationEquivalent() {
    setTransform(transformation);
}

void kxTransformationEquivalent::setTransform(const kxGenericTransformation<float>& transformation) {
    mIsDegenerate = false;
    const auto makeIdentity = [this]() {
        for (int i = 0; i < 9; ++i) mShape[i] = (i % 4 == 0) ? 1.0f : 0.0f;
        mIsIdentity = true;
        mIsDiagonal = true;
    };
    if (transformation.IsIdentity()) {
        makeIdentity();
        return;
    }
    Column c[3];
    if (transformation.IsRSMatrix()) {
        if (transformation.GetUniformScaleFlag()) {
            makeIdentity();
            return;
        }
        mIsDiagonal = true;
        // The rotation is not read: it would only end up in the dropped orthogonal factor.
        for (int k = 0; k < 3; ++k) {
            for (int r = 0; r < 3; ++r) c[k].v[r] = r == k ? double(transformation.GetScale()[k]) : 0.0;
        }
    } else {
        mIsDiagonal = false;
        const Wm4::Matrix3<float>& m = transformation.GetMatrix();
        for (int k = 0; k < 3; ++k) {
            for (int r = 0; r < 3; ++r) c[k].v[r] = m(r, k);
        }
    }
    mIsIdentity = false;

    // Gram-Schmidt; a column that vanishes against the previous ones leaves no shape.
    const double scale = std::sqrt(std::fmax(c[0].dot(c[0]), std::fmax(c[1].dot(c[1]), c[2].dot(c[2]))));
    // Relative to the longest column, so that a tiny but regular scale is not taken for a
    // degenerate one.
    const double floor = scale * 1e-9;
    Column q[3];
    bool degenerate = !(scale > 0.0) || !std::isfinite(scale);
    for (int k = 0; k < 3 && !degenerate; ++k) {
        Column u = c[k];
        for (int j = 0; j < k; ++j) {
            const double p = q[j].dot(c[k]);
            for (int r = 0; r < 3; ++r) u.v[r] -= p * q[j].v[r];
        }
        const double length = std::sqrt(u.dot(u));
        // fmax passes over a NaN when its other operand is a number, so a NaN column can get past
        // the scale test. The negated comparison catches it here, together with columns that
        // depend on earlier ones.
        if (!(length > floor) || !std::isfinite(length)) {
            degenerate = true;
            break;
        }
        for (int r = 0; r < 3; ++r) q[k].v[r] = u.v[r] / length;
    }
    if (degenerate) {
        for (float& entry : mShape) entry = 0.0f;
        mIsDiagonal = false;
        mIsDegenerate = true;
        return;
    }
    const double det = q[0].v[0] * (q[1].v[1] * q[2].v[2] - q[1].v[2] * q[2].v[1]) -
                       q[1].v[0] * (q[0].v[1] * q[2].v[2] - q[0].v[2] * q[2].v[1]) +
                       q[2].v[0] * (q[0].v[1] * q[1].v[2] - q[0].v[2] * q[1].v[1]);
    if (det < 0.0) {
        for (Column& column : q) {
            for (double& value : column.v) value = -value;
        }
    }
    double r[9] = {q[0].dot(c[0]), q[0].dot(c[1]), q[0].dot(c[2]), 0, q[1].dot(c[1]), q[1].dot(c[2]), 0, 0,
                   q[2].dot(c[2])};
    // The diagonal entries share one sign, so the division leaves them positive and at most 1.
    // Scales 1, 2 and -4 give -1, -2 and -4 in r, hence 0.25, 0.5 and 1, and the mirroring is
    // gone.
    double divisor = r[0];
    if (std::fabs(r[0]) < std::fabs(r[4])) divisor = r[4];
    if (std::fabs(r[8]) > std::fabs(divisor)) divisor = r[8];
    for (int i = 0; i < 9; ++i) mShape[i] = float(r[i] / divisor);

    // A general matrix with negligible shear joins the diagonal keys, so it can match a placement
    // given as rotation and scale.
    if (!mIsDiagonal) {
        if (std::fabs(mShape[1]) > kTolerance || std::fabs(mShape[2]) > kTolerance ||
            std::fabs(mShape[5]) > kTolerance) {
            return;
        }
        mIsDiagonal = true;
    }
    mShape[1] = mShape[2] = mShape[5] = 0.0f;
    // A diagonal of 1, 1 and 0.9995 snaps to the identity, which also catches a rotated uniform
    // scale stored as a general matrix.
    if (std::fabs(mShape[0] - 1.0f) <= kTolerance && std::fabs(mShape[4] - 1.0f) <= kTolerance &&
        std::fabs(mShape[8] - 1.0f) <= kTolerance) {
        mIsIdentity = true;
        mShape[0] = mShape[4] = mShape[8] = 1.0f;
    }
}

void kxTransformationEquivalent::getTransform(kxGenericTransformation<float>& out) const {
    out.MakeIdentity();
    if (mIsIdentity || mIsDegenerate) {
        return;
    }
    if (mIsDiagonal) {
        out.SetScale(Wm4::Vector3<float>(mShape[0], mShape[4], mShape[8]));
        return;
    }
    // Matches the source only up to rotation, mirroring, uniform scale and translation.
    out.SetMatrix(Wm4::Matrix3<float>(mShape[0], mShape[1], mShape[2], mShape[3], mShape[4], mShape[5],
                                      mShape[6], mShape[7], mShape[8]));
}

bool kxTransformationEquivalent::operator<(const kxTransformationEquivalent& other) const {
    const auto rank = [](const kxTransformationEquivalent& key) {
        return key.mIsDegenerate ? 3 : key.mIsIdentity ? 0 : key.mIsDiagonal ? 1 : 2;
    };
    const int a = rank(*this);
    const int b = rank(other);
    if (a != b) {
        return a < b;
    }
    // These ranks have no entries to compare, so two keys of the same one are equivalent.
    if (a == 0 || a == 3) {
        return false;
    }
    static const int kDiagonal[3] = {0, 4, 8};
    static const int kGeneral[6] = {0, 4, 8, 1, 2, 5};
    const int* order = a == 1 ? kDiagonal : kGeneral;
    const int count = a == 1 ? 3 : 6;
    bool close = true;
    for (int i = 0; i < count; ++i) {
        if (std::fabs(mShape[order[i]] - other.mShape[order[i]]) > kTolerance) close = false;
    }
    if (close) {
        return false;
    }
    // Once one entry is too far apart, the first unequal entry decides, even if its own difference
    // is within the tolerance: diagonal (0.5, 1, 0.3) sorts before (0.5004, 1, 0.2).
    for (int i = 0; i < count; ++i) {
        if (mShape[order[i]] != other.mShape[order[i]]) return mShape[order[i]] < other.mShape[order[i]];
    }
    return false;
}

}  // namespace kx
