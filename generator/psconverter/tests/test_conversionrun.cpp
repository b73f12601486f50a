#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "generator/psconverter/driver/ConversionRun.h"
#include "gravik/kxJson2Variant.h"
#include "kxMeshFixtures.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxTestPeer.h"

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
    int run(const std::string& content, const std::string& url = "http://127.0.0.1:9/directory") {
        const std::string path = mTemp + "/job.ndjson";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        return convertStructureFile("/bin/false", path, kx::http::HttpUrl(url), cancel);
    }
    // What the runs left in the settings' temporary folder "tmp", where each run makes a folder.
    std::vector<std::string> temporaryFolders() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(mTemp + "/tmp", error))
            names.push_back(entry.path().filename().string());
        return names;
    }

    NoCancel cancel;
    kxtest::TempFolder mTmp{"kxconvrun"};
    std::string mTemp = mTmp.path();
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
        {"job without id", settings + "{\"file\":\"a.obj\",\"convresult\":\"a.json\"}\n",
         "http://127.0.0.1:9/directory", 249, "CRITICAL:PsConverter job generator return an error"},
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
        // Refused or completed, a run leaves no temporary folder.
        EXPECT_EQ(temporaryFolders(), std::vector<std::string>()) << c.what;
    }
}

// Runs of real files on worker processes against the directory double: the exit code stays 0 (each
// job's outcome is in its result), every failed job has its WARNING line, the last line counts them,
// and the results, local and uploaded, say what happened.
class ConversionRunOutcome : public ConversionRunEntry {
protected:
    using Map = kx::kxVariant::kxVariantMapImpl;

