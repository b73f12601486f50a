/*
 * Checks a log from its level switches down to the places where its lines end up: standard output,
 * installed handlers, a log file and the system log. Most tests build an entry with a fixed time,
 * hand it to Write and compare exact text, with a recording handler standing beside or instead of
 * the file. Standard output is captured around the writes, because a log without handlers falls
 * back to it. Tests that point the process-wide instance at a log must clear it again, since a
 * later test expects to find it null. Delayed flushing and concurrent writers are tested with real
 * threads.
 */
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxThread.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using kx::kxLog;

// Builds an entry with a fixed time and a prefix in UTC, so the expected texts hold on any
// machine. The prefix has to be computed here, after level and time are set, because the tests
// hand the entry straight to Write.
kxLog::LogEntry makeEntry(const std::string& message, kx::kxLogType level = kx::kxLogInfo) {
    kxLog::LogEntry entry;
    entry.mMessage = message;
    entry.mLevel = level;
    entry.mTimeStamp = 1781632668123;
    entry.computeLogPrefix(false);
    return entry;
}

// Keeps each line as prefix plus message, without a newline, along with the write flag it came
// with. The mutex guards the two vectors while lines arrive; the tests read them directly once
// their writers are done.
class Recorder : public kxLog::Handler {
public:
    void write(const kxLog::LogEntry& entry, bool flushNow) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.push_back(entry.mPrefix + entry.mMessage);
        mFlags.push_back(flushNow);
    }
    void flush() override { ++mFlushes; }

    std::mutex mMutex;
    std::vector<std::string> mLines;
    std::vector<bool> mFlags;
    std::atomic<int> mFlushes{0};  // also counted by the log's flusher thread
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(LogLevels, NamesAndDefaults) {
    // The first six names belong to real levels. The last two entries and the -1 below show that a
    // value outside them gives an empty text rather than a null pointer.
    const char* names[] = {"DEV", "TRACE", "DEBUG", "INFO", "WARNING", "CRITICAL", "", ""};
    for (int level = 0; level < 8; ++level) {
        EXPECT_STREQ(kx::kxLogTypeName(static_cast<kx::kxLogType>(level)), names[level]) << level;
    }
    EXPECT_STREQ(kx::kxLogTypeName(static_cast<kx::kxLogType>(-1)), "");

    kxLog log;
    // A new log lets INFO and everything above it through.
    const bool defaults[] = {false, false, false, true, true, true};
    for (int level = 0; level < kxLog::kLevelCount; ++level) {
        EXPECT_EQ(log.mEnabled[level], defaults[level]) << level;
        EXPECT_EQ(log.isEnabled(level), defaults[level]) << level;
    }
    EXPECT_FALSE(log.isEnabled(kx::kxLogDisabled));
    EXPECT_FALSE(log.isEnabled(-1));
    log.setEnabled(99, true);  // ignored
    log.setEnabled(kx::kxLogTrace, true);
    EXPECT_TRUE(log.mEnabled[kx::kxLogTrace]);
    // The minimum rewrites every switch, so TRACE, enabled just above, is off again afterwards.
    log.setMinimumLevel(kx::kxLogWarning);
    for (int level = 0; level < kxLog::kLevelCount; ++level) {
        EXPECT_EQ(log.isEnabled(level), level >= kx::kxLogWarning) << level;
    }
}

