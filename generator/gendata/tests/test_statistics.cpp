/*
 * Checks the download and processing statistics through their accumulated values, their exported
 * map and their rendered tables. Download records are filled by hand, merged and reset, and their
 * tables are compared as whole strings or searched for fragments, so the tests depend on exact
 * labels and row layout. Processing statistics take one map of named measurements per entry and
 * are read back as aggregates and as text. Each test builds its own objects and depends on no
 * other.
 */
#include <gtest/gtest.h>

#include <string>

#include "generator/gendata/DownloadStatistics.h"
#include "generator/gendata/SourceModelProcessingStats.h"

namespace {

// The search resumes one character after each match, so overlapping occurrences count too: "aa" is
// found twice in "aaa".
size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(DownloadStatistics, EmptyRecordTable) {
    tq::server::DownloadStatistics record;
    const std::string seven = record.toAsciiTable("Source models download", false);
    const std::string eight = record.toAsciiTable("Generation data download", true);
    EXPECT_NE(seven.find("Source models download"), std::string::npos);
    EXPECT_EQ(seven.find("Load & processing time:"), std::string::npos);
    EXPECT_NE(eight.find("Load & processing time:"), std::string::npos);
    EXPECT_NE(seven.find("| -"), std::string::npos) << seven;  // no speed without download time
    // A row counts only when a newline precedes its "| ", so a table's very first line would not
    // be included.
    EXPECT_EQ(countOf(seven, "\n| "), 1u + 7u) << seven;       // the title and seven rows
    EXPECT_EQ(countOf(eight, "\n| "), 1u + 8u) << eight;
    EXPECT_EQ(seven.find("18446744073709551615"), std::string::npos);  // never the empty sentinel
}

TEST(DownloadStatistics, MergeResetAndCacheHits) {
    tq::server::DownloadStatistics a;
    tq::server::DownloadStatistics b;
    // Merging an empty record into an empty one must leave no trace, which the comparison of the
    // full tables shows.
    a.merge(tq::server::DownloadStatistics());
    EXPECT_EQ(a.toAsciiTable("t", true), tq::server::DownloadStatistics().toAsciiTable("t", true));
    a.requestCount = 1;
    a.downloadCompressedSize.add(10);
    a.downloadTime.add(5);
    b.requestCount = 2;
    b.failedCount = 1;
    b.downloadCompressedSize.add(30);
    b.cacheCompressedSize.add(7);
    b.cacheCompressedSize.add(9);
    // The minimum 10 comes from a and the maximum 30 from b, so the merge has to combine both
    // ranges; the two cache samples exist in b alone.
    a.merge(b);
    EXPECT_EQ(a.requestCount, 3u);
    EXPECT_EQ(a.failedCount, 1u);
    EXPECT_EQ(a.downloadCompressedSize.getMin(), 10);
    EXPECT_EQ(a.downloadCompressedSize.getMax(), 30);
    EXPECT_EQ(a.cacheCompressedSize.getCount(), 2u);
    const std::string text = a.toAsciiTable("t", false);
    EXPECT_NE(text.find("Local cache Hit"), std::string::npos);
    // The one download time sample, 5, came from a; it is what lets a speed be printed instead of
    // the dash.
    EXPECT_NE(text.find("B/s"), std::string::npos);
    a.reset();
    EXPECT_EQ(a.toAsciiTable("t", true), tq::server::DownloadStatistics().toAsciiTable("t", true));
}

// A key listed twice keeps its last value, because each pair is assigned in turn.
kx::kxVariant::kxVariantMapImpl statsMap(std::initializer_list<std::pair<const char*, double>> entries) {
    kx::kxVariant::kxVariantMapImpl map;
    for (const auto& [key, value] : entries) map[key] = kx::kxVariant(value);
    return map;
}

TEST(SourceModelProcessingStats, SharesAndTables) {
    tq::server::SourceModelProcessingStats stats;
    kx::kxVariant::kxVariantMapImpl untouched;
    stats.toVariant(untouched);
    EXPECT_TRUE(untouched.empty());
    EXPECT_EQ(stats.toAsciiTables(), "");

    stats.reset(1, 2);
    stats.add(statsMap({{"total (ms)", 10},
                        {"0- contour extraction (ms)", 4},
                        {"blob size raw (B)", 100},
                        {"blob voxel data size (B)", 25},
                        {"mesh clean up - vertices (B)", 5},
                        {"blob convex hull src/output keep ratio (%)", 0.5},
                        {"blob plain", 3}}));
    // This entry has no blob or mesh keys, so those aggregates rest on the first entry alone.
    stats.add(statsMap({{"total (ms)", 30}, {"0- contour extraction (ms)", 6}}));
    EXPECT_EQ(stats.getEntryCount(), 2u);
    kx::kxVariant::kxVariantMapImpl out;
    stats.toVariant(out);
    auto entry = [&out](const char* key) { return *out.at(key).toMap(); };
    EXPECT_DOUBLE_EQ(entry("0- contour extraction (ms)").at("sum").toReal(), 10.0);
    // The share is taken between sums over both entries: (4 + 6) / (10 + 30) = 0.25.
    EXPECT_DOUBLE_EQ(entry("0- contour extraction (ms)").at("%").toReal(), 0.25);
    EXPECT_DOUBLE_EQ(entry("total (ms)").at("%").toReal(), 1.0);
    // Sizes are measured against the raw blob size, 25 / 100, not against the total time.
    EXPECT_DOUBLE_EQ(entry("blob voxel data size (B)").at("%").toReal(), 0.25);
    EXPECT_DOUBLE_EQ(entry("mesh clean up - vertices (B)").at("%").toReal(), 0.0);  // no total size
    EXPECT_EQ(entry("blob convex hull src/output keep ratio (%)").count("%"), 0u);
    EXPECT_EQ(entry("total (ms)").count("med"), 1u);

    const std::string tables = stats.toAsciiTables();
    const size_t data = tables.find("Source model data size");
    const size_t generation = tables.find("Generation data size");
    // Both headings must exist before their positions are compared, hence the assertions that stop
    // the test.
    ASSERT_NE(data, std::string::npos);
    ASSERT_NE(generation, std::string::npos);
    const size_t plain = tables.find("blob plain");
    EXPECT_TRUE(plain > data && plain < generation);  // no unit: the data-size table
    EXPECT_GT(tables.find("blob convex hull src/output keep ratio (%)"), generation);
    EXPECT_NE(tables.find("Σ// -"), std::string::npos);
}

}  // namespace
