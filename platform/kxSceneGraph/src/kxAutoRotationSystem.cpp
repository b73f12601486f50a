/*
 * Sums the area, first moment and second moment of triangle surfaces and turns them into three
 * orthonormal axes that follow the directions of largest spread. pushTriangles adds the triangles
 * of one buffer pair, and addTransformedSystem merges sums gathered in another coordinate frame
 * without visiting the triangles again. computeBestFrame only reads the sums, so more geometry can
 * be added after it. Because the sums accumulate, clear() has to run before a system is reused for
 * unrelated geometry.
 */
#include "kxSceneGraph/kxAutoRotationSystem.h"

#include <Wm5EigenDecomposition.h>

#include <cmath>

#include "base/kxCancelInterface.h"

namespace kx {

const kxRtti kxAutoRotationSystemMD::TYPE("kx.kxAutoRotationSystemMD", &kxMetadataInterface::TYPE);

void kxAutoRotationSystem::clear() {
    mArea = 0.0;
    for (int i = 0; i < 3; ++i) {
        mFirst[i] = 0.0;
        for (int j = 0; j < 3; ++j) {
            mSecond[i][j] = 0.0;
        }
    }
}

// Unusable buffers are refused before any sum changes, but a cancel leaves the triangles handled
// so far in the sums. Indices left over after the last full triple are ignored: 8 indices give 2
// triangles.
bool kxAutoRotationSystem::pushTriangles(const kxVertexBuffer* vertices, const kxIndexBuffer* indices,
                                         const bool* cancelFlag) {
    if (vertices == nullptr || indices == nullptr || !vertices->isCPUDataLoaded() ||
        !indices->isCPUDataLoaded() || indices->GetData() == nullptr ||
        vertices->GetAttributes().GetPositionChannels() != 3) {
        return false;
    }
    const uint32_t* index = indices->GetData();
    const uint32_t vertexCount = uint32_t(vertices->GetVertexQuantity());
    const int triangles = indices->GetIndexQuantity() / 3;
    for (int t = 0; t < triangles; ++t) {
        // Polled at triangles 0, 1024, 2048 and so on, so a flag set beforehand stops even a small
        // mesh.
        if ((t & 1023) == 0 && cancelFlag != nullptr && impl::loadCancelFlag(cancelFlag)) {
            return false;
        }
        const uint32_t i0 = index[3 * t], i1 = index[3 * t + 1], i2 = index[3 * t + 2];
        if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) {
            continue;
        }
        const Wm4::Vector3<float>& a = vertices->Position3(int(i0));
        const Wm4::Vector3<float>& b = vertices->Position3(int(i1));
        const Wm4::Vector3<float>& c = vertices->Position3(int(i2));
        const double p[3][3] = {{a[0], a[1], a[2]}, {b[0], b[1], b[2]}, {c[0], c[1], c[2]}};
        const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        const double area = 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // The negated test also rejects NaN. One non-finite triangle would otherwise spoil the
        // running sums for good.
        if (!(area > 0.0) || !std::isfinite(area)) {
            continue;
        }
        double s[3];
        for (int i = 0; i < 3; ++i) {
            s[i] = p[0][i] + p[1][i] + p[2][i];
            mFirst[i] += area * s[i] / 3.0;
        }
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                const double corners = p[0][i] * p[0][j] + p[1][i] * p[1][j] + p[2][i] * p[2][j];
                // Exact integral of x_i * x_j over the triangle. For corners (0,0,0), (1,0,0),
                // (0,1,0) the area is 0.5 and s is (1,1,0), so entry [0][0] gains 0.5/12 * (1 + 1)
                // = 1/12 and entry [0][1] gains 1/24.
                mSecond[i][j] += area / 12.0 * (corners + s[i] * s[j]);
            }
        }
        mArea += area;
    }
    return true;
}