    void SetUp() override {
        ConversionRunEntry::SetUp();
        ASSERT_TRUE(directory.isRunning()) << directory.startError();
        // A part of -40..80 x 10..70 x -25..5 (millimetres meant).
        const std::string part = "v -40 10 5\nv 80 10 5\nv 80 70 5\nv -40 70 -25\nf 1 2 3\nf 1 3 4\n";
        write("part.obj", part);
        // The same numbers in metres.
        write("small.obj",
              "v -0.04 0.01 0.005\nv 0.08 0.01 0.005\nv 0.08 0.07 0.005\nv -0.04 0.07 -0.025\n"
              "f 1 2 3\nf 1 3 4\n");
        // Two objects of 80 units: read in metres, 80 m each, far more voxels than allowed.
        std::string cubes;
        for (int o = 0; o < 2; ++o) {
            cubes += "o cube" + std::to_string(o) + "\n";
            for (int i = 0; i < 8; ++i) {
                cubes += "v " + std::to_string((i & 1) * 80) + " " +
                         std::to_string((i >> 1 & 1) * 80 + 200 * o) + " " +
                         std::to_string((i >> 2 & 1) * 80) + "\n";
            }
            const int b = 8 * o;
            const int faces[12][3] = {{1, 3, 2}, {2, 3, 4}, {5, 6, 7}, {6, 8, 7}, {1, 2, 5}, {2, 6, 5},
                                      {3, 7, 4}, {4, 7, 8}, {1, 5, 3}, {3, 5, 7}, {2, 4, 6}, {4, 8, 6}};
            for (const auto& f : faces) {
                cubes += "f " + std::to_string(b + f[0]) + " " + std::to_string(b + f[1]) + " " +
                         std::to_string(b + f[2]) + "\n";
            }
        }
        write("cubes.obj", cubes);
        write("garbage.glb", std::string("glTF\x02\0\0\0\xff\xff\xff\x7f", 12) + std::string(64, '\x5a'));
    }
    void write(const std::string& name, const std::string& content) {
        std::ofstream(mTemp + "/" + name, std::ios::binary | std::ios::trunc) << content;
    }
    std::string read(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    static kx::kxVariant parse(const std::string& json) {
        kx::kxVariant value;
        std::string error;
        kx::json::Json2Variant::LoadFromString(json, value, error);
        return value;
    }

    struct JobRow {
        std::string id, file, extra;  // extra: further members of the row
    };
    int runJobs(const std::vector<JobRow>& jobs, const kx::kxCancelInterfaceReadOnly* stop = nullptr) {
        std::string text =
            "{\"system\":{\"workercount\":2,\"threadperworker\":1,\"retryworkercount\":1,\"maxrammb\":"
            "6000,\"geometrypoolid\":\"gp\",\"tempfolder\":\"tmp\"}}\n";
        for (const JobRow& job : jobs) {
            text += "{\"uniqueid\":\"" + job.id + "\",\"file\":\"" + job.file + "\",\"convresult\":\"out/" +
                    job.id + ".json\"" + job.extra + "}\n";
        }
        const std::string path = mTemp + "/job.ndjson";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return convertStructureFile(KX_PSCONVERTER_TEST_WORKER, path,
                                    kx::http::HttpUrl(directory.baseUrl() + "/directory"),
                                    stop != nullptr ? *stop : cancel);
    }

    kxtest::TestPeer directory{"directory/directory_double.py"};
};

TEST_F(ConversionRunOutcome, FailedJobsAreNamedCountedAndKeptInTheirResults) {
    struct Expected {
        std::string error;        // found in the first error of its result; empty: the job succeeded
        size_t failedModels = 0;  // source models whose build failed, each an error of the result
    };
    const std::string overflow = "(Fail to compute voxel group (overflow))";
    const std::map<std::string, std::pair<JobRow, Expected>> jobs = {
        {"missing", {{"missing", mTemp + "/absent.obj", ""}, {"Error while loading file"}}},
        {"garbage", {{"garbage", mTemp + "/garbage.glb", ""}, {"Error while loading file"}}},
        {"overflow", {{"overflow", mTemp + "/cubes.obj", ",\"inputunit\":\"m\""}, {overflow, 2}}},
        {"good", {{"good", mTemp + "/small.obj", ",\"inputunit\":\"m\""}, {}}},
    };
    struct Run {
        std::vector<std::string> ids;
        std::string last;  // the run's last line
    };
    const Run runs[] = {
        {{"missing"},
         "PsConverter run : Processed 1 | Sent to cache 1 | Aborted 0 | Failed jobs 1 | Failed source models "
         "0"},
        {{"garbage"},
         "PsConverter run : Processed 1 | Sent to cache 1 | Aborted 0 | Failed jobs 1 | Failed source models "
         "0"},
        {{"overflow"},
         "PsConverter run : Processed 1 | Sent to cache 1 | Aborted 0 | Failed jobs 1 | Failed source models "
         "2"},
        {{"good"},
         "PsConverter run : Processed 1 | Sent to cache 1 | Aborted 0 | Failed jobs 0 | Failed source models "
         "0"},
        {{"missing", "good", "overflow", "garbage"},
         "PsConverter run : Processed 4 | Sent to cache 4 | Aborted 0 | Failed jobs 3 | Failed source models "
         "2"},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.last);
        kx::kxDirUtils::ClearFolderUtf8(mTemp + "/out", true, nullptr, nullptr);
        kx::kxDirUtils::ClearFolderUtf8(directory.stateDir() + "/geometrypool", true, nullptr, nullptr);
        std::vector<JobRow> rows;
        for (const std::string& id : r.ids) rows.push_back(jobs.at(id).first);
        kxtest::LogCapture log;
        ASSERT_EQ(runJobs(rows), 0);
        std::set<std::string> warnings;
        for (const std::string& line : log.lines()) {
            if (line.rfind("WARNING:Failed job ", 0) == 0) warnings.insert(line.substr(8));
        }
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().back(), "INFO:" + r.last);

