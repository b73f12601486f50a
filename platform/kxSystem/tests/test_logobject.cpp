/*
 * Checks the object that gathers one log line through insertions and delivers it when it is
 * destroyed. A handler and a system log hook append to one shared list, so a test sees where a
 * line went, in which order and with which flag. The fixture clears the process-wide log for each
 * test and restores it afterwards, because that log decides on thread ids and is the one the
 * macros write to. Lines are written as temporaries or in an inner block, so that they are
 * delivered before the checks run.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kxSystem/kxLogObject.h"

namespace {

// What reached the system log and the test's log, in arrival order.
struct Delivery {
    std::string destination;  // "syslog" or "log"
    bool flag;                // noLogReceives for the system log, the write flag for the log
    kx::kxLog::LogEntry entry;
};

class Recorder : public kx::kxLog::Handler {
public:
    // Keeps a reference only, so the list must outlive every log this handler is installed in.
    explicit Recorder(std::vector<Delivery>& deliveries) : mDeliveries(deliveries) {}
    void write(const kx::kxLog::LogEntry& entry, bool flushNow) override {
        mDeliveries.push_back({"log", flushNow, entry});
    }

private:
    std::vector<Delivery>& mDeliveries;
};

class LogObjectTest : public ::testing::Test {
protected:
    // Starts each test without a process log, which tests that need one then set themselves. The
    // log under test has echo off, so whatever appears on standard output comes from the fallback
    // for lines without a destination.
    void SetUp() override {
        mSavedInstance = kx::kxLog::msInstance;
        kx::kxLog::msInstance = nullptr;
        mLog.reset(new kx::kxLog(false));
        mLog->installHandler(std::make_shared<Recorder>(mDeliveries));
        kx::kxLog::setSystemLogHook([this](const kx::kxLog::LogEntry& entry, bool noLogReceives) {
            mDeliveries.push_back({"syslog", noLogReceives, entry});
        });
    }
    void TearDown() override {
        // The hook captures this fixture and must be gone before the fixture is destroyed.
        kx::kxLog::setSystemLogHook(nullptr);
        kx::kxLog::msInstance = mSavedInstance;
    }

    std::vector<Delivery> mDeliveries;
    // Declared after mDeliveries and therefore destroyed before it, so the handler's reference
    // stays valid for as long as the log lives.
    std::unique_ptr<kx::kxLog> mLog;
    kx::kxLog* mSavedInstance = nullptr;
};

TEST_F(LogObjectTest, DestinationsOfALine) {
    struct Case {
        const char* name;
        bool withLog;
        const char* systemLogText;
        const char* text;  // null: nothing inserted
        std::vector<std::string> destinations;
        bool reachesStdout;
    };
    // A null system log text means that the line skips the system log, while an empty one still
    // sends it there. Standard output is used only when a line has text but neither destination. A
    // line whose insertions are all empty counts as nothing inserted and goes nowhere.
    const Case cases[] = {
        {"log only", true, nullptr, "hello", {"log"}, false},
        {"system log only", false, "", "hello", {"syslog"}, false},
        {"system log then log", true, "tag", "hello", {"syslog", "log"}, false},
        {"neither", false, nullptr, "hello", {}, true},
        {"nothing inserted", true, "tag", nullptr, {}, false},
        {"nothing inserted, no log", false, nullptr, nullptr, {}, false},
        {"only empty text", true, "tag", "", {}, false},
        {"only empty text, no log", false, nullptr, "", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mDeliveries.clear();
        testing::internal::CaptureStdout();
        {
            // The inner block ends the line's life, and so delivers it, before the captured output
            // is read.
            kx::kxLogObject line(kx::kxLogCritical, nullptr, c.withLog ? mLog.get() : nullptr,
                                 c.systemLogText, true);
            if (c.text != nullptr) {
                // The two empty insertions must neither change the text nor make an otherwise
                // empty line count as written.
                line << std::string(c.text) << std::string_view() << "";
            }
        }
        const std::string out = testing::internal::GetCapturedStdout();
        std::vector<std::string> destinations;
        for (const Delivery& d : mDeliveries) destinations.push_back(d.destination);
        // Comparing the whole list also checks the order: the system log receives a line before
        // the log does.
        EXPECT_EQ(destinations, c.destinations);
        EXPECT_EQ(!out.empty(), c.reachesStdout) << out;
        for (const Delivery& d : mDeliveries) {
            EXPECT_EQ(d.entry.mMessage, c.text != nullptr ? c.text : "");
            EXPECT_EQ(d.entry.mSyslogText, c.systemLogText != nullptr ? c.systemLogText : "");
            EXPECT_FALSE(d.entry.mPrefix.empty());
            // noLogReceives is true only when no log takes the line; the log gets the write flag.
            EXPECT_EQ(d.flag, d.destination == "syslog" ? !c.withLog : true);
        }
    }
}

TEST_F(LogObjectTest, StandardOutputGetsPrefixTextAndNewline) {
    testing::internal::CaptureStdout();
    // The temporary is destroyed at the end of this statement, which is when the line is written.
    kx::kxLogObject(kx::kxLogInfo, "perf", nullptr) << "loaded " << 3 << " nodes";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(testing::internal::RE::FullMatch(
        out,
        testing::internal::RE("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} INFO     "
                              "\\[perf\\] loaded 3 nodes\n")))
        << out;
}

TEST_F(LogObjectTest, InsertionsAppendWithoutSeparators) {
    const char* nullText = nullptr;
    kx::kxLogObject(kx::kxLogWarning, nullptr, mLog.get())
        << -5 << static_cast<short>(7) << std::numeric_limits<unsigned long>::max() << nullText
        << std::string_view("sv") << 'c' << -9L << 2.5 << 8u;
    ASSERT_EQ(mDeliveries.size(), 1u);
    // The pieces are -5, 7, 18446744073709551615, the marker for a null text, sv, c, -9, 2.5 and
    // 8. The short is printed as a number, not as a character, and the maximum assumes a 64-bit
    // unsigned long.
    EXPECT_EQ(mDeliveries[0].entry.mMessage, "-5718446744073709551615[NullPtr]svc-92.58");
    EXPECT_EQ(mDeliveries[0].entry.mLevel, kx::kxLogWarning);
    EXPECT_FALSE(mDeliveries[0].flag);  // the write flag is handed over unchanged
}

TEST_F(LogObjectTest, RefusedLevelDropsTheLineEverywhere) {
    ASSERT_FALSE(mLog->isEnabled(kx::kxLogDebug));
    testing::internal::CaptureStdout();
    // The line asks for the system log too, through its tag, yet the level refused by its log
    // stops that delivery as well, and nothing falls back to standard output.
    kx::kxLogObject(kx::kxLogDebug, "perf", mLog.get(), "tag", false) << "hidden" << 1;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(mDeliveries.empty());

    // Even the highest level can be switched off, and a true write flag does not force the line
    // through.
    mLog->setEnabled(kx::kxLogCritical, false);
    kx::kxLogObject(kx::kxLogCritical, nullptr, mLog.get(), nullptr, true) << "hidden";
    EXPECT_TRUE(mDeliveries.empty());
}

TEST_F(LogObjectTest, EntryFields) {
    // Reading the clock before and after the lines gives bounds for their time stamps without
    // fixing the time.
    const int64_t before = kx::kxSystemUtils::GetMSecElapsedSinceEpoch();
    kx::kxLogObject(kx::kxLogInfo, "", mLog.get()) << "a";
    kx::kxLogObject(kx::kxLogInfo, nullptr, mLog.get()) << "b";
    kx::kxLogObject(kx::kxLogInfo, "docstore", mLog.get()) << "c";
    const int64_t after = kx::kxSystemUtils::GetMSecElapsedSinceEpoch();
    ASSERT_EQ(mDeliveries.size(), 3u);
    EXPECT_EQ(mDeliveries[0].entry.mCategory, "");
    EXPECT_EQ(mDeliveries[1].entry.mCategory, "");
    // The date and time take 23 characters and a space follows, so the first 24 are copied from
    // the prefix itself and only the rest is fixed. An empty category must leave no brackets
    // behind.
    EXPECT_EQ(mDeliveries[0].entry.mPrefix, mDeliveries[0].entry.mPrefix.substr(0, 24) + "INFO     ");
    EXPECT_EQ(mDeliveries[2].entry.mCategory, "docstore");
    for (const Delivery& d : mDeliveries) {
        EXPECT_GE(d.entry.mTimeStamp, before);
        EXPECT_LE(d.entry.mTimeStamp, after);
        EXPECT_EQ(d.entry.mLevel, kx::kxLogInfo);
        EXPECT_EQ(d.entry.mThreadId, "");
    }
}

TEST_F(LogObjectTest, ThreadIdOnlyWhileTheProcessLogDebugs) {
    kx::kxLog processLog(false);
    kx::kxLog::msInstance = &processLog;
    // The process log does not let DEBUG through yet, so this line carries no thread id.
    kx::kxLogObject(kx::kxLogCritical, nullptr, mLog.get()) << "without";
    processLog.setEnabled(kx::kxLogDebug, true);
    // The line's own log does not debug: the thread still shows, as the process log decides.
    kx::kxLogObject(kx::kxLogCritical, nullptr, mLog.get()) << "with";
    ASSERT_EQ(mDeliveries.size(), 2u);
    EXPECT_EQ(mDeliveries[0].entry.mThreadId, "");
    EXPECT_EQ(mDeliveries[1].entry.mThreadId, kx::kxThread::CurrentThreadId());
    EXPECT_NE(mDeliveries[1].entry.mPrefix.find("<" + kx::kxThread::CurrentThreadId() + "> "),
              std::string::npos);
}

TEST_F(LogObjectTest, MacrosGuardTraceAndDebugAndFlushWarnings) {
    // Counts how often the inserted expression is evaluated, which shows whether a macro skipped
    // the insertions or merely discarded their result.
    int evaluated = 0;
    auto costly = [&evaluated]() {
        ++evaluated;
        return std::string("dump");
    };
    KX_LOG_DEBUG("perf") << costly();  // no process log: skipped
    // From here a process log exists but refuses DEBUG and TRACE, so the macros must still skip
    // the expression.
    kx::kxLog::msInstance = mLog.get();
    KX_LOG_DEBUG("perf") << costly();
    KX_LOG_TRACE("perf") << costly();
    EXPECT_EQ(evaluated, 0);
    EXPECT_TRUE(mDeliveries.empty());

    mLog->setEnabled(kx::kxLogDebug, true);
    // The missing braces are deliberate: a macro that expands to a bare if would capture the else
    // below, and the failure branch would then belong to the wrong condition.
    if (evaluated == 0)
        KX_LOG_DEBUG("perf") << costly();
    else
        ADD_FAILURE() << "the macro swallowed the else branch";
    KX_LOG_INFO(nullptr) << "info";
    KX_LOG_WARNING(nullptr) << "warning";
    KX_LOG_CRITICAL("egl") << "critical";
    // Only the DEBUG line written after that level was enabled ran the expression.
    EXPECT_EQ(evaluated, 1);
    ASSERT_EQ(mDeliveries.size(), 4u);
    const struct {
        kx::kxLogType level;
        bool flag;
    } expected[] = {
        {kx::kxLogDebug, false}, {kx::kxLogInfo, false}, {kx::kxLogWarning, true}, {kx::kxLogCritical, true}};
    // The write flag is set from WARNING upwards, so the more serious lines are flushed at once
    // while DEBUG and INFO can wait.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(mDeliveries[i].entry.mLevel, expected[i].level);
        EXPECT_EQ(mDeliveries[i].flag, expected[i].flag);
    }
    EXPECT_EQ(mDeliveries[3].entry.mCategory, "egl");
}

}  // namespace
