#pragma once
// The logger: levels, log entries, the process-wide log and its destinations.
//
// Lines are normally built with kx::kxLogObject (kxSystem/kxLogObject.h), which fills a LogEntry and hands
// it to kxLog::Write and/or kxLog::WriteToSystemLog.
//
// Prefix format (LogEntry::computeLogPrefix), then the message:
//
//     2026-12-16 17:57:48.123 INFO     hello
//     2026-12-16 17:57:48.123 CRITICAL <4242> [perf] hello
//
// time stamp to the millisecond, level name padded to 8 characters, "<thread id> " when the entry has
// one, "[category] " when it has one. The prefix ends with its own separator (one space).
//
// Threads: Write, flush and the handler/console settings may be called from any thread; they are
// serialised by the log's mutex. The enabled flags are atomics, read without a lock. createInstance
// and destroyInstance are meant for process start and end, when no other thread logs.
//
// Lines written without the write flag are flushed by a background thread at most kFlushDelayMs
// after the first of them, so that every line reaches its destination while the process runs (and
// survives a process that is killed). The thread starts with the first such line and ends with the
// log.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kx {

enum kxLogType : int32_t {
    kxLogDev = 0,
    kxLogTrace = 1,
    kxLogDebug = 2,
    kxLogInfo = 3,
    kxLogWarning = 4,
    kxLogCritical = 5,
    kxLogDisabled = 6,  // a line the log refused; never passed by callers
};

// "DEV", "TRACE", "DEBUG", "INFO", "WARNING", "CRITICAL"; "" for any other value.
const char* kxLogTypeName(kxLogType level);

class kxLog {
public:
    static constexpr int kLevelCount = 6;
    // Longest time a written line waits in a buffer.
    static constexpr int kFlushDelayMs = 100;

    struct LogEntry {
        std::string mMessage;
        std::string mCategory;
        std::string mSyslogText;
        std::string mPrefix;     // empty until computeLogPrefix
        std::string mThreadId;   // empty unless recorded
        int64_t mTimeStamp = 0;  // ms since the Unix epoch
        kxLogType mLevel = kxLogDisabled;

        // Fills mPrefix from the other fields (format at the top of this file). The time stamp is shown
        // in local time when localTime is true, else in UTC.
        void computeLogPrefix(bool localTime);
    };

    // A destination of a log. write is called under the log's mutex, one entry at a time; flushNow is
    // the line's write flag.
    class Handler {
    public:
        virtual ~Handler() = default;
        virtual void write(const LogEntry& entry, bool flushNow) = 0;
        virtual void flush() {}
    };

    // Replaces syslog(3) in WriteToSystemLog (for tests); an empty function restores syslog(3).
    using SystemLogHook = std::function<void(const LogEntry& entry, bool noLogReceives)>;

    // The process-wide log; null until createInstance.
    static kxLog* msInstance;
    // Creates msInstance if absent (echoToConsole as in the constructor) and returns it; an existing
    // instance is returned unchanged.
    static kxLog* createInstance(bool echoToConsole = true);
    static void destroyInstance();
    // True when msInstance exists and has level enabled: the test before building TRACE/DEBUG lines.
    static bool IsInstanceEnabled(kxLogType level) {
        return msInstance != nullptr && msInstance->isEnabled(level);
    }

    // echoToConsole: entries go to the console as well as to the installed handlers. Without any
    // handler, entries always go to the console. The console is standard output, or standard error
    // for the levels that setConsoleErrorLevel sends there.
    explicit kxLog(bool echoToConsole = true);
    ~kxLog();
    kxLog(const kxLog&) = delete;
    kxLog& operator=(const kxLog&) = delete;

    // Per-level switches, readable directly: mEnabled[kxLogDebug]. Defaults: INFO, WARNING and
    // CRITICAL on; DEV, TRACE and DEBUG off.
    std::atomic<bool> mEnabled[kLevelCount];
    // False for levels outside 0..5.
    bool isEnabled(int level) const {
        return level >= 0 && level < kLevelCount && mEnabled[level].load(std::memory_order_relaxed);
    }
    // Levels outside 0..5 are ignored.
    void setEnabled(int level, bool enabled);
    // Enables every level from minLevel up to CRITICAL and disables the ones below.
    void setMinimumLevel(kxLogType minLevel);

    // Writes entry to every handler and, with echo on or no handler, to the console, as one line:
    // prefix (as computed by the caller), message, "\n". writeFlag: flush after this entry.
    void Write(const LogEntry& entry, bool writeFlag);
    void flush();

    void setEchoToConsole(bool echo);
    bool getEchoToConsole() const;
    // Console lines of level minLevel and above go to standard error, the others to standard output.
    // The default, kLevelCount, keeps every line on standard output; kxLogDev sends all there.
    void setConsoleErrorLevel(int minLevel);

    // Appends entries to the file at path (UTF-8), replacing the previous file handler. On failure the
    // previous handler stays and errorText (if not null) receives "Fail to open log file <path> : ...".
    bool installFileHandlerUtf8(const std::string& path, std::string* errorText = nullptr);
    bool installFileHandlerUtf(const std::string& path, std::string* errorText = nullptr) {
        return installFileHandlerUtf8(path, errorText);
    }
    void removeFileHandler();
    // Path of the installed file handler, "" when none.
    std::string getCurrentLogFileNameUtf8() const;
    std::string getCurrentLogFileNameUtf() const { return getCurrentLogFileNameUtf8(); }

    // Other destinations (recorders, forwarding). The log shares ownership until removeHandler.
    void installHandler(std::shared_ptr<Handler> handler);
    void removeHandler(const Handler* handler);

    // Writes entry to the operating system's log through syslog(3) (or the hook), with the priority of
    // SystemLogPriority. The text is "[category] " (when any), then "<system-log text> " (when not
    // empty), then the message. noLogReceives is true when no log object receives the line; it is
    // handed to the hook and changes nothing else.
    static void WriteToSystemLog(const LogEntry& entry, bool noLogReceives);
    static void setSystemLogHook(SystemLogHook hook);
    // syslog(3) priority of a level: LOG_DEBUG for DEV, TRACE, DEBUG; LOG_INFO, LOG_WARNING, LOG_CRIT
    // for INFO, WARNING, CRITICAL; LOG_NOTICE for anything else.
    static int SystemLogPriority(kxLogType level);

    // Current local time as the prefix shows it ("2026-12-16 17:57:48.123").
    static std::string GetTime();

private:
    class FileHandler;

    void flushLocked();
    void runFlusher();

    mutable std::mutex mMutex;                        // guards every member below
    bool mEchoToConsole;                              // also write to the console
    int mConsoleErrorLevel = kLevelCount;             // console lines from this level go to stderr
    std::shared_ptr<FileHandler> mFileHandler;        // installed file, may be null (also in mHandlers)
    std::vector<std::shared_ptr<Handler>> mHandlers;  // every destination but standard output
    bool mUnflushed = false;                          // a line was written since the last flush
    bool mStopFlusher = false;                        // set by the destructor
    std::condition_variable mFlusherWake;             // mUnflushed or mStopFlusher changed
    std::thread mFlusher;                             // started by the first unflushed line
};

}  // namespace kx