        std::set<std::string> expectedWarnings;
        for (const std::string& id : r.ids) {
            SCOPED_TRACE(id);
            const JobRow& row = jobs.at(id).first;
            const Expected& expected = jobs.at(id).second;
            const std::string local = read(mTemp + "/out/" + id + ".json");
            ASSERT_FALSE(local.empty());
            // Every result reaches the pool, failures included, with its errors and no source model.
            const std::string stored = "geometrypool/gp/convresults/" + id + "/";
            EXPECT_EQ(directory.readStateFile(stored + "convresult.bin"), local);
            const kx::kxVariant models = parse(directory.readStateFile(stored + "sourcemodellist.json"));
            ASSERT_TRUE(models.isList());
            const kx::kxVariant document = parse(local);
            ASSERT_TRUE(document.isMap());
            const kx::kxVariant* errors = document.toMap()->findPath("infos/errors");
            if (expected.error.empty()) {
                EXPECT_EQ(errors, nullptr);
                EXPECT_FALSE(models.toList()->empty());
                // The box in the file's unit, metres here: the file's own numbers.
                EXPECT_EQ(document.toMap()->findPath("infos/inputunit")->toString(), "m");
                const kx::kxVariant* low = document.toMap()->findPath("infos/aabb/min");
                const kx::kxVariant* high = document.toMap()->findPath("infos/aabb/max");
                ASSERT_TRUE(low != nullptr && high != nullptr);
                const double lows[3] = {-0.04, 0.01, -0.025}, highs[3] = {0.08, 0.07, 0.005};
                for (size_t axis = 0; axis < 3; ++axis) {
                    EXPECT_NEAR(low->toList()->at(axis).toReal(), lows[axis], 1e-6) << axis;
                    EXPECT_NEAR(high->toList()->at(axis).toReal(), highs[axis], 1e-6) << axis;
                }
                continue;
            }
            EXPECT_TRUE(models.toList()->empty());
            ASSERT_NE(errors, nullptr);
            ASSERT_TRUE(errors->isList());
            ASSERT_FALSE(errors->toList()->empty());
            const std::string first = errors->toList()->front().toString();
            EXPECT_NE(first.find(expected.error), std::string::npos) << first;
            size_t modelErrors = 0;
            for (const kx::kxVariant& error : *errors->toList())
                modelErrors += error.toString().rfind("SourceModel ", 0) == 0;
            EXPECT_EQ(modelErrors, expected.failedModels);
            // The WARNING names the job, its file and the result's first error.
            expectedWarnings.insert(
                "Failed job " + id + " (" + row.file + ") : " + first +
                (expected.failedModels != 0
                     ? ", " + std::to_string(expected.failedModels) + " failed source models"
                     : std::string()));
        }
        EXPECT_EQ(warnings, expectedWarnings);
    }

    // The same jobs again: the pool serves every result, the failures with their WARNING.
    kxtest::LogCapture log;
    std::vector<JobRow> rows;
    for (const std::string& id : runs[4].ids) rows.push_back(jobs.at(id).first);
    ASSERT_EQ(runJobs(rows), 0);
    std::set<std::string> served;
    for (const std::string& line : log.lines()) {
        if (line.rfind("WARNING:Failed job ", 0) == 0) served.insert(line.substr(8, line.find(' ', 19) - 8));
        EXPECT_EQ(line.find("(an earlier conversion served from the cache)") == std::string::npos,
                  line.rfind("WARNING:Failed job ", 0) != 0)
            << line;
    }
    EXPECT_EQ(served,
              (std::set<std::string>{"Failed job missing", "Failed job garbage", "Failed job overflow"}));
    EXPECT_EQ(
        log.lines().back(),
        "INFO:PsConverter run : Processed 0 | Sent to cache 0 | Aborted 0 | Failed jobs 3 | Failed source "
        "models 0");
}

// A run cancelled once it has made its temporary folder, its jobs on the workers, removes the folder.
TEST_F(ConversionRunOutcome, CancelledRunLeavesNoTemporaryFolder) {
    struct CancelOnceFolderMade : kx::kxCancelInterfaceReadOnly {
        std::string parent;
        bool shouldCancel() const override {
            std::error_code error;
            return !std::filesystem::is_empty(parent, error) && !error;
        }
    } stop;
    stop.parent = mTemp + "/tmp";
    EXPECT_EQ(runJobs({{"good", mTemp + "/small.obj", ",\"inputunit\":\"m\""}}, &stop), 250);
    EXPECT_EQ(temporaryFolders(), std::vector<std::string>());
}

