/*
 * Clears, combines and prints the counters and the size and time statistics of a build's download.
 * Merging adds counters and joins statistics one by one, so values gathered separately end up in
 * one object. The table is built from that object through small helpers that give an empty
 * statistic zeros, scale numbers for reading and lay out rows of equal width. Nothing here locks,
 * so no other thread may write an object while it is merged or printed.
 */
#include "generator/gendata/DownloadStatistics.h"

#include "kxSystem/kxAsciiTableBuilder.h"
#include "kxSystem/kxStringUtils.h"

namespace tq::server {

namespace {

using Table = kx::AsciiTableBuilder;

// A cell spanning the next count columns too.
void fusedCell(Table& table, const std::string& text, int count) {
    table << text;
    for (int i = 0; i < count; ++i) table << Table::FuseWithNextCell << "";
}

template <class Statistic>
double average(const Statistic& s) {
    // An empty statistic gives 0.0 instead of a division by zero. The casts keep the fraction: a
    // sum of 7 over 2 samples gives 3.5.
    return s.getCount() == 0 ? 0.0 : static_cast<double>(s.getSum()) / static_cast<double>(s.getCount());
}

template <class Statistic>
int64_t minimum(const Statistic& s) {
    // getMin is asked only when there is a sample; an empty statistic shows 0.
    return s.getCount() == 0 ? 0 : s.getMin();
}

template <class Statistic>
int64_t maximum(const Statistic& s) {
    return s.getCount() == 0 ? 0 : s.getMax();
}

std::string sizeText(uint64_t bytes) {
    return kx::kxStringUtils::humanizeNumberGeneric<uint64_t>(bytes, 3, 1, true, true, false) + "B";
}

std::string sizeText(double bytes) {
    return kx::kxStringUtils::humanizeNumberGeneric<double>(bytes, 3, 1, true, true, false) + "B";
}

std::string durationText(int64_t ms) { return kx::kxStringUtils::humanizeDuration(ms, 1, false); }
std::string durationText(double ms) { return kx::kxStringUtils::humanizeDuration(ms, 1, false); }

void sizeRow(Table& table, const char* label, const kx::NumericStatistics<int64_t>& s) {
    // The casts pick the integer overload: a plain int64_t converts equally well to uint64_t and
    // double, so the call would be ambiguous. A negative size would wrap to a huge one.
    table << label << "sum" << sizeText(static_cast<uint64_t>(s.getSum())) << "avg" << sizeText(average(s))
          << "min" << sizeText(static_cast<uint64_t>(minimum(s))) << "max"
          << sizeText(static_cast<uint64_t>(maximum(s))) << Table::EndOfRow;
}

void durationRow(Table& table, const char* label, const kx::NumericStatistics<int64_t>& s) {
    table << label << "sum" << durationText(static_cast<int64_t>(s.getSum())) << "avg"
          << durationText(average(s)) << "min" << durationText(minimum(s)) << "max"
          << durationText(maximum(s)) << Table::EndOfRow;
}

}  // namespace

void DownloadStatistics::reset() {
    requestCount = downloadedCount = failedCount = 0;
    // A statistic left out of this list would carry its old samples into the next use.
    for (auto* s : {&cacheCompressedSize, &cacheDecompressedSize, &downloadCompressedSize,
                    &downloadDecompressedSize, &downloadTime, &loadAndProcessingTime}) {
        s->reset();
    }
}

void DownloadStatistics::merge(const DownloadStatistics& other) {
    requestCount += other.requestCount;
    downloadedCount += other.downloadedCount;
    failedCount += other.failedCount;
    cacheCompressedSize.merge(other.cacheCompressedSize);
    cacheDecompressedSize.merge(other.cacheDecompressedSize);
    downloadCompressedSize.merge(other.downloadCompressedSize);
    downloadDecompressedSize.merge(other.downloadDecompressedSize);
    downloadTime.merge(other.downloadTime);
    loadAndProcessingTime.merge(other.loadAndProcessingTime);
}

std::string DownloadStatistics::toAsciiTable(const std::string& title, bool withLoadAndProcessing) const {
    Table table(title);
    // Each row fills nine columns, here 1 + 2 + 2 + 2 + 1 + 1, as a fused cell takes count + 1.
    table << "Downloaded";
    fusedCell(table, std::to_string(downloadedCount), 1);
    fusedCell(table, "Local cache Hit", 1);
    // Cache hits have no counter of their own: each adds one sample to this statistic.
    fusedCell(table, std::to_string(cacheCompressedSize.getCount()), 1);
    table << "Failed" << std::to_string(failedCount) << Table::EndOfRow;

    fusedCell(table, "Avg download speed", 5);
    // Sum of the parts' own times, so parts downloaded in parallel count in full and the speed is
    // per transfer, not per elapsed second.
    const int64_t timeSum = static_cast<int64_t>(downloadTime.getSum());
    if (timeSum <= 0) {
        table << "-";
    } else {
        // Milliseconds to seconds: 3000000 bytes in 1500 ms give 2000000 B/s. A zero sum never
        // gets here.
        const double speed = static_cast<double>(downloadCompressedSize.getSum()) / (timeSum / 1000.0);
        table << kx::kxStringUtils::humanizeNumberGeneric<double>(speed, 3, 1, true, true, false) + "B/s";
    }
    table << "Request count" << std::to_string(requestCount) << Table::EndOfRow;

    sizeRow(table, "Download data size (compressed)", downloadCompressedSize);
    sizeRow(table, "Download data size (decompressed)", downloadDecompressedSize);
    durationRow(table, "Download time", downloadTime);
    sizeRow(table, "Cache data size (compressed)", cacheCompressedSize);
    sizeRow(table, "Cache data size (decompressed)", cacheDecompressedSize);
    if (withLoadAndProcessing) {
        durationRow(table, "Load & processing time:", loadAndProcessingTime);
    }
    return table.toString();
}

void BlobRegistrationDurations::reset() {
    for (auto* s : {&loadTime, &materialsTime, &visiblersTime, &instanciationTime}) s->reset();
}

void BlobRegistrationDurations::merge(const BlobRegistrationDurations& other) {
    loadTime.merge(other.loadTime);
    materialsTime.merge(other.materialsTime);
    visiblersTime.merge(other.visiblersTime);
    instanciationTime.merge(other.instanciationTime);
}

}  // namespace tq::server
