#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "base/kxPointDeduplication.h"
#include "base/kxRadixSort.h"

namespace {

using Point = std::array<double, 3>;

TEST(removeDuplicatePoints, ByteOrderAndCounts) {
    struct Case {
        const char* name;
        std::vector<Point> input;
        std::vector<Point> expected;
        uint64_t removed;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}, 0},
        {"one repeat", {{1, 2, 3}, {0, 0, 0}, {1, 2, 3}}, {{0, 0, 0}, {1, 2, 3}}, 1},
        {"signed zeros differ and +0 comes first", {{-0.0, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {-0.0, 0, 0}}, 0},
        {"bytes, not values: 2 before 1", {{1, 0, 0}, {2, 0, 0}}, {{2, 0, 0}, {1, 0, 0}}, 0},
        {"low bytes decide",
         {{1.0000000000000002, 0, 0}, {3, 0, 0}},
         {{3, 0, 0}, {1.0000000000000002, 0, 0}},
         0},
        {"all equal", {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}}, {{5, 5, 5}}, 2},
        {"y decides after equal x", {{0, 2, 0}, {0, 1, 0}, {0, 2, 0}}, {{0, 2, 0}, {0, 1, 0}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Point> points = c.input;
        uint64_t removed = 99;
        kx::removeDuplicatePoints(points, &removed);
        EXPECT_EQ(removed, c.removed);
        ASSERT_EQ(points.size(), c.expected.size());
        if (!points.empty()) {
            EXPECT_EQ(std::memcmp(points.data(), c.expected.data(), points.size() * sizeof(Point)), 0);
        }
    }
    std::vector<Point> none;
    kx::removeDuplicatePoints(none);  // no count pointer
    EXPECT_TRUE(none.empty());
}

TEST(removeDuplicatePoints, NanPatternsCompareByBits) {
    const double quiet = std::nan("");
    const double other = std::nan("7");
    std::vector<Point> points = {{quiet, 0, 0}, {quiet, 0, 0}, {other, 0, 0}};
    uint64_t removed = 0;
    kx::removeDuplicatePoints(points, &removed);
    const bool distinct = std::memcmp(&quiet, &other, sizeof(double)) != 0;
    EXPECT_EQ(removed, 1u);
    EXPECT_EQ(points.size(), distinct ? 2u : 1u);
}

// Coordinates drawn from values whose bit patterns differ in their first, middle or last bytes, so
// that runs of equal leading bytes and whole repeats are common: the result must be the plain
// memcmp sort and unique.
TEST(removeDuplicatePoints, MatchesTheMemcmpSortOnSharedBytePrefixes) {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  -1.0,
                                  2.0,
                                  0.5,
                                  1e-310,
                                  -1e-310,
                                  HUGE_VAL,
                                  -HUGE_VAL,
                                  std::nan(""),
                                  std::nan("3"),
                                  3.0000000000000004,
                                  4096.0,
                                  -4096.25};
    for (uint64_t bits : {0x0000000000000001ull, 0x0100000000000000ull, 0x00000000ff000000ull,
                          0x8000000000000001ull, 0x80000000000000ffull}) {
        double v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
    }
    std::mt19937 random(7);
    std::uniform_int_distribution<size_t> pick(0, values.size() - 1);
    for (size_t count : {2u, 17u, 300u, 5000u}) {
        SCOPED_TRACE(count);
        std::vector<Point> points(count);
        for (Point& p : points) p = {values[pick(random)], values[pick(random)], values[pick(random)]};
        std::vector<Point> expected = points;
        std::sort(expected.begin(), expected.end(),
                  [](const Point& a, const Point& b) { return std::memcmp(&a, &b, sizeof(Point)) < 0; });
        expected.erase(std::unique(expected.begin(), expected.end(),
                                   [](const Point& a, const Point& b) {
                                       return std::memcmp(&a, &b, sizeof(Point)) == 0;
                                   }),
                       expected.end());
        uint64_t removed = 0;
        kx::removeDuplicatePoints(points, &removed);
        EXPECT_EQ(removed, count - expected.size());
        ASSERT_EQ(points.size(), expected.size());
        EXPECT_EQ(std::memcmp(points.data(), expected.data(), points.size() * sizeof(Point)), 0);
    }
}

TEST(radixSortUInt64, OrdersIndicesStably) {
    struct Case {
        std::vector<uint64_t> keys;
        std::vector<uint64_t> order;
    };
    const std::vector<Case> cases = {
        {{5, 3, 5, 1}, {3, 1, 0, 2}},
        {{uint64_t(1) << 56, 1}, {1, 0}},
        {{0xFFFFFFFFFFFFFFFFull, 0, 0x8000000000000000ull, 0x00FF}, {1, 3, 2, 0}},
        {{7, 7, 7}, {0, 1, 2}},
        {{42}, {0}},
    };
    for (const Case& c : cases) {
        const uint64_t n = c.keys.size();
        std::vector<uint64_t> first(n, 99);
        std::vector<uint64_t> second(n, 99);
        uint64_t* order = first.data();
        uint64_t* scratch = second.data();
        kx::radixSortUInt64(c.keys.data(), order, scratch, n);
        EXPECT_EQ(order, first.data());
        EXPECT_EQ(scratch, second.data());
        EXPECT_EQ(first, c.order);
    }
    uint64_t untouched[1] = {77};
    uint64_t spare[1] = {88};
    uint64_t* order = untouched;
    uint64_t* scratch = spare;
    kx::radixSortUInt64(nullptr, order, scratch, 0);
    EXPECT_EQ(order, untouched);
    EXPECT_EQ(untouched[0], 77u);
    EXPECT_EQ(spare[0], 88u);
}

TEST(radixSortUInt64, MatchesAStableSortOnManyKeys) {
    std::vector<uint64_t> keys(1000);
    uint64_t state = 12345;
    for (uint64_t& key : keys) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        key = state >> (state % 48);  // varied widths and many repeats in the low range
        key %= (key & 1) ? 17 : ~uint64_t(0);
    }
    std::vector<uint64_t> expected(keys.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        expected[i] = i;
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [&](uint64_t a, uint64_t b) { return keys[a] < keys[b]; });
    std::vector<uint64_t> first(keys.size());
    std::vector<uint64_t> second(keys.size());
    uint64_t* order = first.data();
    uint64_t* scratch = second.data();
    kx::radixSortUInt64(keys.data(), order, scratch, keys.size());
    EXPECT_EQ(first, expected);
}

}  // namespace
