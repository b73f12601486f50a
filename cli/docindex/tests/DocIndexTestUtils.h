/*
 * Captures log messages in memory and feeds plain texts to a document store, so that tests can
 * check both without a server or input files. A scoped object hooks the recorder into the
 * process-wide log and unhooks it at the end of the scope. The store helpers go through the same
 * calls as other users of the store: rows are streamed in, then a document is looked up by type
 * and id and read back through a swap reader.
 */
#pragma once
// Helpers of the document index tests: a recorder of log lines and stores fed from texts.

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "cli/docindex/DocIndexerStore.h"
#include "gravik/kxXNDJsonIterator.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace kxtest {

class LogRecorder : public kx::kxLog::Handler {
public:
    void write(const kx::kxLog::LogEntry& entry, bool) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.push_back(entry.mMessage);
    }
    // Returns a copy taken under the lock, so a caller can walk the lines while other threads go
    // on logging.
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLines;
    }
    // Must not take mMutex itself: lines() locks it, and a std::mutex locked twice by one thread
    // is undefined behaviour. The part has to lie within one message.
    bool contains(const std::string& part) {
        for (const auto& line : lines()) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mLines;
};

// Installs a recorder on the process-wide log for the scope.
class ScopedLogRecorder {
public:
    ScopedLogRecorder() : mRecorder(std::make_shared<LogRecorder>()) {
        // Comes first because the next lines go through msInstance.
        kx::kxLog::createInstance(false);
        kx::kxLog::msInstance->setEchoToConsole(false);
        kx::kxLog::msInstance->installHandler(mRecorder);
    }
    // The handler is identified by its raw pointer, which is still valid here because mRecorder is
    // released after the destructor body.
    ~ScopedLogRecorder() { kx::kxLog::msInstance->removeHandler(mRecorder.get()); }
    LogRecorder& operator*() { return *mRecorder; }
    LogRecorder* operator->() { return mRecorder.get(); }

private:
    std::shared_ptr<LogRecorder> mRecorder;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

inline bool indexText(tq::DocIndexerStore& store, const std::string& text, bool withCommands,
                      std::string& error, uint64_t& added) {
    kx::kxIoDeviceByteContainerReadOnly device(text.data(), text.size());
    kx::json::XNDJsonIterator rows(device, nullptr);
    kx::kxCancelInterfaceProxy cancel;
    return store.indexStream(rows, error, cancel, withCommands, added);
}

// Text of the document of type and id; "<none>" when absent, "<unreadable>" when it cannot be read.
inline std::string documentText(const tq::DocIndexerStore& store, const std::string& type,
                                const std::string& id) {
    auto t = store.getIndex().find(type);
    if (t == store.getIndex().end()) return "<none>";
    auto d = t->second.find(id);
    if (d == t->second.end()) return "<none>";
    auto reader = store.openSwapReader();
    std::vector<char> buffer;
    std::string text;
    if (!store.readDocument(d->second, text, buffer, *reader)) return "<unreadable>";
    return text;
}

}  // namespace kxtest
