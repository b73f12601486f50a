#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "generator/psconverter/driver/ConversionRun.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/LogCapture.h"

namespace {

using namespace tq::psconverter;

struct NoCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};

TEST(ConversionRunLimits, WorkersThreadsAndMemoryOfBothPasses) {
    struct Case {
        uint64_t workers, threads, retry, ram, jobs;
        uint64_t firstWorkers, firstThreads, firstMb, retryWorkers, retryMb, jobMb, jobThreads;
    };
    const Case cases[] = {
        {8, 2, 0, 16000, 3, 3, 5, 5333, 0, 0, 5333, 5},  // a small file lowers the worker count
        {8, 2, 4, 16000, 3, 3, 5, 5333, 0, 0, 5333, 5},  // the retry count falls with it
        {8, 2, 2, 16000, 0, 8, 2, 2000, 2, 8000, 8000, 8}, {1, 4, 0, 4096, 0, 1, 4, 4096, 0, 0, 4096, 4},
        {4, 1, 1, 1000, 10, 4, 1, 250, 1, 1000, 1000, 4},  // more jobs than workers: no change
    };
    for (const Case& c : cases) {
        const RunLimits limits = computeRunLimits(c.workers, c.threads, c.retry, c.ram, c.jobs);
        EXPECT_EQ(limits.totalCpu, c.workers * c.threads);
        EXPECT_EQ(limits.first.workerCount, c.firstWorkers) << c.workers << " " << c.jobs;
        EXPECT_EQ(limits.first.threads, c.firstThreads) << c.workers << " " << c.jobs;
        EXPECT_EQ(limits.first.memoryMb, c.firstMb) << c.workers << " " << c.jobs;
        EXPECT_EQ(limits.retry.workerCount, c.retryWorkers) << c.workers << " " << c.jobs;
        EXPECT_EQ(limits.retry.memoryMb, c.retryMb) << c.workers << " " << c.jobs;
        EXPECT_EQ(limits.jobMemoryMb, c.jobMb) << c.workers << " " << c.jobs;
        EXPECT_EQ(limits.jobThreads, c.jobThreads) << c.workers << " " << c.jobs;
    }
}

class ConversionRunEntry : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kxconvrunXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mTemp = pattern;
    }
    void TearDown() override { kx::kxDirUtils::ClearFolderUtf8(mTemp, true, nullptr, nullptr); }

    int run(const std::string& content, const std::string& url = "http://127.0.0.1:9/directory") {
        const std::string path = mTemp + "/job.ndjson";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        return convertStructureFile("/bin/false", path, kx::http::HttpUrl(url), cancel);
    }

    NoCancel cancel;
    std::string mTemp;
};

TEST_F(ConversionRunEntry, RefusedFilesSettingsAndUrls) {
    const std::string settings = "{\"system\":{\"geometrypoolid\":\"gp\",\"tempfolder\":\"tmp\"}}\n";
    struct Case {
        const char* what;
        std::string content;
        std::string url;
        int code;
        const char* line;
    };
    const Case cases[] = {
        {"empty file", "", "http://127.0.0.1:9/directory", 241,
         "CRITICAL:Fail to retrieve first json of x-ndjson file "},
        {"not json", "{oops\n", "http://127.0.0.1:9/directory", 241,
         "CRITICAL:Fail to retrieve first row of x-ndjson : "},
        {"bad settings", "{\"system\":{\"workercount\":0}}\n", "http://127.0.0.1:9/directory", 241,
         "CRITICAL:PsConverter settings is not complient with schema "},
        {"directories", settings, "http://127.0.0.1:9/directories", 241,
         "CRITICAL:Invalid directory url, should end with /directory"},
        {"no path", settings, "http://127.0.0.1:9", 241,
         "CRITICAL:Invalid directory url, should end with /directory"},
        {"plain http elsewhere", settings, "http://example.com/directory", 241,
         "CRITICAL:Invalid directory url, should end with /directory"},
        {"no pool", "{\"system\":{\"tempfolder\":\"tmp\"}}\n", "http://127.0.0.1:9/directory", 241,
         "CRITICAL:missing geometrypoolid to perform cache check"},
        {"settings only", settings, "http://127.0.0.1:9/directory", 0, nullptr},
    };
    for (const Case& c : cases) {
        kxtest::LogCapture log;
        EXPECT_EQ(run(c.content, c.url), c.code) << c.what;
        if (c.line != nullptr) {
            bool found = false;
            for (const std::string& line : log.lines()) found |= line.rfind(c.line, 0) == 0;
            EXPECT_TRUE(found) << c.what;
        }
    }
}

}  // namespace
