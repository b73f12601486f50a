// The vector export job's parameters read from JSON payloads: accepted values, refused ones with the
// CRITICAL line naming the key, result paths, and the page layout against the worked numbers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gravik/kxJson2Variant.h"
#include "jobrenderer/solvers/RasterExportParameters.h"
#include "jobrenderer/solvers/VectorExportParameters.h"
#include "jobrenderer/solvers/VectorPageLayout.h"
#include "kxSystem/testsupport/LogCapture.h"

namespace {

using namespace tq::solvers;
using Map = kx::kxVariant::kxVariantMapImpl;
using List = kx::kxVariant::kxVariantListImpl;

// One output on an A4 portrait page with 10 mm margins and a square orthographic view.
const char kBaseOutput[] = R"({
  "name": "plan", "format": "svg",
  "page": {"width": 210, "height": 297, "margin": {"top": 10, "bottom": 10, "left": 10, "right": 10}},
  "viewpoint": {"location": [0, 0, 10], "dvector": [0, 0, -1], "uvector": [0, 1, 0],
                "umin": -1, "umax": 1, "rmin": -1, "rmax": 1},
  "edgelayers": [{"name": "sil", "color": "#ff0000", "width": 0.5, "edgetypes": ["feature_silhouette"]}],
  "arealayers": [{"name": "objects", "type": "objectid"}]})";

// Uses EXPECT because gtest's ASSERT macros need a void function. A payload that does not parse
// therefore marks the test failed, and the value is still returned to the caller.
kx::kxVariant load(const std::string& json) {
    kx::kxVariant value;
    std::string error;
    EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(json, value, error)) << error << " in " << json;
    return value;
}

// The base output with overrides merged in (objects key by key, other values replaced) and the
// keys of removed taken away.
kx::kxVariant output(const std::string& overrides = "{}", const std::vector<std::string>& removed = {}) {
    // The base is parsed anew on each call, so an override made for one case cannot leak into the
    // next.
    kx::kxVariant base = load(kBaseOutput);
    // Lists count as plain values in this merge: an "edgelayers" override drops the base's "sil"
    // layer instead of adding to it, while a "page" override of "draft" alone keeps the width,
    // height and margins. The map from load() belongs to a temporary that lives until the end of
    // this statement.
    base.editMap()->mergeWith(*load(overrides).toMap(), true);
    // Erasing comes after merging, so a key listed in removed is gone even when overrides sets it.
    // Top-level keys alone can be named here.
    for (const std::string& key : removed) base.editMap()->erase(key);
    return base;
}

// Lets the tests write lists in braces: the vector parameter takes the initializer list, and its
// elements are copied into the parser's own list type.
List listOf(const std::vector<kx::kxVariant>& values) {
    List list;
    list.assign(values.begin(), values.end());
    return list;
}

// Wraps the outputs in a single task without a "resultname". With one task the result paths carry
// no task folder, which is why the tests built on this see "plan.svg" or "plan/plan.svg" and not
// "result_1/...".
List job(const std::vector<kx::kxVariant>& outputs) {
    Map task;
    task["outputs"] = kx::kxVariant(listOf(outputs));
    return listOf({kx::kxVariant(task)});
}

// What one parse left behind: its verdict, the tasks it filled in and the log lines it wrote, held
// by value so that they can be checked after the capture has ended.
struct Parsed {
    bool ok = false;
    std::vector<VectorialExportTask> tasks;
    std::vector<std::string> lines;
};

// The default limit of 4096 MB is far above the 58 MB the base output needs, so the memory rule
// stays out of the way of tests that do not pass a limit.
Parsed parse(const List& items, uint64_t maxMemoryMB = 4096) {
    // The capture has to exist before the parser runs, since the refusal tests read the reason for
    // a refusal from these lines.
    kxtest::LogCapture log;
    Parsed parsed;
    parsed.ok = parseVectorialExportTasks(parsed.tasks, items, maxMemoryMB);
    parsed.lines = log.lines();
    return parsed;
}

