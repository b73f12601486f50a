#include "kxSystem/kxLog.h"

#include <syslog.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <system_error>

#include "kxSystem/kxSystemUtils.h"

namespace kx {

namespace {

struct FileCloser {
    void operator()(FILE* file) const { ::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

std::mutex& systemLogMutex() {
    static std::mutex sMutex;
    return sMutex;
}

kxLog::SystemLogHook& systemLogHook() {
    static kxLog::SystemLogHook sHook;
    return sHook;
}

std::string formatTimeStamp(int64_t ms, bool localTime) {
    // Floor division keeps pre-epoch stamps on the right second.
    int64_t seconds = ms / 1000;
    int64_t millis = ms % 1000;
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    std::string text =
        kxSystemUtils::ConvertSecElapsedSinceEpochToString(seconds, "%Y-%m-%d %H:%M:%S", localTime);
    char fraction[8];
    ::snprintf(fraction, sizeof(fraction), ".%03d", static_cast<int>(millis));
    return text + fraction;
}

void writeLine(std::ostream& out, const kxLog::LogEntry& entry) {
    // One write per line so that lines of concurrent writers do not interleave.
    std::string line;
    line.reserve(entry.mPrefix.size() + entry.mMessage.size() + 1);
    line.append(entry.mPrefix).append(entry.mMessage).push_back('\n');
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

}  // namespace

const char* kxLogTypeName(kxLogType level) {
    static const char* const sNames[kxLog::kLevelCount] = {"DEV",  "TRACE",   "DEBUG",
                                                           "INFO", "WARNING", "CRITICAL"};
    if (level < 0 || level >= kxLog::kLevelCount) {
        return "";
    }
    return sNames[level];
}

void kxLog::LogEntry::computeLogPrefix(bool localTime) {
    std::string level = kxLogTypeName(mLevel);
    level.resize(std::max<size_t>(level.size(), 8), ' ');
    mPrefix = formatTimeStamp(mTimeStamp, localTime);
    mPrefix.push_back(' ');
    mPrefix.append(level).push_back(' ');
    if (!mThreadId.empty()) {
        mPrefix.append("<").append(mThreadId).append("> ");
    }
    if (!mCategory.empty()) {
        mPrefix.append("[").append(mCategory).append("] ");
    }
}

class kxLog::FileHandler : public kxLog::Handler {
public:
    FileHandler(FilePtr file, std::string path) : mFile(std::move(file)), mPath(std::move(path)) {}

    void write(const LogEntry& entry, bool flushNow) override {
        std::string line;
        line.append(entry.mPrefix).append(entry.mMessage).push_back('\n');
        // A failing log file has nowhere to report to; the line is lost, the caller goes on.
        ::fwrite(line.data(), 1, line.size(), mFile.get());
        if (flushNow) {
            ::fflush(mFile.get());
        }
    }
    void flush() override { ::fflush(mFile.get()); }
    const std::string& path() const { return mPath; }

private:
    FilePtr mFile;      // opened for appending
    std::string mPath;  // as given to installFileHandlerUtf8
};

kxLog* kxLog::msInstance = nullptr;

kxLog* kxLog::createInstance(bool echoToConsole) {
    if (msInstance == nullptr) {
        msInstance = new kxLog(echoToConsole);
    }
    return msInstance;
}

void kxLog::destroyInstance() {
    kxLog* log = msInstance;
    msInstance = nullptr;
    delete log;
}

kxLog::kxLog(bool echoToConsole) : mEchoToConsole(echoToConsole) {
    for (int level = 0; level < kLevelCount; ++level) {
        mEnabled[level].store(level >= kxLogInfo, std::memory_order_relaxed);
    }
}

kxLog::~kxLog() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopFlusher = true;
    }
    mFlusherWake.notify_one();
    if (mFlusher.joinable()) {
        mFlusher.join();
    }
    flush();
}

void kxLog::runFlusher() {
    std::unique_lock<std::mutex> lock(mMutex);
    while (!mStopFlusher) {
        mFlusherWake.wait(lock, [this] { return mStopFlusher || mUnflushed; });
        // Lines that follow within the delay share one flush.
        mFlusherWake.wait_for(lock, std::chrono::milliseconds(kFlushDelayMs),
                              [this] { return mStopFlusher; });
        if (mUnflushed) {
            flushLocked();
        }
    }
}

void kxLog::setEnabled(int level, bool enabled) {
    if (level >= 0 && level < kLevelCount) {
        mEnabled[level].store(enabled, std::memory_order_relaxed);
    }
}

void kxLog::setMinimumLevel(kxLogType minLevel) {
    for (int level = 0; level < kLevelCount; ++level) {
        setEnabled(level, level >= minLevel);
    }
}

void kxLog::Write(const LogEntry& entry, bool writeFlag) {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const std::shared_ptr<Handler>& handler : mHandlers) {
        handler->write(entry, writeFlag);
    }
    if (mEchoToConsole || mHandlers.empty()) {
        std::ostream& console = entry.mLevel >= mConsoleErrorLevel ? std::cerr : std::cout;
        writeLine(console, entry);
        if (writeFlag) {
            console.flush();
        }
    }
    if (!writeFlag && !mUnflushed && !mStopFlusher) {
        mUnflushed = true;
        if (!mFlusher.joinable()) {
            try {
                mFlusher = std::thread([this] { runFlusher(); });
            } catch (const std::system_error&) {
                // No thread to be had: this line goes out at once, the next one tries again.
                flushLocked();
                return;
            }
        }
        mFlusherWake.notify_one();
    }
}

void kxLog::flush() {
    std::lock_guard<std::mutex> lock(mMutex);
    flushLocked();
}

void kxLog::flushLocked() {
    for (const std::shared_ptr<Handler>& handler : mHandlers) {
        handler->flush();
    }
    std::cout.flush();
    std::cerr.flush();
    mUnflushed = false;
}

void kxLog::setEchoToConsole(bool echo) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEchoToConsole = echo;
}

