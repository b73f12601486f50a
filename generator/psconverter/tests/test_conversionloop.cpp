#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "generator/psconverter/driver/ConversionLoop.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxTestPeer.h"

namespace {

using tq::server::structure::ipc::Job;
namespace ipc = tq::server::structure::ipc;

const std::string kModels = "/usr/share/assimp/models/";
constexpr uint64_t kMiB = 1048576;

struct Flag : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return set.load(); }
    std::atomic<bool> set{false};
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Children of this process that run the test worker, ended but not reaped ones included.
int testWorkersLeft() {
    const std::string name =
        std::filesystem::path(KX_PSCONVERTER_TEST_WORKER).filename().string().substr(0, 15);
    int left = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = readFile(entry.path().string() + "/stat");
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        left += parent == static_cast<long>(::getpid()) && stat.substr(open + 1, close - open - 1) == name;
    }
    return left;
}

class ConversionLoop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(directory.isRunning()) << directory.startError();
        mTemp = mTmp.path();
        url = kx::http::HttpUrl(directory.baseUrl() + "/directory");
    }

    Job job(const std::string& id, const std::string& file) {
        Job j;
        j.uniqueId = id;
        j.convResultDescriptor = id;
        j.file = file;
        j.tempFolder = mTemp;
        j.convResult = mTemp + "/results/" + id + ".json";
        j.outputUnit = ipc::UnitMm;
        j.fixInvalidXFormsMode = ipc::FixXFormsNever;
        j.geometryLevel = 1;
        j.jobResultBufferSize = 64 << 20;
        ipc::readGeometrySettingsDefault(j.geometrySettings);
        return j;
    }

    // A source that hands out the whole list on its first call.
    tq::psconverter::JobSource source(std::list<Job> jobs) {
        auto pending = std::make_shared<std::list<Job>>(std::move(jobs));
        return [pending](uint64_t, std::list<Job>& out) {
            out.splice(out.end(), *pending);
            return true;
        };
    }

    int run(std::list<Job> jobs, std::list<Job>* retry, uint64_t memory = 4096 * kMiB,
            const kx::kxCancelInterfaceReadOnly* cancel = nullptr,
            tq::psconverter::PassOutcome* outcome = nullptr) {
        return tq::psconverter::runConversionLoop(KX_PSCONVERTER_TEST_WORKER, source(std::move(jobs)), retry,
                                                  memory, 120, 2, 1, connections, url, "gp", cancel, outcome);
    }
    // The "Failed job" WARNING lines, without their level.
    static std::vector<std::string> failedJobLines(const kxtest::LogCapture& log) {
        std::vector<std::string> lines;
        for (const std::string& line : log.lines()) {
            if (line.rfind("WARNING:Failed job ", 0) == 0) lines.push_back(line.substr(8));
        }
        return lines;
    }

    std::string stored(const std::string& id) {
        return directory.readStateFile("geometrypool/gp/convresults/" + id + "/convresult.bin");
    }

    kxtest::TestPeer directory{"directory/directory_double.py"};
    kx::http::HttpUrl url;
    kx::http::HttpConnectionPool connections;
    kxtest::TempFolder mTmp{"kxloop"};
    std::string mTemp;
};

TEST_F(ConversionLoop, ConvertsOnWorkersAndUploadsTheResults) {
    std::list<Job> retry;
    kxtest::LogCapture log;
    EXPECT_EQ(run({job("box", kModels + "OBJ/box.obj"), job("spider", kModels + "STL/Spider_binary.stl"),
                   job("duck", kModels + "Collada/duck.dae")},
                  &retry),
              0);
    EXPECT_TRUE(retry.empty());
    // The workers are stopped (and reaped) before the pass returns, while the last results go up.
    EXPECT_EQ(testWorkersLeft(), 0);
    for (const char* id : {"box", "spider", "duck"}) {
        SCOPED_TRACE(id);
        const std::string local = readFile(mTemp + "/results/" + id + ".json");
        EXPECT_FALSE(local.empty());
        EXPECT_EQ(stored(id), local);
    }
    bool table = false, stopFailed = false;
    for (const std::string& line : log.lines()) {
        table |= line.find("Worker processing time") != std::string::npos;
        stopFailed |= line.find("Failed to stop scheduler") != std::string::npos;
    }
    EXPECT_TRUE(table);
    EXPECT_FALSE(stopFailed);
}

