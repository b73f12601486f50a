#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ContouringInternal.h"
#include "LineSegmentSet.h"
#include "TestGeometry.h"
#include "kxSystem/kxConcurrentPool.h"

namespace {

using ctr::LineSegmentSet;
using ctrtest::P3;

struct Input {
    std::vector<P3> points;
    std::vector<uint32_t> segments;
    std::vector<bool> mask;            // empty: no mask
    std::vector<unsigned char> flags;  // empty: no flags
};

using ctrtest::Digest;

// Of everything the builder returns: indices, features, marks, flags. With a pool, the builder's
// parallel steps run on it.
uint64_t digestOf(Input in, kx::ConcurrentPool* pool = nullptr) {
    kx::kxPointer<kx::kxVertexBuffer> vb(ctrtest::makeVertices(in.points));
    kx::kxPointer<kx::kxIndexBuffer> ib(ctrtest::makeIndices(in.segments));
    kx::kxPointer<kx::kxIndexBuffer> out;
    std::vector<LineSegmentSet::ArcFeature> features;
    std::vector<bool> marks;
    const std::vector<bool>* mask = in.mask.empty() ? nullptr : &in.mask;
    std::vector<unsigned char>* flags = in.flags.empty() ? nullptr : &in.flags;
    const bool ok = pool != nullptr
                        ? ctr::impl::buildPolylinesOnPool(*vb, *ib, mask, flags, out, features, marks, pool)
                        : LineSegmentSet::BuildPolylinesImpl(*vb, *ib, mask, flags, out, features, marks);
    Digest d;
    d.add(ok);
    if (!ok) return d.value;
    for (uint32_t i : ctrtest::indicesOf(*out)) d.add(i);
    for (const auto& f : features)
        d.add(uint64_t(f.indexBegin) | uint64_t(f.indexEnd) << 32 | uint64_t(f.kindBits) << 62);
    for (bool m : marks) d.add(m);
    for (unsigned char f : in.flags) d.add(f);
    return d.value;
}

// Every segment reversed with probability 1/2, then the segments shuffled.
void scramble(Input& in, uint32_t seed) {
    std::mt19937 random(seed);
    const size_t n = in.segments.size() / 2;
    for (size_t k = 0; k < n; ++k) {
        if (random() % 2 != 0) std::swap(in.segments[2 * k], in.segments[2 * k + 1]);
    }
    for (size_t k = n; k > 1; --k) {
        const size_t j = random() % k;
        std::swap(in.segments[2 * (k - 1)], in.segments[2 * j]);
        std::swap(in.segments[2 * (k - 1) + 1], in.segments[2 * j + 1]);
        if (!in.mask.empty()) {
            const bool t = in.mask[k - 1];
            in.mask[k - 1] = in.mask[j];
            in.mask[j] = t;
        }
        if (!in.flags.empty()) std::swap(in.flags[k - 1], in.flags[j]);
    }
}

// Every edge of an n x n grid of quads split along one diagonal, on a wavy surface placed at origin.
Input wavyGrid(int n, float step, float wave, P3 origin) {
    Input in;
    const auto at = [&](int i, int j) { return uint32_t(j * (n + 1) + i); };
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            in.points.push_back(P3{origin.x + float(i) * step, origin.y + float(j) * step,
                                   origin.z + std::sin(float(i) * wave) * std::cos(float(j) * wave)});
        }
    }
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            if (i < n) in.segments.insert(in.segments.end(), {at(i, j), at(i + 1, j)});
            if (j < n) in.segments.insert(in.segments.end(), {at(i, j), at(i, j + 1)});
            if (i < n && j < n) in.segments.insert(in.segments.end(), {at(i, j), at(i + 1, j + 1)});
        }
    }
    return in;
}

