#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "jobrenderer/geomexport/ExportContext.h"
#include "jobrenderer/geomexport/MaterialStateCustomizer.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxTestPeer.h"

namespace {

using geomexport::ExportOutputRecord;
using geomexport::ExportTask;
using tq::solvers::ExportContext;
using Map = kx::kxVariant::kxVariantMapImpl;

// Records what the context asks of steps 4 to 7; fails the step named failAt.
class RecordingSteps : public tq::solvers::ExportGeometrySteps {
public:
    // Static because the context creates its own instance through make, which leaves a test no
    // object to query. The values therefore outlive a run and are reset in SetUp.
    static inline std::vector<std::string> calls;
    static inline std::string failAt;

    // The table size goes into the log, so "4:0" for both outputs shows that each one starts step
    // 4 with an empty table.
    bool retrieve3dData(geomexport::SourceModelTable& sourceModels, const ExportOutputRecord&) override {
        calls.push_back("4:" + std::to_string(sourceModels.size()));
        return failAt != "4";
    }
    bool simplifyGeometry(geomexport::SourceModelTable&, const ExportOutputRecord&) override {
        calls.push_back("5");
        return failAt != "5";
    }
    bool attachGeomToPs(geomexport::SourceModelTable&, const ExportOutputRecord&,
                        const std::string& outputPath, const std::string& resultName) override {
        calls.push_back("6:" + outputPath + ":" + resultName);
        return failAt != "6";
    }
    // Step 7 can run twice for one output, so failAt is matched against the file name here, not
    // the step number. That lets a test fail res.glb or res.csv separately.
    bool saveGeometryFile(kx::kxNode* root, const std::string& fileName, const std::string& outputPath,
                          const std::string& format, const kx::SaveMeshOptions&,
                          bool useResultDevice) override {
        calls.push_back("7:" + outputPath + "/" + fileName + ":" + format +
                        (useResultDevice ? "" : ":local") + ":" +
                        (root != nullptr ? root->GetName() : "null"));
        return failAt != fileName;
    }
    // Zeroes the counters even though it returns false, so the caller's array is never left unset.
    bool getFetchStatistics(uint64_t counters[6]) const override {
        for (int i = 0; i < 6; ++i) counters[i] = 0;
        return false;
    }
    static std::unique_ptr<tq::solvers::ExportGeometrySteps> make(ExportContext&) {
        return std::make_unique<RecordingSteps>();
    }
};

class ExportContextTest : public ::testing::Test {
protected:
    // One proxy process serves the whole suite; tests keep apart by rewriting their session files.
    static void SetUpTestSuite() { proxy = new kxtest::TestPeer("proxy/proxy_double.py"); }
    static void TearDownTestSuite() {
        delete proxy;
        proxy = nullptr;
    }

