/*
 * Exercises the lookup of finished conversions in a geometry pool, against a Python server double
 * that runs for the length of a test. Helpers place entries straight into the double's state
 * folder, laid out as an upload would leave them, and the cache manager then fetches them over
 * HTTP. The job list goes in complete and comes back holding the jobs that still need converting.
 * Results are judged by that list, the local files, the double's request log and the manager's own
 * counters. A separate test covers the parser for length texts.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "generator/psconverter/driver/CacheMultipartParsers.h"
#include "generator/psconverter/driver/PsConverterCacheManager.h"
#include "generator/psconverter/records/ConversionInfo.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxTestPeer.h"

namespace {

using namespace tq::server;
using Map = kx::kxVariant::kxVariantMapImpl;
using Job = tq::server::structure::ipc::Job;

struct NoCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};

// A file that cannot be opened gives an empty text, so comparing with known content also proves
// that the file exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the parent folder first, since opening a stream does not. The temporary stream is closed
// at the end of the statement, so the content is on disk when the function returns.
void writeFile(const std::string& path, const std::string& content) {
    kx::kxDirUtils::MkpathUtf8(kx::kxDirUtils::ExtractFolder(path));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

class ConvCache : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes the framework skip the test body, so no test talks to a
        // double that failed to start.
        ASSERT_TRUE(directory.isRunning()) << directory.startError();
        mTemp = mTmp.path();
        url = kx::http::HttpUrl(directory.baseUrl() + "/directory");
    }

    // Gives each job a result path under "results", a folder not created here. A job thus has no
    // local result unless a test writes one. The cache key is set once the settings are filled in.
    Job makeJob(const std::string& id) {
        Job job;
        job.uniqueId = id;
        job.file = mTemp + "/" + id + ".obj";
        job.tempFolder = mTemp;
        job.convResult = mTemp + "/results/" + id + ".json";
        job.outputUnit = structure::ipc::UnitMm;
        job.geometryLevel = 1;
        structure::ipc::readGeometrySettingsDefault(job.geometrySettings);
        PsConverterCacheManager::setCacheKey(job);
        return job;
    }

    // Stores in the double the conversion of job as an upload would have left it; returns the
    // result file's bytes.
    std::string cacheConversion(const Job& job, const std::string& poolId = "gp 1") {
        Job written = job;
        // The result goes to a separate path, so that caching a job does not create its local
        // result file. Without this, the download of a missing file could not be tested.
        written.convResult = mTemp + "/cached-" + job.uniqueId + ".json";
        std::list<std::string> errors;
        Map statistics;
        uint64_t bytes = 0;
        std::string md5, sha256, summary;
        const Wm4::Vector3<float> zero(0, 0, 0);
        EXPECT_TRUE(structure::writeConversionInfo(written, nullptr, 5, 7, errors, {}, statistics,
                                                   Wm4::Box3<float>(zero, zero, zero, zero, 0, 0, 0), 6,
                                                   bytes, md5, sha256, summary, nullptr));
        // The folder uses the pool id as it stands, "gp 1" with its space, while requests carry it
        // as "gp%201".
        const std::string folder =
            directory.stateDir() + "/geometrypool/" + poolId + "/convresults/" + job.uniqueId;
        writeFile(folder + "/convinfo.json", summary);
        const std::string bytesText = readFile(written.convResult);
        writeFile(folder + "/convresult.bin", bytesText);
        writeFile(folder + "/meta.json", "{\"md5\":\"" + md5 + "\",\"sha256\":\"" + sha256 + "\"}");
        return bytesText;
    }

    // The list is changed in place: served jobs leave it. The return value tells whether the check
    // ran through, not whether anything was found.
    bool check(PsConverterCacheManager& cache, PsConverterCacheManager::JobList& jobs,
               const std::string& poolId = "gp 1") {
        return cache.checkForConvResultInCache(jobs, poolId, 2, 4000, 30, 2, noCancel);
    }

    // Counts log lines, so a line that holds the fragment twice still counts once.
    size_t requestsTo(const std::string& fragment) const {
        size_t count = 0;
        for (const std::string& line : directory.requestLog())
            count += line.find(fragment) != std::string::npos;
        return count;
    }

    // Declared before the connection pool and so destroyed after it, which keeps the double up
    // until the connections are gone.
    kxtest::TestPeer directory{"directory/directory_double.py"};
    kx::http::HttpUrl url;
    kx::http::HttpConnectionPool connections;
    NoCancel noCancel;
    kxtest::TempFolder mTmp{"kxconvcache"};
    std::string mTemp;
};

TEST_F(ConvCache, ServesMissingAndIdenticalResultsAndConvertsTheRest) {
    PsConverterCacheManager cache(url, &connections);
    PsConverterCacheManager::JobList jobs{makeJob("fetched"),   makeJob("identical"), makeJob("changed"),
                                          makeJob("different"), makeJob("unknown"),   makeJob("forced")};
    const std::string fetched = cacheConversion(jobs.front());
    const std::string identical = cacheConversion(*std::next(jobs.begin(), 1));
    writeFile(std::next(jobs.begin(), 1)->convResult, identical);
    cacheConversion(*std::next(jobs.begin(), 2));
    // Changed after the entry was cached, so the stored summary says the flag is off while the job
    // asks for it.
    std::next(jobs.begin(), 2)->extractannot = true;
    const std::string different = cacheConversion(*std::next(jobs.begin(), 3));
    writeFile(std::next(jobs.begin(), 3)->convResult, "old local result");
    cacheConversion(*std::next(jobs.begin(), 5));
    std::next(jobs.begin(), 5)->forceconversion = true;

    kxtest::LogCapture log;
    ASSERT_TRUE(cache.checkForConvResultInCache(jobs, "gp 1", 2, 4000, 30, 2, noCancel));
    std::vector<std::string> left;
    for (const Job& job : jobs) left.push_back(job.uniqueId);
    // The three served jobs are gone, and the others keep their original order.
    EXPECT_EQ(left, (std::vector<std::string>{"changed", "unknown", "forced"}));
    EXPECT_EQ(readFile(mTemp + "/results/fetched.json"), fetched);
    EXPECT_EQ(readFile(mTemp + "/results/identical.json"), identical);
    EXPECT_EQ(readFile(mTemp + "/results/different.json"), different);
    // No leftover temporary file may remain beside the finished result.
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(mTemp + "/results/fetched.json.tmp"));
    EXPECT_EQ(requestsTo("\"PUT\", \"path\": \"/directory/api/geometrypool/gp%201\""), 1u);
    EXPECT_EQ(requestsTo("convresults/fetch?data=convinfo"), 1u);
    EXPECT_EQ(requestsTo("convresults/fetch?data=convresult"), 1u);
    EXPECT_EQ(cache.getStatistics().getConvInfo.getCount(), 1u);
    // The four found entries are fetched, identical, changed and different. Of these, fetched and
    // different need a result download, and identical and different have a local file to compare
    // with, hence the two counts of 2 below.
    EXPECT_EQ(cache.getStatistics().convInfoDownload.getCount(), 4u);  // neither unknown nor forced
    EXPECT_EQ(cache.getStatistics().convResultDownload.getCount(), 2u);
    EXPECT_EQ(cache.getStatistics().compareWithLocalFile.getCount(), 2u);
    bool skipped = false, reprocess = false;
    for (const std::string& line : log.lines()) {
        skipped |= line == "INFO:Skip cache lookup for 'forced' ('forceconversion' flag is set)";
        reprocess |= line == "INFO:Need to reprocess 'changed' ('extractannot' changed)";
    }
    EXPECT_TRUE(skipped);
    EXPECT_TRUE(reprocess);
    const std::string table = cache.statisticsTable();
    EXPECT_NE(table.find("PsConverter cache check"), std::string::npos);
    EXPECT_NE(table.find(" -> compare with local file "), std::string::npos);
}

TEST_F(ConvCache, AFailedCheckKeepsEveryJobAndEveryCompleteFile) {
    struct Case {
        const char* what;
        std::string faults;
        std::string pool;
    };
    const Case cases[] = {
        {"truncated result answer", R"([{"path": "data=convresult", "truncate": 200}])", "gp 1"},
        {"convinfo answer refused", R"([{"path": "data=convinfo", "status": 500}])", "gp 1"},
        {"pool not created", R"([{"method": "PUT", "status": 500}])", "gp 1"},
        {"no pool id", "[]", ""},
    };
    for (const Case& c : cases) {
        // Each case gets its own manager, so nothing it remembers, such as a pool already created,
        // carries over to the next.
        PsConverterCacheManager cache(url, &connections);
        PsConverterCacheManager::JobList jobs{makeJob("kept"), makeJob("old")};
        cacheConversion(jobs.front());
        cacheConversion(jobs.back());
        // The local file differs from the cached one, so this job needs a download and the file is
        // at stake when that fails.
        writeFile(jobs.back().convResult, "previous result");
        directory.setFaults(c.faults);
        EXPECT_FALSE(check(cache, jobs, c.pool)) << c.what;
        EXPECT_EQ(jobs.size(), 2u) << c.what;
        // An earlier result file stays until a complete one replaces it.
        EXPECT_EQ(readFile(jobs.back().convResult), "previous result") << c.what;
        // Faults and local results are removed so that the next case starts from the same state.
        directory.clearFaults();
        kx::kxDirUtils::ClearFolderUtf8(mTemp + "/results", true, nullptr, nullptr);
    }
}

TEST_F(ConvCache, ErrorPartsOfTheServer) {
    PsConverterCacheManager cache(url, &connections);
    PsConverterCacheManager::JobList jobs{makeJob("bad")};
    cacheConversion(jobs.front());
    const std::string meta = directory.stateDir() + "/geometrypool/gp 1/convresults/bad/meta.json";
    // Replaces the digests stored for this entry with an error text, which the server then reports
    // in its answer.
    writeFile(meta, "{\"error\": \"broken entry\"}");
    kxtest::LogCapture log;
    EXPECT_FALSE(check(cache, jobs));  // an error in the convinfo answer stops the check
    bool logged = false;
    for (const std::string& line : log.lines())
        logged |= line.find("Receive an error from backend ") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_EQ(jobs.size(), 1u);
}

TEST_F(ConvCache, BatchesOfAThousandKeys) {
    PsConverterCacheManager cache(url, &connections);
    PsConverterCacheManager::JobList jobs;
    // The 2500 keys make batches of 1000, 1000 and 500, hence three requests below.
    for (int i = 0; i < 2500; ++i) jobs.push_back(makeJob("j" + std::to_string(i)));
    jobs.push_back(makeJob("j7"));  // a key twice: looked up once, converted
    ASSERT_TRUE(check(cache, jobs));
    // Nothing was cached, so all 2500 jobs and the repeated one are left to convert.
    EXPECT_EQ(jobs.size(), 2501u);
    EXPECT_EQ(requestsTo("data=convinfo"), 3u);
    EXPECT_EQ(requestsTo("data=convresult"), 0u);
    EXPECT_EQ(cache.getStatistics().getConvResult.getCount(), 3u);  // no download still counts

    PsConverterCacheManager::JobList none;
    // Forgets the PUT of the first check, so the count of one below belongs to the empty list: the
    // pool is created even when there is nothing to look up.
    directory.clearRequestLog();
    EXPECT_TRUE(check(cache, none));
    EXPECT_EQ(requestsTo("\"PUT\""), 1u);
}

TEST(ConvCacheParsers, DataLengthTexts) {
    struct Case {
        const char* text;
        bool ok;
        int64_t value;
    };
    // The prefix picks the base, so "0x10" is 16 and "010" is 8. Leading spaces and a sign are
    // accepted, but anything after the digits is refused, even one space, and so is a number too
    // large for 64 bits. An empty text counts as 0.
    const Case cases[] = {{"", true, 0},      {"42", true, 42},
                          {"0x10", true, 16}, {"010", true, 8},
                          {"  +7", true, 7},  {"-3", true, -3},
                          {"12ab", false, 0}, {"1 ", false, 0},
                          {"x", false, 0},    {"99999999999999999999", false, 0}};
    for (const Case& c : cases) {
        // Starts at a value that no row expects, so a success that left the output untouched would
        // show.
        int64_t value = -99;
        EXPECT_EQ(parseDataLength(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

}  // namespace