// count points on a circle at stepDegrees, chained; closed when they go round; z raised by wobble
// at every third point.
Input circle(int count, float stepDegrees, float radius, P3 centre, bool closed, float wobble = 0.0f) {
    Input in;
    for (int i = 0; i < count; ++i) {
        const double a = stepDegrees * i * 3.14159265358979323846 / 180.0;
        in.points.push_back(P3{centre.x + float(radius * std::cos(a)), centre.y + float(radius * std::sin(a)),
                               centre.z + (i % 3 == 0 ? wobble : 0.0f)});
    }
    for (int i = 0; i + 1 < count; ++i) in.segments.insert(in.segments.end(), {uint32_t(i), uint32_t(i + 1)});
    if (closed) in.segments.insert(in.segments.end(), {uint32_t(count - 1), 0u});
    return in;
}

// Arcs and straight runs meeting at shared vertices, stubs at some of them.
Input branches(uint32_t seed) {
    std::mt19937 random(seed);
    Input in = circle(24, 15.0f, 3.0f, P3{1, 2, 0}, true);
    for (int k = 0; k < 8; ++k) {
        const uint32_t from = uint32_t(random() % in.points.size());
        const P3 p = in.points[from];
        const float dx = float(int(random() % 5) - 2) * 0.3f, dy = float(int(random() % 5) - 2) * 0.3f;
        const int length = 1 + int(random() % 5);
        uint32_t previous = from;
        for (int s = 1; s <= length; ++s) {
            in.points.push_back(P3{p.x + dx * float(s), p.y + dy * float(s), p.z + 0.001f * float(s * s)});
            in.segments.insert(in.segments.end(), {previous, uint32_t(in.points.size() - 1)});
            previous = uint32_t(in.points.size() - 1);
        }
    }
    return in;
}

void markAndFlag(Input& in, uint32_t seed, int markOneIn) {
    std::mt19937 random(seed);
    const size_t n = in.segments.size() / 2;
    in.mask.resize(n);
    in.flags.resize(n);
    for (size_t k = 0; k < n; ++k) {
        in.mask[k] = random() % uint32_t(markOneIn) == 0;
        in.flags[k] = (unsigned char)(random() % 256);
    }
}

Input soup(uint32_t seed) {
    std::mt19937 random(seed);
    Input in;
    const int pointCount = 3 + int(random() % 60);
    for (int i = 0; i < pointCount; ++i) {
        const double a = (random() % 36) * 3.14159265358979323846 / 18.0;
        switch (random() % 3) {
            case 0:
                in.points.push_back(
                    P3{float(2.0 * std::cos(a)) + 1.0f, float(2.0 * std::sin(a)) + 1.0f, 0.0f});
                break;
            case 1:
                in.points.push_back(P3{float(random() % 10), 5.0f, 1.0f});
                break;
            default:
                in.points.push_back(P3{float(random() % 7), float(random() % 7), float(random() % 3)});
                break;
        }
    }
    const int segmentCount = 1 + int(random() % 90);
    for (int s = 0; s < segmentCount; ++s) {
        const uint32_t a = uint32_t(random() % uint32_t(pointCount));
        const uint32_t b =
            random() % 3 == 0 ? (a + 1) % uint32_t(pointCount) : uint32_t(random() % uint32_t(pointCount));
        in.segments.insert(in.segments.end(), {a, b});
    }
    if (seed % 2 == 0) markAndFlag(in, seed, 2);
    return in;
}

struct Case {
    const char* name;
    std::function<Input()> make;
    uint64_t digest;  // recorded from the builder that tried every join in full
};

