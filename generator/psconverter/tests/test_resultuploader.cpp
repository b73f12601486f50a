/*
 * Runs the uploader against a local HTTP double and judges it by the requests the double logged,
 * the files it stored and the captured log lines. The fixture builds job results and source models
 * with matching sizes and digests, held in memory or in temporary files. A test hands a list to
 * queueResults, which the uploader's own thread works on, and then calls finishAndReport before it
 * looks at what arrived. The failure tests check the returned flag and the cleanup of files.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>

#include "generator/psconverter/driver/StructureFileConverterResultUploader.h"
#include "gravik/kxJson2Variant.h"
#include "kxOpenSSL/kxIoDeviceHash.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxTestPeer.h"

namespace {

using tq::server::structure::StructureFileConverterResultUploader;

// The value is atomic because the uploader's thread polls it while the test thread owns it.
struct Flag : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return set.load(); }
    std::atomic<bool> set{false};
};

std::string digest(const std::string& bytes, kx::kxIoDeviceHash::HashType type) {
    kx::kxIoDeviceHash hash(type);
    // No target device is given, so the bytes are just hashed. The digest is read after
    // endDelegation has closed the run.
    hash.beginDelegation(nullptr, kx::kxIoDevice::Write);
    hash.writeBytes(bytes.data(), bytes.size());
    hash.endDelegation();
    return hash.getDigestBase64();
}

// The connection pool and the URL are fixture members, so they outlive the uploader that each test
// creates as a local.
class ResultUploader : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test talks to a double
        // that did not start.
        ASSERT_TRUE(directory.isRunning()) << directory.startError();
        mTemp = mTmp.path();
        url = kx::http::HttpUrl(directory.baseUrl() + "/directory");
    }

    // A source model whose outputs are in memory, or in files of the temporary folder.
    SourceModelResult model(const std::string& id, bool onDisk) {
        SourceModelResult result;
        // The contents contain the id, so stored data can be traced to its model: AAEC has the
        // blob "blob of AAEC".
        const std::string hd = "hd of " + id, blob = "blob of " + id;
        result.blobInfo.id = id;
        result.blobInfo.hdMd5 = digest(hd, kx::kxIoDeviceHash::Md5);
        result.blobInfo.hdSha256 = digest(hd, kx::kxIoDeviceHash::Sha256);
        result.blobInfo.hdWrittenBytes = hd.size();
        result.blobInfo.blobMd5 = digest(blob, kx::kxIoDeviceHash::Md5);
        result.blobInfo.blobSha256 = digest(blob, kx::kxIoDeviceHash::Sha256);
        result.blobInfo.blobWrittenBytes = blob.size();
        result.statistics["total (ms)"] = int64_t(3);
        // Sizes and digests are set in both cases; only the place of the bytes differs. Either the
        // paths or the data vectors are filled, not both.
        if (onDisk) {
            result.hdPath = mTemp + "/" + id + ".brreb";
            result.blobPath = mTemp + "/" + id + ".zorvoblob";
            // The stream is a temporary, so the file is flushed and closed at the end of the
            // statement, before an upload can read it.
            std::ofstream(result.hdPath, std::ios::binary) << hd;
            std::ofstream(result.blobPath, std::ios::binary) << blob;
        } else {
            result.hdData.assign(hd.begin(), hd.end());
            result.blobData.assign(blob.begin(), blob.end());
        }
        return result;
    }

    ConversionJobResult result(const std::string& key, bool onDisk) {
        ConversionJobResult r;
        r.id = key;
        // The key appears as the job id, in the conversion info and in the document, so the three
        // agree for one job.
        r.convinfo = "{\"convresultdescriptor\":\"" + key + "\",\"uniqueid\":\"" + key + "\"}";
        const std::string document = "{\"docs\":[],\"infos\":{\"uniqueid\":\"" + key + "\"}}";
        // Size and digests describe the exact bytes of the document. They must be computed from
        // the same string that is stored below.
        r.convresultSize = static_cast<int64_t>(document.size());
        r.md5 = digest(document, kx::kxIoDeviceHash::Md5);
        r.sha256 = digest(document, kx::kxIoDeviceHash::Sha256);
        if (onDisk) {
            r.convresultPath = mTemp + "/" + key + ".json";
            std::ofstream(r.convresultPath, std::ios::binary) << document;
        } else {
            r.convresultBytes.assign(document.begin(), document.end());
        }
        r.success = true;
        return r;
    }

    // Part names and file names of the upload requests, in order.
    std::vector<std::vector<std::string>> uploads() const {
        std::vector<std::vector<std::string>> all;
        for (const std::string& line : directory.requestLog()) {
            // The closing quote is part of the search text, so a logged path has to end in
            // convresult to count as an upload request.
            if (line.find("/convresult\"") == std::string::npos) continue;
            kx::kxVariant entry;
            std::string error;
            // This function returns a value, so a fatal assertion, which needs a void function,
            // cannot be used here.
            EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(line, entry, error)) << error;
            std::vector<std::string> parts;
            // A request without a part list still adds an empty entry, so the result size is the
            // number of upload requests.
            const kx::kxVariant* list = entry.toMap()->findPath("parts");
            if (list != nullptr && list->isList()) {
                for (const kx::kxVariant& part : *list->toList()) {
                    const auto& map = *part.toMap();
                    const std::string file = map.at("filename").toString();
                    // Parts with a file name read as name:file, for example sourcemodeldata:AAEC;
                    // those without one show just the name.
                    parts.push_back(map.at("name").toString() + (file.empty() ? "" : ":" + file));
                }
            }
            all.push_back(parts);
        }
        return all;
    }

    kxtest::TestPeer directory{"directory/directory_double.py"};
    kx::http::HttpUrl url;
    kx::http::HttpConnectionPool connections;
    // The space makes the encoding visible: it has to arrive as %20 in the request path.
    const std::string poolId = "gp 1";
    kxtest::TempFolder mTmp{"kxuploader"};
    std::string mTemp;
};

TEST_F(ResultUploader, SendsTheBatchInPartOrderAndCleansItsFiles) {
    std::list<ConversionJobResult> results;
    results.push_back(result("a", false));
    results.back().sourceModels.push_back(model("AAEC", false));
    // A source model with an error is logged and left out of the upload, while its job a is still
    // sent.
    SourceModelResult failed = model("AAED", false);
    failed.error = "ME_ProcessingError bad mesh";
    results.back().sourceModels.push_back(failed);
    results.push_back(result("b", true));
    results.back().sourceModels.push_back(model("AAEE", true));
    // The path is copied now because queueResults empties the list.
    const std::string diskHd = results.back().sourceModels.back().hdPath;
    ConversionJobResult invalid = result("c", false);
    // Without conversion info the job is invalid: it is skipped with a critical log line, and the
    // rest of the batch still goes out.
    invalid.convinfo.clear();
    results.push_back(invalid);
    ConversionJobResult unsuccessful = result("d", false);
    // An unsuccessful job is still reported, but without the data of its source models: no part
    // names AAEF.
    unsuccessful.success = false;
    unsuccessful.sourceModels.push_back(model("AAEF", false));
    results.push_back(unsuccessful);

    kxtest::LogCapture log;
    {
        StructureFileConverterResultUploader uploader(nullptr, poolId, connections, url);
        EXPECT_TRUE(uploader.queueResults(results));
        EXPECT_TRUE(results.empty());
        EXPECT_TRUE(uploader.finishAndReport(4, 1000));
        // Jobs a, b and d were sent; c was skipped.
        EXPECT_EQ(uploader.getResultsSent(), 3u);
        EXPECT_EQ(uploader.getUploadBatches(), 1u);
    }
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    // Five parts for a, five for b and three for d. AAED and job c do not appear.
    EXPECT_EQ(sent[0],
              (std::vector<std::string>{"convinfo", "convresult", "sourcemodellist", "sourcemodeldata:AAEC",
                                        "generationdata:AAEC", "convinfo", "convresult", "sourcemodellist",
                                        "sourcemodeldata:AAEE", "generationdata:AAEE", "convinfo",
                                        "convresult", "sourcemodellist"}));
    // The double checked every length and digest, and decoded the lists.
    // The pool id is one encoded path segment; the double checked every length and digest.
    EXPECT_NE(directory.requestLog().back().find("\"/directory/api/backend/geometrypool/gp%201/convresult\""),
              std::string::npos);
    EXPECT_NE(directory.readStateFile("geometrypool/gp 1/convresults/b/convresult.bin"), "");
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(diskHd));
    EXPECT_TRUE(kx::kxDirUtils::FileExistsUtf8(mTemp + "/b.json"));  // the convresult file stays
    bool warned = false, skipped = false, summary = false;
    // Other lines may be logged in between, so each expected line is searched for. The summary is
    // matched by its start, as the figures after it vary.
    for (const std::string& line : log.lines()) {
        warned |= line == "WARNING:Outsourced build process has failed : ME_ProcessingError bad mesh";
        skipped |= line == "CRITICAL:Trying to upload an invalid result for job c, skip it upload";
        summary |= line.rfind("INFO:PsConverter ran in ", 0) == 0;
    }
    EXPECT_TRUE(warned);
    EXPECT_TRUE(skipped);
    EXPECT_TRUE(summary);
}

TEST_F(ResultUploader, StoredResultsCarryTheirSourceModelList) {
    std::list<ConversionJobResult> results;
    results.push_back(result("k", false));
    results.back().sourceModels.push_back(model("AAEC", false));
    StructureFileConverterResultUploader uploader(nullptr, "gp", connections, url);
    uploader.queueResults(results);
    ASSERT_TRUE(uploader.finishAndReport(1, 10));
    // The list is stored with the job, whereas the model data is stored under the source model's
    // own id.
    const std::string list = directory.readStateFile("geometrypool/gp/convresults/k/sourcemodellist.json");
    EXPECT_NE(list.find("\"AAEC\""), std::string::npos) << list;
    EXPECT_EQ(directory.readStateFile("geometrypool/gp/sourcemodels/AAEC/generationdata.bin"),
              "blob of AAEC");
}

TEST_F(ResultUploader, FailuresClearTheOkFlag) {
    struct Case {
        const char* what;
        std::string faults;
        bool errorRow;
    };
    // The first and last case fail by a fault rule on PUT requests. The middle one has no rule and
    // depends on a file in the double's state folder, which must exist before the request.
    const Case cases[] = {
        {"status 500", R"([{"method": "PUT", "status": 500}])", false},
        {"error row", "[]", true},
        {"connection dropped", R"([{"method": "PUT", "drop": true}])", false},
    };
    for (const Case& c : cases) {
        directory.setFaults(c.faults);
        const std::string errorFile = directory.stateDir() + "/geometrypool/gp/convresulterror";
        if (c.errorRow) {
            kx::kxDirUtils::MkpathUtf8(directory.stateDir() + "/geometrypool/gp");
            std::ofstream(errorFile) << "disk full";
        }
        // Results are built anew for each case, since queueing empties the list and the upload
        // removes the model files.
        std::list<ConversionJobResult> results;
        results.push_back(result("x", true));
        results.back().sourceModels.push_back(model("AAEC", true));
        const std::string blob = results.back().sourceModels.back().blobPath;
        StructureFileConverterResultUploader uploader(nullptr, "gp", connections, url);
        uploader.queueResults(results);
        EXPECT_FALSE(uploader.finishAndReport(1, 10)) << c.what;
        EXPECT_FALSE(uploader.isOk()) << c.what;
        EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(blob)) << c.what;  // removed anyway
        // File and fault rules are both undone, so the next case meets its own failure alone.
        std::remove(errorFile.c_str());
        directory.clearFaults();
    }
}

TEST_F(ResultUploader, ABatchThatCannotBeBuiltWholeSendsNothing) {
    std::list<ConversionJobResult> results;
    // Both results are queued in one call and belong to one batch. The good one comes first, so a
    // partial send would show up as a stored result.
    results.push_back(result("ok", false));
    results.push_back(result("gone", true));
    std::remove(results.back().convresultPath.c_str());  // its part cannot be queued
    StructureFileConverterResultUploader uploader(nullptr, "gp", connections, url);
    uploader.queueResults(results);
    EXPECT_FALSE(uploader.finishAndReport(2, 10));
    EXPECT_TRUE(uploads().empty());
    EXPECT_EQ(directory.readStateFile("geometrypool/gp/convresults/ok/convresult.bin"), "");
}

TEST_F(ResultUploader, SeventeenQueuedResultsGoInOneRequest) {
    {
        StructureFileConverterResultUploader uploader(nullptr, "gp", connections, url);
        // Queued in one call: the thread may start late and take whatever is pending at that moment,
        // so results queued one by one may go in two requests.
        std::list<ConversionJobResult> all;
        for (int i = 0; i < 17; ++i) {
            all.push_back(result("r" + std::to_string(i), false));
        }
        uploader.queueResults(all);
        EXPECT_TRUE(uploader.finishAndReport(17, 100));
        // This counts results, the check below counts requests: 17 results, one request.
        EXPECT_EQ(uploader.getResultsSent(), 17u);
    }
    EXPECT_EQ(uploads().size(), 1u);
}

TEST_F(ResultUploader, TooManyPendingResultsStallTheDriver) {
    kxtest::LogCapture log;  // before the uploader's thread, which reads the log
    // Declared before the uploader, which holds a pointer to it, and so destroyed after it.
    Flag cancel;
    cancel.set = true;  // the thread leaves at once: nothing is taken
    StructureFileConverterResultUploader uploader(&cancel, "gp", connections, url);
    // Default-constructed results are enough, as nothing is sent and just their number matters.
    std::list<ConversionJobResult> many(StructureFileConverterResultUploader::kStallCount);
    uploader.queueResults(many);
    EXPECT_FALSE(uploader.isStalled());  // exactly the limit does not stall
    std::list<ConversionJobResult> one(1);
    uploader.queueResults(one);
    EXPECT_TRUE(uploader.isStalled());
    ASSERT_FALSE(log.lines().empty());
    // 25001 is the limit of 25000 plus the one result queued last. The text after "holding" is
    // left unchecked.
    EXPECT_EQ(log.lines().back().rfind(
                  "WARNING:Stall worker, too many results pending for upload 25001 holding ", 0),
              0u)
        << log.lines().back();
    EXPECT_FALSE(uploader.finishAndReport(1, 1));  // results left unsent
}

}  // namespace
