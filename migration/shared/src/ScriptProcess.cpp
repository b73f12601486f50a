#include "ScriptProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxProcess.h"

namespace tq::migration::shared {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCancelPollMilliseconds = 100;
constexpr size_t kFrameHeader = 5;
// What the log adds to a line at most: time stamp, level, category, thread and line end.
constexpr size_t kLogLineBytes = 64;
// Bytes of a document id in the prefix of its print lines.
constexpr size_t kPrefixIdBytes = 64;
constexpr const char* kDroppedLine = "(further output dropped: the script printed its limit)";

constexpr char kBegin = 'B';
constexpr char kEnd = 'D';
constexpr char kDebug = 'G';
constexpr char kPrinted = 'P';
constexpr char kFailure = 'E';

// What the supervision knows of the script process while it runs.
struct Watch {
    uint32_t callMilliseconds = 0;
    std::string pending;  // bytes read that do not form a whole message yet
    std::string callId;   // the running or last call's document ("" for the chunk)
    bool inCall = false;  // a call runs, under its deadline
    Clock::time_point deadline;
    std::string failure;  // the process's own failure, once told
    bool failed = false;
    size_t printLeft = 0;       // bytes of the log print lines may still take, prefixes included
    bool printDropped = false;  // the allowance is spent and said so
};

// "Fail to ..." for the current call.
std::string callPrefix(const Watch& watch) {
    return watch.callId.empty() ? "Fail to load the migration script: "
                                : "Fail to run the migration script on document " + watch.callId + ": ";
}

// "script print <id>: ", the id cut after kPrefixIdBytes bytes.
std::string printPrefix(const std::string& id) {
    if (id.empty()) return "script print chunk: ";
    if (id.size() <= kPrefixIdBytes) return "script print " + id + ": ";
    return "script print " + id.substr(0, kPrefixIdBytes) + "...: ";
}

// One INFO line per printed line while the run's allowance lasts, each counted with its prefix and
// what the log adds to it: the line that spends it is cut, then one line says the rest is dropped.
void logPrinted(Watch& watch, std::string_view text) {
    if (watch.printDropped) return;
    const std::string prefix = printPrefix(watch.callId);
    const size_t lineCost = kLogLineBytes + prefix.size();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (lineCost > watch.printLeft || line.size() > watch.printLeft - lineCost) {
            const size_t room = watch.printLeft > lineCost ? watch.printLeft - lineCost : 0;
            if (room > 0) KX_LOG_INFO("migration") << prefix << line.substr(0, room);
            KX_LOG_INFO("migration") << prefix << kDroppedLine;
            watch.printLeft = 0;
            watch.printDropped = true;
            return;
        }
        watch.printLeft -= lineCost + line.size();
        KX_LOG_INFO("migration") << prefix << line;
        start = end + 1;
    }
}

uint32_t lengthAt(const std::string& bytes, size_t at) {
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(bytes[at + 1 + i]);
    return length;
}

// Takes the whole messages out of watch.pending.
void handleMessages(Watch& watch) {
    size_t at = 0;
    while (watch.pending.size() - at >= kFrameHeader) {
        const uint32_t length = lengthAt(watch.pending, at);
        if (watch.pending.size() - at - kFrameHeader < length) break;
        const std::string_view text(watch.pending.data() + at + kFrameHeader, length);
        switch (watch.pending[at]) {
            case kBegin:
                watch.callId.assign(text);
                watch.inCall = true;
                watch.deadline = Clock::now() + std::chrono::milliseconds(watch.callMilliseconds);
                break;
            case kEnd:
                watch.inCall = false;
                break;
            case kDebug:
                KX_LOG_DEBUG("migration") << text;
                break;
            case kPrinted:
                logPrinted(watch, text);
                break;
            case kFailure:
                watch.failure.assign(text);
                watch.failed = true;
                break;
            default:
                break;
        }
        at += kFrameHeader + length;
    }
    watch.pending.erase(0, at);
}

// Reads the reports until the pipe closes; false with error when the process had to be killed.
bool watchProcess(int fd, kx::kxProcess& process, Watch& watch, const kx::kxCancelInterfaceReadOnly* cancel,
                  std::string& error) {
    char block[65536];
    for (;;) {
        int timeout = kCancelPollMilliseconds;
        if (watch.inCall) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(watch.deadline - Clock::now()).count();
            timeout = static_cast<int>(left < 0 ? 0 : left < timeout ? left : timeout);
        }
        pollfd wanted{fd, POLLIN, 0};
        const int ready = ::poll(&wanted, 1, timeout);
        if (cancel != nullptr && cancel->shouldCancel()) {
            process.killProcess();
            error = "cancelled";
            return false;
        }
        if (ready > 0) {
            const ssize_t got = ::read(fd, block, sizeof block);
            if (got == 0) return true;
            if (got > 0) {
                watch.pending.append(block, static_cast<size_t>(got));
                handleMessages(watch);
            } else if (errno != EINTR && errno != EAGAIN) {
                return true;
            }
        }
        if (watch.inCall && Clock::now() >= watch.deadline) {
            process.killProcess();
            error = callPrefix(watch) + (watch.callId.empty() ? "the chunk" : "the call") +
                    " took longer than " + std::to_string(watch.callMilliseconds) + " ms";
            return false;
        }
    }
}

}  // namespace

void ScriptReporter::send(char type, std::string_view text) {
    char header[kFrameHeader];
    header[0] = type;
    const uint32_t length = static_cast<uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    for (std::string_view part : {std::string_view(header, kFrameHeader), text.substr(0, length)}) {
        while (!part.empty()) {
            const ssize_t written = ::write(mFd, part.data(), part.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return;
            part.remove_prefix(static_cast<size_t>(written));
        }
    }
}

void ScriptReporter::beginCall(const std::string& id) { send(kBegin, id); }
void ScriptReporter::endCall() { send(kEnd, {}); }
void ScriptReporter::debug(std::string_view line) { send(kDebug, line); }
void ScriptReporter::printed(std::string_view text) {
    if (!text.empty()) send(kPrinted, text);
}
void ScriptReporter::fail(std::string_view error) { send(kFailure, error); }

bool RunInScriptProcess(const std::function<bool(ScriptReporter& reporter, std::string& error)>& work,
                        uint32_t callMilliseconds, size_t printCapBytes,
                        const kx::kxCancelInterfaceReadOnly* cancel, std::string& error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("Fail to start the script process: ") + std::strerror(errno);
        return false;
    }
    kx::kxProcess process;
    const bool started = process.startFunction([&] {
        ::close(fds[0]);
        ScriptReporter reporter(fds[1]);
        std::string failure;
        if (work(reporter, failure)) return 0;
        reporter.fail(failure);
        return 1;
    });
    ::close(fds[1]);
    if (!started) {
        ::close(fds[0]);
        error = "Fail to start the script process: " + process.getLastError();
        return false;
    }
    Watch watch;
    watch.callMilliseconds = callMilliseconds;
    watch.printLeft = printCapBytes;
    const bool heard = watchProcess(fds[0], process, watch, cancel, error);
    ::close(fds[0]);
    const kx::kxProcess::State state = process.waitForEnd();
    if (!heard) return false;
    if (state == kx::kxProcess::Finished && process.exitCode() == 0 && !watch.failed) return true;
    if (watch.failed) {
        error = watch.failure;
    } else {
        error = (watch.inCall ? callPrefix(watch) : std::string()) + "the script process ended with code " +
                std::to_string(process.exitCode());
    }
    return false;
}

}  // namespace tq::migration::shared