// The builder's whole output on sets that exercise the joining: grids whose vertices join six
// segments (straight, 45-degree and sharp turns, near the origin and far from it; the large one has
// enough polylines for the first trials to run on the process pool), circles, closed
// loops, branching points, reversed and shuffled segments, marked line runs, random soups.
TEST(PolylinesRecorded, OutputsMatchTheRecordedOnes) {
    const std::vector<Case> cases = {
        {"grid",
         [] {
             return wavyGrid(24, 0.1f, 0.05f, P3{0, 0, 0});
         },
         0xa97aa6ef122c4f45ull},
        {"grid far",
         [] {
             return wavyGrid(24, 0.1f, 0.05f, P3{700, -300, 50});
         },
         0xa97aa6ef122c4f45ull},
        {"grid steep",
         [] {
             return wavyGrid(20, 0.1f, 0.6f, P3{2, 1, 0});
         },
         0x108a47ba3bc90bb4ull},
        {"grid steep far",
         [] {
             return wavyGrid(20, 0.1f, 0.6f, P3{-2000, 900, 300});
         },
         0x108a47ba3bc90bb4ull},
        {"grid large",
         [] {
             return wavyGrid(110, 0.1f, 0.6f, P3{30, -20, 4});
         },
         0xa5220bd25c2bab7eull},
        {"grid large with repeated segments",
         [] {
             Input in = wavyGrid(110, 0.1f, 0.6f, P3{30, -20, 4});
             const size_t n = in.segments.size() / 2;
             for (size_t k = 0; k < n; k += 37) {
                 const uint32_t a = in.segments[2 * k], b = in.segments[2 * k + 1];
                 if (k % 2 == 0) {
                     in.segments.insert(in.segments.end(), {a, b});
                 } else {
                     in.segments.insert(in.segments.end(), {b, a});
                 }
             }
             return in;
         },
         0xa35c152ef8ba31c2ull},
        {"grid scrambled",
         [] {
             Input in = wavyGrid(20, 0.1f, 0.3f, P3{5, 5, 5});
             scramble(in, 7);
             return in;
         },
         0xb40964b4b121af88ull},
        {"grid marked",
         [] {
             Input in = wavyGrid(16, 0.1f, 0.05f, P3{1, 1, 1});
             markAndFlag(in, 3, 3);
             return in;
         },
         0xb5340c03bc5fed3full},
        {"grid all marked",
         [] {
             Input in = wavyGrid(16, 0.1f, 0.0f, P3{0, 3, 0});
             markAndFlag(in, 4, 1);
             return in;
         },
         0x621515586ff04b0full},
        {"closed circle",
         [] {
             return circle(36, 10.0f, 2.0f, P3{3, 1, 0.5f}, true);
         },
         0xbe9b779cf7434ecull},
        {"half circle reversed",
         [] {
             Input in = circle(19, 10.0f, 5.0f, P3{-2, 4, 1}, false);
             scramble(in, 11);
             return in;
         },
         0x4375d1af47ff22b2ull},
        {"wobbly circle",
         [] {
             return circle(36, 10.0f, 2.0f, P3{3, 1, 0.5f}, true, 0.01f);
         },
         0xbe97779cf73c82cull},
        {"coarse circle",
         [] {
             return circle(9, 45.0f, 1.0f, P3{0, 0, 0}, true);
         },
         0x34dbda5916fdd6ull},
        {"branches", [] { return branches(1); }, 0xd0c5693b5b2e6826ull},
        {"branches scrambled",
         [] {
             Input in = branches(2);
             scramble(in, 5);
             return in;
         },
         0xa968048dd439a5c2ull},
        {"branches marked",
         [] {
             Input in = branches(3);
             markAndFlag(in, 9, 2);
             return in;
         },
         0xc73d4f57cec957aeull},
    };
    Digest soups;
    for (uint32_t seed = 0; seed < 400; ++seed) soups.add(digestOf(soup(seed)));
    for (const Case& c : cases) {
        const uint64_t d = digestOf(c.make());
        EXPECT_EQ(d, c.digest) << c.name << ": 0x" << std::hex << d;
    }
    EXPECT_EQ(soups.value, 0x8a2cb5e19ed9d82aull) << "soups: 0x" << std::hex << soups.value;
}

