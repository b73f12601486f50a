// Job files through validation and parsing: every refusal with its message, the folders, the build
// id, the caps and the parameter report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "generator/context/BackendParametersParser.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxSystemUtils.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using tq::server::BackendParametersParser;
using Map = kx::kxVariant::kxVariantMapImpl;

// text matches pattern, where '#' stands for a lower-case hexadecimal digit, '9' for a decimal digit
// and '?' for one of the characters in alternatives; other characters stand for themselves.
bool matches(const std::string& text, const std::string& pattern, const std::string& alternatives = "") {
    if (text.size() != pattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char p = pattern[i];
        const bool ok = p == '#' ? std::isxdigit(static_cast<unsigned char>(c)) &&
                                       !std::isupper(static_cast<unsigned char>(c))
                        : p == '9' ? std::isdigit(static_cast<unsigned char>(c)) != 0
                        : p == '?' ? alternatives.find(c) != std::string::npos
                                   : c == p;
        if (!ok) return false;
    }
    return true;
}

// Collects the process log's lines.
class Capture : public kx::kxLog::Handler {
public:
    void write(const kx::kxLog::LogEntry& entry, bool) override {
        lines.push_back(std::string(kx::kxLogTypeName(entry.mLevel)) + " " + entry.mMessage);
    }
    bool has(const std::string& line) const {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }
    std::string all() const {
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        return text;
    }
    std::vector<std::string> lines;
};

class JobFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (kx::kxLog::msInstance == nullptr) kx::kxLog::createInstance(false);
        kx::kxLog::msInstance->setEchoToConsole(false);
        kx::kxLog::msInstance->setMinimumLevel(kx::kxLogDebug);
        capture = std::make_shared<Capture>();
        kx::kxLog::msInstance->installHandler(capture);
        jobPath = folder + "/job.json";
    }
    void TearDown() override {
        kx::kxLog::msInstance->removeHandler(capture.get());
        kx::kxLog::msInstance->setMinimumLevel(kx::kxLogInfo);
    }

    static Map parse(const std::string& text) {
        kx::kxVariant value;
        std::string error;
        EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(text, value, error)) << error << "\n" << text;
        return value.toMap() != nullptr ? *value.toMap() : Map();
    }

    // A job file with the given build parameters (a JSON object text) and extra top-level members.
    static std::string job(const std::string& parameters, const std::string& extra = "",
                           const std::string& system = R"("workingfolder": "work")") {
        return R"({"system": {)" + system + R"(}, "build": {"projectid": "p1", "geometrypoolid": "g1",
                  "buildparameters": )" +
               parameters + "}" + extra + "}";
    }

    bool run(BackendParametersParser& parser, const std::string& text,
             const std::string& directory = "https://user:secret@directory.example/api",
             const std::string& index = "http://127.0.0.1:9200/project") {
        return parser.parseParameters(parse(text), jobPath, kx::http::HttpUrl(directory),
                                      kx::http::HttpUrl(index));
    }

    std::shared_ptr<Capture> capture;
    kxtest::TempFolder tmp{"jobfile"};
    std::string folder = tmp.path();
    std::string jobPath;
};

const char* const kGood = R"({"unit": "mm", "tags": ["prod"]})";
const char* const kInsecure =
    "url schema is http and the host is not a local host, refusing to connect for security reasons";

