/*
 * Checks the record written at the end of a conversion: a JSON file with the documents and an
 * "infos" block, plus digests, a byte count, a summary text and an optional copy in a buffer. The
 * fixture sets up one job, and the tests vary the other inputs: a job settled by the driver
 * without documents, a full worker result, odd bounding boxes, edge values, invalid documents and
 * a path that cannot be written. Most checks parse the file and the summary again and compare the
 * two or look up single keys.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "generator/psconverter/records/ConversionInfo.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceMemoryChunkAndSwapBuffer.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using namespace tq::server::structure;
using Map = kx::kxVariant::kxVariantMapImpl;
using List = kx::kxVariant::kxVariantListImpl;

std::string readFile(const std::string& path) {
    // Binary mode keeps the bytes as they are on disk, which the size and copy comparisons rely
    // on.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Text that does not hold an object fails the test or gives an empty map. A later at() on that map
// throws, so a bad result cannot pass unnoticed.
Map parse(const std::string& text) {
    kx::kxVariant value;
    std::string error;
    EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(text, value, error)) << error;
    return value.isMap() ? *value.toMap() : Map();
}

// The axes are zero as well as the extents, and a zero first axis is what makes the writer leave
// out the bounding box.
Wm4::Box3<float> zeroBox() {
    const Wm4::Vector3<float> zero(0.0f, 0.0f, 0.0f);
    return Wm4::Box3<float>(zero, zero, zero, zero, 0.0f, 0.0f, 0.0f);
}

class ConversionInfo : public ::testing::Test {
protected:
    void SetUp() override {
        mTemp = mTmp.path();
        job.uniqueId = "job-1";
        job.convResultDescriptor = "job-1";
        job.convResult = mTemp + "/job-1.json";
        job.logFile = "/logs/job-1.log";
        job.outputUnit = ipc::UnitMm;
        job.geometryLevel = 1;
        // The three limits have different values, so a mix-up between them would show in the
        // checks.
        job.workerMaxRamLimit = 5333;
        job.workerMaxTimeLimit = 60;
        job.workerMaxThreadLimit = 5;
        job.extractfeatures = true;
        ipc::readGeometrySettingsDefault(job.geometrySettings);
    }

    // Writes with the driver's arguments (no documents, no statistics, zero box, unit 6).
    bool writeAsDriver(std::list<std::string> errors, std::string& all) {
        Map statistics;
        uint64_t bytes = 0;
        return writeConversionInfo(job, nullptr, 0, 1700000000, errors, {}, statistics, zeroBox(), 6, bytes,
                                   all, all, all, nullptr);
    }

    kxtest::TempFolder mTmp{"kxconvinfo"};
    std::string mTemp;
    ipc::Job job;
};

TEST_F(ConversionInfo, DriverSettledJobGivesTheSummaryInOneString) {
    std::string all = "previous";
    ASSERT_TRUE(writeAsDriver({"Job failed crashed"}, all));
    // The string parses as plain JSON only if the summary was stored last and replaced both the
    // digests and the earlier text.
    const Map summary = parse(all);
    const Map document = parse(readFile(job.convResult));
    ASSERT_TRUE(document.at("docs").isList());
    EXPECT_TRUE(document.at("docs").toList()->empty());
    // The job's own error belongs under "infos". A root entry is kept for output that fails its
    // schema, as the test with bad documents shows.
    EXPECT_EQ(document.count("errors"), 0u);
    const Map& infos = *document.at("infos").toMap();
    EXPECT_EQ(infos, summary);  // the summary is "infos" with its keys at the top level
    EXPECT_EQ(infos.at("processingtimeins").toReal(-1.0), 0.0);
    EXPECT_EQ(infos.count("aabb"), 0u);
    // Unit 6, handed over by the helper, is written as "auto". The job's own inputUnit is not the
    // source, as this comes from the argument.
    EXPECT_EQ(infos.at("inputunit").toString(), "auto");
    EXPECT_EQ(infos.at("outputunit").toString(), "mm");
    EXPECT_EQ(infos.count("warnings"), 0u);
    EXPECT_TRUE(infos.at("statistics").toMap()->empty());
    ASSERT_EQ(infos.at("errors").toList()->size(), 1u);
    EXPECT_EQ(infos.at("errors").toList()->front().toString(), "Job failed crashed");
    EXPECT_EQ(infos.at("ts").toInteger(), 1700000000);
    // Both version texts are fixed here, so a change of version in the writer has to be repeated
    // in these lines.
    EXPECT_EQ(infos.at("builddataversion").toString(), "11.0");
    EXPECT_EQ(infos.at("converterversion").toString(), "4.1.24.7186 #9a016eff14406b1e");
    EXPECT_EQ(infos.at("geometrylevel"), kx::kxVariant(List(std::vector<std::string>{"geometry"})));
    EXPECT_EQ(infos.at("workermaxramlimit").toInteger(), 5333);
    EXPECT_EQ(infos.at("workermaxthreadlimit").toInteger(), 5);
    EXPECT_EQ(infos.at("workermaxtimelimit").toInteger(), 60);
    EXPECT_TRUE(infos.at("extractfeatures").toBool());
    EXPECT_FALSE(infos.at("extractannot").toBool());
    EXPECT_EQ(infos.at("geometrysettings"), kx::kxVariant(job.geometrySettings));
    // These fields of the job are deliberately expected to be missing from the record.
    for (const char* absent : {"file", "computeaabb", "forceconversion", "convresult"}) {
        EXPECT_EQ(infos.count(absent), 0u) << absent;
    }
}

TEST_F(ConversionInfo, WorkerResultDigestsCountAndCopyMatchTheFile) {
    List docs;
    Map structure;
    structure["id"] = "job-1";
    structure["type"] = "structure";
    structure["sourcemodeluniqueid"] = "AAEC";
    docs.emplace_back(structure);
    Map statistics;
    statistics["total (ms)"] = int64_t(12);
    std::list<std::string> errors;
    const Wm4::Vector3<float> c(1.0f, 2.0f, 3.0f);
    // The box has its centre at (1, 2, 3) and extents 1, 2 and 0.5 along x, y and z. The minimum
    // is therefore (0, 0, 2.5) and the maximum (2, 4, 3.5), as checked at the end.
    const Wm4::Box3<float> box(c, Wm4::Vector3<float>(1, 0, 0), Wm4::Vector3<float>(0, 1, 0),
                               Wm4::Vector3<float>(0, 0, 1), 1.0f, 2.0f, 0.5f);
    kx::kxIoDeviceMemoryChunkAndSwapBuffer copy(mTemp, 64, 64, 1 << 20);
    // Old content in the buffer and the 7 in the byte count must both be replaced, not added to.
    copy.writeBytes("stale bytes", 11);
    uint64_t bytes = 7;
    std::string md5, sha256, summary;
    ASSERT_TRUE(writeConversionInfo(job, &docs, 2500, 1700000000, errors, {"w1", "w2"}, statistics, box, 0,
                                    bytes, md5, sha256, summary, &copy));
    // The writer takes the statistics out of the caller's map, so it is empty afterwards, while
    // the record holds them.
    EXPECT_TRUE(statistics.empty());
    EXPECT_TRUE(errors.empty());
    const std::string file = readFile(job.convResult);
    EXPECT_EQ(bytes, file.size());
    ASSERT_EQ(copy.size(), file.size());
    std::string copied(file.size(), '\0');
    // Reading starts at the current position, so it is set to the beginning first.
    copy.seek(0, kx::kxIoDeviceRandomAccess::FromBegin);
    ASSERT_EQ(copy.readBytes(&copied[0], copied.size()), copied.size());
    EXPECT_EQ(copied, file);
    // The expected digests come from command line tools run on the finished file, independent of
    // the writer's own calculation.
    EXPECT_EQ(md5, kxtest::fileDigestBase64("md5sum", job.convResult));
    EXPECT_EQ(sha256, kxtest::fileDigestBase64("sha256sum", job.convResult));

    const Map document = parse(file);
    EXPECT_EQ(document.at("docs").toList()->size(), 1u);
    const Map& infos = *document.at("infos").toMap();
    // The duration is passed in milliseconds and written in seconds: 2500 becomes 2.5.
    EXPECT_EQ(infos.at("processingtimeins").toReal(), 2.5);
    EXPECT_EQ(infos.at("inputunit").toString(), "mm");
    EXPECT_EQ(infos.at("statistics").toMap()->at("total (ms)").toInteger(), 12);
    EXPECT_EQ(infos.at("warnings").toList()->size(), 2u);
    EXPECT_EQ(infos.count("errors"), 0u);
    const Map& aabb = *infos.at("aabb").toMap();
    const List& minimum = *aabb.at("min").toList();
    const List& maximum = *aabb.at("max").toList();
    EXPECT_EQ(minimum[0].toReal(), 0.0);
    EXPECT_EQ(minimum[1].toReal(), 0.0);
    EXPECT_EQ(minimum[2].toReal(), 2.5);
    EXPECT_EQ(maximum[0].toReal(), 2.0);
    EXPECT_EQ(maximum[1].toReal(), 4.0);
    EXPECT_EQ(maximum[2].toReal(), 3.5);
    EXPECT_EQ(parse(summary), infos);
}

TEST_F(ConversionInfo, BoxesThatGiveNoBoundingBox) {
    struct Case {
        Wm4::Vector3<float> center, axis0, axis1;
        float extent0;
        bool aabb;
    };
    const float nan = std::nanf("");
    // The corners are the centre minus and plus the sum of axis times extent, with signs kept. In
    // the second row, 1 * -1 gives a minimum x of 1 and a maximum of -1, so no box is written. In
    // the last, -1 * -1 gives 1, so x runs from -1 to 1 and the box stands.
    const Case cases[] = {
        {{5, 5, 5}, {0, 0, 0}, {0, 1, 0}, 3.0f, false},    // first axis zero, whatever the rest
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, -1.0f, false},   // min passes max
        {{nan, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1.0f, false},  // NaN fails the comparison
        {{0, 0, 0}, {-1, 0, 0}, {0, 1, 0}, -1.0f, true},   // signed sums, no absolute values
    };
    for (const Case& c : cases) {
        const Wm4::Box3<float> box(c.center, c.axis0, c.axis1, Wm4::Vector3<float>(0, 0, 1), c.extent0, 1.0f,
                                   1.0f);
        std::list<std::string> errors;
        Map statistics;
        uint64_t bytes = 0;
        std::string md5, sha256, summary;
        ASSERT_TRUE(writeConversionInfo(job, nullptr, 0, 0, errors, {}, statistics, box, 0, bytes, md5,
                                        sha256, summary, nullptr));
        EXPECT_EQ(parse(summary).count("aabb"), c.aabb ? 1u : 0u) << c.extent0;
    }
}

TEST_F(ConversionInfo, EdgeValuesOfTheDescription) {
    struct Case {
        uint32_t mode;
        const char* text;
    };
    // Modes 1 to 3 have names, and values on either side of that range, 0 and 9, become "invalid"
    // instead of failing the write.
    const Case cases[] = {{1, "never"}, {2, "auto"}, {3, "always"}, {0, "invalid"}, {9, "invalid"}};
    for (const Case& c : cases) {
        job.fixInvalidXFormsMode = c.mode;
        std::list<std::string> errors;
        Map statistics;
        uint64_t bytes = 0;
        std::string md5, sha256, summary;
        // The largest signed 64-bit value, passed as a duration. It must be written as a plain
        // large number of seconds, without turning negative.
        const uint64_t noStart = 9223372036854775807ULL;
        ASSERT_TRUE(writeConversionInfo(job, nullptr, noStart, 0, errors, {}, statistics, zeroBox(), 6, bytes,
                                        md5, sha256, summary, nullptr));
        const Map infos = parse(summary);
        EXPECT_EQ(infos.at("fixinvalidxforms").toString(), c.text);
        EXPECT_EQ(infos.at("processingtimeins").toReal(), static_cast<double>(noStart) / 1000.0);
        // Even "invalid" as a mode adds no root error entry.
        EXPECT_FALSE(parse(readFile(job.convResult)).count("errors"));
    }
}

TEST_F(ConversionInfo, BadDocumentsJoinTheErrors) {
    kxtest::LogCapture log;
    List docs;
    // An entry that is no object is reported in the log and adds nothing to the error list. The
    // annotation with a text for "groups" is what adds the second error.
    docs.emplace_back("not an object");
    Map annotation;
    annotation["id"] = "a";
    annotation["type"] = "annotation";
    annotation["groups"] = "not a list";
    docs.emplace_back(annotation);
    std::list<std::string> errors{"first"};
    Map statistics;
    uint64_t bytes = 0;
    std::string md5, sha256, summary;
    ASSERT_TRUE(writeConversionInfo(job, &docs, 0, 0, errors, {}, statistics, zeroBox(), 6, bytes, md5,
                                    sha256, summary, nullptr));
    ASSERT_EQ(errors.size(), 2u);
    // Searching backwards from position 0 can match at the start alone, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(errors.back().rfind("Generated document is not complient with schema ", 0), 0u)
        << errors.back();
    // The summary already holds both errors, so the documents are checked before the "infos" block
    // is written.
    EXPECT_EQ(parse(summary).at("errors").toList()->size(), 2u);
    bool logged = false;
    for (const std::string& line : log.lines()) logged |= line == "CRITICAL:Unexpected entry in docs";
    EXPECT_TRUE(logged);
    // The whole document fails the output schema (a docs entry is not an object): written with a
    // root "errors" entry, which the summary leaves out.
    const Map document = parse(readFile(job.convResult));
    ASSERT_EQ(document.count("errors"), 1u);
    EXPECT_EQ(
        document.at("errors").toList()->front().toString().rfind("Output is not complient with schema ", 0),
        0u);
    EXPECT_EQ(parse(summary).count("docs"), 0u);
}

TEST_F(ConversionInfo, UnwritablePathFailsAndLeavesTheOutputs) {
    // The parent folder does not exist and the writer does not create it, so opening the file
    // fails.
    job.convResult = mTemp + "/missing/folder/r.json";
    kx::kxIoDeviceMemoryChunkAndSwapBuffer copy(mTemp, 64, 64, 1 << 20);
    copy.writeBytes("stale", 5);
    std::list<std::string> errors;
    Map statistics;
    // The byte count and the buffer are reset even when the write fails, while the digests and the
    // summary keep their old values. A caller must therefore go by the return value before using
    // those strings.
    uint64_t bytes = 3;
    std::string md5 = "m", sha256 = "s", summary = "x";
    EXPECT_FALSE(writeConversionInfo(job, nullptr, 0, 0, errors, {}, statistics, zeroBox(), 6, bytes, md5,
                                     sha256, summary, &copy));
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(md5, "m");
    EXPECT_EQ(sha256, "s");
    EXPECT_EQ(summary, "x");
    EXPECT_EQ(copy.size(), 0u);
}

}  // namespace
