/*
 * Feeds in-memory job files, one JSON object per line, to readJobBatch and checks which jobs come
 * out and when reading stops. The fixture's open() builds the chain of bytes, device, line
 * iterator and reader context; it has to run before readJobBatch, since context is null until
 * then. A directory double answers the cache manager, so a failing cache check can be provoked.
 * The last test needs no fixture and covers handing set-aside jobs back to a batch.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "base/kxIoDeviceByteContainer.h"
#include "generator/psconverter/driver/JobFile.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxTestPeer.h"

namespace {

using namespace tq::server;
using tq::server::structure::ipc::Job;

struct NoCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};

// The escapes leave a double backslash in the JSON text, which decodes to one: row("a") names the
// result out\a.json. extra lands just before the closing brace, so it must bring its own leading
// comma.
std::string row(const std::string& id, const std::string& extra = "") {
    return "{\"uniqueid\":\"" + id + "\",\"file\":\"models/" + id + ".obj\",\"convresult\":\"out\\\\" + id +
           ".json\"" + extra + "}\n";
}

// A job source over an in-memory job file (its settings row already consumed by the caller).
class JobFileReader : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(directory.isRunning()) << directory.startError(); }

    void open(const std::string& rows) {
        // The device gets only a pointer and a length, so the bytes have to live in a member that
        // outlasts this call.
        text = rows;
        device = std::make_unique<kx::kxIoDeviceByteContainerReadOnly>(text.data(), text.size());
        iterator = std::make_unique<kx::json::XNDJsonIterator>(*device, nullptr);
        context = std::make_unique<structure::JobReaderContext>(
            structure::JobReaderContext{jobFolder, *iterator, checker, cacheFolder, tempFolder, ram, time,
                                        threads, cache, poolId, buffer, noCancel, cpu});
    }

    // Members are built in declaration order: cache uses the URL of directory and the address of
    // connections, so both must stand above it.
    kxtest::TestPeer directory{"directory/directory_double.py"};
    kx::http::HttpConnectionPool connections;
    PsConverterCacheManager cache{kx::http::HttpUrl(directory.baseUrl() + "/directory"), &connections};
    NoCancel noCancel;
    std::string text;
    std::unique_ptr<kx::kxIoDeviceByteContainerReadOnly> device;
    std::unique_ptr<kx::json::XNDJsonIterator> iterator;
    std::unique_ptr<structure::JobUnicityChecker> checker = std::make_unique<structure::JobUnicityChecker>();
    const std::string jobFolder = "/jobs", cacheFolder = "", tempFolder = "/tmp/run", poolId = "gp";
    const uint64_t ram = 5333, time = 60, threads = 5, buffer = 1 << 20, cpu = 2;
    std::unique_ptr<structure::JobReaderContext> context;
};

TEST_F(JobFileReader, ReadsWholeChunksAndCopiesTheRunValues) {
    std::string rows;
    for (int i = 0; i < 10005; ++i) rows += row("j" + std::to_string(i));
    open(rows);
    std::list<Job> batch;
    ASSERT_TRUE(structure::readJobBatch(*context, 48, batch));
    ASSERT_EQ(batch.size(), 10000u);  // one whole chunk, far more than asked
    const Job& first = batch.front();
    EXPECT_EQ(first.uniqueId, "j0");
    EXPECT_EQ(first.convResultDescriptor, "j0");
    EXPECT_EQ(first.file, "/jobs/models/j0.obj");
    EXPECT_EQ(first.convResult, "/jobs/out/j0.json");
    EXPECT_EQ(first.tempFolder, "/tmp/run");
    EXPECT_EQ(first.workerMaxRamLimit, 5333u);
    EXPECT_EQ(first.workerMaxTimeLimit, 60u);
    EXPECT_EQ(first.workerMaxThreadLimit, 5u);
    EXPECT_EQ(first.jobResultBufferSize, uint64_t(1) << 20);
    // The batch is added to, not replaced: 10048 is above the 10000 jobs already held, so the last
    // 5 rows are read as well.
    ASSERT_TRUE(structure::readJobBatch(*context, 10048, batch));
    EXPECT_EQ(batch.size(), 10005u);
    EXPECT_EQ(batch.back().uniqueId, "j10004");
    std::list<Job> more;
    EXPECT_TRUE(structure::readJobBatch(*context, 48, more));  // end of file: true, nothing
    EXPECT_TRUE(more.empty());
}

TEST_F(JobFileReader, RefusedRowsEndTheReading) {
    struct Case {
        const char* what;
        std::string rows;
        const char* line;
    };
    // A null line means only the refusal is checked. In "same result" the ids differ, but
    // out\a.json and out/a.json become the same path once separators are unified.
    const Case cases[] = {
        {"not json", row("a") + "{oops\n", "CRITICAL:Fail to parse job, not a valid json"},
        {"not an object", "[1]\n", "CRITICAL:Fail to parse job, not a valid json"},
        {"schema", row("a", ",\"outputunit\":\"auto\""), nullptr},
        {"geometry level", row("a", ",\"geometrylevel\":[]"), "CRITICAL:fail to parse 'geometrylevel'"},
        {"no file", "{\"uniqueid\":\"a\",\"convresult\":\"r.json\"}\n", nullptr},
        {"same id", row("a") + "{\"uniqueid\":\"a\",\"file\":\"b.obj\",\"convresult\":\"b.json\"}\n",
         "CRITICAL:Found job conflict ! Abort processing !"},
        {"same result", row("a") + "{\"uniqueid\":\"b\",\"file\":\"b.obj\",\"convresult\":\"out/a.json\"}\n",
         "CRITICAL:Found job conflict ! Abort processing !"},
    };
    for (const Case& c : cases) {
        // Several cases use the id "a", so a checker kept from the previous case would report a
        // conflict that the rows do not contain.
        checker = std::make_unique<structure::JobUnicityChecker>();
        open(c.rows);
        kxtest::LogCapture log;
        std::list<Job> batch;
        EXPECT_FALSE(structure::readJobBatch(*context, 10, batch)) << c.what;
        // Also holds where a good row "a" comes first: a chunk with a refused row hands over none
        // of its jobs.
        EXPECT_TRUE(batch.empty()) << c.what;
        if (c.line != nullptr) {
            ASSERT_FALSE(log.lines().empty()) << c.what;
            EXPECT_EQ(log.lines().back(), c.line) << c.what;
        }
    }
}

TEST_F(JobFileReader, AFailedCacheCheckConvertsTheWholeChunk) {
    open(row("a") + row("b"));
    std::list<Job> batch;
    // A refused cache check (the pool cannot be created): the chunk is converted whole.
    directory.setFaults(R"([{"method": "PUT", "status": 500}])");
    ASSERT_TRUE(structure::readJobBatch(*context, 10, batch));
    EXPECT_EQ(batch.size(), 2u);
    directory.clearFaults();
}

// The count of 1 is no upper limit: all 3 jobs move over, giving 1 + 3 = 4. With nothing left to
// retry, the call still returns true.
TEST(JobFileRetry, HandsOverEveryJobSetAside) {
    std::list<Job> retry(3), batch(1);
    EXPECT_TRUE(structure::handOverFailedJobs(retry, 1, batch));
    EXPECT_EQ(batch.size(), 4u);
    EXPECT_TRUE(retry.empty());
    EXPECT_TRUE(structure::handOverFailedJobs(retry, 1, batch));
    EXPECT_EQ(batch.size(), 4u);
}

}  // namespace
