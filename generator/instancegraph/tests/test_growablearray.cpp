/*
 * Exercises a growable array's growth, copying and failure reports, then the id range lists and
 * their word encoding. Growth reports success as a bool, so a refused request can be checked
 * without losing the old contents. The table-driven cases write ranges as pairs, build a list from
 * them, run one operation and compare the result.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "generator/records/GrowableArray.h"
#include "kxSystem/testsupport/LogCapture.h"

// The allocation-failure cases ask the allocator for more than any machine has: the sanitizers'
// allocators must answer null rather than stop the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using namespace tq::server::instancegraph;

std::vector<std::pair<int32_t, int32_t>> rangesOf(const IdRangeList& list) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const IdRange& r : list) out.emplace_back(r.first, r.last);
    return out;
}

// Appends the ranges as given, without sorting or merging: the encoding case with {20, 21} before
// {1, 1} needs that order. EXPECT is used because ASSERT only compiles in functions returning
// void.
IdRangeList listOf(const std::vector<std::pair<int32_t, int32_t>>& ranges) {
    IdRangeList list;
    for (const auto& r : ranges) EXPECT_TRUE(list.push_back(IdRange{r.first, r.second}));
    return list;
}

TEST(GrowableArray, GrowsByDoublingAndCopies) {
    GrowableArray<uint32_t> array;
    EXPECT_EQ(array.capacity(), 1u);
    EXPECT_EQ(array.size(), 0u);
    ASSERT_TRUE(array.push_back(7));
    EXPECT_EQ(array.capacity(), 1u);
    ASSERT_TRUE(array.push_back(8));
    EXPECT_EQ(array.capacity(), 2u);
    ASSERT_TRUE(array.push_back(9));
    EXPECT_EQ(array.capacity(), 4u);
    // Five elements do not fit in 4, so capacity doubles to 8 instead of stopping at 5.
    ASSERT_TRUE(array.resize(5));
    EXPECT_EQ(array.capacity(), 8u);
    EXPECT_EQ(GrowableArray<uint32_t>(0).capacity(), 1u);
    EXPECT_EQ(GrowableArray<uint32_t>(6).capacity(), 6u);

    GrowableArray<uint32_t> copy(array);
    EXPECT_EQ(copy.size(), 5u);
    EXPECT_EQ(copy.capacity(), 8u);
    EXPECT_EQ(copy[2], 9u);
    copy = copy;
    EXPECT_EQ(copy[0], 7u);
    GrowableArray<uint32_t> moved(std::move(copy));
    EXPECT_EQ(moved[1], 8u);
    // The move leaves capacity 0. Doubling 0 stays at 0, so growth from here has to start at 1.
    EXPECT_EQ(copy.capacity(), 0u);
    ASSERT_TRUE(copy.push_back(1));  // a moved-from array grows again
    EXPECT_EQ(copy.capacity(), 1u);
    EXPECT_FALSE(array.failed());
}

TEST(GrowableArray, ReportsAllocationFailureAndOverflowToItsCaller) {
    kxtest::LogCapture log;
    GrowableArray<uint64_t> array;
    ASSERT_TRUE(array.push_back(42));
    // 64 TiB: no allocator gives that.
    EXPECT_FALSE(array.resize(uint64_t(1) << 43));
    EXPECT_TRUE(array.failed());
    EXPECT_EQ(array.size(), 1u);
    EXPECT_EQ(array[0], 42u);  // the old storage stays usable
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back(), "CRITICAL:Out of memory");

    GrowableArray<uint64_t> overflowing;
    // 2^62 elements of 8 bytes are 2^65 bytes, which wraps to 0 in 64 bits, so the count must be
    // refused before the multiplication is trusted.
    EXPECT_FALSE(overflowing.resize(uint64_t(1) << 62));
    EXPECT_EQ(log.lines().back(), "CRITICAL:tSize overflow");
    EXPECT_FALSE(overflowing.resize(~uint64_t(0)));
    EXPECT_EQ(log.lines().back(), "CRITICAL:tSize overflow");
    EXPECT_EQ(overflowing.size(), 0u);
}

TEST(IdRanges, AddKeepsTheListNormalised) {
    const struct {
        std::vector<std::pair<int32_t, int32_t>> before;
        // Both ends are inclusive, and ranges that merely touch are joined: adding 4..8 to 1..3,
        // 5..7, 9..12 gives 1..12. The last case ends at the largest int32_t, where last + 1 would
        // overflow.
        int32_t first, last;
        std::vector<std::pair<int32_t, int32_t>> after;
    } cases[] = {
        {{}, 3, 4, {{3, 4}}},
        {{{1, 3}, {9, 12}}, 5, 7, {{1, 3}, {5, 7}, {9, 12}}},
        {{{1, 3}, {5, 7}, {9, 12}}, 4, 8, {{1, 12}}},
        {{{1, 3}}, 10, 10, {{1, 3}, {10, 10}}},
        {{{2, 3}}, 0, 0, {{0, 0}, {2, 3}}},
        {{{2, 3}}, 0, 1, {{0, 3}}},
        {{{2, 3}}, 4, 6, {{2, 6}}},
        {{{2, 3}, {10, 20}}, 12, 14, {{2, 3}, {10, 20}}},
        {{{2, 3}, {10, 20}, {30, 31}}, 1, 40, {{1, 40}}},
        {{{-5, -3}}, -2, 0, {{-5, 0}}},
        {{{1, 1}}, 2147483646, 2147483647, {{1, 1}, {2147483646, 2147483647}}},
    };
    for (const auto& c : cases) {
        IdRangeList list = listOf(c.before);
        ASSERT_TRUE(addIdRange(list, c.first, c.last));
        EXPECT_EQ(rangesOf(list), c.after) << c.first << ".." << c.last;
    }
}

TEST(IdMixArray, EncodesRangesAsGiven) {
    const struct {
        std::vector<std::pair<int32_t, int32_t>> ranges;
        // First the total number of ids, then one word for a single id or two for a wider range,
        // the first with its top bit set. {5, 5}, {7, 9} holds 1 + 3 = 4 ids: 4, 5, 0x80000007, 9.
        // An empty list gives no words, not a count of 0.
        std::vector<uint32_t> entries;
    } cases[] = {
        {{}, {}},
        {{{7, 7}}, {1, 7}},
        {{{0, 0}}, {1, 0}},
        {{{0, 3}}, {4, 0x80000000u, 3}},
        {{{5, 5}, {7, 9}}, {4, 5, 0x80000007u, 9}},
        {{{20, 21}, {1, 1}}, {3, 0x80000014u, 21, 1}},
    };
    IdMixArray out;  // reused, as the table writers do
    for (const auto& c : cases) {
        IdRangeList list = listOf(c.ranges);
        ASSERT_TRUE(IdMixArray::encodeRanges(list.begin(), list.end(), out));
        EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.end()), c.entries);
    }
}

TEST(KeyedRangeList, CopiesInStandardVectors) {
    std::vector<KeyedRangeList> lists(2);
    lists[0].key = 5;
    ASSERT_TRUE(addIdRange(lists[0].ranges, 1, 2));
    // The inserted value is an element of the vector being shifted. Three copies land in front,
    // the original ends at index 3 and the empty second list at index 4.
    lists.insert(lists.begin(), 3, lists[0]);
    ASSERT_EQ(lists.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(lists[i].key, 5u);
        EXPECT_EQ(rangesOf(lists[i].ranges), (std::vector<std::pair<int32_t, int32_t>>{{1, 2}}));
    }
    EXPECT_TRUE(lists[4].ranges.empty());
}

}  // namespace