// A model naming a file outside its folder fails its job with an error naming the reference, and no
// byte of that file reaches the pool or the results; the same model with the file in a sub-folder
// converts.
TEST_F(ConversionRunOutcome, ReferencesLeavingTheModelsFolderReachNothing) {
    std::string error;
    ASSERT_TRUE(kx::kxDirUtils::MkpathUtf8(mTemp + "/m"));
    ASSERT_TRUE(kx::testsupport::writeReferenceFolders(mTemp + "/m", error)) << error;
    const std::string models = mTemp + "/m/model/";
    write("m/model/out.gltf", kx::testsupport::referencingGltf("../secret/x.bin", ""));
    write("m/model/passwd.gltf", kx::testsupport::referencingGltf("../../../../../../etc/passwd", ""));
    write("m/model/link.gltf", kx::testsupport::referencingGltf("link.bin", ""));
    write("m/model/mtl.obj", "mtllib ../../../../etc/passwd\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    write("m/model/in.gltf", kx::testsupport::referencingGltf("sub/x.bin", ""));
    const std::string secret(reinterpret_cast<const char*>(kx::testsupport::kReferenceTriangle),
                             sizeof kx::testsupport::kReferenceTriangle);
    const std::string passwd = read("/etc/passwd").substr(0, 36);
    // Every byte the run left in the pool and the local results.
    auto written = [&] {
        std::string all;
        for (const std::string& folder : {directory.stateDir(), mTemp + "/out"}) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
                if (entry.is_regular_file()) all += read(entry.path().string());
            }
        }
        return all;
    };
    const std::map<std::string, std::string> refused = {
        {"out", "../secret/x.bin"},
        {"passwd", "../../../../../../etc/passwd"},
        {"link", "link.bin"},
        {"mtl", "../../../../etc/passwd"},
    };
    std::vector<JobRow> rows;
    for (const auto& job : refused) {
        rows.push_back({job.first, models + job.first + (job.first == "mtl" ? ".obj" : ".gltf"), ""});
    }
    ASSERT_EQ(runJobs(rows), 0);
    for (const auto& job : refused) {
        SCOPED_TRACE(job.first);
        const std::string stored = "geometrypool/gp/convresults/" + job.first + "/";
        const kx::kxVariant list = parse(directory.readStateFile(stored + "sourcemodellist.json"));
        ASSERT_TRUE(list.isList());
        EXPECT_TRUE(list.toList()->empty());
        const kx::kxVariant document = parse(read(mTemp + "/out/" + job.first + ".json"));
        ASSERT_TRUE(document.isMap());
        const kx::kxVariant* errors = document.toMap()->findPath("infos/errors");
        ASSERT_TRUE(errors != nullptr && errors->isList());
        std::vector<std::string> texts;
        for (const kx::kxVariant& text : *errors->toList()) texts.push_back(text.toString());
        EXPECT_EQ(texts, (std::vector<std::string>{
                             "Error while loading file",
                             "External reference '" + job.second + "' is outside the model's folder"}));
    }
    const std::string afterRefusals = written();
    EXPECT_EQ(afterRefusals.find(secret), std::string::npos);
    EXPECT_EQ(afterRefusals.find(passwd), std::string::npos);

    // The same buffer inside the folder makes a source model.
    ASSERT_EQ(runJobs({{"in", models + "in.gltf", ""}}), 0);
    const kx::kxVariant list =
        parse(directory.readStateFile("geometrypool/gp/convresults/in/sourcemodellist.json"));
    ASSERT_TRUE(list.isList());
    EXPECT_EQ(list.toList()->size(), 1u);
}

}  // namespace