// The single output of a one-output job that must parse.
VectorialExportOutput accepted(const kx::kxVariant& value) {
    // The job has one task with one output, so the result path is the bare file name without a
    // folder.
    Parsed parsed = parse(job({value}));
    EXPECT_TRUE(parsed.ok) << (parsed.lines.empty() ? std::string() : parsed.lines[0]);
    // A refused job, or one with other than one task and one output, gives a default output here,
    // so the caller's checks run on real fields instead of an index past the end.
    if (!parsed.ok || parsed.tasks.size() != 1 || parsed.tasks[0].outputs.size() != 1) return {};
    return parsed.tasks[0].outputs[0];
}

// Covers the accepting side: plain values first, then the lenient cases where a missing or
// mistyped value takes a default, then values right at a limit.
TEST(VectorExportParameters, AcceptedOutputsAndTheirValues) {
    const VectorialExportOutput base = accepted(output());
    EXPECT_EQ(base.name, "plan");
    EXPECT_EQ(base.format, "svg");
    EXPECT_EQ(base.resultPath, "plan.svg");
    EXPECT_EQ(base.pageWidth, 210.0f);
    EXPECT_EQ(base.pageHeight, 297.0f);
    EXPECT_EQ(base.marginTop + base.marginBottom + base.marginLeft + base.marginRight, 40.0f);
    EXPECT_FALSE(base.draft);
    EXPECT_TRUE(base.camera.perspective);  // the schema's default projection
    // The base gives no "dmin", and a given one must be strictly positive, so -1 cannot come from
    // a payload and stands for "not set".
    EXPECT_EQ(base.camera.dMin, -1.0f);
    // right = direction x up = (0, 0, -1) x (0, 1, 0) = (1, 0, 0)
    EXPECT_EQ(base.camera.rVector, Wm4::Vector3<float>(1, 0, 0));
    ASSERT_EQ(base.edgeLayers.size(), 1u);
    EXPECT_EQ(base.edgeLayers[0].name, "sil");
    EXPECT_EQ(base.edgeLayers[0].color, "#ff0000");
    EXPECT_EQ(base.edgeLayers[0].width, 0.5f);
    EXPECT_EQ(base.edgeLayers[0].edgeTypes, std::set<EdgeType>{EdgeType::FeatureSilhouette});
    ASSERT_EQ(base.areaLayers.size(), 1u);
    EXPECT_EQ(base.areaLayers[0].name, "objects");

    const VectorialExportOutput layers = accepted(output(R"({"edgelayers": [
        {"edgetypes": ["object_id", "object_id", "feature_crease"], "width": 2},
        {"width": 2.0, "edgetypes": ["edge_detect_depth", "feature_patchborder"]},
        {"width": "2"}, 7]})"));
    // Four entries in the payload give four layers: the malformed third and fourth are kept with
    // defaults, not dropped.
    ASSERT_EQ(layers.edgeLayers.size(), 4u);
    // The edge types are a set, so "object_id" written twice counts once, and the order in the
    // payload does not matter.
    EXPECT_EQ(layers.edgeLayers[0].edgeTypes,
              (std::set<EdgeType>{EdgeType::ObjectId, EdgeType::FeatureCrease}));
    EXPECT_EQ(layers.edgeLayers[1].edgeTypes,
              (std::set<EdgeType>{EdgeType::FeaturePatchBorder, EdgeType::EdgeDetectDepth}));
    // The first layer writes its width as the integer 2 and the second as 2.0; both number kinds
    // are accepted and read the same.
    EXPECT_EQ(layers.edgeLayers[0].width, 2.0f);
    EXPECT_EQ(layers.edgeLayers[1].width, 2.0f);
    // A width that is no number and an entry that is no object take the defaults.
    for (std::size_t i : {2u, 3u}) {
        EXPECT_EQ(layers.edgeLayers[i].width, schemadefaults::kLayerWidth);
        EXPECT_EQ(layers.edgeLayers[i].name, schemadefaults::kLayerName);
        EXPECT_EQ(layers.edgeLayers[i].color, schemadefaults::kLayerColor);
        // Without "edgetypes" the set stays empty; no edge kind is filled in by default.
        EXPECT_TRUE(layers.edgeLayers[i].edgeTypes.empty());
    }

    const VectorialExportOutput camera = accepted(output(R"({"page": {"draft": true},
        "viewpoint": {"projection": "perspective", "dmin": 0.5, "dvector": [0, 0, 1.0000005]}})"));
    EXPECT_TRUE(camera.draft);
    EXPECT_TRUE(camera.camera.perspective);
    EXPECT_EQ(camera.camera.dMin, 0.5f);
    // 1.0000005 is close enough to unit length to pass, and is a float distinct from 1, so exact
    // equality shows that the vector is normalized after the check. A vector of length 2 is
    // refused in the next test.
    EXPECT_EQ(camera.camera.dVector[2], 1.0f);
    // The up vector (0, 1, 0) comes from the base through the merge, so right = (0, 0, 1) x (0, 1,
    // 0) = (-1, 0, 0), the mirror of the base camera's.
    EXPECT_EQ(camera.camera.rVector[0], -1.0f);
    // The match is case-sensitive, and a string other than "perspective" is not refused but gives
    // a camera without perspective. A value that is no string is refused, as the next test shows.
    EXPECT_FALSE(accepted(output(R"({"viewpoint": {"projection": "Perspective"}})")).camera.perspective);
    EXPECT_FALSE(accepted(output(R"({"viewpoint": {"projection": "orthographic"}})")).camera.perspective);

    // "arealayers" with a null value: no area layer; a name that is no string: the position name.
    const VectorialExportOutput bare = accepted(output(R"({"arealayers": null, "name": 12})"));
    // A null value and a missing key differ: null is accepted as an empty list, while an output
    // with "arealayers" removed is refused.
    EXPECT_TRUE(bare.areaLayers.empty());
    // Positions count from 1, so the first output becomes output_1.
    EXPECT_EQ(bare.name, "output_1");
    EXPECT_EQ(bare.resultPath, "output_1.svg");
    // Inner spaces, dashes and dots are allowed, and the format is appended to the whole name: the
    // ".e" is not taken for an extension to replace.
    EXPECT_EQ(accepted(output(R"({"name": "a-b c_d.e", "format": "svgz"})")).resultPath, "a-b c_d.e.svgz");
    EXPECT_EQ(
        accepted(output(R"({"name": ")" + std::string(schemadefaults::kMaxResultNameBytes, 'n') + "\"}"))
            .name.size(),
        schemadefaults::kMaxResultNameBytes);

    // Margins that leave exactly 1 mm across and down.
    const VectorialExportOutput narrow =
        accepted(output(R"({"page": {"margin": {"left": 100, "right": 109, "top": 148, "bottom": 148}}})"));
    // 210 - 209 = 1 mm across and 297 - 296 = 1 mm down, the least the margin rule lets through;
    // one more millimetre of margin is refused.
    EXPECT_EQ(narrow.marginLeft + narrow.marginRight, 209.0f);

    // An item without outputs is a task without outputs; an empty list is a job without tasks.
    Parsed empty = parse(listOf({load("{}")}));
    // Missing "outputs" is no error for a task, unlike a missing "arealayers" for an output.
    EXPECT_TRUE(empty.ok);
    ASSERT_EQ(empty.tasks.size(), 1u);
    EXPECT_TRUE(empty.tasks[0].outputs.empty());
    EXPECT_EQ(empty.tasks[0].resultName, "result_1");
    EXPECT_TRUE(parse(List()).ok);
}

