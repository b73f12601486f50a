#pragma once

// Accumulator of numeric samples (durations, sizes, counts) that writes its summary into a
// variant map: "min", "avg", "max", "sum", "entry_count" and, when samples are kept (mode 1),
// "med", "std-dev" and an equal-count "distribution". An integer sum beyond the signed 64-bit range
// stays at the nearest bound. One thread at a time, reads included.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "base/kxRadixSort.h"
#include "kxSystem/kxVariant.h"

namespace kx {

template <class Sample>
class NumericStatistics {
    static_assert(std::is_same<Sample, double>::value || std::is_same<Sample, int64_t>::value ||
                      std::is_same<Sample, float>::value,
                  "instances: double, int64_t, float");

public:
    static constexpr bool kIsInteger = std::is_integral<Sample>::value;
    using Sum = std::conditional_t<kIsInteger, int64_t, double>;
    using Argument = std::conditional_t<kIsInteger, int64_t, Sample>;

    // mode 0 keeps only the running figures; mode 1 keeps every sample as well.
    explicit NumericStatistics(int32_t keepMode = 0) : mode(keepMode) {}

    void add(Argument value) {
        const Sample x = static_cast<Sample>(value);
        if (x < min) {
            min = x;
        }
        if (x > max) {
            max = x;
        }
        sum = addToSum(sum, static_cast<Sum>(x));
        ++count;
        if (mode == 1) {
            samples.push_back(x);
        }
        summaryDone = false;
        stdDev = -1.0;
    }

    // Integer instance: kept for callers that name the 64-bit form; add takes int64_t already.
    template <class S = Sample, class = std::enable_if_t<std::is_integral<S>::value>>
    void add64(int64_t value) {
        add(value);
    }

    // Adds other's figures to this one: extremes, sum and count; other's samples are appended when
    // this accumulator keeps samples.
    void merge(const NumericStatistics& other) {
        if (other.count == 0) {
            return;
        }
        mergeFigures(other);
        if (mode == 1) {
            gatherBlocks();
            other.gatherBlocks();
            samples.insert(samples.end(), other.samples.begin(), other.samples.end());
        }
    }

    // As merge, taking other's kept samples without copying them: they join this accumulator as
    // blocks of their own, gathered into one list when the samples are next read (summary,
    // distribution, getSamples). other is left with no samples.
    void merge(NumericStatistics&& other) {
        if (other.count == 0) {
            return;
        }
        mergeFigures(other);
        if (mode != 1) {
            return;
        }
        if (samples.empty() && blocks.empty()) {
            samples.swap(other.samples);
        } else if (!other.samples.empty()) {
            blocks.push_back(std::move(other.samples));
        }
        for (std::vector<Sample>& block : other.blocks) {
            blocks.push_back(std::move(block));
        }
        other.samples.clear();
        other.blocks.clear();
    }

    // Room for n kept samples (mode 1).
    void reserve(size_t n) {
        if (mode == 1) samples.reserve(n);
    }

    // Back to the state of a new accumulator of the same mode; the sample storage is kept.
    void reset() {
        summaryDone = false;
        min = std::numeric_limits<Sample>::max();
        max = std::numeric_limits<Sample>::lowest();
        sum = 0;
        count = 0;
        stdDev = -1.0;
        samples.clear();
        blocks.clear();
    }

    // Sorts the kept samples and computes the population standard deviation.
    void computeSummary() {
        gatherBlocks();
        summaryDone = true;
        if (samples.empty()) {
            stdDev = -1.0;
            return;
        }
        sortSamples(samples);
        stdDev = populationStdDev(samples.data(), samples.size(), mean());
    }

    // Replaces the summary keys of `map`; appends `bins` distribution maps to its "distribution"
    // list (mode 1 only).
    void toVariant(kxVariant::kxVariantMapImpl& map, int32_t bins) {
        const bool any = count != 0;
        map["min"] = any ? figure(min) : kxVariant();
        map["avg"] = any ? kxVariant(mean()) : kxVariant();
        map["max"] = any ? figure(max) : kxVariant();
        map["sum"] = kIsInteger ? kxVariant(static_cast<int64_t>(sum)) : kxVariant(static_cast<double>(sum));
        map["entry_count"] = kxVariant(count);
        if (mode != 1) {
            return;
        }
        if (any && !summaryDone) {
            computeSummary();
        }
        map["med"] = any ? kxVariant(median(samples.data(), samples.size())) : kxVariant();
        map["std-dev"] = any ? kxVariant(stdDev) : kxVariant();
        fillDistribution(map.editAsType<kxVariant::kxVariantListImpl>("distribution", {}), bins);
    }

