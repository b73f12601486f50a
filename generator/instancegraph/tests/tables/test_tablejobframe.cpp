/*
 * Checks RunConcurrentTableJobs from the outside, through the order in which job bodies run and
 * what is left in the caller's timing table and statistics map. Each test builds a thread pool, a
 * Recorder, an empty table and a map, then passes the recorder's body as the job function. The
 * first two tests cover full runs on one and on four threads; the last covers runs that end by
 * cancellation, which must return false and leave both outputs empty.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "generator/instancegraph/TableJobFrame.h"
#include "kxSystem/kxStringUtils.h"

namespace {

using namespace tq::server::instancegraph;
using Map = kx::kxVariant::kxVariantMapImpl;

// The function made by body() keeps a pointer to this object, so a Recorder must outlive the run.
// Bodies may run on several pool threads, hence the mutex; the tests read the list only after the
// run has returned.
struct Recorder {
    std::mutex mutex;
    std::vector<int> started;  // job values in the order their bodies ran

    // The default of -1 matches no job, as jobs are numbered from 0. Job 3, for example, returns
    // 3000 as its first value and a map holding 3 under "jobs.job 3".
    TableJobFunction body(int failing = -1) {
        return [this, failing](tq::PgTableBuilderJob job, kx::kxCancelInterface& cancel) {
            TableJobResult result{0, Map()};
            // Checked before recording, so a job that starts after a cancellation leaves no entry
            // in the list.
            if (cancel.shouldCancel()) return result;
            {
                std::lock_guard<std::mutex> lock(mutex);
                started.push_back(job);
            }
            if (job == failing) {
                // Failure is signalled through the cancel interface, not the result. The job is
                // already recorded by then, which is why the failing job 5 ends its expected list.
                cancel.cancel();
                return result;
            }
            result.first = 1000 * job;
            result.second.editValuePath(("jobs.job " + std::to_string(job)).c_str(), kx::kxVariant(), '.') =
                kx::kxVariant(int64_t(job));
            return result;
        };
    }
};

TEST(TableJobFrame, OneThreadRunsJobsInDescendingOrderAndReportsInJobOrder) {
    kx::ConcurrentPool pool(1);
    Recorder recorder;
    kx::AsciiTableBuilder timing("timing");
    Map statistics;
    // Seeds a key that job 3 also returns, to provoke a collision in the merge.
    statistics.editValuePath("jobs.job 3", kx::kxVariant(), '.') = kx::kxVariant(int64_t(-1));
    ASSERT_TRUE(RunConcurrentTableJobs(&pool, nullptr, timing, statistics, recorder.body()));
    EXPECT_EQ(recorder.started, (std::vector<int>{8, 7, 6, 5, 4, 3, 2, 1, 0}));

    // Nine job rows plus the heading row.
    ASSERT_EQ(timing.getRowCount(), 10u);
    const std::string text = timing.toString();
    const std::vector<std::string> names = {"JsonPartMdDocAnchors",
                                            "JsonLinkMdDocAnchors",
                                            "JsonInstanceMdDocAnchors",
                                            "JsonAttachedDocAnchors",
                                            "JsonMetadataDocuments",
                                            "JsonAttachedDocuments",
                                            "Annotation",
                                            "ConfsGroup",
                                            "PartsAndClassIdStats"};
    size_t at = text.find("Post instanciation // jobs");
    ASSERT_NE(at, std::string::npos);
    // The search position only moves forward, so the names must appear in ascending job order
    // although the jobs ran in descending order.
    for (size_t i = 0; i < names.size(); ++i) {
        const size_t next = text.find("     // " + names[i], at);
        ASSERT_NE(next, std::string::npos) << names[i];
        EXPECT_NE(text.find(kx::kxStringUtils::humanizeDuration(int64_t(1000 * i), 1, false), next),
                  std::string::npos);
        at = next;
    }
    // Merged without overwriting what the caller had.
    EXPECT_EQ(statistics.findPath("jobs.job 3", '.')->toInteger(), -1);
    EXPECT_EQ(statistics.findPath("jobs.job 8", '.')->toInteger(), 8);
    EXPECT_EQ(statistics.findPath("jobs", '.')->toMap()->size(), 9u);
}

TEST(TableJobFrame, SeveralThreadsRunEveryJobOnce) {
    kx::ConcurrentPool pool(4);
    Recorder recorder;
    kx::AsciiTableBuilder timing("timing");
    Map statistics;
    ASSERT_TRUE(RunConcurrentTableJobs(&pool, nullptr, timing, statistics, recorder.body()));
    // Several threads may record in any order; once sorted, a skipped or repeated job would still
    // show.
    std::vector<int> sorted = recorder.started;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(timing.getRowCount(), 10u);
    EXPECT_EQ(statistics.findPath("jobs", '.')->toMap()->size(), 9u);
}

TEST(TableJobFrame, FailureOrEarlyCancellationWritesNothing) {
    struct Case {
        const char* name;
        int threads;
        int failing;
        bool cancelledBefore;
        std::vector<int> started;  // one thread only: the exact order
    };
    const std::vector<Case> cases = {
        {"job 5 fails on one thread", 1, 5, false, {8, 7, 6, 5}},
        {"cancelled before the start", 1, -1, true, {}},
        {"job 0 fails on three threads", 3, 0, false, {}},
    };
    for (const Case& c : cases) {
        kx::ConcurrentPool pool(c.threads);
        Recorder recorder;
        kx::kxProgressNotifierCancelSupportOnly parent;
        if (c.cancelledBefore) parent.cancel();
        kx::AsciiTableBuilder timing("timing");
        Map statistics;
        EXPECT_FALSE(RunConcurrentTableJobs(&pool, &parent, timing, statistics, recorder.body(c.failing)))
            << c.name;
        EXPECT_EQ(timing.getRowCount(), 0u) << c.name;
        EXPECT_TRUE(statistics.empty()) << c.name;
        // With three threads the order is not fixed, so that case's empty list is not compared.
        if (c.threads == 1) {
            EXPECT_EQ(recorder.started, c.started) << c.name;
        }
    }
}

}  // namespace
