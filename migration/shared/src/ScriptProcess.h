#pragma once
// The script process of RunMetadataDocScript (ScriptProcess.cpp): a forked copy of the process that
// runs the script and reports over a pipe, and the supervision in the caller that logs its reports
// and kills it once a call passes its wall clock or the migration is cancelled. A killed copy takes
// whatever it was doing with it: a C function that runs long, a finalizer, a state that never
// closes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/kxCancelInterface.h"

namespace tq::migration::shared {

// The script process's side of the pipe: framed messages (type byte, 4-byte little-endian length,
// bytes), written whole. A failed write ends nothing: the caller kills a process it no longer hears.
class ScriptReporter {
public:
    explicit ScriptReporter(int fd) : mFd(fd) {}
    // A call of the script on document id begins (an empty id: the chunk's run); its wall clock runs
    // until endCall.
    void beginCall(const std::string& id);
    void endCall();
    // A line for the log at DEBUG.
    void debug(std::string_view line);
    // What print wrote during the current call, lines ended by '\n' (logged at INFO).
    void printed(std::string_view text);
    // Why the work failed; the process then ends with 1.
    void fail(std::string_view error);

private:
    void send(char type, std::string_view text);

    int mFd;  // write end of the pipe
};

// Runs work in the script process (work gives false with its error) and supervises it: each call
// work announces may take callMilliseconds of wall clock; what it printed goes to the log as INFO
// lines "script print <id>: <line>" (the id cut after 64 bytes) while they take at most
// printCapBytes of the log, each line counted with its prefix and 64 bytes for the log's own, then
// one line says the rest is dropped; cancel (may be null) is looked at every 100 ms. False with error: work's
// own, "Fail to run the migration script on document <id>: the call took longer than <n> ms" (the chunk's
// run: "Fail to load the migration script: the chunk took longer than <n> ms"), "cancelled", or the process's
// unexpected end. The process has ended and been reaped when this returns.
bool RunInScriptProcess(const std::function<bool(ScriptReporter& reporter, std::string& error)>& work,
                        uint32_t callMilliseconds, size_t printCapBytes,
                        const kx::kxCancelInterfaceReadOnly* cancel, std::string& error);

}  // namespace tq::migration::shared
