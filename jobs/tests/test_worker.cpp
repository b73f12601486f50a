// The worker object, the solver's error and progress services, and one real-time life signal run
// against the directory double.
#include <thread>

#include "JobsTestSupport.h"
#include "gravik/kxJson2Variant.h"
#include "kxTestPeer.h"

namespace {

using Solver = tq::TaskwellWorker::TaskwellSolverInterface;

// Both names are UUIDs written as 32 digits without dashes. Digit 12 is the version: 4 (random)
// for the marker, 7 (time-ordered) for the folder. Digit 16 carries the variant, whose two fixed
// top bits allow only 8, 9, a or b. The sizes are asserted first because the checks index into the
// strings.
TEST(TaskwellWorker, MarkersAndWorkingFoldersAreFreshUuids) {
    jobstest::SolverBench a, b;
    const std::string& marker = a.worker.getWorkerMarker();
    ASSERT_EQ(marker.size(), 32u);
    EXPECT_EQ(marker[12], '4');
    EXPECT_NE(std::string("89ab").find(marker[16]), std::string::npos);
    // The extra 1 skips the separator between the temporary folder's path and the worker's own
    // folder name.
    const std::string folder = a.worker.getWorkingFolder().substr(a.tmp.path().size() + 1);
    ASSERT_EQ(folder.size(), 32u);
    EXPECT_EQ(folder[12], '7');
    EXPECT_NE(std::string("89ab").find(folder[16]), std::string::npos);
    EXPECT_NE(marker, b.worker.getWorkerMarker());
    EXPECT_NE(a.worker.getWorkingFolder(), b.worker.getWorkingFolder());
}

// The inner scope ends the worker while tmp is still alive, so the folder's absence is the
// worker's doing and not that of tmp. The nested file makes sure that a folder with content goes
// too.
TEST(TaskwellWorker, DestructorRemovesTheWorkingFolder) {
    jobstest::TempFolder tmp;
    std::string folder;
    {
        const std::string id = "job";
        tq::TaskwellWorker worker(kx::http::HttpUrl("http://127.0.0.1:1/d"), id, 1, 256, 10, tmp.path(),
                                  tq::WorkerDebugOptions(), nullptr, 0);
        folder = worker.getWorkingFolder();
        kx::kxDirUtils::MkpathUtf8(folder + "/sub");
        jobstest::writeFile(folder + "/sub/f", "x");
    }
    EXPECT_FALSE(kx::kxDirUtils::DirExistsUtf8(folder));
}

TEST(SolverServices, ErrorNamesGoToThePublicErrors) {
    jobstest::SolverBench bench;
    bench.solver.setSolverErrorMessage(Solver::ProcessingError, "x");
    // A number outside the enum is still recorded, as a text that carries the value, and is
    // appended after the earlier error.
    bench.solver.setSolverErrorMessage(static_cast<Solver::PublicErrorEnum>(9), "y");
    EXPECT_EQ(bench.worker.getPublicErrors(),
              (std::vector<std::string>{
                  "ProcessingError",
                  "Unknown enum value (9) of tq::TaskwellWorker::TaskwellSolverInterface::PublicErrorEnum"}));
}

TEST(SolverServices, ProgressIsKeptInPerMille) {
    jobstest::SolverBench bench;
    // Per mille is cut off, not rounded: 0.9999 gives 999.9 and is kept as 999, 0.0015 gives 1.5
    // and is kept as 1. So 1000 is not shown before the work is done.
    const struct {
        double progress;
        uint32_t perMille;
    } cases[] = {{0.5, 500}, {0.9999, 999}, {0.0015, 1}, {1.0, 1000}};
    for (const auto& c : cases) {
        // Each case runs in a step group of full weight, so the step's progress is the whole
        // progress. The value is read while the group is open, and the reset lets the next case
        // start afresh.
        kx::kxProgressNotifierInterface::beginStepGroup(bench.solver, 1.0);
        bench.solver.setCurrentStepProgress(c.progress);
        EXPECT_EQ(bench.worker.getProgressPerMille(), c.perMille) << c.progress;
        bench.solver.endStepGroup();
        bench.solver.resetNotifier();
    }
    bench.solver.setProgressMessage("half way");
    EXPECT_EQ(bench.worker.getProgressMessage(), "half way");
}

TEST(SolverServices, CancelFlagAndCancelSourceReachTheSolver) {
    jobstest::SolverBench bench;
    EXPECT_FALSE(bench.solver.shouldCancel());
    bench.worker.setJobCancelled();
    // A second solver, attached only after the cancellation, must see it as well: the flag belongs
    // to the worker, and setWorker connects the solver to it.
    jobstest::ServiceSolver solver;
    solver.setWorker(bench.worker, bench.worker.getJobCancelledFlag());
    EXPECT_TRUE(solver.shouldCancel());
}

TEST(TokenHolder, PublishesOnlyChanges) {
    // The copy shares the published value with its source, which is why the reader sees "t2"
    // without being set. Setting an equal value leaves the version at 2; a real change raises it
    // to 3 for both.
    kx::kxMultithreadTemplateHolder<std::string> writer(std::string("t1"));
    kx::kxMultithreadTemplateHolder<std::string> reader(writer);
    EXPECT_EQ(writer.getSharedVersion(), 2u);
    writer.set("t1");
    EXPECT_EQ(writer.getSharedVersion(), 2u);
    writer.set("t2");
    EXPECT_EQ(reader.get(), "t2");
    EXPECT_EQ(reader.getSharedVersion(), 3u);
}

// A solver that sleeps while the life signal keeps the job alive.
class SleepingSolver : public Solver {
public:
    bool solve(std::unique_ptr<kx::kxIoDevice>, uint64_t, tq::TaskwellWorker::SolvingStats&) override {
        return true;
    }
};

TEST(LifeSignal, KeepAliveAfterThirtySecondsWithRenewedToken) {
    kxtest::TestPeer directory("directory/directory_double.py");
    ASSERT_TRUE(directory.isRunning()) << directory.startError();
    const std::string jobId = "0123456789abcdef0123456789abcdef";
    const std::string jobFolder = directory.stateDir() + "/taskwell/jobs/" + jobId;
    // The job's folder and file must be in place before the life signal starts, as the double
    // answers from its state folder.
    kx::kxDirUtils::MkpathUtf8(jobFolder);
    jobstest::writeFile(
        jobFolder + "/job.json",
        "{\"jobinfo\": {\"type\": \"export3d\"}, \"renewedtoken\": {\"datasessiontoken\": \"t2\", "
        "\"renewdatasessiontokenbeforets\": 77}}");
    jobstest::TempFolder tmp;
    tq::TaskwellWorker worker(kx::http::HttpUrl(directory.baseUrl() + "/directory"), jobId, 1, 256, 60,
                              tmp.path(), tq::WorkerDebugOptions(), nullptr, 0);
    worker.startLifeSignal();
    // Real time: 36 seconds pass the thirty-second mark once and end well before a second
    // interval, so exactly one update is expected. One more sent at the start or the stop would
    // make the count 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(36000));
    worker.stopLifeSignal();
    const std::string log = jobstest::readFile(directory.stateDir() + "/requests.log");
    size_t updates = 0;
    for (size_t at = log.find("/update"); at != std::string::npos; at = log.find("/update", at + 1))
        ++updates;
    EXPECT_EQ(updates, 1u) << log;
    kx::kxVariant progress;
    std::string error;
    ASSERT_TRUE(kx::json::Json2Variant::LoadFromFile(jobFolder + "/progress.json", progress, error)) << error;
    // No progress message was set, so the life signal reports an empty one.
    EXPECT_EQ(progress.toMap()->at("msg").toString(), "");
    EXPECT_EQ(progress.toMap()->at("workermarker").toString(), worker.getWorkerMarker());
    // The constructor was given neither 77 nor "t2", so both must have come from the renewed token
    // in job.json. The token is read through a copy of its holder, which shares the published
    // value.
    EXPECT_EQ(worker.getJobInfo().renewDataSessionTokenBeforeTs, 77);
    kx::kxMultithreadTemplateHolder<std::string> reader(worker.getJobInfo().dataSessionToken);
    EXPECT_EQ(reader.get(), "t2");
}

}  // namespace
