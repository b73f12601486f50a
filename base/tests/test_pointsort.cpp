/*
 * Checks the removal of duplicate points and two radix sorts, one that orders indices by key and
 * one that sorts values in place, against hand-written results and standard-library references.
 * Points are compared as raw bytes throughout, since operator== would merge the two zeros and
 * never match a NaN. The larger tests build an input, compute the reference from a copy, run the
 * function on the original and compare the two. Generators have fixed seeds, so a failing input
 * comes back on the next run, and traces name the case at hand. The hand-written byte orders
 * assume little-endian doubles.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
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
    // The lowest byte of a double is compared first. 1.0 is 0x3FF0000000000000 and 2.0 is
    // 0x4000000000000000: their first six bytes are equal, then F0 meets 00, so 2 sorts before 1.
    // In the same way -0.0 ends in byte 0x80 and follows +0.0, and 1.0000000000000002 starts with
    // byte 01 and follows 3.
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
        // 99 is no case's expected count, so a call that leaves the count unwritten fails, also
        // where 0 is expected.
        uint64_t removed = 99;
        kx::removeDuplicatePoints(points, &removed);
        EXPECT_EQ(removed, c.removed);
        // Stops the test on a size mismatch, because the memcmp below would otherwise read past
        // the shorter vector.
        ASSERT_EQ(points.size(), c.expected.size());
        // data() of an empty vector may be null, which memcmp must not be given even for zero
        // bytes.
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
    // A NaN is unequal to itself under operator==, so only a comparison of bits recognises the
    // second point as a repeat of the first.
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
    // Patterns given as integers put the differing byte at a chosen place: 0x...01 differs from
    // zero in the first byte in memory, 0x01... in the last. With these five there are 20 values,
    // hence 8000 possible points, and 5000 draws are bound to repeat some in practice.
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
        // An unstable sort is enough here: points that compare equal are identical in all their
        // bytes, so their order cannot show.
        std::sort(expected.begin(), expected.end(),
                  [](const Point& a, const Point& b) { return std::memcmp(&a, &b, sizeof(Point)) < 0; });
        // std::unique drops only neighbouring repeats, so it relies on the sort above having
        // brought equal points together.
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

// The plain reference: std::sort by memcmp, then unique by memcmp.
std::vector<Point> memcmpSortedUnique(std::vector<Point> points) {
    // The parameter is a copy, so the caller's points stay unsorted for the function under test.
    std::sort(points.begin(), points.end(),
              [](const Point& a, const Point& b) { return std::memcmp(&a, &b, sizeof(Point)) < 0; });
    points.erase(
        std::unique(points.begin(), points.end(),
                    [](const Point& a, const Point& b) { return std::memcmp(&a, &b, sizeof(Point)) == 0; }),
        points.end());
    return points;
}

// Copies the pattern instead of converting the number: 0x4000000000000000 becomes 2.0, while
// double(bits) would give about 4.6e18.
double fromBits(uint64_t bits) {
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// A float widened to double: its low 29 mantissa bits are zero.
double widenedFloat(std::mt19937& random) {
    // 29 zero bits cover three whole bytes, so the first three bytes in memory of each such double
    // are zero in all points.
    return double(std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(random));
}

// Draws from values that operator== cannot tell apart or cannot match. The patterns passed to
// fromBits fix the NaN payloads exactly, where std::nan leaves them to the library.
double specialValue(std::mt19937& random) {
    static const double values[] = {0.0,
                                    -0.0,
                                    std::nan(""),
                                    std::nan("1"),
                                    -std::nan(""),
                                    fromBits(0x7ff0000000000001ull),
                                    fromBits(0x7ff8000000000001ull),
                                    fromBits(0xfff0000000000100ull),
                                    HUGE_VAL,
                                    -HUGE_VAL,
                                    1.0};
    return values[random() % (sizeof values / sizeof values[0])];
}

double randomBits(std::mt19937& random) {
    // The generator yields 32 bits a call. The first draw is widened before the shift, and its own
    // statement fixes which draw becomes the upper half.
    const uint64_t high = random();
    return fromBits((high << 32) | random());
}

// Inputs around the sizes below which the whole set, and a range of the radix sort, go to a
// comparison sort, and shapes that reach its byte skipping: widened floats (low bytes all zero), few
// distinct points, signed zeros and NaN patterns, points sharing their first one or two doubles,
// points differing in one byte only, points sharing long runs of bytes (x from a few values, y
// mostly a power of two), full buckets of every first byte.
TEST(removeDuplicatePoints, MatchesTheMemcmpSortAcrossShapesAndSizes) {
    // The sizes are taken from the header's constants, so the cases stay around the thresholds
    // when these are tuned.
    const size_t m = kx::pointdedup::kRadixMinimum, b = size_t(kx::pointdedup::kRadixLeaf);
    using Maker = Point (*)(std::mt19937&, size_t);
    struct Case {
        const char* name;
        std::vector<size_t> sizes;
        // A plain function pointer, so the lambdas below cannot capture. They get the generator
        // and the index of the point, which some shapes use to fix the share of each kind of
        // point.
        Maker make;
    };
    const std::vector<Case> cases = {
        {"widened floats",
         {1, 2, m - 1, m, m + 1, 2 * m, 5000},
         [](std::mt19937& r, size_t) {
             return Point{widenedFloat(r), widenedFloat(r), widenedFloat(r)};
         }},
        {"repeats of five points",
         {m - 1, m, m + 1, 1000},
         [](std::mt19937& r, size_t) {
             // The whole point follows from v, which is one of 0, 0.25, 0.5, 0.75 and 1, so at
             // most five points remain. For v = 0 the y is -0.0, a different pattern from x.
             const double v = double(r() % 5) * 0.25;
             return Point{v, -v, v * 3};
         }},
        {"all equal",
         {m, m + 1, 3000},
         [](std::mt19937&, size_t) {
             return Point{1.5, -2.0, 7.0};
         }},
        {"signed zeros and NaN patterns",
         {m - 1, m, m + 1, 600},
         [](std::mt19937& r, size_t) {
             return Point{specialValue(r), specialValue(r), specialValue(r)};
         }},
        {"equal first double",
         {m, m + 1, 2000},
         [](std::mt19937& r, size_t) {
             // The first eight bytes never decide, and the seven values of y leave large groups
             // for z to order.
             return Point{3.25, double(r() % 7), widenedFloat(r)};
         }},
        {"equal first two doubles",
         {m, m + 1, 2000},
         [](std::mt19937& r, size_t) {
             // Only the last eight of the 24 bytes can differ.
             return Point{-0.0, 3.25, randomBits(r)};
         }},
        {"one byte differs, at any place",
         {m + 1, 4000},
         [](std::mt19937& r, size_t) {
             unsigned char bytes[sizeof(Point)];
             std::memset(bytes, 0xA5, sizeof bytes);
             // The byte becomes 0xA4 to 0xA7, and 0xA5 leaves the base pattern as it was. That
             // gives at most 24 * 3 + 1 = 73 distinct points, so 4000 draws are mostly repeats.
             bytes[r() % sizeof bytes] = static_cast<unsigned char>(r() % 4 + 0xA4);
             Point p;
             std::memcpy(&p, bytes, sizeof p);
             return p;
         }},
        {"random bit patterns",
         {m + 1, 10000},
         [](std::mt19937& r, size_t) {
             return Point{randomBits(r), randomBits(r), randomBits(r)};
         }},
        {"few x, y mostly a power of two",
         {m, 4 * m, 20000},
         [](std::mt19937& r, size_t i) {
             static const double xs[] = {0.1f, 0.2f, 0.3f, 1.7f, -5.1f};
             // Three points in four get a y of 1, 2 or 4, whose first six bytes in memory are
             // zero; the fourth gets a widened float that breaks up the shared run.
             const double y = i % 4 == 3 ? widenedFloat(r) : double(1 << (r() % 3));
             return Point{xs[r() % 5], y, specialValue(r)};
         }},
        {"the same with z fixed",
         {m, 4 * m},
         [](std::mt19937& r, size_t i) {
             // With z constant, the power-of-two points take only 3 * 3 = 9 distinct values.
             const double y = i % 4 == 3 ? widenedFloat(r) : double(1 << (r() % 3));
             static const double xs[] = {0.1f, 0.2f, -5.1f};
             return Point{xs[r() % 3], y, 2.0};
         }},
        {"the same, mostly repeats",
         {m + 1, 3000},
         [](std::mt19937& r, size_t i) {
             static const double xs[] = {0.1f, -0.1f, 7.25f};
             // Nine points in ten come from 3 x values, 3 y values and a z of -0.0, 0.0 or 1.0, so
             // from at most 27 distinct points.
             const double y = i % 10 == 9 ? widenedFloat(r) : double(1 << (r() % 3));
             return Point{xs[r() % 3], y, r() % 3 == 0 ? -0.0 : double(r() % 2)};
         }},
        {"every first byte, buckets around the radix sort's hand-over size",
         {256 * (b - 1), 256 * b, 256 * (b + 1)},
         [](std::mt19937& r, size_t i) {
             // The index sets the lowest byte of x, the first in memory. 256 * b points therefore
             // put exactly b in each first-byte bucket, and the neighbouring sizes put b - 1 and b
             // + 1 there.
             return Point{fromBits(0x4000000000000000ull | (i % 256)), double(r() % 40), double(r() % 3)};
         }},
    };
    // One generator runs through all cases, so adding, moving or resizing a case changes the data
    // of those after it.
    std::mt19937 random(11);
    for (const Case& c : cases) {
        for (size_t count : c.sizes) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(count) + " points");
            std::vector<Point> points(count);
            for (size_t i = 0; i < count; ++i) points[i] = c.make(random, i);
            // Must come before the call below, which changes points in place.
            const std::vector<Point> expected = memcmpSortedUnique(points);
            uint64_t removed = 0;
            kx::removeDuplicatePoints(points, &removed);
            EXPECT_EQ(removed, count - expected.size());
            ASSERT_EQ(points.size(), expected.size());
            EXPECT_EQ(std::memcmp(points.data(), expected.data(), points.size() * sizeof(Point)), 0);
        }
    }
}

TEST(radixSortUInt64, OrdersIndicesStably) {
    struct Case {
        std::vector<uint64_t> keys;
        std::vector<uint64_t> order;
    };
    // The result lists indices, not keys. For {5, 3, 5, 1} the smallest key is at index 3, then 3
    // at index 1, then the two fives at 0 and 2 in their input order. Further cases differ only in
    // the top byte or reach the ends of the unsigned range.
    const std::vector<Case> cases = {
        {{5, 3, 5, 1}, {3, 1, 0, 2}},
        {{uint64_t(1) << 56, 1}, {1, 0}},
        {{0xFFFFFFFFFFFFFFFFull, 0, 0x8000000000000000ull, 0x00FF}, {1, 3, 2, 0}},
        {{7, 7, 7}, {0, 1, 2}},
        {{42}, {0}},
    };
    for (const Case& c : cases) {
        const uint64_t n = c.keys.size();
        // Filled with 99 rather than 0, 1, 2, ..., so the sort has to supply the starting indices
        // itself.
        std::vector<uint64_t> first(n, 99);
        std::vector<uint64_t> second(n, 99);
        uint64_t* order = first.data();
        uint64_t* scratch = second.data();
        kx::radixSortUInt64(c.keys.data(), order, scratch, n);
        // The result must lie in the first array whatever the number of passes, with both pointers
        // still where they were.
        EXPECT_EQ(order, first.data());
        EXPECT_EQ(scratch, second.data());
        EXPECT_EQ(first, c.order);
    }
    uint64_t untouched[1] = {77};
    uint64_t spare[1] = {88};
    uint64_t* order = untouched;
    uint64_t* scratch = spare;
    // With no keys a null key pointer is accepted, and neither array may be written.
    kx::radixSortUInt64(nullptr, order, scratch, 0);
    EXPECT_EQ(order, untouched);
    EXPECT_EQ(untouched[0], 77u);
    EXPECT_EQ(spare[0], 88u);
}

TEST(radixSortUInt64, MatchesAStableSortOnManyKeys) {
    // Bytes that every key shares take no pass: masks that leave 8, 1, 2, 3 and 5 bytes varying,
    // with a shared byte set in some, so that an odd or even number of passes ends the sort.
    const uint64_t masks[] = {~uint64_t(0), 0xFF00ull, 0xFF000000000000FFull, 0x0000FF0000FF00FFull,
                              0xFF00FF00FF00FF00ull};
    for (const uint64_t mask : masks) {
        std::vector<uint64_t> keys(1000);
        uint64_t state = 12345;
        for (uint64_t& key : keys) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            key = state >> (state % 48);  // varied widths and many repeats in the low range
            // Odd keys shrink to 0 to 16 and so repeat often; even keys pass unchanged, as the
            // modulus is the largest 64-bit value, which is odd.
            key %= (key & 1) ? 17 : ~uint64_t(0);
            // Fills bytes outside the mask with constants, so some shared bytes are nonzero: under
            // mask 0xFF00 a key of 0x1234 becomes 0x0011000000331200.
            key = (key & mask) | (0x0011000000330000ull & ~mask);
        }
        std::vector<uint64_t> expected(keys.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            expected[i] = i;
        }
        // Many keys tie, above all under narrow masks. A stable sort leaves exactly one right
        // order of the indices, which std::sort would not.
        std::stable_sort(expected.begin(), expected.end(),
                         [&](uint64_t a, uint64_t b) { return keys[a] < keys[b]; });
        std::vector<uint64_t> first(keys.size());
        std::vector<uint64_t> second(keys.size());
        uint64_t* order = first.data();
        uint64_t* scratch = second.data();
        kx::radixSortUInt64(keys.data(), order, scratch, keys.size());
        EXPECT_EQ(order, first.data());
        EXPECT_EQ(scratch, second.data());
        EXPECT_EQ(first, expected) << std::hex << mask;
    }
}

// Values drawn from a 64-bit generator: the whole range, a narrow one (most bytes shared, their
// passes skipped) and many repeats.
template <class T>
std::vector<T> drawnValues(size_t n, uint64_t seed, int kind) {
    std::vector<T> values(n);
    uint64_t state = seed;
    for (T& value : values) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator repeat with short periods, so higher bits are mixed in
        // before the remainders below use them.
        const uint64_t bits = state ^ (state >> 29);
        if constexpr (std::is_same<T, int64_t>::value) {
            // Kind 1 gives -300 to 699, so both signs occur; kind 2 gives only 0 to 6.
            value = kind == 0 ? int64_t(bits) : kind == 1 ? int64_t(bits % 1000) - 300 : int64_t(bits % 7);
        } else {
            const double unit = double(bits >> 11) / double(uint64_t(1) << 53);  // [0, 1)
            // The exponent runs from -100 to 99, so magnitudes stay at or below 2^98 and still fit
            // when T is float.
            const double wide = (unit - 0.5) * std::ldexp(1.0, int(bits % 200) - 100);
            value = T(kind == 0 ? wide : kind == 1 ? 1000.0 + unit : double(bits % 5) - 2.0);
        }
    }
    return values;
}

// Takes no NaN, because std::sort needs a consistent operator<. The sorted result is expected in
// values itself, with scratch of equal size. A failed ASSERT leaves only this helper, and the
// calling test goes on.
template <class T>
void expectSortedAsStdSort(std::vector<T> values, const char* name) {
    SCOPED_TRACE(name);
    std::vector<T> expected = values;
    std::sort(expected.begin(), expected.end());
    std::vector<T> scratch(values.size());
    kx::radixSortValues(values.data(), scratch.data(), values.size());
    ASSERT_EQ(values.size(), expected.size());
    for (size_t i = 0; i < values.size(); ++i) {
        // Compares by value, so swapped zeros of different sign would pass here; the test of zeros
        // below checks signs instead.
        ASSERT_EQ(values[i], expected[i]) << "at " << i << " of " << values.size();
    }
}

TEST(radixSortValues, MatchesStdSort) {
    // Sizes that end after an odd and an even number of passes, down to one value.
    for (const size_t n : {size_t(1), size_t(2), size_t(3), size_t(255), size_t(1024), size_t(20000)}) {
        for (int kind = 0; kind < 3; ++kind) {
            const std::string name = std::to_string(n) + " values of kind " + std::to_string(kind);
            expectSortedAsStdSort(drawnValues<int64_t>(n, 7 + n, kind), ("int64 " + name).c_str());
            expectSortedAsStdSort(drawnValues<double>(n, 11 + n, kind), ("double " + name).c_str());
            expectSortedAsStdSort(drawnValues<float>(n, 13 + n, kind), ("float " + name).c_str());
        }
    }
}

TEST(radixSortValues, ExtremesSignsAndZeros) {
    const int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
    expectSortedAsStdSort(std::vector<int64_t>{hi, -1, 0, lo, 1, lo + 1, hi - 1, -256, 256}, "int64 ends");
    // Taken as unsigned bits, lo and -1 would sort after hi, so these values show whether the sign
    // is handled.
    const double inf = std::numeric_limits<double>::infinity();
    const double tiny = std::numeric_limits<double>::denorm_min();
    expectSortedAsStdSort(
        std::vector<double>{inf, -tiny, 1.0, -inf, tiny, -1.0, 0.0, std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::lowest(), -2.5, 2.5},
        "double ends");
    const float finf = std::numeric_limits<float>::infinity();
    expectSortedAsStdSort(std::vector<float>{finf, -0.5f, -finf, 0.5f, 0.0f, -1e-40f, 1e-40f}, "float ends");
    // Equal for operator<, the two zeros come apart: every -0 before every +0.
    std::vector<double> zeros = {0.0, -0.0, 1.0, 0.0, -0.0, -1.0};
    std::vector<double> scratch(zeros.size());
    kx::radixSortValues(zeros.data(), scratch.data(), zeros.size());
    // The sorted order is -1, -0, -0, +0, +0, 1, hence three set signs and three clear ones.
    // signbit is needed because -0.0 == 0.0 holds.
    const std::vector<bool> negative = {true, true, true, false, false, false};
    for (size_t i = 0; i < zeros.size(); ++i) EXPECT_EQ(std::signbit(zeros[i]), negative[i]) << i;
    EXPECT_EQ(zeros[0], -1.0);
    EXPECT_EQ(zeros[5], 1.0);
}

TEST(radixSortValues, NansGoToTheEndsBySign) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Expected order: the negative NaN, then -3, 1 and 2, then the two positive NaNs. The places
    // are written out because std::sort gives no reference for NaNs, and isnan with signbit stands
    // in for an equality that a NaN never meets.
    std::vector<double> values = {2.0, nan, -3.0, -nan, 1.0, nan};
    std::vector<double> scratch(values.size());
    kx::radixSortValues(values.data(), scratch.data(), values.size());
    EXPECT_TRUE(std::isnan(values[0]) && std::signbit(values[0]));
    EXPECT_EQ(values[1], -3.0);
    EXPECT_EQ(values[2], 1.0);
    EXPECT_EQ(values[3], 2.0);
    EXPECT_TRUE(std::isnan(values[4]) && !std::signbit(values[4]));
    EXPECT_TRUE(std::isnan(values[5]) && !std::signbit(values[5]));
}

}  // namespace
