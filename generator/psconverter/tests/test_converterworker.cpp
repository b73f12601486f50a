/*
 * Conversion jobs are run inside the test process: a job is encoded to bytes, handed to the
 * worker's processJob, and the bytes that come back are decoded and checked. The fixture starts
 * the mesh drivers and CoreTechno around each test and fills one job with defaults, which a test
 * alters before it calls run(). Outcomes are read from the decoded result and from the files the
 * job leaves in the temporary folder. The last two tests need no job: one checks the form of
 * worker identifiers, the other how the global driver registry is reduced and refilled.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "generator/psconverter/records/JobPayloads.h"
#include "generator/psconverter/worker/StructureFileConverterWorker.h"
#include "generator/psconverter/worker/WorkerProcess.h"
#include "gravik/kxJson2Variant.h"
#include "kxMeshDrivers/kxAssimpMeshDrivers.h"
#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxMeshDrivers/kxOcctMeshDrivers.h"
#include "kxSceneGraph/kxIoManager.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using namespace tq::server::structure;

// The tests that convert box.obj read it from here, so the Assimp sample models must be installed
// at this path.
const std::string kModels = "/usr/share/assimp/models/";

// A driver that no conversion uses.
class OtherDriver : public kx::kxCoreMeshDriver {
public:
    // Answers 2 for the string "other" and 0 for everything else, without reading the device or
    // the options.
    int canLoad(const std::pair<kx::kxIoDevice*, std::string>& what,
                const kx::LoadMeshOptions&) const override {
        return what.second == "other" ? 2 : 0;
    }
    bool loadMeshes(std::vector<kx::kxPointer<kx::kxObject>>&, const std::string&, kx::kxIoDevice*,
                    const kx::LoadMeshOptions&) override {
        return false;
    }
    void getLoadExtensions(std::set<std::string>& extensions) const override { extensions.insert("other"); }
};

class ConverterWorker : public ::testing::Test {
protected:
    // Googletest builds a new fixture object for each test, so changes a test makes to the job do
    // not reach the next one.
    void SetUp() override {
        kx::initializeKxMeshDrivers();
        kx::initializeCoreTechno("", true, true);
        mTemp = mTmp.path();
        job.tempFolder = mTemp;
        job.convResult = mTemp + "/out/result.json";
        job.outputUnit = ipc::UnitMm;
        job.fixInvalidXFormsMode = ipc::FixXFormsNever;
        job.geometryLevel = GeometryLevelGeometry;
        // This is 67108864 bytes, room enough for the box result to come back inside the answer;
        // ResultBeyondTheBufferTravelsAsItsPath lowers it to 16 for the opposite case.
        job.jobResultBufferSize = 64 << 20;
        job.workerMaxThreadLimit = 1;
        ipc::readGeometrySettingsDefault(job.geometrySettings);
        // The folder of convResult has to exist before a job runs:
        // JobWithoutConversionInformationFails shows that a job with a missing one fails and has
        // no convinfo.
        std::system(("mkdir -p " + mTemp + "/out").c_str());
    }
    // Stops the two libraries in the reverse of the order in which SetUp started them.
    void TearDown() override {
        kx::terminateCoreTechno();
        kx::terminateKxMeshDrivers();
    }

    // Passes the job through both codecs, so a field lost on the way shows up in the tests. A
    // refused job is still a decodable answer, and judging result.success is left to the caller.
    // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    ConversionJobResult run(uint64_t threads = 1) {
        StructureFileConverterWorker worker("no channel", threads);
        std::vector<char> payload;
        EXPECT_TRUE(ipc::encodeJob(job, payload));
        std::vector<char> out;
        worker.processJob(payload, out);
        ConversionJobResult result;
        EXPECT_TRUE(ipc::decodeResult(out, result));
        EXPECT_TRUE(worker.errors().empty());  // emptied after each job
        return result;
    }

    kx::kxVariant::kxVariantMapImpl infos(const ConversionJobResult& result) {
        kx::kxVariant value;
        std::string error;
        EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(result.convinfo, value, error)) << error;
        return value.isMap() ? *value.toMap() : kx::kxVariant::kxVariantMapImpl();
    }

    kxtest::TempFolder mTmp{"kxworker"};
    std::string mTemp;
    ipc::Job job;
};

TEST_F(ConverterWorker, ConvertsAMeshFileIntoSourceModelsAndAConversionResult) {
    job.uniqueId = "box1";
    job.file = kModels + "OBJ/box.obj";
    // The same job must succeed with one thread and with three; both rounds use the same id and
    // the same result path.
    for (uint64_t threads : {uint64_t(1), uint64_t(3)}) {
        SCOPED_TRACE(threads);
        const ConversionJobResult result = run(threads);
        EXPECT_EQ(result.id, "box1");
        EXPECT_TRUE(result.success) << result.convinfo;
        EXPECT_FALSE(result.sourceModels.empty());
        for (const SourceModelResult& model : result.sourceModels) {
            EXPECT_TRUE(model.error.empty()) << model.error;
            EXPECT_FALSE(model.hdData.empty());
        }
        EXPECT_FALSE(result.convinfo.empty());
        EXPECT_FALSE(result.md5.empty());
        EXPECT_EQ(result.convresultBytes.size(), static_cast<size_t>(result.convresultSize));
        // The answer must carry the very bytes of the result file; binary mode keeps line ends
        // from being translated on reading.
        std::ifstream file(job.convResult, std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        EXPECT_EQ(content.str(), std::string(result.convresultBytes.begin(), result.convresultBytes.end()));
        for (const char* key : {"0-a init log", "4- generate json documents and stream geometry",
                                "5- generate conv result", "total"}) {
            // The keys are matched as exact text, so renaming a timing step in the worker fails
            // here.
            EXPECT_EQ(result.timings.count(key), 1u) << key;
        }
    }
}

TEST_F(ConverterWorker, ResultBeyondTheBufferTravelsAsItsPath) {
    job.uniqueId = "box2";
    job.file = kModels + "OBJ/box.obj";
    // Sixteen bytes are fewer than the result needs, so the answer names the file and leaves the
    // bytes empty, while convresultSize still tells the real size.
    job.jobResultBufferSize = 16;
    const ConversionJobResult result = run();
    EXPECT_TRUE(result.success);
    EXPECT_TRUE(result.convresultBytes.empty());
    EXPECT_EQ(result.convresultPath, job.convResult);
    EXPECT_GT(result.convresultSize, 16);
    // Source models obey the same limit: their data moves from hdData to a file named by hdPath.
    for (const SourceModelResult& model : result.sourceModels) {
        EXPECT_TRUE(model.hdData.empty());
        EXPECT_FALSE(model.hdPath.empty());
    }
}

TEST_F(ConverterWorker, RefusedJobsFailWithTheirMessage) {
    struct Case {
        std::string id;
        std::string file;
        const char* error;
    };
    // The first two rows name a file that can be converted, so the id alone causes the refusal;
    // the third has a usable id and a file that does not exist. An empty error text means that no
    // particular reason is looked for.
    const Case cases[] = {
        {"_abc", kModels + "OBJ/box.obj", "invalid document id"},
        {"", kModels + "OBJ/box.obj", "id is empty"},
        {"missing", mTemp + "/none.obj", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        job.uniqueId = c.id;
        job.file = c.file;
        const ConversionJobResult result = run();
        EXPECT_FALSE(result.success);
        EXPECT_TRUE(result.sourceModels.empty());
        if (c.id.empty()) continue;  // the document of a job without id has no "id"
        const std::string convinfo = result.convinfo;
        EXPECT_NE(convinfo.find("Geometry was not uploaded due to errors"), std::string::npos) << convinfo;
        if (*c.error != '\0') {
            EXPECT_NE(convinfo.find(c.error), std::string::npos) << convinfo;
        }
    }
}

TEST_F(ConverterWorker, JobWithoutConversionInformationFails) {
    job.uniqueId = "box3";
    job.file = kModels + "OBJ/box.obj";
    // Nothing creates this folder, so the result file cannot be written. The job must then fail
    // although the same model converts in the first test, and its id must still come back.
    job.convResult = mTemp + "/missing-folder/result.json";
    const ConversionJobResult result = run();
    EXPECT_EQ(result.id, "box3");
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.convinfo.empty());
}

// The job's log file holds Open CASCADE's messages about a broken CAD file, as plain text. The texts
// are the ones Open CASCADE prints for these files through its own console printer.
TEST_F(ConverterWorker, CadKitMessagesReachTheJobLogWithoutColourCodes) {
    kx::kxLog::createInstance(false);
    struct Case {
        const char* name;
        const char* content;
        const char* message;
    };
    // In the STEP text the outer parenthesis of CARTESIAN_POINT is never closed, which gives the
    // syntax error. The other file holds no IGES data at all, so zero entities are loaded.
    const Case cases[] = {
        {"syntax.step",
         "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('x'),'2;1');\nFILE_NAME('x','2026',(''),(''),'','','');\n"
         "FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\nENDSEC;\nDATA;\n#1=CARTESIAN_POINT('',(0.,0.,0.);\nENDSEC;\n"
         "END-ISO-10303-21;\n",
         "Incorrect syntax"},
        {"garbage.iges", "this is not an IGES file\n", "Total number of loaded entities 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first letter of the file name keeps the ids apart: "cads" and "cadg".
        job.uniqueId = std::string("cad") + c.name[0];
        job.file = mTemp + "/" + c.name;
        job.logFile = mTemp + "/" + c.name + ".log";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the job reads it.
        std::ofstream(job.file, std::ios::binary) << c.content;
        const ConversionJobResult result = run();
        EXPECT_FALSE(result.success);
        std::ifstream in(job.logFile, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // Terminal colour codes begin with the escape character 0x1b, so its absence shows that
        // the text is plain.
        EXPECT_EQ(text.str().find('\x1b'), std::string::npos) << text.str();
        EXPECT_NE(text.str().find(c.message), std::string::npos) << text.str();
    }
}

TEST(ConverterWorkerIdentifier, IsATimeOrderedIdentifierInLowercaseDigits) {
    const auto nowMs = [] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
    };
    // The clock is read on both sides of the calls, and the bounds below are inclusive because
    // everything may happen within one millisecond.
    const uint64_t before = nowMs();
    const std::string first = makeWorkerIdentifier();
    const std::string second = makeWorkerIdentifier();
    const uint64_t after = nowMs();
    for (const std::string& id : {first, second}) {
        // Stops the test on a wrong length, since the fixed positions read below depend on it.
        ASSERT_EQ(id.size(), 32u) << id;
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        EXPECT_EQ(id[12], '7') << id;                                          // version
        // The top two bits of this digit are 10, which leaves the values 1000 to 1011, that is 8,
        // 9, a and b.
        EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;  // variant
        // The first 12 digits: milliseconds since the Unix epoch at creation.
        const uint64_t createdMs = std::stoull(id.substr(0, 12), nullptr, 16);
        // Twelve hexadecimal digits hold 48 bits; "0000000003e8", for example, would read as 1000
        // milliseconds.
        EXPECT_GE(createdMs, before) << id;
        EXPECT_LE(createdMs, after) << id;
    }
    EXPECT_NE(first, second);
}

TEST(WorkerProcess, OnlyConversionDriversServeTheWorkAndTheOthersComeBackInOrder) {
    kx::initializeKxMeshDrivers();
    // A reference to the live registry, so the assignments below change what the converter
    // functions see; the copy on the next line is what gets restored.
    std::vector<kx::kxCoreMeshDriver*>& registry = kx::kxIoManager::msInstance->meshDrivers;
    const std::vector<kx::kxCoreMeshDriver*> before = registry;
    kx::kxObjMeshDriver obj;
    kx::StlMeshDriver stl;
    OtherDriver first;
    OtherDriver second;
    // Conversion drivers and others alternate, so both the filtering and the kept order can be
    // seen. The others return at the end, not at their old places: obj, first, stl, second becomes
    // obj, stl, first, second.
    registry = {&obj, &first, &stl, &second};
    std::list<kx::kxCoreMeshDriver*> removed;
    tq::psconverter::keepConversionDrivers(removed);
    EXPECT_EQ(registry, (std::vector<kx::kxCoreMeshDriver*>{&obj, &stl}));
    tq::psconverter::reregisterDrivers(removed);
    EXPECT_TRUE(removed.empty());
    EXPECT_EQ(registry, (std::vector<kx::kxCoreMeshDriver*>{&obj, &stl, &first, &second}));
    std::set<std::string> extensions;
    EXPECT_EQ(tq::psconverter::GetSupportedFileExt(extensions), 0);
    // Both "other" drivers are registered again at this point, yet their extension must not be
    // reported.
    EXPECT_EQ(extensions.count("other"), 0u);
    EXPECT_EQ(extensions.count("obj"), 1u);
    EXPECT_EQ(extensions.count("stl"), 1u);
    // The registry holds addresses of local drivers until here, so it must be restored before they
    // go out of scope.
    registry = before;
    // The registered drivers' formats only: not the other formats Assimp reads (PLY, 3DS...).
    EXPECT_EQ(tq::psconverter::GetSupportedFileExt(extensions), 0);
    // The set was not cleared after the first call, so whatever that call left in it must also
    // belong to this list.
    EXPECT_EQ(extensions,
              (std::set<std::string>{"brep", "brp", "dae", "fbx", "glb", "gltf", "iges", "igs", "obj",
                                     "plmxml", "step", "stl", "stp", "vrml", "wrl", "xml"}));
    kx::terminateKxMeshDrivers();
}

}  // namespace
