// The scheduler against the directory double and its event feed, starting a stand-in worker told its
// exit code, run time and memory: registration, picking within the capacity, the kill table and the
// stop, on shortened periods.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "JobsTestSupport.h"
#include "gravik/kxJson2Variant.h"
#include "jobs/TaskwellScheduler.h"
#include "jobs/TaskwellWorker.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxProcess.h"
#include "kxSystem/testsupport/WaitFor.h"
#include "kxTestPeer.h"
#include "wendrel/HttpHelpers.h"

namespace {

using kxtest::waitFor;

using Map = kx::kxVariant::kxVariantMapImpl;
using List = kx::kxVariant::kxVariantListImpl;

tq::TaskwellWorker::TaskwellSolverInterface* noSolver() { return nullptr; }

// What the stand-in worker of one job does.
struct Child {
    int exitCode = 0;
    int64_t runMs = 0;
    int64_t memoryMiB = 0;
};

class Scheduler : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(directory.isRunning()) << directory.startError();
        tq::TaskwellWorker::ClearRegisteredSolvers();
        tq::TaskwellWorker::RegisterSolver(tq::TaskwellType_GeometricExport, noSolver);
        parameters.maxCpu = 8;
        parameters.maxMemoryMB = 16000;
        parameters.displayName = "bench";
        parameters.backendUrl = kx::http::HttpUrl(directory.baseUrl() + "/directory");
        timings.idleWaitMs = 50;
        timings.watchIntervalMs = 100;
        timings.cancelKillDelayMs = 1000;
        timings.softLimitMs = 1500;
        timings.heartbeatIntervalMs = 500;
        timings.heartbeatRetryMs = 200;
        timings.pickIntervalMs = 500;
        timings.pickRetryMs = 200;
        envFile = tmp.path() + "/children.txt";
        ::setenv("SCHEDULER_CHILD_ENV_FILE", envFile.c_str(), 1);
    }
    void TearDown() override {
        scheduler.reset();
        feed.reset();
        tq::TaskwellWorker::ClearRegisteredSolvers();
        ::unsetenv("SCHEDULER_CHILD_ENV_FILE");
    }

    void start() {
        feed.reset(new tq::tqDirectoryEventFeedListener(parameters.backendUrl, {"taskwell"}));
        feed->setReconnectDelayMs(100);
        scheduler.reset(new tq::TaskwellScheduler(
            parameters, pool, *feed,
            [this](const std::string& id, int64_t, int64_t, int64_t, std::string& executable,
                   std::vector<std::string>& arguments) {
                std::lock_guard<std::mutex> lock(childMutex);
                const Child child = children[id];
                executable = KX_SCHEDULER_CHILD;
                arguments = {std::to_string(child.exitCode), std::to_string(child.runMs),
                             std::to_string(child.memoryMiB), id};
            },
            nullptr));
        scheduler->setTimings(timings);
        ASSERT_TRUE(waitFor([this] { return feed->getConnectionCount() > 0; }, 5000));
        bool fatal = false;
        std::string error;
        ASSERT_TRUE(scheduler->startScheduler(fatal, error)) << error;
    }

    bool post(const std::string& path, const std::string& body) {
        kx::http::HttpUrl url(directory.baseUrl() + path);
        kx::http::HttpConnectionLocker connection(pool, url);
        return kx::http::HttpHelpers::HttpPostJson(body, connection, url, 200);
    }
    void queue(const std::string& id, int64_t cpu, int64_t memory, int64_t time, const Child& child) {
        {
            std::lock_guard<std::mutex> lock(childMutex);
            children[id] = child;
        }
        ASSERT_TRUE(post("/_control/taskwell/queue", "{\"jobid\": \"" + id +
                                                         "\", \"type\": \"export3d\", "
                                                         "\"cpucount\": " +
                                                         std::to_string(cpu) +
                                                         ", \"maxmemorymb\": " + std::to_string(memory) +
                                                         ", \"maxtimesec\": " + std::to_string(time) + "}"));
    }
    Map solverState() {
        kx::kxVariant value;
        std::string error;
        kx::json::Json2Variant::LoadFromString(
            directory.readStateFile("taskwell/solvers/" + scheduler->getSolverId() + ".json"), value, error);
        return value.isMap() ? *value.toMap() : Map();
    }
    List history(const char* key) {
        const Map state = solverState();
        auto found = state.find(key);
        return found != state.end() && found->second.isList() ? *found->second.toList() : List();
    }
    // The failed-job report of id in some heartbeat, or null.
    const kx::kxVariant* reportOf(const List& heartbeats, const std::string& id) {
        for (const kx::kxVariant& beat : heartbeats) {
            const kx::kxVariant* report =
                beat.isMap() ? beat.toMap()->findPath(("failedjobs/" + id).c_str(), '/') : nullptr;
            if (report != nullptr) return report;
        }
        return nullptr;
    }
    bool everActive(const std::string& id) {
        for (const kx::kxVariant& beat : history("heartbeathistory")) {
            const kx::kxVariant* active = beat.isMap() ? beat.toMap()->findPath("activejobs", '/') : nullptr;
            if (active == nullptr || !active->isList()) continue;
            for (const kx::kxVariant& item : *active->toList())
                if (item.toString() == id) return true;
        }
        return false;
    }

    kxtest::TestPeer directory{"directory/directory_double.py"};
    jobstest::TempFolder tmp;
    std::string envFile;
    kx::http::HttpConnectionPool pool;
    tq::TaskwellScheduler::Parameters parameters;
    tq::TaskwellScheduler::Timings timings;
    std::unique_ptr<tq::tqDirectoryEventFeedListener> feed;
    std::unique_ptr<tq::TaskwellScheduler> scheduler;
    std::mutex childMutex;
    std::map<std::string, Child> children;  // read by the builder on the scheduler thread
};