// Large wavy grids, as a tessellated surface gives them (most polylines one segment long, joining
// into arcs and lines at vertices of six segments): the builder called from inside a run of the
// process pool tries every join in full; called directly (first trials on the pool), it
// must give the same output.
TEST(PolylinesRecorded, FirstTrialsChangeNothingOnGrids) {
    struct GridCase {
        int size;
        float wave;
        uint32_t scrambleSeed;  // 0: in grid order
        uint32_t markSeed;      // 0: no marks
    };
    for (const GridCase& c : {GridCase{150, 0.05f, 0, 0}, GridCase{150, 0.6f, 3, 0},
                              GridCase{130, 0.3f, 0, 5}, GridCase{130, 0.05f, 9, 2}}) {
        Input in = wavyGrid(c.size, 0.1f, c.wave, P3{40, -10, 3});
        if (c.scrambleSeed != 0) scramble(in, c.scrambleSeed);
        if (c.markSeed != 0) markAndFlag(in, c.markSeed, 4);
        uint64_t inRun = 0;
        const std::vector<int> one = {0};
        ASSERT_TRUE(kx::concurrent::Map(
            one, [&](int) { inRun = digestOf(in); }, 1, nullptr, nullptr));
        EXPECT_EQ(digestOf(in), inRun) << "grid " << c.size << " wave " << c.wave;
    }
}

// The first trials run both trials of two one-segment polylines at once, the second one taking the
// first one's fit where their sums agree: grids with every segment walked one way, the other way,
// and the two mixed row by row (pairs that walk on through their shared vertex, and pairs that meet
// or leave there), far from the origin and near it, must give what the builder called from inside
// a run of the process pool gives, trying every join in full.
TEST(PolylinesRecorded, PairedFirstTrialsChangeNothingOnGrids) {
    for (int orientation = 0; orientation < 3; ++orientation) {
        for (const P3 origin : {P3{0, 0, 0}, P3{3000, -2000, 50}}) {
            Input in = wavyGrid(140, 0.1f, orientation == 1 ? 0.05f : 0.4f, origin);
            const size_t perRow = 3 * 141;
            for (size_t k = 0; k < in.segments.size() / 2; ++k) {
                if (orientation == 1 || (orientation == 2 && (k / perRow) % 2 == 1))
                    std::swap(in.segments[2 * k], in.segments[2 * k + 1]);
            }
            uint64_t inRun = 0;
            const std::vector<int> one = {0};
            ASSERT_TRUE(kx::concurrent::Map(
                one, [&](int) { inRun = digestOf(in); }, 1, nullptr, nullptr));
            EXPECT_EQ(digestOf(in), inRun) << "orientation " << orientation << " origin " << origin.x;
        }
    }
}

// 1500 clusters of arcs, straight runs and stubs side by side, shuffled; marked for seed 2.
Input clusters(uint32_t seed) {
    Input in;
    for (uint32_t c = 0; c < 1500; ++c) {
        Input cluster = branches(seed * 7919 + c);
        if (c % 3 == 0) cluster = circle(72, 5.0f, 2.0f, P3{0, 0, 0}, c % 2 == 0, c % 5 == 0 ? 0.002f : 0.0f);
        const uint32_t base = uint32_t(in.points.size());
        const float dx = float(c % 40) * 10.0f, dy = float(c / 40) * 10.0f;
        for (const P3& p : cluster.points) in.points.push_back(P3{p.x + dx, p.y + dy, p.z});
        for (uint32_t i : cluster.segments) in.segments.push_back(base + i);
        // Stubs at every fourth vertex of the clusters' first points, so that chains break.
        for (uint32_t v = 0; v + 1 < cluster.points.size(); v += 4) {
            in.points.push_back(P3{cluster.points[v].x + dx, cluster.points[v].y + dy, 1.0f});
            in.segments.insert(in.segments.end(), {base + v, uint32_t(in.points.size() - 1)});
        }
    }
    scramble(in, seed + 100);
    if (seed == 2) markAndFlag(in, seed, 4);
    return in;
}

