// FittingSystem's early refusals against the full computation they stand for: a one-segment
// circle-mode system grown by a second segment and queried with fitCircle. secondArcSegmentFails may
// only answer "fails" where fitCircle fails, secondArcSegmentMakesNoArc only where fitCircle fails
// or its angle is below the polyline joining's smallest arc: random and mesh-like pairs of segments,
// scales and turns bisected to the full computation's own thresholds and probed just either side of
// them, turns either side of the smallest arc's, tiny and huge coordinates, far-off origins,
// near-collinear and near-reversed turns, extreme length ratios, zero-length and one-ulp segments.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "FittingSystem.h"

namespace {

using V = Wm4::Vector3<float>;
using ctr::FittingSystem;

constexpr float kMinArcAngle = 0.3926991f;  // the polyline joining's smallest arc, π/8

struct D {
    double x, y, z;
};

D add(const D& a, const D& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D scaled(const D& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
V toFloat(const D& a) { return V(float(a.x), float(a.y), float(a.z)); }

// A trial as the polyline joining makes it: f = (a, b) loaded forward, g's first segment (p0, p1)
// from the shared end, at f's front or back.
struct Trial {
    V a, b, p0, p1;
    bool atFront;
};

struct Tally {
    size_t trials = 0;
    size_t early = 0;      // decided by secondArcSegmentFails
    size_t noArc = 0;      // decided by secondArcSegmentMakesNoArc
    size_t fullFails = 0;  // fitCircle false after the second segment
    size_t tooShort = 0;   // fitCircle true, angle below kMinArcAngle
};

// Runs one trial both ways; false when an early answer is "fails" and the full one is not.
bool check(const Trial& t, Tally& tally) {
    FittingSystem fit;
    fit.addToSystem(t.a, t.b, false, true);
    const bool early = fit.secondArcSegmentFails(t.p0, t.p1);
    const bool noArc = fit.secondArcSegmentMakesNoArc(t.p0, t.p1, kMinArcAngle);
    FittingSystem full = fit;
    full.addToSystem(t.p0, t.p1, t.atFront, true);
    float angle = 0.0f;
    const bool ok = !full.couldFitCircle() || full.fitCircle(&angle);
    ++tally.trials;
    tally.early += early;
    tally.noArc += noArc;
    tally.fullFails += !ok;
    tally.tooShort += ok && angle < kMinArcAngle;
    return !(early && ok) && !(noArc && ok && angle >= kMinArcAngle);
}

D randomDirection(std::mt19937_64& rng) {
    std::normal_distribution<double> normal;
    for (;;) {
        const D d = {normal(rng), normal(rng), normal(rng)};
        const double n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        if (n > 1e-3) return scaled(d, 1.0 / n);
    }
}

// Unit vector at angle turn from u, rotated about u by spin.
D turned(const D& u, double turn, double spin) {
    const D helper = std::fabs(u.x) < 0.6 ? D{1, 0, 0} : D{0, 1, 0};
    D e1 = {u.y * helper.z - u.z * helper.y, u.z * helper.x - u.x * helper.z,
            u.x * helper.y - u.y * helper.x};
    e1 = scaled(e1, 1.0 / std::sqrt(e1.x * e1.x + e1.y * e1.y + e1.z * e1.z));
    const D e2 = {u.y * e1.z - u.z * e1.y, u.z * e1.x - u.x * e1.z, u.x * e1.y - u.y * e1.x};
    const D side = add(scaled(e1, std::cos(spin)), scaled(e2, std::sin(spin)));
    return add(scaled(u, std::cos(turn)), scaled(side, std::sin(turn)));
}

// Two segments meeting at the shared point: f of direction u and length lf, then g turned by turn.
Trial makeTrial(const D& origin, const D& u, double lf, double turn, double spin, double lg, double scale,
                bool atFront) {
    const D g = turned(u, turn, spin);
    const D shared = origin;
    Trial t;
    if (atFront) {
        // f runs from the shared point; g leaves it backwards.
        t.a = toFloat(shared);
        t.b = toFloat(add(shared, scaled(u, lf * scale)));
        t.p0 = t.a;
        t.p1 = toFloat(add(shared, scaled(g, -lg * scale)));
    } else {
        t.a = toFloat(add(shared, scaled(u, -lf * scale)));
        t.b = toFloat(shared);
        t.p0 = t.b;
        t.p1 = toFloat(add(shared, scaled(g, lg * scale)));
    }
    t.atFront = atFront;
    return t;
}

double logUniform(std::mt19937_64& rng, double lo, double hi) {
    std::uniform_real_distribution<double> u(std::log(lo), std::log(hi));
    return std::exp(u(rng));
}

// Full computation's verdict at a scale, for the threshold search.
bool fullFails(const Trial& t) {
    FittingSystem fit;
    fit.addToSystem(t.a, t.b, false, true);
    fit.addToSystem(t.p0, t.p1, t.atFront, true);
    return fit.couldFitCircle() && !fit.fitCircle(nullptr);
}

TEST(FittingSystemEarly, RandomTurnsNeverFailEarlyWhereTheFullFitPasses) {
    std::mt19937_64 rng(20261220);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Tally tally;
    const double turns[] = {1e-9, 1e-6, 1.4e-3,    1e-2, 0.1, 0.19634954, 0.2,
                            0.5,  1.0,  1.5707963, 2.0,  3.0, 3.14,       3.1415912};
    for (int k = 0; k < 600000; ++k) {
        const D u = randomDirection(rng);
        const double turn = k % 3 == 0 ? turns[k / 3 % 14] * (1.0 + 1e-3 * (unit(rng) - 0.5))
                                       : std::acos(1.0 - 2.0 * unit(rng));
        const double ratio = k % 5 == 0 ? logUniform(rng, 1e-4, 1e4) : logUniform(rng, 0.3, 3.0);
        const double scale = logUniform(rng, 1e-7, 1e7);
        const double far = k % 4 == 0 ? 0.0 : logUniform(rng, 1e-3, 1e7);
        const D origin = scaled(randomDirection(rng), far);
        const Trial t = makeTrial(origin, u, 1.0, turn, 2 * M_PI * unit(rng), ratio, scale, k % 2 == 0);
        ASSERT_TRUE(check(t, tally)) << "trial " << k;
    }
    EXPECT_GT(tally.early, tally.trials / 10);
    std::printf("random: %zu trials, %zu fail, %zu decided early, %zu as no arc\n", tally.trials,
                tally.fullFails, tally.early, tally.noArc);
}

// Axis-aligned and diagonal chord planes: exact normals, tied power-iteration columns.
TEST(FittingSystemEarly, AlignedPlanesAndTiedColumns) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const D planes[][2] = {{{1, 0, 0}, {0, 1, 0}},
                           {{0, 0, 1}, {1, 0, 0}},
                           {{0.70710678, 0.70710678, 0}, {0, 0, 1}},
                           {{0.57735027, 0.57735027, 0.57735027}, {0.70710678, -0.70710678, 0}},
                           {{1, 0, 0}, {0, 0.70710678, 0.70710678}}};
    Tally tally;
    for (int k = 0; k < 400000; ++k) {
        const D* plane = planes[k % 5];
        const double a0 = 2 * M_PI * unit(rng), turn = M_PI * unit(rng);
        const D u = add(scaled(plane[0], std::cos(a0)), scaled(plane[1], std::sin(a0)));
        const D g = add(scaled(plane[0], std::cos(a0 + turn)), scaled(plane[1], std::sin(a0 + turn)));
        const double scale = logUniform(rng, 1e-5, 1e5);
        const D shared = k % 3 == 0 ? D{0, 0, 0} : scaled(randomDirection(rng), logUniform(rng, 1e-2, 1e6));
        Trial t;
        t.a = toFloat(add(shared, scaled(u, -scale)));
        t.b = toFloat(shared);
        t.p0 = t.b;
        t.p1 = toFloat(add(shared, scaled(g, scale * logUniform(rng, 0.3, 3.0))));
        t.atFront = false;
        ASSERT_TRUE(check(t, tally)) << "trial " << k;
    }
    std::printf("aligned: %zu trials, %zu fail, %zu decided early, %zu as no arc\n", tally.trials,
                tally.fullFails, tally.early, tally.noArc);
}

// Where fails changes its verdict in [lo, hi], by bisection at √(lo·hi) (geometric) or at the middle;
// lo ends on the side of its own verdict. False, lo unchanged, when both ends give one verdict.
template <class Fails>
bool bisectVerdict(double& lo, double hi, int steps, bool geometric, const Fails& fails) {
    const bool loFails = fails(lo);
    if (loFails == fails(hi)) return false;
    for (int step = 0; step < steps; ++step) {
        const double mid = geometric ? std::sqrt(lo * hi) : 0.5 * (lo + hi);
        (fails(mid) == loFails ? lo : hi) = mid;
    }
    return true;
}

// The scale in [1e-6, 1e6] at which the full computation of the trial changes its verdict, found by
// bisection (lo); false when it gives one verdict at both ends.
bool thresholdScale(const D& origin, const D& u, double turn, double spin, double ratio, bool atFront,
                    double& lo) {
    lo = 1e-6;
    return bisectVerdict(lo, 1e6, 80, true, [&](double scale) {
        return fullFails(makeTrial(origin, u, 1.0, turn, spin, ratio, scale, atFront));
    });
}

// A threshold search's case k: its direction, turn, spin, length ratio, origin and end.
struct ThresholdCase {
    D u, origin;
    double turn, spin, ratio;
    bool atFront;
};

ThresholdCase thresholdCase(std::mt19937_64& rng, int k) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    ThresholdCase c;
    c.u = randomDirection(rng);
    c.turn = k % 2 == 0 ? std::acos(1.0 - 2.0 * unit(rng)) : logUniform(rng, 2e-3, 0.3);
    c.spin = 2 * M_PI * unit(rng);
    c.ratio = logUniform(rng, 0.4, 2.5);
    c.origin = k % 3 == 0 ? D{0, 0, 0} : scaled(randomDirection(rng), logUniform(rng, 1e-2, 1e5));
    c.atFront = k % 2 == 1;
    return c;
}

// The scale at which the full computation changes its verdict, found by bisection, then trials at
// relative distances 1e-3 ... 1e-12 either side of it.
TEST(FittingSystemEarly, JustEitherSideOfTheFullThreshold) {
    std::mt19937_64 rng(11);
    Tally tally;
    size_t searched = 0;
    for (int k = 0; k < 20000; ++k) {
        const ThresholdCase c = thresholdCase(rng, k);
        double lo = 0.0;
        if (!thresholdScale(c.origin, c.u, c.turn, c.spin, c.ratio, c.atFront, lo)) continue;
        ++searched;
        for (const double offset : {1e-3, 1e-5, 1e-7, 1e-9, 1e-12, 0.0}) {
            for (const double side : {-1.0, 1.0}) {
                const double scale = lo * (1.0 + side * offset);
                ASSERT_TRUE(
                    check(makeTrial(c.origin, c.u, 1.0, c.turn, c.spin, c.ratio, scale, c.atFront), tally))
                    << "threshold trial " << k;
            }
        }
    }
    EXPECT_GT(searched, size_t(5000));
    std::printf("threshold: %zu searches, %zu trials, %zu fail, %zu decided early\n", searched, tally.trials,
                tally.fullFails, tally.early);
}

// Edges of a jittered, folded triangle grid meeting at a vertex, as the polyline builder tries them.
TEST(FittingSystemEarly, MeshEdgesAtSharedVertices) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    Tally tally;
    const int n = 120;
    for (const double cell : {1e-4, 0.01, 1.0, 37.0, 1e4}) {
        for (const double far : {0.0, 1e3, 1e6}) {
            std::vector<D> grid(size_t(n * n));
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    const double x = i + jitter(rng), y = j + jitter(rng);
                    grid[size_t(i * n + j)] = {
                        far + x * cell, far * 0.5 + y * cell,
                        cell * (3.0 * std::sin(0.2 * x) * std::cos(0.15 * y) + 0.1 * jitter(rng))};
                }
            }
            // Neighbours of a vertex in a triangulated grid.
            const int di[] = {1, 0, -1, 0, 1, -1}, dj[] = {0, 1, 0, -1, 1, -1};
            for (int i = 1; i + 1 < n; ++i) {
                for (int j = 1; j + 1 < n; ++j) {
                    const D& c = grid[size_t(i * n + j)];
                    for (int e = 0; e < 6; ++e) {
                        for (int h = 0; h < 6; ++h) {
                            if (e == h) continue;
                            const D& pa = grid[size_t((i + di[e]) * n + j + dj[e])];
                            const D& pb = grid[size_t((i + di[h]) * n + j + dj[h])];
                            Trial t{toFloat(pa), toFloat(c), toFloat(c), toFloat(pb), false};
                            if ((e + h) % 2 == 0)
                                t = Trial{toFloat(c), toFloat(pa), toFloat(c), toFloat(pb), true};
                            ASSERT_TRUE(check(t, tally));
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(tally.early, tally.trials / 10);
    std::printf("mesh: %zu trials, %zu fail, %zu decided early, %zu as no arc\n", tally.trials,
                tally.fullFails, tally.early, tally.noArc);
}

// Degenerate second segments: zero length, one ulp, back along f, not starting at f's ends.
TEST(FittingSystemEarly, DegenerateSegmentsAreLeftToTheFullFit) {
    std::mt19937_64 rng(5);
    Tally tally;
    for (int k = 0; k < 20000; ++k) {
        const D u = randomDirection(rng);
        const double scale = logUniform(rng, 1e-6, 1e6);
        const D shared = scaled(randomDirection(rng), logUniform(rng, 1e-3, 1e6));
        const V a = toFloat(add(shared, scaled(u, -scale))), b = toFloat(shared);
        const V ulp(std::nextafter(b[0], 1e30f), b[1], b[2]);
        const V back = toFloat(add(shared, scaled(u, -0.5 * scale)));
        const V off = toFloat(add(shared, scaled(randomDirection(rng), scale)));
        const Trial trials[] = {{a, b, b, b, false},     {a, b, a, a, true},  {a, b, b, ulp, false},
                                {a, b, b, back, false},  {a, b, b, a, false}, {a, b, off, b, false},
                                {a, b, ulp, off, false}, {a, b, a, b, true},  {a, b, b, a, true}};
        for (const Trial& t : trials) ASSERT_TRUE(check(t, tally)) << "trial " << k;
        FittingSystem fit;
        fit.addToSystem(a, b, false, true);
        EXPECT_FALSE(fit.secondArcSegmentFails(b, b));
        EXPECT_FALSE(fit.secondArcSegmentMakesNoArc(b, b, kMinArcAngle));
    }
    // Only a system holding one segment is decided.
    FittingSystem empty;
    EXPECT_FALSE(empty.secondArcSegmentFails(V(0, 0, 0), V(1, 0, 0)));
    EXPECT_FALSE(empty.secondArcSegmentMakesNoArc(V(0, 0, 0), V(1, 0, 0), kMinArcAngle));
    FittingSystem two;
    two.addToSystem(V(0, 0, 0), V(1, 0, 0), false, true);
    two.addToSystem(V(1, 0, 0), V(2, 0.01f, 0), false, true);
    EXPECT_FALSE(two.secondArcSegmentMakesNoArc(V(2, 0.01f, 0), V(3, 0.03f, 0), kMinArcAngle));
}

// Line mode: fitLine after the second segment, turns swept across (0.1 degree)·√2, where the
// residual 1 − cos(turn) meets 2·(0.1 degree)², and random ones; either direction, any scale.
TEST(FittingSystemEarly, LineTurnsAcrossTheTolerance) {
    std::mt19937_64 rng(13);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double edge = std::acos(1.0 - 2.0 * 3.04617e-6);
    size_t trials = 0, early = 0, fails = 0;
    for (int k = 0; k < 1000000; ++k) {
        const D u = randomDirection(rng);
        const double turn = k % 4 == 0   ? std::acos(1.0 - 2.0 * unit(rng))
                            : k % 4 == 1 ? edge * (1.0 + 1e-3 * (2.0 * unit(rng) - 1.0))
                            : k % 4 == 2 ? edge * (1.0 + 1e-7 * (2.0 * unit(rng) - 1.0))
                                         : M_PI - edge * (1.0 + 1e-4 * (2.0 * unit(rng) - 1.0));
        const double scale = logUniform(rng, 1e-7, 1e7);
        const D origin = k % 3 == 0 ? D{0, 0, 0} : scaled(randomDirection(rng), logUniform(rng, 1e-3, 1e7));
        const Trial t = makeTrial(origin, u, 1.0, turn, 2 * M_PI * unit(rng), logUniform(rng, 1e-3, 1e3),
                                  scale, k % 2 == 0);
        FittingSystem fit;
        fit.addToSystem(t.a, t.b, false, false);
        const bool refused = fit.secondLineSegmentFails(t.p0, t.p1);
        fit.addToSystem(t.p0, t.p1, t.atFront, false);
        const bool ok = fit.fitLine();
        ASSERT_FALSE(refused && ok) << "trial " << k;
        ++trials;
        early += refused;
        fails += !ok;
    }
    EXPECT_GT(early, trials / 4);
    std::printf("line: %zu trials, %zu fail, %zu decided early\n", trials, fails, early);
    // A zero-length second segment leaves the line as it was.
    FittingSystem fit;
    fit.addToSystem(V(1, 2, 3), V(2, 2, 3), false, false);
    EXPECT_FALSE(fit.secondLineSegmentFails(V(2, 2, 3), V(2, 2, 3)));
}

// Turns from near-collinear to just past half the smallest arc, where the swept angle 2θ meets it,
// with the chord plane in any direction (the power iteration's column far from or near the plane's
// normal), at any scale and origin; the refusal must decide most turns well below the edge.
TEST(FittingSystemEarly, TurnsAcrossTheSmallestArc) {
    std::mt19937_64 rng(19);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double edge = 0.5 * double(kMinArcAngle);
    Tally tally, below;
    for (int k = 0; k < 800000; ++k) {
        const D u = randomDirection(rng);
        const double turn = k % 4 == 0   ? logUniform(rng, 1e-6, edge)
                            : k % 4 == 1 ? edge * (1.0 + 1e-3 * (2.0 * unit(rng) - 1.0))
                            : k % 4 == 2 ? edge - logUniform(rng, 1e-7, 1e-3)
                                         : edge * unit(rng) * 1.2;
        const double ratio = k % 7 == 0 ? logUniform(rng, 1e-2, 1e2) : logUniform(rng, 0.5, 2.0);
        const double scale = logUniform(rng, 1e-6, 1e6);
        const D origin =
            k % 3 == 0 ? D{0, 0, 0} : scaled(randomDirection(rng), scale * logUniform(rng, 1e-2, 1e5));
        const Trial t = makeTrial(origin, u, 1.0, turn, 2 * M_PI * unit(rng), ratio, scale, k % 2 == 0);
        ASSERT_TRUE(check(t, tally)) << "trial " << k << " turn " << turn;
        if (turn < 0.9 * edge && turn > 0.05 && k % 3 == 0) check(t, below);
    }
    EXPECT_GT(tally.noArc, tally.trials / 4);
    EXPECT_GT(below.noArc, below.trials * 9 / 10);
    std::printf("smallest arc: %zu trials, %zu fail, %zu short, %zu decided as no arc\n", tally.trials,
                tally.fullFails, tally.tooShort, tally.noArc);
}

// Wide turns, where the segments' triangles fill too little of the sector: uniform turns from 0.9 to
// 2.3 radians, turns either side of where the full computation starts to refuse them, and right
// angles give or take a little, with the chord plane in any direction, at any scale and origin.
TEST(FittingSystemEarly, WideTurnsAcrossTheSectorRatio) {
    std::mt19937_64 rng(23);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Tally tally, inside;
    size_t searched = 0;
    for (int k = 0; k < 300000; ++k) {
        const D u = randomDirection(rng);
        const double spin = 2 * M_PI * unit(rng);
        const double ratio = k % 5 == 0 ? logUniform(rng, 0.05, 20.0) : logUniform(rng, 0.7, 1.4);
        const double scale = logUniform(rng, 1e-6, 1e6);
        const D origin =
            k % 3 == 0 ? D{0, 0, 0} : scaled(randomDirection(rng), scale * logUniform(rng, 1e-2, 1e5));
        const bool atFront = k % 2 == 0;
        if (k % 10 == 1) {
            double edge = 0.9;
            if (!bisectVerdict(edge, 1.6, 60, false, [&](double turn) {
                    return fullFails(makeTrial(origin, u, 1.0, turn, spin, ratio, scale, atFront));
                })) {
                continue;
            }
            ++searched;
            for (const double offset : {1e-3, 1e-6, 1e-9, 1e-12, 0.0}) {
                for (const double side : {-1.0, 1.0}) {
                    const Trial t =
                        makeTrial(origin, u, 1.0, edge * (1.0 + side * offset), spin, ratio, scale, atFront);
                    ASSERT_TRUE(check(t, tally)) << "threshold trial " << k;
                }
            }
            continue;
        }
        const double turn = k % 10 < 5 ? 0.9 + 1.4 * unit(rng) : 0.5 * M_PI + 1e-3 * (2.0 * unit(rng) - 1.0);
        const Trial t = makeTrial(origin, u, 1.0, turn, spin, ratio, scale, atFront);
        ASSERT_TRUE(check(t, tally)) << "trial " << k << " turn " << turn;
        if (turn > 1.15 && turn < 1.85 && k % 3 == 0 && k % 5 != 0) check(t, inside);
    }
    EXPECT_GT(searched, size_t(10000));
    EXPECT_GT(inside.early, inside.trials * 9 / 10);
    std::printf("wide turns: %zu threshold searches, %zu trials, %zu fail, %zu decided early\n", searched,
                tally.trials, tally.fullFails, tally.early);
}

// A run of k segments on a circle of radius 1 about origin in the plane (u, v) turned by step each,
// then a next segment from its end (or its start) that leaves the circle by tilt out of the plane;
// shape bends the run off the circle (0: on it).
struct NextTrial {
    std::vector<V> run;  // k + 1 points in walking order
    V p0, p1;
    bool atFront;
};

NextTrial nextTrial(const D& origin, const D& u, const D& v, int k, double step, double tilt, double next,
                    double shape, double scale, bool atFront, std::mt19937_64& rng) {
    std::normal_distribution<double> normal;
    const D w = {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    const auto onCircle = [&](double angle, double lift) {
        return add(
            origin,
            scaled(add(add(scaled(u, std::cos(angle)), scaled(v, std::sin(angle))), scaled(w, lift)), scale));
    };
    NextTrial t;
    for (int i = 0; i <= k; ++i) t.run.push_back(toFloat(onCircle(step * i, shape * normal(rng))));
    t.atFront = atFront;
    if (atFront) {
        t.p0 = t.run.front();
        t.p1 = toFloat(onCircle(-next, std::sin(tilt)));
    } else {
        t.p0 = t.run.back();
        t.p1 = toFloat(onCircle(step * k + next, std::sin(tilt)));
    }
    return t;
}

struct NextTally {
    size_t trials = 0, refused = 0, fails = 0;
};

// False when the next segment is refused and the full computation's fitCircle passes.
bool checkNext(const NextTrial& t, NextTally& tally) {
    FittingSystem fit;
    for (size_t i = 0; i + 1 < t.run.size(); ++i) fit.addToSystem(t.run[i], t.run[i + 1], false, true);
    const bool refused = fit.nextArcSegmentFails(t.p0, t.p1);
    FittingSystem full = fit;
    full.addToSystem(t.p0, t.p1, t.atFront, true);
    float angle = 0.0f;
    const bool ok = full.fitCircle(&angle);
    ++tally.trials;
    tally.refused += refused;
    tally.fails += !ok;
    return !(refused && ok);
}

// Runs of 2 to 6 segments, on their circle or bent off it, grown by a segment that leaves the plane by
// any tilt, from tiny to wide; tilts bisected to where the full computation starts to refuse and
// probed either side; any scale and origin, at either end.
TEST(FittingSystemEarly, NextSegmentsOffTheRunsPlane) {
    std::mt19937_64 rng(29);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    NextTally tally, wide;
    size_t searched = 0;
    for (int k = 0; k < 200000; ++k) {
        const D u = randomDirection(rng);
        const D v = turned(u, 0.5 * M_PI, 2 * M_PI * unit(rng));
        const int segments = 2 + k % 5;
        const double step = logUniform(rng, 1e-3, 1.0), next = step * logUniform(rng, 0.3, 3.0);
        const double shape = k % 4 == 0 ? logUniform(rng, 1e-6, 1e-1) : 0.0;
        const double scale = logUniform(rng, 1e-5, 1e5);
        const D origin =
            k % 3 == 0 ? D{0, 0, 0} : scaled(randomDirection(rng), scale * logUniform(rng, 1e-2, 1e4));
        const bool atFront = k % 2 == 1;
        if (k % 8 == 3) {
            // The tilt where the full computation changes its verdict.
            std::mt19937_64 fixed(rng());
            const auto fails = [&](double tilt) {
                std::mt19937_64 same = fixed;
                const NextTrial t =
                    nextTrial(origin, u, v, segments, step, tilt, next, shape, scale, atFront, same);
                FittingSystem fit;
                for (size_t i = 0; i + 1 < t.run.size(); ++i)
                    fit.addToSystem(t.run[i], t.run[i + 1], false, true);
                fit.addToSystem(t.p0, t.p1, t.atFront, true);
                return !fit.fitCircle(nullptr);
            };
            double lo = 0.0;
            if (!bisectVerdict(lo, 1.0, 60, false, fails)) continue;
            ++searched;
            for (const double offset : {1e-3, 1e-6, 1e-9, 0.0}) {
                for (const double side : {-1.0, 1.0}) {
                    std::mt19937_64 same = fixed;
                    const NextTrial t = nextTrial(origin, u, v, segments, step, lo * (1.0 + side * offset),
                                                  next, shape, scale, atFront, same);
                    ASSERT_TRUE(checkNext(t, tally)) << "threshold trial " << k;
                }
            }
            continue;
        }
        const double tilt = k % 8 < 4 ? logUniform(rng, 1e-7, 1.5) : 1.5 * unit(rng);
        const NextTrial t = nextTrial(origin, u, v, segments, step, tilt, next, shape, scale, atFront, rng);
        ASSERT_TRUE(checkNext(t, tally)) << "trial " << k << " tilt " << tilt;
        if (tilt > 0.3 && shape == 0.0 && step > 0.05) checkNext(t, wide);
    }
    EXPECT_GT(searched, size_t(4000));
    EXPECT_GT(wide.refused, wide.trials / 2);
    std::printf("next segments: %zu threshold searches, %zu trials, %zu fail, %zu refused\n", searched,
                tally.trials, tally.fails, tally.refused);
    // Runs of one segment are left to the second-segment refusals.
    FittingSystem one;
    one.addToSystem(V(0, 0, 0), V(1, 0, 0), false, true);
    EXPECT_FALSE(one.nextArcSegmentFails(V(1, 0, 0), V(1, 0, 1)));
}

// The two trials of one pair of segments, each held in turn and grown by the other, as the first
// trials of the polyline joining run them: g (the segment (p0, p1) of t) held either way round, then f
// walked away from the shared point. The first is t's own trial.
struct MirrorTally {
    size_t pairs = 0;
    size_t refused = 0;  // t refused early
    size_t noArc = 0;    // t refused as no arc of the smallest angle
    size_t donated = 0;  // mirrored trials whose moments are those of t's trial
};

// A circle-mode trial: held, grown by (p0, p1); its fitCircle verdict and angle.
bool trialFits(const FittingSystem& held, const V& p0, const V& p1, bool atFront, const FittingSystem* donor,
               FittingSystem& trial, float& angle) {
    trial = held;
    trial.donor = donor;
    trial.addToSystem(p0, p1, atFront, true);
    angle = 0.0f;
    return !trial.couldFitCircle() || trial.fitCircle(&angle);
}

uint32_t bitsOf(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// False when a mirrored trial given t's trial as donor differs from its own computation in verdict,
// angle or state, or when t is refused early and a mirrored trial fits.
bool checkMirrors(const Trial& t, MirrorTally& tally) {
    FittingSystem fit;
    fit.addToSystem(t.a, t.b, false, true);
    const bool refused = fit.secondArcSegmentFails(t.p0, t.p1);
    const bool noArc = fit.secondArcSegmentMakesNoArc(t.p0, t.p1, kMinArcAngle);
    FittingSystem first;
    float firstAngle = 0.0f;
    trialFits(fit, t.p0, t.p1, t.atFront, nullptr, first, firstAngle);
    const V far = t.atFront ? t.b : t.a;
    ++tally.pairs;
    tally.refused += refused;
    tally.noArc += noArc;
    for (const bool gForward : {true, false}) {
        FittingSystem held;
        held.addToSystem(gForward ? t.p0 : t.p1, gForward ? t.p1 : t.p0, false, true);
        FittingSystem own, taken;
        float ownAngle = 0.0f, takenAngle = 0.0f;
        const bool ownFits = trialFits(held, t.p0, far, gForward, nullptr, own, ownAngle);
        const bool takenFits = trialFits(held, t.p0, far, gForward, &first, taken, takenAngle);
        tally.donated +=
            std::memcmp(own.directionMoments, first.directionMoments, sizeof own.directionMoments) == 0;
        if (ownFits != takenFits || bitsOf(ownAngle) != bitsOf(takenAngle)) return false;
        if (std::memcmp(&own.arcArea, &taken.arcArea, sizeof own.arcArea) != 0 ||
            std::memcmp(&own.frameCenter, &taken.frameCenter, sizeof own.frameCenter) != 0 ||
            std::memcmp(&own.cachedNormal, &taken.cachedNormal, sizeof own.cachedNormal) != 0 ||
            own.positiveTurn != taken.positiveTurn || own.normalCached != taken.normalCached)
            return false;
        if (refused && ownFits) return false;
        if (noArc && ownFits && ownAngle >= kMinArcAngle) return false;
    }
    return true;
}

TEST(FittingSystemEarly, MirroredTrialsOfRandomTurns) {
    std::mt19937_64 rng(20261230);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    MirrorTally tally;
    for (int k = 0; k < 300000; ++k) {
        const D u = randomDirection(rng);
        const double turn = k % 3 == 0 ? logUniform(rng, 1e-6, 3.14) : std::acos(1.0 - 2.0 * unit(rng));
        const double ratio = k % 5 == 0 ? logUniform(rng, 1e-3, 1e3) : logUniform(rng, 0.3, 3.0);
        const double scale = logUniform(rng, 1e-6, 1e6);
        const double far = k % 4 == 0 ? 0.0 : logUniform(rng, 1e-3, 1e6);
        const D origin = scaled(randomDirection(rng), far);
        const Trial t = makeTrial(origin, u, 1.0, turn, 2 * M_PI * unit(rng), ratio, scale, k % 2 == 0);
        ASSERT_TRUE(checkMirrors(t, tally)) << "trial " << k;
    }
    EXPECT_GT(tally.refused, tally.pairs / 10);
    EXPECT_GT(tally.donated, tally.pairs);
    std::printf("mirrors: %zu pairs, %zu refused early, %zu trials with the same moments\n", tally.pairs,
                tally.refused, tally.donated);
}

// Pairs at scales just either side of where the full computation of t changes its verdict.
TEST(FittingSystemEarly, MirroredTrialsAtTheFullThreshold) {
    std::mt19937_64 rng(17);
    MirrorTally tally;
    size_t searched = 0;
    for (int k = 0; k < 6000; ++k) {
        const ThresholdCase c = thresholdCase(rng, k);
        double lo = 0.0;
        if (!thresholdScale(c.origin, c.u, c.turn, c.spin, c.ratio, c.atFront, lo)) continue;
        ++searched;
        for (const double offset : {1e-3, 1e-6, 1e-9, 1e-12, 0.0}) {
            for (const double side : {-1.0, 1.0}) {
                const double scale = lo * (1.0 + side * offset);
                ASSERT_TRUE(checkMirrors(
                    makeTrial(c.origin, c.u, 1.0, c.turn, c.spin, c.ratio, scale, c.atFront), tally))
                    << "threshold pair " << k;
            }
        }
    }
    EXPECT_GT(searched, size_t(1000));
    std::printf("mirrors at the threshold: %zu searches, %zu pairs, %zu refused early\n", searched,
                tally.pairs, tally.refused);
}

}  // namespace