TEST_F(Scheduler, RegistrationBodyAndIdentifiers) {
    tq::TaskwellWorker::RegisterSolver(tq::TaskwellType_RasterExport, noSolver);
    tq::TaskwellWorker::RegisterSolver(tq::TaskwellType_VectorExport, noSolver);
    start();
    const Map registration = *solverState().at("registration").toMap();
    EXPECT_EQ(registration.at("softwareversion").toString(), "4.1.24.7186 #9a016eff14406b1e");
    EXPECT_EQ(registration.at("displayname").toString(), "bench");
    EXPECT_EQ(registration.at("maxcpu").toInteger(), 8);
    EXPECT_EQ(registration.at("maxmemorymb").toInteger(), 16000);
    EXPECT_EQ(registration.at("openglinfo").toString(), "n/a");
    EXPECT_EQ(registration.at("supportedjobtypes"),
              kx::kxVariant(List(std::vector<std::string>{"export3d", "exportraster", "exportvector"})));
    const std::string id = scheduler->getSolverId();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(id[12], '4');
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos);

    tq::TaskwellScheduler::Parameters some = parameters;
    some.supportedJobTypes = {tq::TaskwellType_RasterExport, static_cast<tq::TaskwellType>(5)};
    tq::TaskwellScheduler other(
        some, pool, *feed, [](auto&&...) {}, nullptr);
    EXPECT_NE(other.getSolverId(), id);
    EXPECT_EQ(other.getSupportedJobTypeNames(), List(std::vector<std::string>{"exportraster"}));
}

TEST_F(Scheduler, RefusedRegistrations) {
    feed.reset(new tq::tqDirectoryEventFeedListener(parameters.backendUrl, {"taskwell"}));
    struct Case {
        int status;
        bool fatal;
    } cases[] = {{403, true}, {400, true}, {503, false}};
    for (const Case& c : cases) {
        directory.setFaults("[{\"path\": \"/register\", \"status\": " + std::to_string(c.status) + "}]");
        tq::TaskwellScheduler refused(
            parameters, pool, *feed, [](auto&&...) {}, nullptr);
        bool fatal = !c.fatal;
        std::string error;
        EXPECT_FALSE(refused.startScheduler(fatal, error));
        EXPECT_EQ(fatal, c.fatal) << c.status;
        EXPECT_EQ(error.rfind("Fail to register solver ", 0), 0u) << error;
    }
    directory.clearFaults();
    // No thread, no unregistration for the refused ones.
    EXPECT_EQ(directory.readStateFile("requests.log").find("/unregister"), std::string::npos);
}