// 3000 rings of 12 chords, polylines through degree-2 vertices: most closed, some open, some with a
// chord given twice or a segment from a vertex to itself, some beside a lone pair of segments
// between the same two points; shuffled.
Input rings(uint32_t seed) {
    Input in;
    for (uint32_t c = 0; c < 3000; ++c) {
        const uint32_t base = uint32_t(in.points.size());
        Input ring =
            circle(12, 30.0f, 1.0f, P3{float(c % 60) * 3.0f, float(c / 60) * 3.0f, 0.0f}, c % 3 != 0);
        for (const P3& p : ring.points) in.points.push_back(p);
        for (uint32_t i : ring.segments) in.segments.push_back(base + i);
        if (c % 5 == 0) in.segments.insert(in.segments.end(), {base + 4, base + 3});
        if (c % 7 == 0) in.segments.insert(in.segments.end(), {base + 6, base + 6});
        if (c % 11 == 0) {
            const uint32_t a = uint32_t(in.points.size());
            in.points.push_back(P3{float(c % 60) * 3.0f, float(c / 60) * 3.0f, 1.0f});
            in.points.push_back(P3{float(c % 60) * 3.0f + 0.5f, float(c / 60) * 3.0f, 1.0f});
            in.segments.insert(in.segments.end(), {a, a + 1, a + 1, a});
        }
    }
    scramble(in, seed);
    return in;
}

// Many clusters of arcs, straight runs and stubs, side by side and shuffled: the builder called
// from inside a run of the process pool tries every join in full (no first trials, no sort on the
// pool); called directly, it must give the same output.
TEST(PolylinesRecorded, FirstTrialsAndPoolSortsChangeNothing) {
    for (uint32_t seed = 0; seed < 3; ++seed) {
        const Input in = clusters(seed);
        uint64_t inRun = 0;
        const std::vector<int> one = {0};
        ASSERT_TRUE(kx::concurrent::Map(
            one, [&](int) { inRun = digestOf(in); }, 1, nullptr, nullptr));
        EXPECT_EQ(digestOf(in), inRun) << "seed " << seed;
    }
}

// The builder on one-thread pools runs every step on the calling thread; on pools of 2, 3 and 8
// threads its parallel steps split the work in other places, and must give the same output. Inputs:
// large grids (scrambled, marked), a grid given twice (every polyline has a duplicate at other
// vertices), parts of a grid given again (at the same vertices, and at others), the clusters and
// the rings.
TEST(PolylinesRecorded, PoolsOfAnySizeGiveTheSerialOutput) {
    const auto twice = [](Input in, size_t keptOneIn, bool sameVertices) {
        const uint32_t base = uint32_t(in.points.size());
        if (!sameVertices) in.points.insert(in.points.end(), in.points.begin(), in.points.end());
        const size_t n = in.segments.size() / 2;
        for (size_t k = 0; k < n; k += keptOneIn) {
            const uint32_t offset = sameVertices ? 0 : base;
            in.segments.insert(in.segments.end(),
                               {in.segments[2 * k + 1] + offset, in.segments[2 * k] + offset});
        }
        return in;
    };
    struct PoolCase {
        const char* name;
        std::function<Input()> make;
        uint64_t digest;  // recorded before the builder's later steps ran on the pool
    };
    const std::vector<PoolCase> cases = {
        {"grid steep scrambled",
         [] {
             Input in = wavyGrid(120, 0.1f, 0.6f, P3{40, -10, 3});
             scramble(in, 3);
             return in;
         },
         0x10158f2dbf1c83f3ull},
        {"grid marked",
         [] {
             Input in = wavyGrid(110, 0.1f, 0.3f, P3{40, -10, 3});
             markAndFlag(in, 5, 4);
             return in;
         },
         0xcc41128a611f409eull},
        {"grid twice",
         [&] {
             return twice(wavyGrid(90, 0.1f, 0.3f, P3{1, 2, 3}), 1, false);
         },
         0x0921004dd6199fa9ull},
        {"grid and a fifth of it again",
         [&] {
             return twice(wavyGrid(90, 0.1f, 0.3f, P3{1, 2, 3}), 5, true);
         },
         0x2e5d178c721bff16ull},
        {"grid and a third of it scrambled",
         [&] {
             Input in = twice(wavyGrid(90, 0.1f, 0.3f, P3{1, 2, 3}), 3, false);
             scramble(in, 8);
             markAndFlag(in, 6, 3);
             return in;
         },
         0x23d704b718f8bca2ull},
        {"clusters marked", [] { return clusters(2); }, 0x6c068955dff57921ull},
        {"rings", [] { return rings(21); }, 0x367006252cc206b9ull},
    };
    kx::ConcurrentPool one(1), two(2), three(3), eight(8);
    for (const PoolCase& c : cases) {
        const Input in = c.make();
        for (kx::ConcurrentPool* pool : {&one, &two, &three, &eight}) {
            const uint64_t d = digestOf(in, pool);
            EXPECT_EQ(d, c.digest) << c.name << " on " << pool->getThreadCount() << " threads: 0x" << std::hex
                                   << d;
        }
    }
}

}  // namespace

