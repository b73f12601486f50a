#pragma once
// Processes: the running process as the job service sees it (its memory figures, a cancel source
// that also fires once the parent process is gone), and child processes started with an argument
// vector, never through a shell, or running a function in a forked copy of the process.
//
// Files: src/kxProcess.cpp (the current process), src/kxProcessPosix.cpp (children: posix_spawn,
// fork, waitpid, /proc/<pid>/statm, kill).
//
// Children: every child is reaped. getState reaps an ended child; a kxProcess destroyed while its
// child is not yet reaped hands the process id to a list of orphans that ReapEndedOrphans (called by
// startProcess, getState and the destructor) empties as they end, so that no zombie gathers. A
// destroyed kxProcess never kills its child. One kxProcess is used by one thread at a time;
// ReapEndedOrphans may be called from any thread.

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "base/kxCancelInterface.h"

namespace kx {

class kxProcess {
public:
    enum State : int {
        NotStarted = 0,
        Running = 1,
        Finished = 2,  // exited normally: exitCode is its exit status
        Crashed = 3,   // ended by a signal: exitCode is 128 + the signal number
    };
    // Scheduling priority of a child: below NormalPriority the child runs with a higher nice value;
    // higher values are taken as normal (raising needs privileges).
    enum Priority : int {
        IdlePriority = 0,
        LowestPriority = 1,
        LowPriority = 2,
        NormalPriority = 3,
        HighPriority = 4,
    };

    // No process: a child is started with startProcess.
    kxProcess() = default;
    ~kxProcess();
    kxProcess(const kxProcess&) = delete;
    kxProcess& operator=(const kxProcess&) = delete;

    // The calling process itself (getMemoryStatistics measures it).
    static kxProcess GetCurrentProcess() { return kxProcess(true); }

    // Memory of the process in bytes: for the current process its current and peak resident memory,
    // for a running child its resident memory (/proc/<pid>/statm) and 0. False (both 0) when the
    // figures cannot be read.
    bool getMemoryStatistics(int64_t& currentBytes, int64_t& peakBytes) const;

    // Environment of the next start: entries "NAME=value"; with inherit the child gets the calling
    // process's environment with these entries added (replacing variables of the same name), else
    // only these entries.
    void setProcessEnvironmentUtf8(const std::list<std::string>& entries, bool inherit);
    // Descriptors the next start hands to the child: each (parent descriptor, child number) pair
    // appears in the child under that number (above 2), whatever the parent's close-on-exec flags.
    // The parent's descriptors are borrowed: they stay open in the parent.
    void setChildDescriptors(const std::vector<std::pair<int, int>>& mapping) { mChildDescriptors = mapping; }
    // Starts executable (an absolute or relative path, not looked up in PATH) with arguments (argv[1]
    // on; argv[0] is the executable). Standard input is /dev/null, standard output and error are the
    // caller's. detached: the child gets a session of its own. False when a child was started already
    // or the system refused (errno text in getLastError).
    bool startProcess(const std::string& executable, const std::vector<std::string>& arguments, bool detached,
                      Priority priority = NormalPriority);
    // Runs body in a forked copy of the calling process instead of an executable: the child holds the
    // calling thread alone and every descriptor of the parent, gets the signal mask and dispositions
    // of startProcess, is killed once the calling thread ends (the parent process's end included: a
    // copy never outlives it), and ends with body's result as its exit status (254 when body
    // throws) through _exit: no destructor, atexit handler or stream flush runs there. body must not
    // wait for a lock that another thread may hold (the log's). False when a child was started
    // already or fork failed.
    bool startFunction(const std::function<int()>& body);
    // Running while the child runs; reaps an ended child.
    State getState();
    // Waits for the child's end and reaps it (getState's result then); at once without a child.
    State waitForEnd();
    // Exit status (Finished), 128 + signal (Crashed), -1 otherwise.
    int exitCode() const { return mExitCode; }
    // SIGKILL to a running child; does not wait for its end. False when there is no running child.
    bool killProcess();
    // Caps the memory the process may map (its address-space limit, soft and hard, in bytes): the
    // current process, or a running child. False when there is no such process or the system refused
    // (errno text in getLastError); lowering is always allowed, raising past the hard limit needs
    // privileges.
    bool setWorkingSetMaxSize(uint64_t bytes);
    // The cap in force (soft limit), 0 when there is none or it cannot be read.
    uint64_t getWorkingSetMaxSize() const;
    // The child's process id, -1 when none was started.
    int64_t processId() const { return mPid; }
    const std::string& getLastError() const { return mLastError; }

    // Reaps the orphaned children that have ended (see the header comment). Returns how many remain.
    static size_t ReapEndedOrphans();

private:
    explicit kxProcess(bool self) : mSelf(self) {}
    // Records the end of the child: its waitpid status when collected, else a crash.
    State reaped(bool collected, int status);
    // Resident bytes of a child from /proc/<pid>/statm; false when unreadable.
    static bool ReadChildResidentBytes(int64_t pid, int64_t& bytes);

    bool mSelf = false;               // the current process, not a child
    int64_t mPid = -1;                // child process id, -1 before startProcess
    bool mReaped = false;             // waitpid collected the child
    int mExitCode = -1;               // see exitCode
    State mState = NotStarted;        // last state seen
    bool mInheritEnvironment = true;  // environment of the next start
    std::list<std::string> mEnvironment;
    std::vector<std::pair<int, int>> mChildDescriptors;  // handed to the next child
    std::string mLastError;                              // why the last start failed
};

// Cancels when the wrapped interface (may be null, not owned) says so, or when the process's parent
// is no longer the one it had when libkxSystem loaded (the start of the process). Any thread may ask.
class kxCancelIfParentProcessDied : public kxCancelInterfaceReadOnly {
public:
    explicit kxCancelIfParentProcessDied(const kxCancelInterfaceReadOnly* source);
    bool shouldCancel() const override;

private:
    const kxCancelInterfaceReadOnly* mSource;  // asked first, may be null
    long mParent;                              // parent process id at the start of the process
};

}  // namespace kx