TEST(LogEntryPrefix, Format) {
    struct Case {
        kx::kxLogType level;
        const char* threadId;
        const char* category;
        int64_t timeStamp;
        const char* expected;
    };
    // The level name is padded to a width of 8 and followed by a space, so an empty name still
    // leaves 9 blanks. Thread id and category appear only when they are set. The time -1 must
    // round down to the second before the epoch: 23:59:59 with 999 milliseconds, not a negative
    // remainder.
    const Case cases[] = {
        {kx::kxLogInfo, "", "", 1781632668123, "2026-06-16 17:57:48.123 INFO     "},
        {kx::kxLogCritical, "4242", "perf", 1781632668123, "2026-06-16 17:57:48.123 CRITICAL <4242> [perf] "},
        {kx::kxLogDebug, "", "egl", 1781632668005, "2026-06-16 17:57:48.005 DEBUG    [egl] "},
        {kx::kxLogWarning, "7", "", -1, "1969-12-31 23:59:59.999 WARNING  <7> "},
        {kx::kxLogDisabled, "", "", 0, "1970-01-01 00:00:00.000          "},
    };
    for (const Case& c : cases) {
        kxLog::LogEntry entry;
        entry.mLevel = c.level;
        entry.mThreadId = c.threadId;
        entry.mCategory = c.category;
        entry.mTimeStamp = c.timeStamp;
        entry.computeLogPrefix(false);
        EXPECT_EQ(entry.mPrefix, c.expected);
    }
    // Local time: same layout, whatever the zone.
    kxLog::LogEntry entry = makeEntry("x");
    // Computing the prefix again replaces the earlier one. The hour depends on the machine's zone,
    // so only the layout and the milliseconds, which no zone shifts, are checked.
    entry.computeLogPrefix(true);
    EXPECT_TRUE(testing::internal::RE::FullMatch(
        entry.mPrefix,
        testing::internal::RE("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.123 INFO     ")))
        << entry.mPrefix;
    EXPECT_TRUE(testing::internal::RE::FullMatch(
        kxLog::GetTime(),
        testing::internal::RE("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}")));
}

TEST(LogWrite, ConsoleAndHandlers) {
    const std::string line = "2026-06-16 17:57:48.123 INFO     hello\n";
    {
        kxLog log(false);  // no handler: standard output anyway
        testing::internal::CaptureStdout();
        log.Write(makeEntry("hello"), false);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
    }
    {
        // As soon as a handler is installed, standard output stays silent unless echo is switched
        // on.
        kxLog log(false);
        auto recorder = std::make_shared<Recorder>();
        log.installHandler(recorder);
        testing::internal::CaptureStdout();
        log.Write(makeEntry("hello"), true);
        log.Write(makeEntry("again"), false);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // The recorder stores no newline, so the last character of the expected console line is
        // cut off.
        EXPECT_EQ(recorder->mLines, (std::vector<std::string>{line.substr(0, line.size() - 1),
                                                              "2026-06-16 17:57:48.123 INFO     again"}));
        EXPECT_EQ(recorder->mFlags, (std::vector<bool>{true, false}));

        log.setEchoToConsole(true);
        EXPECT_TRUE(log.getEchoToConsole());
        testing::internal::CaptureStdout();
        log.Write(makeEntry("hello"), false);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
        EXPECT_EQ(recorder->mLines.size(), 3u);

        // The log's own thread may flush at any moment, so the count is taken first and the check
        // asks for at least one more, not exactly one.
        const int before = recorder->mFlushes;
        log.flush();
        EXPECT_GE(recorder->mFlushes, before + 1);
        // The log identifies the handler by its address. The shared pointer held here keeps the
        // recorder alive, so its line count can still be read afterwards.
        log.removeHandler(recorder.get());
        log.setEchoToConsole(false);
        testing::internal::CaptureStdout();
        log.Write(makeEntry("hello"), false);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), line);  // back to no handler
        EXPECT_EQ(recorder->mLines.size(), 3u);
    }
}

