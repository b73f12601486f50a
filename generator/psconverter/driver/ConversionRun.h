#pragma once
// The entry of one conversion run: the settings row of the job file, the run's folders and limits,
// then a first pass over every job of the file (after the cache check of each chunk) and a retry
// pass over the jobs whose worker ran out of memory.
//
// The run ends with the line "PsConverter run : Processed <n> | Sent to cache <n> | Aborted <n> |
// Failed jobs <n> | Failed source models <n> | Served from cache <n>", after a WARNING per failed job
// (ConversionLoop.h). "Processed" counts the jobs given to workers, "Served from cache" those whose
// result the geometry pool already held. A cancelled run ends instead with the WARNING "PsConverter
// run cancelled : <n> of <n> jobs given to workers finished (<n> failed), <n> served from cache;
// results not yet uploaded are lost".
//
// Exit codes: 0 done, also when jobs failed (each job's outcome is in its result); 234 the generator
// cache folder cannot be initialised; 237 the memory watchdog (80 % of the machine's memory) ended the
// process; 241 the job file, its settings row, the directory URL (it must end with "/directory", use
// https unless its host is a loopback one) or the temporary folder was refused, or the geometry pool
// id is empty; 249 a pass failed or the job file was not read to its end; 250 cancelled. The
// directory URL is never logged with its credentials nor given to the worker processes.

#include <cstdint>
#include <string>

#include "base/kxCancelInterface.h"
#include "generator/psconverter/driver/ConversionLoop.h"
#include "wendrel/HttpUrl.h"

namespace tq {
namespace psconverter {

// Runs the job file against the directory; the worker processes run this program again.
int Convert(const std::string& jobFilePath, const kx::http::HttpUrl& directoryUrl,
            const kx::kxCancelInterfaceReadOnly& cancel);

// The run with the program that the worker processes run; a line per converted job on standard error
// when it is a terminal.
int convertStructureFile(const std::string& programPath, const std::string& jobFilePath,
                         const kx::http::HttpUrl& directoryUrl, const kx::kxCancelInterfaceReadOnly& cancel);
// The same with the lines of the converted jobs given to progress (may be null: none).
int convertStructureFile(const std::string& programPath, const std::string& jobFilePath,
                         const kx::http::HttpUrl& directoryUrl, const kx::kxCancelInterfaceReadOnly& cancel,
                         const JobProgress* progress);

// The worker counts, memory (MB) and threads of the two passes, from the settings and the job count
// of a small file (0: unknown or not counted).
struct PassLimits {
    uint64_t workerCount = 0;
    uint64_t memoryMb = 0;
    uint64_t threads = 0;
};
struct RunLimits {
    PassLimits first;
    PassLimits retry;
    uint64_t jobMemoryMb = 0;  // the larger memory per worker of the two passes
    uint64_t jobThreads = 0;   // the larger threads per worker of the two passes
    uint64_t totalCpu = 0;     // threadperworker x workercount as written
};
// retryWorkerCount must already be below workerCount (else 0).
RunLimits computeRunLimits(uint64_t workerCount, uint64_t threadPerWorker, uint64_t retryWorkerCount,
                           uint64_t maxRamMb, uint64_t jobCount);

}  // namespace psconverter
}  // namespace tq