void kxAutoRotationSystem::addTransformedSystem(const kxAutoRotationSystem& other,
                                                const kxGenericTransformation<float>& transformation) {
    // p' = L p + t: ∫p' = L∫p + A t, ∫p'p'ᵀ = L S Lᵀ + L f tᵀ + t fᵀ Lᵀ + A t tᵀ.
    double l[3][3];
    // The columns of L are the images of the unit axes. The false flag must leave the translation
    // out, as t enters the sums separately.
    for (int c = 0; c < 3; ++c) {
        Wm4::Vector3<float> axis(0, 0, 0);
        axis[c] = 1.0f;
        const Wm4::Vector3<float> image = transformation.ApplyForward(axis, false);
        for (int r = 0; r < 3; ++r) {
            l[r][c] = image[r];
        }
    }
    const Wm4::Vector3<float> translation = transformation.ApplyForward(Wm4::Vector3<float>(0, 0, 0), true);
    const double t[3] = {translation[0], translation[1], translation[2]};
    double lf[3];
    for (int r = 0; r < 3; ++r) {
        lf[r] = l[r][0] * other.mFirst[0] + l[r][1] * other.mFirst[1] + l[r][2] * other.mFirst[2];
    }
    double ls[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            ls[r][c] =
                l[r][0] * other.mSecond[0][c] + l[r][1] * other.mSecond[1][c] + l[r][2] * other.mSecond[2][c];
        }
    }
    for (int r = 0; r < 3; ++r) {
        mFirst[r] += lf[r] + other.mArea * t[r];
        for (int c = 0; c < 3; ++c) {
            const double lsl = ls[r][0] * l[c][0] + ls[r][1] * l[c][1] + ls[r][2] * l[c][2];
            mSecond[r][c] += lsl + lf[r] * t[c] + t[r] * lf[c] + other.mArea * t[r] * t[c];
        }
    }
    // Added last: the loop above still reads other.mArea, which is this same field when a system
    // is added to itself.
    mArea += other.mArea;
}

void kxAutoRotationSystem::computeBestFrame(Wm4::Vector3<float>& axis0, Wm4::Vector3<float>& axis1,
                                            Wm4::Vector3<float>& axis2) const {
    axis0 = Wm4::Vector3<float>(1, 0, 0);
    axis1 = Wm4::Vector3<float>(0, 1, 0);
    axis2 = Wm4::Vector3<float>(0, 0, 1);
    // The identity axes set above are the answer here; the divisions below need a non-zero area.
    if (isEmpty()) {
        return;
    }
    Wm5::Matrix3<double> covariance;
    double mean[3];
    for (int i = 0; i < 3; ++i) {
        mean[i] = mFirst[i] / mArea;
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Second moment about the mean. For the triangle (0,0,0), (1,0,0), (0,1,0), entry
            // (0,0) is (1/12)/0.5 - (1/3)*(1/3) = 1/18.
            covariance(i, j) = mSecond[i][j] / mArea - mean[i] * mean[j];
        }
    }
    Wm5::EigenDecomposition<double> eigen(covariance);
    // False sorts the eigenvalues in decreasing order, so eigenvector 0 has the largest spread.
    eigen.Solve(false);
    Wm5::Vector3<double> v0 = eigen.GetEigenvector3(0);
    Wm5::Vector3<double> v1 = eigen.GetEigenvector3(1);
    if (!std::isfinite(v0.Length()) || !std::isfinite(v1.Length()) || v0.Length() == 0.0 ||
        v1.Length() == 0.0) {
        return;
    }
    v0.Normalize();
    // Removes what rounding left of v0 in v1. The cross product then gives a unit third axis and a
    // right-handed frame.
    v1 = v1 - v0 * v0.Dot(v1);
    v1.Normalize();
    const Wm5::Vector3<double> v2 = v0.Cross(v1);
    axis0 = Wm4::Vector3<float>(float(v0[0]), float(v0[1]), float(v0[2]));
    axis1 = Wm4::Vector3<float>(float(v1[0]), float(v1[1]), float(v1[2]));
    axis2 = Wm4::Vector3<float>(float(v2[0]), float(v2[1]), float(v2[2]));
}

}  // namespace kx