    // Appends up to `bins` maps, one per run of consecutive sorted samples; the runs differ in
    // size by one at most.
    void fillDistribution(kxVariant::kxVariantListImpl& list, int32_t bins) {
        if (!summaryDone && mode != 0) {
            computeSummary();
        }
        const size_t n = samples.size();
        if (bins < 1 || n == 0) {
            return;
        }
        const size_t binCount = std::min(n, static_cast<size_t>(bins));
        const size_t per = n / binCount;
        const size_t extra = n % binCount;
        size_t first = 0;
        for (size_t bin = 0; bin < binCount; ++bin) {
            const size_t size = per + (bin < extra ? 1 : 0);
            NumericStatistics run(0);
            for (size_t i = first; i < first + size; ++i) {
                run.add(static_cast<Argument>(samples[i]));
            }
            list.emplace_back(kxVariant::kxVariantMapImpl());
            kxVariant::kxVariantMapImpl& binMap = *list.back().editMap();
            run.toVariant(binMap, 0);
            binMap["med"] = kxVariant(median(samples.data() + first, size));
            binMap["std-dev"] = kxVariant(populationStdDev(samples.data() + first, size, run.mean()));
            first += size;
        }
    }

    int32_t getMode() const { return mode; }
    uint64_t getCount() const { return count; }
    Sample getMin() const { return min; }
    Sample getMax() const { return max; }
    Sum getSum() const { return sum; }
    // -1 while not computed or not available.
    double getStdDev() const { return stdDev; }
    const std::vector<Sample>& getSamples() const {
        gatherBlocks();
        return samples;
    }

private:
    // Ascending; many samples by radix, which takes a fraction of a comparison sort's time.
    static void sortSamples(std::vector<Sample>& values) {
        constexpr size_t kRadixFrom = 1024;
        if (values.size() < kRadixFrom) {
            std::sort(values.begin(), values.end());
            return;
        }
        std::unique_ptr<Sample[]> scratch(new Sample[values.size()]);
        radixSortValues(values.data(), scratch.get(), values.size());
    }

    static kxVariant figure(Sample value) {
        if constexpr (kIsInteger) {
            return kxVariant(static_cast<int64_t>(value));
        } else {
            return kxVariant(static_cast<double>(value));
        }
    }

    // Appends the merged blocks to samples.
    void gatherBlocks() const {
        if (blocks.empty()) {
            return;
        }
        size_t total = samples.size();
        for (const std::vector<Sample>& block : blocks) total += block.size();
        samples.reserve(total);
        for (const std::vector<Sample>& block : blocks)
            samples.insert(samples.end(), block.begin(), block.end());
        blocks.clear();
    }

    void mergeFigures(const NumericStatistics& other) {
        min = std::min(min, other.min);
        max = std::max(max, other.max);
        sum = addToSum(sum, other.sum);
        count += other.count;
        summaryDone = false;
        stdDev = -1.0;
    }

    static Sum addToSum(Sum sum, Sum value) {
        if constexpr (kIsInteger) {
            Sum total = 0;
            if (__builtin_add_overflow(sum, value, &total)) {
                return value < 0 ? std::numeric_limits<Sum>::min() : std::numeric_limits<Sum>::max();
            }
            return total;
        } else {
            return sum + value;
        }
    }

    double mean() const { return count == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(count); }

    // Of `n` sorted samples; 0 when there are none.
    static double median(const Sample* sorted, size_t n) {
        if (n == 0) {
            return 0.0;
        }
        if (n % 2 == 1) {
            return static_cast<double>(sorted[n / 2]);
        }
        return (static_cast<double>(sorted[n / 2 - 1]) + static_cast<double>(sorted[n / 2])) * 0.5;
    }

    static double populationStdDev(const Sample* values, size_t n, double mean) {
        double squares = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double d = static_cast<double>(values[i]) - mean;
            squares += d * d;
        }
        return std::sqrt(squares / static_cast<double>(n));
    }

    int32_t mode;                                        // 0 running figures only, 1 samples kept
    bool summaryDone = false;                            // samples sorted and stdDev current
    Sample min = std::numeric_limits<Sample>::max();     // smallest sample
    Sample max = std::numeric_limits<Sample>::lowest();  // largest sample
    Sum sum = 0;                                         // sum of all samples
    uint64_t count = 0;                                  // samples added
    double stdDev = -1.0;                                // of the kept samples; -1 not available
    // Kept samples (mode 1): samples, then the blocks taken over by merges, not yet appended to it.
    mutable std::vector<Sample> samples;
    mutable std::vector<std::vector<Sample>> blocks;
};

}  // namespace kx
