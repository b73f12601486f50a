#pragma once
// The least-squares fitting in plain scalar code, every query solved from the moments. Kept as the
// reference of the differential tests of FittingSystem.

#include <cfloat>
#include <cmath>

#include "wm4/Wm4Vector3.h"

namespace ctrtest {
namespace reference {

class FittingSystem {
public:
    FittingSystem();

    // Back to the constructed state.
    void reset();

    // False only for a zero-length segment, which leaves the system unchanged.
    bool addToSystem(const Wm4::Vector3<float>& p0, const Wm4::Vector3<float>& p1, bool atFront,
                     bool forCircle);

    // The run is one straight line (mean squared angular deviation below (0.1 degree)²).
    bool fitLine() const;
    // At least two segments were added.
    bool couldFitCircle() const;
    // The run is an arc; angle (may be null) receives its swept angle in radians.
    bool fitCircle(float* angle) const;
    // Orthonormal frame of the chords' plane: axisA, axisB in the plane, normal across it.
    bool fitCircleFrame(Wm4::Vector3<double>& axisA, Wm4::Vector3<double>& axisB,
                        Wm4::Vector3<double>& normal) const;
    // Best centre in the plane through p spanned by the axes; centre is written even on false.
    bool fitCircleCenter(const Wm4::Vector3<float>& p, const Wm4::Vector3<double>& axisA,
                         const Wm4::Vector3<double>& axisB, Wm4::Vector3<double>& centre) const;
    // The accumulated area matches the circular sector of the run; angle may be null.
    bool fitCircleSurface(const Wm4::Vector3<double>& axisA, const Wm4::Vector3<double>& axisB,
                          float* angle) const;
    // Plane normal and centre of the circle through the run; outputs written only on success.
    bool computeCircleNormalCenter(const Wm4::Vector3<float>& p, Wm4::Vector3<double>& normal,
                                   Wm4::Vector3<double>& centre) const;
    bool computeCircleNormalCenter(const Wm4::Vector3<float>& p, Wm4::Vector3<float>& normal,
                                   Wm4::Vector3<float>& centre) const;

    double directionMoments[6];          // Σ n·nᵀ, upper triangle row by row: xx xy xz yy yz zz
    Wm4::Vector3<float> arcStart;        // first point of the run
    Wm4::Vector3<float> arcEnd;          // last point of the run
    double arcArea;                      // Σ areas (centre, segment); −1: rejected as an arc
    Wm4::Vector3<double> frameCenter;    // centre estimated when the arc frame was set
    Wm4::Vector3<double> frameNormal;    // plane normal estimated when the arc frame was set
    Wm4::Vector3<double> startSide;      // (start − centre) × normal
    Wm4::Vector3<double> endSide;        // normal × (end − centre)
    bool positiveTurn;                   // sense of rotation about frameNormal
    bool frameSet;                       // centre, normal, sides and sense are set
    Wm4::Vector3<float> firstDirection;  // p1 − p0 of the first segment
    bool sameDirection;                  // every line-mode segment ran the walk's way
    double planeMoments[3];              // Σ n·c
    double planeOffsetSquares;           // Σ c²
    double weight;                       // number of segments added