// Hubs of straight spokes, n along +x and n along -x at lengths 1 to n: in line mode each spoke
// joins the first spoke of the other side in its hub's end lists, whose order is that of the
// features (the input shuffled, the hubs spread over the vertex numbers). Marked, the spokes
// every third hub runs at 45 degrees apart.
Input spokes(uint32_t hubs, uint32_t n, uint32_t seed) {
    Input in;
    for (uint32_t h = 0; h < hubs; ++h) {
        const float x = float(h % 64) * 30.0f, y = float(h / 64) * 30.0f;
        const uint32_t hub = uint32_t(in.points.size());
        in.points.push_back(P3{x, y, 0.0f});
        for (uint32_t k = 1; k <= n; ++k) {
            for (const float side : {1.0f, -1.0f}) {
                const float dy = h % 3 == 0 && side < 0 ? float(k) : 0.0f;
                in.points.push_back(P3{x + side * float(k), y - dy, 0.0f});
                in.segments.insert(in.segments.end(), {hub, uint32_t(in.points.size() - 1)});
            }
        }
    }
    scramble(in, seed);
    const size_t count = in.segments.size() / 2;
    in.mask.assign(count, true);
    in.flags.assign(count, 0);
    for (size_t k = 0; k < count; ++k) in.flags[k] = (unsigned char)(k % 3);
    return in;
}

// The endpoint lists of many polylines are filled on the pool, each vertex range by a job: at
// vertices of many ends, whose list order picks the joins, on pools whose ranges split the
// vertices in other places, the output must be that of the one-thread pool, which adds the ends
// one by one and runs no first trials.
TEST(PolylinesRecorded, EndpointListsOnThePoolKeepTheSerialOrder) {
    struct ListCase {
        const char* name;
        std::function<Input()> make;
    };
    const std::vector<ListCase> cases = {
        {"spokes", [] { return spokes(3500, 5, 4); }},
        {"spokes, unmarked",
         [] {
             Input in = spokes(3000, 6, 9);
             in.mask.clear();
             return in;
         }},
        {"grid scrambled, marked",
         [] {
             Input in = wavyGrid(125, 0.1f, 0.4f, P3{-7, 5, 1});
             scramble(in, 12);
             markAndFlag(in, 13, 2);
             return in;
         }},
    };
    kx::ConcurrentPool one(1), two(2), five(5), eight(8);
    for (const ListCase& c : cases) {
        const Input in = c.make();
        ASSERT_GE(in.segments.size() / 2, size_t(32768)) << c.name;  // enough for the pool's steps
        const uint64_t serial = digestOf(in, &one);
        for (kx::ConcurrentPool* pool : {&two, &five, &eight}) {
            EXPECT_EQ(digestOf(in, pool), serial) << c.name << " on " << pool->getThreadCount() << " threads";
        }
    }
}
