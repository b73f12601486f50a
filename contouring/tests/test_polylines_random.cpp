/*
 * Feeds 300 rounds of random segments to the polyline builder and checks rules that must hold for
 * whatever comes out, without expecting particular polylines. Each round draws points, then
 * segments with marks and flags, and remembers the segments as unordered pairs. After the build,
 * the output is compared with that set and the features are walked in order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <utility>

#include "LineSegmentSet.h"
#include "TestGeometry.h"

namespace {

using ctr::LineSegmentSet;
using ctrtest::P3;

// Random segment soups over points on circles, lines and noise: the builder must keep its output
// consistent (every output segment is an input segment, features tile the output, flags follow).
TEST(PolylinesRandom, OutputStaysConsistent) {
    // A fixed seed and plain remainders give the same numbers with every standard library, which
    // its distribution classes would not promise. The round printed on failure therefore
    // identifies the input.
    std::mt19937 random(12345);
    for (int round = 0; round < 300; ++round) {
        const int pointCount = 3 + int(random() % 40);
        std::vector<P3> points;
        for (int i = 0; i < pointCount; ++i) {
            switch (random() % 3) {
                case 0: {  // on a circle, 10-degree steps
                    // With 36 angles and few grid places, several vertices often share a position,
                    // which brings in duplicate geometry.
                    const double a = (random() % 36) * 3.14159265358979323846 / 18.0;
                    points.push_back(
                        P3{float(2.0 * std::cos(a)) + 1.0f, float(2.0 * std::sin(a)) + 1.0f, 0.0f});
                    break;
                }
                case 1:  // on a line
                    points.push_back(P3{float(random() % 10), 5.0f, 1.0f});
                    break;
                default:
                    points.push_back(P3{float(random() % 7), float(random() % 7), float(random() % 3)});
                    break;
            }
        }
        const int segmentCount = 1 + int(random() % 60);
        std::vector<uint32_t> segments;
        std::vector<bool> mask;
        std::vector<unsigned char> flags;
        std::set<std::pair<uint32_t, uint32_t>> input;
        for (int s = 0; s < segmentCount; ++s) {
            // One segment in four leads to the next vertex number, which favours longer chains.
            // The others pick freely and may join a vertex to itself.
            uint32_t a = uint32_t(random() % uint32_t(pointCount));
            uint32_t b = random() % 4 == 0 ? (a + 1) % uint32_t(pointCount)
                                           : uint32_t(random() % uint32_t(pointCount));
            segments.push_back(a);
            segments.push_back(b);
            mask.push_back(random() % 2 == 0);
            flags.push_back((unsigned char)(random() % 256));
            // The smaller index goes first because the builder may turn a segment round.
            input.insert({std::min(a, b), std::max(a, b)});
        }
        kx::kxPointer<kx::kxVertexBuffer> vb(ctrtest::makeVertices(points));
        kx::kxPointer<kx::kxIndexBuffer> ib(ctrtest::makeIndices(segments));
        kx::kxPointer<kx::kxIndexBuffer> out;
        std::vector<LineSegmentSet::ArcFeature> features;
        std::vector<bool> marks;
        const bool useMask = round % 3 != 0;
        const bool ok = LineSegmentSet::BuildPolylinesImpl(*vb, *ib, useMask ? &mask : nullptr, &flags, out,
                                                           features, marks);
        bool anyReal = false;
        for (int s = 0; s < segmentCount; ++s) anyReal |= segments[2 * s] != segments[2 * s + 1];
        // The builder must fail exactly when each segment joins a vertex to itself.
        ASSERT_EQ(ok, anyReal) << round;
        if (!ok) continue;
        const std::vector<uint32_t> indices = ctrtest::indicesOf(*out);
        ASSERT_EQ(indices.size() % 2, 0u);
        // Fewer segments may come out, since degenerate and duplicate ones are dropped; the flags
        // must shrink with them.
        ASSERT_LE(indices.size(), segments.size());
        EXPECT_EQ(flags.size(), indices.size() / 2) << round;
        for (unsigned char f : flags) EXPECT_LE(f, 3) << round;
        if (useMask) {
            EXPECT_EQ(marks.size(), indices.size() / 2) << round;
        }
        for (size_t k = 0; k < indices.size(); k += 2) {
            EXPECT_TRUE(
                input.count({std::min(indices[k], indices[k + 1]), std::max(indices[k], indices[k + 1])}))
                << round;
        }
        // Each feature has to begin where the one before ended, and the last must end at the
        // buffer's end, so gaps and overlaps both show.
        uint32_t cursor = 0;
        for (const auto& f : features) {
            EXPECT_EQ(f.indexBegin, cursor) << round;
            EXPECT_GT(f.indexEnd, f.indexBegin) << round;
            EXPECT_LT(f.kindBits, 3u) << round;
            EXPECT_EQ(f.previous, nullptr);
            cursor = f.indexEnd;
        }
        EXPECT_EQ(cursor, indices.size()) << round;
    }
}

}  // namespace