TEST(LogFileHandler, AppendsAndReportsFailures) {
    const kxtest::TempFolder tmp("kxlog-test");
    const std::string logFile = tmp.path("log.txt");
    { std::ofstream(logFile) << "earlier\n"; }
    kxLog log(false);
    EXPECT_EQ(log.getCurrentLogFileNameUtf8(), "");
    std::string error;
    // The file is opened for appending: the line written before the log existed must still be
    // there in the checks below.
    ASSERT_TRUE(log.installFileHandlerUtf(logFile, &error)) << error;
    EXPECT_EQ(log.getCurrentLogFileNameUtf(), logFile);
    testing::internal::CaptureStdout();
    log.Write(makeEntry("first", kx::kxLogWarning), true);
    // Flushed by the write flag: visible before any explicit flush.
    EXPECT_EQ(readFile(logFile), "earlier\n2026-06-16 17:57:48.123 WARNING  first\n");
    log.Write(makeEntry("second"), false);
    log.flush();
    // An installed file counts as a handler too, so nothing falls back to standard output.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(readFile(logFile),
              "earlier\n2026-06-16 17:57:48.123 WARNING  first\n2026-06-16 17:57:48.123 INFO     second\n");

    // The file's folder does not exist, so opening fails and the message ends with the system's
    // own reason.
    const std::string missing = tmp.path("missing/log.txt");
    EXPECT_FALSE(log.installFileHandlerUtf8(missing, &error));
    EXPECT_EQ(error, "Fail to open log file " + missing + " : No such file or directory");
    EXPECT_EQ(log.getCurrentLogFileNameUtf8(), logFile);  // the previous file stays
    EXPECT_FALSE(log.installFileHandlerUtf8(missing));    // no error text asked

    // With the file gone no handler is left, and the next line goes to standard output again.
    log.removeFileHandler();
    EXPECT_EQ(log.getCurrentLogFileNameUtf8(), "");
    testing::internal::CaptureStdout();
    log.Write(makeEntry("third"), false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "2026-06-16 17:57:48.123 INFO     third\n");
}

// Lines without the write flag reach the file while the log lives, without an explicit flush.
TEST(LogFileHandler, UnflaggedLinesReachTheFileSoon) {
    const kxtest::TempFolder tmp("kxlog-test");
    const std::string logFile = tmp.path("log.txt");
    kxLog log(false);
    ASSERT_TRUE(log.installFileHandlerUtf8(logFile));
    auto recorder = std::make_shared<Recorder>();
    log.installHandler(recorder);
    const std::string expected = "2026-06-16 17:57:48.123 INFO     pending\n";
    log.Write(makeEntry("pending"), false);
    // Generous against a loaded machine; the delay itself is kFlushDelayMs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls the file instead of sleeping for a fixed time, so the test ends as soon as the line
    // arrives and fails only after the deadline.
    while (readFile(logFile) != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(readFile(logFile), expected);
    EXPECT_GE(recorder->mFlushes, 1) << "every handler is flushed";
    // Many lines in a burst share flushes instead of flushing each.
    for (int i = 0; i < 1000; ++i) log.Write(makeEntry("burst"), false);
    // The expected line holds the 7 letters of "pending", a burst line the 5 of "burst", and the
    // rest has the same length.
    const size_t total = expected.size() + 1000 * (expected.size() - 2);  // "burst" is 2 shorter
    // This wait uses what remains of the same deadline; the size check after it decides whether
    // all the lines arrived.
    while (readFile(logFile).size() < total && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(readFile(logFile).size(), total);
    // One flush per line would give at least 1000, so fewer than 500 proves that lines shared
    // them.
    EXPECT_LT(recorder->mFlushes, 500);
}

TEST(LogInstance, CreateIsIdempotentAndDestroyClears) {
    // The test needs a process without a log instance; one left behind by another test would stop
    // it here.
    ASSERT_EQ(kxLog::msInstance, nullptr);
    EXPECT_FALSE(kxLog::IsInstanceEnabled(kx::kxLogInfo));
    kxLog* log = kxLog::createInstance(false);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(kxLog::msInstance, log);
    EXPECT_FALSE(log->getEchoToConsole());
    // The second call returns the existing log and ignores its argument, so echo stays off.
    EXPECT_EQ(kxLog::createInstance(true), log);
    EXPECT_FALSE(log->getEchoToConsole());
    EXPECT_TRUE(kxLog::IsInstanceEnabled(kx::kxLogInfo));
    EXPECT_FALSE(kxLog::IsInstanceEnabled(kx::kxLogDebug));
    kxLog::destroyInstance();
    EXPECT_EQ(kxLog::msInstance, nullptr);
    kxLog::destroyInstance();  // twice is harmless
}

TEST(LogSystemLog, PrioritiesAndHook) {
    // Syslog has no finer level than LOG_DEBUG, so the three lowest levels share it. The disabled
    // level still maps to a valid priority, LOG_NOTICE.
    const struct {
        kx::kxLogType level;
        int priority;
    } priorities[] = {{kx::kxLogDev, LOG_DEBUG},       {kx::kxLogTrace, LOG_DEBUG},
                      {kx::kxLogDebug, LOG_DEBUG},     {kx::kxLogInfo, LOG_INFO},
                      {kx::kxLogWarning, LOG_WARNING}, {kx::kxLogCritical, LOG_CRIT},
                      {kx::kxLogDisabled, LOG_NOTICE}};
    for (const auto& p : priorities) {
        EXPECT_EQ(kxLog::SystemLogPriority(p.level), p.priority) << p.level;
    }

    std::vector<std::pair<std::string, bool>> seen;
    // The hook refers to a local vector, so it has to be removed before this test returns.
    kxLog::setSystemLogHook([&seen](const kxLog::LogEntry& entry, bool noLogReceives) {
        seen.emplace_back(entry.mMessage, noLogReceives);
    });
    kxLog::WriteToSystemLog(makeEntry("to syslog"), true);
    kxLog::setSystemLogHook(nullptr);
    // Without a hook the entry goes to syslog(3); nothing to check here but that it returns.
    kxLog::WriteToSystemLog(makeEntry("to the real system log, %s %n are data"), false);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("to syslog"), true));
}

