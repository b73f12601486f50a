// The raster job document as the solver reads it: camera checks, backgrounds, result names, refused
// names, types and sizes. Expected values are worked out by hand from the document's own numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gravik/kxJson2Variant.h"
#include "jobrenderer/solvers/OpenGLCommonImplementation.h"
#include "jobrenderer/solvers/RasterCamera.h"
#include "jobrenderer/solvers/RasterExportParameters.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "skimwaveCore/zqBuildProperties.h"

namespace {

using tq::solvers::RasterExportTask;
using tq::solvers::RasterOutputParameters;

// A parse failure is recorded with the parser's message and the text, but the test goes on and
// value is returned as the parser left it. Callers that need a certain shape must check it
// themselves, as parseTasks does with isList.
kx::kxVariant parse(const std::string& json) {
    kx::kxVariant value;
    std::string error;
    EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(json, value, error)) << error << json;
    return value;
}

// The eye is at z = 10 looking down -z with y up, so d and u are unit and orthogonal and r = d x u
// = (1, 0, 0). The tests that aren't about the camera rely on this text being accepted.
const char* kGoodViewpoint =
    "{\"projection\": \"perspective\", \"location\": [0, 0, 10], \"dvector\": [0, 0, -1], "
    "\"uvector\": [0, 1, 0], \"umin\": -1, \"umax\": 1, \"rmin\": -1, \"rmax\": 1}";

// An output of 64 x 48 PNG with a valid camera; extra's members replace those (no key twice).
std::string output(const std::string& extra, const std::string& viewpoint = kGoodViewpoint) {
    // The viewpoint is pasted in as raw JSON, so a caller can also pass something that is no
    // object, such as 7.
    std::string text = "{\"viewpoint\": " + viewpoint;
    // The search text includes both quotes, so "formatquality" in extra doesn't count as "format"
    // and the default png is still added. It is a plain text search: the key name in quotes
    // anywhere in extra, even as a value, would suppress the default.
    if (extra.find("\"resolution\"") == std::string::npos)
        text += ", \"resolution\": {\"width\": 64, \"height\": 48}";
    if (extra.find("\"format\"") == std::string::npos) text += ", \"format\": \"png\"";
    return text + (extra.empty() ? "" : ", " + extra) + "}";
}