TEST_F(JobFileTest, EveryRefusalHasItsMessage) {
    struct Case {
        const char* name;
        std::string text;
        bool validates;    // the schema accepts the document
        std::string line;  // CRITICAL line of the parse ("" when the parse succeeds)
        std::string directory = "https://directory.example";
        std::string index = "https://search.example/idx";
    };
    const std::string frame = R"(, "modelframe": {"up": )";
    const std::vector<Case> cases = {
        {"good", job(kGood), true, ""},
        {"absent unit", job(R"({"tags": ["a"]})"), true, "invalid unit"},
        {"unknown unit", job(R"({"unit": "yd", "tags": ["a"]})"), true, "invalid unit"},
        {"no tags", job(R"({"unit": "mm", "tags": []})"), true, "tags list could not be empty"},
        {"no section", job("{}"), true, "invalid unit"},
        {"equal limits", job(R"({"unit": "mm", "tags": ["a"], "modelaabblimit": {"xmin": 5, "xmax": 5}})"),
         true, "Invalid modelaabblimit, 'min' should be strictly lower than 'max'"},
        {"inverted limits", job(R"({"unit": "m", "tags": ["a"], "modelaabblimit": {"zmin": 1, "zmax": -1}})"),
         true, "Invalid modelaabblimit, 'min' should be strictly lower than 'max'"},
        {"zero up", job(R"({"unit": "mm", "tags": ["a"])" + frame + R"([0, 0, 0], "front": [1, 0, 0]}})"),
         true, "modelframe/up is invalid"},
        {"zero front", job(R"({"unit": "mm", "tags": ["a"])" + frame + R"([0, 0, 1], "front": [0, 0, 0]}})"),
         true, "modelframe/front is invalid"},
        {"short up", job(R"({"unit": "mm", "tags": ["a"])" + frame + R"([0, 1], "front": [1, 0, 0]}})"),
         false, "modelframe/up is invalid"},
        {"not perpendicular",
         job(R"({"unit": "mm", "tags": ["a"])" + frame + R"([0, 0, 1], "front": [0, 0.1, 1]}})"), true,
         "modelframe/up and modelframe/front should be perpendicular"},
        {"33 extra tags",
         job(R"({"unit": "mm", "tags": ["a"], "extratags": [)" +
             [] {
                 std::string list;
                 for (int i = 0; i < 33; ++i) list += (i ? ",\"x" : "\"x") + std::to_string(i) + "\"";
                 return list;
             }() +
             "]}"),
         true, "too many extra tags (>32) specified for this build"},
        {"bad tolerance", job(R"({"unit": "mm", "tags": ["a"], "xformtolerance": {"rotation": "5"}})"), false,
         "invalid xformtolerance"},
        {"log folder", job(kGood, R"(, "log": {"folder": "elsewhere"})"), true,
         "log/folder could not be changed"},
        {"cache blocked", job(kGood, R"(, "generatorcachefolder": "blocked/cache")"), true,
         "Fail to initialize generator cache folder "},
        {"working folder blocked", job(kGood, "", R"("workingfolder": "blocked/work")"), true,
         "Fail to create base working folder "},
        {"directory invalid", job(kGood), true, "Invalid directory url", "ftp://directory.example"},
        {"directory plain http", job(kGood), true, std::string("Invalid directory url: ") + kInsecure,
         "http://user:pw@directory.example"},
        {"directory local http", job(kGood), true, "", "http://localhost:8080"},
        {"index plain http", job(kGood), true, std::string("Invalid connector index url: ") + kInsecure,
         "https://directory.example", "http://search.example:9200/idx"},
        {"index ftp to loopback", job(kGood), true, std::string("Invalid connector index url: ") + kInsecure,
         "https://directory.example", "ftp://127.0.0.1/idx"},
        {"index 127.0.0.2", job(kGood), true, "", "https://directory.example", "http://127.0.0.2:9200/idx"},
        {"index IPv6 loopback", job(kGood), true, "", "https://directory.example", "http://[::1]:9200/idx"},
        {"index upper-case localhost", job(kGood), true, "", "https://directory.example",
         "http://LocalHost:9200/idx"},
        {"index upper-case scheme", job(kGood), true,
         std::string("Invalid connector index url: ") + kInsecure, "https://directory.example",
         "HTTP://search.example/idx"},
        {"index localhost", job(kGood), true, "", "https://directory.example", "http://localhost:9200/idx"},
        {"index loopback", job(kGood), true, "", "https://directory.example", "http://127.0.0.1/idx"},
        {"index https", job(kGood), true, "", "https://directory.example", "https://anywhere.example/idx"},
        {"no project", R"({"system": {"workingfolder": "w"}, "build": {}})", false, "invalid unit"},
        {"wrong type", job(kGood, "", R"("workingfolder": "w", "workercount": "8")"), false, ""},
    };
    // A plain file where a folder is needed.
    std::string writeError;
    ASSERT_TRUE(kx::kxDirUtils::WriteFileAtomicallyUtf8(folder + "/blocked", "x", 0600, writeError));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error = "untouched";
        const bool valid = BackendParametersParser::ValidateGeneratorJobFile(parse(c.text), error);
        EXPECT_EQ(valid, c.validates) << error;
        if (valid) {
            EXPECT_EQ(error, "untouched");
        } else {
            EXPECT_EQ(error.rfind("Invalid configuration file : ", 0), 0u) << error;
        }
        capture->lines.clear();
        BackendParametersParser parser;
        const bool parsed = run(parser, c.text, c.directory, c.index);
        EXPECT_EQ(parsed, c.line.empty()) << capture->all();
        if (!c.line.empty()) {
            bool found = false;
            for (const std::string& line : capture->lines) {
                found = found || line.rfind("CRITICAL " + c.line, 0) == 0;
            }
            EXPECT_TRUE(found) << "expected CRITICAL " << c.line << "\n" << capture->all();
        }
    }
}

