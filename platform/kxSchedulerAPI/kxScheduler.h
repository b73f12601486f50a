#pragma once
// Limits of a worker-process scheduler: the memory caps of its workers and the time-out of a job.
// The scheduler that starts the workers reads them; setting them starts nothing.

#include <cstdint>

namespace kx {

class kxScheduler {
public:
    // Memory a worker may reserve, in bytes (0: no cap).
    void setMaxCapMemory(uint64_t bytes) { mMaxCapMemory = bytes; }
    uint64_t getMaxCapMemory() const { return mMaxCapMemory; }
    // Resident memory a worker may reach, in bytes (0: no cap).
    void setMaxPhysicalMemory(uint64_t bytes) { mMaxPhysicalMemory = bytes; }
    uint64_t getMaxPhysicalMemory() const { return mMaxPhysicalMemory; }
    // Memory a worker may keep once it has processed a job, in bytes (0: no cap).
    void setMaxCapMemoryAfterProcessingAJob(uint64_t bytes) { mMaxCapMemoryAfterJob = bytes; }
    uint64_t getMaxCapMemoryAfterProcessingAJob() const { return mMaxCapMemoryAfterJob; }
    // Longest run of one job, in seconds (0: none).
    void setJobProcessTimeout(uint64_t seconds) { mJobProcessTimeout = seconds; }
    uint64_t getJobProcessTimeout() const { return mJobProcessTimeout; }

private:
    uint64_t mMaxCapMemory = 0;
    uint64_t mMaxPhysicalMemory = 0;
    uint64_t mMaxCapMemoryAfterJob = 0;
    uint64_t mJobProcessTimeout = 0;
};

}  // namespace kx
