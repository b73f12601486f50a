#pragma once
// The export solvers' roads that end before any set-up, one table for every solver: job information
// missing (the token's claims, an address, the build properties; checked before the job data), and
// job data that is empty, short, not JSON or not an array. Each road records one job error, once,
// after the line that says why; SolverRoads::run solves one road on a worker of its own (no service
// answers: the roads end before any request).

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "jobs/TaskwellWorker.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace solverroads {

struct Road {
    const char* what;
    std::string payload;
    uint64_t announced;  // bytes announced for the payload
    bool withDevice;
    const char* missing;  // of the job information: "claims", "build", "proxy", "backend" or ""
    const char* error;    // public error name
    const char* line;     // the job error's line after "[job <id>] "
    std::string cause;    // the line before it, empty when none
};

// The job information every solver checks before the job data, one road a missing piece; job: valid
// job data.
inline std::vector<Road> missingInformation(const std::string& job) {
    return {
        {"no build properties", job, job.size(), true, "build", "InternalError",
         "Missing information to process the job", ""},
        {"no token claims", job, job.size(), true, "claims", "InternalError",
         "Missing information to process the job", ""},
        {"no claims nor job data", "", 0, true, "claims", "InternalError",
         "Missing information to process the job", ""},
        {"no proxy address", job, job.size(), true, "proxy", "InternalError",
         "Missing information to process the job", ""},
        {"no back-end address", job, job.size(), true, "backend", "InternalError",
         "Missing information to process the job", ""},
    };
}

// The job data every solver reads alike once the job information is whole: no task, or bytes that are
// short, not JSON or no array (the cause's line after prefix). job: valid job data.
inline std::vector<Road> unreadableJobData(const std::string& job, const std::string& prefix) {
    const std::string shortRead = prefix + "Short read of the job data";
    const std::string notJson = prefix + "The job data is not JSON";
    const std::string notList = prefix + "The job data is not a JSON array";
    return {
        {"no bytes", "", 0, true, "", "FailToParsePayload", "An empty export job was scheduled", ""},
        {"no device", "", 0, false, "", "FailToParsePayload", "An empty export job was scheduled", ""},
        {"an empty list", "[]", 2, true, "", "FailToParsePayload", "An empty export job was scheduled", ""},
        {"short read", job.substr(0, 20), job.size(), true, "", "FailToParsePayload",
         "Failed to load job export parameters", shortRead},
        {"no device for announced bytes", "", 12, false, "", "FailToParsePayload",
         "Failed to load job export parameters", shortRead},
        {"not JSON", "not json", 8, true, "", "FailToParsePayload", "Failed to load job export parameters",
         notJson},
        {"truncated JSON", job.substr(0, job.size() - 3), job.size() - 3, true, "", "FailToParsePayload",
         "Failed to load job export parameters", notJson},
        {"an object", R"({"outputs":[]})", 14, true, "", "FailToParsePayload",
         "Failed to load job export parameters", notList},
    };
}

class SolverRoads : public ::testing::Test {
protected:
    using SolverFactory = tq::TaskwellWorker::TaskwellSolverInterface* (*)();

    // The road through a new solver of create: solve fails with the road's one job error, its line
    // the last CRITICAL one, the cause's line (when given) the one before.
    void run(const Road& road, SolverFactory create) {
        SCOPED_TRACE(road.what);
        tq::WorkerDebugOptions options;
        tq::TaskwellWorker worker(kx::http::HttpUrl("http://127.0.0.1:1/directory"), jobId, 2, 512, 60,
                                  tmp.path(), options, nullptr, 0);
        kx::kxDirUtils::MkpathUtf8(worker.getWorkingFolder());
        tq::TaskwellWorker::JobInfo& info = worker.editJobInfo();
        info.jobId = jobId;
        const std::string missing = road.missing;
        if (missing != "claims")
            info.dataSessionTokenContentMap["buildid"] = kx::kxVariant(std::string("b1"));
        if (missing != "proxy") info.proxyBackendUrl = kx::http::HttpUrl("http://127.0.0.1:1/proxy");
        if (missing != "backend")
            info.dataSessionBackendUrl = kx::http::HttpUrl("http://127.0.0.1:1/backend");
        if (missing != "build") info.buildProperties = zq::zqBuildProperties();
        std::unique_ptr<tq::TaskwellWorker::TaskwellSolverInterface> solver(create());
        bool cancelled = false;
        solver->setWorker(worker, cancelled);
        std::unique_ptr<kx::kxIoDevice> device;
        if (road.withDevice)
            device.reset(new kx::kxIoDeviceByteContainerReadOnly(road.payload.data(), road.payload.size()));
        tq::TaskwellWorker::SolvingStats stats;
        kxtest::LogCapture log;
        EXPECT_FALSE(solver->solve(std::move(device), road.announced, stats));
        EXPECT_EQ(worker.getPublicErrors(), std::vector<std::string>{road.error});
        std::vector<std::string> critical;
        for (const std::string& line : log.lines())
            if (line.rfind("CRITICAL:", 0) == 0) critical.push_back(line);
        const std::string jobLine = "CRITICAL:[job " + jobId + "] " + road.error + " " + road.line;
        const size_t expected = road.cause.empty() ? 1 : 2;
        ASSERT_EQ(critical.size(), expected);
        EXPECT_EQ(critical.back(), jobLine);
        if (expected == 2) {
            EXPECT_EQ(critical[0].rfind("CRITICAL:" + road.cause, 0), 0u) << critical[0];
        }
    }

    // "[job <id>] ", the solvers' prefix of the job's lines.
    std::string prefix() const { return "[job " + jobId + "] "; }

    kxtest::TempFolder tmp{"solverroads"};
    std::string jobId = "0123456789abcdef0123456789abcdef";
};

}  // namespace solverroads