TEST_F(JobFileTest, BuildIdFoldersAndCache) {
    BackendParametersParser first, second;
    ASSERT_TRUE(run(first, job(kGood, R"(, "generatorcachefolder": "cache", "connectorinfo": "ci")")))
        << capture->all();
    ASSERT_TRUE(run(second, job(kGood)));
    EXPECT_TRUE(matches(first.buildId, "{########-####-4###-?###-############}", "89ab")) << first.buildId;
    EXPECT_EQ(first.buildId.size(), 38u);
    EXPECT_NE(first.buildId, second.buildId);
    // Relative folders are taken from the job file's folder.
    EXPECT_EQ(first.baseWorkingFolder, folder + "/work/" + first.buildId);
    EXPECT_NE(first.baseWorkingFolder, second.baseWorkingFolder);
    EXPECT_TRUE(kx::kxDirUtils::DirExistsUtf8(first.baseWorkingFolder));
    EXPECT_EQ(first.logFolder, first.baseWorkingFolder + "/gen_logs");
    EXPECT_EQ(first.generatorCacheFolder, folder + "/cache");
    EXPECT_TRUE(kx::kxDirUtils::DirExistsUtf8(folder + "/cache/ff"));
    EXPECT_EQ(first.connectorInfo, "ci");
    EXPECT_EQ(first.projectId, "p1");
    EXPECT_EQ(first.geometryPoolId, "g1");
    // No cache folder when none is given.
    EXPECT_EQ(second.generatorCacheFolder, "");
    EXPECT_EQ(second.connectorInfo, "");
}

TEST_F(JobFileTest, WorkerCountAndMemoryCaps) {
    const int ideal = kx::kxSystemUtils::GetIdealThreadCount();
    const std::string tooMany = "Worker count (" + std::to_string(ideal + 3) +
                                ") is bigger than available CPU count (" + std::to_string(ideal) +
                                "), value was capped";
    const struct {
        std::string system;
        int expected;
        std::string line;  // expected WARNING or INFO line, "" for none about workers
    } workers[] = {
        {R"("workingfolder": "w")", ideal, ""},
        {R"("workingfolder": "w", "workercount": 0)", ideal, ""},
        {R"("workingfolder": "w", "workercount": -4)", ideal, ""},
        {R"("workingfolder": "w", "workercount": 65536)", ideal, ""},
        {R"("workingfolder": "w", "workercount": )" + std::to_string(ideal + 3), ideal, "WARNING " + tooMany},
        {R"("workingfolder": "w", "workercount": )" + std::to_string(ideal), ideal, ""},
    };
    for (const auto& w : workers) {
        capture->lines.clear();
        BackendParametersParser parser;
        ASSERT_TRUE(run(parser, job(kGood, "", w.system))) << capture->all();
        EXPECT_EQ(parser.workerCount, w.expected) << w.system;
        bool mentioned = false;
        for (const std::string& line : capture->lines)
            mentioned = mentioned || line.find("Worker count") != std::string::npos;
        EXPECT_EQ(mentioned, !w.line.empty()) << w.system << "\n" << capture->all();
        if (!w.line.empty()) {
            EXPECT_TRUE(capture->has(w.line)) << capture->all();
        }
    }
    if (ideal >= 3) {
        capture->lines.clear();
        BackendParametersParser parser;
        ASSERT_TRUE(run(parser, job(kGood, "", R"("workingfolder": "w", "workercount": 1)")));
        EXPECT_EQ(parser.workerCount, 1);
        EXPECT_TRUE(capture->has("INFO Worker count (1) is lower than available CPU count -1 (" +
                                 std::to_string(ideal - 1) +
                                 ") consider increasing it to speedup generation process"))
            << capture->all();
    }

    const int64_t machineMB = static_cast<int64_t>(kx::kxSystemUtils::GetRamQuantityInBytes() >> 20);
    const struct {
        const char* system;
        int64_t expected;
        bool capped;
    } memory[] = {
        {R"("workingfolder": "w")", 0, false},
        {R"("workingfolder": "w", "maxrammb": 0)", 0, false},
        {R"("workingfolder": "w", "maxrammb": 512)", 512, false},
        {R"("workingfolder": "w", "maxrammb": -1)", machineMB, true},
        {R"("workingfolder": "w", "maxrammb": 4398046511104)", machineMB, true},  // 2^42 MiB
        {R"("workingfolder": "w", "maxrammb": 9223372036854775807)", machineMB, true},
    };
    for (const auto& m : memory) {
        capture->lines.clear();
        BackendParametersParser parser;
        ASSERT_TRUE(run(parser, job(kGood, "", m.system)));
        EXPECT_EQ(parser.maxRamMB, m.expected) << m.system;
        EXPECT_EQ(capture->has("INFO Max RAM is bigger than system memory, value was capped"), m.capped)
            << m.system;
    }
}