    void SetUp() override {
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs against
        // a dead proxy.
        ASSERT_TRUE(proxy->isRunning()) << proxy->startError();
        // Instances 2 and 3 share part 11, which gives three instances but two parts. The root is
        // instance 1 of part 10, and the steps see it as N10.
        writeState("datasessions/ctx/hierarchy.json", R"({"records":[
            {"parent":0,"instance":1,"part":10,"geometry":0,"leaf":false,"partmetadata":["p10"]},
            {"parent":1,"instance":2,"part":11,"geometry":0,"leaf":true,"partmetadata":["p11"]},
            {"parent":1,"instance":3,"part":11,"geometry":0,"leaf":true}]})");
        writeState("datasessions/ctx/documents.json", R"({"documents":{
            "p10":{"id":"p10","type":"partmetadata","metadata":{"Name":"top"}},
            "p11":{"id":"p11","type":"partmetadata","metadata":{"Name":"leaf"}}}})");
        RecordingSteps::calls.clear();
        RecordingSteps::failAt.clear();
        settings.connectionPool = &pool;
        settings.backendUrl = kx::http::HttpUrl(proxy->baseUrl() + "/proxy");
        // Must match the folder name under datasessions that was written above.
        settings.dataSessionId = "ctx";
        settings.customizer = &customizer;
        settings.jobId = "job-1";
        settings.buildId = "b";
        settings.tmpWorkingFolder = "/tmp/work";
    }

    static void writeState(const std::string& relative, const std::string& json) {
        const std::string path = proxy->stateDir() + "/" + relative;
        kxtest::shellOutput("mkdir -p \"$(dirname '" + path + "')\"");
        // The folder has to exist first, since a stream does not create it. The temporary stream
        // closes at the end of the statement, so the proxy finds a complete file.
        std::ofstream(path, std::ios::trunc) << json;
    }

    // Settings are read when the context is built here, so a test can switch dataSessionId between
    // runs.
    bool run(const ExportTask& task, const std::string& folder, Map& statistics) {
        ExportContext context(settings, &RecordingSteps::make);
        EXPECT_EQ(context.getTempStreamPath(), "/tmp/work/temp.reb");
        EXPECT_EQ(context.getSimplificationStreamPath(), "/tmp/work/simplif.reb");
        return context.runExport(task, folder, statistics, nullptr, progress);
    }

    static kxtest::TestPeer* proxy;
    kx::http::HttpConnectionPool pool;
    tq::solvers::MaterialStateCustomizerDefault customizer{nullptr};
    kx::kxProgressNotifierCancelSupportOnly progress;
    ExportContext::Settings settings;
};

kxtest::TestPeer* ExportContextTest::proxy = nullptr;

// An empty format means that the output does not ask for that file.
ExportOutputRecord output(const std::string& threeD, const std::string& ps, const std::string& bom) {
    ExportOutputRecord record;
    record.threeDFormat = threeD;
    record.psFormat = ps;
    record.metadataFormat = bom;
    return record;
}

TEST_F(ExportContextTest, OutputsFoldersNamesAndStatistics) {
    ExportTask task;
    task.resultName = "res";
    task.outputs = {output("glb", "", "csv"), output("stl", "csv", "csv")};
    Map statistics;
    statistics["stale"] = kx::kxVariant(1);
    ASSERT_TRUE(run(task, "task1", statistics));
    // Two outputs get numbered subfolders starting at 1. In the second, the stl output has no step
    // 7 file of its own, and both tables are csv, so the bill of materials becomes res_bom.csv to
    // avoid overwriting res.csv.
    const std::vector<std::string> expected = {"4:0",
                                               "5",
                                               "6:task1/output_1:res",
                                               "7:task1/output_1/res.glb:glb:N10",
                                               "7:task1/output_1/res.csv:csv:N10",
                                               "4:0",
                                               "5",
                                               "6:task1/output_2:res",
                                               "7:task1/output_2/res.csv:csv:N10",
                                               "7:task1/output_2/res_bom.csv:csv:N10"};
    EXPECT_EQ(RecordingSteps::calls, expected);
    // The run clears the caller's map before filling it.
    EXPECT_EQ(statistics.count("stale"), 0u);
    EXPECT_EQ(statistics.at("hierarchy count").toInteger(), 3);
    EXPECT_EQ(statistics.at("part count").toInteger(), 2);
    for (const char* key : {"1-retrieveHierarchy", "2-retrievePartMetadata"})
        EXPECT_EQ(statistics.count(key), 1u);
    ASSERT_TRUE(statistics.at("outputs").isMap());
    const Map& durations = *statistics.at("outputs").toMap();
    // Both outputs share one durations map, so there are six keys, not twelve.
    EXPECT_EQ(durations.size(), 6u);
    for (const char* key : {"3-instanciatePs", "4-retrieve3dData", "5-simplifyGeometry", "6-attachGeomToPs",
                            "7-saveGeometry", "7-saveBom"})
        EXPECT_EQ(durations.count(key), 1u) << key;

    // One output with a bill of materials only, at the top of the result folder.
    RecordingSteps::calls.clear();
    task.outputs = {output("", "", "xml")};
    ASSERT_TRUE(run(task, "", statistics));
    // A single output gets no output_1 subfolder.
    EXPECT_EQ(RecordingSteps::calls.back(), "7:/res.xml:xml:N10");
    // The duration key is present even though no geometry file was saved.
    EXPECT_EQ(statistics.at("outputs").toMap()->count("7-saveGeometry"), 1u);

    // No output: steps 1 and 2 alone.
    RecordingSteps::calls.clear();
    task.outputs.clear();
    ASSERT_TRUE(run(task, "", statistics));
    EXPECT_TRUE(RecordingSteps::calls.empty());
    EXPECT_EQ(statistics.count("outputs"), 0u);
}

