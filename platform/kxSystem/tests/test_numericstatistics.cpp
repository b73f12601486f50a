#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "kxSystem/kxNumericStatistics.h"

namespace {

using kx::kxVariant;
using Map = kx::kxVariant::kxVariantMapImpl;
using List = kx::kxVariant::kxVariantListImpl;

const kxVariant& at(const Map& map, const char* key) {
    const auto found = map.find(key);
    static const kxVariant missing;
    EXPECT_NE(found, map.end()) << key;
    return found == map.end() ? missing : found->second;
}

TEST(NumericStatistics, EmptyAccumulator) {
    for (int mode : {0, 1}) {
        kx::NumericStatistics<double> stats(mode);
        Map map;
        stats.toVariant(map, 10);
        EXPECT_TRUE(at(map, "min").isNull());
        EXPECT_TRUE(at(map, "avg").isNull());
        EXPECT_TRUE(at(map, "max").isNull());
        EXPECT_EQ(at(map, "sum"), kxVariant(0.0));
        EXPECT_EQ(at(map, "entry_count"), kxVariant(int64_t(0)));
        if (mode == 1) {
            EXPECT_TRUE(at(map, "med").isNull());
            EXPECT_TRUE(at(map, "std-dev").isNull());
            ASSERT_TRUE(at(map, "distribution").isList());
            EXPECT_TRUE(at(map, "distribution").toList()->empty());
            EXPECT_EQ(map.size(), 8u);
        } else {
            EXPECT_EQ(map.size(), 5u);
        }
    }
}

TEST(NumericStatistics, FourDoublesInFourBins) {
    kx::NumericStatistics<double> stats(1);
    for (double x : {3.0, 1.0, 4.0, 2.0}) {
        stats.add(x);
    }
    Map map;
    stats.toVariant(map, 10);
    EXPECT_EQ(at(map, "min"), kxVariant(1.0));
    EXPECT_EQ(at(map, "max"), kxVariant(4.0));
    EXPECT_EQ(at(map, "sum"), kxVariant(10.0));
    EXPECT_EQ(at(map, "avg"), kxVariant(2.5));
    EXPECT_EQ(at(map, "entry_count"), kxVariant(int64_t(4)));
    EXPECT_EQ(at(map, "med"), kxVariant(2.5));
    EXPECT_DOUBLE_EQ(at(map, "std-dev").toReal(), std::sqrt(1.25));
    const List& bins = *at(map, "distribution").toList();
    ASSERT_EQ(bins.size(), 4u);
    for (size_t i = 0; i < bins.size(); ++i) {
        const Map& bin = *bins[i].toMap();
        const double sample = 1.0 + static_cast<double>(i);
        EXPECT_EQ(at(bin, "med"), kxVariant(sample));
        EXPECT_EQ(at(bin, "std-dev"), kxVariant(0.0));
        EXPECT_EQ(at(bin, "entry_count"), kxVariant(int64_t(1)));
        EXPECT_EQ(bin.count("distribution"), 0u);
        EXPECT_EQ(bin.size(), 7u);
    }
}

TEST(NumericStatistics, EqualCountBins) {
    struct Case {
        int samples;
        int bins;
        std::vector<int64_t> counts;
        std::vector<double> mins;
    };
    const Case cases[] = {
        {10, 3, {4, 3, 3}, {1, 5, 8}},
        {10, 10, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {5, 2, {3, 2}, {1, 4}},
        {3, 0, {}, {}},
        {3, -2, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.samples) + " in " + std::to_string(c.bins));
        kx::NumericStatistics<double> stats(1);
        for (int i = c.samples; i >= 1; --i) {
            stats.add(i);
        }
        Map map;
        stats.toVariant(map, c.bins);
        const List& bins = *at(map, "distribution").toList();
        ASSERT_EQ(bins.size(), c.counts.size());
        for (size_t i = 0; i < bins.size(); ++i) {
            EXPECT_EQ(at(*bins[i].toMap(), "entry_count"), kxVariant(c.counts[i]));
            EXPECT_EQ(at(*bins[i].toMap(), "min"), kxVariant(c.mins[i]));
        }
        if (c.samples == 10 && c.bins == 3) {
            const Map& first = *bins[0].toMap();
            EXPECT_EQ(at(first, "med"), kxVariant(2.5));
            EXPECT_EQ(at(first, "avg"), kxVariant(2.5));
            EXPECT_EQ(at(first, "max"), kxVariant(4.0));
            EXPECT_DOUBLE_EQ(at(first, "std-dev").toReal(), std::sqrt(1.25));
        }
    }
}

TEST(NumericStatistics, IntegerInstanceWritesIntegers) {
    kx::NumericStatistics<int64_t> stats(1);
    stats.add(3);
    stats.add(4);
    Map map;
    stats.toVariant(map, 0);
    EXPECT_EQ(at(map, "med"), kxVariant(3.5));
    EXPECT_EQ(at(map, "min"), kxVariant(int64_t(3)));
    EXPECT_EQ(at(map, "max"), kxVariant(int64_t(4)));
    EXPECT_EQ(at(map, "sum"), kxVariant(int64_t(7)));
    EXPECT_EQ(at(map, "avg"), kxVariant(3.5));
    EXPECT_EQ(at(map, "std-dev"), kxVariant(0.5));
    EXPECT_TRUE(at(map, "distribution").toList()->empty());
}

TEST(NumericStatistics, FloatInstanceWidensToReals) {
    kx::NumericStatistics<float> stats(1);
    stats.add(0.1f);
    Map map;
    stats.toVariant(map, 10);
    EXPECT_EQ(at(map, "min"), kxVariant(static_cast<double>(0.1f)));
    EXPECT_EQ(at(map, "med"), kxVariant(static_cast<double>(0.1f)));
    EXPECT_EQ(at(map, "std-dev"), kxVariant(0.0));  // a single sample
}

TEST(NumericStatistics, ModeZeroWritesTheRunningKeysOnly) {
    kx::NumericStatistics<double> stats;
    stats.add(2);
    stats.add(-1);
    Map map;
    map["distribution"] = kxVariant("kept");
    stats.toVariant(map, 10);
    EXPECT_EQ(at(map, "min"), kxVariant(-1.0));
    EXPECT_EQ(at(map, "avg"), kxVariant(0.5));
    EXPECT_EQ(map.count("med"), 0u);
    EXPECT_EQ(at(map, "distribution"), kxVariant("kept"));
    EXPECT_TRUE(stats.getSamples().empty());
}

TEST(NumericStatistics, AddingAfterASummarySortsAgain) {
    kx::NumericStatistics<double> stats(1);
    stats.add(5);
    stats.add(1);
    Map map;
    stats.toVariant(map, 0);
    EXPECT_EQ(at(map, "med"), kxVariant(3.0));
    stats.add(0);
    EXPECT_EQ(stats.getStdDev(), -1.0);
    stats.toVariant(map, 0);
    EXPECT_EQ(at(map, "med"), kxVariant(1.0));
    EXPECT_EQ(stats.getSamples(), (std::vector<double>{0, 1, 5}));
}

TEST(NumericStatistics, DistributionAppendsToAnExistingList) {
    kx::NumericStatistics<double> stats(1);
    stats.add(1);
    Map map;
    map["distribution"] = kxVariant(List{std::vector<std::string>{"earlier"}});
    stats.toVariant(map, 10);
    const List& bins = *at(map, "distribution").toList();
    ASSERT_EQ(bins.size(), 2u);
    EXPECT_EQ(bins[0], kxVariant("earlier"));
    EXPECT_TRUE(bins[1].isMap());
    Map replaced;
    replaced["distribution"] = kxVariant(7);
    stats.toVariant(replaced, 10);
    EXPECT_EQ(at(replaced, "distribution").toList()->size(), 1u);
}

}  // namespace