// A source that hands out one job per call: the summary counts every job of the pass.
TEST_F(ConversionLoop, ASourceOfSeveralCallsCountsEveryJob) {
    auto pending = std::make_shared<std::list<Job>>(std::list<Job>{job("a", kModels + "OBJ/box.obj"),
                                                                   job("b", kModels + "OBJ/box.obj"),
                                                                   job("c", kModels + "OBJ/box.obj")});
    const tq::psconverter::JobSource oneByOne = [pending](uint64_t, std::list<Job>& out) {
        if (!pending->empty()) out.splice(out.end(), *pending, pending->begin());
        return true;
    };
    kxtest::LogCapture log;
    tq::psconverter::PassOutcome outcome;
    EXPECT_EQ(tq::psconverter::runConversionLoop(KX_PSCONVERTER_TEST_WORKER, oneByOne, nullptr, 4096 * kMiB,
                                                 120, 2, 1, connections, url, "gp", nullptr, &outcome),
              0);
    EXPECT_EQ(outcome.processed, 3u);
    EXPECT_EQ(outcome.sent, 3u);
    EXPECT_EQ(outcome.failedJobs, 0u);
    // The summary's row: Processed 3, Sent to cache 3, Aborted 0.
    std::string summary;
    for (const std::string& line : log.lines())
        if (line.find("Conversion job summary") != std::string::npos) summary = line;
    std::vector<std::string> cells;
    std::istringstream rows(summary);
    bool header = false;
    for (std::string row; std::getline(rows, row) && cells.empty();) {
        if (!header || row.find_first_not_of("|+-= ") == std::string::npos) {  // up to the header, rules
            header = header || row.find("| Processed |") != std::string::npos;
            continue;
        }
        std::istringstream split(row);
        for (std::string cell; std::getline(split, cell, '|');) {
            cell.erase(0, cell.find_first_not_of(' '));
            cell.erase(cell.find_last_not_of(' ') + 1);
            if (!cell.empty()) cells.push_back(cell);
        }
    }
    ASSERT_GE(cells.size(), 3u) << summary;
    EXPECT_EQ(cells[0], "3") << summary;
    EXPECT_EQ(cells[1], "3") << summary;
    EXPECT_EQ(cells[2], "0") << summary;
}

TEST_F(ConversionLoop, JobsRefusedBeforeDispatchGetAFailureDocumentOnly) {
    Job noTemp = job("notemp", kModels + "OBJ/box.obj");
    noTemp.tempFolder = mTemp + "/missing";
    Job invalid = job("invalid", "");
    std::list<Job> retry;
    kxtest::LogCapture log;
    tq::psconverter::PassOutcome outcome;
    EXPECT_EQ(
        run({noTemp, invalid, job("box", kModels + "OBJ/box.obj")}, &retry, 4096 * kMiB, nullptr, &outcome),
        0);
    const std::vector<std::string> expected{
        "Failed job notemp (" + kModels + "OBJ/box.obj) : Fail to create local geometry folder",
        "Failed job invalid () : Job is not valid"};
    EXPECT_EQ(failedJobLines(log), expected);
    EXPECT_EQ(outcome.processed, 3u);
    EXPECT_EQ(outcome.sent, 1u);
    EXPECT_EQ(outcome.failedJobs, 2u);
    EXPECT_EQ(outcome.failedSourceModels, 0u);
    const std::string first = readFile(noTemp.convResult);
    EXPECT_NE(first.find("Fail to create local geometry folder"), std::string::npos) << first;
    const std::string second = readFile(invalid.convResult);
    EXPECT_NE(second.find("Job is not valid"), std::string::npos) << second;
    EXPECT_EQ(stored("notemp"), "");
    EXPECT_EQ(stored("invalid"), "");
    EXPECT_NE(stored("box"), "");
}

