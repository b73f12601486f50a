#pragma once
// Worker processes of one program that take jobs and return results as byte buffers.
//
//   kxScheduler.h   the parent's side (this file)        src/kxScheduler.cpp
//   kxWorker.h      the worker process's side            src/kxWorker.cpp
//   src/kxChannel.h the framing both sides share         src/kxChannelPosix.cpp
//
// Each worker runs `program <arguments before> <communication id> <arguments after>` (posix_spawn,
// never a shell) and talks with its parent over two pipes. A job goes to one idle worker at a time;
// the worker answers with one result. The scheduler watches every busy worker: its resident memory
// against the memory limits and its time on the job against the time-out. A worker that passes a
// limit is killed; a worker that crashes, exits or breaks the framing is reaped; either way its job
// comes back through popFail with the payload as pushed, a reason and a text. A worker whose memory
// after a job stays above the after-job cap is retired and a fresh one takes its place. A worker
// that cannot start fails one start after the other: after three in a row, every queued job fails
// with StartFailed.
//
// Threads: one thread drives a scheduler (all members); nothing is shared between schedulers.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace kx {

class kxScheduler {
public:
    enum FailReason : int {
        NoFailure = 0,
        Crashed = 1,      // the worker ended (signal or exit) while it held the job
        OutOfMemory = 2,  // the worker's resident memory passed a memory limit: killed
        TimedOut = 3,     // the job ran past the time-out: killed
        StartFailed = 4,  // no worker could be started for the job
        BadMessage = 5,   // the worker broke the framing: killed
    };

    // A scheduler without a program: startScheduler fails (the limits can still be set and read).
    kxScheduler();
    // restartWorkers: a worker that ended or was killed is replaced when jobs wait (else its slot
    // stays empty). The program is a path, not looked up in PATH.
    kxScheduler(const std::string& program, bool restartWorkers, std::vector<std::string> argumentsBefore,
                std::vector<std::string> argumentsAfter);
    // Kills and reaps every worker left.
    ~kxScheduler();
    kxScheduler(const kxScheduler&) = delete;
    kxScheduler& operator=(const kxScheduler&) = delete;

    // Resident memory a worker may reach, in bytes (0: no cap). The smaller of the two non-zero
    // values is the limit the scheduler kills at.
    void setMaxCapMemory(uint64_t bytes) { mMaxCapMemory = bytes; }
    uint64_t getMaxCapMemory() const { return mMaxCapMemory; }
    void setMaxPhysicalMemory(uint64_t bytes) { mMaxPhysicalMemory = bytes; }
    uint64_t getMaxPhysicalMemory() const { return mMaxPhysicalMemory; }
    // Memory a worker may keep once it has returned a result, in bytes (0: no cap).
    void setMaxCapMemoryAfterProcessingAJob(uint64_t bytes) { mMaxCapMemoryAfterJob = bytes; }
    uint64_t getMaxCapMemoryAfterProcessingAJob() const { return mMaxCapMemoryAfterJob; }
    // Longest run of one job, in seconds (0: none).
    void setJobProcessTimeout(uint64_t seconds) { mJobProcessTimeout = seconds; }
    uint64_t getJobProcessTimeout() const { return mJobProcessTimeout; }
    // Largest message a worker may send, in bytes (default 16 GiB): a longer one is BadMessage.
    void setMaxMessageBytes(uint64_t bytes) { mMaxMessageBytes = bytes; }

    // Starts processCount workers (at least 1) and waits up to startTimeoutMs for each to answer.
    // False (nothing left running) when one fails; getLastError says why.
    bool startScheduler(uint64_t processCount, uint64_t startTimeoutMs);
    // Queues one job; name is for texts only.
    void push(const std::string& name, const std::vector<char>& payload);
    // One turn: restarts, dispatches, moves bytes, watches the limits; waits at most waitMs for I/O.
    void processScheduler(uint64_t waitMs);

    // Jobs queued or held by a worker; results and failures waiting.
    uint64_t jobCount() const;
    uint64_t resultCount() const { return mResults.size(); }
    uint64_t failCount() const { return mFails.size(); }
    // Takes the oldest result; false (result emptied) when none waits.
    bool pop(std::vector<char>& result);
    // Takes the oldest failure: the payload as pushed, the reason, a text; false when none waits.
    bool popFail(std::vector<char>& jobPayload, FailReason& reason, std::string& text);
    // Drops the queued jobs no worker holds yet.
    void clearPendingJobs();
    // Tells every worker to finish, waits a little for each and kills the rest; jobs still held
    // fail as Crashed. True when every worker ended on its own.
    bool stopScheduler();

    // Process ids of the running workers (for tests and diagnostics).
    std::vector<int64_t> workerProcessIds() const;
    const std::string& getLastError() const { return mLastError; }

    struct Slot;
    struct QueuedJob {
        std::string name;
        std::vector<char> payload;
    };

private:
    bool startSlot(Slot& slot);
    void failSlot(Slot& slot, FailReason reason, const std::string& text);
    void retireSlot(Slot& slot);
    void handleMessage(Slot& slot, uint32_t type, std::vector<char>& body);
    void watchSlot(Slot& slot);
    void readSlot(Slot& slot);
    void writeSlot(Slot& slot);
    void reapRetired(bool force);
    uint64_t memoryLimit() const;

    std::string mProgram;
    bool mRestartWorkers = false;
    std::vector<std::string> mArgumentsBefore;
    std::vector<std::string> mArgumentsAfter;
    uint64_t mMaxCapMemory = 0;
    uint64_t mMaxPhysicalMemory = 0;
    uint64_t mMaxCapMemoryAfterJob = 0;
    uint64_t mJobProcessTimeout = 0;
    uint64_t mMaxMessageBytes = uint64_t(16) << 30;
    uint64_t mStartTimeoutMs = 120000;
    uint32_t mStartFailuresInARow = 0;  // reset by every worker that answers
    std::vector<std::unique_ptr<Slot>> mSlots;
    std::vector<std::unique_ptr<Slot>> mRetired;  // told to finish, not reaped yet
    std::deque<QueuedJob> mQueue;                 // pushed, no worker yet
    std::deque<std::vector<char>> mResults;
    struct Failure {
        std::vector<char> payload;
        FailReason reason;
        std::string text;
    };
    std::deque<Failure> mFails;
    std::string mLastError;
};

}  // namespace kx
