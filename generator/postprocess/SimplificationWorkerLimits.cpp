/*
 * Works out memory, worker and time limits from a machine's memory and CPU count and applies them
 * to a process or a scheduler. The shorter overloads query the current machine and forward to
 * those that take the figures as arguments. For the scheduler the worker count is settled first,
 * because each worker's memory share is divided by it. Limits that look out of proportion are
 * logged, and the work goes on.
 */
#include "generator/postprocess/SimplificationWorkerLimits.h"

#include <algorithm>
#include <string>

#include "kxSchedulerAPI/kxScheduler.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxProcess.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq::postprocess {

namespace {
constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kMinimumShare = uint64_t(2048) * kMiB;
constexpr uint64_t kReservedBytes = 2 * kMiB;
constexpr uint64_t kCapAfterJob = 512 * kMiB;
}  // namespace

bool setSimplifierMemoryLimit(kx::kxProcess& process) {
    return setSimplifierMemoryLimit(process, kx::kxSystemUtils::GetRamQuantityInBytes());
}

bool setSimplifierMemoryLimit(kx::kxProcess& process, uint64_t machineMemoryBytes) {
    // Multiplied first: 75 % of the bytes, rounded down (no machine has 2^64 / 75 bytes).
    const uint64_t limit = machineMemoryBytes * 75 / 100;
    // Only a message: the limit is still applied. A 2048 MiB machine gives 1536 MiB, which logs
    // the line and is then set.
    if (limit < kMinimumShare) {
        KX_LOG_INFO(nullptr) << "There is less than " << 2048
                             << "MB of RAM for simplifier it may cause slowdowns";
    }
    return process.setWorkingSetMaxSize(limit);
}

void setWorkerLimits(kx::kxScheduler& scheduler, uint64_t ramLimit, uint64_t timeLimit,
                     uint16_t& workerCount) {
    setWorkerLimits(scheduler, ramLimit, timeLimit, workerCount, kx::kxSystemUtils::GetRamQuantityInBytes(),
                    kx::kxSystemUtils::GetIdealThreadCount());
}

void setWorkerLimits(kx::kxScheduler& scheduler, uint64_t ramLimit, uint64_t timeLimit, uint16_t& workerCount,
                     uint64_t machineMemoryBytes, int cpuCount) {
    // A negative count becomes 0 here; converted directly it would turn into a huge unsigned
    // number.
    const uint64_t cpus = uint64_t(std::max(cpuCount, 0));
    uint64_t workers = workerCount;
    if (workers == 0) {
        KX_LOG_WARNING(nullptr) << "Worker count not specified, default to " << cpus;
        workers = cpus;
    } else if (workers > cpus) {
        KX_LOG_WARNING(nullptr) << "Worker count (" << workerCount << ") is bigger than available CPU count ("
                                << cpus << ")";
        workers = cpus;
    }
    // The lower bound keeps the division below from dividing by zero when no CPU is reported; the
    // upper bound makes the narrowing cast lossless.
    workers = std::clamp<uint64_t>(workers, 1, 65535);
    workerCount = static_cast<uint16_t>(workers);

    // The comparison prevents unsigned wraparound on tiny memory figures; the share then falls
    // back to the minimum.
    const uint64_t available = machineMemoryBytes > kReservedBytes ? machineMemoryBytes - kReservedBytes : 0;
    // On 16384 MiB, 4 workers get 16382 / 4 = 4095.5 MiB each. With 16 workers the quotient is
    // about 1024 MiB and is raised to 2048, so the shares can add up to more than the machine has.
    const uint64_t share = std::max(available / workers, kMinimumShare);

    uint64_t cap = 0;
    uint64_t physical = 0;
    if (ramLimit == 0) {
        KX_LOG_INFO(nullptr) << "No ram limit was specified default to " << share / kMiB << "MB";
        cap = share;
        physical = share;
    } else {
        cap = ramLimit;
        physical = ramLimit;
        // An oversized request keeps its cap and only the physical limit drops to the share: 8192
        // MiB asked against a share of 4095.5 gives a cap of 8192 and a physical limit of 4095.5.
        if (ramLimit > share) {
            KX_LOG_WARNING(nullptr) << "Worker ram limit seems too big " << ramLimit / kMiB << "MB, "
                                    << share / kMiB
                                    << "MB is recommanded, you may encounter server slow down";
            physical = share;
        }
    }
    scheduler.setMaxCapMemory(cap);
    scheduler.setMaxPhysicalMemory(physical);
    scheduler.setMaxCapMemoryAfterProcessingAJob(kCapAfterJob);
    // Zero is not passed on, so the scheduler keeps the time-out setting it already has.
    if (timeLimit != 0) scheduler.setJobProcessTimeout(timeLimit);

    const std::string time =
        timeLimit != 0 ? std::to_string(timeLimit) + " seconds" : std::string("Unlimited");
    KX_LOG_INFO(nullptr) << "Set worker limits : ram " << cap / kMiB << "MB, time " << time;
}

}  // namespace tq::postprocess