TEST_F(Scheduler, KillTable) {
    start();
    struct Case {
        const char* id;
        int64_t memoryLimit, timeLimit;
        Child child;
        const char* errorType;
        const char* errorInfo;
    } cases[] = {
        {"crash", 256, 60, {3, 0, 0}, "crash", "Job solver return an error"},
        {"timeout", 256, 1, {0, 20000, 0}, "timeout", "Job took too much time"},
        {"hardlimit", 8, 60, {0, 20000, 40}, "outofmemory", "Job required too much memory"},
        {"softlimit", 30, 60, {0, 20000, 45}, "outofmemory", "Job required too much memory"},
        {"done", 256, 60, {0, 200, 0}, nullptr, nullptr},
    };
    for (const Case& c : cases) queue(c.id, 1, c.memoryLimit, c.timeLimit, c.child);
    ASSERT_TRUE(waitFor(
        [&] {
            const List beats = history("heartbeathistory");
            for (const Case& c : cases)
                if (c.errorType != nullptr && reportOf(beats, c.id) == nullptr) return false;
            return true;
        },
        15000));
    const List beats = history("heartbeathistory");
    for (const Case& c : cases) {
        const kx::kxVariant* report = reportOf(beats, c.id);
        if (c.errorType == nullptr) {
            EXPECT_EQ(report, nullptr) << c.id;
            continue;
        }
        ASSERT_NE(report, nullptr) << c.id;
        EXPECT_EQ(report->toMap()->at("errorinfo").toString(), c.errorInfo) << c.id;
        const Map& stats = *report->toMap()->at("stats").toMap();
        EXPECT_EQ(stats.at("errortype").toString(), c.errorType) << c.id;
        EXPECT_FALSE(stats.at("succeeded").toBool());
        EXPECT_EQ(stats.at("type").toString(), "export3d");
        EXPECT_EQ(stats.at("memorylimitmb").toInteger(), c.memoryLimit);
        EXPECT_EQ(stats.at("timelimitms").toInteger(), c.timeLimit * 1000);
    }
    // A delivered report is not sent again; the ended jobs leave "activejobs".
    EXPECT_TRUE(waitFor(
        [&] {
            const List now = history("heartbeathistory");
            const kx::kxVariant& last = now.back();
            return last.toMap()->find("failedjobs") == last.toMap()->end() &&
                   last.toMap()->find("activejobs") == last.toMap()->end();
        },
        5000));
    EXPECT_TRUE(waitFor([] { return kx::kxProcess::ReapEndedOrphans() == 0; }, 3000));
}

TEST_F(Scheduler, CancelledJobIsKilledLaterWithoutReport) {
    start();
    queue("cancelme", 1, 256, 60, {0, 30000, 0});
    ASSERT_TRUE(waitFor([&] { return everActive("cancelme"); }, 5000));
    ASSERT_TRUE(post("/_control/taskwell/cancel", "{\"jobid\": \"cancelme\"}"));
    const auto marked = std::chrono::steady_clock::now();
    // Gone from "activejobs" after the kill delay, never reported.
    ASSERT_TRUE(waitFor(
        [&] {
            const List beats = history("heartbeathistory");
            const kx::kxVariant& last = beats.back();
            return last.toMap()->find("activejobs") == last.toMap()->end();
        },
        8000));
    EXPECT_GE(std::chrono::steady_clock::now() - marked,
              std::chrono::milliseconds(timings.cancelKillDelayMs));
    EXPECT_EQ(reportOf(history("heartbeathistory"), "cancelme"), nullptr);
}