    // Chord-plane frame of the current moments; fitCircleFrame computes it once per added segment.
    mutable Wm4::Vector3<double> cachedNormal;  // normal across the chords' plane
    mutable Wm4::Vector3<double> cachedAxisA;   // axes in the plane
    mutable Wm4::Vector3<double> cachedAxisB;
    mutable double cachedNormalForm;  // normalᵀ (Σ n·nᵀ) normal
    mutable bool normalCached;        // the four above match the moments
};

namespace detail {

// (0.1 degree)² in radians².
constexpr double kAngularTolerance = 3.04617e-6;
constexpr double kTwoPi = 6.283185307179586;

struct D3 {
    double x, y, z;
};

inline D3 operator+(const D3& a, const D3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline D3 operator-(const D3& a, const D3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline D3 operator*(const D3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(const D3& a, const D3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline D3 cross(const D3& a, const D3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(const D3& a) { return std::sqrt(dot(a, a)); }

inline D3 toD3(const Wm4::Vector3<float>& v) { return {double(v[0]), double(v[1]), double(v[2])}; }
inline D3 toD3(const Wm4::Vector3<double>& v) { return {v[0], v[1], v[2]}; }
inline Wm4::Vector3<double> toVec(const D3& v) { return Wm4::Vector3<double>(v.x, v.y, v.z); }
inline Wm4::Vector3<double> zeroD() { return Wm4::Vector3<double>(0.0, 0.0, 0.0); }
inline Wm4::Vector3<float> zeroF() { return Wm4::Vector3<float>(0.0f, 0.0f, 0.0f); }

inline bool sameFloatPoint(const Wm4::Vector3<float>& a, const Wm4::Vector3<float>& b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// Symmetric 3x3 matrices as their upper triangle: m00 m01 m02 m11 m12 m22.
struct Sym {
    double m[6];
};

inline D3 multiplySymmetric(const double* m, const D3& v) {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[1] * v.x + m[3] * v.y + m[4] * v.z,
            m[2] * v.x + m[4] * v.y + m[5] * v.z};
}

inline double symmetricQuadraticForm(const double* m, const D3& v) { return dot(v, multiplySymmetric(m, v)); }

inline Sym shiftedAdjugate(const double* m, double s) {
    const double m00 = m[0] + s, m11 = m[3] + s, m22 = m[5] + s;
    const double m01 = m[1], m02 = m[2], m12 = m[4];
    return {{m11 * m22 - m12 * m12, m02 * m12 - m01 * m22, m01 * m12 - m02 * m11, m00 * m22 - m02 * m02,
             m02 * m01 - m12 * m00, m00 * m11 - m01 * m01}};
}

inline Sym squareSymmetric(const Sym& a) {
    const double* m = a.m;
    return {{m[0] * m[0] + m[1] * m[1] + m[2] * m[2], m[0] * m[1] + m[1] * m[3] + m[2] * m[4],
             m[0] * m[2] + m[1] * m[4] + m[2] * m[5], m[1] * m[1] + m[3] * m[3] + m[4] * m[4],
             m[1] * m[2] + m[3] * m[4] + m[4] * m[5], m[2] * m[2] + m[4] * m[4] + m[5] * m[5]}};
}

// Divides m by its largest diagonal entry.
inline void scaleInPlace(double& m0, double& m1, double& m2, double& m3, double& m4, double& m5) {
    double largest = m0;
    if (m3 > largest) largest = m3;
    if (m5 > largest) largest = m5;
    m0 /= largest;
    m1 /= largest;
    m2 /= largest;
    m3 /= largest;
    m4 /= largest;
    m5 /= largest;
}

// m := m·m for a symmetric m.
inline void squareInPlace(double& m0, double& m1, double& m2, double& m3, double& m4, double& m5) {
    const double s0 = m0 * m0 + m1 * m1 + m2 * m2, s1 = m0 * m1 + m1 * m3 + m2 * m4,
                 s2 = m0 * m2 + m1 * m4 + m2 * m5, s3 = m1 * m1 + m3 * m3 + m4 * m4,
                 s4 = m1 * m2 + m3 * m4 + m4 * m5, s5 = m2 * m2 + m4 * m4 + m5 * m5;
    m0 = s0;
    m1 = s1;
    m2 = s2;
    m3 = s3;
    m4 = s4;
    m5 = s5;
}

// Four squarings, no convergence test: the result is proportional to S^16. Kept in scalars so the
// chain stays in registers.
inline D3 dominantEigenvector(const Sym& s) {
    double m0 = s.m[0], m1 = s.m[1], m2 = s.m[2], m3 = s.m[3], m4 = s.m[4], m5 = s.m[5];
    scaleInPlace(m0, m1, m2, m3, m4, m5);
    squareInPlace(m0, m1, m2, m3, m4, m5);
    scaleInPlace(m0, m1, m2, m3, m4, m5);
    squareInPlace(m0, m1, m2, m3, m4, m5);
    scaleInPlace(m0, m1, m2, m3, m4, m5);
    squareInPlace(m0, m1, m2, m3, m4, m5);
    scaleInPlace(m0, m1, m2, m3, m4, m5);
    squareInPlace(m0, m1, m2, m3, m4, m5);
    int j = 0;
    double best = m0;
    if (m3 > best) {
        j = 1;
        best = m3;
    }
    if (m5 > best) j = 2;
    const D3 column = j == 0 ? D3{m0, m1, m2} : j == 1 ? D3{m1, m3, m4} : D3{m2, m4, m5};
    return column * (1.0 / length(column));
}

// Two unit vectors completing u to an orthonormal frame.
inline void completeFrame(const D3& u, D3& e1, D3& e2) {
    const D3 helper = std::fabs(u.x) <= std::fabs(u.y) && std::fabs(u.x) <= std::fabs(u.z) ? D3{1, 0, 0}
                      : std::fabs(u.y) <= std::fabs(u.z)                                   ? D3{0, 1, 0}
                                                                                           : D3{0, 0, 1};
    e1 = cross(u, helper);
    e1 = e1 * (1.0 / length(e1));
    e2 = cross(u, e1);
}

}  // namespace detail

using namespace detail;

inline FittingSystem::FittingSystem() { reset(); }

inline void FittingSystem::reset() {
    for (double& v : directionMoments) v = 0.0;
    arcStart = zeroF();
    arcEnd = zeroF();
    arcArea = 0.0;
    frameCenter = zeroD();
    frameNormal = zeroD();
    startSide = zeroD();
    endSide = zeroD();
    positiveTurn = false;
    frameSet = false;
    firstDirection = zeroF();
    sameDirection = false;
    for (double& v : planeMoments) v = 0.0;
    planeOffsetSquares = 0.0;
    weight = 0.0;
    cachedNormal = zeroD();
    cachedAxisA = zeroD();
    cachedAxisB = zeroD();
    cachedNormalForm = 0.0;
    normalCached = false;
}

inline bool FittingSystem::addToSystem(const Wm4::Vector3<float>& p0, const Wm4::Vector3<float>& p1,
                                       bool atFront, bool forCircle) {
    const D3 q0 = toD3(p0), q1 = toD3(p1);
    const D3 d = q1 - q0;
    const double lengthSquared = dot(d, d);
    const double len = std::sqrt(lengthSquared);
    if (len == 0.0) {
        return false;
    }
    const D3 n = d * (1.0 / len);
    directionMoments[0] += n.x * n.x;
    directionMoments[1] += n.x * n.y;
    directionMoments[2] += n.x * n.z;
    directionMoments[3] += n.y * n.y;
    directionMoments[4] += n.y * n.z;
    directionMoments[5] += n.z * n.z;
    weight += 1.0;
    normalCached = false;
    const double c = 0.5 * dot(q0 + q1, n);
    planeMoments[0] += n.x * c;
    planeMoments[1] += n.y * c;
    planeMoments[2] += n.z * c;
    planeOffsetSquares += c * c;

    if (weight == 1.0) {
        arcStart = p0;
        arcEnd = p1;
        arcArea = 0.0;
        sameDirection = true;
        firstDirection = Wm4::Vector3<float>(p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]);
        return true;
    }

    if (!forCircle) {
        if (sameDirection) {
            const float s = (p1[0] - p0[0]) * firstDirection[0] + (p1[1] - p0[1]) * firstDirection[1] +
                            (p1[2] - p0[2]) * firstDirection[2];
            sameDirection = ((s < 0.0f) == atFront);
        }
        return true;
    }

    if (arcArea < 0.0) {
        return true;
    }
    Wm4::Vector3<double> normalVec, centreVec;
    if (!computeCircleNormalCenter(p0, normalVec, centreVec)) {
        return true;
    }
    const D3 normal = toD3(normalVec);
    const D3 centre = toD3(centreVec);

    if (!frameSet) {
        const D3 a = toD3(arcStart) - centre;
        const D3 b = toD3(arcEnd) - centre;
        const D3 e = {double(arcEnd[0] - arcStart[0]), double(arcEnd[1] - arcStart[1]),
                      double(arcEnd[2] - arcStart[2])};
        const D3 end = cross(normal, b);
        endSide = toVec(end);
        startSide = toVec(cross(a, normal));
        frameNormal = normalVec;
        frameCenter = centreVec;
        positiveTurn = dot(end, e) > 0.0;
        frameSet = true;
        arcArea += 0.5 * length(cross(a, e));
        const double firstSquared = dot(e, e);
        if (lengthSquared > 9.0 * firstSquared || firstSquared * (1.0 / 9.0) > lengthSquared) {
            arcArea = -1.0;
            return true;
        }
    }

    const double side = dot(d, toD3(atFront ? startSide : endSide));
    if ((side > 0.0) != positiveTurn) {
        arcArea = -1.0;
        return true;
    }

    Wm4::Vector3<float>& extremity = atFront ? arcStart : arcEnd;
    if (sameFloatPoint(extremity, p0)) {
        extremity = p1;
    } else if (sameFloatPoint(extremity, p1)) {
        extremity = p0;
    } else {
        arcArea = -1.0;
        return true;
    }

    const D3 bPrime = q1 - centre;
    const D3 fn = toD3(frameNormal);
    if (atFront) {
        startSide = toVec(cross(bPrime, fn));
    } else {
        endSide = toVec(cross(fn, bPrime));
    }
    arcArea += 0.5 * length(cross(d, q1 - toD3(frameCenter)));
    return true;
}

inline bool FittingSystem::fitLine() const {
    if (!sameDirection) {
        return false;
    }
    Sym m;
    for (int i = 0; i < 6; ++i) m.m[i] = directionMoments[i];
    const D3 u = dominantEigenvector(squareSymmetric(m));
    D3 e1, e2;
    completeFrame(u, e1, e2);
    const double residual =
        symmetricQuadraticForm(directionMoments, e1) + symmetricQuadraticForm(directionMoments, e2);
    return weight * kAngularTolerance > residual;
}

inline bool FittingSystem::couldFitCircle() const { return weight >= 2.0; }

inline bool FittingSystem::fitCircle(float* angle) const {
    if (arcArea <= 0.0) {
        return false;
    }
    Wm4::Vector3<double> axisA, axisB, normal;
    if (!fitCircleFrame(axisA, axisB, normal)) {
        return false;
    }
    return fitCircleSurface(axisA, axisB, angle);
}

inline bool FittingSystem::fitCircleFrame(Wm4::Vector3<double>& axisA, Wm4::Vector3<double>& axisB,
                                          Wm4::Vector3<double>& normalOut) const {
    if (weight < 2.0) {
        return false;
    }
    const double r = length(toD3(frameCenter) - toD3(arcStart));
    if (r == 0.0) {
        return false;
    }
    if (!normalCached) {
        const D3 normal = dominantEigenvector(shiftedAdjugate(directionMoments, weight));
        const D3 helper = std::fabs(normal.y) >= std::fabs(normal.x) ? D3{1, 0, 0} : D3{0, 1, 0};
        D3 b = cross(normal, helper);
        b = b * (1.0 / length(b));
        const D3 a = cross(b, normal);
        cachedNormal = toVec(normal);
        cachedAxisA = toVec(a);
        cachedAxisB = toVec(b);
        cachedNormalForm = symmetricQuadraticForm(directionMoments, normal);
        normalCached = true;
    }
    if (cachedNormalForm > kAngularTolerance * (weight * r)) {
        return false;
    }
    axisA = cachedAxisA;
    axisB = cachedAxisB;
    normalOut = cachedNormal;
    return true;
}

inline bool FittingSystem::fitCircleCenter(const Wm4::Vector3<float>& p, const Wm4::Vector3<double>& axisA,
                                           const Wm4::Vector3<double>& axisB,
                                           Wm4::Vector3<double>& centre) const {
    const D3 pd = toD3(p);
    const D3 a = toD3(axisA), b = toD3(axisB);
    const D3 B = {planeMoments[0], planeMoments[1], planeMoments[2]};
    const D3 r = B - multiplySymmetric(directionMoments, pd);
    const D3 ma = multiplySymmetric(directionMoments, a);
    const D3 mb = multiplySymmetric(directionMoments, b);
    const double aa = dot(a, ma), ab = dot(a, mb), ba = dot(b, ma), bb = dot(b, mb);
    const double ra = dot(a, r), rb = dot(b, r);
    // A singular system gives non-finite values, which fail the test below.
    const double det = aa * bb - ab * ba;
    const double s = (ra * bb - ab * rb) / det;
    const double t = (aa * rb - ra * ba) / det;
    const D3 offset = a * s + b * t;
    const D3 c = pd + offset;
    centre = toVec(c);
    const double error = symmetricQuadraticForm(directionMoments, c) - 2.0 * dot(B, c) + planeOffsetSquares;
    return dot(offset, offset) * weight * 0.0001 > error;
}

inline bool FittingSystem::fitCircleSurface(const Wm4::Vector3<double>& axisA,
                                            const Wm4::Vector3<double>& axisB, float* angle) const {
    Wm4::Vector3<double> centreVec;
    if (!fitCircleCenter(arcStart, axisA, axisB, centreVec)) {
        return false;
    }
    const D3 centre = toD3(centreVec);
    const D3 u0 = toD3(arcStart) - centre;
    const double radiusSquared = dot(u0, u0);
    if (radiusSquared == 0.0) {
        return false;
    }
    if (dot(toD3(arcStart) - toD3(frameCenter), u0) < 0.0) {
        return false;
    }
    double phi;
    if (sameFloatPoint(arcStart, arcEnd)) {
        phi = kTwoPi;
    } else {
        const D3 u = u0 * (1.0 / std::sqrt(radiusSquared));
        const D3 toEnd = toD3(arcEnd) - centre;
        const double endLength = length(toEnd);
        D3 w = {0.0, 0.0, 0.0};
        if (endLength != 0.0) {
            const double inverse = 1.0 / endLength;
            if (inverse <= DBL_MAX) {
                w = toEnd * inverse;
            }
        }
        phi = std::acos(dot(u, w));
        if (positiveTurn != (dot(cross(toD3(frameNormal), u), w) > 0.0)) {
            phi = kTwoPi - phi;
        }
    }
    if (angle != nullptr) {
        *angle = float(phi);
    }
    const double ratio = arcArea / (radiusSquared * 0.5 * phi);
    return 0.825263276564015 <= ratio && ratio < 1.0049999952316284;
}

inline bool FittingSystem::computeCircleNormalCenter(const Wm4::Vector3<float>& p,
                                                     Wm4::Vector3<double>& normal,
                                                     Wm4::Vector3<double>& centre) const {
    Wm4::Vector3<double> axisA, axisB, frameN, c;
    if (!fitCircleFrame(axisA, axisB, frameN)) {
        return false;
    }
    if (!fitCircleCenter(p, axisA, axisB, c)) {
        return false;
    }
    normal = frameN;
    centre = c;
    return true;
}

inline bool FittingSystem::computeCircleNormalCenter(const Wm4::Vector3<float>& p,
                                                     Wm4::Vector3<float>& normal,
                                                     Wm4::Vector3<float>& centre) const {
    Wm4::Vector3<double> n, c;
    if (!computeCircleNormalCenter(p, n, c)) {
        return false;
    }
    normal = Wm4::Vector3<float>(float(n[0]), float(n[1]), float(n[2]));
    centre = Wm4::Vector3<float>(float(c[0]), float(c[1]), float(c[2]));
    return true;
}

}  // namespace reference
}  // namespace ctrtest