TEST(LogThreads, ConcurrentLinesStayWholeAndCarryTheirThread) {
    const kxtest::TempFolder tmp("kxlog-test");
    const std::string logFile = tmp.path("log.txt");
    kxLog processLog(false);
    processLog.setEnabled(kx::kxLogDebug, true);  // thread ids on
    // The logging macro finds its log through this pointer. It is reset after the threads are
    // joined, before the local log is destroyed.
    kxLog::msInstance = &processLog;
    auto recorder = std::make_shared<Recorder>();
    processLog.installHandler(recorder);
    ASSERT_TRUE(processLog.installFileHandlerUtf8(logFile));

    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    std::vector<std::string> ids(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &ids]() {
            // Each thread writes only its own element of a vector that is already at full size, so
            // no lock is needed.
            ids[t] = kx::kxThread::CurrentThreadId();
            for (int i = 0; i < kLines; ++i) {
                KX_LOG_DEBUG("mt") << "thread " << t << " line " << i;
            }
        });
    }
    // All writers must have finished before the flush, or lines written later could be absent from
    // the file when it is read.
    for (std::thread& thread : threads) thread.join();
    processLog.flush();
    kxLog::msInstance = nullptr;

    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), static_cast<size_t>(kThreads));
    ASSERT_EQ(recorder->mLines.size(), static_cast<size_t>(kThreads * kLines));
    // Holds, for each thread, the number its next line must carry. Lines of different threads may
    // mix freely, but a lost, repeated or swapped line within one thread breaks the count.
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : recorder->mLines) {
        const size_t at = line.find("[mt] thread ");
        ASSERT_NE(at, std::string::npos) << line;
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.c_str() + at, "[mt] thread %d line %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(i, next[t]++) << "lines of one thread keep their order";
        EXPECT_NE(line.find("<" + ids[t] + "> "), std::string::npos) << line;
    }
    std::string expectedFile;
    // Rebuilding the file from the recorder's lines shows that both handlers received all the
    // lines in one common order, and that no line was split by another.
    for (const std::string& line : recorder->mLines) expectedFile += line + "\n";
    EXPECT_EQ(readFile(logFile), expectedFile);
}

}  // namespace