TEST_F(Scheduler, PicksWithinCapacity) {
    start();
    queue("a", 4, 6000, 60, {0, 800, 0});
    queue("b", 4, 6000, 60, {0, 4000, 0});
    queue("c", 4, 6000, 60, {0, 100, 0});
    // Each started worker writes its LP_NUM_THREADS: c started once a had ended.
    ASSERT_TRUE(waitFor([&] { return jobstest::readFile(envFile) == "4\n4\n4\n"; }, 15000))
        << jobstest::readFile(envFile);
    // Every pick asked with free capacity; c came in the pick after a ended, with 4 CPUs and 10000 MB.
    bool sawHalf = false;
    for (const kx::kxVariant& pick : history("picks")) {
        const Map& body = *pick.toMap();
        EXPECT_GT(body.at("availablecpu").toInteger(), 0);
        EXPECT_GT(body.at("availablememorymb").toInteger(), 0);
        EXPECT_EQ(body.at("maxcpu").toInteger(), 8);
        sawHalf = sawHalf || (body.at("availablecpu").toInteger() == 4 &&
                              body.at("availablememorymb").toInteger() == 10000);
    }
    EXPECT_TRUE(sawHalf);
}

TEST_F(Scheduler, DuplicatesAndRefusedValues) {
    start();
    queue("keep", 2, 256, 60, {0, 1500, 0});
    ASSERT_TRUE(waitFor([&] { return everActive("keep"); }, 5000));
    ASSERT_TRUE(
        post("/_control/taskwell/pickreply",
             R"([{"jobid": "keep", "type": "export3d", "cpucount": 2, "maxmemorymb": 256, "maxtimesec": 60},
                         {"jobid": "bad id", "type": "export3d", "cpucount": 1, "maxmemorymb": 256, "maxtimesec": 60},
                         {"jobid": "-dash", "type": "export3d", "cpucount": 1, "maxmemorymb": 256, "maxtimesec": 60},
                         {"jobid": "negative", "type": "export3d", "cpucount": -40, "maxmemorymb": -1000,
                          "maxtimesec": 60}])"));
    ASSERT_TRUE(post("/_control/events", R"({"type": "taskwell", "payload": {"new": true}})"));
    ASSERT_TRUE(waitFor([&] { return reportOf(history("heartbeathistory"), "negative") != nullptr; }, 5000));
    const List beats = history("heartbeathistory");
    for (const char* id : {"bad id", "-dash", "negative"}) {
        const kx::kxVariant* report = reportOf(beats, id);
        ASSERT_NE(report, nullptr) << id;
        EXPECT_EQ(report->toMap()->findPath("stats/errortype", '/')->toString(), "crash");
    }
    // The copy of "keep" neither replaced nor orphaned the running worker: it ends well, unreported.
    ASSERT_TRUE(waitFor(
        [&] {
            const List latest = history("heartbeathistory");
            return latest.back().toMap()->find("activejobs") == latest.back().toMap()->end();
        },
        8000));
    EXPECT_EQ(reportOf(history("heartbeathistory"), "keep"), nullptr);
    EXPECT_EQ(jobstest::readFile(envFile), "2\n");
    // Nothing refused was reserved: no pick ever offered more than the machine has.
    for (const kx::kxVariant& pick : history("picks")) {
        EXPECT_LE(pick.toMap()->at("availablecpu").toInteger(), 8);
        EXPECT_LE(pick.toMap()->at("availablememorymb").toInteger(), 16000);
    }
}