// Covers the refusing side: each payload breaks the base output in one place or a few related
// ones, and the parser must answer with one log line that says where.
TEST(VectorExportParameters, RefusedValuesNameTheirKey) {
    // One byte over the limit of 200 that the message states; the longest accepted name is checked
    // in the test above.
    const std::string longName(201, 'n');
    const struct {
        kx::kxVariant value;
        // The start of the expected line, without its "CRITICAL:" level. Where several cases share
        // a rule, the first gives more of the wording and the others stop after the key.
        const char* line;
    } cases[] = {
        {output(R"({"name": "../x"})"),
         "Received an incorrect job: the value of 'name' must be one file name (1 to 200 bytes, no "
         "separator, "
         "no leading dot, no control character)"},
        {output(R"({"name": "/x"})"), "Received an incorrect job: the value of 'name'"},
        {output(R"({"name": "a/b"})"), "Received an incorrect job: the value of 'name'"},
        {output(R"({"name": "a\\b"})"), "Received an incorrect job: the value of 'name'"},
        {output(R"({"name": ".hidden"})"), "Received an incorrect job: the value of 'name'"},
        {output(R"({"name": ".."})"), "Received an incorrect job: the value of 'name'"},
        {output(R"({"name": ""})"), "Received an incorrect job: the value of 'name'"},
        {output(R"({"name": "a\u0001b"})"), "Received an incorrect job: the value of 'name'"},
        {output(R"({"name": "a\nb"})"), "Received an incorrect job: the value of 'name'"},
        {output("{\"name\": \"" + longName + "\"}"), "Received an incorrect job: the value of 'name'"},
        {output(R"({"format": "png"})"),
         "Received an incorrect job: the value of 'format' must be svg, svgz or pdf"},
        {output(R"({"format": "SVG"})"), "Received an incorrect job: the value of 'format'"},
        {output(R"({"format": "../svg"})"), "Received an incorrect job: the value of 'format'"},
        {output(R"({"format": ""})"), "Received an incorrect job: the value of 'format'"},
        {output(R"({"format": 3})"), "Received an incorrect job: the value of 'format'"},
        {output("{}", {"format"}), "Received an incorrect job: the value of 'format'"},
        {output(R"({"page": {"width": "210"}})"),
         "Received an incorrect job: the value of 'page/width' must be an integer"},
        {output(R"({"page": {"width": 210.5}})"), "Received an incorrect job: the value of 'page/width'"},
        {output(R"({"page": {"width": 0}})"),
         "Received an incorrect job: the value of 'page/width' must be from 1 to 100000"},
        {output(R"({"page": {"height": 100001}})"),
         "Received an incorrect job: the value of 'page/height' must be from 1 to 100000"},
        {output(R"({"page": {"margin": {"top": -1}}})"),
         "Received an incorrect job: the value of 'page/margin/top'"},
        {output(R"({"page": {"margin": {"right": true}}})"),
         "Received an incorrect job: the value of 'page/margin/right'"},
        {output(R"({"page": {"draft": "yes"}})"),
         "Received an incorrect job: the value of 'page/draft' must be a boolean"},
        {output(R"({"viewpoint": {"projection": 1}})"),
         "Parsing error for the job camera definition, 'the value of 'projection' must be a string"},
        {output(R"({"edgelayers": [{"name": 5}]})"),
         "Received an incorrect job: the value of 'edgelayers/name'"},
        {output(R"({"edgelayers": [{"color": [1, 0, 0]}]})"),
         "Received an incorrect job: the value of 'edgelayers/color'"},
        {output(R"({"edgelayers": [{"edgetypes": "object_id"}]})"),
         "Received an incorrect job: the value of 'edgelayers/edgetypes'"},
        {output(R"({"edgelayers": [{"width": -1}]})"),
         "Received an incorrect job: the value of 'edgelayers/width' must be above 0 and at most 1000"},
        {output(R"({"edgelayers": [{"width": 0}]})"),
         "Received an incorrect job: the value of 'edgelayers/width'"},
        {output(R"({"edgelayers": [{"edgetypes": ["Object_id"]}]})"), "Unhandled 'edgetypes' value"},
        {output(R"({"edgelayers": [{"edgetypes": [3]}]})"), "Unhandled 'edgetypes' value"},
        {output(R"({"arealayers": [{"name": [], "type": "objectid"}]})"),
         "Received an incorrect job: the value of 'arealayers/name'"},
        {output(R"({"arealayers": [{"type": "other"}]})"), "Unhandled 'areatype' value"},
        {output(R"({"arealayers": [{}]})"), "Unhandled 'areatype' value"},
        {output(R"({"arealayers": [5]})"), "Unhandled 'areatype' value"},
        {output(R"({"viewpoint": {"umin": 1}})"),
         "Parsing error for the job camera definition, 'the value of 'umin' must be strictly lower than "
         "'umax'"},
        {output(R"({"viewpoint": {"umin": 0, "umax": 1, "rmin": 1, "rmax": 0}})"),
         "Parsing error for the job camera definition, 'the value of 'rmin' must be strictly lower than "
         "'rmax'"},
        {output(R"({"viewpoint": {"umin": 1, "umax": 0, "rmin": 1, "rmax": 0}})"),
         "Parsing error for the job camera definition, 'the value of 'umin' must be strictly lower than "
         "'umax', "
         "the value of 'rmin' must be strictly lower than 'rmax'"},
        {output(R"({"viewpoint": {"dmin": 0}})"),
         "Parsing error for the job camera definition, 'the value of 'dmin' must be strictly positive"},
        {output(R"({"viewpoint": {"dvector": [0, 0, 2]}})"),
         "Parsing error for the job camera definition, 'camera vectors must be normalized"},
        {output(R"({"viewpoint": {"dvector": [0, 0, 1], "uvector": [0, 0.6, 0.8]}})"),
         "Parsing error for the job camera definition, 'camera vectors must be orthogonal to each other"},
        {output(R"({"viewpoint": {"location": null}})"),
         "Parsing error for the job camera definition, 'unexpected variant"},
        {output(R"({"viewpoint": {"umax": [1, 2]}})"), "Parsing error for the job camera definition, '"},
        {output("{}", {"arealayers"}), "Received an incorrect job"},
        {load("[]"), "Received an incorrect job"},
        {output(R"({"page": {"width": 100000, "height": 100000}})"),
         "Received an incorrect job: the value of 'page' must be a drawing of at most 32768 pixels a side"},
        // The page as the drawing lays it out, before anything is rendered.
        {output(R"({"page": null})"),
         "Received an incorrect job: the value of 'page/width' must be given, from 1 to 100000"},
        {output(R"({"page": {"height": null}})"),
         "Received an incorrect job: the value of 'page/height' must be an integer"},
        {output(R"({"page": {"margin": {"left": 100, "right": 110}}})"),
         "Received an incorrect job: the value of 'page/margin' must leave at least 1 mm of the page: left "
         "100 and right 110 mm on a page width of 210 mm"},
        {output(R"({"page": {"margin": {"left": 100, "right": 109.5}}})"),
         "Received an incorrect job: the value of 'page/margin/right' must be an integer"},
        {output(R"({"page": {"width": 20, "margin": {"left": 10, "right": 10}}})"),
         "Received an incorrect job: the value of 'page/margin' must leave at least 1 mm of the page: left "
         "10 and right 10 mm on a page width of 20 mm"},
        {output(R"({"page": {"margin": {"top": 150, "bottom": 147}}})"),
         "Received an incorrect job: the value of 'page/margin' must leave at least 1 mm of the page: top "
         "150 and bottom 147 mm on a page height of 297 mm"},
        {output(R"({"viewpoint": {"umin": -1000, "umax": 1000}})"),
         "Received an incorrect job: the value of 'page' must be large enough for a drawing of at least 1 "
         "pixel a side in the view's proportions"},
    };
    // Each payload is turned back into JSON text for the failure message, since the table rows
    // carry no name of their own.
    for (const auto& c : cases) {
        std::string text;
        kx::json::Json2Variant::Convert(c.value, text, false);
        Parsed parsed = parse(job({c.value}));
        EXPECT_FALSE(parsed.ok) << text;
        // Exactly one line is required, even where two things are wrong: the view with both ranges
        // reversed reports umin and rmin together in one line. ASSERT also guards the index below.
        ASSERT_EQ(parsed.lines.size(), 1u) << text;
        // rfind with position 0 can match nowhere but at the start, so a result of 0 means the
        // line begins with the expected text.
        EXPECT_EQ(parsed.lines[0].rfind(std::string("CRITICAL:") + c.line, 0), 0u) << parsed.lines[0];
    }

    // "resultname" belongs to the task and not to an output, so it cannot go through the table
    // above. The task has no outputs, which alone is accepted, so the refusal comes from the name.
    Map task;
    task["resultname"] = kx::kxVariant("../r");
    Parsed name = parse(listOf({kx::kxVariant(task)}));
    EXPECT_FALSE(name.ok);
    ASSERT_EQ(name.lines.size(), 1u);
    EXPECT_EQ(name.lines[0],
              "CRITICAL:Received an incorrect job: the value of 'resultname' must be one file name (1 to 200 "
              "bytes, "
              "no separator, no leading dot, no control character)");
}