namespace {

TEST(NumericStatistics, WideSamplesMergeAndReset) {
    kx::NumericStatistics<int64_t> a(1);
    a.add64(int64_t(5) << 33);
    a.add(-2);
    kx::NumericStatistics<int64_t> b(1);
    b.add64(int64_t(1) << 40);
    kx::NumericStatistics<int64_t> empty(1);
    a.merge(empty);
    EXPECT_EQ(a.getCount(), 2u);
    a.merge(b);
    EXPECT_EQ(a.getCount(), 3u);
    EXPECT_EQ(a.getMin(), -2);
    EXPECT_EQ(a.getMax(), int64_t(1) << 40);
    EXPECT_EQ(a.getSum(), (int64_t(5) << 33) + (int64_t(1) << 40) - 2);
    EXPECT_EQ(a.getSamples().size(), 3u);

    // A running-figures accumulator takes the figures without the samples.
    kx::NumericStatistics<int64_t> running(0);
    running.merge(a);
    EXPECT_EQ(running.getCount(), 3u);
    EXPECT_TRUE(running.getSamples().empty());

    a.reset();
    kx::kxVariant::kxVariantMapImpl map;
    a.toVariant(map, 0);
    EXPECT_EQ(map["entry_count"], kx::kxVariant(uint64_t(0)));
    EXPECT_TRUE(map["min"].isNull());
}

TEST(NumericStatistics, IntegerSumStopsAtTheBounds) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    kx::NumericStatistics<int64_t> high(1);
    high.add(kMax);
    high.add(kMax);
    EXPECT_EQ(high.getSum(), kMax);
    kx::NumericStatistics<int64_t> low(0);
    low.add(kMin);
    low.add(-1);
    EXPECT_EQ(low.getSum(), kMin);
    const kx::NumericStatistics<int64_t> copy = high;
    high.merge(copy);
    EXPECT_EQ(high.getSum(), kMax);
    kx::kxVariant::kxVariantMapImpl map;
    high.toVariant(map, 0);
    EXPECT_DOUBLE_EQ(map["med"].toReal(), static_cast<double>(kMax));
}

