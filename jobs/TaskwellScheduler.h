#pragma once
// tq::TaskwellScheduler: makes the machine a job solver of the directory server's job service. It
// registers the machine, then runs one thread that heartbeats, picks jobs within the free CPU and
// memory, starts one worker process per job (command line from the caller's builder, argument vector,
// no shell, "LP_NUM_THREADS" = the job's CPU count) and watches them: ended jobs are removed, crashed,
// timed-out and out-of-memory ones killed (SIGKILL) and reported in the next heartbeat, cancelled
// ones killed 30 s after the directory asked. Job events of the event feed bring heartbeats and picks
// forward; a worker's end brings the watch forward (and with it the pick of the freed capacity). The
// destructor stops: it sends the failure reports that still wait for a heartbeat in a last heartbeat
// (when that fails, their jobs are handed back below), waits up to stopGraceMs for the workers to end
// on their own (a worker may be delivering its job's result), kills (SIGKILL) those still running with
// a WARNING naming each job, and unregisters with the ids of the jobs to schedule again: the killed
// ones and those whose worker ended with another exit code than 0. A job whose worker ended with 0 has
// reported its outcome and is not handed back. Every job thus ends reported or handed back.
//
// Files: src/TaskwellScheduler.cpp (construction, registration, unregistration, events),
// src/SchedulerLoop.cpp (the thread: heartbeat, job watch, pick), src/WorkerEndWatchPosix.cpp (ended
// workers wake the thread).
//
// Threads: the owner's thread constructs, calls startScheduler and destroys; the scheduler thread
// runs run() and owns the books of the running jobs; the event feed's thread calls onEvent; the end
// watch's thread (src/WorkerEndWatch.h, owned by the books) reports ended workers. The pending flags
// and stopRequested change under mutex and wake waitCondition.
//
// A job whose values the worker command cannot take (an id other than letters, digits, '-' and '_'
// or starting with '-', a CPU count below 1, a negative memory or time limit, or a builder that
// leaves the executable empty), or that needs more CPUs or memory than are free when its turn comes
// in the reply, is not started and is reported as a "crash"; nothing is reserved for it. A job id that runs
// already and comes again in a pick reply is ignored: the running worker keeps its record.

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "jobs/TaskwellType.h"
#include "kxSystem/kxThread.h"
#include "kxSystem/kxVariant.h"
#include "orvane/tqDirectoryEventFeedListener.h"
#include "wendrel/HttpConnectionParameters.h"
#include "wendrel/HttpConnectionPool.h"
#include "wendrel/HttpUrl.h"

namespace tq {

class TaskwellScheduler : public kx::kxThread, public tqDirectoryEventFeedListener::Listener {
public:
    struct Parameters {
        Parameters();
        ~Parameters();
        // maxCpu and maxMemoryMB not 0, backendUrl valid.
        bool isValid() const;

        uint64_t maxMemoryMB = 0;                  // memory offered to jobs
        uint64_t maxCpu = 0;                       // CPUs offered to jobs
        std::string displayName;                   // shown by the directory, used in log lines
        std::set<TaskwellType> supportedJobTypes;  // empty: every registered solver type
        kx::http::HttpUrl backendUrl;              // the directory server with its credentials
        std::string proxyPublicUrl;                // sent as it is
    };

    // Periods of the loop. The defaults are the service's; tests shorten them.
    struct Timings {
        int64_t idleWaitMs = 200;             // longest sleep of an idle turn
        int64_t watchIntervalMs = 2000;       // between two job watches
        int64_t cancelKillDelayMs = 30000;    // from a "jobstocancel" mark to the kill
        int64_t softLimitMs = 45000;          // longest time over the memory limit
        int64_t heartbeatIntervalMs = 60000;  // after a successful heartbeat
        int64_t heartbeatRetryMs = 15000;     // after a failed one
        int64_t pickIntervalMs = 120000;      // after a successful pick
        int64_t pickRetryMs = 15000;          // after a failed one
        int64_t stopGraceMs = 10000;          // longest wait at the stop for the workers to end
    };

    // (jobId, cpuCount, maxMemoryMB, maxTimeSec, executable, arguments): fills the worker's
    // executable and appends its arguments. Called on the scheduler thread.
    using WorkerCommandBuilder = std::function<void(const std::string&, int64_t, int64_t, int64_t,
                                                    std::string&, std::vector<std::string>&)>;

    // The job renderer plug-in is loaded before (its solver types and OpenGL report are read here).
    // pool, eventFeed and cancel (may be null) outlive the scheduler.
    TaskwellScheduler(const Parameters& parameters, kx::http::HttpConnectionPool& pool,
                      tqDirectoryEventFeedListener& eventFeed, WorkerCommandBuilder commandBuilder,
                      const kx::kxCancelInterfaceReadOnly* cancel);
    // Stops and joins the thread (which sends the waiting reports, waits for the workers, kills those
    // still running and unregisters; about stopGraceMs plus the two requests), detaches from the feed.
    ~TaskwellScheduler() override;

    // Before startScheduler.
    void setTimings(const Timings& value) { timings = value; }

    // Registers; on success listens to the feed and starts the thread. fatal: another attempt is
    // pointless (400, 403, cancellation); error: "Fail to register solver <reason>" (empty when
    // cancelled).
    bool startScheduler(bool& fatal, std::string& error);
    // Unregisters with the ids of the jobs to schedule again; nothing unless registered.
    void unregisterScheduler(const kx::kxVariant::kxVariantListImpl& jobIds);

    void onEvent(const std::string& eventType, const kx::kxVariant::kxVariantMapImpl& payload,
                 const char* raw, size_t rawLength) override;

    const std::string& getSolverId() const { return solverId; }
    const kx::kxVariant::kxVariantListImpl& getSupportedJobTypeNames() const { return supportedJobTypeNames; }
    const std::string& getOpenGLInfo() const { return openGLInfo; }
    // The registration body (tests compare it with what the directory received).
    kx::kxVariant::kxVariantMapImpl buildRegistrationBody() const;

protected:
    void run() override;

private:
    class Books;
    kx::http::HttpUrl solverUrl(const char* action) const;

    WorkerCommandBuilder commandBuilder;
    kx::http::HttpConnectionPool& connectionPool;
    tqDirectoryEventFeedListener& eventFeed;
    kx::http::HttpConnectionParameters connectionParameters;  // stall limit 1 B/s over 60 s
    Parameters parameters;
    kx::kxVariant::kxVariantListImpl supportedJobTypeNames;  // announced type names, ascending values
    kx::kxCancelInterfaceProxyReadOnly cancelProxy;          // stopRequested or the caller's cancel
    std::string openGLInfo;                                  // "<version>\n<gpu>" or "n/a"
    std::string solverId;                                    // UUID v4, 32 digits
    bool registered = false;                                 // registration done, not yet undone
    std::atomic<bool> cancelEventPending{false};             // a job event asked to cancel (mutex)
    std::atomic<bool> newEventPending{true};                 // a job event announced jobs (mutex)
    std::atomic<bool> workerEndPending{false};               // a worker process ended (mutex)
    kx::kxWaitCondition waitCondition;
    kx::kxMutex mutex;           // guards the pending flags and stopRequested with waitCondition
    bool stopRequested = false;  // atomic access only; set by the destructor
    Timings timings;             // fixed once the thread runs
};

}  // namespace tq
