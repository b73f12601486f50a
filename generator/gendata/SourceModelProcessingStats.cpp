/*
 * Gathers one numeric accumulator per key over many maps and renders them either as a variant map
 * or as three text tables. The unit suffix of a key decides its kind, and the kind decides the
 * number format, the table and the total its share is taken of. Both renderers work out the totals
 * once, before they visit the keys, so a share does not depend on key order. Call reset before the
 * first add, because mode and reservation are read only when an accumulator is created.
 */
#include "generator/gendata/SourceModelProcessingStats.h"

#include <locale>
#include <sstream>

#include "kxSystem/kxAsciiTableBuilder.h"
#include "kxSystem/kxStringUtils.h"

namespace tq::server {

namespace {

enum class KeyKind { Duration, Size, Ratio, Plain };

// The unit counts only at the very end of the key: "parse (ms)" is a Duration, while "parse (ms)
// max" falls through to Plain.
KeyKind kindOf(const std::string& key) {
    if (kx::kxStringUtils::endsWith(key, "(ms)")) return KeyKind::Duration;
    if (kx::kxStringUtils::endsWith(key, "(B)")) return KeyKind::Size;
    if (kx::kxStringUtils::endsWith(key, "(%)")) return KeyKind::Ratio;
    return KeyKind::Plain;
}

bool isBlobKey(const std::string& key) { return kx::kxStringUtils::startsWith(key, "blob"); }

// A key's sum over the total rounded to single precision; 0 when the total is not positive.
double share(double sum, double total) {
    // Rounding comes before the test, so a tiny positive total such as 1e-50 becomes 0 and gives
    // share 0 instead of a huge quotient.
    const float rounded = static_cast<float>(total);
    return rounded > 0.0f ? sum / static_cast<double>(rounded) : 0.0;
}

struct Totals {
    double duration = 0.0;
    double size = 0.0;
    double blob = 0.0;
};

template <class Map>
Totals totalsOf(const Map& statistics) {
    Totals totals;
    auto sumOf = [&statistics](const char* key) {
        auto it = statistics.find(key);
        // A total that no map reported counts as 0, which makes its shares 0 in the variant map
        // and "-" in the tables.
        return it == statistics.end() ? 0.0 : it->second->getSum();
    };
    totals.duration = sumOf("total (ms)");
    totals.size = sumOf("total size raw (B)");
    totals.blob = sumOf("blob size raw (B)");
    return totals;
}

// The total a key's share is taken of; null for ratio and plain keys.
const double* totalOf(const std::string& key, const Totals& totals) {
    // The result points into totals, so it must not outlive the caller's object.
    switch (kindOf(key)) {
        case KeyKind::Duration:
            return &totals.duration;
        case KeyKind::Size:
            return isBlobKey(key) ? &totals.blob : &totals.size;
        default:
            return nullptr;
    }
}

}  // namespace

void SourceModelProcessingStats::clear() {
    mStatistics.clear();
    mEntryCount = 0;
}

void SourceModelProcessingStats::reset(uint32_t mode, uint64_t expectedEntryCount) {
    clear();
    mMode = mode;
    mExpectedEntryCount = expectedEntryCount;
}

void SourceModelProcessingStats::add(const kx::kxVariant::kxVariantMapImpl& map) {
    // Counts maps, not samples: an empty map raises it too, and a key absent from some maps has
    // fewer samples than this.
    ++mEntryCount;
    for (const auto& [key, value] : map) {
        // The first use of a key inserts a null pointer, which the check below replaces with a new
        // accumulator.
        std::unique_ptr<kx::NumericStatistics<double>>& statistic = mStatistics[key];
        if (!statistic) {
            statistic = std::make_unique<kx::NumericStatistics<double>>(static_cast<int32_t>(mMode));
            if (mExpectedEntryCount != 0) statistic->reserve(static_cast<size_t>(mExpectedEntryCount));
        }
        statistic->add(value.toReal());
    }
}

void SourceModelProcessingStats::toVariant(kx::kxVariant::kxVariantMapImpl& out) {
    if (mStatistics.empty()) return;
    const Totals totals = totalsOf(mStatistics);
    for (auto& [key, statistic] : mStatistics) {
        kx::kxVariant::kxVariantMapImpl entry;
        statistic->toVariant(entry, 10);
        if (const double* total = totalOf(key, totals)) {
            // "%" holds a fraction: a sum of 50 against a total of 200 is stored as 0.25.
            entry["%"] = kx::kxVariant(share(statistic->getSum(), *total));
        }
        out[key] = kx::kxVariant(std::move(entry));
    }
}

std::string SourceModelProcessingStats::toAsciiTables() const {
    if (mStatistics.empty()) return std::string();
    using Table = kx::AsciiTableBuilder;
    Table time("Source model processing time");
    Table data("Source model data size");
    Table generation("Generation data size");
    for (Table* table : {&time, &data, &generation}) {
        *table << "operation"
               << "min"
               << "avg"
               << "max"
               << "sum"
               << "percentage" << Table::EndOfRow;
    }
    const Totals totals = totalsOf(mStatistics);
    auto sizeText = [](double bytes) {
        return kx::kxStringUtils::humanizeNumberGeneric<double>(bytes, 3, 1, true, true, false);
    };
    auto percent = [](double sum, double total) {
        // Applies the same rounding as share, so "-" appears exactly where share would fall back
        // to 0 for lack of a total.
        return static_cast<float>(total) > 0.0f
                   ? kx::kxStringUtils::humanizeNumberPercent(share(sum, total), 4, 1)
                   : std::string("-");
    };
    for (const auto& [key, statistic] : mStatistics) {
        const double count = static_cast<double>(statistic->getCount());
        // An accumulator without samples shows zeros; the guards also keep the mean from dividing
        // by zero.
        const double minimum = count == 0 ? 0.0 : statistic->getMin();
        const double maximum = count == 0 ? 0.0 : statistic->getMax();
        const double sum = statistic->getSum();
        const double mean = count == 0 ? 0.0 : sum / count;
        const KeyKind kind = kindOf(key);
        // The "blob" prefix matters only for sizes and ratios: a blob duration stays in the time
        // table, and a plain key goes to the data table whatever its prefix.
        Table& table = kind == KeyKind::Duration                                             ? time
                       : (kind == KeyKind::Size || kind == KeyKind::Ratio) && isBlobKey(key) ? generation
                                                                                             : data;
        table << key;
        switch (kind) {
            case KeyKind::Duration:
                table << kx::kxStringUtils::humanizeDuration(minimum, 1, false)
                      << kx::kxStringUtils::humanizeDuration(mean, 1, false)
                      << kx::kxStringUtils::humanizeDuration(maximum, 1, false)
                      << "Σ// " + kx::kxStringUtils::humanizeDuration(sum, 1, false)
                      << percent(sum, totals.duration);
                break;
            case KeyKind::Size:
                table << sizeText(minimum) << sizeText(mean) << sizeText(maximum) << "Σ// " + sizeText(sum)
                      << percent(sum, isBlobKey(key) ? totals.blob : totals.size);
                break;
            // Adding up ratios gives no useful figure, so sum and percentage stay dashes.
            case KeyKind::Ratio:
                table << kx::kxStringUtils::humanizeNumberPercent(minimum, 3, 1)
                      << kx::kxStringUtils::humanizeNumberPercent(mean, 3, 1)
                      << kx::kxStringUtils::humanizeNumberPercent(maximum, 3, 1) << "Σ// -"
                      << "-";
                break;
            case KeyKind::Plain: {
                std::ostringstream sumText;
                // The classic locale keeps the text independent of the global one. Precision 3
                // means significant digits, so 1234.5 prints as 1.23e+03.
                sumText.imbue(std::locale::classic());
                sumText.precision(3);
                sumText << sum;
                table << minimum << mean << maximum << "Σ// " + sumText.str() << "-";
                break;
            }
        }
        table << Table::EndOfRow;
    }
    return time.toString() + "\n" + data.toString() + "\n" + generation.toString();
}

}  // namespace tq::server