bool kxLog::getEchoToConsole() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEchoToConsole;
}

void kxLog::setConsoleErrorLevel(int minLevel) {
    std::lock_guard<std::mutex> lock(mMutex);
    mConsoleErrorLevel = minLevel;
}

bool kxLog::installFileHandlerUtf8(const std::string& path, std::string* errorText) {
    // "e": close-on-exec, so that spawned worker processes do not inherit the log file.
    FilePtr file(::fopen(path.c_str(), "abe"));
    if (!file) {
        if (errorText != nullptr) {
            *errorText = "Fail to open log file " + path + " : " + std::strerror(errno);
        }
        return false;
    }
    auto handler = std::make_shared<FileHandler>(std::move(file), path);
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFileHandler) {
        mFileHandler->flush();
        mHandlers.erase(std::remove(mHandlers.begin(), mHandlers.end(), mFileHandler), mHandlers.end());
    }
    mFileHandler = handler;
    mHandlers.push_back(handler);
    return true;
}

void kxLog::removeFileHandler() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFileHandler) {
        mFileHandler->flush();
        mHandlers.erase(std::remove(mHandlers.begin(), mHandlers.end(), mFileHandler), mHandlers.end());
        mFileHandler.reset();
    }
}

std::string kxLog::getCurrentLogFileNameUtf8() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFileHandler ? mFileHandler->path() : std::string();
}

void kxLog::installHandler(std::shared_ptr<Handler> handler) {
    if (!handler) {
        return;
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mHandlers.push_back(std::move(handler));
}

void kxLog::removeHandler(const Handler* handler) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFileHandler.get() == handler) {
        mFileHandler.reset();
    }
    mHandlers.erase(
        std::remove_if(mHandlers.begin(), mHandlers.end(),
                       [handler](const std::shared_ptr<Handler>& h) { return h.get() == handler; }),
        mHandlers.end());
}

int kxLog::SystemLogPriority(kxLogType level) {
    switch (level) {
        case kxLogDev:
        case kxLogTrace:
        case kxLogDebug:
            return LOG_DEBUG;
        case kxLogInfo:
            return LOG_INFO;
        case kxLogWarning:
            return LOG_WARNING;
        case kxLogCritical:
            return LOG_CRIT;
        default:
            return LOG_NOTICE;
    }
}

void kxLog::WriteToSystemLog(const LogEntry& entry, bool noLogReceives) {
    std::lock_guard<std::mutex> lock(systemLogMutex());
    if (systemLogHook()) {
        systemLogHook()(entry, noLogReceives);
        return;
    }
    std::string text;
    if (!entry.mCategory.empty()) {
        text.append("[").append(entry.mCategory).append("] ");
    }
    if (!entry.mSyslogText.empty()) {
        text.append(entry.mSyslogText).push_back(' ');
    }
    text.append(entry.mMessage);
    // The text is data, never a format.
    ::syslog(SystemLogPriority(entry.mLevel), "%s", text.c_str());
}

void kxLog::setSystemLogHook(SystemLogHook hook) {
    std::lock_guard<std::mutex> lock(systemLogMutex());
    systemLogHook() = std::move(hook);
}

std::string kxLog::GetTime() { return formatTimeStamp(kxSystemUtils::GetMSecElapsedSinceEpoch(), true); }

}  // namespace kx