// Parses a document of tasks; the CRITICAL lines in log.
bool parseTasks(const std::string& json, std::vector<RasterExportTask>& tasks, std::string* log = nullptr) {
    // The capture must exist before the parsing below, because the lines are read back from it
    // once parseTasks has its answer.
    kxtest::LogCapture capture;
    const kx::kxVariant document = parse(json);
    // A document that isn't a list is handed on as an empty list, so toList is never dereferenced
    // for another kind. The list is static so that the reference stays valid for the whole call.
    static const kx::kxVariant::kxVariantListImpl none;
    const bool ok = tq::solvers::parseRasterExportTasks(tasks, document.isList() ? *document.toList() : none);
    if (log != nullptr) {
        // The log is emptied first, so a string reused between calls holds the lines of the latest
        // one. tasks isn't emptied here: tests that call twice with the same vector clear it
        // themselves.
        log->clear();
        // The rfind from position 0 is a prefix test, and 9 is the length of "CRITICAL:". Lines of
        // other levels are dropped, so a test can't match its text in a mere warning.
        for (const std::string& line : capture.lines())
            if (line.rfind("CRITICAL:", 0) == 0) *log += line.substr(9) + "\n";
    }
    return ok;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(RasterCamera, NormalizeCameraVector) {
    // The function returns the old length and scales the vector in place: (3, 4, 0) has length 5
    // and becomes (0.6, 0.8, 0).
    Wm4::Vector3<float> v(3.0f, 4.0f, 0.0f);
    EXPECT_FLOAT_EQ(tq::solvers::normalizeCameraVector(v), 5.0f);
    EXPECT_FLOAT_EQ(v[0], 0.6f);
    EXPECT_FLOAT_EQ(v[1], 0.8f);
    EXPECT_FLOAT_EQ(v[2], 0.0f);
    Wm4::Vector3<float> zero(0.0f, 0.0f, 0.0f);
    EXPECT_EQ(tq::solvers::normalizeCameraVector(zero), 0.0f);
    // A length that can't be used gives 0 and also clears the vector, so the 1 in the second
    // component must not survive beside the NaN.
    Wm4::Vector3<float> nan(std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.0f);
    EXPECT_EQ(tq::solvers::normalizeCameraVector(nan), 0.0f);
    EXPECT_EQ(nan[0], 0.0f);
    EXPECT_EQ(nan[1], 0.0f);
    // So small that the inverse overflows.
    Wm4::Vector3<float> tiny(1e-39f, 0.0f, 0.0f);
    // 1e-39 is a subnormal float, above zero, but its inverse 1e39 exceeds the largest float of
    // about 3.4e38. It therefore gets the answer of a zero vector, not infinite components.
    EXPECT_EQ(tq::solvers::normalizeCameraVector(tiny), 0.0f);
    EXPECT_EQ(tiny[0], 0.0f);
}

// One table for the camera checks: the shared reader alone and through the raster document.
TEST(RasterCamera, ChecksOfBothReaders) {
    // The rows go from geometry to syntax. Length 2 is refused, while 1.0000001 passes, so the
    // unit check has a tolerance. The second u is unit (0.36 + 0.64 = 1) but has a dot product of
    // 0.8 with d. Equal bounds are refused because the comparison is strict. The row with two
    // faults expects both in one line, joined by a comma, so checking goes on after the first
    // range error.
    struct Case {
        const char* viewpoint;
        bool accepted;
        // Null means the text isn't checked; it doesn't demand an empty log.
        const char* logged;  // part of the CRITICAL line, or null
    } cases[] = {
        {kGoodViewpoint, true, nullptr},
        {"{\"location\": [0,0,0], \"dvector\": [0,0,2], \"uvector\": [0,1,0], \"umin\": -1, \"umax\": 1, "
         "\"rmin\": -1, \"rmax\": 1}",
         false, "camera vectors must be normalized"},
        {"{\"location\": [0,0,0], \"dvector\": [0,0,1], \"uvector\": [0,0.6,0.8], \"umin\": -1, \"umax\": 1, "
         "\"rmin\": -1, \"rmax\": 1}",
         false, "camera vectors must be orthogonal to each other"},
        {"{\"location\": [0,0,0], \"dvector\": [0,0,1.0000001], \"uvector\": [0,1,0], \"umin\": -1, "
         "\"umax\": 1, "
         "\"rmin\": -1, \"rmax\": 1}",
         true, nullptr},
        {"{\"location\": [0,0,0], \"dvector\": [0,0,1], \"uvector\": [0,1,0], \"umin\": 1, \"umax\": 1, "
         "\"rmin\": -1, \"rmax\": 1}",
         false, "the value of 'umin' must be strictly lower than 'umax'"},
        {"{\"location\": [0,0,0], \"dvector\": [0,0,1], \"uvector\": [0,1,0], \"umin\": 1, \"umax\": 0, "
         "\"rmin\": -1, \"rmax\": 1, \"dmin\": 0}",
         false,
         "'the value of 'umin' must be strictly lower than 'umax', the value of 'dmin' must be strictly "
         "positive"},
        {"{\"location\": [0,0,0], \"dvector\": [0,0,1], \"uvector\": [0,1,0], \"umin\": -1, \"umax\": 1, "
         "\"rmin\": 2, \"rmax\": 1}",
         false, "the value of 'rmin' must be strictly lower than 'rmax'"},
        {"{\"location\": [0,0,0], \"dvector\": [0,0,1], \"uvector\": [0,1,0], \"umin\": -1, \"umax\": 1}",
         false, "Parsing error for the job camera definition, '"},
        {"{\"location\": [0,0], \"dvector\": [0,0,1], \"uvector\": [0,1,0], \"umin\": -1, \"umax\": 1, "
         "\"rmin\": -1, \"rmax\": 1}",
         false, "unexpected number of array elements"},
        {"{\"location\": [0,0,0], \"dvector\": [0,0,1], \"uvector\": [0,1,0], \"umin\": -1, \"umax\": 1, "
         "\"rmin\": -1, \"rmax\": 1, \"projection\": 3}",
         false, "'projection' must be a string"},
        {"7", false, "Parsing error for the job camera definition"},
    };
    // Both routes must give the same verdict and the same message, so a check that exists in one
    // route alone makes the row fail.
    for (const Case& c : cases) {
        const kx::kxVariant viewpoint = parse(c.viewpoint);
        tq::solvers::CameraDefinition camera;
        std::string log;
        {
            // This capture ends with its block, before parseTasks opens its own. Here the lines
            // keep their level prefix, which does no harm because the test looks for a part of the
            // text.
            kxtest::LogCapture capture;
            EXPECT_EQ(tq::solvers::readCameraDefinition(&viewpoint, camera), c.accepted) << c.viewpoint;
            for (const std::string& line : capture.lines()) log += line + "\n";
        }
        if (c.logged != nullptr) {
            EXPECT_TRUE(contains(log, c.logged)) << c.viewpoint << "\n" << log;
        }
        std::vector<RasterExportTask> tasks;
        std::string documentLog;
        // The other members of the output are valid, so the viewpoint alone decides whether the
        // document is accepted.
        EXPECT_EQ(parseTasks("[{\"outputs\": [" + output("", c.viewpoint) + "]}]", tasks, &documentLog),
                  c.accepted)
            << c.viewpoint;
        if (c.logged != nullptr) {
            EXPECT_TRUE(contains(documentLog, c.logged)) << documentLog;
        }
    }
    // d = (0, 0, 1), u = (0, 1, 0): r = d x u = (-1, 0, 0); a near-unit d is stored normalised.
    const kx::kxVariant viewpoint = parse(
        "{\"location\": [1,2,3], \"dvector\": [0,0,1.0000001], \"uvector\": [0,1,0], \"umin\": -1, "
        "\"umax\": 1, \"rmin\": -1, \"rmax\": 1, \"projection\": \"Perspective\"}");
    tq::solvers::CameraDefinition camera;
    ASSERT_TRUE(tq::solvers::readCameraDefinition(&viewpoint, camera));
    EXPECT_FLOAT_EQ(camera.rVector[0], -1.0f);
    EXPECT_FLOAT_EQ(camera.rVector[1], 0.0f);
    EXPECT_FLOAT_EQ(camera.dVector[2], 1.0f);
    // The match on the projection's text is case-sensitive: "Perspective" isn't refused, yet
    // doesn't select perspective, while the lower-case word in kGoodViewpoint does. A number in
    // its place is an error.
    EXPECT_FALSE(camera.perspective);
    // Without "dmin" the field holds -1. That can't be mistaken for a given value, since a given
    // one must be strictly positive.
    EXPECT_EQ(camera.dMin, -1.0f);
    // d = (0, 0, 2) is stored as (0, 0, 1) even though it is refused.
    const kx::kxVariant longD = parse(
        "{\"location\": [0,0,0], \"dvector\": \"AAAAAAAAAAAAAABA\", \"uvector\": [0,1,0], \"umin\": -1, "
        "\"umax\": 1, \"rmin\": -1, \"rmax\": 1}");
    kxtest::LogCapture quiet;
    EXPECT_FALSE(tq::solvers::readCameraDefinition(&longD, camera));
    EXPECT_FLOAT_EQ(camera.dVector[2], 1.0f);
}

TEST(RasterCamera, SceneFrame) {
    std::vector<RasterExportTask> tasks;
    std::string log;
    // ASSERT is needed because tasks[0] is indexed next; with EXPECT a refused document would lead
    // to reading an empty vector.
    ASSERT_TRUE(parseTasks(
        "[{\"outputs\": [" +
            output("\"sceneframe\": {\"sceneupvector\": [0,0,1], \"scenefrontvector\": [0,-1,0]}") + "]}]",
        tasks));
    const RasterOutputParameters& out = tasks[0].outputs[0];
    EXPECT_TRUE(out.sceneFrame.hasUp && out.sceneFrame.hasFront);
    EXPECT_EQ(out.sceneFrame.front[1], -1.0f);
    // Emptied so that what the vector holds after the next call can only come from that call.
    tasks.clear();
    EXPECT_FALSE(parseTasks(
        "[{\"outputs\": [" + output("\"sceneframe\": {\"sceneupvector\": [0,0,1]}") + "]}]", tasks, &log));
    // One vector without the other is an error once a frame object is given, and the message names
    // the absent key.
    EXPECT_TRUE(contains(log, "Parsing error for the 'scenefrontvector' value, '")) << log;
    tasks.clear();
    // A "sceneframe" that is no object is passed over and the output keeps no frame, whereas an
    // empty object is refused in the table below.
    ASSERT_TRUE(parseTasks("[{\"outputs\": [" + output("\"sceneframe\": 3") + "]}]", tasks));
    EXPECT_FALSE(tasks[0].outputs[0].sceneFrame.hasUp);

    // Vectors that give no direction are refused, naming the key.
    struct Refused {
        const char* frame;
        const char* message;
    };
    // In the last row each 3e38 fits in a float, but the length, about 4.24e38, doesn't. The
    // components are finite, so it takes a check of the length to catch it.
    const Refused refused[] = {
        {"{}", "Parsing error for the 'sceneupvector' value, 'unexpected variant"},
        {"{\"sceneupvector\": [0, 0, 0], \"scenefrontvector\": [1, 0, 0]}",
         "Parsing error for the 'sceneupvector' value, 'the vector is zero"},
        {"{\"sceneupvector\": [0, 0, 1], \"scenefrontvector\": [3e38, 3e38, 0]}",
         "Parsing error for the 'scenefrontvector' value, 'the vector's length is not finite"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.frame);
        tasks.clear();
        log.clear();
        EXPECT_FALSE(parseTasks(
            "[{\"outputs\": [" + output(std::string("\"sceneframe\": ") + r.frame) + "]}]", tasks, &log));
        EXPECT_TRUE(contains(log, r.message)) << log;
    }
}

// The frame an output is seen in: its own vectors where given, the build's model frame otherwise, one
// vector at a time; right = up x front.
TEST(RasterCamera, SceneFrameOfAnOutput) {
    // This builds by hand the property map of a build whose model frame has up (0, 1, 0) and front
    // (0, 0, -1), which differs from each frame an output gives below.
    kx::kxVariant::kxVariantMapImpl frame, properties;
    kx::kxVariant::kxVariantListImpl upList, frontList;
    for (int v : {0, 1, 0}) upList.push_back(kx::kxVariant(int64_t(v)));
    for (int v : {0, 0, -1}) frontList.push_back(kx::kxVariant(int64_t(v)));
    frame["up"] = kx::kxVariant(upList);
    frame["front"] = kx::kxVariant(frontList);
    properties["modelframe"] = kx::kxVariant(frame);
    zq::zqBuildProperties build;
    build.initFromMap(properties);
    using V = Wm4::Vector3<float>;
    struct Case {
        const char* what;
        tq::solvers::SceneFrameDefinition definition;
        V front, up, right;
    };
    // The flags, not the vectors, say what an output gives: upOnly leaves hasFront unset, so its
    // front must come from the build.
    tq::solvers::SceneFrameDefinition both, upOnly;
    both.hasUp = both.hasFront = true;
    both.up = V(0, 0, 2);
    both.front = V(1, 0, 0);
    upOnly.hasUp = true;
    upOnly.up = V(1, 0, 0);
    // Right is worked out as up x front. For the build, (0, 1, 0) x (0, 0, -1) = (-1, 0, 0). For
    // both, (0, 0, 2) x (1, 0, 0) = (0, 2, 0), so the length 2 carries through. For the mixed row,
    // (1, 0, 0) x (0, 0, -1) = (0, 1, 0).
    const Case cases[] = {
        {"the build's", tq::solvers::SceneFrameDefinition(), V(0, 0, -1), V(0, 1, 0), V(-1, 0, 0)},
        {"the output's, not normalised", both, V(1, 0, 0), V(0, 0, 2), V(0, 2, 0)},
        {"the output's up, the build's front", upOnly, V(0, 0, -1), V(1, 0, 0), V(0, 1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        V front, up, right;
        tq::solvers::sceneFrameOf(c.definition, build, front, up, right);
        // Exact equality works because whole-number components give exact products; a normalising
        // step would already show up in the second row.
        EXPECT_EQ(front, c.front);
        EXPECT_EQ(up, c.up);
        EXPECT_EQ(right, c.right);
    }
}

TEST(RasterParameters, Backgrounds) {
    // Six digits leave alpha at 0, so a plain colour makes a png transparent, while jpeg keeps the
    // same alpha without the flag. Fewer than six digits give all zeros. Reading stops at the
    // first bad pair: "#12G456" keeps 0x12 = 18, then G4 fails and 56 is never used. Digits past
    // the eighth are ignored, so the 05 has no effect. Bad text never refuses the job here, though
    // a number does in RefusedDocuments.
    struct Case {
        const char* format;
        const char* background;  // JSON value, or null for absent
        float r, g, b, a;
        // The two flags are never both set in these rows: the checker is drawn on opaque white,
        // and transparent needs an alpha below 1.
        bool checker, transparent;
    } cases[] = {
        {"png", nullptr, 1, 1, 1, 1, true, false},
        {"png", "\"checker\"", 1, 1, 1, 1, true, false},
        {"png", "\"#ff0000\"", 1, 0, 0, 0, false, true},
        {"jpeg", "\"#ff0000\"", 1, 0, 0, 0, false, false},
        {"jpg", "\"#ff0000\"", 1, 0, 0, 0, false, false},
        {"webp", "\"#FF0000FF\"", 1, 0, 0, 1, false, false},
        {"png", "\"#fff\"", 0, 0, 0, 0, false, true},
        {"png", "\"#12G456\"", 18.0f / 255, 0, 0, 0, false, true},
        {"png", "\"#0102030405\"", 1.0f / 255, 2.0f / 255, 3.0f / 255, 4.0f / 255, false, true},
        {"png", "\"\"", 0, 0, 0, 0, false, true},
        {"png", "\"#\"", 0, 0, 0, 0, false, true},
    };
    for (const Case& c : cases) {
        // The format always goes into extra, so output adds no png of its own and the key isn't
        // doubled.
        std::string extra = std::string("\"format\": \"") + c.format + "\"";
        if (c.background != nullptr) extra += std::string(", \"background\": ") + c.background;
        std::vector<RasterExportTask> tasks;
        std::string json = "[{\"outputs\": [" + output(extra) + "]}]";
        ASSERT_TRUE(parseTasks(json, tasks)) << json;
        const RasterOutputParameters& out = tasks[0].outputs[0];
        const std::string label = std::string(c.format) + " " + (c.background ? c.background : "absent");
        EXPECT_FLOAT_EQ(out.backgroundColor.R(), c.r) << label;
        EXPECT_FLOAT_EQ(out.backgroundColor.G(), c.g) << label;
        EXPECT_FLOAT_EQ(out.backgroundColor.B(), c.b) << label;
        EXPECT_FLOAT_EQ(out.backgroundColor.A(), c.a) << label;
        EXPECT_EQ(out.checkerBackground, c.checker) << label;
        EXPECT_EQ(out.transparentBackground, c.transparent) << label;
    }
}

TEST(RasterParameters, DefaultsAndModes) {
    std::vector<RasterExportTask> tasks;
    // The three tasks are an empty list of outputs, no "outputs" key at all, and two outputs. The
    // last output sits on the upper limits of width and supersampling and the lower limits of
    // height and quality, one step inside values that RefusedDocuments rejects.
    ASSERT_TRUE(parseTasks("[{\"outputs\": []}, {}, {\"outputs\": [" +
                               output("\"edgedetect\": \"ObjectIds\"") + ", " +
                               output("\"edgedetect\": \"objectidsandfeatures\", \"includeidbuffer\": true, "
                                      "\"flatshading\": true, \"formatquality\": 0, \"resolution\": "
                                      "{\"width\": 32768, \"height\": 1, \"supersampling\": 22}") +
                               "]}]",
                           tasks));
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[0].resultName, "result_1");
    EXPECT_TRUE(tasks[0].outputs.empty());
    // A task without outputs still counts, so default names follow the position in the document,
    // starting at 1.
    EXPECT_EQ(tasks[1].resultName, "result_2");
    const RasterOutputParameters& first = tasks[2].outputs[0];
    // The task has two unnamed outputs, so each takes the task's name plus its own position. A
    // lone unnamed output gets no suffix, as ResultNames shows.
    EXPECT_EQ(first.name, "result_3_1");
    // The text "ObjectIds" gives mode 0 without refusing the job; a number for the same key is
    // refused.
    EXPECT_EQ(first.edgeDetectMode, 0u);
    EXPECT_EQ(first.supersampling, 1u);
    EXPECT_EQ(first.formatQuality, 80);
    EXPECT_FALSE(first.includeIdBuffer);
    EXPECT_FALSE(first.flatShading);
    EXPECT_TRUE(first.camera.perspective);
    const RasterOutputParameters& second = tasks[2].outputs[1];
    EXPECT_EQ(second.name, "result_3_2");
    EXPECT_EQ(second.edgeDetectMode, 2u);
    EXPECT_EQ(second.width, 32768u);
    EXPECT_EQ(second.supersampling, 22u);
    // A given 0 is kept and not taken for an absent key, which would give 80.
    EXPECT_EQ(second.formatQuality, 0);
    EXPECT_TRUE(second.includeIdBuffer && second.flatShading);
    // Width x height x (3 colour + 3 identifier) bytes, opaque behind the default checker.
    EXPECT_EQ(second.finalImageBytes(), 32768u * 6u);
}

// One task, several tasks, several outputs: the folders and files of the archive.
TEST(RasterParameters, ResultNames) {
    // A folder appears only where there is something to keep apart: one task with one output gets
    // none, several outputs get one each, several tasks get one each, and both levels combine as
    // in T1/A/A.png. Repeated names take _2, _3. A new name must also be free: the second A
    // becomes A_2, so the output really called A_2 becomes A_2_2.
    struct Case {
        const char* document;
        // An empty string stands for an output without an identifier file, so the list always has
        // two entries per output.
        std::vector<std::string> files;  // colour then identifier file of each output, in order
    } cases[] = {
        {"[{\"outputs\": [OUT_A_IDS]}]", {"A.png", "A.ids.png"}},
        {"[{\"resultname\": \"T\", \"outputs\": [OUT_A_IDS, OUT_B_IDS]}]",
         {"A/A.png", "A/A.ids.png", "B/B.png", "B/B.ids.png"}},
        {"[{\"resultname\": \"T1\", \"outputs\": [OUT_A1]}, {\"resultname\": \"T2\", \"outputs\": [OUT_A2]}]",
         {"T1/A1.png", "", "T2/A2.png", ""}},
        {"[{\"resultname\": \"T1\", \"outputs\": [OUT_A_IDS, OUT_B_IDS]}, {\"resultname\": \"T2\", "
         "\"outputs\": "
         "[OUT_A2]}]",
         {"T1/A/A.png", "T1/A/A.ids.png", "T1/B/B.png", "T1/B/B.ids.png", "T2/A2.png", ""}},
        {"[{\"resultname\": \"T\", \"outputs\": [OUT_A]}, {\"resultname\": \"T\", \"outputs\": [OUT_A]}, "
         "{\"resultname\": \"T\", \"outputs\": [OUT_A]}]",
         {"T/A.png", "", "T_2/A.png", "", "T_3/A.png", ""}},
        {"[{\"outputs\": [OUT_A, OUT_A, OUT_A_2]}]",
         {"A/A.png", "", "A_2/A_2.png", "", "A_2_2/A_2_2.png", ""}},
        {"[{\"outputs\": [OUT_JPEG_IDS, OUT_WEBP_IDS]}]",
         {"J/J.jpeg", "J/J.ids.png", "W/W.webp", "W/W.ids.webp"}},
        {"[{\"resultname\": \"view\", \"outputs\": [OUT_UNNAMED, OUT_UNNAMED]}]",
         {"view_1/view_1.png", "", "view_2/view_2.png", ""}},
        {"[{\"resultname\": \"view\", \"outputs\": [OUT_UNNAMED]}]", {"view.png", ""}},
        {"[{\"outputs\": [OUT_UNNAMED]}]", {"result_1.png", ""}},
    };
    auto expand = [](std::string text) {
        // The order matters: OUT_A is a prefix of OUT_A_IDS, OUT_A1, OUT_A2 and OUT_A_2, so it
        // must come after them or it would eat their beginnings.
        const std::pair<std::string, std::string> keys[] = {
            {"OUT_A_IDS", output("\"name\": \"A\", \"includeidbuffer\": true")},
            {"OUT_B_IDS", output("\"name\": \"B\", \"includeidbuffer\": true")},
            {"OUT_A1", output("\"name\": \"A1\"")},
            {"OUT_A2", output("\"name\": \"A2\"")},
            {"OUT_A_2", output("\"name\": \"A_2\"")},
            {"OUT_A", output("\"name\": \"A\"")},
            {"OUT_JPEG_IDS", output("\"name\": \"J\", \"format\": \"jpeg\", \"includeidbuffer\": true")},
            {"OUT_WEBP_IDS", output("\"name\": \"W\", \"format\": \"webp\", \"includeidbuffer\": true")},
            {"OUT_UNNAMED", output("")},
        };
        for (const auto& key : keys) {
            for (size_t at = text.find(key.first); at != std::string::npos; at = text.find(key.first, at)) {
                text.replace(at, key.first.size(), key.second);
                // The search resumes behind the inserted text, so a replacement is never scanned
                // again for the same key.
                at += key.second.size();
            }
        }
        return text;
    };
    for (const Case& c : cases) {
        std::vector<RasterExportTask> tasks;
        ASSERT_TRUE(parseTasks(expand(c.document), tasks)) << c.document;
        std::vector<std::string> files;
        for (const RasterExportTask& task : tasks) {
            for (const RasterOutputParameters& out : task.outputs) {
                files.push_back(out.colorResultFileName);
                files.push_back(out.idResultFileName);
            }
        }
        EXPECT_EQ(files, c.files) << c.document;
    }
    std::vector<RasterExportTask> tasks;
    ASSERT_TRUE(parseTasks(expand("[{\"outputs\": [OUT_JPEG_IDS]}]"), tasks));
    // Identifiers must be read back exactly, which jpeg's lossy coding can't give, so they go to
    // png even when the colour file is jpeg. Webp keeps its own format.
    EXPECT_EQ(tasks[0].outputs[0].idImageFormat, "png");
}

// Values of another kind, unsafe names, formats no driver writes and sizes out of range: each
// refuses the job with a line that names its key.
TEST(RasterParameters, RefusedDocuments) {
    // The names cover both slashes, a leading dot, a control character (the JSON escape becomes a
    // real tab) and the empty text, which isn't treated as absent. Formats are compared
    // case-sensitively, so "PNG" fails. Sizes must be whole numbers, neither 64.5 nor "64", and
    // 32769 is one above the largest width accepted.
    struct Case {
        const char* output;  // members added to a valid output ("" when the task key is the fault)
        const char* task;    // members added to the task
        const char* key;     // named in the CRITICAL line
    } cases[] = {
        {"\"name\": \"../x\"", "", "'name'"},
        {"\"name\": \"/x\"", "", "'name'"},
        {"\"name\": \"a/b\"", "", "'name'"},
        {"\"name\": \"..\"", "", "'name'"},
        {"\"name\": \".hidden\"", "", "'name'"},
        {"\"name\": \"a\\\\b\"", "", "'name'"},
        {"\"name\": \"tab\\there\"", "", "'name'"},
        {"\"name\": \"\"", "", "'name'"},
        {"\"name\": 5", "", "'name'"},
        {"", "\"resultname\": \"../up\"", "'resultname'"},
        {"", "\"resultname\": [1]", "'resultname'"},
        {"", "\"outputs\": {}", "'outputs'"},
        {"\"format\": \"../png\"", "", "'format'"},
        {"\"format\": \"gif\"", "", "'format'"},
        {"\"format\": \"\"", "", "'format'"},
        {"\"format\": \"PNG\"", "", "'format'"},
        {"\"format\": 1", "", "'format'"},
        {"\"resolution\": {\"width\": 0, \"height\": 48}", "", "'width'"},
        {"\"resolution\": {\"width\": 32769, \"height\": 48}", "", "'width'"},
        {"\"resolution\": {\"width\": 64, \"height\": -1}", "", "'height'"},
        {"\"resolution\": {\"width\": 64}", "", "'height'"},
        {"\"resolution\": {\"width\": 64.5, \"height\": 48}", "", "'width'"},
        {"\"resolution\": {\"width\": \"64\", \"height\": 48}", "", "'width'"},
        // What the kernel's tiles take bounds the factor, named in the line with the value.
        {"\"resolution\": {\"width\": 64, \"height\": 48, \"supersampling\": 0}", "",
         "'supersampling' must be from 1 to 22, not 0"},
        {"\"resolution\": {\"width\": 64, \"height\": 48, \"supersampling\": 23}", "",
         "'supersampling' must be from 1 to 22, not 23"},
        {"\"resolution\": 5", "", "'resolution'"},
        {"\"formatquality\": 101", "", "'formatquality'"},
        {"\"formatquality\": -1", "", "'formatquality'"},
        {"\"formatquality\": \"80\"", "", "'formatquality'"},
        {"\"includeidbuffer\": 1", "", "'includeidbuffer'"},
        {"\"flatshading\": \"true\"", "", "'flatshading'"},
        {"\"edgedetect\": 2", "", "'edgedetect'"},
        {"\"background\": 16711680", "", "'background'"},
    };
    for (const Case& c : cases) {
        std::string task = std::string("{") + c.task;
        // A row that brings its own "outputs" must not get a second one. Otherwise a valid output
        // is added, with a comma only after existing members: the row with "resultname": [1]
        // becomes {"resultname": [1], "outputs": [...]}.
        if (std::string(c.task).find("outputs") == std::string::npos) {
            task += std::string(*c.task ? ", " : "") + "\"outputs\": [" + output(c.output) + "]";
        }
        task += "}";
        std::vector<RasterExportTask> tasks;
        std::string log;
        EXPECT_FALSE(parseTasks("[" + task + "]", tasks, &log)) << task;
        EXPECT_TRUE(contains(log, c.key)) << task << "\n" << log;
    }
    // Not an output object, or no "resolution": the whole job, even after a valid output.
    for (const std::string& bad : {std::string("3"), std::string("{\"format\": \"png\"}")}) {
        std::vector<RasterExportTask> tasks;
        std::string log;
        // The bad entry comes second, so accepting the first output must not be enough for the
        // call to succeed.
        EXPECT_FALSE(parseTasks("[{\"outputs\": [" + output("") + ", " + bad + "]}]", tasks, &log)) << bad;
        EXPECT_TRUE(contains(log, "Received an incorrect job")) << log;
    }
    // 200 characters is the longest name accepted. Two dots inside a name are harmless; it is the
    // leading dot that the table above refuses.
    EXPECT_TRUE(tq::solvers::isSafeResultName(std::string(200, 'n')));
    EXPECT_FALSE(tq::solvers::isSafeResultName(std::string(201, 'n')));
    EXPECT_TRUE(tq::solvers::isSafeResultName("a..b"));
}

TEST(OpenGLCommon, LoadingThreadsAndStaticFiles) {
    using tq::solvers::OpenGLCommonImplementation;
    // The count is one less than the argument but never below 1, so 0, 1 and 2 all give 1. The
    // case of 0 also shows that the subtraction doesn't wrap around.
    EXPECT_EQ(OpenGLCommonImplementation::LoadingThreadCount(0), 1u);
    EXPECT_EQ(OpenGLCommonImplementation::LoadingThreadCount(1), 1u);
    EXPECT_EQ(OpenGLCommonImplementation::LoadingThreadCount(2), 1u);
    EXPECT_EQ(OpenGLCommonImplementation::LoadingThreadCount(3), 2u);
    EXPECT_EQ(OpenGLCommonImplementation::LoadingThreadCount(16), 15u);
    // Vectors compare element by element, so the order of the names is checked along with their
    // presence.
    EXPECT_EQ(OpenGLCommonImplementation::StaticFileNames(),
              (std::vector<std::string>{"materials", "sourcemodels", "geometryinstances", "visiblers",
                                        "metadatainstances", "confandstaticinfo", "ld_static"}));
}

}  // namespace
