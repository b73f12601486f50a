#pragma once
// One conversion pass on the driver's side: jobs from a job source go as payloads to worker
// processes of the same program, results and failures come back, out-of-memory failures are kept
// for a retry pass, every other failure and every job refused before dispatch gets a failure
// conversion-information document, and the results go to the upload thread with back-pressure.

#include <cstdint>
#include <functional>
#include <list>
#include <string>

#include "base/kxCancelInterface.h"
#include "generator/psconverter/records/ConversionJob.h"
#include "wendrel/HttpConnectionPool.h"
#include "wendrel/HttpUrl.h"

namespace kx {
class kxScheduler;
}

namespace tq {
namespace psconverter {

// Appends jobs to the list until it holds at least the requested count or none is left; true with
// nothing appended: no job left; false on error.
using JobSource = std::function<bool(uint64_t, std::list<server::structure::ipc::Job>&)>;

// What the passes of a run did with their jobs.
struct PassOutcome {
    uint64_t processed = 0;           // jobs taken from the job source
    uint64_t sent = 0;                // results put into upload requests
    uint64_t failedJobs = 0;          // refused before dispatch, failed in a worker or ended with errors
    uint64_t failedSourceModels = 0;  // source models whose build failed
    uint64_t finished = 0;            // jobs whose result or failure came back from a worker
};

// Receives one line per job its worker converted (finishedJobLine); called on the loop's thread.
using JobProgress = std::function<void(const std::string&)>;

// 0 done (also when jobs failed: each job's outcome is in its result), 249 failed, 250 cancelled.
// retryList (may be null: retry pass) receives the jobs whose worker ran out of memory. memoryLimit
// in bytes per worker; jobTimeLimit in seconds (0: none). cancel may be null. Every failed job gets
// a WARNING "Failed job <uniqueid> (<file>) : <first error>", followed by " : <its reason>" for
// "Error while loading file" and by ", <n> failed source models" when some failed; the pass's figures are
// added to outcome (may be null), also when the pass fails. progress (may be null) receives a line per
// converted job.
int runConversionLoop(const std::string& programPath, const JobSource& jobSource,
                      std::list<server::structure::ipc::Job>* retryList, uint64_t memoryLimit,
                      uint64_t jobTimeLimit, uint64_t workerCount, uint64_t threadsPerWorker,
                      kx::http::HttpConnectionPool& connectionPool, const kx::http::HttpUrl& directoryUrl,
                      const std::string& geometryPoolId, const kx::kxCancelInterfaceReadOnly* cancel,
                      PassOutcome* outcome = nullptr, const JobProgress* progress = nullptr);

// The job's file as logs show it: a URL without its user information and secret query values.
std::string displayableJobFile(const std::string& file);
// "Failed job <id> (<file>) : <error>", then ", <n> failed source model(s)" when failedModels is not 0.
std::string failedJobLine(const std::string& id, const std::string& file, const std::string& error,
                          uint64_t failedModels);

// "Converted <file> : <n> source model(s) in <duration>" (file as displayableJobFile shows it).
std::string finishedJobLine(const std::string& file, uint64_t sourceModels, int64_t ms);

// The per-worker limits of a pass: the cap is the request, the physical limit at most the machine's
// share per worker (never below 2 GiB), 768 MiB after a job, the time-out when not 0.
void configureSchedulerLimits(kx::kxScheduler& scheduler, uint64_t maxMemoryBytes, uint64_t jobTimeout,
                              uint64_t workerCount);
// The same with the machine's figures given.
void configureSchedulerLimits(kx::kxScheduler& scheduler, uint64_t maxMemoryBytes, uint64_t jobTimeout,
                              uint64_t workerCount, uint64_t physicalMemoryBytes, int idealThreadCount);

}  // namespace psconverter
}  // namespace tq
