#pragma once
// One log line: a temporary that collects the text of a line through operator<< and writes it when it
// is destroyed at the end of the statement.
//
//     KX_LOG_INFO("perf") << "loaded " << count << " nodes";
//     KX_LOG_DEBUG(nullptr) << expensiveDump();   // not even evaluated while DEBUG is off
//
// Destinations: the system log (when a system-log text is given, even an empty one), then the log;
// standard output when there is neither. Nothing is written when the log refused the level, when
// nothing was inserted or when the inserted text is empty.
//
// A line is built and destroyed by one thread; any number of threads build lines at the same time.

#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "kxSystem/kxLog.h"
#include "kxSystem/kxSystemUtils.h"
#include "kxSystem/kxThread.h"

namespace kx {

class kxLogObject {
public:
    // category and systemLogText may be null and are copied; log may be null (standard output) and
    // must outlive the line. writeFlag is handed unchanged to kxLog::Write.
    kxLogObject(kxLogType level, const char* category, kxLog* log, const char* systemLogText = nullptr,
                bool writeFlag = false)
        : mLevel(level) {
        mTimeStamp = kxSystemUtils::GetMSecElapsedSinceEpoch();
        mWriteFlag = writeFlag;
        // The thread shows only while the process-wide log debugs, whatever this line's level and log.
        if (kxLog::msInstance != nullptr && kxLog::msInstance->isEnabled(kxLogDebug)) {
            mThreadId = kxThread::CurrentThreadId();
        }
        if (systemLogText != nullptr) {
            mSystemLogText.reset(new std::string(systemLogText));
        }
        if (log != nullptr) {
            if (log->isEnabled(level)) {
                mLog = log;
            } else {
                mLevel = kxLogDisabled;
            }
        }
        if (category != nullptr && *category != '\0') {
            mCategory.reset(new std::string(category));
        }
    }

    ~kxLogObject() {
        if (!mStream) {
            return;
        }
        try {
            kxLog::LogEntry entry;
            entry.mMessage = mStream->str();
            entry.mTimeStamp = mTimeStamp;
            entry.mLevel = mLevel;
            if (mCategory) entry.mCategory = std::move(*mCategory);
            if (mSystemLogText) entry.mSyslogText = std::move(*mSystemLogText);
            entry.mThreadId = mThreadId;
            if (entry.mMessage.empty()) {
                return;
            }
            entry.computeLogPrefix(true);
            if (mSystemLogText) {
                kxLog::WriteToSystemLog(entry, mLog == nullptr);
            }
            if (mLog != nullptr) {
                mLog->Write(entry, mWriteFlag);
            }
            if (!mSystemLogText && mLog == nullptr) {
                // Whole line in one insertion: concurrent lines on standard output stay apart.
                std::cout << (entry.mPrefix + entry.mMessage + "\n");
                std::cout.flush();
            }
        } catch (...) {
            // Out of memory while logging: the line is lost, the caller is not taken down.
        }
    }

    kxLogObject(const kxLogObject&) = delete;
    kxLogObject& operator=(const kxLogObject&) = delete;

    // A null C string is written as "[NullPtr]".
    kxLogObject& operator<<(const char* text) { return append(text != nullptr ? text : "[NullPtr]"); }
    kxLogObject& operator<<(const std::string& text) { return append(text); }
    kxLogObject& operator<<(std::string_view text) { return append(text); }
    kxLogObject& operator<<(char c) { return append(c); }
    kxLogObject& operator<<(int value) { return append(value); }
    kxLogObject& operator<<(short value) { return append(value); }
    kxLogObject& operator<<(long value) { return append(value); }
    kxLogObject& operator<<(long long value) { return append(value); }
    kxLogObject& operator<<(unsigned int value) { return append(value); }
    kxLogObject& operator<<(unsigned long value) { return append(value); }
    kxLogObject& operator<<(unsigned long long value) { return append(value); }
    // Default stream formatting: 6 significant digits.
    kxLogObject& operator<<(double value) { return append(value); }

private:
    template <typename T>
    kxLogObject& append(const T& value) {
        if (mLevel == kxLogDisabled) {
            return *this;
        }
        if (!mStream) {
            mStream.reset(new std::stringstream());
        }
        *mStream << value;
        return *this;
    }

    std::string mThreadId;                        // constructing thread, when the process log debugs
    std::unique_ptr<std::string> mCategory;       // null when none or empty
    std::unique_ptr<std::string> mSystemLogText;  // non-null: the line also goes to the system log
    kxLog* mLog = nullptr;                        // null: none given, or the level was refused
    std::unique_ptr<std::stringstream> mStream;   // created by the first accepted insertion
    kxLogType mLevel;                             // kxLogDisabled when the log refused the level
    int64_t mTimeStamp = 0;                       // ms since the Unix epoch, at construction
    bool mWriteFlag = false;                      // flush request for kxLog::Write
};

}  // namespace kx

// Lines to the process-wide log. TRACE and DEBUG lines are skipped, arguments included, unless the
// process-wide log exists and has the level on; WARNING and CRITICAL lines ask for a flush.
#define KX_LOG_TRACE(category)                               \
    if (!::kx::kxLog::IsInstanceEnabled(::kx::kxLogTrace)) { \
    } else                                                   \
        ::kx::kxLogObject(::kx::kxLogTrace, category, ::kx::kxLog::msInstance, nullptr, false)
#define KX_LOG_DEBUG(category)                               \
    if (!::kx::kxLog::IsInstanceEnabled(::kx::kxLogDebug)) { \
    } else                                                   \
        ::kx::kxLogObject(::kx::kxLogDebug, category, ::kx::kxLog::msInstance, nullptr, false)
#define KX_LOG_INFO(category) \
    ::kx::kxLogObject(::kx::kxLogInfo, category, ::kx::kxLog::msInstance, nullptr, false)
#define KX_LOG_WARNING(category) \
    ::kx::kxLogObject(::kx::kxLogWarning, category, ::kx::kxLog::msInstance, nullptr, true)
#define KX_LOG_CRITICAL(category) \
    ::kx::kxLogObject(::kx::kxLogCritical, category, ::kx::kxLog::msInstance, nullptr, true)
