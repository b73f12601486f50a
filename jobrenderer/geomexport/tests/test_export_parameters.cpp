/*
 * Feeds JSON job descriptions to the parser of export tasks and checks the records that come out.
 * The helpers build on each other: items() turns text into a variant list, parse() runs the parser
 * on it, and output() wraps a single output in a one-task job and returns its record. The tests
 * separate three outcomes for odd input: a value that is refused and fails the job, one that is
 * ignored in favour of the default, and one that is passed on unchanged. Hashes are compared with
 * those of the sha1sum program.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gravik/kxJson2Variant.h"
#include "jobrenderer/geomexport/ExportParameters.h"

namespace {

using geomexport::ExportOutputRecord;
using geomexport::ExportTask;

// Text that does not parse is reported as a test failure. Valid JSON that is not a list yields an
// empty list without any report, so a job text has to have a list at the top.
kx::kxVariant::kxVariantListImpl items(const std::string& json) {
    kx::kxVariant value;
    std::string error;
    EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(json, value, error)) << error;
    return value.isList() ? *value.toList() : kx::kxVariant::kxVariantListImpl();
}

struct Parsed {
    bool ok = false;
    bool needsCadKit = false;
    std::vector<ExportTask> tasks;
};

// Returns the tasks even when parsing fails, because the tests of refused jobs look at what was
// appended before the error.
Parsed parse(const std::string& json, double unitFactor = 1.0) {
    Parsed parsed;
    parsed.needsCadKit = true;  // cleared on entry
    parsed.ok =
        geomexport::parseExportTasks(parsed.tasks, items(json), "b-42", parsed.needsCadKit, unitFactor);
    return parsed;
}

// The one output of a one-task job.
ExportOutputRecord output(const std::string& outputJson, bool* needsCadKit = nullptr) {
    Parsed parsed = parse("[{\"outputs\":[" + outputJson + "]}]");
    EXPECT_TRUE(parsed.ok) << outputJson;
    if (needsCadKit != nullptr) *needsCadKit = parsed.needsCadKit;
    // Checks the sizes before indexing. On a mismatch the test is marked as failed and goes on
    // with a default record, so the remaining cases of a loop still run.
    if (parsed.tasks.size() != 1 || parsed.tasks[0].outputs.size() != 1) {
        ADD_FAILURE() << outputJson;
        return ExportOutputRecord();
    }
    return parsed.tasks[0].outputs[0];
}

// Hashes the text with the system's sha1sum, independently of the tested code. printf '%s' adds no
// line feed, which would change the hash. The text stands between single quotes, so it must not
// contain one itself. A pipe that cannot be opened gives an empty string.
std::string sha1sumOf(const std::string& text) {
    const std::string command = "printf '%s' '" + text + "' | sha1sum";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    char buffer[128] = {};
    const size_t got = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    ::pclose(pipe);
    const std::string out(buffer, got);
    // sha1sum prints the hex digits, blanks and then a dash for standard input; only the part
    // before the first blank is the hash.
    return out.substr(0, out.find(' '));
}

TEST(GeomExportParameters, TasksResultNamesAndOutputs) {
    Parsed empty = parse("[]");
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.tasks.empty());
    EXPECT_FALSE(empty.needsCadKit);

    // A default name carries the task's position in the job, counted from 1 and including named
    // tasks, so the third one is result_3. The number 7 still yields a task, and an outputs value
    // that is an object and not a list counts as no outputs.
    Parsed three = parse(R"([{}, {"resultname":"named","outputs":{"3dformat":"glb"}}, 7, {"outputs":[]}])");
    ASSERT_TRUE(three.ok);
    ASSERT_EQ(three.tasks.size(), 4u);
    EXPECT_EQ(three.tasks[0].resultName, "result_1");
    EXPECT_EQ(three.tasks[1].resultName, "named");
    EXPECT_EQ(three.tasks[2].resultName, "result_3");
    EXPECT_EQ(three.tasks[3].resultName, "result_4");
    for (const ExportTask& task : three.tasks) {
        EXPECT_TRUE(task.outputs.empty());
        EXPECT_EQ(task.colorBufferId, 0u);
    }

    Parsed two = parse(R"([{"outputs":[{"3dformat":"glb"},{"3dformat":"stl","psformat":"json"}]}])", 0.001);
    ASSERT_TRUE(two.ok);
    ASSERT_EQ(two.tasks.at(0).outputs.size(), 2u);
    EXPECT_EQ(two.tasks[0].outputs[0].threeDFormat, "glb");
    EXPECT_EQ(two.tasks[0].outputs[1].psFormat, "json");
    EXPECT_DOUBLE_EQ(two.tasks[0].outputs[1].unitFactor, 0.001);
}

TEST(GeomExportParameters, RefusedJobs) {
    // Values of the wrong type, a nodenaming object without a mode, non-string names in a field
    // list, and result names that are empty, are "..", or contain a slash, backslash or line feed.
    const char* cases[] = {
        R"([{"outputs":[{"3dformat":"glb"},{"format":"png"}]}])",
        R"([{"outputs":[3]}])",
        R"([{"outputs":[{"prunedeadbranches":"yes"}]}])",
        R"([{"outputs":[{"nodenaming":"uniqueinstanceids"}]}])",
        R"([{"outputs":[{"nodenaming":{"fields":["a"]}}]}])",
        R"([{"outputs":[{"nodenaming":{"mode":"metadatafields","fields":["a",1]}}]}])",
        R"([{"outputs":[{"metadatafields":["a",null]}]}])",
        R"([{"resultname":"../x"}])",
        R"([{"resultname":"a/b"}])",
        R"([{"resultname":".."}])",
        R"([{"resultname":""}])",
        R"([{"resultname":"a\\b"}])",
        R"([{"resultname":"a\nb"}])",
    };
    for (const char* json : cases) {
        Parsed parsed = parse(json);
        EXPECT_FALSE(parsed.ok) << json;
        // The count is 1 even for the first case, where the first output is good and the second is
        // bad.
        EXPECT_EQ(parsed.tasks.size(), 1u) << json;  // what was appended stays
    }
}

TEST(GeomExportParameters, OutputKeys) {
    struct Case {
        const char* json;
        const char* metadataFormat;
        std::vector<std::string> metadataKeys;
    };
    // Only the exact lower-case "bom-" names are translated, to a file format plus one save
    // option: "bom-csvfr" gives format csv with option csvfr. Any other string here passes
    // unchanged and sets no option, and a number leaves the format empty.
    const Case formats[] = {
        {R"({"metadataformat":"bom-csv"})", "csv", {"csv"}},
        {R"({"metadataformat":"bom-csvfr"})", "csv", {"csvfr"}},
        {R"({"metadataformat":"bom-xml"})", "xml", {"xml"}},
        {R"({"metadataformat":"BOM-CSV"})", "BOM-CSV", {}},
        {R"({"metadataformat":"csv"})", "csv", {}},
        {R"({"metadataformat":5})", "", {}},
    };
    for (const Case& c : formats) {
        const ExportOutputRecord record = output(c.json);
        EXPECT_EQ(record.metadataFormat, c.metadataFormat) << c.json;
        std::vector<std::string> keys;
        for (const auto& entry : record.metadataSaveOptions.options) {
            keys.push_back(entry.first);
            EXPECT_TRUE(entry.second.isBool() && entry.second.toBool()) << c.json;
        }
        EXPECT_EQ(keys, c.metadataKeys) << c.json;
    }

    struct Simplification {
        const char* json;
        float level;
    };
    // Both 1 and 1.0 give -1, the same as a missing key or a string, while 2 passes through. The
    // levels are exactly representable as float, so they can be compared with ==.
    const Simplification levels[] = {
        {R"({"simplification":1})", -1.0f},    {R"({"simplification":1.0})", -1.0f},
        {R"({"simplification":0.25})", 0.25f}, {R"({"simplification":"0.5"})", -1.0f},
        {R"({"simplification":2})", 2.0f},     {R"({})", -1.0f}};
    for (const Simplification& c : levels) EXPECT_EQ(output(c.json).simplification, c.level) << c.json;

    ExportOutputRecord fields = output(R"({"metadatafields":["b","a","b"]})");
    EXPECT_TRUE(fields.hasMetadataFields);
    // Metadata fields come out sorted and without duplicates: b, a, b becomes a, b.
    EXPECT_EQ(fields.metadataFields, (std::vector<std::string>{"a", "b"}));
    ExportOutputRecord none = output(R"({"metadatafields":[]})");
    // An empty list is not the same as no list: the flag is set although there are no names. A
    // plain string, below, leaves the flag unset and does not fail the job.
    EXPECT_TRUE(none.hasMetadataFields);
    EXPECT_TRUE(none.metadataFields.empty());
    EXPECT_FALSE(output(R"({"metadatafields":"a"})").hasMetadataFields);

    ExportOutputRecord byFields =
        output(R"({"nodenaming":{"mode":"metadatafields","fields":["Name","Id"]}})");
    EXPECT_EQ(byFields.namingMode, 0u);
    // Naming fields keep the order of the job, unlike the sorted metadata fields above.
    EXPECT_EQ(byFields.namingFields, (std::vector<std::string>{"Name", "Id"}));
    ExportOutputRecord unique = output(R"({"nodenaming":{"mode":"uniqueinstanceids","fields":["Name"]}})");
    EXPECT_EQ(unique.namingMode, 1u);
    EXPECT_TRUE(unique.namingFields.empty());
    EXPECT_TRUE(output(R"({"nodenaming":{"mode":"metadatafields","fields":3}})").namingFields.empty());
    // An unknown mode falls back to 0, whereas a nodenaming object with no mode at all is among
    // the refused jobs.
    EXPECT_EQ(output(R"({"nodenaming":{"mode":"other"}})").namingMode, 0u);

    EXPECT_TRUE(output(R"({"prunedeadbranches":true})").pruneDeadBranches);
    EXPECT_FALSE(output(R"({"prunedeadbranches":false})").pruneDeadBranches);
    EXPECT_FALSE(output(R"({})").pruneDeadBranches);
}

TEST(GeomExportParameters, CadKitAndStepStructure) {
    struct Case {
        const char* json;
        bool needsCadKit;
        bool flatStep;
    };
    // STEP is flat unless the product structure is written as STEP too; a JSON structure or none
    // leaves it flat. The format names are case-sensitive, so "STEP" asks for neither the kit nor
    // the flat form.
    const Case cases[] = {
        {R"({"3dformat":"step","psformat":"step"})", true, false},
        {R"({"3dformat":"step","psformat":"json"})", true, true},
        {R"({"3dformat":"step"})", true, true},
        {R"({"3dformat":"jt"})", true, false},
        {R"({"3dformat":"STEP"})", false, false},
        {R"({"3dformat":"glb"})", false, false},
    };
    for (const Case& c : cases) {
        bool needsCadKit = false;
        const ExportOutputRecord record = output(c.json, &needsCadKit);
        EXPECT_EQ(needsCadKit, c.needsCadKit) << c.json;
        EXPECT_EQ(record.threeDSaveOptions.stepWithoutStepStructure, c.flatStep) << c.json;
    }
    // Once set the flag stays for the rest of the job.
    Parsed parsed = parse(R"([{"outputs":[{"3dformat":"jt"}]},{"outputs":[{"3dformat":"glb"}]}])");
    EXPECT_TRUE(parsed.ok);
    EXPECT_TRUE(parsed.needsCadKit);
}

TEST(GeomExportParameters, JsonProductStructureOptionsAndBuildPrefix) {
    const ExportOutputRecord record = output(R"({"psformat":"json","3dformat":"stl"})");
    EXPECT_TRUE(record.psIsJson);
    const std::string expected = "build_" + sha1sumOf("b-42") + "_";
    // "build_" has 6 characters, the hash 40 hex digits, and the underscore is 1. If sha1sum could
    // not be run, expected would be just 7 long, and the test stops here with a clear cause.
    ASSERT_EQ(expected.size(), 6u + 40u + 1u);
    const kx::kxVariant& prefix = record.psSaveOptions.options.at("product_structure_instanceprefix");
    EXPECT_EQ(prefix.toString(), expected);
    EXPECT_EQ(record.psSaveOptions.options.at("product_structure_buildid").toString(), "b-42");
    EXPECT_FALSE(output(R"({"psformat":"JSON"})").psIsJson);

    // The build id is hashed as it is, whatever its form: an empty id and one with a blank also
    // give a regular prefix.
    for (const std::string id : {"", "0f2c8a0e-1b2d-4c3e-9f00-aa55aa55aa55", "x y"})
        EXPECT_EQ(geomexport::makeBuildInstancePrefix(id), "build_" + sha1sumOf(id) + "_") << id;
}

}  // namespace
