/*
 * Pins down the exact texts of the string helpers: padded integers, durations, scaled numbers and
 * percentages, then case, affixes, splitting, joining, wiping, trimming and version comparison.
 * Most number and duration checks run through tables whose rows hold the input, the switches and
 * the expected text, so a new rule is usually one more row. Extreme inputs such as the int64
 * limits, infinities and not-a-number stand beside the ordinary ones, since these must give a
 * defined text rather than overflow.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxTimer.h"

namespace {

using kx::kxStringUtils;

TEST(StringUtilsIntegerText, PadsWithZerosBeforeTheSign) {
    EXPECT_EQ(kxStringUtils::fromUInt64(5, 3), "005");
    // The sign counts towards the width and stays next to the digits: "-5" is two characters, so
    // width 4 puts two zeros in front of it.
    EXPECT_EQ(kxStringUtils::fromInt(-5, 4), "00-5");
    EXPECT_EQ(kxStringUtils::fromInt(-5, 1), "-5");
    EXPECT_EQ(kxStringUtils::fromInt(1234567, 0), "1234567");  // no grouping
    EXPECT_EQ(kxStringUtils::fromInt(12345, 3), "12345");      // width is a minimum
    // The magnitude of the smallest int64 does not fit in an int64, so negating the value before
    // printing it would overflow.
    EXPECT_EQ(kxStringUtils::fromInt64(std::numeric_limits<int64_t>::min(), 0), "-9223372036854775808");
    EXPECT_EQ(kxStringUtils::fromInt64(std::numeric_limits<int64_t>::min(), 1), "-9223372036854775808");
    EXPECT_EQ(kxStringUtils::fromUInt64(std::numeric_limits<uint64_t>::max(), 1), "18446744073709551615");
}

// One row of the duration table: a length in milliseconds, the mode that decides how fine the text
// gets, whether the total is appended, and the text expected.
struct DurationCase {
    long ms;
    int mode;
    bool withTotal;
    const char* expected;
};

// Mode 0 goes down to milliseconds, mode 1 drops milliseconds from a minute up and seconds from an
// hour up, and mode 2 stops at minutes. For example 3723004 ms is 1h 2m 3s 4ms: mode 0 prints all
// of it, mode 1 only "1h 2m". Zero units at the end are left out, but those between two printed
// units stay, as in "1h 0m 0s 5ms". The total is added only where the text has more than plain
// milliseconds.
TEST(StringUtilsDuration, TextsByModeAndTotal) {
    const DurationCase cases[] = {
        {0, 1, false, "0ms"},
        {999, 1, false, "999ms"},
        {1500, 1, false, "1s 500ms"},
        {59999, 1, false, "59s 999ms"},
        {60000, 1, false, "1m"},
        {61000, 1, false, "1m 1s"},
        {3599999, 1, false, "59m 59s"},
        {3723004, 1, false, "1h 2m"},
        {90061001, 1, false, "1d 1h 1m"},
        {3723004, 0, false, "1h 2m 3s 4ms"},
        {3600005, 0, false, "1h 0m 0s 5ms"},
        {3600000, 0, false, "1h"},
        {90061001, 0, false, "1d 1h 1m 1s 1ms"},
        {86400000, 0, false, "1d"},
        {30000, 2, false, "0ms"},
        {30000, 2, true, "0ms"},  // no total when mode 2 drops the line to 0ms
        {61000, 2, false, "1m"},
        {3723004, 2, false, "1h 2m"},
        {0, 0, true, "0ms"},
        {1500, 1, true, "1s 500ms (1500ms)"},
        {999, 1, true, "999ms"},
        {3723004, 1, true, "1h 2m (3723004ms)"},
        {7, 5, false, "7ms"},  // unknown modes go down to milliseconds
    };
    for (const DurationCase& c : cases) {
        EXPECT_EQ(kxStringUtils::humanizeDuration<long>(c.ms, c.mode, c.withTotal), c.expected)
            << c.ms << " ms, mode " << c.mode << ", total " << c.withTotal;
    }
}

// The fraction of a millisecond is cut, not rounded: 1500.9 counts as 1500 and 0.99 as 0.
TEST(StringUtilsDuration, DoubleIsTruncatedTowardZero) {
    EXPECT_EQ(kxStringUtils::humanizeDuration<double>(1500.9, 1, false), "1s 500ms");
    EXPECT_EQ(kxStringUtils::humanizeDuration<double>(0.99, 1, false), "0ms");
    EXPECT_EQ(kxStringUtils::humanizeDuration<double>(90061001.0, 0, false), "1d 1h 1m 1s 1ms");
}

// Converting a double that is out of range to an integer is undefined in C++, so the clamp has to
// come before the conversion.
TEST(StringUtilsDuration, DoubleOutsideTheInt64RangeIsClamped) {
    const std::string maxText =
        kxStringUtils::humanizeDuration<long>(std::numeric_limits<long>::max(), 1, false);
    EXPECT_EQ(kxStringUtils::humanizeDuration<double>(1e300, 1, false), maxText);
    EXPECT_EQ(kxStringUtils::humanizeDuration<double>(std::numeric_limits<double>::infinity(), 1, false),
              maxText);
    // Not-a-number counts as zero, and like a zero duration it gets no total although one is asked
    // for.
    EXPECT_EQ(kxStringUtils::humanizeDuration<double>(std::numeric_limits<double>::quiet_NaN(), 1, true),
              "0ms");
}

// A timer that never started reports the largest int64 as its elapsed time, and that value must
// pass through the day, hour and minute split intact: 9223372036854775807 ms is 106751991167 days
// and a little over 7 hours.
TEST(StringUtilsDuration, TimerNeverStartedCountsTheLargestInt64) {
    const kx::kxTimer timer;
    ASSERT_FALSE(timer.isStarted());
    EXPECT_EQ(kxStringUtils::humanizeDuration(timer, 1, false), "106751991167d 7h 12m");
    EXPECT_EQ(kxStringUtils::humanizeDuration(timer, 0, false), "106751991167d 7h 12m 55s 807ms");
    EXPECT_EQ(kxStringUtils::humanizeDuration(timer, 1, true),
              "106751991167d 7h 12m (9223372036854775807ms)");
}

TEST(StringUtilsDuration, TimerStartingInTheFutureIsNotAFault) {
    kx::kxTimer timer;
    timer.mStartTime = kx::kxSystemUtils::GetTimeBaseMs() + 3600000;
    // A negative duration has no specified text; it must only not crash or overflow.
    EXPECT_FALSE(kxStringUtils::humanizeDuration(timer, 1, true).empty());
    // One above the smallest int64, which itself marks a timer that never started. This timer
    // therefore counts as started, and the difference has to stop at the largest int64, giving the
    // same text as above.
    timer.mStartTime = std::numeric_limits<int64_t>::min() + 1;  // now - start overflows
    EXPECT_EQ(kxStringUtils::humanizeDuration(timer, 1, false), "106751991167d 7h 12m");
}

// One row of the number table: the value, whether factors are 1024 or 1000, whether large and
// small suffixes may be used, and the text expected.
struct NumberCase {
    double value;
    bool binary;
    bool large;
    bool small;
    const char* expected;
};

// The factor is chosen before rounding, so 999.96 becomes "1000" and not "1k", and 999960 becomes
// "1000k". Three significant digits limit the decimals but do not blank out whole digits:
// 123456789 / 1048576 is about 117.7 and gives "118M", while 1500 without suffixes stays "1500". Y
// is the last large suffix, so 1e27 is "1000Y". Negative zero loses its sign, and a value too
// small for the small suffixes becomes "0".
TEST(StringUtilsNumber, DoubleTextsWithThreeSignificantDigitsAndOneDecimal) {
    const NumberCase cases[] = {
        {1536, true, true, false, "1.5k"},
        {1024, true, true, false, "1k"},
        {123456789, true, true, false, "118M"},
        {1234567, false, true, false, "1.2M"},
        {1500, false, false, false, "1500"},
        {1500, true, false, false, "1500"},
        {1000, false, true, false, "1k"},
        {1000, true, true, false, "1000"},  // below the binary k
        {-1500, false, true, false, "-1.5k"},
        {100, false, true, false, "100"},
        {0.5, false, true, false, "0.5"},
        {0.25, false, true, false, "0.2"},  // exact half goes down
        {0.35, false, true, false, "0.3"},
        {0, false, true, true, "0"},
        {-0.0, false, true, false, "0"},
        {2.5e-6, false, true, true, "2.5\xC2\xB5"},
        {0.5, false, true, true, "500m"},
        {1e-30, false, true, true, "0"},
        {1e24, false, true, false, "1Y"},
        {1e27, false, true, false, "1000Y"},
        {999.96, false, true, false, "1000"},
        {999960, false, true, false, "1000k"},
        {12.345, false, true, false, "12.3"},
        {1e12, false, true, false, "1T"},
        {1099511627776.0, true, true, false, "1T"},
        {1.5 / 1024, true, true, true, "1.5m"},  // binary small factor 2^-10
    };
    for (const NumberCase& c : cases) {
        EXPECT_EQ(kxStringUtils::humanizeNumberGeneric<double>(c.value, 3, 1, c.binary, c.large, c.small),
                  c.expected)
            << c.value << " binary " << c.binary << " large " << c.large << " small " << c.small;
    }
}

// Integers are turned into doubles first, which shows beyond 53 bits: 123456789012345678 lies
// between two doubles 16 apart and comes out as the nearer one, ending in 680.
TEST(StringUtilsNumber, OtherInstancesComputeInDoublePrecision) {
    EXPECT_EQ(kxStringUtils::humanizeNumberGeneric<long>(-1500, 3, 1, false, true, false), "-1.5k");
    EXPECT_EQ(kxStringUtils::humanizeNumberGeneric<long>(0, 3, 1, false, true, false), "0");
    EXPECT_EQ(
        kxStringUtils::humanizeNumberGeneric<unsigned long>(123456789012345678UL, 3, 1, false, false, false),
        "123456789012345680");
    // The largest unsigned long rounds up to 2^64 as a double, and 2^64 / 2^60 is 16.
    EXPECT_EQ(kxStringUtils::humanizeNumberGeneric<unsigned long>(std::numeric_limits<unsigned long>::max(),
                                                                  3, 1, true, true, false),
              "16E");
    EXPECT_EQ(kxStringUtils::humanizeNumberGeneric<float>(1536.0f, 3, 1, true, true, false), "1.5k");
    EXPECT_EQ(kxStringUtils::humanizeNumberGeneric<float>(-0.0f, 3, 1, true, true, false), "0");
    // -2^63 / 2^60 is -8; taking the magnitude as a long would overflow here.
    EXPECT_EQ(
        kxStringUtils::humanizeNumberGeneric<long>(std::numeric_limits<long>::min(), 3, 1, true, true, false),
        "-8E");
}

// The stricter of the two limits wins: six digits with three decimals give "3.142", two digits
// with three decimals only "3.1". Zeros at the end of the decimals are dropped, so 2.0 gives "2".
TEST(StringUtilsNumber, DigitsAndDecimalsLimits) {
    EXPECT_EQ(kxStringUtils::humanizeNumberGeneric<double>(3.14159, 6, 3, false, true, false), "3.142");
    EXPECT_EQ(kxStringUtils::humanizeNumberGeneric<double>(3.14159, 2, 3, false, true, false), "3.1");
    EXPECT_EQ(kxStringUtils::humanizeNumberGeneric<double>(3.14159, 3, 0, false, true, false), "3");
    EXPECT_EQ(kxStringUtils::humanizeNumberGeneric<double>(2.0, 3, 1, false, true, false), "2");
}

TEST(StringUtilsNumber, MagnitudesBeyondInt64AndNonFiniteValuesAreSafe) {
    // The exact value of the double nearest to 1e27; going through a 64-bit integer could not
    // produce it.
    EXPECT_EQ(kxStringUtils::humanizeNumberGeneric<double>(1e27, 3, 1, false, false, false),
              "1000000000000000013287555072");
    EXPECT_EQ(kxStringUtils::humanizeNumberGeneric<double>(std::numeric_limits<double>::quiet_NaN(), 3, 1,
                                                           false, true, false),
              "nan");
    EXPECT_EQ(kxStringUtils::humanizeNumberGeneric<double>(std::numeric_limits<double>::infinity(), 3, 1,
                                                           false, true, false),
              "inf");
    EXPECT_EQ(kxStringUtils::humanizeNumberGeneric<double>(-std::numeric_limits<double>::infinity(), 3, 1,
                                                           false, true, false),
              "-inf");
}

// The ratio is multiplied by 100 and gets no large suffix, so 12.5 gives "1250%".
TEST(StringUtilsNumber, PercentTexts) {
    const struct {
        double ratio;
        const char* expected;
    } cases[] = {
        {0.12345, "12.3%"}, {0.5, "50%"},    {1, "100%"},     {0.999, "99.9%"},
        {0, "0%"},          {12.5, "1250%"}, {-0.25, "-25%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kxStringUtils::humanizeNumberPercent<double>(c.ratio, 4, 1), c.expected) << c.ratio;
    }
    EXPECT_EQ(kxStringUtils::humanizeNumberPercent<double>(0.12345, 3, 1), "12.3%");
    // 0.12345 percent would have three significant digits as 0.123, but the limit of one decimal
    // leaves 0.1.
    EXPECT_EQ(kxStringUtils::humanizeNumberPercent<double>(0.0012345, 3, 1), "0.1%");
}

TEST(StringUtilsText, CaseAndAffixes) {
    // Only ASCII letters change; the two bytes of the UTF-8 micro sign must come through
    // untouched.
    EXPECT_EQ(kxStringUtils::toLower("PDF Abc-9\xC2\xB5"), "pdf abc-9\xC2\xB5");
    EXPECT_EQ(kxStringUtils::toUpper("svgz x"), "SVGZ X");
    EXPECT_TRUE(kxStringUtils::startsWith("system/workercount", "system/"));
    EXPECT_TRUE(kxStringUtils::startsWith("abc", ""));
    EXPECT_FALSE(kxStringUtils::startsWith("ab", "abc"));
    EXPECT_TRUE(kxStringUtils::endsWith("file.svgz", ".svgz"));
    // An affix longer than the text is no match, even where the text equals its end.
    EXPECT_FALSE(kxStringUtils::endsWith("z", "svgz"));
}

TEST(StringUtilsText, SplitKeepsOrSkipsEmptyPieces) {
    using V = std::vector<std::string>;
    EXPECT_EQ(kxStringUtils::split("a,,b", ','), (V{"a", "", "b"}));
    EXPECT_EQ(kxStringUtils::split("a,,b", ',', true), (V{"a", "b"}));
    EXPECT_EQ(kxStringUtils::split(",a,", ','), (V{"", "a", ""}));
    EXPECT_EQ(kxStringUtils::split("abc", ','), (V{"abc"}));
    // An empty text gives no piece at all, not one empty piece, even when empty pieces are kept.
    EXPECT_EQ(kxStringUtils::split("", ','), V{});
    EXPECT_EQ(kxStringUtils::split(",", ',', true), V{});
}

// Empty pieces still get their separators, so "a", "" and "b" give two in a row. Whole containers
// and iterator pairs are both accepted, and an empty range gives an empty text.
TEST(StringUtilsText, JoinPutsTheSeparatorBetweenPieces) {
    const std::vector<std::string> words = {"a", "", "b"};
    EXPECT_EQ(kxStringUtils::join(words, ", "), "a, , b");
    EXPECT_EQ(kxStringUtils::join(words, ""), "ab");
    EXPECT_EQ(kxStringUtils::join(words.begin(), words.begin() + 1, "/"), "a");
    EXPECT_EQ(kxStringUtils::join(words.begin(), words.begin(), "/"), "");
    EXPECT_EQ(kxStringUtils::join(std::vector<std::string>{}, ", "), "");
    EXPECT_EQ(kxStringUtils::join(std::set<std::string>{"z", "y"}, ";"), "y;z");  // set order
    EXPECT_EQ(kxStringUtils::join(std::list<std::string>{"/x", "/y"}, "\n\t-"), "/x\n\t-/y");
}

TEST(StringUtilsText, WipeZeroesTheWholeBuffer) {
    // A heap buffer whose bytes past the size still hold an earlier, longer value, and a short value
    // kept inside the string object.
    std::string secrets[2] = {std::string(64, 'k'), "pw"};
    secrets[0].resize(3);
    for (std::string& secret : secrets) {
        // Taken before the wipe, because afterwards the size is 0 and no longer tells how far the
        // old content reached.
        const size_t capacity = secret.capacity();
        const char* buffer = secret.data();
        kxStringUtils::wipe(secret);
        EXPECT_TRUE(secret.empty());
        // Must stop the test on failure: if the string had moved to another buffer, the loop below
        // would read memory it no longer owns.
        ASSERT_EQ(secret.capacity(), capacity);
        ASSERT_EQ(secret.data(), buffer);
        for (size_t i = 0; i < capacity; ++i) EXPECT_EQ(buffer[i], '\0') << i;
    }
    std::string empty;
    kxStringUtils::wipe(empty);
    EXPECT_TRUE(empty.empty());
}

// White space inside the text stays, and a text of nothing else becomes empty.
TEST(StringUtilsText, TrimRemovesAsciiWhiteSpaceAtBothEnds) {
    EXPECT_EQ(kxStringUtils::trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(kxStringUtils::trim("   "), "");
    EXPECT_EQ(kxStringUtils::trim(""), "");
    EXPECT_EQ(kxStringUtils::trim("x"), "x");
}

}  // namespace

namespace {

TEST(kxStringUtils, CompareSoftwareVersion) {
    using U = kx::kxStringUtils;
    const struct {
        const char* a;
        const char* b;
        int depth;
        int result;
    } cases[] = {
        {"4.1.0.1234", "4.1.0.1234", 4, U::VersionEqual},
        {"4.1.0.1235", "4.1.0.1234", 4, U::VersionNewer},
        {"4.1.0.1235", "4.1.0.1234", 3, U::VersionEqual},
        {"4.0", "4.1.0.1", 4, U::VersionOlder},
        {"10.0", "9.9", 2, U::VersionNewer},
        {"3.30", "3.4", 2, U::VersionNewer},
        {"v2.1 beta", "2.1", 2, U::VersionEqual},
        {"4.6 Mesa 22", "3.0", 1, U::VersionNewer},
        {"", "1.0", 4, U::VersionInvalid},
        {"1.0", "x", 4, U::VersionInvalid},
        {"2", "2.0.0.1", 4, U::VersionOlder},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(U::compareSoftwareVersion(c.a, c.b, c.depth), c.result) << c.a << " vs " << c.b;
    }
}

}  // namespace