// A pick reply may hand out more than the machine has free: jobs beyond the CPU or memory left when
// their turn comes are not started and are reported as "crash"; the workers that run together never
// need more than the limits (spans written by the workers themselves).
TEST_F(Scheduler, PickReplyBeyondTheLimitsStartsOnlyWhatFits) {
    struct Job {
        std::string id;
        int64_t cpu, memory;
    };
    struct Case {
        const char* name;
        uint64_t maxCpu, maxMemoryMB;
        std::vector<Job> jobs;
        std::set<std::string> started;
    };
    std::vector<Job> thirty;
    for (int i = 0; i < 30; ++i) thirty.push_back({"j" + std::to_string(100 + i), 1, 64});
    const Case cases[] = {
        {"cpu", 2, 2048, thirty, {"j100", "j101"}},
        {"memory",
         8,
         2048,
         {{"m1", 1, 1000}, {"m2", 1, 1000}, {"m3", 1, 1000}, {"m4", 1, 48}},
         {"m1", "m2", "m4"}},
        {"larger than the machine",
         2,
         2048,
         {{"big", 3, 10}, {"huge", 1, 4096}, {"fits", 2, 2048}, {"late", 1, 0}},
         {"fits"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        parameters.maxCpu = c.maxCpu;
        parameters.maxMemoryMB = c.maxMemoryMB;
        const std::string spanFile = tmp.path() + "/spans-" + std::to_string(&c - cases) + ".txt";
        ::setenv("SCHEDULER_CHILD_SPAN_FILE", spanFile.c_str(), 1);
        std::string reply = "[";
        for (const Job& job : c.jobs) {
            {
                std::lock_guard<std::mutex> lock(childMutex);
                children[job.id] = Child{0, 1000, 0};
            }
            reply += std::string(reply.size() > 1 ? "," : "") + R"({"jobid": ")" + job.id +
                     R"(", "type": "export3d", "cpucount": )" + std::to_string(job.cpu) +
                     R"(, "maxmemorymb": )" + std::to_string(job.memory) + R"(, "maxtimesec": 60})";
        }
        // The first pick of the new solver gets the reply.
        ASSERT_TRUE(post("/_control/taskwell/pickreply", reply + "]"));
        start();
        auto spans = [&] {
            std::vector<std::string> lines;
            std::istringstream text(jobstest::readFile(spanFile));
            for (std::string line; std::getline(text, line);) lines.push_back(line);
            return lines;
        };
        // On a time-out the checks below tell what went wrong.
        EXPECT_TRUE(waitFor(
            [&] {
                const List beats = history("heartbeathistory");
                for (const Job& job : c.jobs)
                    if (c.started.count(job.id) == 0 && reportOf(beats, job.id) == nullptr) return false;
                return spans().size() == c.started.size();
            },
            15000));

        const List beats = history("heartbeathistory");
        std::map<std::string, Job> byId;
        for (const Job& job : c.jobs) byId[job.id] = job;
        for (const Job& job : c.jobs) {
            const kx::kxVariant* report = reportOf(beats, job.id);
            if (c.started.count(job.id) != 0) {
                EXPECT_EQ(report, nullptr) << job.id;
                continue;
            }
            EXPECT_NE(report, nullptr) << job.id;
            if (report == nullptr) continue;
            EXPECT_EQ(report->toMap()->findPath("stats/errortype", '/')->toString(), "crash") << job.id;
            EXPECT_EQ(report->toMap()->findPath("stats/memorylimitmb", '/')->toInteger(), job.memory);
            EXPECT_FALSE(everActive(job.id)) << job.id;
        }
        // Sweep over the workers' own spans: CPUs and memory in use at once stay within the limits.
        std::vector<std::pair<long long, const Job*>> events;  // +start, -end (ends first on a tie)
        std::set<std::string> ran;
        for (const std::string& line : spans()) {
            std::istringstream fields(line);
            std::string id;
            long long begin = 0, end = 0;
            fields >> id >> begin >> end;
            ASSERT_EQ(byId.count(id), 1u) << line;
            ran.insert(id);
            events.push_back({2 * begin + 1, &byId[id]});
            events.push_back({2 * end, &byId[id]});
        }
        EXPECT_EQ(ran, c.started);
        std::sort(events.begin(), events.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        int64_t cpu = 0, memory = 0, peakCpu = 0, peakMemory = 0;
        for (const auto& event : events) {
            const int64_t sign = (event.first & 1) != 0 ? 1 : -1;
            cpu += sign * event.second->cpu;
            memory += sign * event.second->memory;
            peakCpu = std::max(peakCpu, cpu);
            peakMemory = std::max(peakMemory, memory);
        }
        EXPECT_LE(peakCpu, static_cast<int64_t>(c.maxCpu));
        EXPECT_LE(peakMemory, static_cast<int64_t>(c.maxMemoryMB));
        for (const kx::kxVariant& pick : history("picks")) {
            EXPECT_GE(pick.toMap()->at("availablecpu").toInteger(), 0);
            EXPECT_GE(pick.toMap()->at("availablememorymb").toInteger(), 0);
        }
        scheduler.reset();
        ::unsetenv("SCHEDULER_CHILD_SPAN_FILE");
    }
}

// The log lines of the scheduler thread as they come, for a test thread that waits for one.
class LogLines : public kx::kxLog::Handler {
public:
    void write(const kx::kxLog::LogEntry& entry, bool) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.push_back(std::string(kx::kxLogTypeName(entry.mLevel)) + ":" + entry.mMessage);
        mChanged.notify_all();
    }
    bool waitForLineStarting(const std::string& start, int64_t timeoutMs) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return std::any_of(mLines.begin(), mLines.end(),
                               [&](const std::string& line) { return line.rfind(start, 0) == 0; });
        });
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLines;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mLines;
};