// Pins the limit from both sides: 2244 x 2244 x 12 = 60,426,432 bytes is 57.63 MiB, so 58 passes
// and 57 does not. In draft, 561 x 561 x 12 bytes is 3.60 MiB, which fits in 4.
TEST(VectorExportParameters, BuffersMustFitTheJobsMemoryLimit) {
    // A 190 x 190 mm drawing at 300 dpi: 2244 x 2244 pixels, 12 bytes each, about 57.6 MiB.
    EXPECT_TRUE(parse(job({output()}), 58).ok);
    Parsed refused = parse(job({output()}), 57);
    EXPECT_FALSE(refused.ok);
    ASSERT_EQ(refused.lines.size(), 1u);
    // The need is rounded up in the message: 57.63 is shown as 58, which is also the smallest
    // whole limit that would have been accepted.
    EXPECT_EQ(refused.lines[0],
              "CRITICAL:Received an incorrect job: the value of 'page' needs 58 MB of buffers for 2244 x "
              "2244 pixels, "
              "over the job's memory limit of 57 MB");
    // The draft page needs a sixteenth of that.
    EXPECT_TRUE(parse(job({output(R"({"page": {"draft": true}})")}), 4).ok);
}

// Follows how a path is built: a task folder when the job has several tasks, an output folder when
// the task has several outputs, then the file. Names are made unique among those in the same
// folder.
TEST(VectorExportParameters, ResultPathsAreUniquePerFolder) {
    // The name is pasted into the JSON unescaped, so it must hold no quote or backslash.
    auto named = [](const char* name, const char* format) {
        return output(std::string(R"({"name": ")") + name + R"(", "format": ")" + format + "\"}");
    };
    Parsed two = parse(job({named("plan", "svg"), named("plan", "svg"), named("plan", "pdf")}));
    ASSERT_TRUE(two.ok);
    ASSERT_EQ(two.tasks[0].outputs.size(), 3u);
    // With several outputs in the task, each gets a folder of its own name, and the first holder
    // of a name keeps it unchanged.
    EXPECT_EQ(two.tasks[0].outputs[0].resultPath, "plan/plan.svg");
    EXPECT_EQ(two.tasks[0].outputs[1].resultPath, "plan_2/plan_2.svg");
    // The format plays no part in uniqueness: plan.pdf would not clash with plan.svg as a file,
    // but its name is still taken, so it becomes plan_3.
    EXPECT_EQ(two.tasks[0].outputs[2].resultPath, "plan_3/plan_3.pdf");

    // Copies the map out, because the variant that output() returns is gone at the end of this
    // statement.
    Map unnamed = *output("{}", {"name"}).toMap();
    unnamed["format"] = kx::kxVariant("pdf");
    List tasks;
    // Two tasks without a "resultname", so they are named by position, result_1 and result_2.
    for (int i = 0; i < 2; ++i) {
        Map task;
        task["outputs"] = kx::kxVariant(listOf({kx::kxVariant(unnamed)}));
        tasks.push_back(kx::kxVariant(task));
    }
    Map same;
    // Clashes on purpose with the name the first task gets from its position.
    same["resultname"] = kx::kxVariant("result_1");
    same["outputs"] = kx::kxVariant(listOf({kx::kxVariant(unnamed), kx::kxVariant(unnamed)}));
    tasks.push_back(kx::kxVariant(same));
    Parsed several = parse(tasks);
    ASSERT_TRUE(several.ok);
    ASSERT_EQ(several.tasks.size(), 3u);
    // Several tasks bring in the task folder, while the single output needs none of its own.
    // output_1 appears again under result_2 without a suffix, since the folders differ.
    EXPECT_EQ(several.tasks[0].outputs[0].resultPath, "result_1/output_1.pdf");
    EXPECT_EQ(several.tasks[1].outputs[0].resultPath, "result_2/output_1.pdf");
    // A name given in the payload has no precedence: result_1 was taken by an earlier task's
    // default, so this one gets the suffix.
    EXPECT_EQ(several.tasks[2].resultName, "result_1_2");
    // Both rules at once: a folder for the task, as one of several, and a folder for each of its
    // two outputs.
    EXPECT_EQ(several.tasks[2].outputs[0].resultPath, "result_1_2/output_1/output_1.pdf");
    EXPECT_EQ(several.tasks[2].outputs[1].resultPath, "result_1_2/output_2/output_2.pdf");

    // The set holds folder and name joined by a slash, while the name passed in is bare and is
    // changed in place.
    std::set<std::string> used{"f/plan", "f/plan_2"};
    std::string name = "plan";
    makeUniqueResultName(used, name, "f");
    EXPECT_EQ(name, "plan_3");
    // The chosen name is added to the set, so a later call with the same set cannot hand it out
    // again.
    EXPECT_EQ(used.count("f/plan_3"), 1u);

    // One rule with the raster export's: an output named plan_2 after a plan renamed plan_2.
    Parsed taken = parse(job({named("plan", "svg"), named("plan", "svg"), named("plan_2", "pdf")}));
    ASSERT_TRUE(taken.ok);
    EXPECT_EQ(taken.tasks[0].outputs[1].resultPath, "plan_2/plan_2.svg");
    // plan_2 was handed to the second output before the third asked for it. The suffix goes on the
    // full name and counting starts again at 2, which gives plan_2_2 and not plan_3.
    EXPECT_EQ(taken.tasks[0].outputs[2].resultPath, "plan_2_2/plan_2_2.pdf");
}

