// The vector export solver's roads that end before rendering: job information missing (the token's
// claims, an address, the build properties; checked before the job data), job data that is empty,
// short, not JSON, not an array or refused. Each records one job error, once, after the line that
// says why. The raster export solver checks the same job information first.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "jobrenderer/solvers/TaskwellSolverRasterExport.h"
#include "jobrenderer/solvers/TaskwellSolverVectorialExport.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

struct Road {
    const char* what;
    std::string payload;
    uint64_t announced;  // bytes announced for the payload
    bool withDevice;
    const char* missing;  // of the job information: "claims", "build", "proxy", "backend" or ""
    const char* error;    // public error name
    const char* line;     // the job error's line after "[job <id>] "
    const char* cause;    // the line before it, "" when none
};

// The job information both solvers check before the job data, one road a missing piece; job: valid
// job data.
std::vector<Road> missingInformation(const std::string& job) {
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

class VectorSolverRoads : public ::testing::Test {
protected:
    using SolverFactory = tq::TaskwellWorker::TaskwellSolverInterface* (*)();

    void run(const Road& road, SolverFactory create = tq::solvers::createVectorialExportSolver) {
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
        const size_t expected = road.cause[0] != '\0' ? 2 : 1;
        ASSERT_EQ(critical.size(), expected);
        EXPECT_EQ(critical.back(), jobLine);
        if (expected == 2) {
            EXPECT_EQ(critical[0].rfind(std::string("CRITICAL:") + road.cause, 0), 0u) << critical[0];
        }
    }

    kxtest::TempFolder tmp{"vectorroads"};
    std::string jobId = "0123456789abcdef0123456789abcdef";
};

TEST_F(VectorSolverRoads, FailuresBeforeRendering) {
    const std::string job =
        R"([{"outputs":[{"format":"svg","arealayers":[],"page":{"width":210,"height":297},"viewpoint":{)"
        R"("location":[0,0,0],"dvector":[0,0,-1],"uvector":[0,1,0],"umin":-1,"umax":1,"rmin":-1,"rmax":1}}]}])";
    const std::string prefix = "[job " + jobId + "] ";
    const std::string shortRead = prefix + "Short read of the job data";
    const std::string notJson = prefix + "The job data is not JSON";
    const std::string notList = prefix + "The job data is not a JSON array";
    for (const Road& road : missingInformation(job)) run(road);
    const Road roads[] = {
        {"no bytes", "", 0, true, "", "FailToParsePayload", "An empty export job was scheduled", ""},
        {"no device", "", 0, false, "", "FailToParsePayload", "An empty export job was scheduled", ""},
        {"an empty list", "[]", 2, true, "", "FailToParsePayload", "An empty export job was scheduled", ""},
        {"short read", job.substr(0, 20), job.size(), true, "", "FailToParsePayload",
         "Failed to load job export parameters", shortRead.c_str()},
        {"no device for announced bytes", "", 12, false, "", "FailToParsePayload",
         "Failed to load job export parameters", shortRead.c_str()},
        {"not JSON", "not json", 8, true, "", "FailToParsePayload", "Failed to load job export parameters",
         notJson.c_str()},
        {"truncated JSON", job.substr(0, job.size() - 3), job.size() - 3, true, "", "FailToParsePayload",
         "Failed to load job export parameters", notJson.c_str()},
        {"an object", R"({"outputs":[]})", 14, true, "", "FailToParsePayload",
         "Failed to load job export parameters", notList.c_str()},
        {"a refused format", R"([{"outputs":[{"format":"png","arealayers":[]}]}])", 48, true, "",
         "FailToParsePayload", "Failed to load job export parameters",
         "Received an incorrect job: the value of 'format' must be svg, svgz or pdf"},
        {"a page over the memory limit",
         R"([{"outputs":[{"format":"pdf","arealayers":[],"page":{"width":2000,)"
         R"("height":2000},"viewpoint":{"location":[0,0,0],"dvector":[0,0,-1],"uvector":[0,1,0],"umin":-1,)"
         R"("umax":1,"rmin":-1,"rmax":1}}]}])",
         0, true, "", "FailToParsePayload", "Failed to load job export parameters",
         "Received an incorrect job: the value of 'page' needs "},
    };
    for (Road road : roads) {
        if (road.announced == 0 && !road.payload.empty()) road.announced = road.payload.size();
        run(road);
    }
}

TEST_F(VectorSolverRoads, RasterSolverRefusesMissingInformationBeforeTheJobData) {
    const std::string job =
        R"([{"outputs":[{"format":"png","resolution":{"width":4,"height":4},"viewpoint":{)"
        R"("location":[0,0,0],"dvector":[0,0,-1],"uvector":[0,1,0],"umin":-1,"umax":1,"rmin":-1,"rmax":1}}]}])";
    for (const Road& road : missingInformation(job)) run(road, tq::solvers::createRasterExportSolver);
}

}  // namespace
