#include "FittingSystem.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace ctr {

namespace {

// (0.1 degree)² in radians².
constexpr double kAngularTolerance = 3.04617e-6;
constexpr double kPi = 3.141592653589793;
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
Wm4::Vector3<double> zeroD() { return Wm4::Vector3<double>(0.0, 0.0, 0.0); }
Wm4::Vector3<float> zeroF() { return Wm4::Vector3<float>(0.0f, 0.0f, 0.0f); }

bool sameFloatPoint(const Wm4::Vector3<float>& a, const Wm4::Vector3<float>& b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

template <class T>
bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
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
D3 dominantEigenvector(const Sym& s) {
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
void completeFrame(const D3& u, D3& e1, D3& e2) {
    const D3 helper = std::fabs(u.x) <= std::fabs(u.y) && std::fabs(u.x) <= std::fabs(u.z) ? D3{1, 0, 0}
                      : std::fabs(u.y) <= std::fabs(u.z)                                   ? D3{0, 1, 0}
                                                                                           : D3{0, 0, 1};
    e1 = cross(u, helper);
    e1 = e1 * (1.0 / length(e1));
    e2 = cross(u, e1);
}

}  // namespace

FittingSystem::FittingSystem() {
    reset();
    for (CentreMemo& m : centreMemo) m = CentreMemo{zeroF(), zeroD(), false};
}

void FittingSystem::reset() {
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
    centreMemoCount = 0;
    donor = nullptr;
}

bool FittingSystem::addToSystem(const Wm4::Vector3<float>& p0, const Wm4::Vector3<float>& p1, bool atFront,
                                bool forCircle) {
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
    centreMemoCount = 0;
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

namespace {

// What the second segment's trial would compute, in closed form (see below): per column j of the
// power iteration, w[j] = (v0j², v+j², v−j²) and the diagonal entry w0 + ρ+¹⁶·w+ + ρ−¹⁶·w−.
struct SecondArcColumns {
    bool atEnd;                   // p0 is the run's end, else its start
    D3 s, e, q1, x;               // run start and end, p1, d1 × d2
    double l1, l2, l12, xx, c;    // |d1|², |d2|², their product, |x|², n1·n2
    double w[3][3];               // per column
    double diagonal[3], largest;  // the columns' diagonal entries and the largest of them
    double kp, km;                // ρ±³²
    double third, pointSum;       // |p1 − far end of the run|², Σ |coordinates| of the three points

    // False when the closed form does not apply: the run is not one segment, p0 is not one of its
    // ends, the products may overflow or underflow, or the segments are within 1e-6 of parallel.
    bool set(const FittingSystem& fit, const Wm4::Vector3<float>& p0, const Wm4::Vector3<float>& p1) {
        if (fit.weight != 1.0) {
            return false;
        }
        atEnd = sameFloatPoint(p0, fit.arcEnd);
        if (atEnd == sameFloatPoint(p0, fit.arcStart)) {
            return false;
        }
        s = toD3(fit.arcStart);
        e = toD3(fit.arcEnd);
        q1 = toD3(p1);
        const D3 d1 = e - s, d2 = q1 - toD3(p0);
        l1 = dot(d1, d1);
        l2 = dot(d2, d2);
        l12 = l1 * l2;
        // Squares and products of the points stay far from overflow and underflow.
        if (!(l12 > 1e-120 && l12 < 1e120)) {
            return false;
        }
        x = cross(d1, d2);
        xx = dot(x, x);
        const double inverseLength = 1.0 / std::sqrt(l12);
        c = dot(d1, d2) * inverseLength;
        if (!(std::fabs(c) < 1.0 - 1e-6)) {
            return false;
        }
        // Per unit of the column: (n1 ± n2)_j² = d1_j²/l1 + d2_j²/l2 ± 2·d1_j·d2_j/√l12.
        const double i1 = l2 * inverseLength * inverseLength, i2 = l1 * inverseLength * inverseLength;
        const double sideScale = 1.0 / (2.0 * (1.0 - c) * (1.0 + c));
        const double hp = (1.0 - c) * sideScale, hm = (1.0 + c) * sideScale;  // 1 / |n1 ± n2|²
        const double ratioScale = 2.0 / ((3.0 - c) * (3.0 + c));
        double rp = (3.0 - c) * ratioScale, rm = (3.0 + c) * ratioScale;
        for (int k = 0; k < 4; ++k) {
            rp *= rp;
            rm *= rm;
        }
        const double inverseXx = 1.0 / xx;
        const auto column = [&](double a1, double a2, double xj, double* wj) {
            const double even = a1 * a1 * i1 + a2 * a2 * i2, odd = 2.0 * a1 * a2 * inverseLength;
            wj[0] = xj * xj * inverseXx;
            wj[1] = (even + odd) * hp;
            wj[2] = (even - odd) * hm;
            return wj[0] + rp * wj[1] + rm * wj[2];
        };
        diagonal[0] = column(d1.x, d2.x, x.x, w[0]);
        diagonal[1] = column(d1.y, d2.y, x.y, w[1]);
        diagonal[2] = column(d1.z, d2.z, x.z, w[2]);
        largest = std::max(diagonal[0], std::max(diagonal[1], diagonal[2]));
        const D3 t = q1 - (atEnd ? s : e);
        third = dot(t, t);  // (2R)² = third / (1 − c²)
        pointSum = std::fabs(s.x) + std::fabs(s.y) + std::fabs(s.z) + std::fabs(e.x) + std::fabs(e.y) +
                   std::fabs(e.z) + std::fabs(q1.x) + std::fabs(q1.y) + std::fabs(q1.z);
        kp = rp * rp;
        km = rm * rm;
        return true;
    }

    // cos θ, θ the turn from the run to the new segment in walking order.
    double turn() const { return atEnd ? c : -c; }
    // Column j may be the one the iteration keeps: a column within 1e-9 of a tie counts for each.
    bool mayBeKept(int j) const { return diagonal[j] >= largest * (1.0 - 1e-9); }
    double total(int j) const { return w[j][0] + kp * w[j][1] + km * w[j][2]; }
    double component(int j) const { return j == 0 ? x.x : j == 1 ? x.y : x.z; }
    // det = x_j² / (l12·T) ≥ 1e-6 and 4e-16·P² ≤ R²·det²: fitCircleCenter's centre is within
    // 5e-6·R of its exact value.
    bool wellConditioned(int j) const {
        const double t = total(j), x2 = component(j) * component(j);
        return x2 >= 1e-6 * t * l12 && 16e-16 * pointSum * pointSum * xx * l12 * t * t <= third * x2 * x2;
    }
};

// With one segment held, the second one's addToSystem and fitCircle run on M = n1·n1ᵀ + n2·n2ᵀ
// (c = n1·n2), whose eigenvectors are the chord-plane normal v0 (eigenvalue 0) and v± ∥ n1 ± n2
// (1 ± c). fitCircleFrame powers adj(M + 2I), eigenvalues 9 − c² on v0 and 2(3 ∓ c) on v±, to
// the 16th and keeps the column j of largest diagonal: u ∝ v0j·v0 + ρ±¹⁶·v±j·v±, ρ± = 2 / (3 ± c).
// With w = (v0j², v+j², v−j²), k± = ρ±³², T = w0 + k+·w+ + k−·w−:
//   uᵀMu = A / T, A = (1 + c)·k+·w+ + (1 − c)·k−·w−,   cos β = |u·v0| = √(w0 / T).
// Both centres lie on the circle's axis, in a plane across u through a point of the circle, so
// their distance to any of its points is at most R / cos β (R the circumradius): fitCircleFrame
// refuses the run when uᵀMu > 2·tol·R / cos β, whatever the other checks give.
// Error bounds of the full computation: n1, n2 unit within 2 ulp, moments within 1e-15; the power
// iteration's u is off its exact value by under 1e-13 (16 products of relative error 1e-15, column
// norm at least a third of the largest eigenvalue), so uᵀMu by under 1e-12 and cos β by under
// 1e-13; Cramer's rule in fitCircleCenter, det = (1 − c²)·cos²β, moves the centre by under
// 1e-13·R / det + 1e-14·P / det (P the points' coordinate sum, at least 3·|p|: rounding of the
// bisector offsets and cancellation in Σn·c − M·p, both about 2e-16·|p| / det). Under the conditions
// below (det ≥ 1e-6, uᵀMu ≥ 1e-6, 1e-14·P / det ≤ 1e-6·R/2) these are within 5e-6 of uᵀMu·cos β and
// R, and the test keeps 1e-5: uᵀMu·cos β > 2·tol·(1 + 1e-5)·R, squared and multiplied through by the
// denominators. A column within 1e-9 of a tie must fail for every tied j.
bool secondArcNormalFails(const SecondArcColumns& g) {
    // uᵀMu ≥ 1e-6 keeps 1e-5 of slack; down to uᵀMu ≥ 1e-9, the absolute 1e-12 takes 2e-3.
    constexpr double kBound = 2.0 * kAngularTolerance * (1.0 + 1e-5);
    constexpr double kSmallBound = 2.0 * kAngularTolerance * 1.002;
    for (int j = 0; j < 3; ++j) {
        if (!g.mayBeKept(j)) {
            continue;
        }
        const double total = g.total(j);
        const double a = (1.0 + g.c) * g.kp * g.w[j][1] + (1.0 - g.c) * g.km * g.w[j][2];
        const double x2 = g.component(j) * g.component(j);
        // uᵀMu ≥ 1e-9.
        if (!g.wellConditioned(j) || !(a >= 1e-9 * total)) {
            return false;
        }
        // (A/T)²·(w0/T) > bound²·R², R² = third·l12 / (4·xx).
        const double bound = a >= 1e-6 * total ? kBound : kSmallBound;
        if (!(4.0 * a * a * x2 > bound * bound * g.third * g.l12 * total * total * total)) {
            return false;
        }
    }
    return true;
}

// fitCircleSurface refuses the run when its triangles (centre, segment) fill less than 0.825 of the
// sector its angle sweeps. Both centres lie on the circle's axis (above), C + h·v0 with
// |h| ≤ R·tan β, so exactly: the triangles' areas sum to at most ½·Σ cᵢ·(√(R² − cᵢ²/4) + R·tan β)
// (cᵢ the segments' lengths); the angle, whichever way round it is measured, is at least the one
// between the run's ends seen from the centre, whose cosine is at most cos 2θ + 2·sin²β (2θ the
// angle they make at C); the radius is at least R. Under the centre's error bound (5e-6·R) the
// computed areas are within 1e-5·R² of theirs, the radius² within 1e-5 of its own and the angle
// within 2e-5: a ratio bound below 0.825 with that slack fails the run.
bool secondArcRatioFails(const SecondArcColumns& g) {
    const double turn = g.turn();
    // θ outside [0.99, 2.1] leaves a ratio bound above 0.825.
    if (!(turn < 0.55 && turn > -0.51)) {
        return false;
    }
    const double radius2 = g.third / (4.0 * (1.0 - g.c) * (1.0 + g.c));
    const double radius = std::sqrt(radius2);
    const double c1 = std::sqrt(g.l1), c2 = std::sqrt(g.l2);
    const double apothems = c1 * std::sqrt(std::max(0.0, radius2 - 0.25 * g.l1)) +
                            c2 * std::sqrt(std::max(0.0, radius2 - 0.25 * g.l2));
    const double cosine = 2.0 * turn * turn - 1.0;  // cos 2θ
    for (int j = 0; j < 3; ++j) {
        if (!g.mayBeKept(j)) {
            continue;
        }
        const double total = g.total(j), w0 = g.w[j][0];
        if (!g.wellConditioned(j) || !(w0 > 0.0)) {
            return false;
        }
        const double tangent = std::sqrt((total - w0) / w0), sine2 = (total - w0) / total;  // tan β, sin²β
        const double areas = 0.5 * (apothems + radius * tangent * (c1 + c2)) + 1e-5 * radius2;
        // The angle above which the ratio stays below 0.825.
        const double needed = areas / (0.5 * 0.825 * radius2 * (1.0 - 1e-5)) + 2e-5;
        if (!(needed < kPi) || !(cosine + 2.0 * sine2 < std::cos(needed))) {
            return false;
        }
    }
    return true;
}

bool secondArcFails(const SecondArcColumns& g) { return secondArcNormalFails(g) || secondArcRatioFails(g); }

// The three points of the run lie on its circle, and the arc from the start through the shared
// point to the end sweeps 2θ, θ the turn between the two segments in walking order (cos θ = ±c).
// Both centres lie on the circle's axis (above), C + h·v0 with |h| ≤ R·tan β: seen from such a
// point the run's ends are at most 2θ apart, and the area ratio of an angle measured the other way
// round (at least π) is at most 2θ / (π·cos β). Under the conditions of the centre's error bound
// (det ≥ 1e-6, 1e-14·P / det ≤ 1e-6·R/2) the computed angle is within 1e-5 of its exact value;
// 2θ < minAngle − 2e-4 then fails the angle, or the area ratio (below 0.825) for cos β large enough.
bool secondArcSweepsBelow(const SecondArcColumns& g, float minAngle) {
    const double turn = g.turn();
    // cos h ≥ 1 − h²/2: most turns are decided without the cosine.
    const double half = 0.5 * double(minAngle) - 1e-4;
    if (!(turn > 1.0 - 0.5 * half * half) || !(turn > std::cos(half))) {
        return false;
    }
    // cos β ≥ minAngle / (0.8·π): the area ratio stays below 0.8.
    const double leastCosine = double(minAngle) / (0.8 * kPi);
    for (int j = 0; j < 3; ++j) {
        if (!g.mayBeKept(j)) {
            continue;
        }
        // cos²β = w0 / T.
        if (!g.wellConditioned(j) || !(g.w[j][0] >= leastCosine * leastCosine * g.total(j))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool FittingSystem::secondArcSegmentFails(const Wm4::Vector3<float>& p0,
                                          const Wm4::Vector3<float>& p1) const {
    SecondArcColumns g;
    return g.set(*this, p0, p1) && secondArcFails(g);
}

bool FittingSystem::secondArcSegmentMakesNoArc(const Wm4::Vector3<float>& p0, const Wm4::Vector3<float>& p1,
                                               float minAngle) const {
    SecondArcColumns g;
    return g.set(*this, p0, p1) && (secondArcSweepsBelow(g, minAngle) || secondArcFails(g));
}

// fitCircleFrame refuses the run when normalᵀMnormal > tol·weight·r, r = |frameCenter − arcStart|,
// which addToSystem leaves as it is when the frame does not fit. normalᵀMnormal is at least
// the least eigenvalue of M, itself at least det M over the sum of its principal 2x2 minors
// (λ1λ2 + λ1λ3 + λ2λ3 ≥ λ1λ2 for the two largest). The moments are summed as addToSystem sums them;
// det M and that sum are within 1e-13·w³ and 1e-13·w² of their values (entries at most w, the weight),
// the computed normal form within 1e-14·w of normalᵀMnormal, normal unit within 1e-14.
bool FittingSystem::nextArcSegmentFails(const Wm4::Vector3<float>& p0, const Wm4::Vector3<float>& p1) const {
    if (!(weight >= 2.0)) {
        return false;
    }
    const D3 d = toD3(p1) - toD3(p0);
    const double len = std::sqrt(dot(d, d));
    if (len == 0.0) {
        return false;
    }
    const D3 n = d * (1.0 / len);
    const double m0 = directionMoments[0] + n.x * n.x, m1 = directionMoments[1] + n.x * n.y,
                 m2 = directionMoments[2] + n.x * n.z, m3 = directionMoments[3] + n.y * n.y,
                 m4 = directionMoments[4] + n.y * n.z, m5 = directionMoments[5] + n.z * n.z;
    const double w = weight + 1.0;
    const double determinant = m0 * (m3 * m5 - m4 * m4) - m1 * (m1 * m5 - m4 * m2) + m2 * (m1 * m4 - m3 * m2);
    const double minors = (m0 * m3 - m1 * m1) + (m0 * m5 - m2 * m2) + (m3 * m5 - m4 * m4);
    const double low = determinant - 1e-13 * w * w * w;
    if (!(low > 0.0) || !(minors > 0.0)) {
        return false;
    }
    const double leastEigenvalue = low / (minors + 1e-13 * w * w) * (1.0 - 1e-12) - 1e-13 * w;
    const double r = length(toD3(frameCenter) - toD3(arcStart));
    return leastEigenvalue > kAngularTolerance * (w * r);
}

// fitLine's residual over a nearly orthonormal frame (u, e1, e2) is tr M − uᵀMu within 1e-14, at
// least 2 − λmax = 1 − |c| for M = n1·n1ᵀ + n2·n2ᵀ; it fails when 1 − |c| > 2·tol + 1e-12, tested as
// (d1·d2)² < (1 − 2·tol − 1e-12)²·|d1|²·|d2|² (products within 1e-15).
bool FittingSystem::secondLineSegmentFails(const Wm4::Vector3<float>& p0,
                                           const Wm4::Vector3<float>& p1) const {
    if (weight != 1.0) {
        return false;
    }
    const D3 d1 = toD3(arcEnd) - toD3(arcStart), d2 = toD3(p1) - toD3(p0);
    const double l12 = dot(d1, d1) * dot(d2, d2), dd = dot(d1, d2);
    if (!(l12 > 1e-250 && l12 < 1e250)) {
        return false;
    }
    constexpr double kLargestCosine = 1.0 - 2.0 * kAngularTolerance - 1e-12;
    return dd * dd < kLargestCosine * kLargestCosine * l12;
}

bool FittingSystem::fitLine() const {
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

bool FittingSystem::couldFitCircle() const { return weight >= 2.0; }

bool FittingSystem::fitCircle(float* angle) const {
    if (arcArea <= 0.0) {
        return false;
    }
    Wm4::Vector3<double> axisA, axisB, normal;
    if (!fitCircleFrame(axisA, axisB, normal)) {
        return false;
    }
    return fitCircleSurface(axisA, axisB, angle);
}

bool FittingSystem::fitCircleFrame(Wm4::Vector3<double>& axisA, Wm4::Vector3<double>& axisB,
                                   Wm4::Vector3<double>& normalOut) const {
    if (weight < 2.0) {
        return false;
    }
    const double r = length(toD3(frameCenter) - toD3(arcStart));
    if (r == 0.0) {
        return false;
    }
    if (!normalCached && donor != nullptr && donor->normalCached && donor->weight == weight &&
        sameBits(donor->directionMoments, directionMoments)) {
        // The frame is a function of the moments and the weight alone.
        cachedNormal = donor->cachedNormal;
        cachedAxisA = donor->cachedAxisA;
        cachedAxisB = donor->cachedAxisB;
        cachedNormalForm = donor->cachedNormalForm;
        normalCached = true;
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

bool FittingSystem::fitCircleCenter(const Wm4::Vector3<float>& p, const Wm4::Vector3<double>& axisA,
                                    const Wm4::Vector3<double>& axisB, Wm4::Vector3<double>& centre) const {
    // The centre is a function of the point, the axes, the moments and the weight alone; the memo
    // holds centres on the axes of the cached frame.
    const bool frameAxes = normalCached && sameBits(axisA, cachedAxisA) && sameBits(axisB, cachedAxisB);
    if (frameAxes && donor != nullptr && donor->normalCached && donor->weight == weight &&
        sameBits(donor->directionMoments, directionMoments) && sameBits(donor->planeMoments, planeMoments) &&
        sameBits(donor->planeOffsetSquares, planeOffsetSquares) && sameBits(donor->cachedAxisA, axisA) &&
        sameBits(donor->cachedAxisB, axisB)) {
        for (int k = 0; k < donor->centreMemoCount; ++k) {
            const CentreMemo& m = donor->centreMemo[k];
            if (sameBits(m.p, p)) {
                centre = m.centre;
                return m.fits;
            }
        }
    }
    const bool fits = computeCircleCenter(p, axisA, axisB, centre);
    if (frameAxes && centreMemoCount < 2) centreMemo[centreMemoCount++] = CentreMemo{p, centre, fits};
    return fits;
}

bool FittingSystem::computeCircleCenter(const Wm4::Vector3<float>& p, const Wm4::Vector3<double>& axisA,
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

bool FittingSystem::fitCircleSurface(const Wm4::Vector3<double>& axisA, const Wm4::Vector3<double>& axisB,
                                     float* angle) const {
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

bool FittingSystem::computeCircleNormalCenter(const Wm4::Vector3<float>& p, Wm4::Vector3<double>& normal,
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

bool FittingSystem::computeCircleNormalCenter(const Wm4::Vector3<float>& p, Wm4::Vector3<float>& normal,
                                              Wm4::Vector3<float>& centre) const {
    Wm4::Vector3<double> n, c;
    if (!computeCircleNormalCenter(p, n, c)) {
        return false;
    }
    normal = Wm4::Vector3<float>(float(n[0]), float(n[1]), float(n[2]));
    centre = Wm4::Vector3<float>(float(c[0]), float(c[1]), float(c[2]));
    return true;
}

}  // namespace ctr