TEST(NumericStatistics, MovedMergesKeepEverySample) {
    kx::NumericStatistics<int64_t> total(1);
    kx::NumericStatistics<int64_t> copied(1);
    for (int part = 0; part < 4; ++part) {
        kx::NumericStatistics<int64_t> piece(1);
        for (int i = 0; i < 5; ++i) piece.add(part * 10 + i);
        copied.merge(piece);
        total.merge(std::move(piece));
        if (part == 1) total.add(100);
    }
    copied.add(100);
    kx::kxVariant::kxVariantMapImpl moved, plain;
    total.toVariant(moved, 3);
    copied.toVariant(plain, 3);
    EXPECT_EQ(total.getCount(), 21u);
    EXPECT_EQ(moved, plain);
    std::vector<int64_t> sorted = copied.getSamples();
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
    EXPECT_EQ(total.getSamples(), sorted);

    // A copy merge reads the other's merged blocks too.
    kx::NumericStatistics<int64_t> again(1);
    kx::NumericStatistics<int64_t> holder(1);
    holder.add(1);
    kx::NumericStatistics<int64_t> block(1);
    block.add(2);
    holder.merge(std::move(block));
    again.merge(holder);
    EXPECT_EQ(again.getSamples().size(), 2u);
}

// Thousands of samples, merged as blocks: the median and each bin's extremes and median against a
// sorted copy of the samples.
template <class T>
void expectSummaryOfManySamples(uint64_t seed) {
    const size_t n = 5001;
    std::vector<T> drawn(n);
    uint64_t state = seed;
    for (T& value : drawn) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const int64_t bits = int64_t(state >> 20) - (int64_t(1) << 43);
        value = std::is_integral<T>::value ? T(bits % 100000) : T(double(bits) * 1e-9);
    }
    kx::NumericStatistics<T> stats(1);
    kx::NumericStatistics<T> piece(1);
    for (size_t i = 0; i < n; ++i) (i % 3 == 0 ? piece : stats).add(drawn[i]);
    stats.merge(std::move(piece));
    Map map;
    stats.toVariant(map, 7);
    std::vector<T> sorted = drawn;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(stats.getSamples(), sorted);
    EXPECT_EQ(at(map, "med").toReal(), double(sorted[n / 2]));
    const List& bins = *at(map, "distribution").toList();
    ASSERT_EQ(bins.size(), 7u);
    size_t first = 0;
    for (size_t bin = 0; bin < bins.size(); ++bin) {
        const size_t size = n / 7 + (bin < n % 7 ? 1 : 0);
        const Map& entry = *bins[bin].toMap();
        EXPECT_EQ(at(entry, "min").toReal(), double(sorted[first])) << bin;
        EXPECT_EQ(at(entry, "max").toReal(), double(sorted[first + size - 1])) << bin;
        const double middle =
            size % 2 == 1 ? double(sorted[first + size / 2])
                          : 0.5 * (double(sorted[first + size / 2 - 1]) + double(sorted[first + size / 2]));
        EXPECT_EQ(at(entry, "med").toReal(), middle) << bin;
        first += size;
    }
}

TEST(NumericStatistics, ManySamplesSummaryMatchesASortedCopy) {
    expectSummaryOfManySamples<int64_t>(3);
    expectSummaryOfManySamples<double>(5);
}

}  // namespace