TEST_F(JobFileTest, BuildParametersAndTheirDefaults) {
    BackendParametersParser parser;
    ASSERT_TRUE(run(parser, job(R"({"unit": "m", "tags": ["b", "a", "b"], "extratags": ["a", "z", "y"],
        "buildcomment": "c", "lowdeftrlcount": 4294967297, "rootstructuredocid": "root",
        "modelaabblimit": {"xmin": -1000, "xmax": 2000},
        "modelframe": {"up": [0, 0, 5], "front": [0, 3, 0]}, "limitpstoconfigurations": true,
        "applicableconfigurations": ["c1", "c2"]})")))
        << capture->all();
    const tq::server::BuildParameters& p = parser.buildParameters;
    EXPECT_EQ(p.unit, 3u);
    EXPECT_EQ(p.tags, (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(p.extraTags, (std::set<std::string>{"y", "z"}));
    EXPECT_EQ(p.buildComment, "c");
    EXPECT_EQ(p.lowDefTriangleCount, 1);  // truncated to 32 bits
    EXPECT_EQ(p.rootStructureDocId, "root");
    EXPECT_FLOAT_EQ(p.modelAabbLimit[0], -1.0f);
    EXPECT_FLOAT_EQ(p.modelAabbLimit[3], 2.0f);
    EXPECT_GT(p.modelAabbLimit[4], 1e30f);  // the default, converted to metres
    EXPECT_TRUE(p.strictModelAabbLimit);
    EXPECT_EQ(p.visiblerCount, 1024);
    EXPECT_TRUE(p.limitPsToConfigurations);
    ASSERT_TRUE(p.applicableConfigurations.isList());
    EXPECT_EQ(p.applicableConfigurations.toList()->size(), 2u);
    ASSERT_EQ(p.modelFrameUp.size(), 3u);
    EXPECT_EQ(p.modelFrameUp[2], kx::kxVariant(1.0));
    EXPECT_EQ(p.modelFrameFront[1], kx::kxVariant(1.0));
    EXPECT_TRUE(matches(p.generationDate, "9999-99-99T99:99:99+00:00")) << p.generationDate;
    // Both tolerance tests are switched on with 0 after a warning each.
    EXPECT_TRUE(p.xformTolerance.translationEnabled);
    EXPECT_TRUE(p.xformTolerance.rotationEnabled);
    EXPECT_EQ(p.xformTolerance.rotationCosine, 1.0f);
    EXPECT_TRUE(
        capture->has("WARNING invalid xformtolerance, rotation threshold should be defined, default to 0.0"));
    EXPECT_TRUE(capture->has(
        "WARNING invalid xformtolerance, translation threshold should be defined, default to 0.0"));

    BackendParametersParser defaults;
    ASSERT_TRUE(run(defaults, job(R"({"unit": "mm", "tags": ["a"], "extratags": ["a"],
        "xformtolerance": {"translation": 1, "rotation": 2}})")));
    EXPECT_TRUE(defaults.buildParameters.extraTags.empty());
    EXPECT_FALSE(defaults.buildParameters.limitPsToConfigurations);
    EXPECT_TRUE(defaults.buildParameters.applicableConfigurations.isNull());
    EXPECT_EQ(defaults.buildParameters.modelFrameUp[2], kx::kxVariant(1.0));
    EXPECT_EQ(defaults.buildParameters.modelFrameFront[0], kx::kxVariant(1.0));
    EXPECT_EQ(defaults.buildParameters.modelAabbLimit[0], std::numeric_limits<float>::lowest());

    // 33 extra tags of which one is a build tag leave 32.
    std::string extra;
    for (int i = 0; i < 32; ++i) extra += ",\"x" + std::to_string(i) + "\"";
    BackendParametersParser many;
    EXPECT_TRUE(run(many, job(R"({"unit": "mm", "tags": ["a"], "extratags": ["a")" + extra + "]}")));
    EXPECT_EQ(many.buildParameters.extraTags.size(), 32u);
}

TEST_F(JobFileTest, ParameterReportKeysAndDisplayableUrls) {
    BackendParametersParser parser;
    ASSERT_TRUE(run(parser, job(R"({"unit": "in", "tags": ["t"], "extratags": ["e"],
        "modelaabblimit": {"xmin": -254, "xmax": 254}, "xformtolerance": {"translation": 25.4}})"),
                    "https://user:secret@directory.example/api?token=abc", "http://127.0.0.1:9200/p"));
    const Map report = parser.getParameterReport();
    std::vector<std::string> sections;
    for (const auto& [key, value] : report) sections.push_back(key);
    EXPECT_EQ(sections, (std::vector<std::string>{"1-Network parameters", "2-System parameters",
                                                  "3-Build parameters"}));

    const auto keys = [&](const char* section) {
        std::vector<std::string> names;
        for (const auto& [key, value] : *report.at(section).toMap()) names.push_back(key);
        return names;
    };
    EXPECT_EQ(keys("1-Network parameters"), (std::vector<std::string>{"connectorindexurl", "directoryurl"}));
    EXPECT_EQ(keys("2-System parameters"),
              (std::vector<std::string>{"log", "logloki", "workercount", "workingfolder"}));
    EXPECT_EQ(keys("3-Build parameters"),
              (std::vector<std::string>{"applicableconfigurations", "buildcomment", "buildid", "extratags",
                                        "geometrypoolid", "limitpstoconfigurations", "lowdeftrlcount",
                                        "modelaabblimit", "modelframe", "projectid", "rootstructuredocid",
                                        "strictmodelaabblimit", "tags", "unit", "visiblercount",
                                        "xformtolerance"}));

    const std::string directory = report.at("1-Network parameters").toMap()->at("directoryurl").toString();
    EXPECT_EQ(directory.find("secret"), std::string::npos) << directory;
    EXPECT_EQ(directory.find("abc"), std::string::npos) << directory;
    EXPECT_NE(directory.find("directory.example"), std::string::npos) << directory;

    const Map& build = *report.at("3-Build parameters").toMap();
    EXPECT_EQ(build.at("unit"), kx::kxVariant("in"));
    const Map& limit = *build.at("modelaabblimit").toMap();
    EXPECT_NEAR(limit.at("xmin").toReal(), -254.0, 1e-3);
    EXPECT_NEAR(limit.at("xmax").toReal(), 254.0, 1e-3);
    const Map& tolerance = *build.at("xformtolerance").toMap();
    EXPECT_NEAR(tolerance.at("translation").toReal(), 25.4, 1e-4);
    EXPECT_EQ(tolerance.at("rotation"), kx::kxVariant(0.0));
    EXPECT_EQ(report.at("2-System parameters").toMap()->at("logloki"), kx::kxVariant(false));

    // The report line is written with DEBUG on and not without.
    const auto reported = [&] {
        for (const std::string& line : capture->lines)
            if (line.rfind("DEBUG {\"1-Network parameters\"", 0) == 0) return true;
        return false;
    };
    capture->lines.clear();
    parser.printToLog();
    EXPECT_TRUE(reported());
    kx::kxLog::msInstance->setMinimumLevel(kx::kxLogInfo);
    capture->lines.clear();
    parser.printToLog();
    EXPECT_FALSE(reported());
}

}  // namespace
