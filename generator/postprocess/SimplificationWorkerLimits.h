#pragma once
// Resource limits under which simplification work runs on a machine: the simplifier process's
// working set and a worker scheduler's worker count, memory caps and job time-out, worked out from
// the machine's memory and CPU count.

#include <cstdint>

namespace kx {
class kxProcess;
class kxScheduler;
}  // namespace kx

namespace tq::postprocess {

// Caps the working set of process at three quarters of the machine's memory (INFO line when that is
// below 2048 MiB); the result of kxProcess::setWorkingSetMaxSize.
bool setSimplifierMemoryLimit(kx::kxProcess& process);
bool setSimplifierMemoryLimit(kx::kxProcess& process, uint64_t machineMemoryBytes);

// Sets the scheduler's memory caps and time-out. ramLimit in bytes (0: not given), timeLimit in
// seconds (0: none); workerCount (0: not given) is corrected to the usable CPU count when it is 0 or
// larger, and written back.
void setWorkerLimits(kx::kxScheduler& scheduler, uint64_t ramLimit, uint64_t timeLimit,
                     uint16_t& workerCount);
// The same on a machine of the given memory and CPU thread count.
void setWorkerLimits(kx::kxScheduler& scheduler, uint64_t ramLimit, uint64_t timeLimit, uint16_t& workerCount,
                     uint64_t machineMemoryBytes, int cpuCount);

}  // namespace tq::postprocess
