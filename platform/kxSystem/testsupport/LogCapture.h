/*
 * Hooks a handler into the process-wide log for the lifetime of an object and keeps each entry as
 * "LEVEL:text", so a test can compare what was logged.
 */
#pragma once
// Collects the lines of the process log during a test.

#include <memory>
#include <string>
#include <vector>

#include "kxSystem/kxLog.h"

namespace kxtest {

class LogCapture {
public:
    LogCapture() {
        // Must come first, as the next lines go through msInstance. The destructor takes away the
        // handler but leaves the console echo off.
        kx::kxLog::createInstance(false);
        kx::kxLog::msInstance->setEchoToConsole(false);
        mHandler = std::make_shared<Handler>();
        kx::kxLog::msInstance->installHandler(mHandler);
    }
    ~LogCapture() { kx::kxLog::msInstance->removeHandler(mHandler.get()); }

    // "CRITICAL:text" per line.
    const std::vector<std::string>& lines() const { return mHandler->lines; }
    void clear() { mHandler->lines.clear(); }

private:
    struct Handler : kx::kxLog::Handler {
        void write(const kx::kxLog::LogEntry& entry, bool) override {
            lines.push_back(std::string(kx::kxLogTypeName(entry.mLevel)) + ":" + entry.mMessage);
        }
        std::vector<std::string> lines;
    };
    std::shared_ptr<Handler> mHandler;
};

}  // namespace kxtest
