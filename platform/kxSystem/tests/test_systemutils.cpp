/*
 * Checks the clocks, the time texts built on strftime, the states of the millisecond timer and the
 * text id of a thread. Values that depend on the moment of the run are bracketed between two clock
 * readings or matched against a pattern, while conversions of fixed seconds in UTC are compared
 * exactly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>

#include "kxSystem/kxSystemUtils.h"
#include "kxSystem/kxThread.h"
#include "kxSystem/kxTimer.h"

namespace {

using kx::kxSystemUtils;

// Matches the whole text, not a part of it. The patterns use repeat counts, brackets and
// alternatives, which googletest's own simple regex engine lacks, so they need a build of it with
// POSIX or RE2 expressions.
bool matches(const std::string& text, const char* regex) {
    return testing::internal::RE::FullMatch(text, testing::internal::RE(regex));
}

TEST(SystemUtilsClock, WallClockAndTimeBase) {
    const int64_t ms = kxSystemUtils::GetMSecElapsedSinceEpoch();
    // Read between the two millisecond readings, so that a second ending in the middle of the test
    // cannot break the comparison.
    const int64_t s = kxSystemUtils::GetSecElapsedSinceEpoch();
    const int64_t ms2 = kxSystemUtils::GetMSecElapsedSinceEpoch();
    EXPECT_GT(ms, 1700000000000);  // after 2023
    EXPECT_LE(ms / 1000, s);
    EXPECT_LE(s, ms2 / 1000);
    const int64_t a = kxSystemUtils::GetTimeBaseMs();
    const int64_t b = kxSystemUtils::GetTimeBaseMs();
    EXPECT_LE(a, b);
}

// The last argument chooses UTC when false. Seconds before 1970 are valid input: -1 is the last
// second of 1969. An empty format needs care, since strftime returns 0 both for an empty result
// and for a buffer that is too small.
TEST(SystemUtilsTimeText, ConvertSecondsThroughStrftime) {
    const struct {
        int64_t seconds;
        const char* format;
        const char* expected;
    } cases[] = {
        {0, "%Y-%m-%d %H:%M:%S", "1970-01-01 00:00:00"},
        {1781632668, "%Y:%m:%d %H:%M:%S", "2026:06:16 17:57:48"},
        {1781632668, "%FT%T+00:00", "2026-06-16T17:57:48+00:00"},
        {-1, "%F %T", "1969-12-31 23:59:59"},
        {0, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kxSystemUtils::ConvertSecElapsedSinceEpochToString(c.seconds, c.format, false), c.expected)
            << c.format;
    }
    EXPECT_EQ(kxSystemUtils::ConvertSecElapsedSinceEpochToString(0, nullptr, false), "");
    // Longer than any first buffer.
    const std::string longFormat(1000, 'x');
    EXPECT_EQ(kxSystemUtils::ConvertSecElapsedSinceEpochToString(0, (longFormat + "%Y").c_str(), false),
              longFormat + "1970");
    // A year no broken-down time can hold.
    EXPECT_EQ(
        kxSystemUtils::ConvertSecElapsedSinceEpochToString(std::numeric_limits<int64_t>::max(), "%Y", false),
        "");
    // In local time, second 0 still falls in 1969 for zones west of Greenwich.
    EXPECT_TRUE(matches(kxSystemUtils::ConvertSecElapsedSinceEpochToString(0, "%Y", true), "19(69|70)"));
}

TEST(SystemUtilsTimeText, CurrentTimeForms) {
    EXPECT_TRUE(matches(kxSystemUtils::GetCurrentDateTimeISO(false),
                        "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
    EXPECT_TRUE(matches(kxSystemUtils::GetCurrentDateTimeISO(true),
                        "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[-+][0-9]{2}:[0-9]{2}"));
    EXPECT_TRUE(matches(kxSystemUtils::GetCurrentTimeAsString(),
                        "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
    EXPECT_TRUE(matches(kxSystemUtils::GetCurrentTimeAsString("%FT%T+00:00", false),
                        "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\+00:00"));
}

TEST(Timer, States) {
    static_assert(sizeof(kx::kxTimer) == sizeof(int64_t), "the start time is the timer's only field");
    kx::kxTimer timer;
    EXPECT_FALSE(timer.isStarted());
    EXPECT_EQ(timer.mStartTime, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(timer.elapsedMs(), std::numeric_limits<int64_t>::max());
    // restart returns the time elapsed before it starts anew, which for a timer that never started
    // is the largest int64.
    EXPECT_EQ(timer.restart(), std::numeric_limits<int64_t>::max());
    EXPECT_TRUE(timer.isStarted());

    const int64_t before = kxSystemUtils::GetTimeBaseMs();
    timer.start();
    const int64_t after = kxSystemUtils::GetTimeBaseMs();
    // The start must lie between the two readings of the same time base taken around it.
    EXPECT_GE(timer.getStartTime(), before);
    EXPECT_LE(timer.getStartTime(), after);
    EXPECT_GE(timer.elapsedMs(), 0);
    EXPECT_GE(timer.restart(), 0);

    timer.reset();
    EXPECT_FALSE(timer.isStarted());
    EXPECT_TRUE(kx::kxTimer(true).isStarted());
    EXPECT_FALSE(kx::kxTimer(false).isStarted());
}

TEST(ThreadId, DecimalPerThreadAndStable) {
    const std::string& id = kx::kxThread::CurrentThreadId();
    EXPECT_TRUE(matches(id, "[0-9]+")) << id;
    // The same object is returned on each call within a thread, not just an equal text.
    EXPECT_EQ(&id, &kx::kxThread::CurrentThreadId());
    std::string other;
    // The text is copied while that thread still runs, and join comes before other is read.
    std::thread([&other]() { other = kx::kxThread::CurrentThreadId(); }).join();
    EXPECT_TRUE(matches(other, "[0-9]+")) << other;
    EXPECT_NE(other, id);
}

}  // namespace
