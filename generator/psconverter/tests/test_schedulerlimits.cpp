/*
 * Runs configureSchedulerLimits over a table of requests and machine sizes, giving each row a new
 * scheduler and a new log capture so that no limit or message carries over. It then compares the
 * limits read back from the scheduler and the warning text with the row.
 */
#include <gtest/gtest.h>

#include "generator/psconverter/driver/ConversionLoop.h"
#include "kxSchedulerAPI/kxScheduler.h"
#include "kxSystem/testsupport/LogCapture.h"

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kGiB = 1024 * kMiB;

TEST(SchedulerLimits, CapIsTheRequestAndThePhysicalLimitTheMachineShare) {
    struct Case {
        uint64_t request, timeout, workers, machine;
        int cpus;
        uint64_t physical;
        const char* warning;  // "" for none
    };
    const Case cases[] = {
        // 16 GiB over 2 workers: share 8 GiB - 1 MiB; a 4 GiB request stays.
        {4 * kGiB, 0, 2, 16 * kGiB, 8, 4 * kGiB, ""},
        // a 12 GiB request is above the share: lowered, with the warning.
        {12 * kGiB, 30, 2, 16 * kGiB, 8, 8 * kGiB - kMiB,
         "Worker ram limit seems too big 12288MB, 8191MB is recommanded, you may encounter server slow down"},
        // the share never goes below 2 GiB.
        {3 * kGiB, 0, 16, 8 * kGiB, 32, 2 * kGiB,
         "Worker ram limit seems too big 3072MB, 2048MB is recommanded, you may encounter server slow down"},
        {kGiB, 0, 4, 8 * kGiB, 2, kGiB, "Worker count (4) is bigger than available CPU count (2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        kxtest::LogCapture log;
        kx::kxScheduler scheduler;
        // A known timeout is set beforehand, so the rows with timeout 0 can show that it stays at
        // 77, while the row with 30 replaces it.
        scheduler.setJobProcessTimeout(77);
        tq::psconverter::configureSchedulerLimits(scheduler, c.request, c.timeout, c.workers, c.machine,
                                                  c.cpus);
        EXPECT_EQ(scheduler.getMaxCapMemory(), c.request);
        EXPECT_EQ(scheduler.getMaxPhysicalMemory(), c.physical);
        // The expected value is 768 MiB (768 * 1048576) in every row, whatever the request or the
        // machine.
        EXPECT_EQ(scheduler.getMaxCapMemoryAfterProcessingAJob(), 805306368u);
        EXPECT_EQ(scheduler.getJobProcessTimeout(), c.timeout != 0 ? c.timeout : 77u);
        std::string text;
        for (const std::string& line : log.lines()) text += line + "\n";
        if (*c.warning != '\0') {
            // The text is searched for, not compared whole, so other log lines may stand around
            // the warning.
            EXPECT_NE(text.find(std::string("WARNING:") + c.warning), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("WARNING"), std::string::npos) << text;
        }
    }
}

}  // namespace