// Checks the layout without the parser, so margins that use up the whole page can be tried
// directly and the reason for a refusal is seen as a result code.
TEST(VectorExportParameters, PageLayoutOfTheWorkedCases) {
    // Mind the order of the margins: top, left, right, bottom. The aspect is the view's width over
    // its height.
    auto page = [](float width, float height, float top, float left, float right, float bottom, float aspect,
                   bool draft = false) {
        VectorialExportOutput o;
        o.pageWidth = width;
        o.pageHeight = height;
        o.marginTop = top;
        o.marginLeft = left;
        o.marginRight = right;
        o.marginBottom = bottom;
        // The u range is the view's height, fixed at 1, and the r range its width, so rMax alone
        // carries the aspect: 2 means twice as wide as high.
        o.camera.uMin = 0;
        o.camera.uMax = 1;
        o.camera.rMin = 0;
        o.camera.rMax = aspect;
        o.draft = draft;
        return o;
    };
    // Expected positions follow from centring the drawing in the usable area: for the first case
    // 10 + (277 - 190) / 2 = 53.5 down the page. Refused cases carry zeros, which are not
    // compared.
    const struct {
        VectorialExportOutput output;
        VectorPageLayoutResult result;
        float drawX, drawY, drawWidth, drawHeight;
        int32_t pixelWidth, pixelHeight;
    } cases[] = {
        // A4 portrait, 10 mm margins, square view: 190 x 190 at (10, 53.5), 2244 pixels a side.
        {page(210, 297, 10, 10, 10, 10, 1), VectorPageLayoutResult::Ok, 10, 53.5f, 190, 190, 2244, 2244},
        {page(210, 297, 10, 10, 10, 10, 1, true), VectorPageLayoutResult::Ok, 10, 53.5f, 190, 190, 561, 561},
        // Usable width exactly 1 mm.
        {page(100, 100, 0, 49, 50, 0, 1), VectorPageLayoutResult::Ok, 49, 49.5f, 1, 1, 11, 11},
        {page(100, 100, 0, 50, 50, 0, 1), VectorPageLayoutResult::MarginsTooLarge, 0, 0, 0, 0, 0, 0},
        {page(100, 100, 50, 0, 0, 50, 1), VectorPageLayoutResult::MarginsTooLarge, 0, 0, 0, 0, 0, 0},
        // 190 x 277 usable, view twice as wide as high.
        {page(210, 297, 10, 10, 10, 10, 2), VectorPageLayoutResult::Ok, 10, 101, 190, 95, 2244, 1122},
        // 300 x 100 usable, view half as wide as high.
        {page(320, 120, 10, 10, 10, 10, 0.5f), VectorPageLayoutResult::Ok, 135, 10, 50, 100, 590, 1181},
        // 100 x 100 usable, aspect 1.5: floor(66.67) = 66.
        {page(120, 120, 10, 10, 10, 10, 1.5f), VectorPageLayoutResult::Ok, 10, 27, 100, 66, 1181, 779},
        // A view so narrow that its width floors to 0.
        {page(210, 297, 10, 10, 10, 10, 0.001f), VectorPageLayoutResult::NoDrawingSurface, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        VectorPageLayout layout;
        const VectorPageLayoutResult result = computeVectorPageLayout(c.output, layout);
        const std::string what = std::to_string(c.output.pageWidth) + " x " +
                                 std::to_string(c.output.pageHeight) + " aspect " +
                                 std::to_string(c.output.camera.rMax);
        EXPECT_EQ(int(result), int(c.result)) << what;
        // The layout is compared for accepted pages alone; for the others the result code is the
        // whole expectation.
        if (result != VectorPageLayoutResult::Ok) continue;
        EXPECT_FLOAT_EQ(layout.drawX, c.drawX) << what;
        EXPECT_FLOAT_EQ(layout.drawY, c.drawY) << what;
        EXPECT_FLOAT_EQ(layout.drawWidth, c.drawWidth) << what;
        EXPECT_FLOAT_EQ(layout.drawHeight, c.drawHeight) << what;
        // Pixels are floored from the drawing's millimetres: 50 mm at 300 dpi is 590.55, so 590.
        // In the 1.5 aspect case the height is floored twice, first 66.67 to 66 mm, then 779.53 to
        // 779 pixels.
        EXPECT_EQ(layout.pixelWidth, c.pixelWidth) << what;
        EXPECT_EQ(layout.pixelHeight, c.pixelHeight) << what;
        // Draft has a quarter of the resolution and leaves the millimetres alone: the same 190 mm
        // give 561 pixels instead of 2244.
        EXPECT_EQ(layout.dpi, c.output.draft ? 75.0f : 300.0f) << what;
    }
}

}  // namespace
