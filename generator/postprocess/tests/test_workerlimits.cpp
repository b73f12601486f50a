// Simplification worker limits: the simplifier's working-set cap and the scheduler's limits, worked
// out for machines of given memory and CPU counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "generator/postprocess/SimplificationWorkerLimits.h"
#include "kxSchedulerAPI/kxScheduler.h"
#include "kxSystem/kxProcess.h"
#include "kxSystem/testsupport/LogCapture.h"

namespace {

using tq::postprocess::setSimplifierMemoryLimit;
using tq::postprocess::setWorkerLimits;

constexpr uint64_t kGiB = uint64_t(1) << 30;

// Compares whole captured lines, level prefix included, so a changed wording, number or level
// ("INFO:" against "WARNING:") makes the lookup fail.
bool hasLine(const kxtest::LogCapture& log, const std::string& line) {
    return std::find(log.lines().begin(), log.lines().end(), line) != log.lines().end();
}

// The notice depends on 75 percent of the memory in whole bytes, and the first two rows sit on
// either side of the boundary: 2863311530 * 75 / 100 gives 2147483647, one byte under 2048 MiB,
// while 2863311531 gives 2147483648 and stays silent.
TEST(SimplifierMemoryLimit, NoticeBelow2048MiB) {
    const struct {
        uint64_t memory;
        bool notice;
    } cases[] = {{2863311530u, true}, {2863311531u, false}, {64 * kGiB, false}};
    for (const auto& c : cases) {
        kxtest::LogCapture log;
        kx::kxProcess notStarted;  // the cap is refused; the notice is decided all the same
        EXPECT_FALSE(setSimplifierMemoryLimit(notStarted, c.memory));
        EXPECT_EQ(hasLine(log, "INFO:There is less than 2048MB of RAM for simplifier it may cause slowdowns"),
                  c.notice)
            << c.memory;
    }
}

// The cap lands on the process it is given: a child here, so that the test process keeps its own
// address space (sanitizer builds map terabytes of shadow memory).
TEST(SimplifierMemoryLimit, CapsTheWorkingSetOfTheProcess) {
    kx::kxProcess child;
    ASSERT_TRUE(child.startProcess("/bin/sleep", {"30"}, false)) << child.getLastError();
    EXPECT_TRUE(setSimplifierMemoryLimit(child, 64 * kGiB)) << child.getLastError();
    // 64 GiB * 75 / 100 is 48 GiB, read back from the child itself rather than from the call's
    // return value.
    EXPECT_EQ(child.getWorkingSetMaxSize(), 64 * kGiB * 75 / 100);
    child.killProcess();
    // The kill may return before the child is gone, so the test polls until the state leaves
    // Running; the refusal checked next holds for an ended process.
    while (child.getState() == kx::kxProcess::Running)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(child.setWorkingSetMaxSize(kGiB));
}

// The expected share is (memory - 2 MiB) / workers: (64 GiB - 2097152) / 8 = 8589672448, logged as
// 8191MB because the division to MB truncates. With 16 GiB and 16 workers the share falls under 2
// GiB, so 2048MB is used. A requested limit above the share stays as the cap, but the physical
// limit remains at the share.
TEST(WorkerLimits, WorkerCountAndMemoryShare) {
    const struct {
        uint64_t memory;
        int cpus;
        uint64_t ramLimit;
        uint64_t timeLimit;
        uint16_t workers;
        uint16_t expectedWorkers;
        uint64_t cap, physical, timeout;
        const char* line;
    } cases[] = {
        {64 * kGiB, 8, 0, 0, 0, 8, 8589672448u, 8589672448u, 0,
         "INFO:Set worker limits : ram 8191MB, time Unlimited"},
        {64 * kGiB, 8, 0, 30, 100, 8, 8589672448u, 8589672448u, 30,
         "INFO:Set worker limits : ram 8191MB, time 30 seconds"},
        {16 * kGiB, 16, 0, 0, 16, 16, 2 * kGiB, 2 * kGiB, 0,
         "INFO:No ram limit was specified default to 2048MB"},
        {64 * kGiB, 8, 16 * kGiB, 0, 8, 8, 16 * kGiB, 8589672448u, 0,
         "WARNING:Worker ram limit seems too big 16384MB, 8191MB is recommanded, you may encounter server "
         "slow down"},
        {64 * kGiB, 8, 4 * kGiB, 0, 4, 4, 4 * kGiB, 4 * kGiB, 0,
         "INFO:Set worker limits : ram 4096MB, time Unlimited"},
        {4 * kGiB, 0, 0, 0, 0, 1, 4 * kGiB - 2097152, 4 * kGiB - 2097152, 0,
         "WARNING:Worker count not specified, default to 0"},
    };
    for (const auto& c : cases) {
        kxtest::LogCapture log;
        kx::kxScheduler scheduler;
        // setWorkerLimits takes the count by reference and writes the corrected one back, hence a
        // mutable copy of the row's value.
        uint16_t workers = c.workers;
        setWorkerLimits(scheduler, c.ramLimit, c.timeLimit, workers, c.memory, c.cpus);
        EXPECT_EQ(workers, c.expectedWorkers) << c.line;
        EXPECT_EQ(scheduler.getMaxCapMemory(), c.cap) << c.line;
        EXPECT_EQ(scheduler.getMaxPhysicalMemory(), c.physical) << c.line;
        EXPECT_EQ(scheduler.getMaxCapMemoryAfterProcessingAJob(), 512u * 1048576u) << c.line;
        EXPECT_EQ(scheduler.getJobProcessTimeout(), c.timeout) << c.line;
        EXPECT_TRUE(hasLine(log, c.line)) << c.line;
    }
    // Each table row checks one log line; these two calls check the worker count warnings that the
    // 8 CPU rows leave out.
    kxtest::LogCapture log;
    kx::kxScheduler scheduler;
    uint16_t workers = 0;
    setWorkerLimits(scheduler, 0, 0, workers, 64 * kGiB, 8);
    EXPECT_TRUE(hasLine(log, "WARNING:Worker count not specified, default to 8"));
    workers = 100;
    log.clear();
    setWorkerLimits(scheduler, 0, 0, workers, 64 * kGiB, 8);
    EXPECT_TRUE(hasLine(log, "WARNING:Worker count (100) is bigger than available CPU count (8)"));
}

}  // namespace
