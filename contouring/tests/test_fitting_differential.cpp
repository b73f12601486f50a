// FittingSystem against the reference fitting, bit for bit: every field after every added segment and
// every query's outputs, on arcs, wavy grid lines, straight runs, random walks and degenerate runs,
// grown at either end, queried after each segment or only now and then, and copied as the polyline
// joining copies them before its trials.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "FittingSystem.h"
#include "ReferenceFittingSystem.h"

namespace {

using V = Wm4::Vector3<float>;
using ctr::FittingSystem;
using Reference = ctrtest::reference::FittingSystem;

uint64_t bitsOf(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}
uint32_t bitsOf(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

template <class T>
bool sameVector(const Wm4::Vector3<T>& a, const Wm4::Vector3<T>& b) {
    return bitsOf(a[0]) == bitsOf(b[0]) && bitsOf(a[1]) == bitsOf(b[1]) && bitsOf(a[2]) == bitsOf(b[2]);
}

// The state that later segments and queries read; the normal cache is left out.
void expectSameState(const FittingSystem& s, const Reference& r, const char* where) {
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(bitsOf(s.directionMoments[i]), bitsOf(r.directionMoments[i])) << where;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(bitsOf(s.planeMoments[i]), bitsOf(r.planeMoments[i])) << where;
    ASSERT_EQ(bitsOf(s.planeOffsetSquares), bitsOf(r.planeOffsetSquares)) << where;
    ASSERT_EQ(bitsOf(s.weight), bitsOf(r.weight)) << where;
    ASSERT_EQ(bitsOf(s.arcArea), bitsOf(r.arcArea)) << where;
    ASSERT_TRUE(sameVector(s.arcStart, r.arcStart)) << where;
    ASSERT_TRUE(sameVector(s.arcEnd, r.arcEnd)) << where;
    ASSERT_TRUE(sameVector(s.frameCenter, r.frameCenter)) << where;
    ASSERT_TRUE(sameVector(s.frameNormal, r.frameNormal)) << where;
    ASSERT_TRUE(sameVector(s.startSide, r.startSide)) << where;
    ASSERT_TRUE(sameVector(s.endSide, r.endSide)) << where;
    ASSERT_TRUE(sameVector(s.firstDirection, r.firstDirection)) << where;
    ASSERT_EQ(s.positiveTurn, r.positiveTurn) << where;
    ASSERT_EQ(s.frameSet, r.frameSet) << where;
    ASSERT_EQ(s.sameDirection, r.sameDirection) << where;
}

size_t gArcs = 0, gLines = 0;  // queries that found an arc, a line

// Every query on both, outputs compared; p is a point of the run or near it.
void expectSameQueries(const FittingSystem& s, const Reference& r, const V& p, const char* where) {
    ASSERT_EQ(s.fitLine(), r.fitLine()) << where;
    gLines += r.fitLine() ? 1 : 0;
    ASSERT_EQ(s.couldFitCircle(), r.couldFitCircle()) << where;
    float angleS = -7.0f, angleR = -7.0f;
    ASSERT_EQ(s.fitCircle(&angleS), r.fitCircle(&angleR)) << where;
    gArcs += r.fitCircle(nullptr) ? 1 : 0;
    ASSERT_EQ(bitsOf(angleS), bitsOf(angleR)) << where;
    Wm4::Vector3<double> aS(9, 9, 9), bS(9, 9, 9), nS(9, 9, 9), aR(9, 9, 9), bR(9, 9, 9), nR(9, 9, 9);
    const bool frameS = s.fitCircleFrame(aS, bS, nS), frameR = r.fitCircleFrame(aR, bR, nR);
    ASSERT_EQ(frameS, frameR) << where;
    ASSERT_TRUE(sameVector(aS, aR) && sameVector(bS, bR) && sameVector(nS, nR)) << where;
    if (frameS) {
        for (const V& q : {p, s.arcStart, s.arcEnd}) {
            Wm4::Vector3<double> cS, cR;
            ASSERT_EQ(s.fitCircleCenter(q, aS, bS, cS), r.fitCircleCenter(q, aR, bR, cR)) << where;
            ASSERT_TRUE(sameVector(cS, cR)) << where;
        }
        // Axes of another frame than the cached one.
        const Wm4::Vector3<double> otherA(bS), otherB(aS);
        Wm4::Vector3<double> cS, cR;
        ASSERT_EQ(s.fitCircleCenter(p, otherA, otherB, cS), r.fitCircleCenter(p, otherA, otherB, cR))
            << where;
        ASSERT_TRUE(sameVector(cS, cR)) << where;
        angleS = angleR = -7.0f;
        ASSERT_EQ(s.fitCircleSurface(aS, bS, &angleS), r.fitCircleSurface(aR, bR, &angleR)) << where;
        ASSERT_EQ(bitsOf(angleS), bitsOf(angleR)) << where;
    }
    Wm4::Vector3<double> ndS(5, 5, 5), cdS(5, 5, 5), ndR(5, 5, 5), cdR(5, 5, 5);
    ASSERT_EQ(s.computeCircleNormalCenter(p, ndS, cdS), r.computeCircleNormalCenter(p, ndR, cdR)) << where;
    ASSERT_TRUE(sameVector(ndS, ndR) && sameVector(cdS, cdR)) << where;
    V nfS(5, 5, 5), cfS(5, 5, 5), nfR(5, 5, 5), cfR(5, 5, 5);
    ASSERT_EQ(s.computeCircleNormalCenter(p, nfS, cfS), r.computeCircleNormalCenter(p, nfR, cfR)) << where;
    ASSERT_TRUE(sameVector(nfS, nfR) && sameVector(cfS, cfR)) << where;
}

// A run: the polyline's points in walking order.
using PointRun = std::vector<V>;

V rotated(const double* axisU, const double* axisV, const double* origin, double x, double y, double z,
          const double* axisW) {
    return V(float(origin[0] + x * axisU[0] + y * axisV[0] + z * axisW[0]),
             float(origin[1] + x * axisU[1] + y * axisV[1] + z * axisW[1]),
             float(origin[2] + x * axisU[2] + y * axisV[2] + z * axisW[2]));
}

std::vector<PointRun> makeRuns(std::mt19937& rng) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<PointRun> runs;
    const double pi = 3.14159265358979323846;
    for (int k = 0; k < 300; ++k) {
        // Arcs on circles of any size, place and plane, with or without noise, closed or not.
        double u[3], v[3], w[3], o[3];
        const double theta = unit(rng) * pi, phi = unit(rng) * 2 * pi;
        w[0] = std::sin(theta) * std::cos(phi), w[1] = std::sin(theta) * std::sin(phi),
        w[2] = std::cos(theta);
        const double h[3] = {std::fabs(w[0]) < 0.6 ? 1.0 : 0.0, std::fabs(w[0]) < 0.6 ? 0.0 : 1.0, 0.0};
        u[0] = w[1] * h[2] - w[2] * h[1], u[1] = w[2] * h[0] - w[0] * h[2], u[2] = w[0] * h[1] - w[1] * h[0];
        const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        for (double& c : u) c /= ul;
        v[0] = w[1] * u[2] - w[2] * u[1], v[1] = w[2] * u[0] - w[0] * u[2], v[2] = w[0] * u[1] - w[1] * u[0];
        const double scale = std::pow(10.0, unit(rng) * 6.0 - 3.0);
        for (double& c : o) c = (unit(rng) - 0.5) * std::pow(10.0, unit(rng) * 5.0 - 1.0);
        const double radius = scale, step = (2 * pi / 3) * std::pow(unit(rng), 2.0) + 1e-4;
        const double noise = k % 3 == 0 ? 0.0 : radius * 1e-3 * unit(rng);
        const int count = 2 + int(unit(rng) * 40);
        const bool closed = k % 17 == 0;
        const int points = closed ? int(2 * pi / step) + 1 : count + 1;
        PointRun run;
        for (int i = 0; i < points && i < 400; ++i) {
            const double a = step * i;
            run.push_back(rotated(u, v, o, radius * std::cos(a) + noise * (unit(rng) - 0.5),
                                  radius * std::sin(a) + noise * (unit(rng) - 0.5), noise * (unit(rng) - 0.5),
                                  w));
        }
        if (closed && run.size() > 3) run.push_back(run.front());
        runs.push_back(run);
    }
    // Lines of a wavy grid, as the mesh benchmark tessellates it: along i, along j, along diagonals,
    // and turning from one to another.
    const auto grid = [](int i, int j) {
        return V(float(i) * 0.1f, float(j) * 0.1f, std::sin(float(i) * 0.05f) * std::cos(float(j) * 0.05f));
    };
    for (int k = 0; k < 200; ++k) {
        int i = int(unit(rng) * 2000), j = int(unit(rng) * 2000);
        PointRun run{grid(i, j)};
        int di = k % 3 == 1 ? 0 : 1, dj = k % 3 == 0 ? 0 : 1;
        const int count = 1 + int(unit(rng) * 30);
        for (int s = 0; s < count; ++s) {
            if (k % 4 == 3 && unit(rng) < 0.3) {
                const int turn = int(unit(rng) * 3);
                di = turn == 0 ? 1 : turn == 1 ? 0 : -1;
                dj = turn == 1 ? 1 : unit(rng) < 0.5 ? 0 : 1;
                if (di == 0 && dj == 0) dj = 1;
            }
            i += di, j += dj;
            run.push_back(grid(i, j));
        }
        runs.push_back(run);
    }
    // Straight runs with jitter, random walks, repeated and unconnected points.
    for (int k = 0; k < 200; ++k) {
        PointRun run;
        V p(float(unit(rng) * 100), float(unit(rng) * 100), float(unit(rng) * 100));
        V d(float(unit(rng) - 0.5), float(unit(rng) - 0.5), float(unit(rng) - 0.5));
        const double jitter = k % 4 == 0 ? 0.0 : std::pow(10.0, -1.0 - 6.0 * unit(rng));
        const double turn = k % 2 == 0 ? 0.0 : unit(rng) * 1.5;
        const int count = 2 + int(unit(rng) * 30);
        run.push_back(p);
        for (int s = 0; s < count; ++s) {
            if (turn != 0.0) {
                const float c = float(std::cos(turn * (unit(rng) - 0.5))),
                            t = float(std::sin(turn * (unit(rng) - 0.5)));
                d = V(c * d[0] - t * d[1], t * d[0] + c * d[1], d[2]);
            }
            p = V(p[0] + d[0] + float(jitter * (unit(rng) - 0.5)),
                  p[1] + d[1] + float(jitter * (unit(rng) - 0.5)),
                  p[2] + d[2] + float(jitter * (unit(rng) - 0.5)));
            if (k % 13 == 5 && unit(rng) < 0.2) run.push_back(run.back());  // zero-length segment
            if (k % 11 == 7 && unit(rng) < 0.2 && run.size() > 1) {
                run.push_back(run[run.size() - 2]);  // back along the last segment
                continue;
            }
            run.push_back(p);
        }
        runs.push_back(run);
    }
    // Runs through the origin, axis-aligned runs, and tiny steps far from the origin.
    runs.push_back(PointRun{V(0, 0, 0), V(1, 0.1f, 0), V(2, 0.4f, 0), V(3, 0.9f, 0)});
    runs.push_back(PointRun{V(1, 0, 0), V(0, 1, 0), V(-1, 0, 0), V(0, -1, 0), V(1, 0, 0)});
    runs.push_back(PointRun{V(1e4f, 1e4f, 1e4f), V(1e4f + 0.001f, 1e4f, 1e4f),
                            V(1e4f + 0.002f, 1e4f + 0.001f, 1e4f), V(1e4f + 0.002f, 1e4f + 0.002f, 1e4f)});
    return runs;
}

struct Pair {
    FittingSystem system;
    Reference reference;
};

// Adds segment (a, b) of the run to both as a caller would: p0 at the run's current extremity.
void addBoth(Pair& pair, const V& p0, const V& p1, bool atFront, bool forCircle, const char* where) {
    ASSERT_EQ(pair.system.addToSystem(p0, p1, atFront, forCircle),
              pair.reference.addToSystem(p0, p1, atFront, forCircle))
        << where;
    expectSameState(pair.system, pair.reference, where);
}

TEST(FittingSystemDifferential, MatchesTheReferenceBitForBit) {
    std::mt19937 rng(20261220);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const std::vector<PointRun> runs = makeRuns(rng);
    size_t checked = 0;
    for (size_t k = 0; k < runs.size(); ++k) {
        const PointRun& run = runs[k];
        if (run.size() < 2) continue;
        for (int schedule = 0; schedule < 4; ++schedule) {
            const bool forCircle = schedule != 3;
            // Schedule 0 queries after every segment, 1 now and then, 2 only at the end; 1 and 2 also
            // grow from the middle of the run towards both ends.
            const size_t segments = run.size() - 1;
            size_t front = schedule == 0 || schedule == 3 ? 0 : segments / 2, back = front;
            Pair pair;
            std::vector<Pair> trials;
            while (front > 0 || back < segments) {
                const bool atFront = front > 0 && (back == segments || unit(rng) < 0.4);
                if (atFront) {
                    --front;
                    addBoth(pair, run[front + 1], run[front], true, forCircle, "front");
                } else {
                    addBoth(pair, run[back], run[back + 1], false, forCircle, "back");
                    ++back;
                }
                if (HasFatalFailure()) return;
                const V& probe = run[atFront ? front : back];
                if (schedule == 0 || schedule == 3 || (schedule == 1 && unit(rng) < 0.3)) {
                    expectSameQueries(pair.system, pair.reference, probe, "queries");
                    if (HasFatalFailure()) return;
                    ++checked;
                }
                // A trial copy grown by the next segment, queried and dropped.
                if (back < segments && unit(rng) < 0.5) {
                    Pair trial = pair;
                    addBoth(trial, run[back], run[back + 1], false, forCircle, "trial");
                    if (HasFatalFailure()) return;
                    expectSameQueries(trial.system, trial.reference, run[back + 1], "trial queries");
                    if (HasFatalFailure()) return;
                }
            }
            expectSameQueries(pair.system, pair.reference, run.front(), "end");
            if (HasFatalFailure()) return;
            ++checked;
        }
    }
    EXPECT_GT(checked, size_t(20000));
    EXPECT_GT(gArcs, size_t(2000));
    EXPECT_GT(gLines, size_t(2000));
    std::printf("%zu queries, %zu found an arc, %zu a line\n", checked, gArcs, gLines);
}

}  // namespace