TEST_F(ExportContextTest, AFailingStepEndsTheTask) {
    ExportTask task;
    task.resultName = "res";
    task.outputs = {output("glb", "", "csv"), output("stl", "", "")};
    // The count includes the failing call: failing "6" logs steps 4, 5 and 6, hence 3. No case
    // reaches the second output.
    struct Case {
        const char* failAt;
        size_t calls;
    } cases[] = {{"4", 1}, {"6", 3}, {"res.glb", 4}, {"res.csv", 5}};
    for (const Case& c : cases) {
        RecordingSteps::calls.clear();
        RecordingSteps::failAt = c.failAt;
        Map statistics;
        EXPECT_FALSE(run(task, "", statistics)) << c.failAt;
        EXPECT_EQ(RecordingSteps::calls.size(), c.calls) << c.failAt;
    }

    // The data session's faults fail steps 1 and 2 before any output.
    RecordingSteps::calls.clear();
    RecordingSteps::failAt.clear();
    Map statistics;
    settings.dataSessionId = "missing";
    EXPECT_FALSE(run(task, "", statistics));
    writeState("datasessions/baddocs/hierarchy.json", R"({"records":[{"parent":0,"instance":1,"part":10,
        "partmetadata":["p10"]}]})");
    writeState("datasessions/baddocs/documents.json", R"({"documents":{},"fault":{"error":"expired"}})");
    settings.dataSessionId = "baddocs";
    EXPECT_FALSE(run(task, "", statistics));
    // A step's key appears only once it has succeeded: the hierarchy was read, then the documents
    // reported a fault.
    EXPECT_EQ(statistics.count("1-retrieveHierarchy"), 1u);
    EXPECT_EQ(statistics.count("2-retrievePartMetadata"), 0u);
    EXPECT_TRUE(RecordingSteps::calls.empty());

    // Cancelled: the step fails without its error line and the task ends.
    settings.dataSessionId = "ctx";
    progress.cancel();
    EXPECT_FALSE(run(task, "", statistics));
}

// The five weights belong to steps 3 to 7. Without a 3D format steps 4 to 6 weigh 0, and a
// simplification of -1 zeroes step 5 alone, as in the second and third rows.
TEST(GeomExportContext, OutputStepWeights) {
    struct Case {
        const char* threeD;
        const char* ps;
        float simplification;
        std::vector<double> weights;
    } cases[] = {
        {"", "json", 0.5f, {0.1, 0, 0, 0, 0.3}},      {"stl", "json", 0.5f, {0.2, 0.8, 1.5, 1.5, 0.3}},
        {"stl", "json", -1, {0.2, 0.8, 0, 1.5, 0.3}}, {"glb", "", 0.5f, {0.2, 0.8, 1.5, 0.1, 0.8}},
        {"glb", "", -1, {0.1, 0.8, 0, 0.1, 0.8}},
    };
    for (const Case& c : cases) {
        ExportOutputRecord record = output(c.threeD, c.ps, "");
        record.simplification = c.simplification;
        // The vectors are compared exactly, so the weights must be the same doubles, not values
        // rounded through float.
        EXPECT_EQ(tq::solvers::outputStepWeights(record), c.weights) << c.threeD << c.ps;
    }
}

}  // namespace