TEST_F(ConversionLoop, OutOfMemoryJobsAreRetriedThenReported) {
    std::list<Job> retry;
    const Job duck = job("duck", kModels + "Collada/duck.dae");
    // A cap below any process: the worker is killed as soon as it holds the job.
    kxtest::LogCapture log;
    tq::psconverter::PassOutcome first, second;
    EXPECT_EQ(run({duck}, &retry, 1 * kMiB, nullptr, &first), 0);
    ASSERT_EQ(retry.size(), 1u);
    EXPECT_EQ(retry.front().uniqueId, "duck");
    EXPECT_EQ(stored("duck"), "");
    EXPECT_TRUE(failedJobLines(log).empty());  // set aside, not failed yet
    EXPECT_EQ(first.processed, 1u);
    EXPECT_EQ(first.sent, 0u);
    EXPECT_EQ(first.failedJobs, 0u);
    std::list<Job> again = std::move(retry);
    EXPECT_EQ(run(again, nullptr, 1 * kMiB, nullptr, &second), 0);
    const std::string document = readFile(duck.convResult);
    EXPECT_NE(document.find("Job failed Worker process used"), std::string::npos) << document;
    EXPECT_EQ(stored("duck"), document);
    const std::vector<std::string> lines = failedJobLines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Failed job duck (" + duck.file + ") : Job failed Worker process used", 0), 0u)
        << lines[0];
    EXPECT_EQ(second.processed, 1u);
    EXPECT_EQ(second.sent, 1u);
    EXPECT_EQ(second.failedJobs, 1u);
}

TEST_F(ConversionLoop, ResultThatDoesNotDecodeFailsThePassAndIsNotUploaded) {
    std::list<Job> retry;
    ::setenv("KX_TEST_WORKER_GARBAGE", "1", 1);
    kxtest::LogCapture log;
    const int code = run({job("box", kModels + "OBJ/box.obj")}, &retry);
    ::unsetenv("KX_TEST_WORKER_GARBAGE");
    EXPECT_EQ(code, 249);
    EXPECT_EQ(stored("box"), "");
    for (const std::string& request : directory.requestLog()) {
        EXPECT_EQ(request.find("/convresult\""), std::string::npos) << request;
    }
    bool critical = false;
    for (const std::string& line : log.lines()) critical |= line == "CRITICAL:Failed to decode a job result";
    EXPECT_TRUE(critical);
}

TEST_F(ConversionLoop, EmptyFailingAndCancelledPasses) {
    std::list<Job> retry;
    EXPECT_EQ(run({}, &retry), 0);
    const tq::psconverter::JobSource failing = [](uint64_t, std::list<Job>&) { return false; };
    EXPECT_EQ(tq::psconverter::runConversionLoop(KX_PSCONVERTER_TEST_WORKER, failing, &retry, kMiB, 0, 1, 1,
                                                 connections, url, "gp", nullptr),
              249);
    Flag cancel;
    cancel.set = true;
    EXPECT_EQ(run({job("box", kModels + "OBJ/box.obj")}, &retry, 4096 * kMiB, &cancel), 250);
    EXPECT_EQ(
        tq::psconverter::runConversionLoop("relative/worker", source({job("x", kModels + "OBJ/box.obj")}),
                                           &retry, kMiB, 0, 1, 1, connections, url, "gp", nullptr),
        249);
}

// Files as the failure lines show them: URLs without their user information or secret values.
TEST(ConversionLoopFiles, DisplayableJobFiles) {
    const std::pair<std::string, std::string> cases[] = {
        {"/data/part.stl", "/data/part.stl"},
        {"", ""},
        {"http://user:secret@127.0.0.1:8080/files/part.stl", "http://127.0.0.1:8080/files/part.stl"},
        {"https://host/files/part.stl?token=abc&v=2", "https://host/files/part.stl?token=***&v=2"},
        {"http://user:secret@", "http URL that does not parse"},
    };
    for (const auto& c : cases) EXPECT_EQ(tq::psconverter::displayableJobFile(c.first), c.second) << c.first;
}

}  // namespace