// The stop waits for the workers: a job whose worker ends with 0 meanwhile has reported its outcome
// and is not handed back; one whose worker ends otherwise (250: stopped before reporting; 3: crashed)
// is; the workers still running when the wait is over are killed with a WARNING naming their job and
// handed back. Here the workers end once the stop has begun: the test releases them when the stop's
// line appears.
TEST_F(Scheduler, StopWaitsForTheWorkersAndHandsBackTheUnfinishedJobs) {
    kx::kxLog::createInstance(false);
    kx::kxLog::msInstance->setEchoToConsole(false);
    const auto log = std::make_shared<LogLines>();
    kx::kxLog::msInstance->installHandler(log);
    const std::string release = tmp.path() + "/release";
    ::setenv("SCHEDULER_CHILD_RELEASE_FILE", release.c_str(), 1);
    timings.stopGraceMs = 2000;
    start();
    const struct {
        const char* id;
        Child child;
    } jobs[] = {
        {"b", {0, 60000, 0}},  // still running when the wait is over
        {"a", {0, 60000, 0}},
        {"ends", {0, -1, 0}},  // ends well during the stop: its outcome is with the directory
        {"stopped", {250, -1, 0}},
        {"crashes", {3, -1, 0}},
    };
    for (const auto& job : jobs) queue(job.id, 1, 256, 60, job.child);
    ASSERT_TRUE(waitFor(
        [&] {
            return std::all_of(std::begin(jobs), std::end(jobs),
                               [&](const auto& job) { return everActive(job.id); });
        },
        10000));
    std::thread releaser([&] {
        EXPECT_TRUE(log->waitForLineStarting("INFO:Stop of taskwell solver 'bench': waiting up to 2", 10000));
        jobstest::writeFile(release, "");
    });
    scheduler.reset();
    releaser.join();
    kx::kxLog::msInstance->removeHandler(log.get());
    ::unsetenv("SCHEDULER_CHILD_RELEASE_FILE");

    const std::string requests = directory.readStateFile("requests.log");
    EXPECT_NE(
        requests.find("{\\\"jobstoreschedule\\\":[\\\"a\\\",\\\"b\\\",\\\"crashes\\\",\\\"stopped\\\"]}"),
        std::string::npos)
        << requests;
    const std::vector<std::string> lines = log->lines();
    for (const std::string& expected :
         {std::string("WARNING:Taskwell a still running at the stop of the solver after "),
          std::string("WARNING:Taskwell b still running at the stop of the solver after "),
          std::string("WARNING:Taskwell crashes ended with code 3 at the stop of the solver: handed back"),
          std::string(
              "WARNING:Taskwell stopped ended with code 250 at the stop of the solver: handed back")}) {
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.rfind(expected, 0) == 0; }),
                  1)
            << expected;
    }
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("Taskwell ends "), std::string::npos) << line;
        if (line.find("still running at the stop") != std::string::npos) {
            EXPECT_NE(line.find(": killed, handed back to be scheduled again"), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(waitFor([] { return kx::kxProcess::ReapEndedOrphans() == 0; }, 3000));
}

// No job vanishes at the stop: each ends reported in a heartbeat or queued again by the
// unregistration, as the directory double's job files show. The workers: "before" crashes before the
// stop and its report waits, its heartbeat having failed; "refused" is refused at its pick (its report
// waits likewise); "during" crashes during the stop's wait (released when the stop's line appears);
// "running" is still running when the wait is over. When the stop's own heartbeat fails too, the jobs
// of the waiting reports are handed back with the others.
TEST_F(Scheduler, StopEndsEveryJobReportedOrQueuedAgain) {
    kx::kxLog::createInstance(false);
    kx::kxLog::msInstance->setEchoToConsole(false);
    timings.heartbeatIntervalMs = 600000;  // no heartbeat but those of the failures and the stop
    timings.heartbeatRetryMs = 600000;
    timings.stopGraceMs = 1500;
    const struct Case {
        const char* name;
        bool stopHeartbeatFails;
    } cases[] = {{"reported", false}, {"handed", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string prefix = c.name;
        const std::string before = prefix + "-before", refused = "-" + prefix + "-refused",
                          during = prefix + "-during", running = prefix + "-running";
        const auto log = std::make_shared<LogLines>();
        kx::kxLog::msInstance->installHandler(log);
        const std::string release = tmp.path() + "/release-" + prefix;
        const std::string started = tmp.path() + "/started-" + prefix;
        ::setenv("SCHEDULER_CHILD_RELEASE_FILE", release.c_str(), 1);
        ::setenv("SCHEDULER_CHILD_ENV_FILE", started.c_str(), 1);
        start();
        const std::string solver = scheduler->getSolverId();
        queue(during, 1, 256, 60, {3, -1, 0});
        queue(running, 1, 256, 60, {0, 60000, 0});
        ASSERT_TRUE(waitFor([&] { return jobstest::readFile(started) == "1\n1\n"; }, 10000));

        // The heartbeats of this solver fail from now on: the reports of the next two jobs wait.
        directory.setFaults(R"([{"path": "taskwellsolver/)" + solver + R"(/register$", "status": 503}])");
        queue(before, 1, 256, 60, {3, 0, 0});
        queue(refused, 1, 256, 60, {0, 0, 0});
        auto failedHeartbeatReports = [&] {
            std::set<std::string> ids;
            for (const std::string& line : directory.requestLog()) {
                kx::kxVariant entry, body;
                std::string error;
                if (!kx::json::Json2Variant::LoadFromString(line, entry, error) || !entry.isMap()) continue;
                const Map& request = *entry.toMap();
                if (request.find("fault") == request.end() ||
                    request.textAt("path").find(solver + "/register") == std::string::npos ||
                    !kx::json::Json2Variant::LoadFromString(request.textAt("body"), body, error) ||
                    !body.isMap())
                    continue;
                const kx::kxVariant* failed = body.toMap()->findPath("failedjobs", '/');
                if (failed == nullptr || !failed->isMap()) continue;
                for (const auto& report : *failed->toMap()) ids.insert(report.first);
            }
            return ids;
        };
        ASSERT_TRUE(waitFor(
            [&] {
                const std::set<std::string> ids = failedHeartbeatReports();
                return ids.count(before) != 0 && ids.count(refused) != 0;
            },
            10000));
        if (!c.stopHeartbeatFails) directory.clearFaults();

        std::thread releaser([&] {
            EXPECT_TRUE(log->waitForLineStarting("INFO:Stop of taskwell solver 'bench'", 10000));
            jobstest::writeFile(release, "");
        });
        scheduler.reset();
        releaser.join();
        kx::kxLog::msInstance->removeHandler(log.get());
        directory.clearFaults();

        auto stateMap = [&](const std::string& path) {
            kx::kxVariant value;
            std::string error;
            kx::json::Json2Variant::LoadFromString(directory.readStateFile(path), value, error);
            return value.isMap() ? *value.toMap() : Map();
        };
        auto job = [&](const std::string& id) { return stateMap("taskwell/jobs/" + id + "/job.json"); };
        auto queuedAgain = [&](const std::string& id) {
            const Map state = job(id);
            const kx::kxVariant* count = state.findPath("rescheduled", '/');
            return state.find("picked") == state.end() && state.find("failed") == state.end() &&
                   count != nullptr && count->toInteger() == 1;
        };
        auto reportedCrash = [&](const std::string& id) {
            const Map state = job(id);
            const kx::kxVariant* type = state.findPath("failed/stats/errortype", '/');
            return state.textAt("picked") == solver && type != nullptr && type->toString() == "crash" &&
                   state.find("rescheduled") == state.end();
        };
        for (const std::string& id : {during, running}) EXPECT_TRUE(queuedAgain(id)) << id;
        for (const std::string& id : {before, refused}) {
            if (c.stopHeartbeatFails) {
                EXPECT_TRUE(queuedAgain(id)) << id;
            } else {
                EXPECT_TRUE(reportedCrash(id)) << id;
            }
        }
        const Map solverFile = stateMap("taskwell/solvers/" + solver + ".json");
        const kx::kxVariant* handedBack = solverFile.findPath("unregistration/jobstoreschedule", '/');
        ASSERT_NE(handedBack, nullptr);
        std::vector<std::string> expected = {during, running};
        if (c.stopHeartbeatFails) expected.insert(expected.end(), {before, refused});
        std::sort(expected.begin(), expected.end());
        std::string handedBackText, expectedText;
        kx::json::Json2Variant::Convert(*handedBack, handedBackText, false);
        kx::json::Json2Variant::Convert(kx::kxVariant(List(expected)), expectedText, false);
        EXPECT_EQ(handedBackText, expectedText);
        if (c.stopHeartbeatFails) {
            const std::vector<std::string> lines = log->lines();
            for (const std::string& id : {before, refused}) {
                const std::string line =
                    "WARNING:Taskwell " + id +
                    " failure report not delivered at the stop of the solver: handed back";
                EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& l) { return l.rfind(line, 0) == 0; }),
                          1)
                    << id;
            }
        }
        EXPECT_TRUE(waitFor([] { return kx::kxProcess::ReapEndedOrphans() == 0; }, 3000));
        // The jobs queued again leave the queue: the next case's solver would pick them.
        for (const std::string& id : {before, refused, during, running}) {
            EXPECT_TRUE(kx::kxDirUtils::ClearFolderUtf8(directory.stateDir() + "/taskwell/jobs/" + id, true,
                                                        nullptr, nullptr));
        }
    }
    ::unsetenv("SCHEDULER_CHILD_RELEASE_FILE");
}

