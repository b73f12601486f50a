/*
 * Exercises the scheduler and its workers with real child processes. Scheduler tests push command
 * texts, let drain turn the scheduler until no job is left, then compare what pop and popFail hand
 * out. Pids are noted while a worker lives and checked with processGone later. Two tests fork,
 * because they need a process whose descriptors or sudden end do not affect the test process
 * itself.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "kxSchedulerAPI/kxScheduler.h"
#include "kxSystem/kxProcess.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxSystem/testsupport/WaitFor.h"

namespace {

const char* kWorker = KX_SCHEDULER_TEST_WORKER;
constexpr uint64_t kMiB = 1048576;

std::vector<char> bytes(const std::string& text) { return std::vector<char>(text.begin(), text.end()); }

// Turns until every pushed job came back as a result or a failure.
void drain(kx::kxScheduler& scheduler) {
    // The condition itself turns the scheduler, so waiting is what moves the jobs on. A failed
    // ASSERT leaves drain only; the calling test continues with its own checks.
    ASSERT_TRUE(kxtest::waitFor(
        [&] {
            scheduler.processScheduler(1);
            return scheduler.jobCount() == 0;
        },
        60000, 0));
}

// Gone or a zombie nobody reaped (a container's first process may not reap).
bool processGone(int64_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // Without a process there is no stat file, so the stream fails to open and getline reports it.
    if (!std::getline(stat, line)) return true;
    // The state letter follows the command name, which may itself contain parentheses, hence the
    // search from the end. In "4242 (worker) Z 1" the last ')' is at 12 and the state at 14.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(Scheduler, CarriesJobsAndResultsBothWays) {
    kx::kxScheduler scheduler(kWorker, true, {}, {});
    ASSERT_TRUE(scheduler.startScheduler(3, 10000)) << scheduler.getLastError();
    EXPECT_EQ(scheduler.workerProcessIds().size(), 3u);
    // Three workers may finish in any order, so results are compared without order, while a lost
    // or doubled answer still shows.
    std::multiset<std::string> expected;
    for (int i = 0; i < 20; ++i) {
        scheduler.push("j" + std::to_string(i), bytes("echo:" + std::to_string(i)));
        expected.insert(std::to_string(i));
    }
    // Several MiB each way: more than a pipe holds.
    const std::string large(3 * kMiB, 'x');
    scheduler.push("large", bytes("echo:" + large));
    expected.insert(large);
    scheduler.push("big", bytes("big:5000000"));
    expected.insert(std::string(5000000, 'b'));
    // An empty answer has to arrive as a result of its own, not be taken for no answer.
    scheduler.push("empty", bytes("echo:"));
    expected.insert("");
    // 20 short jobs plus large, big and empty.
    EXPECT_EQ(scheduler.jobCount(), 23u);
    drain(scheduler);
    std::multiset<std::string> got;
    std::vector<char> result;
    while (scheduler.pop(result)) got.insert(std::string(result.begin(), result.end()));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(scheduler.failCount(), 0u);
    EXPECT_FALSE(scheduler.pop(result));
    const std::vector<int64_t> pids = scheduler.workerProcessIds();
    EXPECT_TRUE(scheduler.stopScheduler());
    for (int64_t pid : pids) EXPECT_TRUE(kxtest::waitFor([&] { return processGone(pid); }, 5000));
}

// text is only a part of the expected message, since the rest, such as the measured memory, can
// vary.
struct FailureCase {
    const char* job;
    kx::kxScheduler::FailReason reason;
    const char* text;
};

TEST(Scheduler, FailedJobsComeBackWithReasonAndTextAndTheWorkerIsReplaced) {
    // A worker that ends without answering counts as crashed even with exit code 0, as "close"
    // shows. "big:100000" does answer, but its 100000 bytes exceed the 1000 allowed below.
    const FailureCase cases[] = {
        {"alloc:700", kx::kxScheduler::OutOfMemory, "MB of memory, above its limit of 300 MB"},
        {"sleep:30000", kx::kxScheduler::TimedOut, "Job timed out after 1 s"},
        {"abort", kx::kxScheduler::Crashed, "Worker process crashed (signal 6)"},
        {"exit:7", kx::kxScheduler::Crashed, "Worker process ended with exit code 7"},
        {"close", kx::kxScheduler::Crashed, "Worker process ended with exit code 0"},
        {"big:100000", kx::kxScheduler::BadMessage, "Worker process sent a message of 100000 bytes"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.job);
        kx::kxScheduler scheduler(kWorker, true, {}, {});
        // The expected text names 300 MB, so this lower cap, not the 400 MiB one, has to be the
        // limit reported.
        scheduler.setMaxCapMemory(300 * kMiB);
        scheduler.setMaxPhysicalMemory(400 * kMiB);
        // Only the sleeping job meets the time-out: on a loaded machine the others may take long.
        if (c.reason == kx::kxScheduler::TimedOut) scheduler.setJobProcessTimeout(1);
        scheduler.setMaxMessageBytes(1000);
        ASSERT_TRUE(scheduler.startScheduler(1, 10000));
        const int64_t firstPid = scheduler.workerProcessIds().at(0);
        scheduler.push("bad", bytes(c.job));
        // With a single worker slot, the answer to this job proves that the slot is usable again
        // after the failure.
        scheduler.push("next", bytes("echo:after"));
        drain(scheduler);
        std::vector<char> payload;
        kx::kxScheduler::FailReason reason = kx::kxScheduler::NoFailure;
        std::string text;
        ASSERT_TRUE(scheduler.popFail(payload, reason, text));
        EXPECT_EQ(std::string(payload.begin(), payload.end()), c.job);
        EXPECT_EQ(reason, c.reason);
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        // One bad job gives exactly one failure entry.
        EXPECT_FALSE(scheduler.popFail(payload, reason, text));
        std::vector<char> result;
        ASSERT_TRUE(scheduler.pop(result));
        EXPECT_EQ(std::string(result.begin(), result.end()), "after");
        EXPECT_TRUE(processGone(firstPid));
        scheduler.stopScheduler();
    }
}

TEST(Scheduler, WorkerAboveTheAfterJobCapIsRestarted) {
    kx::kxScheduler scheduler(kWorker, true, {}, {});
    scheduler.setMaxCapMemoryAfterProcessingAJob(100 * kMiB);
    ASSERT_TRUE(scheduler.startScheduler(1, 10000));
    const int64_t firstPid = scheduler.workerProcessIds().at(0);
    // The worker answers but keeps 200 MiB, twice the cap for an idle worker, so the job succeeds
    // and the process still has to go.
    scheduler.push("hold", bytes("hold:200"));
    drain(scheduler);
    std::vector<char> result;
    ASSERT_TRUE(scheduler.pop(result));
    EXPECT_EQ(std::string(result.begin(), result.end()), "held");
    // The retired worker is not replaced at once; the list stays empty until the next job needs a
    // process.
    EXPECT_TRUE(scheduler.workerProcessIds().empty());
    scheduler.push("next", bytes("echo:fresh"));
    drain(scheduler);
    ASSERT_TRUE(scheduler.pop(result));
    EXPECT_EQ(std::string(result.begin(), result.end()), "fresh");
    ASSERT_EQ(scheduler.workerProcessIds().size(), 1u);
    EXPECT_NE(scheduler.workerProcessIds()[0], firstPid);
    // The old process may still be ending, so the wait keeps turning the scheduler.
    EXPECT_TRUE(kxtest::waitFor(
        [&] {
            scheduler.processScheduler(1);
            return processGone(firstPid);
        },
        10000));
    EXPECT_EQ(scheduler.failCount(), 0u);
}

TEST(Scheduler, PendingJobsCanBeDroppedAndStartFailuresAreReported) {
    kx::kxScheduler scheduler(kWorker, true, {}, {});
    ASSERT_TRUE(scheduler.startScheduler(1, 10000));
    // One worker takes one job at a time: a single turn hands out at most one of the five, and the
    // other four are still pending when cleared.
    for (int i = 0; i < 5; ++i) scheduler.push("j", bytes("sleep:10"));
    scheduler.processScheduler(1);
    scheduler.clearPendingJobs();
    // An upper bound, because the job handed out may or may not be finished by now.
    EXPECT_LE(scheduler.jobCount(), 1u);
    drain(scheduler);
    EXPECT_LE(scheduler.resultCount(), 1u);

    const kxtest::TempFolder tmp("kxsched");
    const std::string& folder = tmp.path();
    // The temporary folder exists but "missing" inside it does not, so this path cannot be
    // started.
    const std::string absent = std::string(folder) + "/missing/worker";
    kx::kxScheduler missing(absent, true, {}, {});
    EXPECT_FALSE(missing.startScheduler(2, 1000));
    EXPECT_NE(missing.getLastError().find(absent), std::string::npos);
    kx::kxScheduler none;
    EXPECT_FALSE(none.startScheduler(1, 1000));
    // The worker program refuses the arguments: it never greets.
    kx::kxScheduler refused(kWorker, true, {"--unknown"}, {});
    EXPECT_FALSE(refused.startScheduler(1, 10000));
}

TEST(Scheduler, DescriptorsOpenOnTheChannelNumbersInTheParentDoNotDisturbTheChannel) {
    // A parent started with descriptors 3 and 4 open (a shell's redirection, a timing tool's output
    // file), in a child of the test so that the test process keeps its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int file = ::open("/dev/null", O_RDWR);
        // open may already have returned 3; dup2 onto the same number then changes nothing and
        // still returns 3.
        if (file < 0 || ::dup2(file, 3) != 3 || ::dup2(file, 4) != 4) _exit(10);
        kx::kxScheduler scheduler(kWorker, true, {}, {});
        // The child leaves through _exit with a code of its own for each stage; a gtest assertion
        // here would let it run on into the remaining tests.
        if (!scheduler.startScheduler(1, 10000)) _exit(11);
        scheduler.push("j", bytes("echo:through"));
        // Bounded by turns, so a silent worker ends in code 12 instead of hanging the test.
        for (int turn = 0; turn < 60000 && scheduler.jobCount() > 0; ++turn) scheduler.processScheduler(1);
        std::vector<char> result;
        const bool answered = scheduler.pop(result) && std::string(result.begin(), result.end()) == "through";
        _exit(answered && scheduler.stopScheduler() ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False when a signal killed the child, in which case there is no exit code to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no descriptors, 11: no start, 12: no answer";
}

// Two consecutive descriptor numbers from 100 on that are closed here, so in a child too (whatever
// descriptors the test process inherited and passes on).
int closedDescriptorPair() {
    // F_GETFD fails on a closed number. If only 101 is open, 100 and 101 are both passed over and
    // 102 is returned.
    int fd = 100;
    while (::fcntl(fd, F_GETFD) >= 0 || ::fcntl(fd + 1, F_GETFD) >= 0) ++fd;
    return fd;
}

TEST(Worker, UnusableChannelEndsTheWorker) {
    const int closed = closedDescriptorPair();
    const std::string closedChannel =
        "kxsched-0-" + std::to_string(closed) + "-" + std::to_string(closed + 1);
    // Covers different ways to fail: no recognisable form, well-formed but closed numbers, the
    // standard output and error as channel, a missing number, and a letter in place of a number.
    for (const std::string& id : {std::string("x"), closedChannel, std::string("kxsched-0-1-2"),
                                  std::string("kxsched-0-3"), std::string("kxsched-a-3-4")}) {
        SCOPED_TRACE(id);
        kx::kxProcess process;
        ASSERT_TRUE(process.startProcess(kWorker, {id}, false));
        ASSERT_TRUE(kxtest::waitFor([&] { return process.getState() != kx::kxProcess::Running; }, 10000));
        EXPECT_EQ(process.getState(), kx::kxProcess::Finished);
        // The test worker returns 3 when it is already finished after construction, which tells
        // this case from its 2 for missing arguments and 4 for a later error.
        EXPECT_EQ(process.exitCode(), 3);
    }
}

TEST(Worker, StopEndsTheWorkOnceAndDeadParentEndsTheWorker) {
    const kxtest::TempFolder tmp("kxsched");
    const std::string& folder = tmp.path();
    const std::string marker = std::string(folder) + "/end";
    {
        // The marker path reaches the worker as its second argument; endOfWork writes the file
        // there.
        kx::kxScheduler scheduler(kWorker, true, {}, {marker});
        ASSERT_TRUE(scheduler.startScheduler(1, 10000));
        EXPECT_TRUE(scheduler.stopScheduler());
        // Read straight after the stop, so the worker must have done its final work before
        // stopScheduler returned.
        std::ifstream in(marker);
        std::string text;
        in >> text;
        EXPECT_EQ(text, "end");
    }
    // A parent that vanishes without a word: its worker ends by itself.
    int pidPipe[2];
    // The forked parent has its own memory, so the worker's pid has to come back through a pipe.
    ASSERT_EQ(::pipe(pidPipe), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        ::close(pidPipe[0]);
        // Never deleted, and _exit runs no destructors, so the scheduler gets no chance to stop
        // its worker.
        auto* scheduler = new kx::kxScheduler(kWorker, true, {}, {});
        int64_t pid = scheduler->startScheduler(1, 10000) ? scheduler->workerProcessIds().at(0) : -1;
        if (::write(pidPipe[1], &pid, sizeof pid) != sizeof pid) _exit(2);
        _exit(0);
    }
    ::close(pidPipe[1]);
    int64_t worker = -1;
    // This process closed its own write end first; left open, it would keep the read waiting
    // forever if the child died before writing.
    ASSERT_EQ(::read(pidPipe[0], &worker, sizeof worker), static_cast<ssize_t>(sizeof worker));
    ::close(pidPipe[0]);
    int status = 0;
    ::waitpid(parent, &status, 0);
    // A failed start sends -1 and stops the test here.
    ASSERT_GT(worker, 0);
    // The worker is no child of this process, so waitpid cannot watch it; its /proc entry can.
    EXPECT_TRUE(kxtest::waitFor([&] { return processGone(worker); }, 10000));
}

}  // namespace