TEST_F(Scheduler, NewJobEventBringsThePickForward) {
    timings.pickIntervalMs = 600000;
    timings.heartbeatIntervalMs = 600000;
    start();
    ASSERT_TRUE(waitFor([&] { return history("picks").size() == 1; }, 5000));
    queue("evented", 1, 256, 60, {0, 0, 0});  // the queue emits {"new": true}
    // The event asked at once (a third pick follows when the job has ended).
    EXPECT_TRUE(waitFor([&] { return history("picks").size() >= 2; }, 3000));
    EXPECT_TRUE(waitFor([&] { return jobstest::readFile(envFile) == "1\n"; }, 3000));
}

// A worker's end brings the watch forward: its report and the pick of the capacity it frees come
// without waiting for the periods (all ten minutes here).
TEST_F(Scheduler, WorkerEndBringsTheWatchAndThePickForward) {
    timings.watchIntervalMs = 600000;
    timings.pickIntervalMs = 600000;
    timings.heartbeatIntervalMs = 600000;
    start();
    queue("first", 8, 256, 60, {3, 1500, 0});  // takes every CPU, then crashes
    ASSERT_TRUE(waitFor([&] { return jobstest::readFile(envFile) == "8\n"; }, 5000));
    queue("second", 8, 256, 60, {0, 0, 0});  // its event finds no free CPU
    EXPECT_TRUE(waitFor([&] { return jobstest::readFile(envFile) == "8\n8\n"; }, 20000));
    EXPECT_TRUE(waitFor([&] { return reportOf(history("heartbeathistory"), "first") != nullptr; }, 20000));
    const List beats = history("heartbeathistory");
    const kx::kxVariant* report = reportOf(beats, "first");
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->toMap()->findPath("stats/errortype", '/')->toString(), "crash");
}

}  // namespace
